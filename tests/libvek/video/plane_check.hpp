#pragma once

/* Planes of a converted frame against the conversion of the BGRA frame of
 * the same picture, computed here. */

#include "video_test.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace video_test
{

/* Rec. 709 limited-range Y, U and V of an 8-bit RGB colour, unrounded. */
inline void rec709(const double rgb[3], double yuv[3])
{
	const double r = rgb[0] / 255.0, g = rgb[1] / 255.0, b = rgb[2] / 255.0;
	const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
	yuv[0] = 16.0 + 219.0 * y;
	yuv[1] = 128.0 + 224.0 * (b - y) / 1.8556;
	yuv[2] = 128.0 + 224.0 * (r - y) / 1.5748;
}

/* Counts the samples of one plane that are more than 2 codes off the
 * conversion of the BGRA frame; chroma of 4:2:0 sits on the left luma
 * column, between its two rows for 8 bits and on the top row for 10. */
struct PlaneCheck {
	const Frame &bgra;
	uint32_t w, h;
	/* Luma pixels whose samples are checked, row by row; empty: all. */
	std::vector<bool> checked = {};

	bool is_checked(enum video_format format, int c, uint32_t x, uint32_t y) const
	{
		if (checked.empty())
			return true;
		const bool sub = c > 0 && format != VIDEO_FORMAT_I444;
		return checked[(size_t)(sub ? 2 * y : y) * w + (sub ? 2 * x : x)];
	}

	void rgb_at(uint32_t x, uint32_t y, double out[3]) const
	{
		const uint8_t *p = &bgra.planes[0][(size_t)y * bgra.linesizes[0] + x * 4];
		out[0] = p[2];
		out[1] = p[1];
		out[2] = p[0];
	}

	/* The wanted code of component c at chroma sample (x, y). */
	double want(enum video_format format, int c, uint32_t x, uint32_t y) const
	{
		double rgb[3], yuv[3];
		if (c == 0 || format == VIDEO_FORMAT_I444) {
			rgb_at(x, y, rgb);
		} else if (format == VIDEO_FORMAT_P010) {
			rgb_at(2 * x, 2 * y, rgb);
		} else {
			double below[3];
			rgb_at(2 * x, 2 * y, rgb);
			rgb_at(2 * x, 2 * y + 1, below);
			for (int i = 0; i < 3; i++)
				rgb[i] = (rgb[i] + below[i]) / 2.0;
		}
		rec709(rgb, yuv);
		return yuv[c];
	}

	/* sample(x, y) gives the frame's code on the 8-bit scale. */
	template <typename Sample>
	void expect(enum video_format format, int c, uint32_t pw, uint32_t ph, Sample sample) const
	{
		size_t bad = 0;
		double worst = 0.0;
		uint32_t at_x = 0, at_y = 0;
		for (uint32_t y = 0; y < ph; y++)
			for (uint32_t x = 0; x < pw; x++) {
				if (!is_checked(format, c, x, y))
					continue;
				const double off = std::abs(sample(x, y) - want(format, c, x, y));
				if (off > 2.0)
					bad++;
				if (off > worst) {
					worst = off;
					at_x = x;
					at_y = y;
				}
			}
		EXPECT_EQ(bad, 0u)
		    << "component " << c << ": worst " << worst << " at " << at_x << "," << at_y;
	}

	/* Every plane of a frame of `format` (I420, NV12, I444 or P010). */
	void expect_frame(enum video_format format, const Frame &f) const
	{
		const bool full = format == VIDEO_FORMAT_I444;
		const uint32_t cw = full ? w : w / 2, ch = full ? h : h / 2;
		if (format == VIDEO_FORMAT_P010) {
			auto p010 = [&](size_t plane, uint32_t x, uint32_t y) {
				uint16_t v;
				memcpy(&v, &f.planes[plane][(size_t)y * f.linesizes[plane] + x * 2],
				       2);
				return (v >> 6) / 4.0;
			};
			expect(format, 0, w, h,
			       [&](uint32_t x, uint32_t y) { return p010(0, x, y); });
			for (int c = 1; c < 3; c++)
				expect(format, c, cw, ch, [&](uint32_t x, uint32_t y) {
					return p010(1, 2 * x + (c - 1), y);
				});
			return;
		}
		auto at = [&](size_t plane, uint32_t x, uint32_t y) {
			return (double)f.planes[plane][(size_t)y * f.linesizes[plane] + x];
		};
		expect(format, 0, w, h, [&](uint32_t x, uint32_t y) { return at(0, x, y); });
		for (int c = 1; c < 3; c++)
			expect(format, c, cw, ch, [&](uint32_t x, uint32_t y) {
				return format == VIDEO_FORMAT_NV12 ? at(1, 2 * x + (c - 1), y)
								   : at((size_t)c, x, y);
			});
	}
};

} // namespace video_test
