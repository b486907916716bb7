/* Source audio: blocks pushed by a test kind reach the tracks converted,
 * balanced, folded, placed by timestamp and multiplied by volume at the
 * sample. The tests run the tick themselves. */

#include "audio_test.hpp"

#include <atomic>
#include <cmath>
#include <thread>

using namespace audio_test;

namespace
{

/* Every frame of the range in track/channel is within 1e-5 of want. */
::testing::AssertionResult frames_are(const Tick &t, size_t track, size_t channel, size_t from,
				      size_t to, float want, float tolerance = 1e-5f)
{
	// The range is half-open, so 0 to frames_per_tick / 2 followed by frames_per_tick / 2 to
	// frames_per_tick covers a tick with no frame tested twice. The first frame out of tolerance
	// ends the search and is the one named in the failure.
	for (size_t i = from; i < to; i++)
		if (std::fabs(t.at(track, channel, i) - want) > tolerance)
			return ::testing::AssertionFailure()
			       << "track " << track << " channel " << channel << " frame " << i
			       << ": " << t.at(track, channel, i) << ", want " << want;
	return ::testing::AssertionSuccess();
}

TEST_F(AudioCore, BlocksReachTheTracksInTheCoreFormat)
{
	/* 48 kHz float planar stereo needs no conversion */
	vek_source_t *planar = make("audio_input", "planar");
	vek_set_output_source(0, planar);
	push(planar, base, {0.25f, -0.5f});
	auto t = tick(base);
	EXPECT_TRUE(t->delivered);
	EXPECT_TRUE(frames_are(*t, 0, 0, 0, frames_per_tick, 0.25f));
	EXPECT_TRUE(frames_are(*t, 0, 1, 0, frames_per_tick, -0.5f));
	vek_set_output_source(0, nullptr);

	/* 44.1 kHz 16-bit mono: resampled, both channels carry it */
	vek_source_t *mono = make("audio_input", "mono");
	vek_set_output_source(0, mono);
	// 441 frames at 44100 Hz last exactly 10 ms, so the timestamps below step by 10,000,000 ns
	// with no rounding: block 3 is stamped start + 30,000,000.
	const uint32_t in_rate = 44100, block = 441;
	// 8192 of a 16-bit full scale of 32768 is 0.25, the level expected on both channels after
	// conversion.
	std::vector<int16_t> samples(block, 8192);
	const uint64_t start = base + ticks_ns(4);
	for (uint32_t i = 0; i < 40; i++) {
		struct vek_source_audio audio = {};
		audio.data[0] = reinterpret_cast<const uint8_t *>(samples.data());
		audio.frames = block;
		audio.format = AUDIO_FORMAT_16BIT;
		audio.speakers = SPEAKERS_MONO;
		audio.samples_per_sec = in_rate;
		audio.timestamp = start + (uint64_t)i * block * 1000000000ULL / in_rate;
		vek_source_output_audio(mono, &audio);
	}
	// The ticks are aligned to the time the source reports rather than to start, because a
	// resampler may shift the time of the first sample it gives out.
	const uint64_t first = vek_source_get_audio_timestamp(mono);
	ASSERT_NE(first, 0u);
	/* past the resampler's first samples */
	tick(first);
	t = tick_at(first, 1);
	// A resampled signal only approximates the constant input, hence a tolerance of 0.01 in place
	// of the default 1e-5.
	EXPECT_TRUE(frames_are(*t, 0, 0, 0, frames_per_tick, 0.25f, 0.01f));
	EXPECT_TRUE(frames_are(*t, 0, 1, 0, frames_per_tick, 0.25f, 0.01f));
	vek_set_output_source(0, nullptr);
}

TEST_F(AudioCore, ABlockNoResamplerTakesIsDroppedUntilTheFormatChanges)
{
	vek_source_t *source = make();
	LogCapture log;
	std::vector<float> plane(frames_per_tick, 0.5f);
	struct vek_source_audio audio = {};
	audio.data[0] = reinterpret_cast<const uint8_t *>(plane.data());
	// Both channels point at the same plane, which is enough here because only acceptance and
	// timing are checked.
	audio.data[1] = audio.data[0];
	audio.frames = frames_per_tick;
	audio.format = AUDIO_FORMAT_FLOAT_PLANAR;
	audio.speakers = SPEAKERS_STEREO;
	audio.samples_per_sec = 0; /* no converter can be made from this */
	audio.timestamp = base;
	vek_source_output_audio(source, &audio);
	// The second block has the same unusable format and must be dropped as well; the timestamp of
	// 0 below shows that neither block started the source's timing.
	vek_source_output_audio(source, &audio);
	EXPECT_TRUE(log.has(LOG_ERROR, "creation of resampler failed"));
	EXPECT_EQ(vek_source_get_audio_timestamp(source), 0u);

	// Only the rate changes, yet that makes it a new format, so the earlier failure no longer
	// counts and the block is accepted with its own timestamp.
	audio.samples_per_sec = rate;
	vek_source_output_audio(source, &audio);
	EXPECT_EQ(vek_source_get_audio_timestamp(source), base);
}

TEST_F(AudioCore, BalanceAndMonoFolding)
{
	// "in" holds one level per channel of the block, "out" one per channel of the output. Balance
	// follows a sine curve except at the exact centre, which leaves levels alone: 0.25 gives about
	// 0.5 * 0.924 = 0.462 left and 0.5 * 0.383 = 0.191 right, while the curve at 0.5 would have
	// given 0.354 instead of the 0.5 expected. Folding averages the channels: (0.2 + 0.6) / 2 =
	// 0.4 on both.
	const struct {
		const char *name;
		enum speaker_layout output;
		float balance;
		bool mono_flag;
		std::vector<float> in, out;
	} cases[] = {
	    {"centre", SPEAKERS_STEREO, 0.5f, false, {0.5f, 0.5f}, {0.5f, 0.5f}},
	    {"left", SPEAKERS_STEREO, 0.0f, false, {0.5f, 0.5f}, {0.5f, 0.0f}},
	    {"right", SPEAKERS_STEREO, 1.0f, false, {0.5f, 0.5f}, {0.0f, 0.5f}},
	    {"quarter",
	     SPEAKERS_STEREO,
	     0.25f,
	     false,
	     {0.5f, 0.5f},
	     {0.5f * sinf(0.75f * (float)M_PI_2), 0.5f * sinf(0.25f * (float)M_PI_2)}},
	    {"folded", SPEAKERS_STEREO, 0.5f, true, {0.2f, 0.6f}, {0.4f, 0.4f}},
	    {"mono output, mono block", SPEAKERS_MONO, 0.0f, false, {0.5f}, {0.5f}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// The speaker layout belongs to the whole audio core, so it is reset before the case's
		// source is made and fed.
		ASSERT_TRUE(reset_audio(c.output));
		vek_source_t *source = make("audio_input", c.name);
		vek_source_set_balance_value(source, c.balance);
		if (c.mono_flag)
			vek_source_set_flags(source, VEK_SOURCE_FLAG_FORCE_MONO);
		vek_set_output_source(0, source);
		push(source, base, c.in);
		auto t = tick(base);
		for (size_t ch = 0; ch < c.out.size(); ch++)
			EXPECT_TRUE(frames_are(*t, 0, ch, 0, frames_per_tick, c.out[ch]));
		vek_set_output_source(0, nullptr);
	}

	/* a mono output ignores balance: a stereo block is folded the same
	 * way at any balance */
	float folded[2] = {};
	// The two rounds differ only in balance, centre and then full left, so any difference in the
	// folded level would come from it.
	for (int i = 0; i < 2; i++) {
		ASSERT_TRUE(reset_audio(SPEAKERS_MONO));
		vek_source_t *source = make("audio_input", "stereo on mono");
		vek_source_set_balance_value(source, i == 0 ? 0.5f : 0.0f);
		vek_set_output_source(0, source);
		push(source, base, {0.4f, 0.4f});
		// Folding stereo to mono is a conversion, so the tick again starts at the time the source
		// reports and the level is read from the middle of the tick.
		const uint64_t first = vek_source_get_audio_timestamp(source);
		auto t = tick(first);
		folded[i] = t->at(0, 0, frames_per_tick / 2);
		vek_set_output_source(0, nullptr);
	}
	// Without this check two silent results would satisfy the equality below.
	EXPECT_GT(folded[0], 0.1f);
	EXPECT_FLOAT_EQ(folded[0], folded[1]);
}

TEST_F(AudioCore, TimestampsAreSmoothedOrRebased)
{
	vek_source_t *source = make();
	const uint64_t block_ns = frames_ns(frames_per_tick);
	push(source, base, {0.5f, 0.5f});
	// The ring size is in bytes, and each channel has its own ring with one float per frame.
	ASSERT_EQ(source->audio_input_buf[0].size, frames_per_tick * sizeof(float));

	/* 50 ms late: pulled onto the expected time, appended */
	push(source, base + block_ns + 50000000, {0.5f, 0.5f});
	// The stored time is the expected one, not the pushed one, so the 50 ms do not add up into
	// later expectations.
	EXPECT_EQ(source->last_audio_ts, base + block_ns);
	EXPECT_EQ(source->audio_input_buf[0].size, 2 * frames_per_tick * sizeof(float));

	/* 100 ms late: keeps its own time, placed after a gap */
	LogCapture log;
	// Two blocks have been accepted back to back, so the third is expected two block lengths after
	// base; the smoothed 50 ms play no part.
	const uint64_t expected = base + 2 * block_ns;
	push(source, expected + 100000000, {0.5f, 0.5f});
	EXPECT_EQ(source->last_audio_ts, expected + 100000000);
	EXPECT_TRUE(
	    log.has(LOG_DEBUG, "Audio timestamp for 'input' exceeded TS_SMOOTHING_THRESHOLD, "
			       "diff=100000000 ns, expected " +
				   std::to_string(expected) + ", input " +
				   std::to_string(expected + 100000000)));
	// The time of the ring's first sample stays at base; the late block is placed by its distance
	// from there.
	EXPECT_EQ(source->audio_ts, base);
	// The distance in nanoseconds becomes a frame index, rounded down. At 48 kHz the 100 ms
	// account for 4800 frames of gap after the two stored blocks, and the ring must reach from
	// base to the end of the new block.
	const uint64_t placed_at =
	    (uint64_t)((unsigned __int128)(expected + 100000000 - base) * rate / 1000000000u);
	EXPECT_EQ(source->audio_input_buf[0].size, (placed_at + frames_per_tick) * sizeof(float));

	/* 3 s late: timing re-based on now, the rings hold the new block only */
	const uint64_t next = source->next_audio_ts_min;
	// The re-based time comes from the system clock and cannot be known beforehand, so readings on
	// either side of the push bound it.
	const uint64_t before = os_gettime_ns();
	push(source, next + 3000000000ULL, {0.5f, 0.5f});
	const uint64_t after = os_gettime_ns();
	EXPECT_TRUE(log.has_prefix(LOG_DEBUG, "Timestamp for source 'input' jumped by '"));
	EXPECT_EQ(source->audio_input_buf[0].size, frames_per_tick * sizeof(float));
	EXPECT_GE(source->audio_ts, before);
	EXPECT_LE(source->audio_ts, after);
}

/* The action's own time half-way through the tick that starts at the
 * returned time. */
uint64_t tick_halved_by(const vek_source_t *source)
{
	// Callers must have exactly one action pending, otherwise the time returned could belong to a
	// different change.
	EXPECT_EQ(source->audio_actions.num, 1u);
	// The half tick is rounded up so that the action does not fall just short of the middle frame.
	// One frame at 48 kHz is 20,833.33 ns: 20,833 ns truncates back to frame 0, 20,834 ns to frame
	// 1.
	return source->audio_actions.array[source->audio_actions.num - 1].timestamp -
	       frames_ns_up(frames_per_tick / 2);
}

TEST_F(AudioCore, VolumeAndMuteApplyAtTheirSample)
{
	// "after" is the level from the middle of the tick on; the block is 0.5, so a volume of 0.5
	// leaves 0.25.
	const struct {
		const char *name;
		float after;
		void (*change)(vek_source_t *);
	} cases[] = {
	    {"volume", 0.25f, [](vek_source_t *s) { vek_source_set_volume(s, 0.5f); }},
	    {"mute", 0.0f, [](vek_source_t *s) { vek_source_set_muted(s, true); }},
	    {"push-to-mute", 0.0f,
	     [](vek_source_t *s) {
		     vek_source_enable_push_to_mute(s, true);
		     source_push_to_mute_hotkey(s, 0, nullptr, true);
	     }},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		vek_source_t *source = make("audio_input", c.name);
		vek_set_output_source(0, source);
		// The action is stamped when the change is made, so the change comes first and the block
		// and tick are then timed around it.
		c.change(source);
		const uint64_t start = tick_halved_by(source);
		push(source, start, {0.5f, 0.5f});
		auto t = tick(start);
		for (size_t ch = 0; ch < 2; ch++) {
			EXPECT_TRUE(frames_are(*t, 0, ch, 0, frames_per_tick / 2, 0.5f));
			EXPECT_TRUE(
			    frames_are(*t, 0, ch, frames_per_tick / 2, frames_per_tick, c.after));
		}
		// The tick must have taken the applied action off the queue.
		EXPECT_EQ(source->audio_actions.num, 0u);
		vek_set_output_source(0, nullptr);
	}
}

/* Volume, mute, balance and sync offset set from a control thread while the
 * source's own thread delivers blocks, which reads them (ThreadSanitizer
 * runs this too). */
TEST_F(AudioCore, ControlsChangeWhileBlocksArrive)
{
	vek_source_t *source = make();
	vek_set_output_source(0, source);
	std::atomic<bool> done{false};
	std::thread control([&] {
		for (int i = 0; i < 200; i++) {
			const bool odd = i % 2;
			vek_source_set_volume(source, odd ? 0.5f : 1.0f);
			vek_source_set_muted(source, odd);
			vek_source_set_balance_value(source, odd ? 0.25f : 0.5f);
			vek_source_set_sync_offset(source, odd ? 1000000 : 0);
		}
		done = true;
	});
	// Pushing goes on for as long as the control thread runs, so the two overlap however fast
	// either is.
	for (uint64_t ts = base; !done; ts += ticks_ns(1))
		push(source, ts, {0.5f, 0.5f});
	control.join();

	// The last round is i = 199, which is odd, so the odd values must be the ones left.
	EXPECT_FLOAT_EQ(vek_source_get_volume(source), 0.5f);
	EXPECT_TRUE(vek_source_muted(source));
	EXPECT_FLOAT_EQ(vek_source_get_balance_value(source), 0.25f);
	EXPECT_EQ(vek_source_get_sync_offset(source), 1000000);
	vek_set_output_source(0, nullptr);
}

TEST_F(AudioCore, PushToTalkStaysOpenForItsDelay)
{
	vek_source_t *source = make();
	vek_set_output_source(0, source);
	vek_source_enable_push_to_talk(source, true);
	vek_source_set_push_to_talk_delay(source, 500);
	EXPECT_EQ(vek_source_get_push_to_talk_delay(source), 500u);

	source_push_to_talk_hotkey(source, 0, nullptr, true);
	// The start is worked out while the press is the only queued action, as tick_halved_by
	// requires, and therefore before the release.
	const uint64_t start = tick_halved_by(source);
	const uint64_t pressed_at = source->audio_actions.array[0].timestamp;
	source_push_to_talk_hotkey(source, 0, nullptr, false);

	/* silent before the press, heard from its sample on */
	push(source, start, {0.5f, 0.5f});
	auto t = tick(start);
	EXPECT_TRUE(frames_are(*t, 0, 0, 0, frames_per_tick / 2, 0.0f));
	EXPECT_TRUE(frames_are(*t, 0, 0, frames_per_tick / 2, frames_per_tick, 0.5f));

	/* released at once, still heard by every tick that starts before the
	 * delay ends; silent from the first tick after it */
	const uint64_t closes = pressed_at + 500000000ULL;
	uint64_t s = start + ticks_ns(1);
	// Each start is computed from i instead of being added up, which keeps rounding from
	// accumulating. Running two ticks past the closing time ensures that silent ticks are checked
	// too.
	for (int i = 1; s < closes + ticks_ns(2); i++, s = start + ticks_ns(i)) {
		push(source, s, {0.5f, 0.5f});
		t = tick_at(start, i);
		// The gate is judged once per tick by its start, so a tick that begins just before the
		// delay ends is heard to its last frame.
		EXPECT_TRUE(frames_are(*t, 0, 0, 0, frames_per_tick, s < closes ? 0.5f : 0.0f))
		    << "tick " << i;
	}
}

TEST_F(AudioCore, TracksFollowTheMixMask)
{
	const struct {
		const char *id;
		uint32_t mixers;
		uint32_t heard;
	} cases[] = {
	    {"audio_input", (1u << 0) | (1u << 2), (1u << 0) | (1u << 2)},
	    {"audio_input", 1u << 4, 1u << 4},
	    /* a submix hands its block on in track 1 (beside track 0) */
	    {"audio_submix", 1u << 0, (1u << 0) | (1u << 1)},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.mixers));
		vek_source_t *source = make(c.id, "masked");
		vek_source_set_audio_mixers(source, c.mixers);
		EXPECT_EQ(vek_source_get_audio_mixers(source), c.mixers);
		vek_set_output_source(0, source);
		push(source, base, {0.5f, 0.5f});
		auto t = tick(base);
		// Every track is read, so the ones outside the mask must be silent, not merely
		// unmentioned.
		for (size_t track = 0; track < MAX_AUDIO_MIXES; track++)
			EXPECT_TRUE(frames_are(*t, track, 0, 0, frames_per_tick,
					       c.heard & (1u << track) ? 0.5f : 0.0f));
		vek_set_output_source(0, nullptr);
		vek_source_release(source);
		// The source was released by hand, so its entry leaves the fixture's list as well.
		sources.pop_back();
	}
}

