#include "output_fixture.hpp"

#include <test-switches.hpp>

#include <cstring>
#include <vector>

using core_test::LogCapture;
using namespace output_test;

namespace
{

constexpr uint64_t interval = 33333333ULL;

std::atomic<uint64_t> test_now{0};

uint64_t now_cb(void)
{
	return test_now.load();
}

struct PauseClock {
	PauseClock()
	{
		vek->video.video_frame_interval_ns = interval;
		core_set_clock(now_cb);
	}
	~PauseClock() { core_set_clock(nullptr); }
};

struct Record {
	struct pause_record pause = {};
	Record() { pthread_mutex_init(&pause.mutex, nullptr); }
	~Record() { pthread_mutex_destroy(&pause.mutex); }
};

} // namespace

TEST_F(Media, PausedFramesAreDroppedOnTheGridAndTheEndFrameIsKept)
{
	PauseClock clock;
	vek_encoder_t *venc = video_encoder("v");
	vek_encoder_t *aenc = audio_encoder("a");
	vek_output_t *out = output("rec", "test_pausable");
	vek_output_set_video_encoder(out, venc);
	vek_output_set_audio_encoder(out, aenc, 0);
	flag_set(&out->active, true);

	/* the last frame was at 10 frames; now is 10.5 frames */
	const uint64_t base = 10 * interval;
	pause_check_frame(&venc->pause, base);
	test_now = base + interval / 2;

	LogCapture log;
	int signals = 0;
	signal_handler_connect_global(
	    vek_output_get_signal_handler(out),
	    [](void *p, const char *, calldata_t *) { ++*static_cast<int *>(p); }, &signals);

	ASSERT_TRUE(vek_output_pause(out, true));
	EXPECT_TRUE(vek_output_paused(out));
	EXPECT_TRUE(vek_encoder_paused(venc));
	EXPECT_TRUE(vek_encoder_paused(aenc));
	EXPECT_TRUE(log.has(LOG_INFO, "output rec paused"));
	/* a second pause: true, and no signal */
	EXPECT_TRUE(vek_output_pause(out, true));
	EXPECT_EQ(signals, 1);

	/* the start lies more than one and at most two intervals ahead */
	const uint64_t start = base + 2 * interval;
	EXPECT_EQ(venc->pause.ts_start, start);

	/* resume before the start frame came: the end is two frames after the
	 * start */
	test_now = base + 2 * interval + interval / 2;
	ASSERT_TRUE(vek_output_pause(out, false));
	EXPECT_TRUE(log.has(LOG_INFO, "output rec unpaused"));
	EXPECT_EQ(signals, 2);
	const uint64_t end = base + 4 * interval;
	EXPECT_EQ(venc->pause.ts_end, end);
	EXPECT_EQ(aenc->pause.ts_end, end);
	EXPECT_EQ(vek_encoder_get_pause_offset(aenc), end - start);
	EXPECT_FALSE(vek_encoder_paused(aenc));

	std::vector<bool> dropped;
	for (uint64_t ts = base + interval; ts <= end + interval; ts += interval)
		dropped.push_back(pause_check_frame(&venc->pause, ts));
	EXPECT_EQ(dropped, (std::vector<bool>{false, true, true, false, false}));
	EXPECT_EQ(vek_encoder_get_pause_offset(venc), end - start);
	EXPECT_EQ(venc->pause.ts_start, 0u) << "the end frame closes the window";

	flag_set(&out->active, false);
	vek_output_release(out);
	vek_encoder_release(venc);
	vek_encoder_release(aenc);
}

/* When render lag skips the end frame, the next frame closes the window, so
 * the encoder neither drops for ever nor refuses the next pause. */
TEST(PauseFrames, AFrameSkippingTheEndClosesTheWindow)
{
	Record r;
	r.pause.ts_start = 2 * interval;
	r.pause.ts_end = 4 * interval;
	EXPECT_FALSE(pause_check_frame(&r.pause, interval));
	EXPECT_TRUE(pause_check_frame(&r.pause, 3 * interval));
	EXPECT_FALSE(pause_check_frame(&r.pause, 5 * interval));
	EXPECT_EQ(r.pause.ts_start, 0u);
	EXPECT_EQ(r.pause.ts_end, 0u);
	EXPECT_FALSE(pause_check_frame(&r.pause, 6 * interval));
}

/* A pause that ended inside the block that began it: the next block is
 * kept and closes the window, instead of audio dropped for ever. */
TEST(PauseAudio, APauseEndedInOneBlockClosesOnTheNext)
{
	constexpr uint64_t ts = 1000000000ULL;
	constexpr uint64_t ms10 = 10000000ULL;
	std::vector<uint8_t> plane(1024 * 4);
	auto block = [&](uint64_t at) {
		struct audio_data d = {};
		d.data[0] = plane.data();
		d.frames = 1024;
		d.timestamp = at;
		return d;
	};
	Record r;
	r.pause.ts_start = ts + ms10;
	r.pause.ts_end = ts + ms10;
	struct audio_data d = block(ts);
	EXPECT_FALSE(pause_check_audio(&r.pause, &d, 48000, 4));
	EXPECT_EQ(d.frames, 480u);
	d = block(ts + 1024 * 1000000000ULL / 48000);
	EXPECT_FALSE(pause_check_audio(&r.pause, &d, 48000, 4));
	EXPECT_EQ(d.frames, 1024u);
	EXPECT_EQ(r.pause.ts_start, 0u);
}

