/*
 * Compares the YUV to RGB matrices and range limits returned for a colour space, range and format
 * with constants and with ratios written out in the tests. A matrix is 16 floats in row order; its
 * first three rows give R, G and B from normalised Y, U, V and a constant 1. One entry point takes
 * just colour space and range, the other also takes the format, whose bit depth then sets the
 * limits. Both must refuse an unknown colour space without touching the outputs.
 */
#include <gtest/gtest.h>

#include "vek.h"

#include <array>

namespace
{

using rows3 = std::array<std::array<float, 4>, 3>;

/* Worked out by hand from the Kb/Kr coefficients and the 8-bit (Rec. 601,
 * Rec. 709) or 10-bit (Rec. 2100) range limits; the first three columns match
 * the textbook YUV to RGB constants. */
const rows3 m601_partial = {{{1.164384f, 0.000000f, 1.596027f, -0.874202f},
			     {1.164384f, -0.391762f, -0.812968f, 0.531668f},
			     {1.164384f, 2.017232f, 0.000000f, -1.085631f}}};
// Full range leaves luma unscaled with black at 0, so the last column comes from the chroma centre
// alone: the red row has -1.402 * 128 / 255 = -0.703749.
const rows3 m601_full = {{{1.000000f, 0.000000f, 1.402000f, -0.703749f},
			  {1.000000f, -0.344136f, -0.714136f, 0.531211f},
			  {1.000000f, 1.772000f, 0.000000f, -0.889475f}}};
// In partial range the last column also removes luma black. For red, 1.164384 * 16 / 255 +
// 1.792741 * 128 / 255 = 0.972945, negated.
const rows3 m709_partial = {{{1.164384f, 0.000000f, 1.792741f, -0.972945f},
			     {1.164384f, -0.213249f, -0.532909f, 0.301483f},
			     {1.164384f, 2.112402f, 0.000000f, -1.133402f}}};
const rows3 m709_full = {{{1.000000f, 0.000000f, 1.574800f, -0.790488f},
			  {1.000000f, -0.187324f, -0.468124f, 0.329009f},
			  {1.000000f, 1.855600f, 0.000000f, -0.931438f}}};
// The 10-bit luma scale is 1023 / (940 - 64) = 1.167808, slightly above the 8-bit 255 / 219 =
// 1.164384.
const rows3 m2100_partial = {{{1.167808f, 0.000000f, 1.683611f, -0.915688f},
			      {1.167808f, -0.187877f, -0.652337f, 0.347458f},
			      {1.167808f, 2.148072f, 0.000000f, -1.148145f}}};
const rows3 m2100_full = {{{1.000000f, 0.000000f, 1.474600f, -0.738021f},
			   {1.000000f, -0.164553f, -0.571353f, 0.368313f},
			   {1.000000f, 1.881400f, 0.000000f, -0.941620f}}};

// The tolerance covers the six-decimal constants, yet is far smaller than the gap between 8-bit
// and 10-bit matrices. The fourth row must be 0, 0, 0, 1 so that the constant passes through.
void expect_matrix(const float m[16], const rows3 &expected, const char *what)
{
	for (size_t r = 0; r < 3; r++)
		for (size_t c = 0; c < 4; c++)
			EXPECT_NEAR(m[r * 4 + c], expected[r][c], 2e-5)
			    << what << " [" << r << "][" << c << "]";
	EXPECT_FLOAT_EQ(m[12], 0.0f) << what;
	EXPECT_FLOAT_EQ(m[13], 0.0f) << what;
	EXPECT_FLOAT_EQ(m[14], 0.0f) << what;
	EXPECT_FLOAT_EQ(m[15], 1.0f) << what;
}

} // namespace

TEST(VideoMatrices, EveryColourSpaceInBothRanges)
{
	// Default means Rec. 709 partial, sRGB shares the Rec. 709 matrices, and PQ and HLG share one
	// pair because they differ in transfer curve, not in Kb and Kr. With no format given, the Rec.
	// 2100 rows expect 10-bit limits.
	const struct {
		enum video_colorspace cs;
		enum video_range_type range;
		const rows3 *expected;
		const char *what;
	} cases[] = {
	    {VIDEO_CS_601, VIDEO_RANGE_PARTIAL, &m601_partial, "601 partial"},
	    {VIDEO_CS_601, VIDEO_RANGE_FULL, &m601_full, "601 full"},
	    {VIDEO_CS_709, VIDEO_RANGE_PARTIAL, &m709_partial, "709 partial"},
	    {VIDEO_CS_709, VIDEO_RANGE_FULL, &m709_full, "709 full"},
	    {VIDEO_CS_DEFAULT, VIDEO_RANGE_DEFAULT, &m709_partial, "default"},
	    {VIDEO_CS_SRGB, VIDEO_RANGE_PARTIAL, &m709_partial, "sRGB partial"},
	    {VIDEO_CS_SRGB, VIDEO_RANGE_FULL, &m709_full, "sRGB full"},
	    {VIDEO_CS_2100_PQ, VIDEO_RANGE_PARTIAL, &m2100_partial, "PQ partial"},
	    {VIDEO_CS_2100_PQ, VIDEO_RANGE_FULL, &m2100_full, "PQ full"},
	    {VIDEO_CS_2100_HLG, VIDEO_RANGE_PARTIAL, &m2100_partial, "HLG partial"},
	    {VIDEO_CS_2100_HLG, VIDEO_RANGE_FULL, &m2100_full, "HLG full"},
	};
	for (const auto &c : cases) {
		float m[16];
		// The ASSERT stops the test before an unfilled matrix is read. Null range pointers are
		// accepted when only the matrix is wanted.
		ASSERT_TRUE(video_format_get_parameters(c.cs, c.range, m, nullptr, nullptr))
		    << c.what;
		expect_matrix(m, *c.expected, c.what);
	}
}

