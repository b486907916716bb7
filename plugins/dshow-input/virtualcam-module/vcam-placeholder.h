#pragma once

/* The picture the camera shows while no output writes the queue:
 * placeholder.png beside the module, decoded once per process into one
 * module-wide NV12 frame. Loading is serialised; once loaded the picture is
 * read-only until the process ends. */

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/* True once a picture is loaded from `directory`/placeholder.png (the
 * module's own directory); a failed load is tried again next call. */
bool vcam_placeholder_load(const std::string &directory);
/* Null while nothing is loaded. */
const uint8_t *vcam_placeholder_data();
bool vcam_placeholder_size(uint32_t *width, uint32_t *height);

/* Packed B, G, R pixels (3 x width bytes a row) into NV12 of
 * (width & ~1) x (height & ~1): an odd last column or row is dropped.
 * False (nv12 untouched) when fewer than two columns or rows remain. */
bool vcam_placeholder_to_nv12(const uint8_t *bgr, uint32_t width, uint32_t height,
			      std::vector<uint8_t> &nv12, uint32_t *out_width,
			      uint32_t *out_height);

/* Decodes a PNG file into packed B, G, R rows; false for anything
 * unreadable or above 8192 pixels a side. */
bool vcam_png_read_bgr(const std::string &path, std::vector<uint8_t> &bgr, uint32_t *width,
		       uint32_t *height);
