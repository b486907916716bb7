/* Frames of an asynchronous source without a graphics thread: the cache,
 * the queue and the choice of frame at ticks of chosen video times. */

#include "source_video_test.hpp"

#include <thread>

using namespace source_video_test;

namespace
{

constexpr uint64_t ms = 1000000ULL;
constexpr uint64_t base = 1000 * ms;

struct AsyncFrames : Sources {
	vek_source_t *source = nullptr;

	void SetUp() override
	{
		Sources::SetUp();
		source = vek_source_create("test_async", "async", nullptr, nullptr);
		ASSERT_NE(source, nullptr);
	}
	void TearDown() override
	{
		vek_source_release(source);
		Sources::TearDown();
	}

	/* Pushes frames of that size and those timestamps from a thread of
	 * their own, as a capture kind would. */
	void push(const std::vector<uint64_t> &timestamps, uint32_t width = 8, uint32_t height = 6,
		  enum video_format format = VIDEO_FORMAT_I420)
	{
		std::thread pusher([&] {
			for (uint64_t ts : timestamps) {
				TestFrame frame(format, width, height, ts);
				vek_source_output_video(source, &frame.frame);
			}
		});
		pusher.join();
	}

	/* The timestamp of the frame chosen at video time t, 0 when none. */
	uint64_t tick(uint64_t t)
	{
		async_tick(source, t);
		vek_source_frame *frame = vek_source_get_frame(source);
		if (!frame)
			return 0;
		const uint64_t ts = frame->timestamp;
		vek_source_release_frame(source, frame);
		return ts;
	}

	size_t queued()
	{
		MutexGuard guard(&source->async_mutex);
		return source->async_frames.num;
	}

