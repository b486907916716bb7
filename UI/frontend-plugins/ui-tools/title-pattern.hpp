#pragma once

/* A window title rule's pattern: compiled once, matched against the whole
 * title. PCRE2 (through QRegularExpression) keeps its backtracking on the
 * heap and reports its limits as a failed match, so a title of any length,
 * which any program can set, cannot exhaust the caller's stack. */

#include <QRegularExpression>

#include <string>

class TitlePattern
{
	QRegularExpression re;

      public:
	/* False when the text is no valid pattern. */
	bool Compile(const std::string &pattern);
	/* True when the pattern matches the whole title; a match error counts
	 * as no match. */
	bool Matches(const std::string &title) const;
};
