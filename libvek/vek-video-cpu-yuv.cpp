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

/* A row of the colour matrix for channel values of 0 .. 255 rather than
 * 0 .. 1: the matrix's factors as they are, its offset scaled to codes and
 * carrying the half that rounds. A code is then the sum truncated and
 * clamped, with no division per channel and no scaling back. */
struct coefficients {
	float r, g, b, offset;
};

coefficients coefficients_of(const float *row, float scale)
{
	return {row[0] * scale, row[1] * scale, row[2] * scale, row[3] * 255.0f + 0.5f};
}

struct rgb {
	float r, g, b;
};

/* red is byte 2 of a BGRA pixel, byte 0 of an RGBA one */
rgb rgb_at(const uint8_t *row, uint32_t x, int red)
{
	const uint8_t *p = row + (size_t)x * 4;
	return {(float)p[red], (float)p[1], (float)p[2 - red]};
}

/* The sums of a pixel and the one below it. */
rgb rgb_pair_at(const uint8_t *top, const uint8_t *bottom, uint32_t x, int red)
{
	const uint8_t *a = top + (size_t)x * 4, *b = bottom + (size_t)x * 4;
	return {(float)(a[red] + b[red]), (float)(a[1] + b[1]), (float)(a[2 - red] + b[2 - red])};
}

uint8_t code8(const coefficients &k, const rgb &c)
{
	const float v = k.r * c.r + k.g * c.g + k.b * c.b + k.offset;
	return (uint8_t)std::clamp((int32_t)v, 0, 255);
}

using lanes::count;

struct lanes_rgb {
	lanes::f r, g, b;
};

VEK_LANES lanes::i bytes_at(const lanes::u &px, int shift)
{
	return (lanes::i)((px >> shift) & (lanes::u{} + 0xFF));
}

VEK_LANES lanes_rgb rgb_of(const lanes::i &r, const lanes::i &g, const lanes::i &b)
{
	return {__builtin_convertvector(r, lanes::f), __builtin_convertvector(g, lanes::f),
		__builtin_convertvector(b, lanes::f)};
}

/* Pixels x .. x + 7 of a row. */
VEK_LANES lanes_rgb rgb_lanes(const uint8_t *row, uint32_t x, int red)
{
	lanes::u px;
	memcpy(&px, row + (size_t)x * 4, sizeof(px));
	const int red_shift = 8 * red, blue_shift = 16 - red_shift;
	return rgb_of(bytes_at(px, red_shift), bytes_at(px, 8), bytes_at(px, blue_shift));
}

/* Pixels x, x + 2 .. x + 14 of a row. */
VEK_LANES lanes::u even_lanes(const uint8_t *row, uint32_t x)
{
	lanes::u a, b;
	memcpy(&a, row + (size_t)x * 4, sizeof(a));
	memcpy(&b, row + (size_t)(x + count) * 4, sizeof(b));
	return __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14);
}

/* The sums of the left-sited chroma columns x, x + 2 .. x + 14 of a row
 * pair. */
VEK_LANES lanes_rgb rgb_pair_lanes(const uint8_t *top, const uint8_t *bottom, uint32_t x, int red)
{
	const lanes::u a = even_lanes(top, x), b = even_lanes(bottom, x);
	const int red_shift = 8 * red, blue_shift = 16 - red_shift;
	return rgb_of(bytes_at(a, red_shift) + bytes_at(b, red_shift),
		      bytes_at(a, 8) + bytes_at(b, 8),
		      bytes_at(a, blue_shift) + bytes_at(b, blue_shift));
}

VEK_LANES lanes::b code8_lanes(const coefficients &k, const lanes_rgb &c)
{
	const lanes::f v = k.r * c.r + k.g * c.g + k.b * c.b + k.offset;
	const lanes::i code = __builtin_convertvector(v, lanes::i);
	const lanes::i zero = {}, most = zero + 255;
	return lanes::narrow(code < zero ? zero : (most < code ? most : code));
}

struct conversion {
	/* luma and, for 4:4:4, chroma of one pixel */
	coefficients y, u, v;
	/* chroma of the sums of two pixels */
	coefficients u2, v2;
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
	struct video_frame *output = job.output;
	const bool nv12 = job.format == VIDEO_FORMAT_NV12;
	const uint32_t chroma_width = job.width / 2;
	const uint32_t chroma_whole = with_lanes ? chroma_width - chroma_width % count : 0;
	const uint8_t *top = job.input + (size_t)(2 * cy) * job.linesize;
	const uint8_t *bottom = top + job.linesize;
	uint8_t *u = output->data[1] + (size_t)cy * output->linesize[1];
	uint8_t *v = nv12 ? nullptr : output->data[2] + (size_t)cy * output->linesize[2];
	for (uint32_t cx = 0; cx < chroma_whole; cx += count) {
		const lanes_rgb c = rgb_pair_lanes(top, bottom, 2 * cx, job.red);
		const lanes::b cu = code8_lanes(job.u2, c), cv = code8_lanes(job.v2, c);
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
		const rgb c = rgb_pair_at(top, bottom, 2 * cx, job.red);
		const uint8_t cu = code8(job.u2, c), cv = code8(job.v2, c);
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
			lanes::store(luma + x, code8_lanes(job.y, c));
			if (full_chroma) {
				lanes::store(u + x, code8_lanes(job.u, c));
				lanes::store(v + x, code8_lanes(job.v, c));
			}
		}
		for (uint32_t x = whole; x < width; x++) {
			const rgb c = rgb_at(row, x, job.red);
			luma[x] = code8(job.y, c);
			if (full_chroma) {
				u[x] = code8(job.u, c);
				v[x] = code8(job.v, c);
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

namespace
{

conversion conversion_of(const float m[16], struct video_frame *output, const uint8_t *input,
			 uint32_t linesize, enum video_format format, uint32_t width,
			 uint32_t height, bool rgba)
{
	/* half of each factor takes the mean of a pair from its sum: the
	 * same product, exactly */
	return {coefficients_of(m, 1.0f),
		coefficients_of(m + 4, 1.0f),
		coefficients_of(m + 8, 1.0f),
		coefficients_of(m + 4, 0.5f),
		coefficients_of(m + 8, 0.5f),
		output,
		input,
		linesize,
		format,
		width,
		height,
		rgba ? 0 : 2};
}

} // namespace

void convert_bgra_frame(const float color_matrix[16], struct video_frame *output,
			const uint8_t *input, uint32_t linesize, enum video_format format,
			uint32_t width, uint32_t height, bool rgba)
{
	convert_lanes(
	    conversion_of(color_matrix, output, input, linesize, format, width, height, rgba));
}

void convert_bgra_frame_by_pixel(const float color_matrix[16], struct video_frame *output,
				 const uint8_t *input, uint32_t linesize, enum video_format format,
				 uint32_t width, uint32_t height, bool rgba)
{
	convert_rows<false>(
	    conversion_of(color_matrix, output, input, linesize, format, width, height, rgba));
}
