/* A FreeType text source's file, read whole and as a chat log's last lines. */

#include "fuzz-common.hpp"

#include <text-files.h>

#include <algorithm>

using namespace ft_text;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::wstring whole = text_of_bytes(data, size);
	const uint32_t lines = size ? data[0] % 8 : 0;
	const std::wstring tail = tail_of_bytes(data, size, lines);
	for (wchar_t c : tail)
		if (c == L'\r' || (uint32_t)c > 0x10FFFF)
			abort();

	/* with more lines than the file has, the tail is the whole text: a
	 * UTF-16 one with its byte-order mark and without carriage returns */
	std::wstring expected = whole;
	if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
		expected.erase(std::remove(expected.begin(), expected.end(), L'\r'),
			       expected.end());
		expected.insert(expected.begin(), (wchar_t)0xFEFF);
	}
	if (tail_of_bytes(data, size, UINT32_MAX) != expected)
		abort();
	return 0;
}
