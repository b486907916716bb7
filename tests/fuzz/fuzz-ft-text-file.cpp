/* A FreeType text source's file, read whole and as a chat log's last lines. */

#include "fuzz-common.hpp"

#include <text-files.h>
#include <util/text-bound.hpp>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>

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

	/* read from a file, backwards a block at a time for the tail: the
	 * same texts as from the bytes in memory */
	const int fd = memfd_create("fuzz-text", MFD_CLOEXEC);
	if (fd < 0 || write(fd, data, size) != (ssize_t)size)
		abort();
	const std::string path = "/proc/self/fd/" + std::to_string(fd);
	const text_file_load head = load_text_file(path, false, 0);
	const text_file_load end = load_text_file(path, true, lines);
	close(fd);
	if (head.status != vek_files::file_status::ok || head.text != whole)
		abort();
	if (end.status != vek_files::file_status::ok || end.text != tail)
		abort();

	/* cut to what can be shown: within every limit, and without a limit
	 * on lines' lengths the start (or the end) of the text */
	for (const bool keep_end : {false, true}) {
		vek_text::text_bound bound;
		bound.lines = lines + 1;
		bound.line_chars = size ? data[size - 1] % 16 : 0;
		bound.chars = size / 2;
		std::wstring cut = whole;
		vek_text::bound_text(cut, bound, keep_end);
		if ((bound.chars && cut.size() > bound.chars) ||
		    (size_t)std::count(cut.begin(), cut.end(), L'\n') > bound.lines)
			abort();
		size_t column = 0;
		for (wchar_t c : cut) {
			column = c == L'\n' ? 0 : column + 1;
			if (bound.line_chars && column > bound.line_chars)
				abort();
		}
		if (cut.size() > whole.size())
			abort();
		const bool kept =
		    keep_end ? whole.compare(whole.size() - cut.size(), cut.size(), cut) == 0
			     : whole.compare(0, cut.size(), cut) == 0;
		if (!bound.line_chars && !kept)
			abort();
	}
	return 0;
}
