/* The virtual camera's placeholder picture: a PNG file beside the module,
 * decoded and turned into NV12 as the camera does at its start. */

#include "fuzz-common.hpp"

#include <vcam-placeholder.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string path = fuzz::write_file("placeholder.png", data, size);
	std::vector<uint8_t> bgr, nv12;
	uint32_t w = 0, h = 0, cx = 0, cy = 0;
	if (!vcam_png_read_bgr(path, bgr, &w, &h))
		return 0;
	if (w < 1 || h < 1 || w > 8192 || h > 8192 || bgr.size() != (size_t)w * h * 3)
		abort();
	if (vcam_placeholder_to_nv12(bgr.data(), w, h, nv12, &cx, &cy) &&
	    (cx != (w & ~1u) || cy != (h & ~1u) || nv12.size() != (size_t)cx * cy * 3 / 2))
		abort();
	return 0;
}
