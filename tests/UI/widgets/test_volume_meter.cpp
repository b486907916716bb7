/* The level meter drawn offscreen with levels stored as the audio thread
 * would and a stepped clock: bar columns and colours worked from the
 * meter's scale (300 pixels for 60 dB, the bar starting at pixel 5), its
 * ballistics, the idle rule and the shared timer. */

#include "mixer_fixture.hpp"

#include <QBackingStore>
#include <QPainter>
#include <QTimerEvent>

#include <vector>

namespace
{

const QColor bgN(38, 127, 38), bgW(127, 127, 38), bgE(127, 38, 38);
const QColor fgN(76, 255, 76), fgW(255, 255, 76), fgE(255, 76, 76);
const QColor black(0, 0, 0), white(255, 255, 255);

/* [from, to) along a bar, in one colour. */
struct Span {
	int from, to;
	QColor color;
};

struct MeterTest : MixerTest {
	/* 300 pixels of scale either way: -60 dB at pixel 5, 0 dB at 305.
	 * Unless slow, the loudness reaches a stored level in one 16 ms step
	 * (it rises from the floor after a layout); tests keep such levels off
	 * pixel edges. */
	std::unique_ptr<VolumeMeter> Make(bool vertical, vek_volmeter_t *volmeter = nullptr,
					  bool slow = false)
	{
		auto meter = std::make_unique<VolumeMeter>(nullptr, volmeter, vertical, Clock);
		if (!slow)
			meter->setProperty("magnitudeIntegrationTime", 0.016 * 0.99);
		if (vertical)
			meter->resize(40, 307);
		else
			meter->resize(305, 40);
		/* The first full repaint lays the meter out, clearing levels. */
		meter->grab();
		return meter;
	}

	static void Store(VolumeMeter *meter, float magnitude, float peak, float input)
	{
		float m[MAX_AUDIO_CHANNELS], p[MAX_AUDIO_CHANNELS], in[MAX_AUDIO_CHANNELS];
		Levels(m, magnitude);
		Levels(p, peak);
		Levels(in, input);
		meter->StoreLevels(m, p, in);
	}

	/* The colour at position t along bar i of a grabbed meter. */
	static QColor Along(const QImage &image, bool vertical, int bar, int t, int thickness = 3)
	{
		const int across = bar * (thickness + 1) + 1;
		return vertical ? image.pixelColor(across, 305 - t) : image.pixelColor(t, across);
	}

	static void ExpectSpans(const QImage &image, bool vertical, int bar,
				const std::vector<Span> &spans)
	{
		for (const Span &s : spans)
			for (int t = s.from; t < s.to; t++)
				ASSERT_EQ(Along(image, vertical, bar, t), s.color)
				    << (vertical ? "vertical" : "horizontal") << " bar " << bar
				    << " at " << t;
	}

