#pragma once

/* Cutting a text source's text to what can be shown before it is laid out:
 * a file of a megabyte lays out for seconds into a picture no canvas holds.
 * Header only: modules include it. Any thread. */

#include <cstddef>
#include <string>

namespace vek_text
{

/* Limits of a cut; 0 is no limit. */
struct text_bound {
	size_t lines = 0;      /* lines, split at line feeds */
	size_t line_chars = 0; /* characters of each line, from its start */
	size_t chars = 0;      /* characters in all */
};

/* Cuts the text to the bound. keep_end keeps the last lines and characters
 * (a chat log's newest), otherwise the first. True when something went. */
inline bool bound_text(std::wstring &text, const text_bound &bound, bool keep_end)
{
	const size_t size = text.size();
	if (bound.lines) {
		size_t feeds = 0;
		if (keep_end) {
			/* a line feed at the very end opens no line */
			for (size_t i = size > 0 ? size - 1 : 0; i-- > 0;)
				if (text[i] == L'\n' && ++feeds == bound.lines) {
					text.erase(0, i + 1);
					break;
				}
		} else {
			for (size_t i = 0; i < size; i++)
				if (text[i] == L'\n' && ++feeds == bound.lines) {
					text.resize(i + 1);
					break;
				}
		}
	}
	if (bound.line_chars) {
		std::wstring kept;
		size_t column = 0;
		bool cut = false;
		for (wchar_t c : text) {
			column = c == L'\n' ? 0 : column + 1;
			if (column > bound.line_chars) {
				cut = true;
				continue;
			}
			kept += c;
		}
		if (cut)
			text = std::move(kept);
	}
	if (bound.chars && text.size() > bound.chars) {
		if (keep_end)
			text.erase(0, text.size() - bound.chars);
		else
			text.resize(bound.chars);
	}
	return text.size() != size;
}

} // namespace vek_text
