/*
 * Drives a video output from the producer's side (lock, fill, unlock) and checks what consumers
 * receive on its video thread. Recorders copy each delivery under a mutex, and tests wait on a
 * count instead of sleeping, so results don't depend on speed. Other helpers hold the thread
 * inside a callback to fill the cache on purpose, or change the consumer list from within a
 * callback. A consumer is identified by its callback and parameter together, so recorders share
 * one callback. They must outlive the last delivery made to them.
 */
#include <gtest/gtest.h>

#include "../containers/log_capture.hpp"
#include "video_test_util.hpp"
#include "vek.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

/* A guard against hangs only; nothing here asserts on time. */
constexpr auto hang_guard = std::chrono::seconds(60);

// The pointers are kept for comparing addresses, since the buffers behind them may be reused once
// the callback returns. Pixel values that a test needs later are copied into first_bytes.
struct delivery {
	uint64_t timestamp;
	uint8_t *data[MAX_AV_PLANES];
	uint32_t linesize[MAX_AV_PLANES];
	std::vector<uint8_t> first_bytes[3];
};

/* One consumer: records what it was handed. */
struct recorder {
	std::mutex mutex;
	std::condition_variable cv;
	std::vector<delivery> got;
	// Bytes to copy from the start of each of the first three planes; 0 copies none. It is read
	// without the lock, so set it before connecting, and keep it within the smallest plane the
	// consumer receives.
	size_t keep_bytes = 0;

	static void callback(void *param, struct video_data *frame)
	{
		auto *self = static_cast<recorder *>(param);
		delivery d;
		d.timestamp = frame->timestamp;
		memcpy(d.data, frame->data, sizeof(d.data));
		memcpy(d.linesize, frame->linesize, sizeof(d.linesize));
		for (size_t i = 0; i < 3 && self->keep_bytes; i++)
			if (frame->data[i])
				d.first_bytes[i].assign(frame->data[i],
							frame->data[i] + self->keep_bytes);
		// The record is built before locking, so the mutex is held just for the append and the
		// wake-up.
		std::lock_guard<std::mutex> lock(self->mutex);
		self->got.push_back(std::move(d));
		self->cv.notify_all();
	}

	// Returns false if the guard time runs out first. More than n deliveries also satisfy it, so a
	// test that wants an exact count must check that separately.
	bool wait_for(size_t n)
	{
		std::unique_lock<std::mutex> lock(mutex);
		return cv.wait_for(lock, hang_guard, [&] { return got.size() >= n; });
	}

	size_t count()
	{
		std::lock_guard<std::mutex> lock(mutex);
		return got.size();
	}

	std::vector<uint64_t> timestamps()
	{
		std::lock_guard<std::mutex> lock(mutex);
		std::vector<uint64_t> ts;
		for (const delivery &d : got)
			ts.push_back(d.timestamp);
		return ts;
	}
};

/* Blocks the video thread inside its first callback until released. */
struct gate {
	std::mutex mutex;
	std::condition_variable cv;
	bool entered = false, released = false;
	recorder rec;

	static void callback(void *param, struct video_data *frame)
	{
		auto *self = static_cast<gate *>(param);
		{
			std::unique_lock<std::mutex> lock(self->mutex);
			if (!self->entered) {
				self->entered = true;
				self->cv.notify_all();
				// Waiting gives up the mutex, which lets wait_entered and release take it while
				// the video thread is parked here. The later callbacks find entered set and pass
				// straight through.
				self->cv.wait_for(lock, hang_guard, [&] { return self->released; });
			}
		}
		// Recording happens after the hold, so rec stays empty while the gate is closed.
		recorder::callback(&self->rec, frame);
	}

	bool wait_entered()
	{
		std::unique_lock<std::mutex> lock(mutex);
		return cv.wait_for(lock, hang_guard, [&] { return entered; });
	}

	// The flag is set under the mutex, so a release that comes before the wait is still seen by
	// its predicate.
	void release()
	{
		std::lock_guard<std::mutex> lock(mutex);
		released = true;
		cv.notify_all();
	}
};

// Closes the output on each way out of a test, including a failed ASSERT; a null handle is
// accepted. Locals are destroyed in reverse order, so recorders declared after this one are gone
// before the close runs, and deliveries to them must have ended by then.
struct output {
	video_t *video = nullptr;
	~output() { video_output_close(video); }
};

