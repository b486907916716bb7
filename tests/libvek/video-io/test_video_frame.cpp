/*
 * Checks how frames are laid out in memory, how they are copied, and how formats are named and
 * classified. A table of expected plane sizes and strides at an odd size drives both the layout
 * and the copy test, so rounding of halved dimensions is exercised in both. The layout helper also
 * writes over the full planes, which lets a memory checker catch an allocation that is too small.
 * Frames set up by video_frame_init are released with video_frame_free, except where nothing was
 * allocated.
 */
#include <gtest/gtest.h>

#include "vek.h"

#include <cstring>
#include <vector>

namespace
{

struct layout_case {
	enum video_format format;
	// Bytes per plane without alignment padding, which is line size times rows: I420 chroma at
	// 37x21 is 19 * 11 = 209. The number of entries is also the number of planes expected.
	std::vector<size_t> sizes;
	std::vector<uint32_t> linesizes;
};

// Rounds up to the next multiple of 32, so 777 becomes 800 while 800 stays as it is.
size_t align32(size_t v)
{
	return (v + 31) / 32 * 32;
}

/* 37x21: cw = 19, ch = 11, even width 38. */
const std::vector<layout_case> layouts_37x21 = {
    {VIDEO_FORMAT_I420, {777, 209, 209}, {37, 19, 19}},
    {VIDEO_FORMAT_NV12, {777, 418}, {37, 38}},
    {VIDEO_FORMAT_YVYU, {1596}, {76}},
    {VIDEO_FORMAT_YUY2, {1596}, {76}},
    {VIDEO_FORMAT_UYVY, {1596}, {76}},
    {VIDEO_FORMAT_RGBA, {3108}, {148}},
    {VIDEO_FORMAT_BGRA, {3108}, {148}},
    {VIDEO_FORMAT_BGRX, {3108}, {148}},
    {VIDEO_FORMAT_Y800, {777}, {37}},
    {VIDEO_FORMAT_I444, {777, 777, 777}, {37, 37, 37}},
    {VIDEO_FORMAT_BGR3, {2331}, {111}},
    {VIDEO_FORMAT_I422, {777, 399, 399}, {37, 19, 19}},
    {VIDEO_FORMAT_I40A, {777, 209, 209, 777}, {37, 19, 19, 37}},
    {VIDEO_FORMAT_I42A, {777, 399, 399, 777}, {37, 19, 19, 37}},
    {VIDEO_FORMAT_YUVA, {777, 777, 777, 777}, {37, 37, 37, 37}},
    {VIDEO_FORMAT_AYUV, {3108}, {148}},
    {VIDEO_FORMAT_I010, {1554, 418, 418}, {74, 38, 38}},
    {VIDEO_FORMAT_P010, {1554, 836}, {74, 76}},
    {VIDEO_FORMAT_I210, {1554, 798, 798}, {74, 38, 38}},
    {VIDEO_FORMAT_I412, {1554, 1554, 1554}, {74, 74, 74}},
    {VIDEO_FORMAT_YA2L, {1554, 1554, 1554, 1554}, {74, 74, 74, 74}},
};

void expect_layout(const video_frame &frame, const layout_case &c)
{
	const char *name = get_video_format_name(c.format);
	for (size_t i = 0; i < MAX_AV_PLANES; i++) {
		// Planes the format doesn't use must be null with a zero line size.
		if (i >= c.sizes.size()) {
			EXPECT_EQ(frame.data[i], nullptr) << name << " plane " << i;
			EXPECT_EQ(frame.linesize[i], 0u) << name << " plane " << i;
			continue;
		}
		// A failed ASSERT returns from this helper only, before the null plane is touched; the
		// calling test goes on.
		ASSERT_NE(frame.data[i], nullptr) << name << " plane " << i;
		EXPECT_EQ(frame.linesize[i], c.linesizes[i]) << name << " plane " << i;
		EXPECT_EQ((uintptr_t)frame.data[i] % 32, 0u) << name << " plane " << i;
		// Planes lie back to back in one block, each padded to 32 bytes: the second I420 plane
		// starts 800 bytes after the first, not 777.
		if (i + 1 < c.sizes.size()) {
			EXPECT_EQ((size_t)(frame.data[i + 1] - frame.data[i]), align32(c.sizes[i]))
			    << name << " plane " << i;
		}
		/* Every byte of the plane is ours (AddressSanitizer checks). */
		memset(frame.data[i], 0xAB, c.sizes[i]);
	}
}

} // namespace

