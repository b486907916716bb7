/* Deinterlacing without drawing: the mode and field order, the pairing of
 * frames at ticks of chosen video times (the second field's time, the
 * unbuffered jump guard), and the previous-frame textures on mode changes
 * on the recording test back end. */

#include "source_video_test.hpp"
#include "test-backend-client.h"
#include "video_test.hpp"

#include <thread>

using namespace source_video_test;

/* named: the unity build joins this file with the other frame tests */
namespace deinterlace_test
{

constexpr uint64_t ms = 1000000ULL;
constexpr uint64_t base = 1000 * ms;
constexpr uint64_t t0 = 5000 * ms;

struct Deinterlace : Sources {
	vek_source_t *source = nullptr;

	void SetUp() override
	{
		Sources::SetUp();
		source = make();
	}
	void TearDown() override
	{
		vek_source_release(source);
		Sources::TearDown();
	}

	static vek_source_t *make()
	{
		vek_source_t *s = vek_source_create("test_async", "interlaced", nullptr, nullptr);
		EXPECT_NE(s, nullptr);
		return s;
	}

	/* Frames of those timestamps, pushed from a thread of their own. */
	static void push(vek_source_t *s, const std::vector<uint64_t> &timestamps)
	{
		std::thread pusher([&] {
			for (uint64_t ts : timestamps) {
				TestFrame frame(VIDEO_FORMAT_I420, 8, 6, ts);
				vek_source_output_video(s, &frame.frame);
			}
		});
		pusher.join();
	}

	struct Pair {
		uint64_t previous, current;
		bool operator==(const Pair &) const = default;
	};

	/* The timestamps of the pair held after a tick, 0 for none. */
	static Pair pair(vek_source_t *s)
	{
		MutexGuard guard(&s->async_mutex);
		return {s->prev_async_frame ? s->prev_async_frame->timestamp : 0,
			s->cur_async_frame ? s->cur_async_frame->timestamp : 0};
	}

	static size_t queued(vek_source_t *s)
	{
		MutexGuard guard(&s->async_mutex);
		return s->async_frames.num;
	}