video_output_info make_info(enum video_format format, uint32_t w, uint32_t h, size_t cache)
{
	// Zeroes the fields that aren't set below. 30 frames per second give a frame time of 33333333
	// ns.
	video_output_info info = {};
	info.name = "test";
	info.format = format;
	info.fps_num = 30;
	info.fps_den = 1;
	info.width = w;
	info.height = h;
	info.cache_size = cache;
	info.colorspace = VIDEO_CS_709;
	info.range = VIDEO_RANGE_PARTIAL;
	return info;
}

/* Locks, fills (NV12 with one colour) and publishes a frame. */
bool push_nv12(video_t *video, uint64_t ts, int count, uint8_t y = 120, uint8_t u = 100,
	       uint8_t v = 170, uint8_t **plane0 = nullptr)
{
	// The frame only borrows a cache entry, so it is never freed here. False means that the lock
	// was refused and nothing new was filled or published.
	video_frame frame;
	if (!video_output_lock_frame(video, &frame, count, ts))
		return false;
	fill_nv12(frame, video_output_get_width(video), video_output_get_height(video), y, u, v);
	// Hands out the address of the cached luma plane, so a caller can tell whether a consumer got
	// this very buffer.
	if (plane0)
		*plane0 = frame.data[0];
	video_output_unlock_frame(video);
	return true;
}

} // namespace

TEST(VideoOutput, OpenRefusesInvalidParametersAndClampsTheCache)
{
	video_t *video = nullptr;
	const video_output_info good = make_info(VIDEO_FORMAT_NV12, 64, 36, 4);
	for (int field = 0; field < 4; field++) {
		// A fresh copy each round leaves exactly one field zero, so a refusal can be blamed on
		// that field.
		video_output_info info = good;
		uint32_t *zeroed[] = {&info.fps_num, &info.fps_den, &info.width, &info.height};
		*zeroed[field] = 0;
		EXPECT_EQ(video_output_open(&video, &info), VIDEO_OUTPUT_INVALIDPARAM) << field;
	}
	video_output_info info = good;
	EXPECT_EQ(video_output_open(nullptr, &info), VIDEO_OUTPUT_INVALIDPARAM);
	EXPECT_EQ(video_output_open(&video, nullptr), VIDEO_OUTPUT_INVALIDPARAM);
	// Failed opens must leave the caller's handle as it was.
	EXPECT_EQ(video, nullptr);

	// The requested cache of 40 frames is above the limit and is expected to come back as 16.
	info = make_info(VIDEO_FORMAT_I420, 64, 36, 40);
	info.fps_num = 30000;
	info.fps_den = 1001;
	output out;
	ASSERT_EQ(video_output_open(&out.video, &info), VIDEO_OUTPUT_SUCCESS);
	const video_output_info *stored = video_output_get_info(out.video);
	ASSERT_NE(stored, nullptr);
	EXPECT_EQ(stored->cache_size, 16u);
	EXPECT_STREQ(stored->name, "test");
	// 1001 * 10^9 / 30000 is 33366666.67 ns; the fraction is dropped, not rounded.
	EXPECT_EQ(video_output_get_frame_time(out.video), 33366666u);
	EXPECT_DOUBLE_EQ(video_output_get_frame_rate(out.video), 30000.0 / 1001.0);
	EXPECT_EQ(video_output_get_width(out.video), 64u);
	EXPECT_EQ(video_output_get_height(out.video), 36u);
	EXPECT_EQ(video_output_get_format(out.video), VIDEO_FORMAT_I420);
	EXPECT_FALSE(video_output_active(out.video));
	EXPECT_FALSE(video_output_stopped(out.video));

	// A null output reads as stopped, inactive and zero-sized, and stop and close accept it.
	EXPECT_TRUE(video_output_stopped(nullptr));
	EXPECT_FALSE(video_output_active(nullptr));
	EXPECT_EQ(video_output_get_width(nullptr), 0u);
	EXPECT_EQ(video_output_get_frame_time(nullptr), 0u);
	EXPECT_EQ(video_output_get_frame_rate(nullptr), 0.0);
	EXPECT_EQ(video_output_get_info(nullptr), nullptr);
	video_output_stop(nullptr);
	video_output_close(nullptr);
}