TEST(VideoFrame, PlaneLayoutOfEveryFormatAtOddSize)
{
	for (const layout_case &c : layouts_37x21) {
		video_frame frame;
		video_frame_init(&frame, c.format, 37, 21);
		expect_layout(frame, c);
		video_frame_free(&frame);
	}
}

TEST(VideoFrame, SmallOddSizes)
{
	video_frame frame;
	// Halves round up, so 3x3 has 2x2 chroma, which is 4 bytes and not 1.
	video_frame_init(&frame, VIDEO_FORMAT_I420, 3, 3);
	expect_layout(frame, {VIDEO_FORMAT_I420, {9, 4, 4}, {3, 2, 2}});
	video_frame_free(&frame);

	// Packed 4:2:2 rounds the width up to whole pairs: 5 becomes 6 pixels, or 12 bytes per row.
	video_frame_init(&frame, VIDEO_FORMAT_YUY2, 5, 2);
	expect_layout(frame, {VIDEO_FORMAT_YUY2, {24}, {12}});
	video_frame_free(&frame);

	// Three chroma pairs make a 6-byte row, and five luma rows need three of them, hence 18.
	video_frame_init(&frame, VIDEO_FORMAT_NV12, 5, 5);
	expect_layout(frame, {VIDEO_FORMAT_NV12, {25, 18}, {5, 6}});
	video_frame_free(&frame);
}

TEST(VideoFrame, UnknownFormatsAllocateNothing)
{
	const int before = bnum_allocs();
	for (int format : {(int)VIDEO_FORMAT_NONE, 22, 99}) {
		video_frame frame;
		// Filling the struct with junk proves that init clears the fields itself even when it
		// refuses the format. There is no free here, as the allocation count must not have moved.
		memset(&frame, 0x5A, sizeof(frame));
		video_frame_init(&frame, (enum video_format)format, 16, 16);
		for (size_t i = 0; i < MAX_AV_PLANES; i++) {
			EXPECT_EQ(frame.data[i], nullptr);
			EXPECT_EQ(frame.linesize[i], 0u);
		}
	}
	EXPECT_EQ(bnum_allocs(), before);
	video_frame_init(nullptr, VIDEO_FORMAT_I420, 16, 16);
	EXPECT_EQ(bnum_allocs(), before);
}

TEST(VideoFrame, CopyKeepsEveryRowAtOddHeight)
{
	for (const layout_case &c : layouts_37x21) {
		video_frame src, dst;
		video_frame_init(&src, c.format, 37, 21);
		video_frame_init(&dst, c.format, 37, 21);
		// The pattern differs between planes, so swapped planes would be noticed, not just missing
		// rows.
		for (size_t i = 0; i < c.sizes.size(); i++)
			for (size_t b = 0; b < c.sizes[i]; b++)
				src.data[i][b] = (uint8_t)(b * 7 + i * 31 + 1);

		// 21 luma rows need 11 chroma rows in the 4:2:0 formats; halving with truncation would
		// copy 10 and fail the comparison below.
		video_frame_copy(&dst, &src, c.format, 21);

		for (size_t i = 0; i < c.sizes.size(); i++)
			EXPECT_EQ(memcmp(dst.data[i], src.data[i], c.sizes[i]), 0)
			    << get_video_format_name(c.format) << " plane " << i;
		video_frame_free(&src);
		video_frame_free(&dst);
	}
}

