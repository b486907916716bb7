/* Animated GIF frame composition over giflib, driven as the image file code
 * drives it: the file parsed, the caller's size checks, then every frame
 * composed in order and the first one again. */

#include "fuzz-common.hpp"

#include <graphics/gif-decoder.h>

#include <climits>
#include <cstdlib>

namespace
{

/* The image file code's limits on what it decodes. */
constexpr uint32_t kMaxSide = 4096;

void *create(int width, int height)
{
	return calloc((size_t)width * (size_t)height, 4);
}
void destroy(void *bitmap)
{
	free(bitmap);
}
uint8_t *get_buffer(void *bitmap)
{
	return static_cast<uint8_t *>(bitmap);
}
void set_opaque(void *, bool) {}
bool test_opaque(void *)
{
	return false;
}
void modified(void *) {}

const gif_bitmap_callbacks kCallbacks = {create,     destroy,     get_buffer,
					 set_opaque, test_opaque, modified};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	gif_anim gif;
	gif_anim_create(&gif, &kCallbacks);
	if (gif_anim_initialise(&gif, size, data) == GIF_RESULT_OK && gif.width <= kMaxSide &&
	    gif.height <= kMaxSide &&
	    (uint64_t)gif.width * gif.height * gif.frame_count * 4 <= (uint64_t)INT_MAX) {
		for (uint32_t i = 0; i < gif.frame_count; i++)
			(void)gif_anim_decode_frame(&gif, i);
		(void)gif_anim_decode_frame(&gif, 0);
	}
	gif_anim_finalise(&gif);
	return 0;
}