	static QImage Paint(VolumeMeter *meter) { return meter->grab().toImage(); }
};

/* Peak, held peak, magnitude mark and input indicator in each zone: the
 * warning zone starts at -20 dB (pixel 205), the error zone at -9 dB (260). */
TEST_F(MeterTest, ZonesPeaksMarksAndIndicatorsAtTheirColumns)
{
	const struct {
		const char *name;
		float magnitude, peak, input;
		std::vector<Span> spans;
	} cases[] = {
	    {"nominal",
	     -40.1f,
	     -30,
	     -30,
	     {{0, 3, fgN},
	      {5, 102, fgN},
	      {102, 105, black},
	      {105, 152, fgN},
	      {152, 155, fgN},
	      {155, 205, bgN},
	      {205, 260, bgW},
	      {260, 305, bgE}}},
	    {"warning",
	     -15.1f,
	     -12,
	     -12,
	     {{0, 3, fgW},
	      {5, 205, fgN},
	      {205, 227, fgW},
	      {227, 230, black},
	      {230, 245, fgW},
	      {245, 260, bgW},
	      {260, 305, bgE}}},
	    {"error",
	     -6.1f,
	     -4,
	     -4,
	     {{0, 3, fgE},
	      {5, 205, fgN},
	      {205, 260, fgW},
	      {260, 272, fgE},
	      {272, 275, black},
	      {275, 285, fgE},
	      {285, 305, bgE}}},
	    {"below the input floor",
	     -60,
	     -55,
	     -51,
	     {{0, 3, bgN}, {5, 27, fgN}, {27, 30, fgN}, {30, 205, bgN}}},
	};
	for (bool vertical : {false, true})
		for (const auto &c : cases) {
			SCOPED_TRACE(c.name);
			auto meter = Make(vertical);
			Store(meter.get(), c.magnitude, c.peak, c.input);
			Step(0.016);
			const QImage image = Paint(meter.get());
			/* 0 channels reported on stereo audio: two bars. */
			for (int bar = 0; bar < 2; bar++)
				ExpectSpans(image, vertical, bar, c.spans);
			EXPECT_NE(Along(image, vertical, 2, 100), fgN);
		}
}

TEST_F(MeterTest, MutedBarsTakeTheDisabledColoursButNotTheIndicator)
{
	for (bool vertical : {false, true}) {
		auto meter = Make(vertical);
		meter->muted = true;
		Store(meter.get(), -60, -12, -12);
		Step(0.016);
		ExpectSpans(Paint(meter.get()), vertical, 0,
			    {{0, 3, fgW},
			     {5, 205, QColor(163, 163, 163)},
			     {205, 242, QColor(217, 217, 217)},
			     {242, 245, QColor(217, 217, 217)},
			     {245, 260, QColor(117, 117, 117)},
			     {260, 305, QColor(65, 65, 65)}});
	}
}

/* A peak at the end of the scale fills the bar and flashes for one second
 * of the meter's clock, whatever the peak does meanwhile. */
TEST_F(MeterTest, ClipFlashFillsTheBarForOneSecond)
{
	for (bool vertical : {false, true}) {
		SCOPED_TRACE(vertical ? "vertical" : "horizontal");
		auto meter = Make(vertical);
		Store(meter.get(), -50.1f, 0, 0);
		Step(0.016);
		ExpectSpans(Paint(meter.get()), vertical, 0,
			    {{0, 3, white}, {5, 52, fgE}, {52, 55, black}, {55, 305, fgE}});

		/* The peak falls to -40 dB; the flash goes on. */
		Store(meter.get(), -50.1f, -40, -40);
		Step(0.5);
		Store(meter.get(), -50.1f, -40, -40);
		Step(0.016);
		ExpectSpans(Paint(meter.get()), vertical, 0, {{5, 52, fgE}, {55, 302, fgE}});

		/* One second after it began, the bar shows the decaying peak:
		 * 0 - 1.016 s x 11.76 dB/s = -11.95 dB at pixel 246. */
		Store(meter.get(), -50.1f, -40, -40);
		Step(0.484);
		Store(meter.get(), -50.1f, -40, -40);
		Step(0.016);
		ExpectSpans(Paint(meter.get()), vertical, 0,
			    {{5, 52, fgN}, {55, 205, fgN}, {205, 246, fgW}, {246, 260, bgW}});
	}
}

/* A loudness just under 0 dB with the peak at the end fills the
 * horizontal bar too. */
TEST_F(MeterTest, PeakAtTheEndWithLoudnessNearZeroFillsTheBar)
{
	for (bool vertical : {false, true}) {
		auto meter = Make(vertical);
		Store(meter.get(), -0.5f, 0, 0);
		Step(0.016);
		ExpectSpans(Paint(meter.get()), vertical, 0, {{5, 300, fgE}, {300, 303, black}});
	}
}

/* Each row: levels stored, the clock stepped (with a store every 0.4 s so
 * the meter is not idle), then the bar painted. */
TEST_F(MeterTest, Ballistics)
{
	struct Step_ {
		float magnitude, peak, input;
		double seconds;
	};
	const struct {
		const char *name;
		std::vector<Step_> steps;
		std::vector<Span> spans;
		bool slow = false;
	} cases[] = {
	    /* -10 dB falls 0.4 s x 11.76 dB/s to -14.7 dB, pixel 232; the held
	     * peak stays at -10 dB (pixel 255). */
	    {"peak decay",
	     {{-60, -10, -60, 0.016}, {-60, -60, -60, 0.4}},
	     {{205, 232, fgW}, {232, 252, bgW}, {252, 255, fgW}, {255, 260, bgW}}},
	    /* A higher level takes the peak at once. */
	    {"peak rise",
	     {{-60, -30, -60, 0.016}, {-60, -12, -60, 0.016}},
	     {{205, 245, fgW}, {245, 260, bgW}}},
	    /* Held for 20 s, then it follows the level. */
	    {"peak hold",
	     {{-60, -10, -60, 0.016}, {-60, -60, -60, 0.4}, {-60, -60, -60, 19.4}},
	     {{205, 252, bgW}, {252, 255, fgW}, {255, 260, bgW}}},
	    {"peak hold ends",
	     {{-60, -10, -60, 0.016}, {-60, -60, -60, 0.4}, {-60, -60, -60, 19.7}},
	     {{205, 260, bgW}}},
	    /* The input indicator holds -10 dB for 1 s, then shows -60 dB. */
	    {"input hold", {{-60, -60, -10, 0.016}, {-60, -60, -60, 0.9}}, {{0, 3, fgW}}},
	    {"input hold ends", {{-60, -60, -10, 0.016}, {-60, -60, -60, 1.2}}, {{0, 3, bgN}}},
	    /* Loudness never reads above 0 dB: the mark at the end. */
	    {"magnitude ceiling", {{3, -60, -60, 0.016}}, {{299, 302, bgE}, {302, 305, black}}},
	    /* From its floor of -60 dB (not -80), the loudness moves 0.1 s / 0.3 s
	     * x 0.99 of the way to -30 dB: -50.1 dB, pixel 55. */
	    {"magnitude floor and integration",
	     {{-80, -60, -60, 0.016}, {-30, -60, -60, 0.1}},
	     {{49, 52, bgN}, {52, 55, black}, {55, 58, bgN}},
	     true},
	};
	for (bool vertical : {false, true})
		for (const auto &c : cases) {
			SCOPED_TRACE(std::string(c.name) +
				     (vertical ? " vertical" : " horizontal"));
			auto meter = Make(vertical, nullptr, c.slow);
			for (const Step_ &s : c.steps) {
				Store(meter.get(), s.magnitude, s.peak, s.input);
				for (double left = s.seconds; left > 0; left -= 0.4) {
					Step(left < 0.4 ? left : 0.4);
					if (left > 0.4)
						Store(meter.get(), s.magnitude, s.peak, s.input);
				}
				if (&s != &c.steps.back())
					Paint(meter.get());
			}
			ExpectSpans(Paint(meter.get()), vertical, 0, c.spans);
		}
}

/* No levels for more than 0.5 s: bars at the floor, no indicator. */
TEST_F(MeterTest, IdleMeterClearsBarsAndIndicators)
{
	for (bool vertical : {false, true}) {
		auto meter = Make(vertical);
		Store(meter.get(), -40, -12, -12);
		Step(0.016);
		ExpectSpans(Paint(meter.get()), vertical, 0, {{0, 3, fgW}, {205, 245, fgW}});
		Step(0.6);
		const QImage idle = Paint(meter.get());
		const QColor window = meter->palette().color(QPalette::Window);
		ExpectSpans(idle, vertical, 0,
			    {{0, 3, window}, {5, 205, bgN}, {205, 260, bgW}, {260, 305, bgE}});
	}
}

TEST_F(MeterTest, MonoSourceOnSurroundShowsTheCentreChannel)
{
	ASSERT_TRUE(ResetAudio(SPEAKERS_5POINT1));
	vek_source_t *source = SourceWithChannels(1);
	vek_volmeter_t *volmeter = vek_volmeter_create(VEK_FADER_LOG);
	ASSERT_TRUE(vek_volmeter_attach_source(volmeter, source));
	ASSERT_EQ(vek_volmeter_get_nr_channels(volmeter), 1);
	{
		auto meter = Make(false, volmeter);
		float m[MAX_AUDIO_CHANNELS], p[MAX_AUDIO_CHANNELS], in[MAX_AUDIO_CHANNELS];
		Levels(m, -60);
		Levels(p, -60);
		Levels(in, -60);
		p[2] = -4;
		meter->StoreLevels(m, p, in);
		Step(0.016);
		const QImage image = Paint(meter.get());
		ExpectSpans(image, false, 0, {{260, 285, fgE}, {285, 305, bgE}});
		/* One bar: the second bar's row is the scale's background. */
		EXPECT_NE(Along(image, false, 1, 280), bgE);
	}
	vek_volmeter_destroy(volmeter);
	vek_source_release(source);
}

TEST_F(MeterTest, ThicknessAppliesAtTheNextFullRepaint)
{
	auto meter = Make(false);
	meter->show();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(meter.get()));
	const int before = meter->minimumHeight();
	meter->setProperty("meterThickness", 5);
	EXPECT_EQ(meter->minimumHeight(), before);
	/* The shared timer repaints the whole meter, which lays it out. */
	EXPECT_TRUE(QTest::qWaitFor([&] { return meter->minimumHeight() == before + 4; }, 10000));

