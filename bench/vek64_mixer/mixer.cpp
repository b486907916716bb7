/* 100 audio sources activated into the main window's mixer (the queued
 * activation signals, the sorted insert and the layout) beside the same 100
 * strips made and added to a layout directly. The figure is the ratio. */

#include "vek64-main-window.hpp"
#include "widgets/volume-control.hpp"

#include <benchmark/benchmark.h>

#include <util/platform.h>

#include <QCoreApplication>
#include <QVBoxLayout>

#include <cstdio>
#include <string>
#include <vector>

namespace
{

// Both benchmarks draw on one list of inactive sources, which Sources builds on first use together
// with the main window. The first activates them and runs the event loop until the mixer holds a
// strip for each, then deactivates them off the clock. The second builds the strips itself from
// the same sources. Each leaves its mean milliseconds in a global, which main compares after the
// run.
constexpr int sourceCount = 100;

/* The window and its 100 inactive audio sources; empty when it did not
 * start. */
std::vector<vek_source_t *> &Sources(VEKBasic *&main)
{
	// Declared ahead of the list, because the list's initialiser sets it; later calls only hand
	// both out again.
	static VEKBasic *window = nullptr;
	static std::vector<vek_source_t *> sources = [] {
		std::vector<vek_source_t *> list;
		window = bench_main_window("vek-bench-vek64-mixer");
		if (!window)
			return list;
		struct vek_source_info info = {};
		info.id = "mixer_bench_audio";
		info.type = VEK_SOURCE_TYPE_INPUT;
		info.output_flags = VEK_SOURCE_AUDIO;
		info.get_name = [](void *) { return "mixer bench audio"; };
		info.create = [](vek_data_t *, vek_source_t *) -> void * {
			// One static int serves as the data of all the sources, so create returns non-null
			// without allocating and destroy has nothing to free.
			static int data;
			return &data;
		};
		info.destroy = [](void *) {};
		vek_register_source(&info);
		/* Names in reverse order: each insert goes before the others. */
		for (int i = sourceCount; i > 0; i--) {
			// Adding 1000 keeps every number at four digits, so text order matches number order:
			// 1100 comes first and 1001 last, whereas plain "100" would sort before "99".
			std::string name = "bench audio " + std::to_string(1000 + i);
			list.push_back(vek_source_create("mixer_bench_audio", name.c_str(), nullptr,
							 nullptr));
		}
		return list;
	}();
	main = window;
	return sources;
}

// Strips is the mixer's total, not the number added: the loop ends only on an exact match, so
// callers add the strips that were there before.
void RunUntil(VEKBasic *main, size_t strips)
{
	while (main->Mixer().MixerStrips().size() != strips)
		QCoreApplication::processEvents();
}

double mixerMs, directMs;

void BM_ActivateIntoMixer(benchmark::State &state)
{
	VEKBasic *main;
	auto &sources = Sources(main);
	if (sources.empty()) {
		state.SkipWithError("the main window did not start");
		return;
	}
	const size_t before = main->Mixer().MixerStrips().size();
	uint64_t ns = 0;
	for (auto _ : state) {
		uint64_t t0 = os_gettime_ns();
		for (vek_source_t *source : sources)
			vek_source_inc_active(source);
		RunUntil(main, before + sources.size());
		ns += os_gettime_ns() - t0;
		state.PauseTiming();
		for (vek_source_t *source : sources)
			vek_source_dec_active(source);
		RunUntil(main, before);
		state.ResumeTiming();
	}
	// Nanoseconds to milliseconds per round: 500,000,000 ns over 10 rounds gives 50 ms.
	mixerMs = (double)ns / (double)state.iterations() / 1e6;
	state.counters["ms"] = mixerMs;
}
BENCHMARK(BM_ActivateIntoMixer)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_StripsIntoLayout(benchmark::State &state)
{
	VEKBasic *main;
	auto &sources = Sources(main);
	if (sources.empty()) {
		state.SkipWithError("the main window did not start");
		return;
	}
	QWidget holder;
	auto *layout = new QVBoxLayout(&holder);
	uint64_t ns = 0;
	for (auto _ : state) {
		std::vector<VolControl *> strips;
		uint64_t t0 = os_gettime_ns();
		for (vek_source_t *source : sources) {
			auto *strip = new VolControl(source, true, false);
			layout->addWidget(strip);
			strips.push_back(strip);
		}
		// Inside the timed part, so that events posted by adding the strips count here as they do
		// on the mixer's side.
		QCoreApplication::processEvents();
		ns += os_gettime_ns() - t0;
		state.PauseTiming();
		// Deleting a widget also takes it out of its layout, so each round starts with an empty
		// one.
		for (VolControl *strip : strips)
			delete strip;
		QCoreApplication::processEvents();
		state.ResumeTiming();
	}
	directMs = (double)ns / (double)state.iterations() / 1e6;
	state.counters["ms"] = directMs;
}
BENCHMARK(BM_StripsIntoLayout)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
	const int status = bench_main_window_main(argc, argv, [] {
		VEKBasic *main;
		for (vek_source_t *source : Sources(main))
			vek_source_release(source);
	});
	// Both stay zero until their benchmark has finished, so a filtered or skipped side prints no
	// ratio.
	if (mixerMs > 0 && directMs > 0)
		printf("%d audio sources: into the mixer %.1f ms against strips into a layout "
		       "%.1f ms (ratio %.2f)\n",
		       sourceCount, mixerMs, directMs, mixerMs / directMs);
	return status;
}
