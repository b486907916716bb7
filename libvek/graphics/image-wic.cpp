/*
 * Decodes the first frame of an image file through WIC into half-float RGBA tagged as scRGB. The
 * loader opens the file, picks a copy routine by pixel format and returns a bmalloc block of 8
 * bytes per pixel. Half-float frames are copied straight into that block, while 10-bit frames pass
 * through a temporary buffer and are converted one pixel at a time. Each failure is logged and
 * returns null, with the out arguments untouched.
 */
#include "wic-jxr.hpp"

#include "../util/base.h"
#include "../util/bmem.h"
#include "../util/bmem-ptr.hpp"
#include "../util/utf8.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace
{

template <typename T> struct wic_releaser {
	void operator()(T *object) const { wic::release(object); }
};
template <typename T> using wic_ptr = std::unique_ptr<T, wic_releaser<T>>;

using vek_mem::bfree_deleter;

float pq_to_linear(float n)
{
	// Full input stays full: n = 1 gives p = 1 and 0.1640625 / 0.1640625 = 1. Near black p drops
	// below 0.8359375, and the clamp to 0 keeps powf from a negative base, which would yield NaN.
	const float p = powf(n, 0.012683313f);
	return powf(std::max(p - 0.8359375f, 0.0f) / (18.8515625f - 18.6875f * p), 6.277395f);
}

} // namespace

// Rounds to nearest, with ties going to the even half. For example 1.0f has exponent 0 and an
// empty mantissa, so the normal path returns 15 << 10 = 0x3c00.
uint16_t wic_float_to_half(float value)
{
	uint32_t bits;
	memcpy(&bits, &value, sizeof(bits));
	const uint16_t sign = (uint16_t)((bits >> 16) & 0x8000);
	const float mag = fabsf(value);
	if (std::isnan(value))
		return sign | 0x7fff;
	// 65504 is the largest finite half. Larger magnitudes become infinity here, which also keeps
	// the exponent further down within its five bits.
	if (mag > 65504.0f)
		return sign | 0x7c00;

	const int exp = (int)((bits >> 23) & 0xff) - 127;
	uint32_t mant = bits & 0x7fffff;
	if (exp < -24) {
		/* Below half the smallest subnormal: rounds to zero, except just
		 * above the halfway point. */
		if (exp == -25 && mant != 0)
			return sign | 1;
		return sign;
	}
	if (exp < -14) {
		/* Subnormal half: value = m * 2^-24 with m < 1024. */
		mant |= 0x800000;
		// For 2^-15 the shift is 14 and 0x800000 >> 14 = 512, which is 2^-15 in units of 2^-24.
		// Rounding up to 1024 is still right, since 0x400 encodes the smallest normal half.
		const int shift = -exp - 14 + 13;
		uint32_t m = mant >> shift;
		const uint32_t rest = mant & ((1u << shift) - 1), half = 1u << (shift - 1);
		if (rest > half || (rest == half && (m & 1)))
			m++;
		return sign | (uint16_t)m;
	}
	uint32_t h = ((uint32_t)(exp + 15) << 10) | (mant >> 13);
	const uint32_t rest = mant & 0x1fff;
	if (rest > 0x1000 || (rest == 0x1000 && (h & 1)))
		h++; /* a carry into the exponent is the right result */
	return sign | (uint16_t)h;
}

void wic_pq_pixel_to_scrgb(uint32_t pixel, uint16_t out[4])
{
	const float r = pq_to_linear(((pixel >> 20) & 0x3ff) / 1023.0f);
	const float g = pq_to_linear(((pixel >> 10) & 0x3ff) / 1023.0f);
	const float b = pq_to_linear((pixel & 0x3ff) / 1023.0f);
	// Each row of weights sums to 1, so grey stays grey. PQ peaks at 10000 nits and scRGB 1.0 is
	// 80 nits, hence the factor 125: a pixel with all channels at 1023 gives 125.0, or 0x57d0, in
	// each. Saturated colours can turn negative, and the half keeps the sign.
	const float R = (1.660491f * r - 0.5876411f * g - 0.07284986f * b) * 125.0f;
	const float G = (-0.12455048f * r + 1.1328999f * g - 0.008349422f * b) * 125.0f;
	const float B = (-0.018150764f * r - 0.1005789f * g + 1.1187297f * b) * 125.0f;
	out[0] = wic_float_to_half(R);
	out[1] = wic_float_to_half(G);
	out[2] = wic_float_to_half(B);
	out[3] = 0x3c00;
}

