/* Ten-bit output without GPU conversion: the read-back canvas holds half
 * floats of linear light, which the video scaler cannot read, so they are
 * encoded and converted here the way the GPU passes do. */

#include "vek-internal.h"
#include "media-io/video-frame.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

float half_to_float(uint16_t h)
{
	const uint32_t sign = (uint32_t)(h & 0x8000) << 16;
	uint32_t exponent = (h >> 10) & 0x1f;
	uint32_t mantissa = h & 0x3ff;
	uint32_t bits;
	if (exponent == 0x1f) {
		bits = sign | 0x7f800000u | (mantissa << 13);
	} else if (exponent != 0) {
		bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
	} else if (mantissa == 0) {
		bits = sign;
	} else {
		/* subnormal: normalise */
		exponent = 113;
		while (!(mantissa & 0x400)) {
			mantissa <<= 1;
			exponent--;
		}
		bits = sign | (exponent << 23) | ((mantissa & 0x3ff) << 13);
	}
	float f;
	memcpy(&f, &bits, sizeof(f));
	return f;
}

float srgb_encode(float v)
{
	if (!(v > 0.0f))
		return 0.0f;
	return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

struct encoded_rgb {
	float r, g, b;
};

encoded_rgb encoded_at(const uint8_t *row, uint32_t x)
{
	uint16_t half[3];
	memcpy(half, row + (size_t)x * 8, sizeof(half));
	return {srgb_encode(half_to_float(half[0])), srgb_encode(half_to_float(half[1])),
		srgb_encode(half_to_float(half[2]))};
}

/* One row of the colour matrix applied, as a ten-bit code. */
uint16_t code_of(const float *row, const encoded_rgb &c)
{
	const float v = row[0] * c.r + row[1] * c.g + row[2] * c.b + row[3];
	return (uint16_t)std::lround(std::clamp(v, 0.0f, 1.0f) * 1023.0f);
}

void put_sample(uint8_t *at, uint16_t v)
{
	memcpy(at, &v, sizeof(v));
}

} // namespace

bool deep_cpu_conversion_available(enum video_format format, enum video_colorspace space)
{
	return (format == VIDEO_FORMAT_P010 || format == VIDEO_FORMAT_I010) &&
	       space != VIDEO_CS_2100_PQ && space != VIDEO_CS_2100_HLG;
}

void convert_deep_frame(const float color_matrix[16], struct video_frame *output,
			const uint8_t *input, uint32_t linesize, enum video_format format,
			uint32_t width, uint32_t height)
{
	/* P010 keeps its ten bits at the top of each sample, I010 at the
	 * bottom. */
	const int shift = format == VIDEO_FORMAT_P010 ? 6 : 0;
	for (uint32_t y = 0; y < height; y++) {
		const uint8_t *row = input + (size_t)y * linesize;
		uint8_t *luma = output->data[0] + (size_t)y * output->linesize[0];
		for (uint32_t x = 0; x < width; x++)
			put_sample(luma + 2 * x,
				   (uint16_t)(code_of(color_matrix, encoded_at(row, x)) << shift));
		if (y % 2)
			continue;
		/* chroma sited on the top-left sample of each 2x2 block */
		const size_t crow = y / 2;
		for (uint32_t x = 0; x < width; x += 2) {
			const encoded_rgb c = encoded_at(row, x);
			const uint16_t u = (uint16_t)(code_of(color_matrix + 4, c) << shift);
			const uint16_t v = (uint16_t)(code_of(color_matrix + 8, c) << shift);
			if (format == VIDEO_FORMAT_P010) {
				uint8_t *uv = output->data[1] + crow * output->linesize[1];
				put_sample(uv + 2 * x, u);
				put_sample(uv + 2 * x + 2, v);
			} else {
				put_sample(output->data[1] + crow * output->linesize[1] + x, u);
				put_sample(output->data[2] + crow * output->linesize[2] + x, v);
			}
		}
	}
}
