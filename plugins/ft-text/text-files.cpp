/*
 * Turns the bytes of a text file into wide text, either whole or only the last lines.
 * load_text_file reads a bounded part of the file, settles the encoding and passes the bytes to
 * text_of_bytes or tail_of_bytes. Those two need no file and keep no state, so they work on any
 * buffer.
 */
#include "text-files.h"

#include "text-convert.h"

#include <algorithm>

namespace ft_text
{

namespace
{

bool has_utf16_mark(const uint8_t *data, size_t size)
{
	return size >= 2 && data[0] == 0xFF && data[1] == 0xFE;
}

void remove_returns(std::wstring &text)
{
	text.erase(std::remove(text.begin(), text.end(), L'\r'), text.end());
}

} // namespace

std::wstring text_of_bytes(const uint8_t *data, size_t size)
{
	if (has_utf16_mark(data, size))
		return utf16_to_wide(data + 2, size - 2, false);
	// Only a pointer and length 0 reach the converter, so the copy is there to supply the
	// terminating zero.
	std::wstring text =
	    utf8_text_to_wide(std::string(reinterpret_cast<const char *>(data), size).c_str(), 0);
	remove_returns(text);
	return text;
}

std::wstring tail_of_bytes(const uint8_t *data, size_t size, uint32_t log_lines)
{
	return tail_of_bytes(data, size, log_lines, has_utf16_mark(data, size));
}

std::wstring tail_of_bytes(const uint8_t *data, size_t size, uint32_t log_lines, bool utf16)
{
	const size_t unit = utf16 ? 2 : 1;
	const size_t count = size / unit;
	size_t start = 0;
	uint32_t lines = 0;
	// Walks back from the end until one feed more than log_lines is met. With log_lines 1,
	// "a\nb\n" counts the feed at 3, stops at the one at 1 and keeps "b\n". With too few feeds,
	// start stays 0.
	for (size_t i = count; i-- > 0;) {
		const bool feed =
		    utf16 ? data[i * 2] == '\n' && data[i * 2 + 1] == 0 : data[i] == '\n';
		if (feed && ++lines > log_lines) {
			start = i + 1;
			break;
		}
	}
	std::wstring text;
	if (utf16)
		text = utf16_to_wide(data + start * 2, (count - start) * 2, false);
	else
		text = utf8_text_to_wide(
		    std::string(reinterpret_cast<const char *>(data) + start, size - start).c_str(),
		    0);
	remove_returns(text);
	return text;
}

text_file_load load_text_file(const std::string &path, bool log_mode, uint32_t log_lines)
{
	using namespace vek_files;
	text_file_load load;
	file_bytes bytes;
	// A lambda rather than a stored pointer, because bytes is assigned later and its buffer may
	// move when it is trimmed or gets the mark inserted.
	const auto data = [&] { return reinterpret_cast<const uint8_t *>(bytes.data.data()); };
	if (log_mode) {
		/* the encoding comes from the start; the text from the end */
		const file_bytes mark = read_head(path.c_str(), 2);
		load.status = mark.status;
		if (mark.status != file_status::ok)
			return load;
		const bool utf16 = has_utf16_mark(
		    reinterpret_cast<const uint8_t *>(mark.data.data()), mark.data.size());
		bytes = read_tail_lines(path.c_str(), log_lines, text_file_bound, utf16 ? 2 : 1,
					utf16 ? 2 : 0);
		if (utf16)
			bytes.data.insert(0, "\xFF\xFE", 2);
		else if (bytes.cut)
			trim_cut_utf8(bytes.data, true);
		/* the end of a UTF-8 file may begin with what looks like a mark */
		if (bytes.status == file_status::ok)
			load.text = tail_of_bytes(data(), bytes.data.size(), log_lines, utf16);
	} else {
		bytes = read_head(path.c_str(), text_file_bound);
		// UTF-16 needs no trimming here: utf16_to_wide ignores an odd last byte and turns a split
		// pair's first half into U+FFFD.
		if (bytes.cut && !has_utf16_mark(data(), bytes.data.size()))
			trim_cut_utf8(bytes.data, false);
		if (bytes.status == file_status::ok)
			load.text = text_of_bytes(data(), bytes.data.size());
	}
	load.status = bytes.status;
	load.cut = bytes.cut;
	return load;
}

} // namespace ft_text