TEST(VideoOutput, ConsumersGetTheCachedFrameUnlessTheyNeedAScaler)
{
	output out;
	const video_output_info info = make_info(VIDEO_FORMAT_NV12, 64, 36, 4);
	ASSERT_EQ(video_output_open(&out.video, &info), 0);

	// Null, a zero size and the DEFAULT values mean "as the source". sRGB counts as equal to the
	// source's Rec. 709, so the third case needs no scaler. In the last four, one property
	// differs: matrix, range, width and format.
	const struct {
		video_scale_info conversion;
		bool use_null;
		bool scaled;
	} cases[] = {
	    {{VIDEO_FORMAT_NV12, 64, 36, VIDEO_RANGE_DEFAULT, VIDEO_CS_DEFAULT}, false, false},
	    {{}, true, false},
	    {{VIDEO_FORMAT_NV12, 0, 0, VIDEO_RANGE_PARTIAL, VIDEO_CS_SRGB}, false, false},
	    {{VIDEO_FORMAT_NV12, 64, 36, VIDEO_RANGE_PARTIAL, VIDEO_CS_601}, false, true},
	    {{VIDEO_FORMAT_NV12, 64, 36, VIDEO_RANGE_FULL, VIDEO_CS_709}, false, true},
	    {{VIDEO_FORMAT_NV12, 32, 36, VIDEO_RANGE_DEFAULT, VIDEO_CS_DEFAULT}, false, true},
	    {{VIDEO_FORMAT_I420, 64, 36, VIDEO_RANGE_DEFAULT, VIDEO_CS_DEFAULT}, false, true},
	};
	constexpr size_t n = sizeof(cases) / sizeof(cases[0]);
	recorder recs[n];
	for (size_t i = 0; i < n; i++)
		ASSERT_TRUE(video_output_connect(out.video,
						 cases[i].use_null ? nullptr : &cases[i].conversion,
						 recorder::callback, &recs[i]))
		    << i;
	EXPECT_TRUE(video_output_active(out.video));

	/* The same pair again is refused; so are a null callback and a
	 * format the scaler cannot make. */
	EXPECT_FALSE(video_output_connect(out.video, nullptr, recorder::callback, &recs[0]));
	// recs[0] is already connected with this callback, so this alone doesn't show which of the two
	// reasons caused the refusal.
	EXPECT_FALSE(video_output_connect(out.video, nullptr, nullptr, &recs[0]));
	EXPECT_FALSE(video_output_connect(nullptr, nullptr, recorder::callback, &recs[0]));
	{
		// The captured text is one string in which each message appears as level, colon, message,
		// semicolon.
		LogCapture logs;
		recorder other;
		const video_scale_info ayuv = {VIDEO_FORMAT_AYUV, 64, 36, VIDEO_RANGE_DEFAULT,
					       VIDEO_CS_DEFAULT};
		EXPECT_FALSE(video_output_connect(out.video, &ayuv, recorder::callback, &other));
		EXPECT_NE(logs.lines.find(std::to_string(LOG_ERROR) +
					  ":video_input_init: Bad scale conversion type;"),
			  std::string::npos);
	}

	uint8_t *cached = nullptr;
	ASSERT_TRUE(push_nv12(out.video, 5000, 1, 120, 100, 170, &cached));
	for (size_t i = 0; i < n; i++) {
		ASSERT_TRUE(recs[i].wait_for(1)) << i;
		// Reading got without the lock works because one frame with a count of 1 was pushed and it
		// has already arrived.
		const delivery &d = recs[i].got[0];
		EXPECT_EQ(d.timestamp, 5000u) << i;
		// An unscaled consumer must see the cache entry itself, not a copy; a scaled one must see
		// another buffer.
		EXPECT_EQ(d.data[0] != cached, cases[i].scaled) << i;
	}

	for (size_t i = 0; i < n; i++)
		video_output_disconnect(out.video, recorder::callback, &recs[i]);
	// The output stops being active once its last consumer has gone.
	EXPECT_FALSE(video_output_active(out.video));
}

