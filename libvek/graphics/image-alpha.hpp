#pragma once

/* Premultiplying decoded 8-bit pixels by their alpha, shared by the image
 * decoder and the GIF frames of image files. */

#include "image-file.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace image_alpha
{

inline float srgb_to_linear(float u)
{
	return u <= 0.04045f ? u / 12.92f : powf((u + 0.055f) / 1.055f, 2.4f);
}

inline float linear_to_srgb(float x)
{
	return x <= 0.0031308f ? 12.92f * x : 1.055f * powf(x, 1.0f / 2.4f) - 0.055f;
}

inline uint8_t to_byte(float x)
{
	return (uint8_t)std::clamp((int)(x * 255.0f + 0.5f), 0, 255);
}

/* One colour channel in 0-1 premultiplied by alpha in 0-1. */
inline float premultiply(float c, float a, int alpha_mode)
{
	if (alpha_mode == GS_IMAGE_ALPHA_PREMULTIPLY_SRGB)
		return linear_to_srgb(srgb_to_linear(c) * a);
	if (alpha_mode == GS_IMAGE_ALPHA_PREMULTIPLY)
		return c * a;
	return c;
}

/* Colour at bytes 0-2 (RGB or BGR), alpha at 3, left as it is. */
inline void premultiply_pixels(uint8_t *px, size_t count, int alpha_mode)
{
	if (alpha_mode != GS_IMAGE_ALPHA_PREMULTIPLY_SRGB &&
	    alpha_mode != GS_IMAGE_ALPHA_PREMULTIPLY)
		return;
	for (size_t i = 0; i < count; i++, px += 4) {
		const float a = px[3] / 255.0f;
		for (int c = 0; c < 3; c++)
			px[c] = to_byte(premultiply(px[c] / 255.0f, a, alpha_mode));
	}
}

} // namespace image_alpha
