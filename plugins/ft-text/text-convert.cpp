/*
 * Converts between UTF-16 bytes, UTF-8 and wide strings. The UTF-16 decoder is written out here;
 * the two UTF-8 directions call the core's converters, copy the result into a standard string and
 * free the buffer that was allocated for them.
 */
#include "text-convert.h"

#include <util/bmem.h>
#include <util/utf8.h>

namespace ft_text
{

std::wstring utf16_to_wide(const uint8_t *bytes, size_t size, bool big_endian)
{
	std::wstring out;
	out.reserve(size / 2);
	auto unit = [&](size_t i) -> uint32_t {
		const uint8_t a = bytes[i * 2], b = bytes[i * 2 + 1];
		return big_endian ? (uint32_t)(a << 8 | b) : (uint32_t)(b << 8 | a);
	};
	const size_t count = size / 2;
	for (size_t i = 0; i < count; i++) {
		const uint32_t u = unit(i);
		if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count) {
			const uint32_t low = unit(i + 1);
			if (low >= 0xDC00 && low <= 0xDFFF) {
				// The units D83D DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra i++
				// steps over the low half, which would otherwise be taken for a lone surrogate.
				out.push_back(
				    (wchar_t)(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00)));
				i++;
				continue;
			}
		}
		out.push_back(u >= 0xD800 && u <= 0xDFFF ? (wchar_t)0xFFFD : (wchar_t)u);
	}
	return out;
}

std::wstring utf8_text_to_wide(const char *text, size_t len)
{
	wchar_t *wide = nullptr;
	const size_t n = os_utf8_to_wcs_ptr(text, len, &wide);
	std::wstring out = wide ? std::wstring(wide, n) : std::wstring();
	bfree(wide);
	return out;
}

std::string wide_text_to_utf8(const wchar_t *text, size_t len)
{
	char *utf8 = nullptr;
	const size_t n = os_wcs_to_utf8_ptr(text, len, &utf8);
	std::string out = utf8 ? std::string(utf8, n) : std::string();
	bfree(utf8);
	return out;
}

} // namespace ft_text
