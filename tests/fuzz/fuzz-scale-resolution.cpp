/* The scale filter's "resolution" text, as scene files store it: whatever
 * parses, the layout it gives draws only at sides within the limits and
 * otherwise passes the target through at its own size. */

#include "fuzz-common.hpp"

#include "video-geometry.hpp"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 4)
		return 0;
	/* the first four bytes choose the target's size, the rest is the text */
	const uint32_t cx = (uint32_t)data[0] << 6 | data[1], cy = (uint32_t)data[2] << 6 | data[3];
	const std::string text(reinterpret_cast<const char *>(data + 4), size - 4);

	const filters::scale_request request =
	    filters::parse_scale_request(text.c_str(), "Base (Canvas) Resolution", 1920, 1080);
	if (request.valid && (request.width <= 0 || request.height <= 0))
		abort();
	for (int sampling = VEK_SCALE_POINT; sampling <= VEK_SCALE_AREA; sampling++) {
		const filters::scale_layout layout =
		    filters::layout_scale(request, (enum vek_scale_type)sampling, true, cx, cy);
		if (layout.draw && (layout.width < 1 || layout.height < 1 ||
				    layout.width > filters::max_scaled_side ||
				    layout.height > filters::max_scaled_side))
			abort();
		if (!layout.draw && (layout.width != (int32_t)cx || layout.height != (int32_t)cy))
			abort();
		if (layout.draw && !request.valid)
			abort();
	}
	return 0;
}
