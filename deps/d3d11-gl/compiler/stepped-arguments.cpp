/*
 * Scans shader text once, left to right, and reports the first ++ or -- that sits inside a call's
 * parentheses. A stack of open brackets remembers which ones began a call and for what name, so a
 * step is judged by everything around it. Comments and strings are jumped over, though their
 * newlines still count towards the reported line.
 */
#include "stepped-arguments.h"

#include <cctype>
#include <cstring>
#include <vector>

namespace
{

bool starts_name(char c)
{
	return isalpha((unsigned char)c) || c == '_';
}

bool in_name(char c)
{
	return isalnum((unsigned char)c) || c == '_';
}

/* Words that a parenthesis follows without making a call. */
bool is_statement_word(const std::string &word)
{
	static const char *const words[] = {"if", "for", "while", "switch", "return"};
	for (const char *w : words)
		if (word == w)
			return true;
	return false;
}

struct bracket {
	bool call;
	std::string callee;
};

// Returns i itself when neither a comment nor a string starts there. Unterminated comments run to
// the end of the text; an unclosed string stops at its newline.
size_t skip_comment_or_string(const std::string &text, size_t i)
{
	if (text.compare(i, 2, "//") == 0) {
		size_t end = text.find('\n', i);
		return end == std::string::npos ? text.size() : end;
	}
	if (text.compare(i, 2, "/*") == 0) {
		size_t end = text.find("*/", i + 2);
		return end == std::string::npos ? text.size() : end + 2;
	}
	if (text[i] == '"') {
		size_t j = i + 1;
		while (j < text.size() && text[j] != '"' && text[j] != '\n')
			j += text[j] == '\\' ? 2 : 1;
		return j < text.size() ? j + 1 : text.size();
	}
	return i;
}

} // namespace

std::string find_stepped_call_argument(const std::string &text)
{
	std::vector<bracket> open;
	std::string last_name;
	int line = 1;
	size_t i = 0;
	while (i < text.size()) {
		const size_t skipped = skip_comment_or_string(text, i);
		if (skipped != i) {
			for (size_t j = i; j < skipped; j++)
				line += text[j] == '\n';
			i = skipped;
			last_name.clear();
			continue;
		}
		const char c = text[i];
		if (starts_name(c)) {
			size_t end = i;
			while (end < text.size() && in_name(text[end]))
				end++;
			last_name = text.substr(i, end - i);
			i = end;
			continue;
		}
		// Blanks leave last_name alone, so "f (" is a call too, while "for (" or a bare "(" is
		// not.
		if (c == '(' || c == '[') {
			const bool call =
			    c == '(' && !last_name.empty() && !is_statement_word(last_name);
			open.push_back({call, last_name});
		} else if ((c == ')' || c == ']') && !open.empty()) {
			open.pop_back();
		} else if ((c == '+' || c == '-') && i + 1 < text.size() && text[i + 1] == c) {
			// Searches outwards past indexes and grouping: in f(a[i++]) the '[' is no call, but
			// the '(' beneath it names f.
			for (auto it = open.rbegin(); it != open.rend(); ++it) {
				if (it->call)
					return "line " + std::to_string(line) + ": error: '" +
					       std::string(2, c) + "' in the arguments of '" +
					       it->callee + "' is not supported\n";
			}
			i += 2;
			last_name.clear();
			continue;
		}
		line += c == '\n';
		if (!isspace((unsigned char)c))
			last_name.clear();
		i++;
	}
	return {};
}
