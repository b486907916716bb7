/* The audio tick: buffering as sources lag, the lagging-source rule at
 * maximum buffering, stopped and composite sources, and the tick driving
 * the real audio output. */

#include "audio_test.hpp"

#include <atomic>
#include <chrono>
#include <cmath>

using namespace audio_test;

namespace
{

// A limit in milliseconds becomes a limit in ticks. At 48 kHz, 64 ms is 3072 frames and gives
// three ticks, 21 ms is 1008 frames and still gives one, and 0 gives the same 45 ticks as 960 ms.
TEST_F(AudioCore, MaximumBufferingInTicks)
{
	const struct {
		uint32_t ms;
		uint32_t ticks;
	} cases[] = {{960, 45}, {0, 45}, {64, 3}, {21, 1}};
	for (const auto &c : cases) {
		ASSERT_TRUE(reset_audio(SPEAKERS_STEREO, c.ms));
		EXPECT_EQ(vek->audio.max_buffering_ticks, c.ticks) << c.ms << " ms";
	}
}

TEST_F(AudioCore, ALateSourceGrowsBufferingAndDelaysOutput)
{
	vek_source_t *source = make("audio_input", "late");
	vek_set_output_source(0, source);
	// 30 ms is more than one tick (about 21 ms) and less than two (about 42 ms), so it takes two
	// ticks of buffering to reach back to the first block.
	const uint64_t late = base - 30000000;
	for (int i = 0; i < 6; i++)
		push(source, late + ticks_ns(i), {0.5f, 0.5f});

	LogCapture log;
	auto t = tick(base);
	EXPECT_TRUE(log.has(LOG_INFO, "adding 42 milliseconds of audio buffering, total audio "
				      "buffering is now 42 milliseconds (source: late)\n"));
	EXPECT_EQ(vek->audio.buffering_ticks, 2);
	EXPECT_FALSE(t->delivered);
	EXPECT_EQ(t->timestamp, base - ticks_ns(2));

	t = tick_at(base, 1);
	EXPECT_FALSE(t->delivered);
	EXPECT_EQ(t->timestamp, base - ticks_ns(1));

	/* from now on two ticks behind the thread's times */
	t = tick_at(base, 2);
	EXPECT_TRUE(t->delivered);
	EXPECT_EQ(t->timestamp, base);
	t = tick_at(base, 3);
	EXPECT_TRUE(t->delivered);
	EXPECT_EQ(t->timestamp, base + ticks_ns(1));
}

// 64 ms is three ticks, so ticks 0 to 2 deliver nothing and tick 3 is the first to come out,
// carrying the time of tick 0. No source is needed, because this delay does not depend on lag.
TEST_F(AudioCore, FixedBufferingIsTakenAtOnce)
{
	ASSERT_TRUE(reset_audio(SPEAKERS_STEREO, 64, true));
	LogCapture log;
	for (int i = 0; i < 3; i++)
		EXPECT_FALSE(tick_at(base, i)->delivered) << "tick " << i;
	EXPECT_TRUE(log.has(LOG_INFO, "Enabling fixed audio buffering, total audio buffering is "
				      "now 64 milliseconds"));
	auto t = tick_at(base, 3);
	EXPECT_TRUE(t->delivered);
	EXPECT_EQ(t->timestamp, base);
}

TEST_F(AudioCore, ALaggingSourceAtMaximumDropsItsOldestInput)
{
	vek_source_t *source = make();
	vek_set_output_source(0, source);
	// Starting at the limit leaves no room for more delay, so the tick has to drop input instead.
	vek->audio.buffering_ticks = (int)vek->audio.max_buffering_ticks;

	/* 5 ms behind the tick: 240 frames of 0.25, then the tick's 0.5 */
	push(source, base - 5000000, {0.25f, 0.25f}, 240);
	push(source, base, {0.5f, 0.5f});
	LogCapture log;
	auto t = tick(base);
	EXPECT_TRUE(log.has(LOG_DEBUG, "[src: input] ts lag after ignoring: 0"));
	EXPECT_TRUE(t->delivered);
	// 5 ms at 48 kHz is 240 frames, exactly the 0.25 block. With it dropped, frame 0 is already
	// 0.5; a 0.25 here would mean that too little was removed.
	for (size_t i = 0; i < frames_per_tick; i++)
		ASSERT_FLOAT_EQ(t->at(0, 0, i), 0.5f) << i;
	EXPECT_EQ(vek->audio.buffering_ticks, (int)vek->audio.max_buffering_ticks);

	/* far behind even after dropping all it holds: restarted */
	vek_source_t *far = make("audio_input", "far");
	// These 100 frames last about 2 ms, while tick 20 starts 19 ticks after their start, so
	// dropping them all cannot close the gap. The source is set on no output channel, yet the tick
	// still checks it.
	push(far, base + ticks_ns(1), {0.5f, 0.5f}, 100);
	t = tick_at(base, 20);
	EXPECT_TRUE(log.has_prefix(LOG_WARNING, "Source far audio is lagging (over by "));
	EXPECT_EQ(far->audio_ts, 0u);
	EXPECT_FALSE(far->timing_set);
	EXPECT_EQ(far->audio_input_buf[0].size, 0u);
}

TEST_F(AudioCore, AStoppedSourceLosesItsInputOnTheThirdTick)
{
	vek_source_t *source = make();
	vek_set_output_source(0, source);
	/* half a tick: never enough to be mixed or consumed */
	push(source, base, {0.5f, 0.5f}, frames_per_tick / 2);
	const size_t held = source->audio_input_buf[0].size;
	for (int i = 0; i < 2; i++) {
		tick_at(base, i);
		EXPECT_EQ(source->audio_input_buf[0].size, held) << "tick " << i;
	}
	tick_at(base, 2);
	EXPECT_EQ(source->audio_input_buf[0].size, 0u);
	EXPECT_EQ(source->audio_ts, 0u);
}

TEST_F(AudioCore, ACompositeSourceRendersOnDemand)
{
	for (const char *id : {"audio_composite", "composite"}) {
		SCOPED_TRACE(id);
		vek_source_t *scene = make(id, "composite");
		vek_set_output_source(0, scene);
		composite_ts = base;
		composite_value = 0.25f;
		auto t = tick(base, 1);
		EXPECT_TRUE(t->delivered);
		EXPECT_FLOAT_EQ(t->at(0, 0, 0), 0.25f);
		EXPECT_FLOAT_EQ(t->at(0, 1, frames_per_tick - 1), 0.25f);
		EXPECT_EQ(vek_source_get_audio_timestamp(scene), 0u);

		/* volume applies to what it rendered, from the sample it was set
		 * at */
		vek_source_set_volume(scene, 0.5f);
		ASSERT_EQ(scene->audio_actions.num, 1u);
		// Starting both the tick and the rendered block at the time of the volume change puts the
		// change on frame 0, so the whole block is 0.25 * 0.5 = 0.125.
		composite_ts = scene->audio_actions.array[0].timestamp;
		t = tick(composite_ts, 1);
		EXPECT_FLOAT_EQ(t->at(0, 0, 0), 0.125f);
		EXPECT_FLOAT_EQ(t->at(0, 1, frames_per_tick - 1), 0.125f);
		EXPECT_EQ(vek_source_get_audio_timestamp(scene), 0u);
		vek_set_output_source(0, nullptr);
	}
}

/* The real audio output thread, paced by a clock the test steps. */
class SteppedClock
{
      public:
	explicit SteppedClock(uint64_t start) : now_(start), clock_{now, sleep_to, this} {}
	const audio_output_clock *clock() const { return &clock_; }

