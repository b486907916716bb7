/* Building and loading the settings dialog over the running main window,
 * beside building its bare generated form into a plain dialog, in the same
 * run; and its Hotkeys page over a large collection beside plain form rows.
 * The figures are the ratios, which stay comparable across machines. */

#include "settings/settings-dialog.hpp"
#include "settings/hotkeys-page.hpp"
#include "ui_VEKBasicSettings.h"
#include "vek64-main-window.hpp"

#include <benchmark/benchmark.h>

#include <util/platform.h>

#include <QCoreApplication>
#include <QDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

#include <string>
#include <vector>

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
			VEKBasicSettings dialog(main, main);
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

/* A collection of scenes and media sources with about 1,000 hotkeys: each
 * scene has its select key, each media source its audio and playback keys. */
/* The main window keeps the scenes; the sources live as long as these
 * references, until the window is taken down. */
std::vector<VEKSource> audio;

size_t MakeHotkeyCollection()
{
	if (audio.empty()) {
		for (int i = 0; i < 200; i++) {
			std::string name = "Bench scene " + std::to_string(i);
			vek_scene_release(vek_scene_create(name.c_str()));
		}
		for (int i = 0; i < 100; i++) {
			std::string name = "Bench audio " + std::to_string(i);
			audio.emplace_back(
			    vek_source_create("ffmpeg_source", name.c_str(), nullptr, nullptr),
			    VEKTakeRef());
		}
	}
	size_t count = 0;
	vek_enum_hotkeys(
	    [](void *data, vek_hotkey_id, vek_hotkey_t *) {
		    ++*static_cast<size_t *>(data);
		    return true;
	    },
	    &count);
	return count;
}

/* Loading the Hotkeys page beside building as many plain label and line-edit
 * rows into a form layout: the ratio is what the page adds per row. */
void BM_HotkeysPage(benchmark::State &state)
{
	VEKBasic *main = bench_main_window("vek-bench-vek64-settings");
	if (!main) {
		state.SkipWithError("the main window did not start");
		return;
	}
	const size_t hotkeys = MakeHotkeyCollection();
	VEKBasicSettings dialog(main, main);
	uint64_t pageNs = 0, formNs = 0;
	int64_t rounds = 0;
	for (auto _ : state) {
		uint64_t t0 = os_gettime_ns();
		dialog.Hotkeys().LoadHotkeys();
		uint64_t t1 = os_gettime_ns();
		{
			QWidget rows;
			auto *layout = new QFormLayout(&rows);
			for (size_t i = 0; i < hotkeys; i++)
				layout->addRow(new QLabel("Hotkey"), new QLineEdit());
		}
		uint64_t t2 = os_gettime_ns();
		/* The replaced rows go with the event loop. */
		QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
		pageNs += t1 - t0;
		formNs += t2 - t1;
		rounds++;
	}
	if (rounds) {
		state.counters["hotkeys"] = (double)hotkeys;
		state.counters["page_ms"] = (double)pageNs / (double)rounds / 1e6;
		state.counters["form_ms"] = (double)formNs / (double)rounds / 1e6;
		state.counters["ratio"] = (double)pageNs / (double)formNs;
	}
}
BENCHMARK(BM_HotkeysPage)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
	return bench_main_window_main(argc, argv, [] { audio.clear(); });
}
