/*
 * Converts between UTF-8 and wide text holding one code point per wchar_t, without surrogate
 * pairs.
 */
#include "cg-text.hpp"

#include <cstring>

std::wstring CgWiden(const char *text, size_t max)
{
	std::wstring out;
	const auto *s = reinterpret_cast<const unsigned char *>(text);
	const size_t len = strnlen(text, max);
	for (size_t i = 0; i < len;) {
		const unsigned c = s[i];
		int extra = c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
		// A sequence cut off by the end of the text is not read past it; its lead byte stands
		// alone.
		if (i + extra >= len)
			extra = 0;
		// The mask keeps the lead byte's payload bits: C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
		unsigned value = extra ? c & (0x3F >> extra) : c;
		for (int k = 1; k <= extra; k++) {
			if ((s[i + k] & 0xC0) != 0x80) {
				value = c;
				// Only the lead byte is consumed, so the byte that broke the sequence is decoded
				// afresh.
				extra = 0;
				break;
			}
			value = value << 6 | (s[i + k] & 0x3F);
		}
		out.push_back((wchar_t)value);
		i += 1 + extra;
	}
	return out;
}

std::string CgNarrow(const std::wstring &text)
{
	std::string out;
	for (wchar_t wc : text) {
		const auto c = (uint32_t)wc;
		if (c < 0x80) {
			out.push_back((char)c);
		} else if (c < 0x800) {
			out.push_back((char)(0xC0 | c >> 6));
			out.push_back((char)(0x80 | (c & 0x3F)));
		} else if (c < 0x10000) {
			out.push_back((char)(0xE0 | c >> 12));
			out.push_back((char)(0x80 | (c >> 6 & 0x3F)));
			out.push_back((char)(0x80 | (c & 0x3F)));
		} else {
			out.push_back((char)(0xF0 | (c >> 18 & 0x07)));
			out.push_back((char)(0x80 | (c >> 12 & 0x3F)));
			out.push_back((char)(0x80 | (c >> 6 & 0x3F)));
			out.push_back((char)(0x80 | (c & 0x3F)));
		}
	}
	return out;
}
