/* A font file as the text module's folder scan opens it: every face of the
 * file through FreeType, its family names from the naming table decoded to
 * UTF-8 and its fixed sizes taken. */

#include "fuzz-common.hpp"

#include <font-finder.h>
#include <font-names.h>

using namespace ft_text;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static FT_Library library = [] {
		FT_Library lib = nullptr;
		if (FT_Init_FreeType(&lib) != 0)
			abort();
		return lib;
	}();
	const std::string path = fuzz::write_file("font", data, size);
	font_list list;
	add_file_faces(library, path.c_str(), &list);
	for (const font_face_entry &e : list) {
		if (e.path != path || e.full_len != e.face_and_style.size() ||
		    e.face_len > e.full_len || (!e.is_bitmap && !e.sizes.empty()))
			abort();
	}

	/* the same bytes as a naming record of every platform */
	for (uint16_t platform = 0; platform < 4; platform++)
		for (uint16_t encoding = 0; encoding < 12; encoding++) {
			const sfnt_name_record record{platform, encoding, 20, data, size};
			std::string text;
			if (decode_sfnt_name(record, &text) && text.empty())
				abort();
		}
	return 0;
}