	void advance_to(uint64_t t)
	{
		std::lock_guard lock(mutex_);
		now_ = t;
		cond_.notify_all();
	}
	// Ends the current wait and makes later ones return at once whatever the time, so the audio
	// thread can finish without further steps.
	void stop()
	{
		std::lock_guard lock(mutex_);
		stopped_ = true;
		cond_.notify_all();
	}
	/* The time the audio thread waits for once it sleeps: it reads the
	 * clock's start on its own thread, so steps must not come before. */
	uint64_t wait_for_sleeper()
	{
		std::unique_lock lock(mutex_);
		// Zero means that no sleep has begun. If none begins within 60 seconds, 0 is returned and
		// the caller's comparison fails. The value is never cleared, so a later call returns the
		// latest target without waiting for a new sleep.
		cond_.wait_for(lock, std::chrono::seconds(60), [&] { return sleeping_to_ != 0; });
		return sleeping_to_;
	}

      private:
	static uint64_t now(void *param)
	{
		auto *self = static_cast<SteppedClock *>(param);
		std::lock_guard lock(self->mutex_);
		return self->now_;
	}
	static void sleep_to(void *param, uint64_t t)
	{
		auto *self = static_cast<SteppedClock *>(param);
		std::unique_lock lock(self->mutex_);
		// Stored under the lock before the wait, which then gives up the mutex so that
		// advance_to() can move the time.
		self->sleeping_to_ = t;
		self->cond_.notify_all();
		self->cond_.wait(lock, [&] { return self->stopped_ || self->now_ >= t; });
	}

