/*
 * Anchors the pattern, so "abc" does not match "abcd"; an invalid pattern matches nothing.
 */
#include "title-pattern.hpp"

bool TitlePattern::Compile(const std::string &pattern)
{
	re = QRegularExpression(
	    QRegularExpression::anchoredPattern(QString::fromStdString(pattern)));
	return re.isValid();
}

bool TitlePattern::Matches(const std::string &title) const
{
	return re.isValid() && re.match(QString::fromStdString(title)).hasMatch();
}
