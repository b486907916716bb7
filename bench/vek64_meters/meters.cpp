/* One tick of the meters' shared timer for 24 stereo meters: each meter's
 * bar area invalidated and repainted on Qt's offscreen platform, levels
 * changing between ticks. Beside it, the same rectangles (zones, held
 * peak, loudness mark and input indicator of every bar) filled with
 * QPainter into an image. The figure is the ratio of ticks per second. */

#include "rate-reporter.hpp"
#include "vek64-app.hpp"
#include "widgets/volume-meter.hpp"

#include <benchmark/benchmark.h>

#include <QGridLayout>
#include <QImage>
#include <QPainter>
#include <QTimerEvent>

#include <cstdio>
#include <memory>
#include <vector>

namespace
{

constexpr int meters = 24;
constexpr int width = 300, height = 40;

/* Levels that move each tick, so the bars change. */
void StoreLevels(const std::vector<VolumeMeter *> &list, int tick)
{
	float magnitude[MAX_AUDIO_CHANNELS], peak[MAX_AUDIO_CHANNELS], input[MAX_AUDIO_CHANNELS];
	for (size_t m = 0; m < list.size(); m++) {
		const float level = -50.0f + (float)((tick * 7 + m * 3) % 50);
		for (int ch = 0; ch < MAX_AUDIO_CHANNELS; ch++) {
			magnitude[ch] = level - 6.0f;
			peak[ch] = level;
			input[ch] = level + 1.0f;
		}
		list[m]->StoreLevels(magnitude, peak, input);
	}
}

/* Counts the meters' paint events, to show every tick repaints them all. */
struct PaintCounter : QObject {
	long paints = 0;
	bool eventFilter(QObject *, QEvent *event) override
	{
		if (event->type() == QEvent::Paint)
			paints++;
		return false;
	}
};

void BM_MeterTimerTick(benchmark::State &state)
{
	bench_application();
	QWidget window;
	auto *grid = new QGridLayout(&window);
	std::vector<VolumeMeter *> list;
	PaintCounter counter;
	for (int i = 0; i < meters; i++) {
		auto *meter = new VolumeMeter();
		meter->installEventFilter(&counter);
		meter->setFixedSize(width, height);
		grid->addWidget(meter, i % 12, i / 12);
		list.push_back(meter);
	}
	window.show();
	/* The first full repaint lays the meters out. */
	QCoreApplication::processEvents();
	VolumeMeterTimer *timer = VolumeMeter::SharedTimer();
	timer->stop();

	counter.paints = 0;
	int tick = 0;
	for (auto _ : state) {
		StoreLevels(list, tick++);
		QTimerEvent event(timer->timerId());
		QCoreApplication::sendEvent(timer, &event);
		QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
	}
	state.SetItemsProcessed(state.iterations());
	state.counters["paints_per_tick"] = (double)counter.paints / (double)state.iterations();
}
BENCHMARK(BM_MeterTimerTick)->Unit(benchmark::kMicrosecond);

void BM_PlainRectangles(benchmark::State &state)
{
	bench_application();
	QImage image(width * 2, height * 12, QImage::Format_ARGB32_Premultiplied);
	const QColor colours[] = {{38, 127, 38},  {127, 127, 38}, {127, 38, 38}, {76, 255, 76},
				  {255, 255, 76}, {255, 76, 76},  {0, 0, 0}};
	int tick = 0;
	for (auto _ : state) {
		QPainter painter(&image);
		for (int m = 0; m < meters; m++) {
			const int x0 = (m / 12) * width, y0 = (m % 12) * height;
			const int level = 5 + (tick * 7 + m * 3) % 250;
			for (int bar = 0; bar < 2; bar++) {
				const int y = y0 + bar * 4;
				painter.fillRect(x0 + 5, y, level, 3, colours[3]);
				painter.fillRect(x0 + 5 + level, y, 200 - level % 200, 3,
						 colours[0]);
				painter.fillRect(x0 + 205, y, 55, 3, colours[1]);
				painter.fillRect(x0 + 260, y, 40, 3, colours[2]);
				painter.fillRect(x0 + 2 + level, y, 3, 3, colours[3]);
				painter.fillRect(x0 + level, y, 3, 3, colours[6]);
				painter.fillRect(x0, y, 3, 3, colours[4]);
			}
		}
		tick++;
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainRectangles)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	rate_reporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	benchmark::Shutdown();

	const double meters_rate = reporter.per_second["BM_MeterTimerTick"];
	const double plain_rate = reporter.per_second["BM_PlainRectangles"];
	if (meters_rate > 0 && plain_rate > 0)
		printf(
		    "24 stereo meters per tick: timer %.0f ticks/s, plain QPainter %.0f ticks/s, "
		    "ratio %.2f\n",
		    meters_rate, plain_rate, plain_rate / meters_rate);
	return 0;
}