/* A raw output pauses on its own record, fed by its video callback. */
TEST_F(Media, RawOutputsDropPausedFramesAndKeepTheOffset)
{
	PauseClock clock;
	vek_output_t *out = output("raw", "test_raw");
	vek_output_set_mixers(out, 1);
	start(out);

	const uint64_t base = t0 + 10 * interval;
	push_frame(base);
	test_now = base + interval / 2;
	ASSERT_TRUE(vek_output_pause(out, true));
	test_now = base + interval;
	ASSERT_TRUE(vek_output_pause(out, false));
	EXPECT_FALSE(vek_output_paused(out));
	EXPECT_EQ(vek_output_get_pause_offset(out), interval);

	for (int i = 1; i <= 4; i++)
		push_frame(base + i * interval);
	std::vector<uint64_t> kept;
	for (const RawFrame &f : recording("raw")->raw_frames_copy())
		kept.push_back(f.timestamp - base);
	EXPECT_EQ(kept, (std::vector<uint64_t>{0, interval, 3 * interval, 4 * interval}));

	stop(out);
	vek_output_release(out);
}

TEST_F(Media, PauseIsRefusedWithoutTheFlagOrAVideoEncoder)
{
	PauseClock clock;
	vek_output_t *plain = output("plain");
	flag_set(&plain->active, true);
	EXPECT_FALSE(vek_output_can_pause(plain));
	EXPECT_FALSE(vek_output_pause(plain, true));
	EXPECT_FALSE(vek_output_paused(plain));
	flag_set(&plain->active, false);

	vek_output_t *no_video = output("no video", "test_pausable");
	flag_set(&no_video->active, true);
	EXPECT_TRUE(vek_output_can_pause(no_video));
	EXPECT_FALSE(vek_output_pause(no_video, true));
	flag_set(&no_video->active, false);

	vek_output_release(plain);
	vek_output_release(no_video);
}

/* Blocks straddling the start are cut before it; blocks straddling the end
 * keep the part after it, moved to the start and back by the offset. */
TEST(PauseAudio, BlocksAreCutOnFrameBoundariesForEveryLayout)
{
	struct Layout {
		const char *name;
		size_t planes;
		size_t frame_bytes; /* one frame in one plane */
	};
	const Layout layouts[] = {
	    {"float planar", 2, 4},
	    {"16-bit planar", 2, 2},
	    {"interleaved stereo 16-bit", 1, 4},
	};
	constexpr uint32_t rate = 48000;
	constexpr uint32_t frames = 1024;
	/* 480 frames = 10 ms, exact in ns */
	constexpr uint64_t ts = 1000000000ULL;
	constexpr uint64_t ms10 = 10000000ULL;

	for (const Layout &l : layouts) {
		SCOPED_TRACE(l.name);
		std::vector<std::vector<uint8_t>> planes(l.planes);
		for (size_t p = 0; p < l.planes; p++) {
			/* exactly one block; ASan catches a read past it */
			planes[p].resize(frames * l.frame_bytes);
			for (size_t i = 0; i < planes[p].size(); i++)
				planes[p][i] = static_cast<uint8_t>(i / l.frame_bytes + p);
		}
		auto block = [&](uint64_t at) {
			struct audio_data d = {};
			for (size_t p = 0; p < l.planes; p++)
				d.data[p] = planes[p].data();
			d.frames = frames;
			d.timestamp = at;
			return d;
		};

		Record r;
		/* the pause starts 10 ms into the block */
		r.pause.ts_start = ts + ms10;
		struct audio_data d = block(ts);
		EXPECT_FALSE(pause_check_audio(&r.pause, &d, rate, l.frame_bytes));
		EXPECT_EQ(d.frames, 480u);

		/* a block inside the pause is dropped */
		d = block(ts + 2 * ms10);
		EXPECT_TRUE(pause_check_audio(&r.pause, &d, rate, l.frame_bytes));

		/* the end 10 ms into a later block: the rest from there on */
		const uint64_t later = ts + 10 * ms10;
		r.pause.ts_end = later + ms10;
		r.pause.ts_offset = r.pause.ts_end - r.pause.ts_start;
		const uint64_t moved_to = r.pause.ts_start - r.pause.ts_offset;
		d = block(later);
		EXPECT_FALSE(pause_check_audio(&r.pause, &d, rate, l.frame_bytes));
		EXPECT_EQ(d.frames, frames - 480u);
		EXPECT_EQ(d.timestamp, moved_to);
		for (size_t p = 0; p < l.planes; p++) {
			EXPECT_EQ(d.data[p], planes[p].data() + 480 * l.frame_bytes);
			EXPECT_EQ(d.data[p][0], static_cast<uint8_t>(480 + p));
			EXPECT_EQ(d.data[p][d.frames * l.frame_bytes - 1],
				  static_cast<uint8_t>(frames - 1 + p));
		}
		EXPECT_EQ(r.pause.ts_start, 0u);
		EXPECT_EQ(r.pause.ts_end, 0u);
	}
}
