/* Noise suppression with libraries of the NVIDIA audio-effects runtime's
 * and the CUDA driver's names and entry points: the loader's verdicts and
 * what the effects do to the audio. */

#include "noise_suppress_test.hpp"

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

using namespace audio_filters_test;

namespace
{

constexpr uint64_t nv_ms = 1000000;
const std::string runtimes = VEK_NVIDIA_RUNTIMES;

/* The runtimes a case starts with and what they are told to do. */
struct Runtime {
	// The cases fill this struct by position, `sdk` first and `cuda` second, or by field name in
	// declaration order. Reordering the fields would break them.
	const char *sdk = VEK_NVIDIA_RUNTIMES; /* null: unset */
	const char *cuda = VEK_NVIDIA_RUNTIMES "/libcuda.so.1";
	const char *fail = nullptr; /* an entry point of either library */
	int status = 0;
	// The frame shape that the audio library reports. One channel and 480 samples, 10 ms at 48000
	// Hz, is the shape the filter accepts.
	unsigned channels = 1, samples = 480;
	bool switch_context = false;
};

class NvidiaAudioFx : public AudioFilters
{
      protected:
	// Loads nothing, so that a test can choose its Runtime first. Tests on this class have to call
	// start() themselves.
	void SetUp() override {}
	void TearDown() override
	{
		// The module goes before the test gives up its own references to the two libraries. The
		// handles are not reset here, so a test that calls TearDown itself must null them, or the
		// fixture's own TearDown closes them again.
		AudioFilters::TearDown();
		if (audiofx)
			dlclose(audiofx);
		if (cuda)
			dlclose(cuda);
		unsetenv("NVAFX_SDK_DIR");
	}

	/* Loads the module against the runtimes as `rt` sets them up; the
	 * test holds its own reference so the controls can be set first. */
	void start(const Runtime &rt)
	{
		if (rt.sdk)
			setenv("NVAFX_SDK_DIR", rt.sdk, 1);
		else
			unsetenv("NVAFX_SDK_DIR");
		// dlopen counts references: if the module opens the same file later, it gets this same
		// instance, with the controls already set on it.
		cuda = dlopen(rt.cuda, RTLD_NOW | RTLD_LOCAL);
		ASSERT_NE(cuda, nullptr) << dlerror();
		audiofx = dlopen((runtimes + "/libnv_audiofx.so").c_str(), RTLD_NOW | RTLD_LOCAL);
		ASSERT_NE(audiofx, nullptr) << dlerror();
		set_fn = reinterpret_cast<decltype(set_fn)>(dlsym(audiofx, "nvafx_double_set"));
		calls_fn =
		    reinterpret_cast<decltype(calls_fn)>(dlsym(audiofx, "nvafx_double_calls"));
		auto cuda_fail =
		    reinterpret_cast<void (*)(const char *, int)>(dlsym(cuda, "cuda_double_fail"));
		ASSERT_TRUE(set_fn && calls_fn && cuda_fail);
		// The prefix picks the library that is to fail: "cuInit" goes to the CUDA one,
		// "NvAFX_CreateEffect" to the audio one. The other library gets null, which means no
		// failure.
		const bool on_cuda = rt.fail && strncmp(rt.fail, "cu", 2) == 0;
		cuda_fail(on_cuda ? rt.fail : nullptr, rt.status);
		set_fn(on_cuda ? nullptr : rt.fail, rt.status, rt.channels, rt.samples,
		       rt.switch_context);
		// Some verdicts are printed and not logged, so stdout is captured while the module loads.
		// The capture starts after the ASSERTs above, so an early return cannot leave it open.
		testing::internal::CaptureStdout();
		AudioFilters::SetUp();
		out = testing::internal::GetCapturedStdout();
	}

	/* The runtime's calls since the last look. */
	std::string calls()
	{
		char text[8192];
		// `live` is the number of effects in existence, and it is brought up to date only here.
		// Call this before reading it.
		live = calls_fn(text, sizeof(text));
		return text;
	}
	// Reaches the audio library only, so "cu" names have no effect here. It also puts the frame
	// shape back to 1 channel and 480 samples; fail(nullptr, 0) clears a failure.
	void fail(const char *entry, int status) { set_fn(entry, status, 1, 480, 0); }

