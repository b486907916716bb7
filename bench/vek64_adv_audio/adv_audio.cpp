/* Opening the advanced audio dialog with 100 active audio sources listed,
 * beside building the same 100 rows of widgets (labels, volume boxes on a
 * stack, mono box, balance slider, sync box, monitoring list, six track
 * boxes) into a QGridLayout directly. The figure is the ratio of openings
 * per second. */

#include "rate-reporter.hpp"
#include "vek64-app.hpp"
#include "dialogs/advanced-audio.hpp"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>

#include <cstdio>
#include <vector>

namespace
{

constexpr int rows = 100;

/* The core with audio and 100 active sources of an audio-only kind. */
void StartCore()
{
	static bool started = [] {
		bench_application();
		if (!vek_startup("en-US", "/tmp", nullptr))
			return false;
		struct vek_audio_info2 oai = {};
		oai.samples_per_sec = 48000;
		oai.speakers = SPEAKERS_STEREO;
		if (!vek_reset_audio2(&oai))
			return false;
		struct vek_source_info info = {};
		info.id = "bench_audio";
		info.type = VEK_SOURCE_TYPE_INPUT;
		info.output_flags = VEK_SOURCE_AUDIO;
		info.get_name = [](void *) { return "bench audio"; };
		info.create = [](vek_data_t *, vek_source_t *) -> void * {
			static int data;
			return &data;
		};
		info.destroy = [](void *) {};
		vek_register_source(&info);
		for (int i = 0; i < rows; i++) {
			char name[32];
			snprintf(name, sizeof(name), "audio %03d", i);
			vek_source_t *source = vek_source_create("bench_audio", name, nullptr,
								 nullptr);
			vek_source_inc_active(source);
		}
		return true;
	}();
	if (!started) {
		fprintf(stderr, "the core did not start\n");
		exit(1);
	}
}

void BM_OpenAdvAudio(benchmark::State &state)
{
	StartCore();
	size_t listed = 0;
	for (auto _ : state) {
		{
			VEKBasicAdvAudio dialog(nullptr, SourceDialogParts());
			listed = dialog.Rows().size();
		}
		/* The rows' widgets go later: count their deletion too, as the
		 * plain grid's end does. */
		QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	}
	state.SetItemsProcessed(state.iterations());
	state.counters["rows"] = (double)listed;
}
BENCHMARK(BM_OpenAdvAudio)->Unit(benchmark::kMillisecond);

void BM_PlainGrid(benchmark::State &state)
{
	StartCore();
	for (auto _ : state) {
		QWidget window;
		auto *grid = new QGridLayout(&window);
		for (int r = 0; r < rows; r++) {
			int c = 0;
			grid->addWidget(new QLabel, r, c++);
			grid->addWidget(new QLabel("audio"), r, c++);
			grid->addWidget(new QLabel("Active"), r, c++);
			auto *stack = new QStackedWidget;
			stack->addWidget(new QDoubleSpinBox);
			stack->addWidget(new QSpinBox);
			grid->addWidget(stack, r, c++);
			grid->addWidget(new QCheckBox, r, c++);
			auto *balance = new QWidget;
			auto *balanceLayout = new QHBoxLayout(balance);
			balanceLayout->addWidget(new QLabel("L"));
			balanceLayout->addWidget(new QSlider(Qt::Horizontal));
			balanceLayout->addWidget(new QLabel("R"));
			grid->addWidget(balance, r, c++);
			grid->addWidget(new QSpinBox, r, c++);
			auto *monitoring = new QComboBox;
			monitoring->addItems({"none", "monitor only", "both"});
			grid->addWidget(monitoring, r, c++);
			auto *tracks = new QWidget;
			auto *tracksLayout = new QHBoxLayout(tracks);
			for (int i = 0; i < 6; i++)
				tracksLayout->addWidget(new QCheckBox(QString::number(i + 1)));
			grid->addWidget(tracks, r, c++);
		}
		benchmark::DoNotOptimize(grid->count());
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainGrid)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	rate_reporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	benchmark::Shutdown();

	const double dialog_rate = reporter.per_second["BM_OpenAdvAudio"];
	const double plain_rate = reporter.per_second["BM_PlainGrid"];
	if (dialog_rate > 0 && plain_rate > 0)
		printf("100 audio rows: dialog %.1f openings/s, plain grid %.1f/s, ratio %.2f\n",
		       dialog_rate, plain_rate, plain_rate / dialog_rate);
	return 0;
}