TEST(VideoOutput, TwoConsumersAtDifferentScales)
{
	output out;
	const video_output_info info = make_info(VIDEO_FORMAT_NV12, 64, 36, 4);
	ASSERT_EQ(video_output_open(&out.video, &info), 0);

	recorder rgb, small;
	// One full BGRA row of 64 pixels. The 16 bytes below are one full chroma row of the
	// 32-pixel-wide I420 output.
	rgb.keep_bytes = 64 * 4;
	small.keep_bytes = 16;
	const video_scale_info to_rgb = {VIDEO_FORMAT_BGRA, 0, 0, VIDEO_RANGE_FULL, VIDEO_CS_709};
	const video_scale_info to_small = {VIDEO_FORMAT_I420, 32, 18, VIDEO_RANGE_PARTIAL,
					   VIDEO_CS_709};
	ASSERT_TRUE(video_output_connect(out.video, &to_rgb, recorder::callback, &rgb));
	ASSERT_TRUE(video_output_connect(out.video, &to_small, recorder::callback, &small));

	// The cache has four entries, so these four locks succeed even if the video thread hasn't
	// delivered a frame yet.
	for (uint64_t i = 0; i < 4; i++)
		ASSERT_TRUE(push_nv12(out.video, 1000 + i, 1, 120, 100, 170));
	ASSERT_TRUE(rgb.wait_for(4));
	ASSERT_TRUE(small.wait_for(4));

	float m[16];
	ASSERT_TRUE(
	    video_format_get_parameters(VIDEO_CS_709, VIDEO_RANGE_PARTIAL, m, nullptr, nullptr));
	int expected[3];
	for (int r = 0; r < 3; r++) {
		// The same conversion done by hand for Y 120, U 100, V 170 gives red 196, green 105 and
		// blue 62. Clamping comes before scaling to 255 because the matrix can leave the 0 to 1
		// range.
		const float v = m[r * 4] * 120 / 255.0f + m[r * 4 + 1] * 100 / 255.0f +
				m[r * 4 + 2] * 170 / 255.0f + m[r * 4 + 3];
		expected[r] = (int)std::lround(std::clamp(v, 0.0f, 1.0f) * 255);
	}

	for (size_t i = 0; i < 4; i++) {
		const delivery &a = rgb.got[i], &b = small.got[i];
		EXPECT_EQ(a.timestamp, 1000 + i);
		EXPECT_EQ(b.timestamp, 1000 + i);
		EXPECT_EQ(a.linesize[0], 256u);
		EXPECT_EQ(b.linesize[0], 32u);
		EXPECT_EQ(b.linesize[1], 16u);
		EXPECT_EQ(b.linesize[2], 16u);
		// A step of 9 samples eight pixels across the row, from 0 to 63. BGRA stores blue first,
		// so red is at offset 2.
		for (size_t px = 0; px < 64; px += 9) {
			EXPECT_NEAR(a.first_bytes[0][px * 4 + 2], expected[0], 3);
			EXPECT_NEAR(a.first_bytes[0][px * 4 + 1], expected[1], 3);
			EXPECT_NEAR(a.first_bytes[0][px * 4 + 0], expected[2], 3);
		}
		for (size_t k = 0; k < 16; k++) {
			// The source is a single flat colour, so downscaling and splitting the chroma must not
			// change the values beyond rounding.
			EXPECT_NEAR(b.first_bytes[0][k], 120, 1);
			EXPECT_NEAR(b.first_bytes[1][k], 100, 1);
			EXPECT_NEAR(b.first_bytes[2][k], 170, 1);
		}
	}
	/* Three rotating buffers: a consumer may keep a frame while the next
	 * one is scaled. */
	EXPECT_NE(small.got[0].data[0], small.got[1].data[0]);
	EXPECT_NE(small.got[1].data[0], small.got[2].data[0]);
	EXPECT_EQ(small.got[0].data[0], small.got[3].data[0]);
}

