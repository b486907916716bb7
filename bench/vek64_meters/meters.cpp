/* One tick of the meters' shared timer for 24 stereo meters: each meter's
 * bar area invalidated and repainted on Qt's offscreen platform, levels
 * changing between ticks. Beside it, the same rectangles (zones, held
 * peak, loudness mark and input indicator of every bar) filled with
 * QPainter into an image, and filled by 24 plain widgets in their own paint
 * events. The figures are ratios of ticks per second. Each side shows it
 * drew what it claims, or the run fails: the meters before timing (pixels
 * read back from the window's backing store) and during it (paint events
 * and their areas counted), the plain sides by their last tick's pixels
 * (and the plain widgets by their paint events). An error in the core's log
 * fails the run as well. */

#include "rate-reporter.hpp"
#include "vek64-app.hpp"
#include "widgets/volume-meter.hpp"

#include <benchmark/benchmark.h>

#include <QBackingStore>
#include <QGridLayout>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QTimerEvent>

#include <util/base.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{

constexpr int meters = 24;
constexpr int width = 300, height = 40;
/* Two bars of 3 pixels and the pixel between them. */
const QRect barArea(0, 0, width, 7);

const QColor bgNominal(38, 127, 38), bgWarning(127, 127, 38), bgError(127, 38, 38);
const QColor fgNominal(76, 255, 76);

/* Checks failed and errors logged: the run timed less than it claims. */
std::atomic<int> failures{0};

/* Warnings and errors of the core go to the standard error; an error fails
 * the run. */
void CaptureLog()
{
	base_set_log_handler(
	    [](int level, const char *format, va_list args, void *) {
		    if (level > LOG_WARNING)
			    return;
		    vfprintf(stderr, format, args);
		    fputc('\n', stderr);
		    if (level <= LOG_ERROR)
			    failures++;
	    },
	    nullptr);
}

void Fail(benchmark::State &state, const char *what)
{
	fprintf(stderr, "vek64_meters: %s\n", what);
	failures++;
	state.SkipWithError(what);
}

void StoreLevel(VolumeMeter *meter, float level)
{
	float magnitude[MAX_AUDIO_CHANNELS], peak[MAX_AUDIO_CHANNELS], input[MAX_AUDIO_CHANNELS];
	for (int ch = 0; ch < MAX_AUDIO_CHANNELS; ch++) {
		magnitude[ch] = level - 6.0f;
		peak[ch] = level;
		input[ch] = level + 1.0f;
	}
	meter->StoreLevels(magnitude, peak, input);
}

/* Levels that move each tick, so the bars change. */
void StoreLevels(const std::vector<VolumeMeter *> &list, int tick)
{
	for (size_t m = 0; m < list.size(); m++)
		StoreLevel(list[m], -50.0f + (float)((tick * 7 + m * 3) % 50));
}

/* Counts the meters' paint events and those that covered only the bars. */
struct PaintCounter : QObject {
	long paints = 0, barPaints = 0;
	bool eventFilter(QObject *, QEvent *event) override
	{
		if (event->type() == QEvent::Paint) {
			paints++;
			if (static_cast<QPaintEvent *>(event)->region().boundingRect() == barArea)
				barPaints++;
		}
		return false;
	}
};

/* 24 widgets of kind W in two columns of a shown window, their paint events
 * counted from the first tick on. */
template <class W> std::vector<W *> ShowGrid(QWidget &window, PaintCounter &counter)
{
	auto *grid = new QGridLayout(&window);
	std::vector<W *> list;
	for (int i = 0; i < meters; i++) {
		auto *widget = new W();
		widget->installEventFilter(&counter);
		widget->setFixedSize(width, height);
		grid->addWidget(widget, i % 12, i / 12);
		list.push_back(widget);
	}
	window.show();
	/* The first full repaint lays the widgets out. */
	QCoreApplication::processEvents();
	counter.paints = counter.barPaints = 0;
	return list;
}

/* The image behind a window on the offscreen platform, or null. */
const QImage *WindowImage(QWidget &window)
{
	QBackingStore *store = window.backingStore();
	QPaintDevice *device = store ? store->paintDevice() : nullptr;
	if (!device || device->devType() != QInternal::Image) {
		fprintf(stderr, "vek64_meters: no image behind the window\n");
		return nullptr;
	}
	return static_cast<QImage *>(device);
}

