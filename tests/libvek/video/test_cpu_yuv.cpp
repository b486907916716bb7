/* The CPU conversion of the read-back canvas: its eight-pixel lanes give
 * every code the one-pixel code gives, at widths that leave remainders, and
 * a canvas read back in RGBA order gives the codes of the same in BGRA. */

#include <gtest/gtest.h>

#include <vek-internal.h>
#include <media-io/video-frame.h>

#include <cstdint>
#include <random>
#include <utility>
#include <string>
#include <vector>

namespace
{

struct Planes {
	std::vector<uint8_t> data[3];
	struct video_frame frame = {};

	Planes(enum video_format format, uint32_t w, uint32_t h)
	{
		const uint32_t cw = format == VIDEO_FORMAT_I444 ? w : w / 2;
		const uint32_t ch = format == VIDEO_FORMAT_I444 ? h : h / 2;
		const uint32_t lines[3] = {w + 3, format == VIDEO_FORMAT_NV12 ? 2 * cw + 5 : cw + 5,
					   format == VIDEO_FORMAT_NV12 ? 0 : cw + 7};
		const uint32_t rows[3] = {h, ch, format == VIDEO_FORMAT_NV12 ? 0 : ch};
		for (int p = 0; p < 3; p++) {
			/* the padding keeps a value that neither side writes */
			data[p].assign((size_t)lines[p] * rows[p] + 1, 0xA5);
			frame.data[p] = lines[p] ? data[p].data() : nullptr;
			frame.linesize[p] = lines[p];
		}
	}
};

TEST(CpuYuv, LanesGiveThePixelCodesByteForByte)
{
	float matrix[16], range_min[3], range_max[3];
	std::mt19937 random(131);
	for (enum video_format format : {VIDEO_FORMAT_I420, VIDEO_FORMAT_NV12, VIDEO_FORMAT_I444}) {
		for (enum video_colorspace space : {VIDEO_CS_601, VIDEO_CS_709}) {
			for (enum video_range_type range :
			     {VIDEO_RANGE_PARTIAL, VIDEO_RANGE_FULL}) {
				ASSERT_TRUE(video_format_get_parameters_for_format(
				    space, range, format, matrix, range_min, range_max));
				/* the RGB-to-YUV rows, as the mix keeps them */
				float to_yuv[16];
				ASSERT_TRUE(matrix4_inv((struct matrix4 *)to_yuv,
							(const struct matrix4 *)matrix));
				for (uint32_t w : {1u, 2u, 7u, 8u, 15u, 17u, 31u, 34u, 47u}) {
					const uint32_t h = 3 + w % 4;
					const uint32_t line = w * 4 + 12;
					std::vector<uint8_t> picture((size_t)line * h);
					for (size_t i = 0; i < picture.size(); i++) {
						/* the extremes often, where the clamp acts */
						const uint32_t r = random();
						picture[i] = r % 5 == 0   ? 0
							     : r % 5 == 1 ? 255
									  : (uint8_t)(r >> 8);
					}
					/* the same picture in RGBA order */
					std::vector<uint8_t> rgba = picture;
					for (size_t i = 0; i + 3 < rgba.size(); i += 4)
						std::swap(rgba[i], rgba[i + 2]);
					Planes lanes(format, w, h), pixels(format, w, h),
					    lanes_rgba(format, w, h), pixels_rgba(format, w, h);
					convert_bgra_frame(to_yuv, &lanes.frame, picture.data(),
							   line, format, w, h, false);
					convert_bgra_frame_by_pixel(to_yuv, &pixels.frame,
								    picture.data(), line, format, w,
								    h, false);
					convert_bgra_frame(to_yuv, &lanes_rgba.frame, rgba.data(),
							   line, format, w, h, true);
					convert_bgra_frame_by_pixel(to_yuv, &pixels_rgba.frame,
								    rgba.data(), line, format, w, h,
								    true);
					for (int p = 0; p < 3; p++) {
						SCOPED_TRACE(testing::Message()
							     << "format "
							     << get_video_format_name(format)
							     << ", width " << w << ", plane " << p);
						EXPECT_EQ(lanes.data[p], pixels.data[p]);
						EXPECT_EQ(lanes_rgba.data[p], pixels.data[p]);
						EXPECT_EQ(pixels_rgba.data[p], pixels.data[p]);
					}
				}
			}
		}
	}
}

/* A one-pixel conversion is the reference above: its codes at the ends
 * and in the middle of the range. */
TEST(CpuYuv, PixelCodesOfBlackWhiteAndGrey)
{
	float matrix[16], range_min[3], range_max[3], to_yuv[16];
	ASSERT_TRUE(video_format_get_parameters_for_format(
	    VIDEO_CS_709, VIDEO_RANGE_PARTIAL, VIDEO_FORMAT_I444, matrix, range_min, range_max));
	ASSERT_TRUE(matrix4_inv((struct matrix4 *)to_yuv, (const struct matrix4 *)matrix));
	const uint8_t picture[] = {0, 0, 0, 255, 255, 255, 255, 255, 128, 128, 128, 255};
	Planes out(VIDEO_FORMAT_I444, 3, 1);
	convert_bgra_frame_by_pixel(to_yuv, &out.frame, picture, sizeof(picture), VIDEO_FORMAT_I444,
				    3, 1, false);
	EXPECT_EQ(out.data[0][0], 16);
	EXPECT_EQ(out.data[0][1], 235);
	EXPECT_NEAR(out.data[0][2], 126, 1);
	for (int p = 1; p < 3; p++)
		for (int x = 0; x < 3; x++)
			EXPECT_EQ(out.data[p][x], 128) << "plane " << p << ", pixel " << x;
}

} // namespace
