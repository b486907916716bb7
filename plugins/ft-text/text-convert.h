#pragma once

/* Conversions between the encodings the text module meets: font naming
 * records, text files and settings. Wide text is UTF-32 (wchar_t). */

#include <cstddef>
#include <cstdint>
#include <string>

namespace ft_text
{

/* UTF-16 units read from bytes in the given order; surrogate pairs are
 * joined, a lone surrogate becomes U+FFFD. An odd last byte is ignored. */
std::wstring utf16_to_wide(const uint8_t *bytes, size_t size, bool big_endian);

/* UTF-8 (as the core converts it); empty when the text is not UTF-8. */
std::wstring utf8_text_to_wide(const char *text, size_t len);

/* Empty when the wide text cannot be converted. */
std::string wide_text_to_utf8(const wchar_t *text, size_t len);

} // namespace ft_text
