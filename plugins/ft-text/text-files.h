#pragma once

/* Reading a text source's file: UTF-8, or UTF-16 little-endian after a
 * byte-order mark; carriage returns go (except in a whole UTF-16 file, where
 * drawing skips them). Only regular files are read, so that a pipe or a
 * device named as the file never blocks the graphics thread. */

#include <cstddef>
#include <cstdint>
#include <string>

namespace ft_text
{

/* The text of a file's bytes as the whole-file reader takes it. */
std::wstring text_of_bytes(const uint8_t *data, size_t size);

/* The text of the last log_lines lines of a file's bytes. */
std::wstring tail_of_bytes(const uint8_t *data, size_t size, uint32_t log_lines);

/* False when the file cannot be opened or read; text is then unchanged. */
bool read_text_file(const char *path, std::wstring *text);
bool read_text_file_tail(const char *path, uint32_t log_lines, std::wstring *text);

} // namespace ft_text
