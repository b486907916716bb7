/*
 * Tests the video scaler through its create, scale and destroy calls: NV12 to BGRA against a
 * matrix product computed here, I420 to NV12 at a smaller odd size with several scale types, and
 * the results of bad arguments. Both conversion tests fill a source frame, create a scaler with
 * the destination description before the source, scale, then compare samples. Holder structs free
 * frames and scalers even when an ASSERT leaves a test early.
 */
#include <gtest/gtest.h>

#include "../containers/log_capture.hpp"
#include "video_test_util.hpp"
#include "vek.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{

struct frame_holder {
	video_frame frame;
	frame_holder(enum video_format format, uint32_t w, uint32_t h)
	{
		video_frame_init(&frame, format, w, h);
	}
	~frame_holder() { video_frame_free(&frame); }
};

struct scaler_holder {
	video_scaler_t *scaler = nullptr;
	// Runs with a null pointer when creation failed; the last test checks that destroy accepts
	// null.
	~scaler_holder() { video_scaler_destroy(scaler); }
};

/* RGB expected for one YUV sample, from the core's own matrix. */
void expected_rgb(enum video_colorspace cs, enum video_range_type range, int y, int u, int v,
		  int rgb[3])
{
	float m[16];
	ASSERT_TRUE(video_format_get_parameters(cs, range, m, nullptr, nullptr));
	// The fourth input is a constant 1, so the last column of each matrix row adds that row's
	// offset.
	const float in[4] = {y / 255.0f, u / 255.0f, v / 255.0f, 1.0f};
	for (int r = 0; r < 3; r++) {
		float sum = 0;
		for (int c = 0; c < 4; c++)
			sum += m[r * 4 + c] * in[c];
		// Clamped first because some YUV codes land outside the RGB range: 1.02 must give 255, not
		// 260.
		rgb[r] = (int)std::lround(std::clamp(sum, 0.0f, 1.0f) * 255.0f);
	}
}

} // namespace

TEST(VideoScaler, Nv12ToBgraFollowsColourSpaceAndRange)
{
	const uint32_t w = 64, h = 36;
	const struct {
		enum video_colorspace cs;
		enum video_range_type range;
		uint8_t y, u, v;
	} cases[] = {
	    {VIDEO_CS_709, VIDEO_RANGE_PARTIAL, 120, 100, 170},
	    {VIDEO_CS_601, VIDEO_RANGE_PARTIAL, 120, 100, 170},
	    {VIDEO_CS_709, VIDEO_RANGE_FULL, 120, 100, 170},
	    {VIDEO_CS_709, VIDEO_RANGE_PARTIAL, 235, 128, 128},
	    {VIDEO_CS_709, VIDEO_RANGE_PARTIAL, 16, 128, 128},
	};

	for (const auto &c : cases) {
		frame_holder src(VIDEO_FORMAT_NV12, w, h), dst(VIDEO_FORMAT_BGRA, w, h);
		fill_nv12(src.frame, w, h, c.y, c.u, c.v);

		const video_scale_info from = {VIDEO_FORMAT_NV12, w, h, c.range, c.cs};
		const video_scale_info to = {VIDEO_FORMAT_BGRA, w, h, VIDEO_RANGE_FULL, c.cs};
		scaler_holder s;
		ASSERT_EQ(video_scaler_create(&s.scaler, &to, &from, VIDEO_SCALE_FAST_BILINEAR), 0);
		ASSERT_TRUE(video_scaler_scale(s.scaler, dst.frame.data, dst.frame.linesize,
					       src.frame.data, src.frame.linesize));

		int rgb[3];
		expected_rgb(c.cs, c.range, c.y, c.u, c.v, rgb);
		// Odd steps reach even and odd rows and columns, so both pixels of a chroma pair get
		// checked; row 35 is the last.
		for (uint32_t row = 0; row < h; row += 7)
			for (uint32_t col = 0; col < w; col += 5) {
				const uint8_t *px =
				    dst.frame.data[0] + row * dst.frame.linesize[0] + col * 4;
				EXPECT_NEAR(px[2], rgb[0], 3) << "R at " << col << "," << row;
				EXPECT_NEAR(px[1], rgb[1], 3) << "G at " << col << "," << row;
				EXPECT_NEAR(px[0], rgb[2], 3) << "B at " << col << "," << row;
			}
	}
}

