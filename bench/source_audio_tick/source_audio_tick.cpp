/* The core's audio tick at 48 kHz stereo with every source on all six
 * tracks: each source pushes one tick's block, then the tick renders, mixes
 * and consumes them. Ten sources beside one; the figure is the cost of a
 * tick as a share of the tick's real duration (1024 frames at 48 kHz). The
 * core's audio thread is held at its first wait, so only the benchmark
 * ticks. */
#include "rate-reporter.hpp"

#include <benchmark/benchmark.h>

#include <util/platform.h>
#include <vek-internal.h>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace
{

constexpr uint32_t rate = 48000;
constexpr size_t channels = 2;

uint64_t ticks_ns(uint64_t ticks)
{
	return (uint64_t)((unsigned __int128)ticks * AUDIO_OUTPUT_FRAMES * 1000000000u / rate);
}

struct HeldClock {
	std::mutex mutex;
	std::condition_variable cond;
	bool released = false;

	static uint64_t now(void *) { return os_gettime_ns(); }
	static void sleep_to(void *param, uint64_t t)
	{
		auto *self = static_cast<HeldClock *>(param);
		{
			std::unique_lock lock(self->mutex);
			self->cond.wait(lock, [&] { return self->released; });
		}
		os_sleepto_ns(t);
	}
	void release()
	{
		std::lock_guard lock(mutex);
		released = true;
		cond.notify_all();
	}
};

HeldClock held;

bool start_core()
{
	if (!vek_startup("en-US", nullptr, nullptr))
		return false;
	struct vek_audio_info2 oai = {};
	oai.samples_per_sec = rate;
	oai.speakers = SPEAKERS_STEREO;
	const audio_output_clock clock = {HeldClock::now, HeldClock::sleep_to, &held};
	if (!vek_reset_audio_with_clock(&oai, &clock))
		return false;

	struct vek_source_info info = {};
	info.id = "bench_audio";
	info.type = VEK_SOURCE_TYPE_INPUT;
	info.output_flags = VEK_SOURCE_AUDIO;
	info.get_name = [](void *) { return "bench"; };
	info.create = [](vek_data_t *, vek_source_t *) -> void * {
		static int data;
		return &data;
	};
	info.destroy = [](void *) {};
	vek_register_source(&info);
	return true;
}

void BM_AudioTick(benchmark::State &state)
{
	const size_t count = (size_t)state.range(0);
	std::vector<vek_source_t *> sources;
	for (size_t i = 0; i < count; i++) {
		vek_source_t *s = vek_source_create_private("bench_audio", "bench", nullptr);
		vek_source_set_audio_mixers(s, 0x3F);
		vek_set_output_source((uint32_t)i, s);
		sources.push_back(s);
	}

	std::vector<float> plane(AUDIO_OUTPUT_FRAMES, 0.01f);
	struct vek_source_audio block = {};
	for (size_t ch = 0; ch < channels; ch++)
		block.data[ch] = reinterpret_cast<const uint8_t *>(plane.data());
	block.frames = AUDIO_OUTPUT_FRAMES;
	block.format = AUDIO_FORMAT_FLOAT_PLANAR;
	block.speakers = SPEAKERS_STEREO;
	block.samples_per_sec = rate;

	static float tracks[MAX_AUDIO_MIXES][channels][AUDIO_OUTPUT_FRAMES];
	struct audio_output_data mixes[MAX_AUDIO_MIXES] = {};
	for (size_t m = 0; m < MAX_AUDIO_MIXES; m++)
		for (size_t ch = 0; ch < channels; ch++)
			mixes[m].data[ch] = tracks[m][ch];

	/* the pushed blocks' times follow the clock, as a device's would */
	const uint64_t base = os_gettime_ns();
	uint64_t n = 0;
	bool delivered = true;
	for (auto _ : state) {
		const uint64_t start = base + ticks_ns(n), end = base + ticks_ns(n + 1);
		block.timestamp = start;
		for (vek_source_t *s : sources)
			vek_source_output_audio(s, &block);
		uint64_t out = 0;
		delivered =
		    core_audio_render_tick(nullptr, start, end, &out, 0x3F, mixes) && delivered;
		n++;
	}
	if (!delivered)
		state.SkipWithError("a tick delivered nothing");
	state.SetItemsProcessed(state.iterations());

	for (size_t i = 0; i < count; i++)
		vek_set_output_source((uint32_t)i, nullptr);
	for (vek_source_t *s : sources)
		vek_source_release(s);
}

BENCHMARK(BM_AudioTick)->Arg(1)->Arg(10)->Unit(benchmark::kMicrosecond)->UseRealTime();

/* Prints as usual and keeps each run's ticks per second. */
} // namespace

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	if (!start_core()) {
		fprintf(stderr, "the core's audio did not start\n");
		return 1;
	}

	rate_reporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	benchmark::Shutdown();

	held.release();
	vek_shutdown();

	const double tick_s = (double)ticks_ns(1) / 1e9;
	for (const char *n : {"1", "10"}) {
		const double ticks =
		    reporter.per_second[std::string("BM_AudioTick/") + n + "/real_time"];
		if (ticks > 0)
			printf("%s source(s), 6 tracks, 48 kHz stereo: %.1f us per tick, %.3f%% "
			       "of the tick's %.2f ms\n",
			       n, 1e6 / ticks, 100.0 / ticks / tick_s, tick_s * 1e3);
	}
	return 0;
}