	size_t cached(bool used_only = false)
	{
		MutexGuard guard(&source->async_mutex);
		size_t n = 0;
		for (size_t i = 0; i < source->async_cache.num; i++)
			n += !used_only || source->async_cache.array[i].used;
		return n;
	}
};

TEST_F(AsyncFrames, SixtyOnThirty)
{
	std::vector<uint64_t> frames;
	for (int i = 0; i < 12; i++)
		frames.push_back(base + (uint64_t)i * 16666667ULL);
	push(frames);

	/* The first tick starts the frame clock; afterwards each tick shows
	 * the last frame its time has passed, one of every two. */
	const uint64_t t0 = 50000 * ms;
	std::vector<uint64_t> shown;
	for (int i = 0; i < 5; i++)
		shown.push_back(tick(t0 + (uint64_t)i * 33333333ULL));
	EXPECT_EQ(shown,
		  (std::vector<uint64_t>{frames[0], frames[1], frames[3], frames[5], frames[7]}));
}

TEST_F(AsyncFrames, SmallLatenessSkipsNothing)
{
	const struct {
		uint64_t late;
		uint64_t second_tick_shows;
		size_t left_queued;
	} cases[] = {
	    /* 1.5 ms late: the frame before it is shown, it waits its turn */
	    {1500000, base + 10 * ms, 1},
	    /* 2.5 ms late: the one before is passed over and given back */
	    {2500000, base + 20 * ms, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.late);
		vek_source_output_video(source, nullptr);
		push({base, base + 10 * ms, base + 20 * ms});
		const uint64_t t0 = 7000 * ms;
		EXPECT_EQ(tick(t0), base);
		EXPECT_EQ(tick(t0 + 20 * ms + c.late), c.second_tick_shows);
		EXPECT_EQ(queued(), c.left_queued);
	}
}

TEST_F(AsyncFrames, BackwardJumpShownAtOnce)
{
	const uint64_t t0 = 9000 * ms;
	push({base + 10000 * ms});
	EXPECT_EQ(tick(t0), base + 10000 * ms);
	/* five seconds back, from the next tick on */
	push({base + 5000 * ms, base + 5010 * ms});
	EXPECT_EQ(tick(t0 + 33 * ms), base + 5000 * ms);
	EXPECT_EQ(tick(t0 + 66 * ms), base + 5010 * ms);
}

TEST_F(AsyncFrames, UnbufferedShowsTheNewest)
{
	vek_source_set_async_unbuffered(source, true);
	EXPECT_TRUE(vek_source_async_unbuffered(source));
	push({base, base + ms, base + 2 * ms, base + 3 * ms, base + 4 * ms});
	ASSERT_EQ(cached(true), 5u);

	async_tick(source, 3000 * ms); /* starts the clock with the first */
	vek_source_frame *first = vek_source_get_frame(source);
	ASSERT_NE(first, nullptr);
	vek_source_release_frame(source, first);

	EXPECT_EQ(tick(3001 * ms), base + 4 * ms);
	EXPECT_EQ(queued(), 0u);
	/* the three in between went back to the cache, as did the shown ones */
	EXPECT_EQ(cached(true), 0u);
	EXPECT_EQ(cached(), 5u);
}

TEST_F(AsyncFrames, NewSizeEmptiesCacheAndQueue)
{
	push({base, base + ms, base + 2 * ms});
	ASSERT_EQ(queued(), 3u);
	push({base + 3 * ms}, 16, 12);
	EXPECT_EQ(queued(), 1u);
	EXPECT_EQ(cached(), 1u);
	/* a new conversion kind does the same */
	push({base + 4 * ms}, 16, 12, VIDEO_FORMAT_NV12);
	EXPECT_EQ(queued(), 1u);
	EXPECT_EQ(cached(), 1u);
	EXPECT_EQ(tick(4000 * ms), base + 4 * ms);
}

TEST_F(AsyncFrames, FullQueueDropsEverything)
{
	std::vector<uint64_t> frames;
	for (int i = 0; i < 30; i++)
		frames.push_back(base + (uint64_t)i * ms);
	push(frames);
	EXPECT_EQ(queued(), 30u);
	push({base + 30 * ms});
	EXPECT_EQ(queued(), 0u);
	EXPECT_EQ(cached(), 0u);
	EXPECT_EQ(source->last_frame_ts, 0u);
	/* and the next arrival starts afresh */
	push({base + 31 * ms});
	EXPECT_EQ(tick(100 * ms), base + 31 * ms);
}

TEST_F(AsyncFrames, NullFrameStopsThePicture)
{
	push({base});
	EXPECT_TRUE(source->async_active);
	tick(200 * ms);
	EXPECT_EQ(vek_source_get_base_width(source), 8u);
	EXPECT_EQ(vek_source_get_base_height(source), 6u);

	vek_source_output_video(source, nullptr);
	EXPECT_FALSE(source->async_active);
	EXPECT_EQ(source->last_frame_ts, 0u);
	EXPECT_EQ(queued(), 0u);
	EXPECT_EQ(vek_source_get_base_width(source), 0u);
	EXPECT_EQ(vek_source_get_width(source), 0u);
}

TEST_F(AsyncFrames, IdleCacheEntriesFreedAfterFiveTakes)
{
	/* three buffers in use at once, then given back */
	push({base, base + ms, base + 2 * ms});
	vek_source_set_async_unbuffered(source, true);
	tick(300 * ms);
	tick(301 * ms);
	ASSERT_EQ(cached(), 3u);
	ASSERT_EQ(cached(true), 0u);

	/* one buffer serves each new frame; the two others age */
	for (int take = 1; take <= 5; take++) {
		push({base + (uint64_t)(10 + take) * ms});
		EXPECT_EQ(cached(), take < 5 ? 3u : 1u) << take;
		tick((uint64_t)(302 + take) * ms);
	}
}

TEST_F(AsyncFrames, RotationSwapsTheBaseSize)
{
	push({base}, 10, 4);
	tick(500 * ms);
	vek_source_set_async_rotation(source, 90);
	EXPECT_EQ(vek_source_get_base_width(source), 4u);
	EXPECT_EQ(vek_source_get_base_height(source), 10u);
	vek_source_set_async_rotation(source, 180);
	EXPECT_EQ(vek_source_get_base_width(source), 10u);
}

TEST_F(AsyncFrames, ColourSpaceOfHdrFrames)
{
	push({base}, 8, 6, VIDEO_FORMAT_P010);
	{
		/* the transfer of the frame decides the natural space */
		TestFrame hdr(VIDEO_FORMAT_P010, 8, 6, base + ms);
		hdr.frame.trc = VIDEO_TRC_PQ;
		vek_source_output_video(source, &hdr.frame);
	}
	tick(600 * ms);
	tick(700 * ms);

	const enum gs_color_space srgb[] = {GS_CS_SRGB};
	const enum gs_color_space extended[] = {GS_CS_709_EXTENDED};
	const enum gs_color_space both[] = {GS_CS_SRGB, GS_CS_709_EXTENDED};
	EXPECT_EQ(vek_source_get_color_space(source, 1, srgb), GS_CS_SRGB);
	EXPECT_EQ(vek_source_get_color_space(source, 1, extended), GS_CS_709_EXTENDED);
	EXPECT_EQ(vek_source_get_color_space(source, 2, both), GS_CS_709_EXTENDED);
	EXPECT_EQ(vek_source_get_color_space(source, 0, nullptr), GS_CS_709_EXTENDED);
}

TEST_F(AsyncFrames, FrameCopyKeepsRowsOfOddSizes)
{
	/* line sizes differ between the two frames: rows copied one by one */
	TestFrame src(VIDEO_FORMAT_I420, 7, 5, base, 16);
	for (size_t p = 0; p < 3; p++)
		for (uint32_t i = 0; i < src.frame.linesize[p] * (p ? 3u : 5u); i++)
			src.frame.data[p][i] = (uint8_t)(i * 7 + p);
	src.frame.full_range = false;
	src.frame.color_range_min[0] = 0.25f;

	vek_source_frame dst = {};
	vek_source_frame_init(&dst, VIDEO_FORMAT_I420, 7, 5);
	vek_source_frame_copy(&dst, &src.frame);
	EXPECT_EQ(dst.timestamp, base);
	EXPECT_FALSE(dst.full_range);
	EXPECT_EQ(dst.color_range_min[0], 0.25f);
	for (size_t p = 0; p < 3; p++) {
		const uint32_t rows = p ? 3 : 5, cols = p ? 4 : 7;
		for (uint32_t y = 0; y < rows; y++)
			for (uint32_t x = 0; x < cols; x++)
				ASSERT_EQ(dst.data[p][y * dst.linesize[p] + x],
					  src.frame.data[p][y * src.frame.linesize[p] + x])
				    << p << " " << x << "," << y;
	}
	vek_source_frame_free(&dst);
}

} // namespace
