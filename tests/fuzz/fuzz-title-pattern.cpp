/* The scene switcher's title rules: the first line is a rule's title taken
 * as a pattern, the rest a window title, as any program can set it. Matching
 * never fails hard, also against a long title, and a title escaped as a
 * pattern matches itself exactly. */

#include "fuzz-common.hpp"

#include "title-pattern.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string input(reinterpret_cast<const char *>(data), size);
	const size_t line = input.find('\n');
	const std::string pattern = input.substr(0, line);
	const std::string title = line == std::string::npos ? "" : input.substr(line + 1);

	TitlePattern rule;
	if (rule.Compile(pattern)) {
		rule.Matches(title);
		std::string longTitle;
		while (!title.empty() && longTitle.size() < 20000)
			longTitle += title;
		rule.Matches(longTitle);
	}

	/* Texts that are not UTF-8 reach the matcher as Qt reads them. Qt
	 * escapes a NUL as "\\0", which a following digit turns into another
	 * octal escape, so titles are taken without NULs here. */
	QString read = QString::fromStdString(title);
	read.remove(QChar(0));
	TitlePattern exact;
	if (!exact.Compile(QRegularExpression::escape(read).toStdString()))
		abort();
	if (!exact.Matches(read.toStdString()))
		abort();
	return 0;
}
