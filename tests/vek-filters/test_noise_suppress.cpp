/* Noise suppression without the RNNoise library: segments, timing, Speex,
 * the NVIDIA stand-in, and method changes while audio flows. */

#include "noise_suppress_test.hpp"

#include <atomic>
#include <cstdlib>
#include <random>
#include <thread>

using namespace audio_filters_test;

namespace
{

// Timestamps are in nanoseconds; this is one millisecond.
constexpr uint64_t ms = 1000000;

TEST_F(AudioFilters, SuppressionHandsBackEachBlockOneCallLater)
{
	vek_source_t *ns = filter("noise_suppress_filter", "{\"method\": \"speex\"}");
	// 1024 frames at 48000 Hz last 21.333333 ms. With segments of 480 frames the first block fills
	// only two (960 frames), so it cannot come back whole until the second call has filled more.
	const uint64_t t0 = 5000 * ms, step = 21333333;
	EXPECT_FALSE(suppress(ns, steady(1024, 0.1f, 0.2f), t0).returned);
	for (uint64_t k = 1; k < 4; k++) {
		const Output out = suppress(ns, steady(1024, 0.1f, 0.2f), t0 + k * step);
		ASSERT_TRUE(out.returned) << k;
		EXPECT_EQ(out.frames, 1024u);
		// Call k returns block k - 1, stamped 10 ms (one segment) before the time that block came
		// in with.
		EXPECT_EQ(out.timestamp, t0 + (k - 1) * step - 10 * ms);
	}

	/* a jump of 1.5 s drops what was queued: the next block waits again */
	EXPECT_FALSE(suppress(ns, steady(1024, 0.1f, 0.2f), t0 + 1500 * ms + 4 * step).returned);
	const Output after = suppress(ns, steady(1024, 0.1f, 0.2f), t0 + 1500 * ms + 5 * step);
	ASSERT_TRUE(after.returned);
	// The stamp belongs to the first block after the jump. Had the queue survived, a block from
	// before it would come out here.
	EXPECT_EQ(after.timestamp, t0 + 1500 * ms + 4 * step - 10 * ms);
}

TEST_F(AudioFilters, SuppressionAt44100UsesSegmentsOf441)
{
	ASSERT_TRUE(reset_rate(44100));
	vek_source_t *ns = filter("noise_suppress_filter", "{\"method\": \"speex\"}");
	// 440 frames are one short of a segment of 441 (10 ms at 44100 Hz), so nothing can be
	// processed yet. The single frame of the next call completes the segment and releases the
	// first block with its own 440 frames.
	EXPECT_FALSE(suppress(ns, steady(440, 0.1f, 0.2f), 1000 * ms).returned);
	const Output out = suppress(ns, steady(1, 0.1f, 0.2f), 1010 * ms);
	ASSERT_TRUE(out.returned);
	EXPECT_EQ(out.frames, 440u);
	EXPECT_EQ(out.timestamp, 990 * ms);
}

/* The concatenated output of a filter fed the same blocks. */
Planes through(vek_source_t *ns, const Planes &input, uint32_t block = 1024)
{
	Planes out(input.size());
	const size_t total = input[0].size();
	// Only whole blocks are fed; frames left over at the end are dropped. The result is also
	// shorter by what the filter still holds, so callers must not expect the input's length.
	for (size_t at = 0; at + block <= total; at += block) {
		Planes planes;
		for (const auto &plane : input)
			planes.emplace_back(plane.begin() + at, plane.begin() + at + block);
		// 20833 ns is one frame at 48000 Hz, so the blocks follow on without a jump that would
		// empty the filter's queue.
		const Output got = suppress(ns, planes, 1000 * ms + at * 20833);
		for (size_t ch = 0; ch < got.planes.size(); ch++)
			out[ch].insert(out[ch].end(), got.planes[ch].begin(), got.planes[ch].end());
	}
	return out;
}

Planes noise(size_t frames, float amplitude, unsigned seed)
{
	// A fixed seed gives the same samples on each run. The uniform distribution may differ between
	// standard libraries, so the tests compare filters with each other and not with stored
	// samples.
	std::mt19937 random(seed);
	std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
	Planes planes(2, std::vector<float>(frames));
	for (auto &plane : planes)
		for (float &v : plane)
			v = uniform(random);
	return planes;
}

TEST_F(AudioFilters, SuppressionMethodsThatRunSpeex)
{
	const Planes input = noise(8192, 0.3f, 1);
	const Planes speex =
	    through(filter("noise_suppress_filter", "{\"method\": \"speex\"}"), input);
	// 8192 frames are 8 blocks, of which the last is still held: 7 * 1024 = 7168.
	ASSERT_EQ(speex[0].size(), 7168u);
	// Shows that Speex really changes the signal. Otherwise the comparisons below would also pass
	// for filters that hand their input through.
	EXPECT_NE(speex[0], std::vector<float>(input[0].begin(), input[0].begin() + 7168));

	/* an unknown method, and RNNoise without its library */
	const std::pair<const char *, const char *> kinds[] = {
	    {"noise_suppress_filter", "{\"method\": \"quiet\"}"},
	    {"noise_suppress_filter_v2", "{}"},
	};
	for (const auto &[id, settings] : kinds) {
		vek_source_t *ns = filter(id, settings);
		EXPECT_EQ(through(ns, input), speex) << id;
	}
	// The last filter created is the v2 one, as it comes last in `kinds`. Its setting still reads
	// "rnnoise" although Speex does the work: the fallback does not rewrite the user's choice.
	vek_source_t *v2 = filters.back();
	vek_data_t *settings = vek_source_get_settings(v2);
	EXPECT_STREQ(vek_data_get_string(settings, "method"), "rnnoise");
	vek_data_release(settings);
	vek_properties_t *props = vek_source_properties(v2);
	vek_property_t *method = vek_properties_get(props, "method");
	ASSERT_EQ(vek_property_list_item_count(method), 2u);
	EXPECT_FALSE(vek_property_list_item_disabled(method, 0));
	EXPECT_TRUE(vek_property_list_item_disabled(method, 1));
	vek_properties_destroy(props);

	/* beyond full scale is clamped before the 16-bit conversion */
	Planes loud = input, clamped = input;
	// Every seventh sample of the first 4096 goes over the limit in `loud`, 3.0 and -2.0, and sits
	// exactly on it in `clamped`, 1.0 and -1.0. Equal outputs mean that the excess was cut and did
	// not wrap round in 16 bits.
	for (size_t i = 0; i < 4096; i += 7) {
		loud[0][i] = 3.0f;
		clamped[0][i] = 1.0f;
		loud[1][i] = -2.0f;
		clamped[1][i] = -1.0f;
	}
	EXPECT_EQ(through(filter("noise_suppress_filter", "{\"method\": \"speex\"}"), loud),
		  through(filter("noise_suppress_filter", "{\"method\": \"speex\"}"), clamped));
}

double energy(const std::vector<float> &plane, size_t from, size_t to)
{
	// Covers the half-open range [from, to) without a bounds check, so `to` must not exceed the
	// plane's size. The sum is not divided by the length; compare only equal ranges.
	double sum = 0.0;
	for (size_t i = from; i < to; i++)
		sum += (double)plane[i] * plane[i];
	return sum;
}

TEST_F(AudioFilters, SpeexLowersNoiseBetweenToneBursts)
{
	/* white noise with a 1 kHz tone for 200 ms in every second */
	const size_t seconds = 3, total = 48000 * seconds;
	Planes input = noise(total, 0.05f, 7);
	for (auto &plane : input)
		for (size_t i = 0; i < total; i++)
			if (i % 48000 < 9600)
				plane[i] +=
				    0.5f * sinf(2.0f * (float)M_PI * 1000.0f * (float)i / 48000.0f);
	const Planes output =
	    through(filter("noise_suppress_filter", "{\"method\": \"speex\"}"), input);
	// 144000 frames make 140 whole blocks, of which 139 come back: 142336 frames, enough for
	// `gap_to` at 142000. The energies below would read past the end of a shorter output.
	ASSERT_GE(output[0].size(), 96000u + 46000u);

	/* the third second, 20 ms away from the switches */
	const size_t burst_from = 96000 + 960, burst_to = 96000 + 9600 - 960;
	const size_t gap_from = 96000 + 9600 + 960, gap_to = 96000 + 46000;
	// A drop is input over output energy in dB, positive where the filter lowers the sound. Only
	// the difference between gaps and bursts is judged, so a change of level common to both
	// cancels out.
	const double burst_drop = 10.0 * log10(energy(input[0], burst_from, burst_to) /
					       energy(output[0], burst_from, burst_to));
	const double gap_drop =
	    10.0 * log10(energy(input[0], gap_from, gap_to) / energy(output[0], gap_from, gap_to));
	EXPECT_GE(gap_drop - burst_drop, 10.0)
	    << "gaps " << gap_drop << " dB, bursts " << burst_drop;
}

class NvidiaSdkFolder : public AudioFilters
{
      protected:
	void SetUp() override
	{
		// The variable has to be set before the base SetUp, because the search for the runtime is
		// logged while the module loads. `log` is a member and so exists by then.
		setenv("NVAFX_SDK_DIR", "/opt/nvafx-test", 1);
		AudioFilters::SetUp();
	}
	void TearDown() override
	{
		AudioFilters::TearDown();
		unsetenv("NVAFX_SDK_DIR");
	}
	audio_test::LogCapture log;
};

TEST_F(NvidiaSdkFolder, DenoiserRunsSpeexWhileTheRuntimeIsMissing)
{
	const Planes input = noise(4096, 0.3f, 3);
	vek_source_t *ns = filter("noise_suppress_filter", "{\"method\": \"denoiser\"}");
	EXPECT_TRUE(
	    log.has(LOG_INFO, "[noise suppress]: RNNoise disabled, librnnoise.so.0 not found"));
	EXPECT_TRUE(log.has(LOG_INFO, "[noise suppress: 'noise_suppress_filter'] NVAFX SDK redist "
				      "path was found here /opt/nvafx-test"));
	vek_properties_t *props = vek_source_properties(ns);
	vek_property_t *method = vek_properties_get(props, "method");
	ASSERT_EQ(vek_property_list_item_count(method), 5u);
	// With the SDK folder set the list grows from two entries to five. Entries 2 to 4 are the
	// runtime's methods, shown but not selectable.
	for (size_t i = 2; i < 5; i++)
		EXPECT_TRUE(vek_property_list_item_disabled(method, i)) << i;
	EXPECT_FALSE(vek_property_list_item_disabled(method, 0));
	vek_properties_destroy(props);

	vek_source_t *speex = filter("noise_suppress_filter", "{\"method\": \"speex\"}");
	EXPECT_EQ(through(ns, input), through(speex, input));

	/* further updates keep Speex running */
	update(ns, "{\"suppress_level\": -20}");
	// This update names no level, so the match with `speex` below also needs the -20 from the
	// update before to stay in force.
	update(ns, "{\"method\": \"dereverb\"}");
	update(speex, "{\"suppress_level\": -20}");
	const Planes later = noise(4096, 0.3f, 4);
	EXPECT_EQ(through(ns, later), through(speex, later));

	/* destroying right after choosing a method of the runtime returns */
	vek_source_t *fresh = filter("noise_suppress_filter", "{\"method\": \"speex\"}");
	update(fresh, "{\"method\": \"dereverb_denoiser\"}");
	// `fresh` is the newest entry of the fixture's list. It is taken off before the release so
	// that the list never holds a released filter.
	filters.pop_back();
	vek_source_release(fresh);
}

/* The effects runtime is in the SDK folder, but no CUDA driver is on the
 * library path of this program. */
class NvidiaWithoutDriver : public NvidiaSdkFolder
{
      protected:
	void SetUp() override
	{
		// Calls AudioFilters::SetUp directly, since NvidiaSdkFolder::SetUp would put its own
		// folder in the variable. The inherited TearDown still unsets it.
		setenv("NVAFX_SDK_DIR", VEK_NVIDIA_RUNTIMES, 1);
		AudioFilters::SetUp();
	}
};

TEST_F(NvidiaWithoutDriver, MethodsStayDisabled)
{
	EXPECT_TRUE(log.has(LOG_INFO, "[noise suppress]: NVIDIA RTX denoiser disabled, "
				      "redistributable not found"));
	vek_source_t *ns = filter("noise_suppress_filter", "{\"method\": \"denoiser\"}");
	vek_properties_t *props = vek_source_properties(ns);
	vek_property_t *method = vek_properties_get(props, "method");
	ASSERT_EQ(vek_property_list_item_count(method), 5u);
	for (size_t i = 2; i < 5; i++)
		EXPECT_TRUE(vek_property_list_item_disabled(method, i)) << i;
	vek_properties_destroy(props);
}

/* Run under ThreadSanitizer as well. */
using SuppressionThreads = AudioFilters;

TEST_F(SuppressionThreads, MethodChangesWhileAudioFlows)
{
	vek_source_t *ns = filter("noise_suppress_filter", "{\"method\": \"speex\"}");
	std::atomic<bool> stop{false};
	std::atomic<int> blocks{0};
	// From here to the join no ASSERT may be used: returning early would destroy a running
	// std::thread, which ends the program. The loop below is bounded at a million rounds, so an
	// audio thread that gets stuck before 20 blocks shows as a failed count.
	std::thread audio([&] {
		const Planes input = noise(1024, 0.2f, 9);
		uint64_t ts = 1000 * ms;
		while (!stop) {
			suppress(ns, input, ts);
			ts += 21333333;
			blocks++;
		}
	});
	const char *methods[] = {"rnnoise", "denoiser", "speex", "dereverb", "quiet"};
	/* at least 200 changes, and more until blocks went through too */
	for (int round = 0; round < 200 || (blocks < 20 && round < 1000000); round++)
		update(ns, std::string("{\"method\": \"") + methods[round % 5] +
			       "\", \"suppress_level\": " + std::to_string(-(round % 60)) + "}");
	// Must come before the join, as the audio loop has no other way to end.
	stop = true;
	audio.join();
	EXPECT_GE(blocks.load(), 20);
}

} // namespace