TEST(VideoOutput, RepeatCountDeliversWithAdvancingTimestamps)
{
	output out;
	const video_output_info info = make_info(VIDEO_FORMAT_NV12, 16, 16, 4);
	ASSERT_EQ(video_output_open(&out.video, &info), 0);
	const uint64_t ft = video_output_get_frame_time(out.video);

	recorder rec;
	ASSERT_TRUE(video_output_connect(out.video, nullptr, recorder::callback, &rec));
	// One published frame with a count of 3 is delivered three times, each one frame time later
	// than the last.
	ASSERT_TRUE(push_nv12(out.video, 1000, 3));
	ASSERT_TRUE(rec.wait_for(3));

	// Stopping first makes the counts below final.
	video_output_stop(out.video);
	EXPECT_TRUE(video_output_stopped(out.video));
	EXPECT_EQ(rec.timestamps(), (std::vector<uint64_t>{1000, 1000 + ft, 1000 + 2 * ft}));
	EXPECT_EQ(video_output_get_total_frames(out.video), 3u);
	EXPECT_EQ(video_output_get_skipped_frames(out.video), 0u);

	/* After stop nothing is delivered any more. */
	EXPECT_FALSE(video_output_lock_frame(out.video, nullptr, 1, 0));
	push_nv12(out.video, 9000, 1);
	EXPECT_EQ(rec.count(), 3u);
	video_output_disconnect(out.video, recorder::callback, &rec);
}

TEST(VideoOutput, FullCacheFoldsIntoSkippedFramesAndTheSummary)
{
	/* A frame of count `first` is held in its first delivery; a frame of
	 * count `second` fills the two-entry cache; a lock of count `folded`
	 * then fails and becomes extra, skipped repeats of the newest frame. */
	const struct {
		int first, second, folded;
		const char *summary;
	} cases[] = {
	    {1, 1, 2, "Video stopped, number of skipped frames due to encoding lag: 2/4 (50.0%)"},
	    {10, 980, 10,
	     "Video stopped, number of skipped frames due to encoding lag: 10/1000 (1.0%)"},
	};

	// In the first case the timestamps are 0, then 1, 2 and 3 frame times: the refused lock raises
	// the newest frame's count from 1 to 3. Two of the four deliveries are skipped ones, which
	// gives the 50.0%.
	for (const auto &c : cases) {
		output out;
		const video_output_info info = make_info(VIDEO_FORMAT_NV12, 16, 16, 2);
		ASSERT_EQ(video_output_open(&out.video, &info), 0);
		const uint64_t ft = video_output_get_frame_time(out.video);

		gate g;
		ASSERT_TRUE(video_output_connect(out.video, nullptr, gate::callback, &g));
		ASSERT_TRUE(push_nv12(out.video, 0, c.first));
		// Without this wait, the video thread might not have started on the first frame, and the
		// test would not know that its entry is held.
		ASSERT_TRUE(g.wait_entered());
		// Takes the second and last entry. Its timestamp continues where the repeats of the first
		// frame end.
		ASSERT_TRUE(push_nv12(out.video, c.first * ft, c.second));
		video_frame frame;
		// The refusal is the expected result. Its count isn't lost, so the consumer still gets one
		// delivery per frame interval.
		EXPECT_FALSE(video_output_lock_frame(out.video, &frame, c.folded,
						     (c.first + c.second) * ft));
		g.release();

		const size_t total = (size_t)(c.first + c.second + c.folded);
		// The total must arrive before stop, as the comparison needs the complete list of
		// timestamps.
		ASSERT_TRUE(g.rec.wait_for(total));
		video_output_stop(out.video);

		std::vector<uint64_t> expected;
		for (size_t i = 0; i < total; i++)
			expected.push_back(i * ft);
		EXPECT_EQ(g.rec.timestamps(), expected);
		EXPECT_EQ(video_output_get_skipped_frames(out.video), (uint32_t)c.folded);
		EXPECT_EQ(video_output_get_total_frames(out.video), total);

		// The summary is written when the last consumer disconnects, not at stop, so capturing can
		// start this late.
		LogCapture logs;
		video_output_disconnect(out.video, gate::callback, &g);
		EXPECT_NE(logs.lines.find(std::to_string(LOG_INFO) + ":" + c.summary + ";"),
			  std::string::npos)
		    << logs.lines;
		EXPECT_FALSE(video_output_active(out.video));
	}
}

namespace
{

/* A consumer that, on the first frame, acts on the consumer list. */
struct actor {
	video_t *video = nullptr;
	recorder rec;
	enum { none, leave, remove_other, add_other } action = none;
	// Target of remove_other and add_other; leave ignores it. Like action, it must be set before
	// connecting, since the video thread reads it.
	actor *other = nullptr;
	bool done = false;