namespace
{

/* Half-float RGBA as it is: false after a log line. */
bool copy_half_pixels(wic::decoder *decoder, const char *file, uint32_t width, size_t pixels,
		      uint8_t *data)
{
	if (!wic::copy_pixels(decoder, width * 8, pixels * 8, data)) {
		blog(LOG_WARNING, "WIC: Failed to CopyPixels for file: %s", file);
		return false;
	}
	return true;
}

/* Packed 10-bit PQ pixels as half-float scRGB: false after a log line. */
bool copy_pq_pixels(wic::decoder *decoder, const char *file, uint32_t width, size_t pixels,
		    uint8_t *data)
{
	std::unique_ptr<uint8_t, bfree_deleter> packed((uint8_t *)bmalloc(pixels * 4));
	if (!packed) {
		blog(LOG_WARNING, "WIC: Failed to allocate intermediate for file: %s", file);
		return false;
	}
	if (!wic::copy_pixels(decoder, width * 4, pixels * 4, packed.get())) {
		blog(LOG_WARNING, "WIC: Failed to CopyPixels intermediate for file: %s", file);
		return false;
	}
	auto *out = (uint16_t *)data;
	for (size_t i = 0; i < pixels; i++) {
		uint32_t px;
		memcpy(&px, packed.get() + i * 4, sizeof(px));
		wic_pq_pixel_to_scrgb(px, out + i * 4);
	}
	return true;
}

} // namespace

uint8_t *wic_image_load(const char *file, enum gs_color_format *format, uint32_t *cx, uint32_t *cy,
			enum gs_color_space *space)
{
	wchar_t *wide = nullptr;
	if (!os_utf8_to_wcs_ptr(file, 0, &wide)) {
		blog(LOG_WARNING, "WIC: Failed to widen file name: %s", file);
		bfree(wide);
		return nullptr;
	}
	std::unique_ptr<wchar_t, bfree_deleter> wide_name(wide);

	wic::factory *factory_raw = nullptr;
	if (!wic::create_factory(&factory_raw)) {
		blog(LOG_WARNING, "WIC: Failed to create IWICImagingFactory");
		return nullptr;
	}
	// Declared before the decoder's pointer, so on every return the decoder is released first and
	// the factory after it.
	wic_ptr<wic::factory> factory(factory_raw);

	wic::decoder *decoder_raw = nullptr;
	if (!wic::create_decoder_from_filename(factory.get(), wide, &decoder_raw)) {
		blog(LOG_WARNING, "WIC: Failed to create IWICBitmapDecoder from file: %s", file);
		return nullptr;
	}
	wic_ptr<wic::decoder> decoder(decoder_raw);
	if (!wic::get_frame(decoder.get(), 0)) {
		blog(LOG_WARNING, "WIC: Failed to create IWICBitmapFrameDecode from file: %s",
		     file);
		return nullptr;
	}

	wic::pixel_format pixel_format = wic::pixel_format::other;
	if (!wic::get_pixel_format(decoder.get(), &pixel_format)) {
		blog(LOG_WARNING, "WIC: Failed to GetPixelFormat for file: %s", file);
		return nullptr;
	}
	if (pixel_format == wic::pixel_format::other) {
		blog(LOG_WARNING, "WIC: Only handle GUID_WICPixelFormat32bppBGR101010 and "
				  "GUID_WICPixelFormat64bppRGBAHalf for now");
		return nullptr;
	}

	uint32_t width = 0, height = 0;
	if (!wic::get_size(decoder.get(), &width, &height)) {
		blog(LOG_WARNING, "WIC: Failed to GetSize of frame for file: %s", file);
		return nullptr;
	}
	// Both layouts end up as four 16-bit channels, hence 8 bytes per pixel whatever the source.
	// The cast comes first so that the product is computed in size_t.
	const size_t pixels = (size_t)width * height;
	std::unique_ptr<uint8_t, bfree_deleter> data((uint8_t *)bmalloc(pixels * 8));
	if (!data) {
		blog(LOG_WARNING, "WIC: Failed to allocate for file: %s", file);
		return nullptr;
	}

	const bool copied = pixel_format == wic::pixel_format::rgba_half
				? copy_half_pixels(decoder.get(), file, width, pixels, data.get())
				: copy_pq_pixels(decoder.get(), file, width, pixels, data.get());
	if (!copied)
		return nullptr;

	*format = GS_RGBA16F;
	*cx = width;
	*cy = height;
	if (space)
		*space = GS_CS_709_SCRGB;
	// Ownership passes to the caller, who frees the pixels with bfree.
	return data.release();
}
