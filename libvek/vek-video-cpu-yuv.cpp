/* Eight-bit YUV output without GPU conversion: the read-back BGRA canvas
 * converted here with the conversion passes' matrix and chroma siting, so a
 * frame does not depend on which of the two did the work.
 * Eight pixels at a time, bit for bit as the one-pixel code that finishes a
 * row does them. */

#include "vek-internal.h"
#include "media-io/video-frame.h"

#include "vek-lanes.hpp"

#include <algorithm>

namespace
{

struct bgra_rgb {
	float r, g, b;
};

/* red is byte 2 of a BGRA pixel, byte 0 of an RGBA one */
bgra_rgb rgb_at(const uint8_t *row, uint32_t x, int red)
{
	const uint8_t *p = row + (size_t)x * 4;
	return {p[red] / 255.0f, p[1] / 255.0f, p[2 - red] / 255.0f};
}

/* One row of the colour matrix applied, as an eight-bit code. */
uint8_t code8(const float *row, const bgra_rgb &c)
{
	const float v = row[0] * c.r + row[1] * c.g + row[2] * c.b + row[3];
	return (uint8_t)(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
}

using lanes::count;

struct lanes_rgb {
	lanes::f r, g, b;
};

VEK_LANES lanes_rgb rgb_of(const lanes::u &px, int red)
{
	const lanes::u byte = lanes::u{} + 0xFF;
	const int red_shift = 8 * red, blue_shift = 16 - red_shift;
	return {__builtin_convertvector((lanes::i)((px >> red_shift) & byte), lanes::f) / 255.0f,
		__builtin_convertvector((lanes::i)((px >> 8) & byte), lanes::f) / 255.0f,
		__builtin_convertvector((lanes::i)((px >> blue_shift) & byte), lanes::f) / 255.0f};
}

/* Pixels x .. x + 7 of a row. */
VEK_LANES lanes_rgb rgb_lanes(const uint8_t *row, uint32_t x, int red)
{
	lanes::u px;
	memcpy(&px, row + (size_t)x * 4, sizeof(px));
	return rgb_of(px, red);
}

/* Pixels x, x + 2 .. x + 14 of a row: the left-sited chroma columns. */
VEK_LANES lanes_rgb rgb_even_lanes(const uint8_t *row, uint32_t x, int red)
{
	lanes::u a, b;
	memcpy(&a, row + (size_t)x * 4, sizeof(a));
	memcpy(&b, row + (size_t)(x + count) * 4, sizeof(b));
	return rgb_of(__builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14), red);
}

VEK_LANES lanes::b code8_lanes(const float *row, const lanes_rgb &c)
{
	const lanes::f v = row[0] * c.r + row[1] * c.g + row[2] * c.b + row[3];
	const lanes::f clamped = lanes::clamp(v, lanes::f{}, lanes::splat(1.0f));
	return lanes::narrow(__builtin_convertvector(clamped * 255.0f + 0.5f, lanes::i));
}

struct conversion {
	const float *matrix;
	struct video_frame *output;
	const uint8_t *input;
	uint32_t linesize;
	enum video_format format;
	uint32_t width, height;
	int red; /* the byte of red in a pixel: 2 (BGRA) or 0 (RGBA) */
};

/* 4:2:0 chroma of one row pair, sited on the left luma column, between its
 * two rows. */
template <bool with_lanes> VEK_LANES void chroma_row(const conversion &job, uint32_t cy)
{
	const float *m = job.matrix;
	struct video_frame *output = job.output;
	const bool nv12 = job.format == VIDEO_FORMAT_NV12;
	const uint32_t chroma_width = job.width / 2;
	const uint32_t chroma_whole = with_lanes ? chroma_width - chroma_width % count : 0;
	const uint8_t *top = job.input + (size_t)(2 * cy) * job.linesize;
	const uint8_t *bottom = top + job.linesize;
	uint8_t *u = output->data[1] + (size_t)cy * output->linesize[1];
	uint8_t *v = nv12 ? nullptr : output->data[2] + (size_t)cy * output->linesize[2];
	for (uint32_t cx = 0; cx < chroma_whole; cx += count) {
		const lanes_rgb a = rgb_even_lanes(top, 2 * cx, job.red);
		const lanes_rgb b = rgb_even_lanes(bottom, 2 * cx, job.red);
		const lanes_rgb c = {(a.r + b.r) * 0.5f, (a.g + b.g) * 0.5f, (a.b + b.b) * 0.5f};
		const lanes::b cu = code8_lanes(m + 4, c), cv = code8_lanes(m + 8, c);
		if (nv12) {
			const lanes::b2 uv = __builtin_shufflevector(
			    cu, cv, 0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
			memcpy(u + 2 * cx, &uv, sizeof(uv));
		} else {
			lanes::store(u + cx, cu);
			lanes::store(v + cx, cv);
		}
	}
	for (uint32_t cx = chroma_whole; cx < chroma_width; cx++) {
		const bgra_rgb a = rgb_at(top, 2 * cx, job.red);
		const bgra_rgb b = rgb_at(bottom, 2 * cx, job.red);
		const bgra_rgb c = {(a.r + b.r) * 0.5f, (a.g + b.g) * 0.5f, (a.b + b.b) * 0.5f};
		const uint8_t cu = code8(m + 4, c), cv = code8(m + 8, c);
		if (nv12) {
			u[2 * cx] = cu;
			u[2 * cx + 1] = cv;
		} else {
			u[cx] = cu;
			v[cx] = cv;
		}
	}
}

/* Without lanes, every pixel goes through the one-pixel code. Chroma is
 * taken right after the second row of its pair, while both are cached: the
 * read-back frame is read from memory once. */
template <bool with_lanes> VEK_LANES void convert_rows(const conversion &job)
{
	const float *m = job.matrix;
	struct video_frame *output = job.output;
	const uint32_t width = job.width, height = job.height;
	const bool full_chroma = job.format == VIDEO_FORMAT_I444;
	const uint32_t whole = with_lanes ? width - width % count : 0;
	for (uint32_t y = 0; y < height; y++) {
		const uint8_t *row = job.input + (size_t)y * job.linesize;
		uint8_t *luma = output->data[0] + (size_t)y * output->linesize[0];
		uint8_t *u =
		    full_chroma ? output->data[1] + (size_t)y * output->linesize[1] : nullptr;
		uint8_t *v =
		    full_chroma ? output->data[2] + (size_t)y * output->linesize[2] : nullptr;
		/* the read-back frame is fresh from memory: fetching two rows
		 * ahead halves the time spent waiting for it */
		const uint8_t *ahead = y + 2 < height ? row + 2 * (size_t)job.linesize : row;
		for (uint32_t x = 0; x < whole; x += count) {
			__builtin_prefetch(ahead + 4 * x);
			const lanes_rgb c = rgb_lanes(row, x, job.red);
			lanes::store(luma + x, code8_lanes(m, c));
			if (full_chroma) {
				lanes::store(u + x, code8_lanes(m + 4, c));
				lanes::store(v + x, code8_lanes(m + 8, c));
			}
		}
		for (uint32_t x = whole; x < width; x++) {
			const bgra_rgb c = rgb_at(row, x, job.red);
			luma[x] = code8(m, c);
			if (full_chroma) {
				u[x] = code8(m + 4, c);
				v[x] = code8(m + 8, c);
			}
		}
		if (!full_chroma && y % 2 == 1)
			chroma_row<with_lanes>(job, y / 2);
	}
}

VEK_LANES void convert_with_lanes(const conversion &job)
{
	convert_rows<true>(job);
}

VEK_LANES_DISPATCH(convert_lanes, convert_with_lanes, (const conversion &job), (job))

} // namespace

bool bgra_cpu_conversion_available(enum video_format format)
{
	return format == VIDEO_FORMAT_I420 || format == VIDEO_FORMAT_NV12 ||
	       format == VIDEO_FORMAT_I444;
}

void convert_bgra_frame(const float color_matrix[16], struct video_frame *output,
			const uint8_t *input, uint32_t linesize, enum video_format format,
			uint32_t width, uint32_t height, bool rgba)
{
	convert_lanes({color_matrix, output, input, linesize, format, width, height, rgba ? 0 : 2});
}

void convert_bgra_frame_by_pixel(const float color_matrix[16], struct video_frame *output,
				 const uint8_t *input, uint32_t linesize, enum video_format format,
				 uint32_t width, uint32_t height, bool rgba)
{
	convert_rows<false>(
	    {color_matrix, output, input, linesize, format, width, height, rgba ? 0 : 2});
}