	static void callback(void *param, struct video_data *frame)
	{
		auto *self = static_cast<actor *>(param);
		// Recording comes first, so a consumer that removes itself still counts the frame it acted
		// on.
		recorder::callback(&self->rec, frame);
		if (self->done)
			return;
		// Limits the action to one time; from the second frame on, an actor only records.
		self->done = true;
		switch (self->action) {
		case leave:
			video_output_disconnect(self->video, callback, self);
			break;
		case remove_other:
			video_output_disconnect(self->video, callback, self->other);
			break;
		case add_other:
			video_output_connect(self->video, nullptr, callback, self->other);
			break;
		case none:
			break;
		}
	}
};

} // namespace

TEST(VideoOutput, ConsumersChangingTheListInsideCallbacks)
{
	/* Consumers a, b, c connected in order; d connected by a callback.
	 * Expected counts after frame 1 and frame 2. */
	const struct {
		const char *what;
		int actor_index;
		int action;
		int target;
		size_t frame1[4];
		size_t frame2[4];
	} cases[] = {
	    {"a leaves", 0, actor::leave, 0, {1, 1, 1, 0}, {1, 2, 2, 0}},
	    {"b leaves", 1, actor::leave, 1, {1, 1, 1, 0}, {2, 1, 2, 0}},
	    {"b removes a", 1, actor::remove_other, 0, {1, 1, 1, 0}, {1, 2, 2, 0}},
	    {"a removes b", 0, actor::remove_other, 1, {1, 0, 1, 0}, {2, 0, 2, 0}},
	    {"c removes b", 2, actor::remove_other, 1, {1, 1, 1, 0}, {2, 1, 2, 0}},
	    {"a adds d", 0, actor::add_other, 3, {1, 1, 1, 0}, {2, 2, 2, 1}},
	};

	for (const auto &c : cases) {
		output out;
		const video_output_info info = make_info(VIDEO_FORMAT_NV12, 16, 16, 4);
		ASSERT_EQ(video_output_open(&out.video, &info), 0);

		actor actors[4];
		for (actor &a : actors)
			a.video = out.video;
		// The enum has no name, so its type is taken from the member in order to convert the
		// table's int.
		actors[c.actor_index].action = (decltype(actor::action))c.action;
		actors[c.actor_index].other = &actors[c.target];
		for (int i = 0; i < 3; i++)
			ASSERT_TRUE(
			    video_output_connect(out.video, nullptr, actor::callback, &actors[i]));

		/* A fourth consumer, last in the list, marks each delivery's end. */
		recorder marker;
		ASSERT_TRUE(video_output_connect(out.video, nullptr, recorder::callback, &marker));

		ASSERT_TRUE(push_nv12(out.video, 1, 1));
		// The marker comes after a, b and c, so once it has the frame, their counts for it are
		// settled and can be compared exactly.
		ASSERT_TRUE(marker.wait_for(1)) << c.what;
		for (int i = 0; i < 4; i++)
			EXPECT_EQ(actors[i].rec.count(), c.frame1[i])
			    << c.what << " consumer " << i;

		ASSERT_TRUE(push_nv12(out.video, 2, 1));
		ASSERT_TRUE(marker.wait_for(2)) << c.what;
		// d was added after the marker and is served later, so the marker's second frame doesn't
		// prove that d has received its own.
		if (c.action == actor::add_other) {
			ASSERT_TRUE(actors[3].rec.wait_for(1));
		}
		for (int i = 0; i < 4; i++)
			EXPECT_EQ(actors[i].rec.count(), c.frame2[i])
			    << c.what << " consumer " << i;

		// Ends deliveries before the actors and the marker, which are still connected, go out of
		// scope.
		video_output_stop(out.video);
	}
}

