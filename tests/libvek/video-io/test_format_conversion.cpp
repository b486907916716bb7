/*
 * Feeds seeded random pixels to the packed/planar converters and compares the whole output buffer
 * with one built by simple loops. The output and its reference start as equal zero-filled copies,
 * so a byte that should have been left alone shows up as a mismatch just like a wrong value. The
 * same size table drives each test, including odd sizes and a band of rows that starts below the
 * top. The last test also covers an output row too short for its input.
 */
#include <gtest/gtest.h>

#include "vek.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

/* The converters against plain per-pixel references. Buffers are sized to
 * the exact rows, so AddressSanitizer reports any access past them. */

namespace
{

using bytes = std::vector<uint8_t>;

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on each
// run and a failure can be repeated.
bytes random_bytes(size_t n, uint32_t seed)
{
	std::mt19937 rng(seed);
	bytes b(n);
	for (uint8_t &v : b)
		v = (uint8_t)rng();
	return b;
}

// Copying avoids an unaligned read. Callers shift the result to pick bytes, which makes shift 0
// the first byte in memory on a little-endian host only.
uint32_t word(const uint8_t *p)
{
	uint32_t w;
	memcpy(&w, p, 4);
	return w;
}

struct size_case {
	// Rows run from start_y up to but not including end_y; both count luma rows, also where chroma
	// has half as many.
	uint32_t width, height, start_y, end_y;
};

const size_case sizes[] = {
    {16, 8, 0, 8},  /* whole groups of four */
    {22, 6, 0, 6},  /* a two-pixel remainder */
    {13, 7, 0, 7},  /* odd width and height */
    {32, 10, 2, 8}, /* a band of rows */
    {1, 1, 0, 1},
};

/* U, Y, V, X input: the 2x2 average, with the last column or row standing
 * in for a missing neighbour. */
void reference_compress(const bytes &in, const size_case &s, bool nv12, bytes &y, bytes &u,
			bytes &v)
{
	const uint32_t w = s.width, cw = (w + 1) / 2;
	auto px = [&](uint32_t col, uint32_t row, int shift) {
		// Rows are w * 4 bytes with no padding, so the index needs no separate line size.
		return (word(&in[(row * w + col) * 4]) >> shift) & 0xFF;
	};
	for (uint32_t row = s.start_y; row < s.end_y; row++)
		for (uint32_t col = 0; col < w; col++)
			y[row * w + col] = (uint8_t)px(col, row, 8);
	for (uint32_t row = s.start_y; row < s.end_y; row += 2) {
		// The clamp uses the end of the band, not the image height. At 13x7 the last block has row
		// = r1 = 6 and col = c1 = 12, so one pixel is summed four times and >> 2 returns it
		// unchanged. The average truncates: a sum of 7 gives 1.
		const uint32_t r1 = std::min(row + 1, s.end_y - 1);
		for (uint32_t col = 0; col < w; col += 2) {
			const uint32_t c1 = std::min(col + 1, w - 1);
			const uint32_t us =
			    (px(col, row, 0) + px(c1, row, 0) + px(col, r1, 0) + px(c1, r1, 0)) >>
			    2;
			const uint32_t vs = (px(col, row, 16) + px(c1, row, 16) + px(col, r1, 16) +
					     px(c1, r1, 16)) >>
					    2;
			if (nv12) {
				// The pair fits at odd widths too: at w = 13 the last col is 12, and byte 13 is
				// the end of a 14-byte row.
				u[(row / 2) * cw * 2 + col] = (uint8_t)us;
				u[(row / 2) * cw * 2 + col + 1] = (uint8_t)vs;
			} else {
				u[(row / 2) * cw + col / 2] = (uint8_t)us;
				v[(row / 2) * cw + col / 2] = (uint8_t)vs;
			}
		}
	}
}

} // namespace

TEST(FormatConversion, CompressUyvxToI420AndNv12)
{
	for (const size_case &s : sizes) {
		const uint32_t w = s.width, h = s.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
		const bytes in = random_bytes((size_t)w * h * 4, w * 100 + h);

		for (bool nv12 : {false, true}) {
			// NV12 keeps both chroma channels in u, so v stays empty and its final comparison is
			// trivially true.
			bytes y(w * h), u(nv12 ? cw * 2 * ch : cw * ch), v(nv12 ? 0 : cw * ch);
			bytes ry = y, ru = u, rv = v;
			reference_compress(in, s, nv12, ry, ru, rv);

			uint8_t *out[3] = {y.data(), u.data(), nv12 ? nullptr : v.data()};
			const uint32_t ls[3] = {w, nv12 ? cw * 2 : cw, nv12 ? 0 : cw};
			if (nv12)
				compress_uyvx_to_nv12(in.data(), w * 4, s.start_y, s.end_y, out,
						      ls);
			else
				compress_uyvx_to_i420(in.data(), w * 4, s.start_y, s.end_y, out,
						      ls);

			EXPECT_EQ(y, ry) << w << "x" << h << (nv12 ? " nv12" : " i420");
			EXPECT_EQ(u, ru) << w << "x" << h << (nv12 ? " nv12" : " i420");
			EXPECT_EQ(v, rv) << w << "x" << h << " i420";
		}
	}
}

