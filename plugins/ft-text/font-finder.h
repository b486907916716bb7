#pragma once

/* The module-wide list of installed font faces, one entry per face and
 * family name, kept in the cache file "font_data.bin" with a checksum of the
 * font folders' listings, and the choice of a face's file for a source.
 *
 * The list is built and read on the thread that creates the first text
 * source and on the graphics thread; sources are created from one thread at a
 * time and the list is not changed after it is built, so it is not locked. */

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ft_text
{

struct font_face_entry {
	/* the family name, a space and the cleaned style when there is one */
	std::string face_and_style;
	uint32_t full_len = 0;
	uint32_t face_len = 0;
	bool is_bitmap = false;
	std::vector<int32_t> sizes;
	bool bold = false;
	bool italic = false;
	std::string path;
	int32_t index = 0;
};

using font_list = std::vector<font_face_entry>;

/* "Bold" and "Italic" removed, double spaces made single, spaces trimmed. */
std::string clean_style(const char *style);

/* The fontconfig font directories, subfolders included, in its order. */
std::vector<std::string> font_folders();

/* CRC-32 over every folder's listing (each entry's modification time, then
 * its name); 0 when no folder can be listed. */
uint32_t font_folder_checksum(const std::vector<std::string> &folders);

/* The cache file's bytes for a list. */
std::vector<uint8_t> serialize_font_list(const font_list &list, uint32_t checksum);

/* Reads a cache file's bytes into out when its version is 1 and its
 * checksum the one given; every count and length is bounded by the bytes
 * left, so a damaged file fails rather than allocating what it claims.
 * out is left empty on failure. */
bool parse_font_cache(const uint8_t *data, size_t size, uint32_t checksum, font_list *out);

/* The best entry's path (owned by the list) and face index, or null. */
const char *find_font_file(const font_list &list, const char *face, uint32_t size,
			   const char *style, uint32_t flags, int32_t *index);

/* Entries of every face of one font file. */
void add_file_faces(FT_Library library, const char *path, font_list *list);

/* The module-wide list. */
const font_list &font_list_get();
void free_font_list();
/* True when the list came from the cache file at cache_path. */
bool load_font_cache(const char *cache_path);
/* Builds the list from the font folders and writes the cache file. */
void scan_font_folder(FT_Library library, const char *cache_path);
const char *find_font_file(const char *face, uint32_t size, const char *style, uint32_t flags,
			   int32_t *index);

/* fontconfig's match for a face, weight (flags bit 0) and slant (bit 1):
 * for faces the list lacks. False when fontconfig names no file. */
bool match_font_file(const char *face, uint32_t flags, std::string *path, int32_t *index);

} // namespace ft_text