TEST(VideoOutput, ConnectAndDisconnectWhileRunning)
{
	output out;
	const video_output_info info = make_info(VIDEO_FORMAT_NV12, 32, 18, 3);
	ASSERT_EQ(video_output_open(&out.video, &info), 0);
	const uint64_t ft = video_output_get_frame_time(out.video);
	constexpr uint64_t frames = 400;

	recorder steady;
	ASSERT_TRUE(video_output_connect(out.video, nullptr, recorder::callback, &steady));

	std::atomic<bool> producing{true};
	std::thread producer([&] {
		for (uint64_t i = 0; i < frames; i++)
			push_nv12(out.video, i * ft, 1);
		producing = false;
	});

	/* Consumers with and without scalers come and go meanwhile. */
	const video_scale_info scaled = {VIDEO_FORMAT_I420, 16, 10, VIDEO_RANGE_FULL, VIDEO_CS_601};
	recorder flappers[4];
	size_t rounds = 0;
	// The minimum of 50 rounds keeps the list changing even if the producer finishes almost at
	// once.
	while (producing || rounds < 50) {
		for (size_t i = 0; i < 4; i++)
			video_output_connect(out.video, i % 2 ? &scaled : nullptr,
					     recorder::callback, &flappers[i]);
		std::this_thread::yield();
		for (size_t i = 0; i < 4; i++)
			video_output_disconnect(out.video, recorder::callback, &flappers[i]);
		rounds++;
	}
	// Joined before the next ASSERT, because leaving the test with a joinable thread would
	// terminate the program.
	producer.join();

	/* Dropped frames fold into repeats of the newest one, so the steady
	 * consumer still sees every frame interval once, in order. */
	ASSERT_TRUE(steady.wait_for(frames));
	video_output_stop(out.video);
	std::vector<uint64_t> expected;
	for (uint64_t i = 0; i < frames; i++)
		expected.push_back(i * ft);
	EXPECT_EQ(steady.timestamps(), expected);
	EXPECT_EQ(video_output_get_total_frames(out.video), frames);

	for (recorder &f : flappers) {
		const std::vector<uint64_t> ts = f.timestamps();
		// How many frames these saw depends on timing, so only their order is checked, across
		// reconnects too.
		EXPECT_TRUE(std::is_sorted(ts.begin(), ts.end()));
	}
	video_output_disconnect(out.video, recorder::callback, &steady);
}

TEST(VideoOutput, LockAndUnlockMisuseIsHarmless)
{
	output out;
	const video_output_info info = make_info(VIDEO_FORMAT_NV12, 16, 16, 2);
	ASSERT_EQ(video_output_open(&out.video, &info), 0);
	recorder rec;
	ASSERT_TRUE(video_output_connect(out.video, nullptr, recorder::callback, &rec));

	video_frame frame;
	// A count must be at least 1; zero and negative values are refused.
	EXPECT_FALSE(video_output_lock_frame(out.video, &frame, 0, 1));
	EXPECT_FALSE(video_output_lock_frame(out.video, &frame, -2, 1));
	EXPECT_FALSE(video_output_lock_frame(nullptr, &frame, 1, 1));
	// An unlock without a lock must publish nothing. The exact list 7, 8 and the total of 2 below
	// would show a stray frame.
	video_output_unlock_frame(out.video);
	video_output_unlock_frame(nullptr);

	ASSERT_TRUE(push_nv12(out.video, 7, 1));
	ASSERT_TRUE(push_nv12(out.video, 8, 1));
	ASSERT_TRUE(rec.wait_for(2));
	video_output_stop(out.video);
	EXPECT_EQ(rec.timestamps(), (std::vector<uint64_t>{7, 8}));
	EXPECT_EQ(video_output_get_total_frames(out.video), 2u);
}

TEST(VideoOutput, CloseWithConnectedConsumersFreesEverything)
{
	// Taken before the output exists and compared after the inner scope has closed it, so its
	// cache, scaler and consumer entries must be back to the starting count.
	const int before = bnum_allocs();
	{
		output out;
		const video_output_info info = make_info(VIDEO_FORMAT_NV12, 32, 18, 4);
		ASSERT_EQ(video_output_open(&out.video, &info), 0);
		recorder a, b;
		const video_scale_info scaled = {VIDEO_FORMAT_BGRA, 16, 9, VIDEO_RANGE_FULL,
						 VIDEO_CS_709};
		ASSERT_TRUE(video_output_connect(out.video, nullptr, recorder::callback, &a));
		ASSERT_TRUE(video_output_connect(out.video, &scaled, recorder::callback, &b));
		ASSERT_TRUE(push_nv12(out.video, 1, 2));
		// b was connected after a and is served second, so its second delivery means that a has
		// had both as well. Neither is disconnected, which leaves their cleanup to the close.
		ASSERT_TRUE(b.wait_for(2));
	}
	EXPECT_EQ(bnum_allocs(), before);
}