TEST(VideoFrame, CopyBetweenDifferentLineSizesStaysInsideRows)
{
	video_frame src;
	video_frame_init(&src, VIDEO_FORMAT_Y800, 10, 4);
	for (size_t b = 0; b < 40; b++)
		src.data[0][b] = (uint8_t)(b + 1);

	// This frame borrows the vector's memory, so it must not go to video_frame_free. Each 10-byte
	// source row has to be cut to 8: narrow[8] must be 11, the start of source row 1, where one
	// block copy would put 9.
	std::vector<uint8_t> narrow(8 * 4, 0);
	video_frame dst = {};
	dst.data[0] = narrow.data();
	dst.linesize[0] = 8;
	video_frame_copy(&dst, &src, VIDEO_FORMAT_Y800, 4);

	for (size_t y = 0; y < 4; y++)
		for (size_t x = 0; x < 8; x++)
			EXPECT_EQ(narrow[y * 8 + x], src.data[0][y * 10 + x]);
	video_frame_free(&src);
}

TEST(VideoFormat, NamesAndClasses)
{
	EXPECT_STREQ(get_video_format_name(VIDEO_FORMAT_NONE), "None");
	EXPECT_STREQ(get_video_format_name(VIDEO_FORMAT_NV12), "NV12");
	EXPECT_STREQ(get_video_format_name(VIDEO_FORMAT_YA2L), "YA2L");
	// A value with no format behind it gets the same name as NONE, not a null pointer.
	EXPECT_STREQ(get_video_format_name((enum video_format)22), "None");
	EXPECT_TRUE(format_is_yuv(VIDEO_FORMAT_AYUV));
	EXPECT_TRUE(format_is_yuv(VIDEO_FORMAT_P010));
	// Luma-only Y800 doesn't count as YUV here.
	EXPECT_FALSE(format_is_yuv(VIDEO_FORMAT_Y800));
	EXPECT_FALSE(format_is_yuv(VIDEO_FORMAT_BGR3));
	EXPECT_EQ(video_format_get_bit_depth(VIDEO_FORMAT_I210), 10);
	EXPECT_EQ(video_format_get_bit_depth(VIDEO_FORMAT_I412), 12);
	EXPECT_EQ(video_format_get_bit_depth(VIDEO_FORMAT_BGRA), 8);
}

TEST(VideoFormat, FourccMapping)
{
	// The first character goes in the lowest byte, so "UYVY" is 0x59565955. The inner cast stops
	// sign extension, and the outer one keeps the shift by 24 out of signed int.
	auto fourcc = [](const char *s) {
		return (uint32_t)(uint8_t)s[0] | (uint32_t)(uint8_t)s[1] << 8 |
		       (uint32_t)(uint8_t)s[2] << 16 | (uint32_t)(uint8_t)s[3] << 24;
	};
	const struct {
		const char *text;
		enum video_format format;
	} cases[] = {
	    {"UYVY", VIDEO_FORMAT_UYVY}, {"HDYC", VIDEO_FORMAT_UYVY}, {"UYNV", VIDEO_FORMAT_UYVY},
	    {"UYNY", VIDEO_FORMAT_UYVY}, {"uyv1", VIDEO_FORMAT_UYVY}, {"2Vuy", VIDEO_FORMAT_UYVY},
	    {"2vuy", VIDEO_FORMAT_UYVY}, {"YUY2", VIDEO_FORMAT_YUY2}, {"Y422", VIDEO_FORMAT_YUY2},
	    {"V422", VIDEO_FORMAT_YUY2}, {"VYUY", VIDEO_FORMAT_YUY2}, {"YUNV", VIDEO_FORMAT_YUY2},
	    {"yuv2", VIDEO_FORMAT_YUY2}, {"yuvs", VIDEO_FORMAT_YUY2}, {"YVYU", VIDEO_FORMAT_YVYU},
	    {"Y800", VIDEO_FORMAT_Y800}, {"NV12", VIDEO_FORMAT_NONE}, {"CYDH", VIDEO_FORMAT_NONE},
	    {"uyvy", VIDEO_FORMAT_NONE},
	};
	// Matching depends on case and byte order: "uyvy" and "CYDH", which is "HDYC" reversed, give
	// NONE. So does "NV12", although that format exists.
	for (const auto &c : cases)
		EXPECT_EQ(video_format_from_fourcc(fourcc(c.text)), c.format) << c.text;
	EXPECT_EQ(video_format_from_fourcc(0), VIDEO_FORMAT_NONE);
}