/* The timer's event, then the posted events as the event loop delivers them.
 * Delivering only the update requests would leave each delivered entry in
 * Qt's posted-event list (only a delivery of every type compacts it): the
 * list would grow by one a tick and every later tick would walk it. */
void Tick(VolumeMeterTimer *timer)
{
	QTimerEvent event(timer->timerId());
	QCoreApplication::sendEvent(timer, &event);
	QCoreApplication::sendPostedEvents();
}

/* Whether row y of image, from x, holds the colours of spans (from, to) in
 * pixels from x. */
struct Span {
	int from, to;
	QColor color;
};
bool RowHas(const QImage &image, int x, int y, std::initializer_list<Span> spans)
{
	for (const Span &s : spans)
		for (int t = s.from; t < s.to; t++)
			if (image.pixelColor(x + t, y) != s.color) {
				fprintf(stderr, "vek64_meters: pixel %d of row %d is %s, not %s\n",
					t, y, qPrintable(image.pixelColor(x + t, y).name()),
					qPrintable(s.color.name()));
				return false;
			}
	return true;
}

/* One tick at -30 dB (loudness -36, input -29) must leave every meter's two
 * bars, as read from the window's backing store, with the input indicator
 * and the bar up to the peak in the nominal colour and the zones beyond it
 * in their background colours. 295 pixels from pixel 5 for 60 dB: the peak
 * at 153, -20 dB at 202, -9 dB at 256; the loudness mark lies left of the
 * spans read. */
bool MetersShowLevel(QWidget &window, const std::vector<VolumeMeter *> &list,
		     VolumeMeterTimer *timer)
{
	for (VolumeMeter *meter : list)
		StoreLevel(meter, -30.0f);
	Tick(timer);
	const QImage *shown = WindowImage(window);
	if (!shown)
		return false;
	const QImage &image = *shown;
	for (VolumeMeter *meter : list) {
		const QPoint at = meter->mapTo(&window, QPoint(0, 0));
		for (int bar = 0; bar < 2; bar++)
			if (!RowHas(image, at.x(), at.y() + bar * 4 + 1,
				    {{0, 3, fgNominal},
				     {130, 153, fgNominal},
				     {153, 202, bgNominal},
				     {202, 256, bgWarning},
				     {256, 300, bgError}}))
				return false;
	}
	return true;
}

void BM_MeterTimerTick(benchmark::State &state)
{
	bench_application();
	QWidget window;
	PaintCounter counter;
	const std::vector<VolumeMeter *> list = ShowGrid<VolumeMeter>(window, counter);
	VolumeMeterTimer *timer = VolumeMeter::SharedTimer();
	timer->stop();

	if (!MetersShowLevel(window, list, timer))
		return Fail(state, "the meters do not show the level they were given");
	if (counter.paints != meters || counter.barPaints != meters)
		return Fail(state, "a tick did not repaint the bars of every meter alone");

	counter.paints = counter.barPaints = 0;
	int tick = 0;
	for (auto _ : state) {
		StoreLevels(list, tick++);
		Tick(timer);
	}
	state.SetItemsProcessed(state.iterations());
	const double perTick = (double)counter.paints / (double)state.iterations();
	state.counters["paints_per_tick"] = perTick;
	if (counter.paints != (long)meters * state.iterations() ||
	    counter.barPaints != counter.paints)
		Fail(state, "a tick did not repaint the bars of every meter alone");
}
BENCHMARK(BM_MeterTimerTick)->Unit(benchmark::kMicrosecond);

const QColor plainColours[] = {{38, 127, 38},  {127, 127, 38}, {127, 38, 38}, {76, 255, 76},
			       {255, 255, 76}, {255, 76, 76},  {0, 0, 0}};

/* A bar pair as the plain sides fill it: zones, held peak, loudness mark and
 * input indicator, at level pixels. */
void FillPlainBars(QPainter &painter, int x0, int y0, int level)
{
	for (int bar = 0; bar < 2; bar++) {
		const int y = y0 + bar * 4;
		painter.fillRect(x0 + 5, y, level, 3, plainColours[3]);
		painter.fillRect(x0 + 5 + level, y, 200 - level % 200, 3, plainColours[0]);
		painter.fillRect(x0 + 205, y, 55, 3, plainColours[1]);
		painter.fillRect(x0 + 260, y, 40, 3, plainColours[2]);
		painter.fillRect(x0 + 2 + level, y, 3, 3, plainColours[3]);
		painter.fillRect(x0 + level, y, 3, 3, plainColours[6]);
		painter.fillRect(x0, y, 3, 3, plainColours[4]);
	}
}

