/* Eight-bit YUV output without GPU conversion: the read-back BGRA canvas
 * converted here with the conversion passes' matrix and chroma siting, so a
 * frame does not depend on which of the two did the work. */

#include "vek-internal.h"
#include "media-io/video-frame.h"

#include <algorithm>

namespace
{

struct bgra_rgb {
	float r, g, b;
};

bgra_rgb rgb_at(const uint8_t *row, uint32_t x)
{
	const uint8_t *p = row + (size_t)x * 4;
	return {p[2] / 255.0f, p[1] / 255.0f, p[0] / 255.0f};
}

/* One row of the colour matrix applied, as an eight-bit code. */
uint8_t code8(const float *row, const bgra_rgb &c)
{
	const float v = row[0] * c.r + row[1] * c.g + row[2] * c.b + row[3];
	return (uint8_t)(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
}

} // namespace

bool bgra_cpu_conversion_available(enum video_format format)
{
	return format == VIDEO_FORMAT_I420 || format == VIDEO_FORMAT_NV12 ||
	       format == VIDEO_FORMAT_I444;
}

void convert_bgra_frame(const float color_matrix[16], struct video_frame *output,
			const uint8_t *input, uint32_t linesize, enum video_format format,
			uint32_t width, uint32_t height)
{
	const bool full_chroma = format == VIDEO_FORMAT_I444;
	for (uint32_t y = 0; y < height; y++) {
		const uint8_t *row = input + (size_t)y * linesize;
		uint8_t *luma = output->data[0] + (size_t)y * output->linesize[0];
		for (uint32_t x = 0; x < width; x++)
			luma[x] = code8(color_matrix, rgb_at(row, x));
		if (!full_chroma)
			continue;
		uint8_t *u = output->data[1] + (size_t)y * output->linesize[1];
		uint8_t *v = output->data[2] + (size_t)y * output->linesize[2];
		for (uint32_t x = 0; x < width; x++) {
			const bgra_rgb c = rgb_at(row, x);
			u[x] = code8(color_matrix + 4, c);
			v[x] = code8(color_matrix + 8, c);
		}
	}
	if (full_chroma)
		return;

	/* 4:2:0 chroma sited on the left luma column, between its two rows. */
	for (uint32_t cy = 0; cy < height / 2; cy++) {
		const uint8_t *top = input + (size_t)(2 * cy) * linesize;
		const uint8_t *bottom = top + linesize;
		for (uint32_t cx = 0; cx < width / 2; cx++) {
			const bgra_rgb a = rgb_at(top, 2 * cx), b = rgb_at(bottom, 2 * cx);
			const bgra_rgb c = {(a.r + b.r) * 0.5f, (a.g + b.g) * 0.5f,
					    (a.b + b.b) * 0.5f};
			const uint8_t u = code8(color_matrix + 4, c);
			const uint8_t v = code8(color_matrix + 8, c);
			if (format == VIDEO_FORMAT_NV12) {
				uint8_t *uv = output->data[1] + (size_t)cy * output->linesize[1];
				uv[2 * cx] = u;
				uv[2 * cx + 1] = v;
			} else {
				output->data[1][(size_t)cy * output->linesize[1] + cx] = u;
				output->data[2][(size_t)cy * output->linesize[2] + cx] = v;
			}
		}
	}
}