	/* Whether the method list offers the runtime's three methods. */
	bool offered(vek_source_t *ns)
	{
		vek_properties_t *props = vek_source_properties(ns);
		vek_property_t *method = vek_properties_get(props, "method");
		// Entries 2 to 4 are looked at only if the list has five, and the loop stops at the first
		// disabled one.
		bool all = vek_property_list_item_count(method) == 5;
		for (size_t i = 2; all && i < 5; i++)
			all = !vek_property_list_item_disabled(method, i);
		vek_properties_destroy(props);
		return all;
	}

	/* Feeds steady 10 ms blocks until the filter hands back `factor`
	 * times the input, the initialisation thread having finished; bounded
	 * generously. */
	bool until_scaled(vek_source_t *ns, float factor, uint32_t frames = 480)
	{
		const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
		while (std::chrono::steady_clock::now() < give_up) {
			const Output o = suppress(ns, steady(frames, 0.4f, -0.2f), ts);
			ts += 10 * nv_ms;
			// Judges the last sample of each channel, the newest in the block. With factor 0.5 it
			// waits for 0.2 and -0.1. `ts` moves on with each call, so a test can go on feeding
			// from it without a gap.
			if (o.returned && std::fabs(o.planes[0].back() - 0.4f * factor) < 1e-3f &&
			    std::fabs(o.planes[1].back() + 0.2f * factor) < 1e-3f)
				return true;
			std::this_thread::yield();
		}
		return false;
	}

