#pragma once

/* Shared by the source drawing tests: a running core with the test's
 * source kinds, and frames made in the test. */

#include <gtest/gtest.h>

#include <vek-internal.h>
#include <vek-source-async.hpp>

#include <cstring>
#include <string>
#include <vector>

namespace source_video_test
{

struct MutexGuard {
	pthread_mutex_t *mutex;
	explicit MutexGuard(pthread_mutex_t *m) : mutex(m) { pthread_mutex_lock(mutex); }
	~MutexGuard() { pthread_mutex_unlock(mutex); }
	MutexGuard(const MutexGuard &) = delete;
	MutexGuard &operator=(const MutexGuard &) = delete;
};

/* Rows of each plane, as the core copies them. */
inline std::vector<uint32_t> plane_rows(enum video_format format, uint32_t height)
{
	const uint32_t h = height, h2 = (height + 1) / 2;
	switch (format) {
	case VIDEO_FORMAT_I420:
	case VIDEO_FORMAT_I010:
		return {h, h2, h2};
	case VIDEO_FORMAT_NV12:
	case VIDEO_FORMAT_P010:
		return {h, h2};
	case VIDEO_FORMAT_I444:
	case VIDEO_FORMAT_I422:
	case VIDEO_FORMAT_I210:
	case VIDEO_FORMAT_I412:
		return {h, h, h};
	case VIDEO_FORMAT_I40A:
		return {h, h2, h2, h};
	case VIDEO_FORMAT_I42A:
	case VIDEO_FORMAT_YUVA:
	case VIDEO_FORMAT_YA2L:
		return {h, h, h, h};
	default:
		return {h};
	}
}

/* A frame whose planes the test owns, each row padded by `pad` bytes. */
struct TestFrame {
	vek_source_frame frame = {};
	std::vector<std::vector<uint8_t>> planes;

	TestFrame(enum video_format format, uint32_t width, uint32_t height, uint64_t timestamp,
		  uint32_t pad = 0)
	{
		vek_source_frame natural = {};
		vek_source_frame_init(&natural, format, width, height);
		const std::vector<uint32_t> rows = plane_rows(format, height);
		for (size_t p = 0; p < rows.size(); p++) {
			const uint32_t line = natural.linesize[p] + pad;
			planes.emplace_back((size_t)line * rows[p], 0);
			frame.data[p] = planes.back().data();
			frame.linesize[p] = line;
		}
		vek_source_frame_free(&natural);
		frame.format = format;
		frame.width = width;
		frame.height = height;
		frame.timestamp = timestamp;
		frame.full_range = true;
	}
	TestFrame(const TestFrame &) = delete;
	TestFrame &operator=(const TestFrame &) = delete;

	uint8_t *row(size_t plane, uint32_t y)
	{
		return frame.data[plane] + (size_t)frame.linesize[plane] * y;
	}
};

/* Kinds: "test_async" (asynchronous video), "test_audio" (audio only),
 * "test_picture" (a square of picture_side of picture_colour, drawn with
 * the effect it is given), filters "test_tint" (darkens by its
 * "multiplier" setting, 0.5 unless set, through its own texture),
 * "test_bypass" (the same, drawing its parent directly when allowed),
 * "test_async_filter" and "test_audio_filter" (no drawing),
 * "test_spaced" (the picture drawn by custom drawing, in the colour space
 * given to set_spaced_color_space), "test_linear_parent" (draws the source given to
 * set_linear_child in linear sRGB, as a scene draws its items). The drawing kinds record their
 * calls: "picture", "<filter name> begin", "... end". */
constexpr uint32_t picture_side = 32;
constexpr uint8_t picture_colour[3] = {200, 120, 40};

void register_source_kinds();
std::vector<std::string> calls();
void clear_calls();
void set_linear_child(vek_source_t *child);
void set_spaced_color_space(enum gs_color_space space);

/* A running core with the test kinds registered. */
struct Sources : ::testing::Test {
	void SetUp() override
	{
		ASSERT_TRUE(vek_startup("en-US", "/tmp/vek-source-video-test", nullptr));
		register_source_kinds();
	}
	void TearDown() override { vek_shutdown(); }
};

} // namespace source_video_test
