/* Building and loading the settings dialog over the running main window,
 * beside building its bare generated form into a plain dialog, in the same
 * run. The figure is the ratio: what the pages' loaders add to the form, which
 * stays comparable as the pages fill in. */

#include "settings/window-basic-settings.hpp"
#include "ui_VEKBasicSettings.h"
#include "vek64-main-window.hpp"

#include <benchmark/benchmark.h>

#include <util/platform.h>

#include <QCoreApplication>
#include <QDialog>

namespace
{

void BM_SettingsDialog(benchmark::State &state)
{
	VEKBasic *main = bench_main_window("vek-bench-vek64-settings");
	if (!main) {
		state.SkipWithError("the main window did not start");
		return;
	}
	uint64_t formNs = 0, dialogNs = 0;
	int64_t rounds = 0;
	for (auto _ : state) {
		uint64_t t0 = os_gettime_ns();
		{
			QDialog plain(main);
			Ui::VEKBasicSettings form;
			form.setupUi(&plain);
		}
		uint64_t t1 = os_gettime_ns();
		{
			VEKBasicSettings dialog(main);
		}
		uint64_t t2 = os_gettime_ns();
		QCoreApplication::processEvents();
		formNs += t1 - t0;
		dialogNs += t2 - t1;
		rounds++;
	}
	if (rounds) {
		state.counters["form_ms"] = (double)formNs / (double)rounds / 1e6;
		state.counters["dialog_ms"] = (double)dialogNs / (double)rounds / 1e6;
		state.counters["ratio"] = (double)dialogNs / (double)formNs;
	}
}
BENCHMARK(BM_SettingsDialog)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

BENCHMARK_MAIN();
