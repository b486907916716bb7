/* The text module's font cache file ("font_data.bin"), read as a start
 * reads it (the checksum taken from the file, so that the entries are
 * reached), written back and read again, then searched. */

#include "fuzz-common.hpp"

#include <font-finder.h>

using namespace ft_text;

namespace
{

bool same(const font_face_entry &a, const font_face_entry &b)
{
	return a.face_and_style == b.face_and_style && a.full_len == b.full_len &&
	       a.face_len == b.face_len && a.is_bitmap == b.is_bitmap && a.sizes == b.sizes &&
	       a.bold == b.bold && a.italic == b.italic && a.path == b.path && a.index == b.index;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 8)
		return 0;
	const uint32_t checksum = data[4] | data[5] << 8 | data[6] << 16 | (uint32_t)data[7] << 24;
	font_list list;
	if (!parse_font_cache(data, size, checksum, &list)) {
		if (!list.empty())
			abort();
		return 0;
	}
	const std::vector<uint8_t> again = serialize_font_list(list, checksum);
	if (again.size() > size)
		abort();
	font_list back;
	if (!parse_font_cache(again.data(), again.size(), checksum, &back) ||
	    back.size() != list.size())
		abort();
	for (size_t i = 0; i < list.size(); i++)
		if (!same(list[i], back[i]))
			abort();

	int32_t index = -1;
	const char *path = find_font_file(list, "DejaVu Sans", 32, "Bold", 1, &index);
	if (path) {
		bool listed = false;
		for (const font_face_entry &e : list)
			listed |= e.path.c_str() == path && e.index == index;
		if (!listed)
			abort();
	}
	return 0;
}
