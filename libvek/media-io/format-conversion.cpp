#include "format-conversion.h"

#include <algorithm>
#include <cstring>
#include <emmintrin.h>

/* Every loop is bounded by the rows it was given: whole four-pixel groups go
 * through SSE2 and the remainder of a row is done one pixel pair at a time,
 * so no call reads or writes past the line sizes it was handed. */

namespace
{

inline uint32_t load_u32(const uint8_t *p)
{
	uint32_t v;
	memcpy(&v, p, sizeof(v));
	return v;
}

inline void store_u32(uint8_t *p, uint32_t v)
{
	memcpy(p, &v, sizeof(v));
}

/* U, Y, V, X byte order: U is the low byte of the word. */
inline uint32_t px_u(uint32_t w)
{
	return w & 0xFF;
}
inline uint32_t px_y(uint32_t w)
{
	return (w >> 8) & 0xFF;
}
inline uint32_t px_v(uint32_t w)
{
	return (w >> 16) & 0xFF;
}

/* Extracts the byte at the given bit shift of four words into four bytes. */
inline uint32_t pack_channel(__m128i words, int shift)
{
	const __m128i mask = _mm_set1_epi32(0xFF);
	__m128i c;
	switch (shift) {
	case 8:
		c = _mm_srli_epi32(words, 8);
		break;
	case 16:
		c = _mm_srli_epi32(words, 16);
		break;
	default:
		c = words;
		break;
	}
	c = _mm_and_si128(c, mask);
	c = _mm_packs_epi32(c, c);
	c = _mm_packus_epi16(c, c);
	return (uint32_t)_mm_cvtsi128_si32(c);
}

/* Sums the U and V of two 2x2 blocks (four pixels of two rows) and returns
 * the averages as (U0 | V0 << 16) in the low and (U1 | V1 << 16) in the high
 * half. */
inline uint64_t average_chroma(__m128i row0, __m128i row1)
{
	const __m128i uv_mask = _mm_set1_epi32(0x00FF00FF);
	__m128i sum = _mm_add_epi16(_mm_and_si128(row0, uv_mask), _mm_and_si128(row1, uv_mask));
	sum = _mm_add_epi16(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
	sum = _mm_srli_epi16(sum, 2);
	const uint32_t lo = (uint32_t)_mm_cvtsi128_si32(sum);
	const uint32_t hi = (uint32_t)_mm_cvtsi128_si32(_mm_srli_si128(sum, 8));
	return (uint64_t)lo | (uint64_t)hi << 32;
}

struct row_pair {
	const uint8_t *in0, *in1;
	uint8_t *lum0, *lum1; /* lum1 is null for a lone last row */
};

row_pair get_row_pair(const uint8_t *input, uint32_t in_linesize, uint32_t y, uint32_t end_y,
		      uint8_t *lum, uint32_t lum_linesize)
{
	row_pair p;
	p.in0 = input + (size_t)y * in_linesize;
	p.lum0 = lum + (size_t)y * lum_linesize;
	if (y + 1 < end_y) {
		p.in1 = p.in0 + in_linesize;
		p.lum1 = p.lum0 + lum_linesize;
	} else {
		p.in1 = p.in0;
		p.lum1 = nullptr;
	}
	return p;
}

/* One 2x2 block of the row remainder; x + 1 may be past the last column. */
inline void chroma_pair(const row_pair &p, uint32_t x, uint32_t cols, uint32_t &u, uint32_t &v)
{
	const uint32_t x1 = x + 1 < cols ? x + 1 : x;
	const uint32_t a = load_u32(p.in0 + x * 4), b = load_u32(p.in0 + x1 * 4);
	const uint32_t c = load_u32(p.in1 + x * 4), d = load_u32(p.in1 + x1 * 4);
	u = (px_u(a) + px_u(b) + px_u(c) + px_u(d)) >> 2;
	v = (px_v(a) + px_v(b) + px_v(c) + px_v(d)) >> 2;
}

inline void lum_pair(const row_pair &p, uint32_t x, uint32_t cols)
{
	for (uint32_t i = x; i < x + 2 && i < cols; i++) {
		p.lum0[i] = (uint8_t)px_y(load_u32(p.in0 + i * 4));
		if (p.lum1)
			p.lum1[i] = (uint8_t)px_y(load_u32(p.in1 + i * 4));
	}
}

template <bool interleaved>
void compress_uyvx(const uint8_t *input, uint32_t in_linesize, uint32_t start_y, uint32_t end_y,
		   uint8_t *output[], const uint32_t out_linesize[])
{
	/* Pixels per row: what the input row, the luma row and the chroma row
	 * (one sample or one U, V pair per two pixels) can hold. */
	uint32_t cols = std::min(in_linesize / 4, out_linesize[0]);
	cols = std::min(cols, interleaved ? out_linesize[1] & ~1u : out_linesize[1] * 2);

	for (uint32_t y = start_y; y < end_y; y += 2) {
		const row_pair p =
		    get_row_pair(input, in_linesize, y, end_y, output[0], out_linesize[0]);
		uint8_t *u_row = output[1] + (size_t)(y / 2) * out_linesize[1];
		uint8_t *v_row =
		    interleaved ? nullptr : output[2] + (size_t)(y / 2) * out_linesize[1];

		uint32_t x = 0;
		for (; x + 4 <= cols; x += 4) {
			const __m128i r0 = _mm_loadu_si128((const __m128i *)(p.in0 + x * 4));
			const __m128i r1 = _mm_loadu_si128((const __m128i *)(p.in1 + x * 4));
			store_u32(p.lum0 + x, pack_channel(r0, 8));
			if (p.lum1)
				store_u32(p.lum1 + x, pack_channel(r1, 8));

			const uint64_t uv = average_chroma(r0, r1);
			const uint8_t u0 = (uint8_t)uv, v0 = (uint8_t)(uv >> 16);
			const uint8_t u1 = (uint8_t)(uv >> 32), v1 = (uint8_t)(uv >> 48);
			if (interleaved) {
				const uint8_t pair[4] = {u0, v0, u1, v1};
				memcpy(u_row + x, pair, 4);
			} else {
				u_row[x / 2] = u0;
				u_row[x / 2 + 1] = u1;
				v_row[x / 2] = v0;
				v_row[x / 2 + 1] = v1;
			}
		}
		for (; x < cols; x += 2) {
			uint32_t u, v;
			lum_pair(p, x, cols);
			chroma_pair(p, x, cols, u, v);
			if (interleaved) {
				u_row[x] = (uint8_t)u;
				u_row[x + 1] = (uint8_t)v;
			} else {
				u_row[x / 2] = (uint8_t)u;
				v_row[x / 2] = (uint8_t)v;
			}
		}
	}
}

} // namespace

void compress_uyvx_to_i420(const uint8_t *input, uint32_t in_linesize, uint32_t start_y,
			   uint32_t end_y, uint8_t *output[], const uint32_t out_linesize[])
{
	compress_uyvx<false>(input, in_linesize, start_y, end_y, output, out_linesize);
}

void compress_uyvx_to_nv12(const uint8_t *input, uint32_t in_linesize, uint32_t start_y,
			   uint32_t end_y, uint8_t *output[], const uint32_t out_linesize[])
{
	compress_uyvx<true>(input, in_linesize, start_y, end_y, output, out_linesize);
}

void convert_uyvx_to_i444(const uint8_t *input, uint32_t in_linesize, uint32_t start_y,
			  uint32_t end_y, uint8_t *output[], const uint32_t out_linesize[])
{
	const uint32_t cols = std::min(in_linesize / 4, out_linesize[0]);

	for (uint32_t y = start_y; y < end_y; y++) {
		const uint8_t *in = input + (size_t)y * in_linesize;
		const size_t pos = (size_t)y * out_linesize[0];
		uint8_t *lum = output[0] + pos, *u = output[1] + pos, *v = output[2] + pos;

		uint32_t x = 0;
		for (; x + 4 <= cols; x += 4) {
			const __m128i w = _mm_loadu_si128((const __m128i *)(in + x * 4));
			store_u32(lum + x, pack_channel(w, 8));
			store_u32(u + x, pack_channel(w, 0));
			store_u32(v + x, pack_channel(w, 16));
		}
		for (; x < cols; x++) {
			const uint32_t w = load_u32(in + x * 4);
			lum[x] = (uint8_t)px_y(w);
			u[x] = (uint8_t)px_u(w);
			v[x] = (uint8_t)px_v(w);
		}
	}
}

void decompress_nv12(const uint8_t *const input[], const uint32_t in_linesize[], uint32_t start_y,
		     uint32_t end_y, uint8_t *output, uint32_t out_linesize)
{
	/* Chroma samples per row, each covering two pixels of two rows. */
	uint32_t cols = std::min(in_linesize[0], out_linesize / 4) / 2;
	cols = std::min(cols, in_linesize[1] / 2);

	for (uint32_t cy = start_y / 2; cy < end_y / 2; cy++) {
		const uint8_t *lum0 = input[0] + (size_t)cy * 2 * in_linesize[0];
		const uint8_t *lum1 = lum0 + in_linesize[0];
		const uint8_t *chroma = input[1] + (size_t)cy * in_linesize[1];
		uint8_t *out0 = output + (size_t)cy * 2 * out_linesize;
		uint8_t *out1 = out0 + out_linesize;

		for (uint32_t x = 0; x < cols; x++) {
			uint16_t uv16;
			memcpy(&uv16, chroma + x * 2, sizeof(uv16));
			const uint32_t uv = (uint32_t)uv16 << 8;
			store_u32(out0 + x * 8, lum0[x * 2] | uv);
			store_u32(out0 + x * 8 + 4, lum0[x * 2 + 1] | uv);
			store_u32(out1 + x * 8, lum1[x * 2] | uv);
			store_u32(out1 + x * 8 + 4, lum1[x * 2 + 1] | uv);
		}
	}
}

void decompress_420(const uint8_t *const input[], const uint32_t in_linesize[], uint32_t start_y,
		    uint32_t end_y, uint8_t *output, uint32_t out_linesize)
{
	uint32_t cols = std::min(in_linesize[0], out_linesize / 4) / 2;
	cols = std::min({cols, in_linesize[1], in_linesize[2]});

	for (uint32_t cy = start_y / 2; cy < end_y / 2; cy++) {
		const uint8_t *lum0 = input[0] + (size_t)cy * 2 * in_linesize[0];
		const uint8_t *lum1 = lum0 + in_linesize[0];
		const uint8_t *u = input[1] + (size_t)cy * in_linesize[1];
		const uint8_t *v = input[2] + (size_t)cy * in_linesize[2];
		uint8_t *out0 = output + (size_t)cy * 2 * out_linesize;
		uint8_t *out1 = out0 + out_linesize;

		for (uint32_t x = 0; x < cols; x++) {
			const uint32_t uv = (uint32_t)v[x] | (uint32_t)u[x] << 8;
			store_u32(out0 + x * 8, uv | (uint32_t)lum0[x * 2] << 16);
			store_u32(out0 + x * 8 + 4, uv | (uint32_t)lum0[x * 2 + 1] << 16);
			store_u32(out1 + x * 8, uv | (uint32_t)lum1[x * 2] << 16);
			store_u32(out1 + x * 8 + 4, uv | (uint32_t)lum1[x * 2 + 1] << 16);
		}
	}
}

void decompress_422(const uint8_t *input, uint32_t in_linesize, uint32_t start_y, uint32_t end_y,
		    uint8_t *output, uint32_t out_linesize, bool leading_lum)
{
	/* One input word (two pixels) becomes two output words. */
	const uint32_t words = std::min(in_linesize / 4, out_linesize / 8);

	const __m128i keep = _mm_set1_epi32(leading_lum ? (int)0xFFFFFF00 : (int)0xFFFF00FF);
	const __m128i take = _mm_set1_epi32(leading_lum ? 0x000000FF : 0x0000FF00);

	for (uint32_t y = start_y; y < end_y; y++) {
		const uint8_t *in = input + (size_t)y * in_linesize;
		uint8_t *out = output + (size_t)y * out_linesize;

		uint32_t x = 0;
		for (; x + 4 <= words; x += 4) {
			const __m128i w = _mm_loadu_si128((const __m128i *)(in + x * 4));
			/* leading luma: second Y (bits 16-23) into the low byte;
			 * else second Y (bits 24-31) into bits 8-15. */
			const __m128i moved = _mm_srli_epi32(w, 16);
			const __m128i second =
			    _mm_or_si128(_mm_and_si128(w, keep), _mm_and_si128(moved, take));
			_mm_storeu_si128((__m128i *)(out + x * 8), _mm_unpacklo_epi32(w, second));
			_mm_storeu_si128((__m128i *)(out + x * 8 + 16),
					 _mm_unpackhi_epi32(w, second));
		}
		for (; x < words; x++) {
			const uint32_t w = load_u32(in + x * 4);
			const uint32_t second = leading_lum
						    ? (w & 0xFFFFFF00) | ((w >> 16) & 0xFF)
						    : (w & 0xFFFF00FF) | ((w >> 16) & 0xFF00);
			store_u32(out + x * 8, w);
			store_u32(out + x * 8 + 4, second);
		}
	}
}