TEST_F(AudioCore, MonitorOnlyReachesCallbacksNotTracks)
{
	vek_source_t *source = make();
	vek_set_output_source(0, source);
	vek_source_set_monitoring_type(source, VEK_MONITORING_TYPE_MONITOR_ONLY);
	EXPECT_EQ(vek_source_get_monitoring_type(source), VEK_MONITORING_TYPE_MONITOR_ONLY);

	// The initial values differ from the expected ones, muted in particular, so the checks pass
	// only if the callback ran. Frames are summed, so a call after removal would show.
	struct Seen {
		uint32_t frames = 0;
		float first = 0.0f;
		bool muted = true;
	} seen;
	auto capture = [](void *param, vek_source_t *, const struct audio_data *data, bool muted) {
		auto *s = static_cast<Seen *>(param);
		s->frames += data->frames;
		s->first = reinterpret_cast<const float *>(data->data[0])[0];
		s->muted = muted;
	};
	vek_source_add_audio_capture_callback(source, capture, &seen);
	push(source, base, {0.5f, 0.5f});
	auto t = tick(base);
	EXPECT_EQ(seen.frames, frames_per_tick);
	EXPECT_FLOAT_EQ(seen.first, 0.5f);
	EXPECT_FALSE(seen.muted);
	EXPECT_TRUE(frames_are(*t, 0, 0, 0, frames_per_tick, 0.0f));
	// The block reached the callback but was never stored for mixing.
	EXPECT_EQ(source->audio_input_buf[0].size, 0u);

	// Removal is given the same function and parameter as the registration.
	vek_source_remove_audio_capture_callback(source, capture, &seen);
	push(source, base + ticks_ns(1), {0.5f, 0.5f});
	EXPECT_EQ(seen.frames, frames_per_tick);
}

} // namespace
