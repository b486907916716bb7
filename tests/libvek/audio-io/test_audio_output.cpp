/*
 * Drives an audio output one tick at a time on a stepped clock and compares what its render
 * callback is asked for with what connected consumers receive. The tests open an output through
 * Harness, usually connect Consumer objects to numbered tracks, run ticks and then read the
 * recorded render calls and blocks. Consumers are passed as raw callback parameters, so they must
 * stay alive while connected.
 */
#include <gtest/gtest.h>

#include <vek.h>

#include "audio_test_util.hpp"

#include <cstdio>
#include <deque>
#include <mutex>
#include <cmath>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <thread>

namespace
{

constexpr uint64_t start_time = 1'000'000'007;

// Time of tick boundary n, computed from the total frame count so that rounding never adds up: at
// 48000 Hz boundary 1 lies 21333333 ns after the start and boundary 3 exactly 64000000, not 3
// times 21333333. The product is widened to 128 bits because n * 1024 * 10^9 no longer fits 64
// bits once n passes about 18 million.
uint64_t expected_tick(uint64_t n, uint32_t rate)
{
	return start_time + (uint64_t)((unsigned __int128)n * 1024 * 1'000'000'000 / rate);
}

TEST(AudioOutputOpen, FiguresAndRefusals)
{
	// The block size is the bytes of one frame within one plane: packed 5.1 float gives 4 * 6 =
	// 24, while planar formats give one sample's size whatever the channel count. Planes equal
	// channels for planar formats and are 1 for packed ones.
	struct Case {
		audio_format format;
		int speakers;
		size_t block_size, channels, planes;
	} cases[] = {
	    {AUDIO_FORMAT_FLOAT_PLANAR, SPEAKERS_STEREO, 4, 2, 2},
	    {AUDIO_FORMAT_16BIT, SPEAKERS_STEREO, 4, 2, 1},
	    {AUDIO_FORMAT_FLOAT, SPEAKERS_5POINT1, 24, 6, 1},
	    {AUDIO_FORMAT_U8BIT_PLANAR, SPEAKERS_7POINT1, 1, 8, 8},
	    {AUDIO_FORMAT_FLOAT_PLANAR, 7, 4, 0, 0}, /* not a layout, but above 0 */
	};
	for (const Case &c : cases) {
		Harness h(start_time);
		ASSERT_EQ(h.open(48000, c.format, (speaker_layout)c.speakers),
			  AUDIO_OUTPUT_SUCCESS);
		EXPECT_EQ(audio_output_get_block_size(h.audio), c.block_size);
		EXPECT_EQ(audio_output_get_channels(h.audio), c.channels);
		EXPECT_EQ(audio_output_get_planes(h.audio), c.planes);
		EXPECT_EQ(audio_output_get_sample_rate(h.audio), 48000u);
		EXPECT_EQ(audio_output_get_info(h.audio)->format, c.format);
		EXPECT_STREQ(audio_output_get_info(h.audio)->name, "test");
	}

	Renderer renderer;
	const audio_output_info good = {
	    "x", 48000, AUDIO_FORMAT_FLOAT_PLANAR, SPEAKERS_STEREO, Renderer::callback, &renderer};
	// Starts from the valid info on each call and changes one field, so a refusal can be put down
	// to that field alone. The handle must still be null afterwards.
	auto refused = [&](auto change) {
		audio_output_info info = good;
		change(info);
		audio_t *audio = nullptr;
		int result = audio_output_open(&audio, &info);
		EXPECT_EQ(audio, nullptr);
		return result;
	};
	EXPECT_EQ(refused([](auto &i) { i.format = AUDIO_FORMAT_UNKNOWN; }),
		  AUDIO_OUTPUT_INVALIDPARAM);
	EXPECT_EQ(refused([](auto &i) { i.name = nullptr; }), AUDIO_OUTPUT_INVALIDPARAM);
	EXPECT_EQ(refused([](auto &i) { i.samples_per_sec = 0; }), AUDIO_OUTPUT_INVALIDPARAM);
	EXPECT_EQ(refused([](auto &i) { i.speakers = SPEAKERS_UNKNOWN; }),
		  AUDIO_OUTPUT_INVALIDPARAM);
	EXPECT_EQ(refused([](auto &i) { i.input_callback = nullptr; }), AUDIO_OUTPUT_INVALIDPARAM);

	EXPECT_EQ(audio_output_get_block_size(nullptr), 0u);
	EXPECT_EQ(audio_output_get_sample_rate(nullptr), 0u);
	EXPECT_EQ(audio_output_get_info(nullptr), nullptr);
	EXPECT_FALSE(audio_output_active(nullptr));
	audio_output_close(nullptr);
}

// At these rates 1024 frames are not a whole number of nanoseconds, so a thread that kept adding a
// rounded interval would drift off the expected boundaries within a few ticks.
TEST(AudioOutputThread, TicksAdvanceByExactly1024FramesAtTheRate)
{
	for (uint32_t rate : {48000u, 44100u, 22050u}) {
		SCOPED_TRACE(rate);
		Consumer a, b;
		Harness h(start_time);
		ASSERT_EQ(h.open(rate), AUDIO_OUTPUT_SUCCESS);
		h.stepped.run_ticks(3);
		ASSERT_TRUE(audio_output_connect(h.audio, 0, nullptr, Consumer::callback, &a));
		ASSERT_TRUE(audio_output_connect(h.audio, 4, nullptr, Consumer::callback, &b));
		EXPECT_TRUE(audio_output_active(h.audio));
		h.stepped.run_ticks(7);

		const std::vector<RenderCall> calls = h.renderer.calls();
		ASSERT_EQ(calls.size(), 10u);
		for (size_t i = 0; i < calls.size(); i++) {
			EXPECT_EQ(calls[i].start_ts, i ? expected_tick(i, rate) : start_time) << i;
			EXPECT_EQ(calls[i].end_ts, expected_tick(i + 1, rate)) << i;
			// Without consumers the render callback still runs, with an empty mask. After that bit
			// n stands for track n: tracks 0 and 4 give 1 + 16 = 0x11.
			EXPECT_EQ(calls[i].mixers, i < 3 ? 0u : 0x11u) << i;
		}

		/* each block carries the time stamp the render callback gave */
		const std::vector<Block> blocks = a.blocks();
		ASSERT_EQ(blocks.size(), 7u);
		for (size_t i = 0; i < blocks.size(); i++) {
			EXPECT_EQ(blocks[i].frames, 1024u);
			EXPECT_EQ(blocks[i].mix, 0u);
			// The consumer joined after three ticks, so its block 0 belongs to render call 3.
			EXPECT_EQ(blocks[i].timestamp, calls[i + 3].start_ts);
		}
		EXPECT_EQ(b.blocks().back().mix, 4u);
	}
}

TEST(AudioOutput, ClampsEverySampleOfActiveTracks)
{
	// Paired by index: values beyond the range go to the nearer end, infinity included, NaN
	// becomes silence, and values already within -1 to 1 come through unchanged.
	const float rendered[] = {1.5f, -3.0f, NAN, 0.25f, -1.0f, INFINITY};
	const float expected[] = {1.0f, -1.0f, 0.0f, 0.25f, -1.0f, 1.0f};
	Consumer c;
	Harness h(start_time);
	h.renderer.fill = [&](size_t, size_t, uint64_t frame) {
		return frame % 1024 < 6 ? rendered[frame % 1024] : 0.5f;
	};
	ASSERT_EQ(h.open(), AUDIO_OUTPUT_SUCCESS);

	ASSERT_TRUE(audio_output_connect(h.audio, 2, nullptr, Consumer::callback, &c));
	h.stepped.run_ticks(2);

	const std::vector<Block> blocks = c.blocks();
	ASSERT_EQ(blocks.size(), 2u);
	for (const Block &b : blocks) {
		for (const auto &plane : b.planes) {
			const std::vector<float> s = samples_of<float>(plane);
			ASSERT_EQ(s.size(), 1024u);
			for (size_t i = 0; i < 6; i++)
				EXPECT_EQ(s[i], expected[i]) << i;
			EXPECT_EQ(s[1023], 0.5f);
		}
	}

	/* a render callback without a block delivers nothing */
	h.renderer.deliver = false;
	h.stepped.run_ticks(3);
	EXPECT_EQ(c.count(), 2u);
}

/* Packed stereo float: the 2048 interleaved samples of the first plane. */
bool render_interleaved(void *, uint64_t start_ts, uint64_t, uint64_t *out_ts, uint32_t,
			audio_output_data *mixes)
{
	// Left is 2 and right is -2, both out of range, so that every sample has to be clamped.
	for (size_t mix = 0; mix < MAX_AUDIO_MIXES; mix++)
		for (size_t i = 0; i < 2 * AUDIO_OUTPUT_FRAMES; i++)
			mixes[mix].data[0][i] = i % 2 ? -2.0f : 2.0f;
	*out_ts = start_ts;
	return true;
}

TEST(AudioOutput, PackedFormatClampsItsWholeFirstPlane)
{
	Consumer c(8, 1);
	Harness h(start_time);
	ASSERT_EQ(h.open(48000, AUDIO_FORMAT_FLOAT, SPEAKERS_STEREO, render_interleaved),
		  AUDIO_OUTPUT_SUCCESS);
	ASSERT_TRUE(audio_output_connect(h.audio, 0, nullptr, Consumer::callback, &c));
	h.stepped.run_ticks(1);

	ASSERT_EQ(c.count(), 1u);
	const std::vector<float> s = samples_of<float>(c.blocks()[0].planes[0]);
	// 1024 frames times 2 channels. Clamping by the frame count alone would stop halfway and leave
	// the samples from index 1024 on at 2 or -2.
	ASSERT_EQ(s.size(), 2048u);
	for (size_t i = 0; i < s.size(); i++)
		ASSERT_EQ(s[i], i % 2 ? -1.0f : 1.0f) << i;
}

// A connection is identified by track, callback and parameter together: the same pair is refused a
// second time on one track but accepted on another. Delivery runs from the newest connection to
// the oldest.
TEST(AudioOutput, ConsumersOrderDuplicatesAndZeroConversion)
{
	std::vector<Consumer *> order;
	Consumer a, b, c, d;
	Harness h(start_time);
	ASSERT_EQ(h.open(), AUDIO_OUTPUT_SUCCESS);
	audio_t *audio = h.audio;

	a.order = b.order = c.order = &order;
	// All fields zero asks for no conversion, so b must be served just like a and c, which pass
	// null.
	const audio_convert_info zero = {};
	ASSERT_TRUE(audio_output_connect(audio, 1, nullptr, Consumer::callback, &a));
	ASSERT_TRUE(audio_output_connect(audio, 1, &zero, Consumer::callback, &b));
	ASSERT_TRUE(audio_output_connect(audio, 1, nullptr, Consumer::callback, &c));

	EXPECT_TRUE(audio_output_connect(audio, 2, nullptr, Consumer::callback, &d));
	EXPECT_FALSE(audio_output_connect(audio, 2, nullptr, Consumer::callback, &d));
	EXPECT_TRUE(audio_output_connect(audio, 3, nullptr, Consumer::callback, &d));
	EXPECT_FALSE(audio_output_connect(audio, 6, nullptr, Consumer::callback, &d));
	EXPECT_FALSE(audio_output_connect(nullptr, 0, nullptr, Consumer::callback, &d));
	EXPECT_FALSE(audio_output_connect(audio, 0, nullptr, nullptr, &d));

	h.stepped.run_ticks(1);
	EXPECT_EQ(order, (std::vector<Consumer *>{&c, &b, &a}));

	/* without conversion every consumer gets the mix buffer itself */
	EXPECT_EQ(a.blocks()[0].first_plane, b.blocks()[0].first_plane);
	EXPECT_EQ(a.blocks()[0].frames, 1024u);
	EXPECT_EQ(b.blocks()[0].timestamp, a.blocks()[0].timestamp);
	EXPECT_EQ(d.count(), 2u); /* tracks 2 and 3 */

	audio_output_disconnect(audio, 1, Consumer::callback, &b);
	audio_output_disconnect(audio, 1, Consumer::callback, &d); /* not on track 1 */
	// A track out of range and a null output are ignored, so a stays connected, as the next order
	// check shows.
	audio_output_disconnect(audio, 6, Consumer::callback, &a);
	audio_output_disconnect(nullptr, 1, Consumer::callback, &a);
	order.clear();
	h.stepped.run_ticks(1);
	EXPECT_EQ(order, (std::vector<Consumer *>{&c, &a}));
	EXPECT_EQ(d.count(), 4u);
}

// Has two phases: stepped ticks with exact counts, then a free-running thread under churn, where
// only properties that hold at any timing are checked, such as no refused connection, no empty
// block and rising time stamps.
TEST(AudioOutput, ConsumersComeAndGoWhileRunning)
{
	Consumer leaver, late;
	// A deque builds its elements in place and does not move them as it grows, so Consumer need
	// not be movable.
	std::deque<Consumer> churners; /* their blocks come in various formats */
	for (int i = 0; i < 6; i++)
		churners.emplace_back(0, 0);
	Harness h(start_time);
	// A reference, because the output is only opened further down; a copy taken here would miss
	// the handle.
	audio_t *&audio = h.audio;
	h.renderer.fill = [](size_t mix, size_t plane, uint64_t frame) {
		return (float)std::sin((double)frame * 0.01 + (double)(mix + plane));
	};
	ASSERT_EQ(h.open(), AUDIO_OUTPUT_SUCCESS);

	/* one that leaves from its own callback after five blocks */
	leaver.after = [&](Consumer &self) {
		if (self.count() == 5)
			audio_output_disconnect(audio, 0, Consumer::callback, &self);
	};
	ASSERT_TRUE(audio_output_connect(audio, 0, nullptr, Consumer::callback, &leaver));

	/* one that joins between ticks is served from the next tick on */
	h.stepped.run_ticks(2);
	ASSERT_TRUE(audio_output_connect(audio, 0, nullptr, Consumer::callback, &late));
	h.stepped.run_ticks(8);
	// Ten ticks have run by now: the leaver took the first five, the late one the last eight.
	EXPECT_EQ(leaver.count(), 5u);
	EXPECT_EQ(late.count(), 8u);
	EXPECT_EQ(late.blocks()[0].timestamp, h.renderer.calls()[2].start_ts);

	/* consumers with and without conversion joining and leaving on other
	 * threads while the thread runs freely */
	h.stepped.release();
	std::vector<std::thread> churn;
	// Picked by t % 3, so two churners share each entry: a resample to 44100 Hz mono 16-bit, a
	// change of format alone, and an all-zero entry that asks for no conversion.
	const audio_convert_info conversions[] = {
	    {44100, AUDIO_FORMAT_16BIT, SPEAKERS_MONO},
	    {0, AUDIO_FORMAT_FLOAT, SPEAKERS_UNKNOWN},
	    {0, AUDIO_FORMAT_UNKNOWN, SPEAKERS_UNKNOWN},
	};
	for (size_t t = 0; t < churners.size(); t++) {
		churn.emplace_back([&, t] {
			for (int i = 0; i < 200; i++) {
				const size_t mix = (t + (size_t)i) % MAX_AUDIO_MIXES;
				// Raised while this churner is connected nowhere, so blocks of two connections
				// never share a number. This relies on disconnect not returning while a callback
				// for the churner is still under way.
				churners[t].session++;
				EXPECT_TRUE(audio_output_connect(audio, mix, &conversions[t % 3],
								 Consumer::callback, &churners[t]));
				std::this_thread::yield();
				audio_output_disconnect(audio, mix, Consumer::callback,
							&churners[t]);
			}
		});
	}
	for (std::thread &t : churn)
		t.join();
	EXPECT_EQ(leaver.count(), 5u);

	/* within one connection, every block comes once and in order */
	for (Consumer &c : churners) {
		const std::vector<Block> blocks = c.blocks();
		for (size_t i = 0; i < blocks.size(); i++) {
			EXPECT_GT(blocks[i].frames, 0u);
			// Stamps are compared only inside one session, and the strict comparison catches a
			// repeated block as well as a reordered one.
			if (i && blocks[i].session == blocks[i - 1].session) {
				EXPECT_GT(blocks[i].timestamp, blocks[i - 1].timestamp) << i;
			}
		}
	}

	// The leaver and the churners are already gone, so this removes the last consumer and the
	// output turns inactive.
	audio_output_disconnect(audio, 0, Consumer::callback, &late);
	EXPECT_FALSE(audio_output_active(audio));
}

/* A consumer's callback may disconnect others or itself: the rest of the
 * pass neither repeats nor skips anyone, and a resampled block stays valid
 * for the callback that received it. */
TEST(AudioOutput, DisconnectingFromACallbackDeliversEachBlockOnce)
{
	Consumer first, second, third;
	Harness h(start_time);
	ASSERT_EQ(h.open(), AUDIO_OUTPUT_SUCCESS);
	audio_t *audio = h.audio;
	ASSERT_TRUE(audio_output_connect(audio, 0, nullptr, Consumer::callback, &first));
	ASSERT_TRUE(audio_output_connect(audio, 0, nullptr, Consumer::callback, &second));
	ASSERT_TRUE(audio_output_connect(audio, 0, nullptr, Consumer::callback, &third));

	/* served first (newest first), it takes the first one off on tick 2 */
	third.after = [&](Consumer &self) {
		// Delivery goes third, second, first, so on tick 2 first is removed before its turn in the
		// same pass and keeps only the block of tick 1.
		if (self.count() == 2)
			audio_output_disconnect(audio, 0, Consumer::callback, &first);
	};

	/* one with a resampler that leaves and then reads its block */
	struct Leaver {
		audio_t *audio;
		std::vector<int16_t> copy;
		static void callback(void *param, size_t mix, audio_data *data)
		{
			auto *self = static_cast<Leaver *>(param);
			// Disconnecting before the read is the point: the samples must outlast the connection
			// they came from until this callback returns.
			audio_output_disconnect(self->audio, mix, callback, self);
			const auto *samples = reinterpret_cast<const int16_t *>(data->data[0]);
			self->copy.assign(samples, samples + data->frames);
		}
	} leaver{audio, {}};
	const audio_convert_info mono16 = {44100, AUDIO_FORMAT_16BIT, SPEAKERS_MONO};
	ASSERT_TRUE(audio_output_connect(audio, 1, &mono16, Leaver::callback, &leaver));

	h.stepped.run_ticks(4);
	EXPECT_FALSE(leaver.copy.empty());

	const std::vector<RenderCall> calls = h.renderer.calls();
	ASSERT_EQ(calls.size(), 4u);
	struct Expect {
		Consumer *consumer;
		size_t blocks;
	} expected[] = {{&first, 1}, {&second, 4}, {&third, 4}};
	for (const Expect &e : expected) {
		const std::vector<Block> blocks = e.consumer->blocks();
		ASSERT_EQ(blocks.size(), e.blocks);
		// All three were connected before the first tick, so block i matches render call i; a
		// skipped or repeated delivery would shift the stamps.
		for (size_t i = 0; i < blocks.size(); i++)
			EXPECT_EQ(blocks[i].timestamp, calls[i].start_ts) << i;
	}
}

/* After a stall the thread does not run every missed tick back to back: it
 * skips to the clock, says so once, and keeps whole ticks. */
TEST(AudioOutputThread, ResynchronisesAfterAStall)
{
	// Collects formatted log lines, cut at 511 characters. The mutex is there because the handler
	// can be called from the audio thread.
	struct Lines {
		std::mutex mutex;
		std::vector<std::string> lines;
		static void handler(int, const char *format, va_list args, void *param)
		{
			char buf[512];
			vsnprintf(buf, sizeof(buf), format, args);
			auto *self = static_cast<Lines *>(param);
			std::lock_guard<std::mutex> lock(self->mutex);
			self->lines.emplace_back(buf);
		}
	} log;
	log_handler_t old_handler;
	void *old_param;
	// The log handler is global, so the old one is saved here and put back once the inner scope
	// has destroyed the harness.
	base_get_log_handler(&old_handler, &old_param);
	base_set_log_handler(Lines::handler, &log);

	constexpr uint64_t stall = 60'000'000'000;
	{
		Harness h(start_time);
		ASSERT_EQ(h.open(), AUDIO_OUTPUT_SUCCESS);
		h.stepped.run_ticks(2);
		h.stepped.jump(stall);
		h.stepped.run_ticks(3);

		const std::vector<RenderCall> calls = h.renderer.calls();
		ASSERT_EQ(calls.size(), 5u);
		EXPECT_EQ(calls[1].end_ts, expected_tick(2, 48000));
		/* the tick after the stall ends at the last tick boundary the
		 * clock has passed, and every tick still spans 1024 frames */
		const uint64_t skipped_to =
		    (stall + expected_tick(2, 48000) - start_time) * 48000 / 1'000'000'000 / 1024;
		// With the numbers: 60 s plus two ticks (42666666 ns) make 2882047 whole frames at 48000
		// Hz, and 2882047 / 1024 rounds down to 2814, so this call spans boundaries 2813 to 2814.
		EXPECT_EQ(calls[2].end_ts, expected_tick(skipped_to, 48000));
		for (size_t i = 2; i < calls.size(); i++) {
			EXPECT_EQ(calls[i].end_ts, expected_tick(skipped_to + (i - 2), 48000)) << i;
			EXPECT_EQ(calls[i].start_ts, expected_tick(skipped_to + (i - 2) - 1, 48000))
			    << i;
		}
	}
	base_set_log_handler(old_handler, old_param);

	size_t resyncs = 0;
	for (const std::string &line : log.lines)
		if (line.find("audio-io: audio thread of 'test' fell ") == 0 &&
		    line.find(" ms behind; resynchronising to the clock") != std::string::npos)
			resyncs++;
	EXPECT_EQ(resyncs, 1u);
}

TEST(AudioOutput, ThreadNameAndScheduling)
{
	std::string name;
	int policy = -1;
	Harness h(start_time);
	h.renderer.on_tick = [&] {
		char buf[32] = {};
		pthread_getname_np(pthread_self(), buf, sizeof(buf));
		name = buf;
		sched_param param;
		pthread_getschedparam(pthread_self(), &policy, &param);
	};
	ASSERT_EQ(h.open(), AUDIO_OUTPUT_SUCCESS);
	h.stepped.run_ticks(1);
	h.renderer.on_tick = nullptr;

	/* real-time scheduling where this process may have it, else normal */
	bool allowed = false;
	// Tried on a throwaway thread so that the test's own thread keeps its scheduling.
	std::thread probe([&] {
		sched_param param{};
		param.sched_priority = sched_get_priority_min(SCHED_RR);
		allowed = pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0;
	});
	probe.join();

	// Linux keeps only 15 characters of a thread name, here "audio-io: audio", so it is compared
	// as a prefix. The size check below is needed because an empty name would pass as a prefix
	// too.
	EXPECT_EQ(name, std::string("audio-io: audio thread").substr(0, name.size()));
	EXPECT_GE(name.size(), 15u);
	EXPECT_EQ(policy, allowed ? SCHED_RR : SCHED_OTHER);
}

} // namespace