	static size_t held(vek_source_t *s)
	{
		MutexGuard guard(&s->async_mutex);
		size_t n = 0;
		for (size_t i = 0; i < s->async_cache.num; i++)
			n += s->async_cache.array[i].used;
		return n;
	}
};

std::ostream &operator<<(std::ostream &os, const Deinterlace::Pair &p)
{
	return os << "(" << p.previous << ", " << p.current << ")";
}

TEST_F(Deinterlace, ModeAndFieldOrder)
{
	EXPECT_EQ(vek_source_get_deinterlace_mode(source), VEK_DEINTERLACE_MODE_DISABLE);
	EXPECT_EQ(vek_source_get_deinterlace_field_order(source), VEK_DEINTERLACE_FIELD_ORDER_TOP);
	EXPECT_EQ(vek_source_get_deinterlace_mode(nullptr), VEK_DEINTERLACE_MODE_DISABLE);
	EXPECT_EQ(vek_source_get_deinterlace_field_order(nullptr), VEK_DEINTERLACE_FIELD_ORDER_TOP);

	vek_source_set_deinterlace_field_order(source, VEK_DEINTERLACE_FIELD_ORDER_BOTTOM);
	EXPECT_EQ(vek_source_get_deinterlace_field_order(source),
		  VEK_DEINTERLACE_FIELD_ORDER_BOTTOM);
	EXPECT_FALSE(source->deinterlace_top_first);

	vek_source_set_deinterlace_mode(source, VEK_DEINTERLACE_MODE_YADIF);
	EXPECT_EQ(vek_source_get_deinterlace_mode(source), VEK_DEINTERLACE_MODE_YADIF);
	/* a damaged saved mode has no effect file: the mode stays */
	for (uint32_t bad : {9u, 0xffffffffu}) {
		vek_source_set_deinterlace_mode(source, (enum vek_deinterlace_mode)bad);
		EXPECT_EQ(vek_source_get_deinterlace_mode(source), VEK_DEINTERLACE_MODE_YADIF);
	}
	vek_source_set_deinterlace_mode(nullptr, VEK_DEINTERLACE_MODE_BLEND);
	vek_source_set_deinterlace_field_order(nullptr, VEK_DEINTERLACE_FIELD_ORDER_BOTTOM);
}

TEST_F(Deinterlace, BufferedPairsAndTheSecondFieldsTime)
{
	vek_source_set_deinterlace_mode(source, VEK_DEINTERLACE_MODE_YADIF_2X);
	push(source, {base, base + 40 * ms, base + 80 * ms});

	/* the first tick takes the two front frames as a pair */
	async_tick(source, t0);
	EXPECT_EQ(pair(source), (Pair{base, base + 40 * ms}));
	EXPECT_EQ(source->deinterlace_half_duration, 20 * ms);
	EXPECT_EQ(source->deinterlace_offset, t0 - (base + 40 * ms));

	/* the second field is due 1 ms before half the frame */
	EXPECT_FALSE(deinterlace_second_field(source, t0));
	EXPECT_FALSE(deinterlace_second_field(source, t0 + 19 * ms - 1));
	EXPECT_TRUE(deinterlace_second_field(source, t0 + 19 * ms));
	EXPECT_TRUE(deinterlace_second_field(source, t0 + 39 * ms));

	/* the next frame is not yet due: the pair is given back, nothing new
	 * is taken */
	async_tick(source, t0 + 40 * ms);
	EXPECT_EQ(pair(source), (Pair{0, 0}));
	EXPECT_EQ(queued(source), 1u);
	EXPECT_EQ(held(source), 1u);

	/* 2 ms late it is taken, alone, its half-duration from the frame
	 * before */
	async_tick(source, t0 + 43 * ms);
	EXPECT_EQ(pair(source), (Pair{0, base + 80 * ms}));
	EXPECT_EQ(source->deinterlace_half_duration, 20 * ms);
	EXPECT_FALSE(deinterlace_second_field(source, t0 + 43 * ms + 19 * ms - 1));
	EXPECT_TRUE(deinterlace_second_field(source, t0 + 43 * ms + 19 * ms));

	/* switched off, the frame chosen is that of plain selection */
	vek_source_set_deinterlace_mode(source, VEK_DEINTERLACE_MODE_DISABLE);
	push(source, {base + 120 * ms});
	async_tick(source, t0 + 90 * ms);
	EXPECT_EQ(pair(source), (Pair{0, base + 120 * ms}));
}

TEST_F(Deinterlace, UnbufferedKeepsItsPairWhileTheSecondFieldIsNear)
{
	/* frame gap, tick after the pair was taken, whether the pair stays */
	const struct {
		uint64_t gap, at;
		bool kept;
	} cases[] = {
	    {40 * ms, 10 * ms, true},   /* the pair's time ends in 29 ms */
	    {40 * ms, 39 * ms, false},  /* the pair's time is over */
	    {200 * ms, 10 * ms, false}, /* it ends in 389 ms: newer frames win */
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.gap / ms) + " ms gap, tick at " +
			     std::to_string(c.at / ms) + " ms");
		vek_source_t *s = make();
		vek_source_set_async_unbuffered(s, true);
		vek_source_set_deinterlace_mode(s, VEK_DEINTERLACE_MODE_BLEND_2X);
		push(s, {base, base + c.gap});
		async_tick(s, t0);
		EXPECT_EQ(pair(s), (Pair{base, base + c.gap}));
		EXPECT_EQ(s->deinterlace_half_duration, c.gap / 2);

		push(s, {base + 2 * c.gap, base + 3 * c.gap});
		async_tick(s, t0 + c.at);
		if (c.kept) {
			EXPECT_EQ(pair(s), (Pair{0, 0}));
			EXPECT_EQ(s->deinterlace_frame_ts, base + c.gap);
			EXPECT_EQ(queued(s), 2u);
		} else {
			/* the newer of the two waits: its time has not come */
			EXPECT_EQ(pair(s), (Pair{0, base + 2 * c.gap}));
			EXPECT_EQ(s->deinterlace_half_duration, c.gap / 2);
			EXPECT_EQ(queued(s), 1u);
		}
		vek_source_release(s);
	}
}

/* Late frames passed over in a walk give their buffers back, one of them
 * marked as the older frame of a pair; a frame pushed later into that
 * buffer must not take the mark with it. */
TEST_F(Deinterlace, ReusedBufferIsNoOlderFrame)
{
	vek_source_set_deinterlace_mode(source, VEK_DEINTERLACE_MODE_BLEND);
	push(source, {base, base + 10 * ms});
	async_tick(source, t0);
	EXPECT_EQ(pair(source), (Pair{base, base + 10 * ms}));

	/* all three late: the walk passes two and marks one it gave back */
	push(source, {base + 20 * ms, base + 30 * ms, base + 40 * ms});
	async_tick(source, t0 + 40 * ms);
	EXPECT_EQ(pair(source), (Pair{0, base + 30 * ms}));

	/* the third of these goes into the marked buffer */
	push(source, {base + 50 * ms, base + 60 * ms, base + 70 * ms});
	async_tick(source, t0 + 80 * ms);
	EXPECT_EQ(pair(source), (Pair{0, base + 60 * ms}));

	/* due alone: the frame after it is 110 ms away */
	push(source, {base + 200 * ms});
	async_tick(source, t0 + 81 * ms);
	EXPECT_EQ(pair(source), (Pair{0, base + 70 * ms}));
	EXPECT_EQ(queued(source), 1u);
}