	void *audiofx = nullptr, *cuda = nullptr;
	void (*set_fn)(const char *, int, unsigned, unsigned, int) = nullptr;
	int (*calls_fn)(char *, size_t) = nullptr;
	int live = 0;
	uint64_t ts = 1000 * nv_ms;
	std::string out;
	audio_test::LogCapture log;
};

const std::string not_found =
    "[noise suppress]: NVIDIA RTX denoiser disabled, redistributable not found";

TEST_F(NvidiaAudioFx, LoaderVerdicts)
{
	// The cases keep only a pointer to this text, so the string must outlive them.
	const std::string long_dir(259, 'd');
	const struct {
		const char *name;
		Runtime rt;
		// 0 marks a line that is looked for in the captured stdout and not in the log.
		int level;
		std::string
		    line; /* logged, or printed when it starts with "[noise suppress]: Couldn't" */
	} cases[] = {
	    {"unset", {nullptr}, LOG_INFO, not_found},
	    {"empty", {""}, LOG_INFO, not_found},
	    {"259 characters", {long_dir.c_str()}, LOG_INFO, not_found},
	    {"by name when the folder lacks it",
	     {"/"},
	     LOG_INFO,
	     "[noise suppress]: NVIDIA RTX AUDIO FX enabled"},
	    {"entry point missing",
	     {VEK_NVIDIA_RUNTIMES "/omit-audio"},
	     0,
	     "[noise suppress]: Couldn't load NvAFX_Reset from libnv_audiofx.so: "},
	    {"driver call missing",
	     {VEK_NVIDIA_RUNTIMES, VEK_NVIDIA_RUNTIMES "/omit-cuda/libcuda.so.1"},
	     0,
	     "[noise suppress]: Couldn't load cuInit from libcuda.so.1: "},
	    {"cuInit",
	     {.fail = "cuInit", .status = 100},
	     LOG_ERROR,
	     "[noise suppress]: NVIDIA RTX AUDIO FX disabled, CUDA error 100"},
	    {"cuCtxGetCurrent",
	     {.fail = "cuCtxGetCurrent", .status = 3},
	     LOG_ERROR,
	     "[noise suppress]: NVIDIA RTX AUDIO FX disabled, CUDA error 3"},
	    {"cuCtxPopCurrent",
	     {.fail = "cuCtxPopCurrent", .status = 201, .switch_context = true},
	     LOG_ERROR,
	     "[noise suppress]: NVIDIA RTX AUDIO FX disabled, CUDA error 201"},
	    {"unsupported GPU",
	     {.fail = "NvAFX_CreateEffect", .status = 11},
	     LOG_INFO,
	     "[noise suppress]: NVIDIA RTX AUDIO FX disabled: unsupported GPU"},
	    {"creation",
	     {.fail = "NvAFX_CreateEffect", .status = -17},
	     LOG_ERROR,
	     "[noise suppress]: NVIDIA RTX AUDIO FX disabled, error -17"},
	    {"destruction",
	     {.fail = "NvAFX_DestroyEffect", .status = -1},
	     LOG_ERROR,
	     "[noise suppress]: NVIDIA RTX AUDIO FX disabled, error -1"},
	    {"a context of its own",
	     {.switch_context = true},
	     LOG_INFO,
	     "[noise suppress]: NVIDIA RTX AUDIO FX enabled"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		start(c.rt);
		// A failed ASSERT inside start() returns only from start(), so the test has to check for
		// it before using the libraries.
		if (HasFatalFailure())
			return;
		const bool enabled = c.line == "[noise suppress]: NVIDIA RTX AUDIO FX enabled";
		// A printed line is compared from its start only, because the text after the colon comes
		// from the dynamic loader and varies.
		if (c.level)
			EXPECT_TRUE(log.has(c.level, c.line)) << out;
		else
			EXPECT_EQ(out.rfind(c.line, 0), 0u) << out;
		// With the variable set to the real folder, the list can show the runtime's methods in
		// every case. Whether they can be chosen then depends on the verdict reached while
		// loading, not on the folder.
		setenv("NVAFX_SDK_DIR", runtimes.c_str(), 1);
		vek_source_t *ns = filter("noise_suppress_filter", "{\"method\": \"speex\"}");
		EXPECT_EQ(offered(ns), enabled);
		// Each round needs a freshly loaded module, so the test tears down by hand. The fixture's
		// own TearDown runs once more at the end, and clearing the lists and handles leaves it
		// nothing to release twice.
		TearDown();
		filters.clear();
		clocks.clear();
		audiofx = cuda = nullptr;
	}
}

class NvidiaEffects : public NvidiaAudioFx
{
      protected:
	void SetUp() override
	{
		// The loader's check creates and destroys an effect of its own. Reading the calls here
		// discards those entries, so a test sees only what its filter does.
		start({});
		if (!HasFatalFailure())
			calls();
	}
};

TEST_F(NvidiaEffects, DenoiserHalvesTenMillisecondsLate)
{
	vek_source_t *ns = filter("noise_suppress_filter", "{\"method\": \"denoiser\"}");
	EXPECT_TRUE(offered(ns));
	ASSERT_TRUE(until_scaled(ns, 0.5f));
	const std::string model = runtimes + "/models/denoiser_48k.trtpkg";
	const std::string per_channel = "NvAFX_CreateEffect denoiser\n"
					"NvAFX_SetU32 input_sample_rate 48000\n"
					"NvAFX_SetFloat intensity_ratio 1\n"
					"NvAFX_SetString model_path " +
					model + "\nNvAFX_Load " + model + "\n";
	// One effect per channel, hence the same sequence twice for stereo. The frame shape is asked
	// for once, after both.
	EXPECT_EQ(calls(), per_channel + per_channel +
			       "NvAFX_GetU32 num_input_channels\n"
			       "NvAFX_GetU32 num_input_samples_per_frame\n");
	EXPECT_EQ(live, 2);

	// Each sample of the ramp differs from the others on its channel, so a shift by even one frame
	// would show, as would swapped channels. A block of 480 is exactly one segment and comes back
	// in the same call, stamped 10 ms earlier.
	Planes ramp(2, std::vector<float>(480));
	for (size_t i = 0; i < 480; i++) {
		ramp[0][i] = (float)i / 960.0f;
		ramp[1][i] = -(float)i / 480.0f;
	}
	const Output o = suppress(ns, ramp, ts);
	ASSERT_TRUE(o.returned);
	EXPECT_EQ(o.timestamp, ts - 10 * nv_ms);
	for (size_t i = 0; i < 480; i++) {
		EXPECT_FLOAT_EQ(o.planes[0][i], ramp[0][i] * 0.5f) << i;
		EXPECT_FLOAT_EQ(o.planes[1][i], ramp[1][i] * 0.5f) << i;
	}

	/* the intensity reaches every effect without new ones; another
	 * method makes new ones with its model; Speex and back keeps them */
	update(ns, "{\"method\": \"denoiser\", \"intensity\": 0.5}");
	EXPECT_EQ(calls(),
		  "NvAFX_SetFloat intensity_ratio 0.5\nNvAFX_SetFloat intensity_ratio 0.5\n");
	update(ns, "{\"method\": \"dereverb\", \"intensity\": 0.5}");
	const std::string dereverb = runtimes + "/models/dereverb_48k.trtpkg";
	const std::string made = calls();
	// A find() result of 0 means the text begins this way: both old effects are gone before the
	// first new one is created.
	EXPECT_EQ(made.find("NvAFX_DestroyEffect denoiser\nNvAFX_DestroyEffect denoiser\n"
			    "NvAFX_CreateEffect dereverb\n"),
		  0u)
	    << made;
	EXPECT_NE(made.find("NvAFX_Load " + dereverb), std::string::npos) << made;
	EXPECT_EQ(live, 2);
	ASSERT_TRUE(until_scaled(ns, 0.25f));
	update(ns, "{\"method\": \"speex\"}");
	update(ns, "{\"method\": \"dereverb_denoiser\"}");
	ASSERT_TRUE(until_scaled(ns, 0.125f));
}

TEST_F(NvidiaEffects, At44100ResampledTo480AndBack)
{
	ASSERT_TRUE(reset_rate(44100));
	vek_source_t *ns = filter("noise_suppress_filter", "{\"method\": \"denoiser\"}");
	// 441 frames at 44100 Hz last 10 ms, as 480 do at 48000. The steady level survives the
	// resampling, so the factor can be checked as before.
	ASSERT_TRUE(until_scaled(ns, 0.5f, 441));
}

TEST_F(NvidiaEffects, MonoParentRunsOneEffect)
{
	vek_source_t *parent = make("audio_input", "mono");
	// The parent's layout is mono once this audio has arrived, and the filter is created after
	// that. The ASSERT below guards this order.
	push(parent, 1000 * nv_ms, {0.3f});
	ASSERT_EQ(vek_source_get_speaker_layout(parent), SPEAKERS_MONO);
	vek_source_t *ns = filter("noise_suppress_filter", "{\"method\": \"denoiser\"}", parent);
	/* the second channel becomes the first's result */
	const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	Output o;
	while (std::chrono::steady_clock::now() < give_up) {
		o = suppress(ns, steady(480, 0.4f, -0.2f), ts);
		ts += 10 * nv_ms;
		// The second input channel is negative and turns positive only when it takes the first
		// one's result, 0.4 * 0.5 = 0.2. until_scaled() cannot be used, as it would wait for -0.1
		// there.
		if (o.returned && o.planes[1].back() > 0.0f)
			break;
		std::this_thread::yield();
	}
	ASSERT_TRUE(o.returned);
	EXPECT_EQ(o.planes, steady(480, 0.2f, 0.2f));
}

TEST_F(NvidiaEffects, RunFailureStopsTheEffectsUntilTheNextChange)
{
	vek_source_t *ns = filter("noise_suppress_filter", "{\"method\": \"denoiser\"}");
	ASSERT_TRUE(until_scaled(ns, 0.5f));
	fail("NvAFX_Run", 1);
	suppress(ns, steady(480, 0.4f, -0.2f), ts);
	ts += 10 * nv_ms;
	EXPECT_TRUE(log.has(LOG_DEBUG, "[noise suppress: 'noise_suppress_filter'] NvAFX_Run() "
				       "failed, error NVAFX_STATUS_FAILED.\nThis can occur when "
				       "changing the FX and is not consequential."));
	// The library works again from here, yet the next block must come back unchanged: the filter
	// does not retry by itself. Only the new method below starts effects again.
	fail(nullptr, 0);
	EXPECT_EQ(suppress(ns, steady(480, 0.4f, -0.2f), ts).planes, steady(480, 0.4f, -0.2f));
	ts += 10 * nv_ms;
	update(ns, "{\"method\": \"dereverb\"}");
	ASSERT_TRUE(until_scaled(ns, 0.25f));
}

class NvidiaShape : public NvidiaAudioFx
{
};

TEST_F(NvidiaShape, OtherFrameShapesFallBackToSpeex)
{
	const struct {
		unsigned channels, samples;
		std::string line;
	} cases[] = {
	    {1, 960,
	     "[noise suppress: 'noise_suppress_filter'] The number of samples per frame has "
	     "changed from 480 (= 10 ms) ==> update code"},
	    {2, 480,
	     "[noise suppress: 'noise_suppress_filter'] The number of channels is not 1 in the "
	     "sdk any more ==> update code"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.line);
		Runtime rt;
		rt.channels = c.channels;
		rt.samples = c.samples;
		start(rt);
		if (HasFatalFailure())
			return;
		vek_source_t *ns = filter("noise_suppress_filter", "{\"method\": \"denoiser\"}");
		const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
		// The shape is checked on another thread, so the line may appear some time after the
		// filter is created. The wait ends after 20 seconds at the latest, and the ASSERT then
		// reports a missing line.
		while (!log.has(LOG_ERROR, c.line) && std::chrono::steady_clock::now() < give_up)
			std::this_thread::yield();
		ASSERT_TRUE(log.has(LOG_ERROR, c.line));
		/* the filter falls back as it logs the line */
		update(ns, "{\"method\": \"denoiser\"}");
		vek_source_t *speex = filter("noise_suppress_filter", "{\"method\": \"speex\"}");
		std::vector<Planes> through_ns, through_speex;
		for (int k = 0; k < 20; k++) {
			// (k * 7) % 5 - 2 runs through -2, 0, 2, -1, 1, so the left channel steps through
			// -0.6, 0, 0.6, -0.3 and 0.3 in turn. Both filters get the same blocks and times, so
			// equal output means `ns` runs plain Speex.
			const Planes in = steady(480, 0.3f * (float)((k * 7) % 5 - 2), 0.1f);
			through_ns.push_back(suppress(ns, in, ts).planes);
			through_speex.push_back(suppress(speex, in, ts).planes);
			ts += 10 * nv_ms;
		}
		EXPECT_EQ(through_ns, through_speex);
		TearDown();
		filters.clear();
		clocks.clear();
		audiofx = cuda = nullptr;
	}
}

/* Run under ThreadSanitizer as well. */
using NvidiaSwitchThreads = NvidiaEffects;

TEST_F(NvidiaSwitchThreads, MethodChangesWhileAudioFlows)
{
	vek_source_t *ns = filter("noise_suppress_filter", "{\"method\": \"denoiser\"}");
	ASSERT_TRUE(until_scaled(ns, 0.5f));
	std::atomic<bool> stop{false};
	std::atomic<int> blocks{0};
	std::thread audio([&] {
		// The thread counts on a copy of `ts`, continuing where until_scaled() stopped without
		// writing to the fixture's member.
		uint64_t at = ts;
		while (!stop) {
			suppress(ns, steady(480, 0.4f, -0.2f), at);
			at += 10 * nv_ms;
			blocks++;
		}
	});
	const char *methods[] = {"dereverb", "denoiser", "speex", "dereverb_denoiser"};
	// At least 200 changes, then on until 20 blocks have passed. The limit of a million rounds
	// turns a stuck audio thread into a failed count and not an endless loop.
	for (int round = 0; round < 200 || (blocks < 20 && round < 1000000); round++)
		update(ns, std::string("{\"method\": \"") + methods[round % 4] +
			       "\", \"intensity\": " + std::to_string((round % 10) / 10.0) + "}");
	stop = true;
	audio.join();
	EXPECT_GE(blocks.load(), 20);
	// Called only to refresh `live`. Two effects, one per channel, must remain whichever method
	// came last, since Speex keeps the existing ones; more would mean that a change left old
	// effects behind.
	calls();
	EXPECT_EQ(live, 2);
}

} // namespace