	Store(meter.get(), -60, -30, -60);
	Step(0.016);
	const QImage image = Paint(meter.get());
	for (int y = 0; y < 5; y++)
		EXPECT_EQ(image.pixelColor(100, y), fgN) << y;
	EXPECT_NE(image.pixelColor(100, 5), fgN);
	EXPECT_EQ(image.pixelColor(100, 6), fgN);
}

/* The zone colours a theme writes give way to the accessibility settings'
 * own colours while those are on; reading gives the theme's colour. */
TEST_F(MeterTest, AccessibilityOverrideColours)
{
	config_t *config = App()->GlobalConfig();
	config_set_bool(config, "Accessibility", "OverrideColors", true);
	config_set_int(config, "Accessibility", "MixerGreen", 0x332211);
	config_set_int(config, "Accessibility", "MixerYellowActive", 0x665544);
	auto meter = Make(false);
	meter->setProperty("backgroundNominalColor", QColor(1, 2, 3));
	meter->setProperty("foregroundWarningColor", QColor(4, 5, 6));
	meter->setProperty("foregroundNominalColor", QColor(7, 8, 9));
	EXPECT_EQ(meter->property("backgroundNominalColor").value<QColor>(), QColor(1, 2, 3));
	Store(meter.get(), -60, -12, -60);
	Step(0.016);
	/* Unset keys read 0: black. */
	ExpectSpans(Paint(meter.get()), false, 0,
		    {{5, 205, QColor(0, 0, 0)}, {205, 245, QColor(0x44, 0x55, 0x66)}});

	config_set_bool(config, "Accessibility", "OverrideColors", false);
	meter->setProperty("foregroundWarningColor", QColor(4, 5, 6));
	Store(meter.get(), -60, -12, -60);
	Step(0.016);
	ExpectSpans(Paint(meter.get()), false, 0, {{205, 245, QColor(4, 5, 6)}});

	auto fresh = Make(false);
	Store(fresh.get(), -60, -30, -60);
	Step(0.016);
	ExpectSpans(Paint(fresh.get()), false, 0, {{155, 205, bgN}});
}

