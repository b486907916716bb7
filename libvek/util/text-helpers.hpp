#pragma once

/* Small text helpers shared by the core's parsers and name builders. Files
 * pull them in with using-declarations, so a batch that compiles several of
 * those files together sees one definition of each. */

#include <cstring>
#include <string>

namespace vek_text
{

inline bool is_space_or_tab(char ch)
{
	return ch == ' ' || ch == '\t';
}

inline bool is_newline(char ch)
{
	return ch == '\r' || ch == '\n';
}

/* CR LF and LF CR are one line end; CR CR and LF LF are two. */
inline bool is_newline_pair(char ch1, char ch2)
{
	return (ch1 == '\r' && ch2 == '\n') || (ch1 == '\n' && ch2 == '\r');
}

/* Replaces every occurrence of from, left to right; the replacement is not
 * searched again. */
inline void replace_all(std::string &text, const char *from, const char *to)
{
	size_t from_len = strlen(from);
	size_t to_len = strlen(to);
	size_t pos = 0;
	while ((pos = text.find(from, pos, from_len)) != std::string::npos) {
		text.replace(pos, from_len, to, to_len);
		pos += to_len;
	}
}

/* The byte order mark some UTF-8 text files start with. */
inline constexpr unsigned char utf8_bom[3] = {0xEF, 0xBB, 0xBF};

/* "file" + "." + ext, without doubling a dot the extension already has. */
inline std::string with_extension(const char *file, const char *ext)
{
	std::string path = file;
	if (*ext != '.')
		path += '.';
	return path + ext;
}

/* The name part after the last "/". */
inline const char *file_part(const char *path)
{
	const char *slash = strrchr(path, '/');
	return slash ? slash + 1 : path;
}

} // namespace vek_text