/* ------------------------------------------------------------------------- */
/* The previous-frame set on the recording test back end, the graphics
 * thread parked */

struct DeinterlaceTextures : ::testing::Test {
	Backend backend{"vek-test-backend"};
	std::string module = backend.name();
	video_test::GateClock gate{t0};
	vek_source_t *source = nullptr;

	void SetUp() override
	{
		ASSERT_TRUE(vek_startup("en-US", "/tmp/vek-deinterlace-test", nullptr));
		register_source_kinds();
		struct vek_video_clock clock = gate.clock();
		vek_video_set_clock(&clock);
		struct vek_video_info ovi =
		    video_test::video_info(module.c_str(), 64, 64, 64, 64, VIDEO_FORMAT_BGRA);
		ASSERT_EQ(vek_reset_video(&ovi), VEK_VIDEO_SUCCESS);
		ASSERT_TRUE(gate.wait_parked());
		source = vek_source_create("test_async", "interlaced", nullptr, nullptr);
		ASSERT_NE(source, nullptr);
	}

	void TearDown() override
	{
		vek_source_release(source);
		gate.set_open(true);
		vek_shutdown();
		vek_video_set_clock(nullptr);
	}

	size_t created()
	{
		char luma[64], chroma[64];
		snprintf(luma, sizeof(luma), "device_texture_create 8x6 format=%d", GS_R8);
		snprintf(chroma, sizeof(chroma), "device_texture_create 4x3 format=%d", GS_R8);
		return backend.count_calls(luma) + backend.count_calls(chroma);
	}

	size_t destroyed() { return backend.count_calls("gs_texture_destroy"); }

	size_t previous_planes()
	{
		vek_enter_graphics();
		size_t n = 0;
		for (gs_texture_t *tex : source->async_prev_textures)
			n += tex != nullptr;
		vek_leave_graphics();
		return n;
	}
};

TEST_F(DeinterlaceTextures, ModeChangesMakeOrFreeThePreviousSet)
{
	/* without frames there is no set to make */
	vek_source_set_deinterlace_mode(source, VEK_DEINTERLACE_MODE_BLEND);
	EXPECT_EQ(created(), 0u);

	TestFrame frame(VIDEO_FORMAT_I420, 8, 6, base);
	vek_source_output_video(source, &frame.frame);
	async_tick(source, t0);
	/* three planes in each of the two sets */
	EXPECT_EQ(created(), 6u);
	EXPECT_EQ(previous_planes(), 3u);
	EXPECT_NE(source->async_prev_texrender, nullptr);

	/* from one mode to another only the effect changes */
	const size_t made = created(), gone = destroyed();
	vek_source_set_deinterlace_mode(source, VEK_DEINTERLACE_MODE_YADIF);
	EXPECT_EQ(created(), made);
	EXPECT_EQ(destroyed(), gone);
	EXPECT_EQ(previous_planes(), 3u);
	ASSERT_NE(source->deinterlace_effect, nullptr);
	EXPECT_EQ(source->deinterlace_effect,
		  vek->video.deinterlace_effects[VEK_DEINTERLACE_MODE_YADIF]);

	/* switched off, every plane of the previous set goes */
	const int live = backend.live_objects();
	vek_source_set_deinterlace_mode(source, VEK_DEINTERLACE_MODE_DISABLE);
	EXPECT_EQ(destroyed(), gone + 3);
	EXPECT_EQ(previous_planes(), 0u);
	EXPECT_EQ(source->async_prev_texrender, nullptr);
	EXPECT_EQ(backend.live_objects(), live - 3);
	EXPECT_NE(source->async_textures[2], nullptr);

	/* switched on again, the set is made like the current one */
	vek_source_set_deinterlace_mode(source, VEK_DEINTERLACE_MODE_LINEAR_2X);
	EXPECT_EQ(created(), made + 3);
	EXPECT_EQ(previous_planes(), 3u);
	EXPECT_NE(source->async_prev_texrender, nullptr);
	EXPECT_EQ(source->deinterlace_effect,
		  vek->video.deinterlace_effects[VEK_DEINTERLACE_MODE_LINEAR_2X]);
}

} // namespace deinterlace_test