/* A tick of the shared timer repaints the bars alone, into the window's
 * backing store: what it leaves there is what a full paint draws at the
 * same levels and clock (zones, decayed peak, held peak, loudness mark,
 * input indicator). */
TEST_F(MeterTest, TimerRepaintOfTheBarsMatchesAFullPaint)
{
	for (bool vertical : {false, true}) {
		SCOPED_TRACE(vertical ? "vertical" : "horizontal");
		auto meter = Make(vertical, nullptr, true);
		VolumeMeterTimer *timer = VolumeMeter::SharedTimer();
		timer->stop();
		meter->show();
		QCoreApplication::processEvents();
		auto tick = [timer] {
			QTimerEvent event(timer->timerId());
			QCoreApplication::sendEvent(timer, &event);
			QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
		};
		Store(meter.get(), -15.1f, -4, -4);
		Step(0.016);
		tick();
		Store(meter.get(), -30.1f, -30, -30);
		Step(0.3);
		tick();

		QPaintDevice *device = meter->backingStore()->paintDevice();
		ASSERT_EQ(device->devType(), QInternal::Image);
		const QImage shown = static_cast<QImage *>(device)->copy();
		const QImage full = Paint(meter.get());
		const QRect bars =
		    vertical ? QRect(0, 0, 7, meter->height()) : QRect(0, 0, meter->width(), 7);
		for (int y = bars.top(); y <= bars.bottom(); y++)
			for (int x = bars.left(); x <= bars.right(); x++)
				ASSERT_EQ(shown.pixelColor(x, y), full.pixelColor(x, y))
				    << "at " << x << ", " << y;
		/* Loudness mark near -30 dB (150), peak decayed to -7.5 dB (268),
		 * held peak at -4 dB (285), input held at -4 dB for a second. */
		ExpectSpans(full, vertical, 0,
			    {{0, 3, fgE},
			     {155, 205, fgN},
			     {205, 260, fgW},
			     {260, 266, fgE},
			     {270, 281, bgE},
			     {282, 285, fgE},
			     {286, 305, bgE}});
	}
}

TEST_F(MeterTest, SharedTimerGoesWithTheLastMeter)
{
	EXPECT_EQ(VolumeMeter::SharedTimer(), nullptr);
	auto a = std::make_unique<VolumeMeter>();
	VolumeMeterTimer *timer = VolumeMeter::SharedTimer();
	ASSERT_NE(timer, nullptr);
	EXPECT_TRUE(timer->isActive());
	EXPECT_EQ(timer->interval(), 16);
	EXPECT_EQ(timer->timerType(), Qt::PreciseTimer);
	auto b = std::make_unique<VolumeMeter>();
	EXPECT_EQ(VolumeMeter::SharedTimer(), timer);
	EXPECT_EQ(timer->volumeMeters, (QList<VolumeMeter *>{a.get(), b.get()}));
	a.reset();
	EXPECT_EQ(timer->volumeMeters, (QList<VolumeMeter *>{b.get()}));
	b.reset();
	EXPECT_EQ(VolumeMeter::SharedTimer(), nullptr);
	auto c = std::make_unique<VolumeMeter>();
	ASSERT_NE(VolumeMeter::SharedTimer(), nullptr);
	EXPECT_EQ(VolumeMeter::SharedTimer()->volumeMeters, (QList<VolumeMeter *>{c.get()}));
}

} // namespace