int PlainLevel(int tick, int m)
{
	return 5 + (tick * 7 + m * 3) % 250;
}

/* The last tick's first bar at level pixels: the fill up to its mark, the
 * error zone and the indicator, as the fills overlap. */
bool PlainBarsShown(const QImage &image, int x, int y, int level)
{
	return RowHas(image, x, y + 1,
		      {{0, 3, plainColours[4]},
		       {5, std::min(level, 205), plainColours[3]},
		       {260, 300, plainColours[2]}});
}

void BM_PlainRectangles(benchmark::State &state)
{
	bench_application();
	QImage image(width * 2, height * 12, QImage::Format_ARGB32_Premultiplied);
	image.fill(Qt::white);
	int tick = 0;
	for (auto _ : state) {
		QPainter painter(&image);
		for (int m = 0; m < meters; m++)
			FillPlainBars(painter, (m / 12) * width, (m % 12) * height,
				      PlainLevel(tick, m));
		tick++;
	}
	state.SetItemsProcessed(state.iterations());
	if (tick == 0 || !PlainBarsShown(image, 0, 0, PlainLevel(tick - 1, 0)))
		Fail(state, "the rectangles were not filled");
}
BENCHMARK(BM_PlainRectangles)->Unit(benchmark::kMicrosecond);

/* The plain Qt form of the meters' design: a widget per meter that fills
 * the same rectangles in its own paint event, each bar area invalidated
 * once a tick. What separates it from the meters is their own work; what
 * separates it from one painter is Qt's cost of a widget. */
struct PlainMeter : QWidget {
	int level = 5;
	PlainMeter() { setAttribute(Qt::WA_OpaquePaintEvent); }
	void paintEvent(QPaintEvent *) override
	{
		QPainter painter(this);
		FillPlainBars(painter, 0, 0, level);
	}
};

void BM_PlainWidgets(benchmark::State &state)
{
	bench_application();
	QWidget window;
	PaintCounter counter;
	const std::vector<PlainMeter *> list = ShowGrid<PlainMeter>(window, counter);
	int tick = 0;
	for (auto _ : state) {
		for (size_t m = 0; m < list.size(); m++) {
			list[m]->level = PlainLevel(tick, (int)m);
			list[m]->update(barArea);
		}
		QCoreApplication::sendPostedEvents();
		tick++;
	}
	state.SetItemsProcessed(state.iterations());
	if (counter.paints != (long)meters * state.iterations() ||
	    counter.barPaints != counter.paints)
		return Fail(state, "a tick did not repaint the bars of every widget alone");
	const QImage *image = WindowImage(window);
	if (!image)
		return Fail(state, "no image behind the plain widgets' window");
	for (size_t m = 0; m < list.size(); m++) {
		const QPoint at = list[m]->mapTo(&window, QPoint(0, 0));
		if (!PlainBarsShown(*image, at.x(), at.y(), PlainLevel(tick - 1, (int)m)))
			return Fail(state, "the plain widgets did not show their bars");
	}
}
BENCHMARK(BM_PlainWidgets)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
	CaptureLog();
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	rate_reporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	benchmark::Shutdown();

	const double meters_rate = reporter.per_second["BM_MeterTimerTick"];
	const double plain_rate = reporter.per_second["BM_PlainRectangles"];
	const double widgets_rate = reporter.per_second["BM_PlainWidgets"];
	if (meters_rate > 0 && plain_rate > 0)
		printf(
		    "24 stereo meters per tick: timer %.0f ticks/s, plain QPainter %.0f ticks/s, "
		    "ratio %.2f\n",
		    meters_rate, plain_rate, plain_rate / meters_rate);
	if (meters_rate > 0 && widgets_rate > 0)
		printf("24 stereo meters per tick: timer %.0f ticks/s, plain widgets %.0f ticks/s, "
		       "ratio %.2f\n",
		       meters_rate, widgets_rate, widgets_rate / meters_rate);
	if (failures) {
		fprintf(stderr, "vek64_meters: %d check(s) or logged error(s) failed\n",
			failures.load());
		return 1;
	}
	return 0;
}
