/*
 * Cuts chat logs to their last lines, widens UTF-8 and closes the text with a line feed. Cutting
 * comes before widening and can scan bytes, since a line feed never occurs inside a longer UTF-8
 * sequence. Case mapping is a separate in-place step, using a locale from make_ctype_locale.
 */
#include "text-content.hpp"

#include <util/utf8.h>

#include <wctype.h>

namespace textcontent
{

std::string last_lines(const std::string &text, int lines)
{
	if (lines <= 0 || text.empty())
		return text;
	int found = 0;
	/* A line feed in the last place starts no further line. */
	for (size_t i = text.size() - 1; i-- > 0;) {
		// For "a\nb\nc\n" and 2 lines, the feeds after b and a are counted, giving "b\nc\n".
		if (text[i] == '\n' && ++found == lines)
			return text.substr(i + 1);
	}
	return text;
}

std::wstring widen(const std::string &text)
{
	if (text.empty())
		return {};
	const size_t n = utf8_to_wide(text.data(), text.size(), nullptr, 0);
	std::wstring out(n, L'\0');
	if (n)
		utf8_to_wide(text.data(), text.size(), out.data(), n);
	return out;
}

std::wstring from_settings(const std::string &text, bool chatlog, int lines)
{
	std::wstring out = widen(chatlog ? last_lines(text, lines) : text);
	if (!out.empty())
		out += L'\n';
	return out;
}

std::wstring from_file(const std::string &text, bool chatlog, int lines)
{
	std::wstring out = widen(chatlog ? last_lines(text, lines) : text);
	if (!out.empty() && out.back() != L'\n')
		out += L'\n';
	return out;
}

void apply_case(std::wstring &text, int transform, locale_t loc)
{
	switch (transform) {
	case TransformUpper:
		for (wchar_t &c : text)
			c = (wchar_t)towupper_l((wint_t)c, loc);
		break;
	case TransformLower:
		for (wchar_t &c : text)
			c = (wchar_t)towlower_l((wint_t)c, loc);
		break;
	case TransformStart: {
		bool new_word = true;
		for (wchar_t &c : text) {
			const wint_t upper = towupper_l((wint_t)c, loc);
			const wint_t lower = towlower_l((wint_t)c, loc);
			// Characters without case end a word only if they are white space, so "don't" becomes
			// "Don't" and "3rd" keeps its small r.
			if (upper == lower) {
				new_word = iswspace_l((wint_t)c, loc) != 0;
			} else if (new_word) {
				c = (wchar_t)upper;
				new_word = false;
			} else {
				c = (wchar_t)lower;
			}
		}
		break;
	}
	default:
		break;
	}
}

locale_t make_ctype_locale(const char *program_locale)
{
	std::string name = program_locale ? program_locale : "";
	for (char &c : name)
		if (c == '-')
			c = '_';
	locale_t loc = nullptr;
	if (!name.empty())
		loc = newlocale(LC_CTYPE_MASK, (name + ".UTF-8").c_str(), (locale_t)0);
	// Reached for an empty name or a locale the system lacks; the result is null if this fails
	// too.
	if (!loc)
		loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
	return loc;
}

} // namespace textcontent