TEST(VideoMatrices, BitDepthFollowsTheFormat)
{
	float m[16];
	ASSERT_TRUE(video_format_get_parameters_for_format(VIDEO_CS_709, VIDEO_RANGE_PARTIAL,
							   VIDEO_FORMAT_NV12, m, nullptr, nullptr));
	expect_matrix(m, m709_partial, "709 NV12");

	/* Rec. 2100 through an 8-bit format uses the 8-bit limits. */
	ASSERT_TRUE(video_format_get_parameters_for_format(VIDEO_CS_2100_PQ, VIDEO_RANGE_PARTIAL,
							   VIDEO_FORMAT_NV12, m, nullptr, nullptr));
	// The 10-bit scale would be about 0.0034 higher, well outside this tolerance, so a depth taken
	// from the colour space would fail.
	EXPECT_NEAR(m[0], 255.0 / 219.0, 1e-5);
	ASSERT_TRUE(video_format_get_parameters_for_format(VIDEO_CS_2100_PQ, VIDEO_RANGE_PARTIAL,
							   VIDEO_FORMAT_P010, m, nullptr, nullptr));
	expect_matrix(m, m2100_partial, "PQ P010");

	/* 12-bit partial: luma scale 4095 / (3760 - 256). */
	ASSERT_TRUE(video_format_get_parameters_for_format(VIDEO_CS_709, VIDEO_RANGE_PARTIAL,
							   VIDEO_FORMAT_I412, m, nullptr, nullptr));
	EXPECT_NEAR(m[0], 4095.0 / 3504.0, 1e-5);
	// The red factor is 2 * (1 - Kr) times 4095 / (3840 - 256). Dividing 3584 by the 2 gives the
	// 1792 used here, and the result is about 1.7993.
	EXPECT_NEAR(m[2], 4095.0 / 1792.0 * (1 - 0.2126), 1e-5);
}

TEST(VideoMatrices, RangeLimits)
{
	float m[16], mn[3], mx[3];
	ASSERT_TRUE(video_format_get_parameters_for_format(VIDEO_CS_709, VIDEO_RANGE_PARTIAL,
							   VIDEO_FORMAT_I420, m, mn, mx));
	// Limits are codes divided by the largest code of the depth. Luma and chroma share the minimum
	// 16 but not the maximum, 235 against 240.
	EXPECT_FLOAT_EQ(mn[0], 16.0f / 255.0f);
	EXPECT_FLOAT_EQ(mn[2], 16.0f / 255.0f);
	EXPECT_FLOAT_EQ(mx[0], 235.0f / 255.0f);
	EXPECT_FLOAT_EQ(mx[1], 240.0f / 255.0f);
	EXPECT_FLOAT_EQ(mx[2], 240.0f / 255.0f);

	ASSERT_TRUE(video_format_get_parameters_for_format(VIDEO_CS_601, VIDEO_RANGE_FULL,
							   VIDEO_FORMAT_I010, m, mn, mx));
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(mn[i], 0.0f);
		EXPECT_EQ(mx[i], 1.0f);
	}
	/* 10-bit full: chroma black 512 of 1023. */
	EXPECT_NEAR(m[3], -1.402 * 512.0 / 1023.0, 1e-5);

	ASSERT_TRUE(video_format_get_parameters_for_format(VIDEO_CS_601, VIDEO_RANGE_PARTIAL,
							   VIDEO_FORMAT_I010, m, mn, mx));
	EXPECT_FLOAT_EQ(mn[0], 64.0f / 1023.0f);
	EXPECT_FLOAT_EQ(mx[0], 940.0f / 1023.0f);
	EXPECT_FLOAT_EQ(mx[1], 960.0f / 1023.0f);
}

TEST(VideoMatrices, SrgbEqualsRec709AndUnknownSpacesAreRefused)
{
	float a[16], b[16], amin[3], bmin[3], amax[3], bmax[3];
	ASSERT_TRUE(video_format_get_parameters_for_format(VIDEO_CS_SRGB, VIDEO_RANGE_PARTIAL,
							   VIDEO_FORMAT_NV12, a, amin, amax));
	ASSERT_TRUE(video_format_get_parameters_for_format(VIDEO_CS_709, VIDEO_RANGE_PARTIAL,
							   VIDEO_FORMAT_NV12, b, bmin, bmax));
	// Exact comparison is intended: the two colour spaces must give identical floats, not just
	// close ones.
	for (int i = 0; i < 16; i++)
		EXPECT_EQ(a[i], b[i]);
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(amin[i], bmin[i]);
		EXPECT_EQ(amax[i], bmax[i]);
	}

	float m[16], mn[3], mx[3];
	// The marker value shows whether a refused call wrote something. Only the first element of
	// each range array is set, so only that one can be checked afterwards.
	for (float &v : m)
		v = 42.0f;
	mn[0] = mx[0] = 42.0f;
	EXPECT_FALSE(
	    video_format_get_parameters((enum video_colorspace)9, VIDEO_RANGE_FULL, m, mn, mx));
	EXPECT_FALSE(video_format_get_parameters_for_format(
	    (enum video_colorspace)9, VIDEO_RANGE_PARTIAL, VIDEO_FORMAT_I420, m, mn, mx));
	for (float v : m)
		EXPECT_EQ(v, 42.0f);
	EXPECT_EQ(mn[0], 42.0f);
	EXPECT_EQ(mx[0], 42.0f);
}
