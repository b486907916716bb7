#pragma once

/* Reading a text source's file: UTF-8, or UTF-16 little-endian after a
 * byte-order mark; carriage returns go (except in a whole UTF-16 file, where
 * drawing skips them). Only regular files are read, so that a pipe or a
 * device named as the file never blocks its reader. */

#include <util/file-loader.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace ft_text
{

/* The text of a file's bytes as the whole-file reader takes it. */
std::wstring text_of_bytes(const uint8_t *data, size_t size);

/* The text of the last log_lines lines of a file's bytes. */
std::wstring tail_of_bytes(const uint8_t *data, size_t size, uint32_t log_lines);
/* The same with the encoding given: UTF-16 bytes begin with their mark. */
std::wstring tail_of_bytes(const uint8_t *data, size_t size, uint32_t log_lines, bool utf16);

/* Text read from a file beyond this many bytes is cut. */
constexpr size_t text_file_bound = 1024 * 1024;

struct text_file_load {
	vek_files::file_status status = vek_files::file_status::missing;
	std::wstring text;
	bool cut = false;
};

/* The file's text, or in log mode the text of its last log_lines lines, of
 * at most text_file_bound bytes (the start, or in log mode the end). Any
 * thread: it reads the file. */
text_file_load load_text_file(const std::string &path, bool log_mode, uint32_t log_lines);

} // namespace ft_text