TEST(FormatConversion, ConvertUyvxToI444)
{
	for (const size_case &s : sizes) {
		const uint32_t w = s.width, h = s.height;
		const bytes in = random_bytes((size_t)w * h * 4, w + h);
		bytes y(w * h), u(w * h), v(w * h);
		bytes ry = y, ru = u, rv = v;
		for (uint32_t row = s.start_y; row < s.end_y; row++)
			for (uint32_t col = 0; col < w; col++) {
				// Byte 0 goes to U, byte 1 to Y and byte 2 to V, while the planes are passed as Y,
				// U, V; byte 3 is dropped.
				const uint32_t p = word(&in[(row * w + col) * 4]);
				ru[row * w + col] = (uint8_t)p;
				ry[row * w + col] = (uint8_t)(p >> 8);
				rv[row * w + col] = (uint8_t)(p >> 16);
			}

		uint8_t *out[3] = {y.data(), u.data(), v.data()};
		const uint32_t ls[3] = {w, w, w};
		convert_uyvx_to_i444(in.data(), w * 4, s.start_y, s.end_y, out, ls);
		EXPECT_EQ(y, ry);
		EXPECT_EQ(u, ru);
		EXPECT_EQ(v, rv);
	}
}

TEST(FormatConversion, DecompressNv12And420)
{
	for (const size_case &s : sizes) {
		const uint32_t w = s.width, h = s.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
		const bytes y = random_bytes((size_t)w * h, 1 + w);
		const bytes uv = random_bytes((size_t)cw * 2 * ch, 2 + w);
		const bytes u = random_bytes((size_t)cw * ch, 3 + w);
		const bytes v = random_bytes((size_t)cw * ch, 4 + w);

		bytes out_nv12((size_t)w * h * 4, 0), out_420((size_t)w * h * 4, 0);
		bytes ref_nv12 = out_nv12, ref_420 = out_420;
		// Only complete 2x2 blocks are expected. At 13x7 that is columns 0 to 11 and rows 0 to 5,
		// so column 12 and row 6 must stay zero, although the chroma stride still counts the
		// rounded-up width of 7. At 1x1 nothing is written. The fourth byte of each pixel stays
		// zero as well.
		for (uint32_t cy = s.start_y / 2; cy < s.end_y / 2; cy++)
			for (uint32_t cx = 0; cx < w / 2; cx++)
				for (uint32_t dy = 0; dy < 2; dy++)
					for (uint32_t dx = 0; dx < 2; dx++) {
						const size_t row = cy * 2 + dy, col = cx * 2 + dx;
						uint8_t *a = &ref_nv12[(row * w + col) * 4];
						a[0] = y[row * w + col];
						a[1] = uv[cy * cw * 2 + cx * 2];
						a[2] = uv[cy * cw * 2 + cx * 2 + 1];
						uint8_t *b = &ref_420[(row * w + col) * 4];
						b[0] = v[cy * cw + cx];
						b[1] = u[cy * cw + cx];
						b[2] = y[row * w + col];
					}

		const uint8_t *in_nv12[2] = {y.data(), uv.data()};
		const uint32_t ls_nv12[2] = {w, cw * 2};
		decompress_nv12(in_nv12, ls_nv12, s.start_y, s.end_y, out_nv12.data(), w * 4);
		EXPECT_EQ(out_nv12, ref_nv12) << w << "x" << h;

		const uint8_t *in_420[3] = {y.data(), u.data(), v.data()};
		const uint32_t ls_420[3] = {w, cw, cw};
		decompress_420(in_420, ls_420, s.start_y, s.end_y, out_420.data(), w * 4);
		EXPECT_EQ(out_420, ref_420) << w << "x" << h;
	}
}

TEST(FormatConversion, Decompress422StaysInsideOrdinaryRows)
{
	/* A packed 4:2:2 row of w pixels has w / 2 words; the output row two
	 * words per input word. */
	for (const size_case &s : sizes) {
		const uint32_t words = (s.width + 1) / 2, h = s.height;
		const uint32_t in_ls = words * 4, out_ls = words * 8;
		const bytes in = random_bytes((size_t)in_ls * h, 7 + words);

		for (bool leading_lum : {true, false}) {
			bytes out((size_t)out_ls * h, 0), ref = out;
			for (uint32_t row = s.start_y; row < s.end_y; row++)
				for (uint32_t i = 0; i < words; i++) {
					const uint32_t w = word(&in[row * in_ls + i * 4]);
					// The second output pixel takes the word's other luma sample. For 0x44332211,
					// leading luma gives 0x44332233 and trailing luma gives 0x44334411.
					const uint32_t second =
					    leading_lum
						? (w & 0xFFFFFF00) | ((w >> 16) & 0xFF)
						: (w & 0xFFFF00FF) | (((w >> 24) & 0xFF) << 8);
					memcpy(&ref[row * out_ls + i * 8], &w, 4);
					memcpy(&ref[row * out_ls + i * 8 + 4], &second, 4);
				}
			decompress_422(in.data(), in_ls, s.start_y, s.end_y, out.data(), out_ls,
				       leading_lum);
			EXPECT_EQ(out, ref) << s.width << "x" << h << " lead " << leading_lum;
		}
	}

	/* An output row shorter than the input's needs: bounded by the output. */
	const bytes in = random_bytes(64, 9);
	// 40 bytes hold five pairs of words, though the 64 input bytes would need 128. The fifth input
	// word, at byte 16, lands at output byte 32, and a sixth would run past the vector.
	bytes out(40, 0);
	decompress_422(in.data(), 64, 0, 1, out.data(), 40, true);
	EXPECT_EQ(memcmp(out.data(), in.data(), 4), 0);
	EXPECT_EQ(memcmp(out.data() + 32, in.data() + 16, 4), 0);
}