TEST(VideoScaler, I420ToNv12ScaledWithEveryScaleType)
{
	// The odd target rounds chroma up: 33 by 25 luma needs 17 by 13 chroma pairs.
	const uint32_t sw = 64, sh = 48, dw = 33, dh = 25;
	frame_holder src(VIDEO_FORMAT_I420, sw, sh);
	/* Luma rises two steps per column; chroma is flat. */
	for (uint32_t row = 0; row < sh; row++)
		for (uint32_t col = 0; col < sw; col++)
			src.frame.data[0][row * sw + col] = (uint8_t)(40 + col * 2);
	memset(src.frame.data[1], 100, (sw / 2) * (sh / 2));
	memset(src.frame.data[2], 200, (sw / 2) * (sh / 2));

	for (enum video_scale_type type :
	     {VIDEO_SCALE_DEFAULT, VIDEO_SCALE_POINT, VIDEO_SCALE_FAST_BILINEAR,
	      VIDEO_SCALE_BILINEAR, VIDEO_SCALE_BICUBIC}) {
		const video_scale_info from = {VIDEO_FORMAT_I420, sw, sh, VIDEO_RANGE_PARTIAL,
					       VIDEO_CS_709};
		const video_scale_info to = {VIDEO_FORMAT_NV12, dw, dh, VIDEO_RANGE_PARTIAL,
					     VIDEO_CS_709};
		scaler_holder s;
		ASSERT_EQ(video_scaler_create(&s.scaler, &to, &from, type), 0) << "type " << type;

		frame_holder dst(VIDEO_FORMAT_NV12, dw, dh);
		ASSERT_TRUE(video_scaler_scale(s.scaler, dst.frame.data, dst.frame.linesize,
					       src.frame.data, src.frame.linesize));

		for (uint32_t row = 0; row < dh; row++) {
			int prev = -1;
			for (uint32_t col = 0; col < dw; col++) {
				const int y = dst.frame.data[0][row * dst.frame.linesize[0] + col];
				// Maps the centre of a target column back to the source: column 0 lands at about
				// 0.47, so luma near 40.9 is expected, and column 32 at about 62.5, near 165. The
				// 4.5 allowance equals 2.25 source columns, which leaves room for the differing
				// filters.
				const double x_src = (col + 0.5) * sw / dw - 0.5;
				EXPECT_NEAR(y, 40 + 2 * x_src, 4.5)
				    << "type " << type << " at " << col;
				EXPECT_GE(y, prev);
				prev = y;
			}
		}
		/* Every chroma row, the last of the odd height included. */
		for (uint32_t row = 0; row < (dh + 1) / 2; row++)
			for (uint32_t i = 0; i < (dw + 1) / 2; i++) {
				const uint8_t *uv =
				    dst.frame.data[1] + row * dst.frame.linesize[1] + i * 2;
				EXPECT_NEAR(uv[0], 100, 1) << "type " << type << " row " << row;
				EXPECT_NEAR(uv[1], 200, 1) << "type " << type << " row " << row;
			}
	}
}

TEST(VideoScaler, RefusalsAndFailures)
{
	const video_scale_info i420 = {VIDEO_FORMAT_I420, 32, 32, VIDEO_RANGE_DEFAULT,
				       VIDEO_CS_DEFAULT};
	video_scale_info ayuv = i420;
	ayuv.format = VIDEO_FORMAT_AYUV;
	video_scale_info none = i420;
	none.format = VIDEO_FORMAT_NONE;
	video_scale_info empty = i420;
	empty.width = 0;

	// The count after the refusals must match this one, so a failed create may leave no allocation
	// behind.
	const int before = bnum_allocs();
	video_scaler_t *scaler = nullptr;
	// -1 reports an unsupported format on either side, -2 a null result pointer or a failed
	// set-up.
	EXPECT_EQ(video_scaler_create(&scaler, &ayuv, &i420, VIDEO_SCALE_DEFAULT), -1);
	EXPECT_EQ(video_scaler_create(&scaler, &i420, &none, VIDEO_SCALE_DEFAULT), -1);
	EXPECT_EQ(video_scaler_create(nullptr, &i420, &i420, VIDEO_SCALE_DEFAULT), -2);
	{
		// An empty destination fails at the image allocation and an empty source at the context
		// set-up; the log tells them apart, as both return -2.
		LogCapture logs;
		EXPECT_EQ(video_scaler_create(&scaler, &empty, &i420, VIDEO_SCALE_DEFAULT), -2);
		EXPECT_EQ(video_scaler_create(&scaler, &i420, &empty, VIDEO_SCALE_DEFAULT), -2);
		EXPECT_EQ(logs.lines, "200:video_scaler_create: av_image_alloc failed: -22;"
				      "100:video_scaler_create: sws_init_context failed;");
	}
	EXPECT_EQ(scaler, nullptr);
	EXPECT_EQ(bnum_allocs(), before);

	EXPECT_FALSE(video_scaler_scale(nullptr, nullptr, nullptr, nullptr, nullptr));
	video_scaler_destroy(nullptr);
}
