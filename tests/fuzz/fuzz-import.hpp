#pragma once

/* What the collection import targets share: the core's answer for the latest
 * kinds, and the check of the collection an import gives. */

#include "import-json.hpp"

#include <vek.h>

#include <cstdlib>
#include <cstring>
#include <string>

/* The core is not linked here: this answers as a core with the rich text
 * module loaded would. */
extern "C" const char *vek_get_latest_input_type_id(const char *unversioned_id)
{
	return strcmp(unversioned_id, "text_gdiplus") == 0 ? "text_gdiplus_v2" : nullptr;
}

/* ... and as one with 1920 x 1080 video. */
extern "C" bool vek_get_video_info(struct vek_video_info *ovi)
{
	ovi->base_width = 1920;
	ovi->base_height = 1080;
	return true;
}

namespace fuzz
{

/* The dump is valid JSON, stable from its second round (the first replaces
 * bytes that are not UTF-8, which can reorder keys, and numbers JSON cannot
 * hold). */
inline void check_dump(const ImportJson &collection)
{
	std::string err;
	const std::string second = ImportJson::parse(collection.dump(), err).dump();
	if (!err.empty())
		abort();
	if (ImportJson::parse(second, err).dump() != second || !err.empty())
		abort();
}

} // namespace fuzz