	uint64_t now_;
	audio_output_clock clock_;
	std::mutex mutex_;
	std::condition_variable cond_;
	bool stopped_ = false;
	uint64_t sleeping_to_ = 0;
};

// Record of what the audio thread did, for the test thread to wait on. The mutex guards events,
// left and timestamp.
struct Delivered {
	std::mutex mutex;
	std::condition_variable cond;
	std::vector<std::string> events;
	std::vector<float> left;
	uint64_t timestamp = 0;

	void add(const std::string &event)
	{
		std::lock_guard lock(mutex);
		events.push_back(event);
		cond.notify_all();
	}
	bool wait_for(const std::string &event)
	{
		std::unique_lock lock(mutex);
		// The whole list is searched, so an event that came before the call counts too.
		return cond.wait_for(lock, std::chrono::seconds(60), [&] {
			return std::find(events.begin(), events.end(), event) != events.end();
		});
	}
};

void deliver_to(void *param, size_t, struct audio_data *data)
{
	auto *d = static_cast<Delivered *>(param);
	{
		// This scope must close before add(), which takes the same non-recursive mutex. Storing
		// the samples first means that whoever sees the event finds them in place.
		std::lock_guard lock(d->mutex);
		const auto *left = reinterpret_cast<const float *>(data->data[0]);
		d->left.assign(left, left + data->frames);
		d->timestamp = data->timestamp;
	}
	d->add("delivered");
}

TEST_F(AudioCore, TheTickFeedsTheAudioOutput)
{
	const uint64_t start = os_gettime_ns();
	SteppedClock stepped(start);
	Delivered delivered;
	/* on every path the audio thread ends before the clock and the
	 * consumer's record go */
	struct StopFirst {
		SteppedClock &clock;
		Delivered &delivered;
		// Runs before stepped and delivered are destroyed, also when an ASSERT returns early. The
		// clock is stopped before the reset because a thread still waiting in sleep_to() could not
		// end.
		~StopFirst()
		{
			audio_output_disconnect(vek_get_audio(), 0, deliver_to, &delivered);
			vek_set_output_source(0, nullptr);
			clock.stop();
			vek_reset_audio2(nullptr);
		}
	} stop_first{stepped, delivered};
	// Lets the thread of the fixture's own output leave its held wait, so that the reset below can
	// replace that output.
	clocks.back()->release();
	struct vek_audio_info2 oai = {};
	oai.samples_per_sec = rate;
	oai.speakers = SPEAKERS_STEREO;
	ASSERT_TRUE(vek_reset_audio_with_clock(&oai, stepped.clock()));
	ASSERT_TRUE(audio_output_connect(vek_get_audio(), 0, nullptr, deliver_to, &delivered));

	vek_source_t *source = make();
	vek_set_output_source(0, source);
	push(source, start, {0.5f, -0.25f});
	vek_queue_task(
	    VEK_TASK_AUDIO,
	    [](void *param) {
		    // The event text tells which thread ran the task; plain "task" would leave the wait
		    // below to time out.
		    static_cast<Delivered *>(param)->add(
			vek_in_task_thread(VEK_TASK_AUDIO) ? "task on audio thread" : "task");
	    },
	    &delivered, false);

	const uint64_t first_tick_end = stepped.wait_for_sleeper();
	ASSERT_EQ(first_tick_end, start + ticks_ns(1));
	// Source, block and task are all in place before this step, which wakes the thread for the
	// tick from start to first_tick_end.
	stepped.advance_to(first_tick_end);
	ASSERT_TRUE(delivered.wait_for("delivered"));
	ASSERT_TRUE(delivered.wait_for("task on audio thread"));
	// Declared after stop_first, so it is released before the teardown, while deliver_to() may
	// still need the mutex.
	std::lock_guard lock(delivered.mutex);
	EXPECT_EQ(delivered.timestamp, start);
	ASSERT_EQ(delivered.left.size(), frames_per_tick);
	// Only the first plane was copied, so 0.5 rather than -0.25 also shows that the channels kept
	// their order.
	for (float v : delivered.left)
		ASSERT_FLOAT_EQ(v, 0.5f);
}

} // namespace
