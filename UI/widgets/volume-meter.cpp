/*
 * Draws one level bar per channel with an input indicator at its start and a decibel scale beside
 * the bars. The audio thread stores raw levels under dataMutex and raises the shown values at
 * once; paintEvent then lets those values fall by the time since the last paint, copies them under
 * one lock and draws from the copy. One timer shared by the meters asks for repaints every 16 ms,
 * of the bars alone unless the layout is dirty. A dirty layout is settled inside a full repaint,
 * which also resets the levels.
 */
#include "widgets/volume-meter.hpp"
#include "vek-app.hpp"

#include <QFontInfo>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QWeakPointer>

#include <algorithm>
#include <climits>
#include <cmath>

/* Silence in every level field. */
static constexpr float kFloor = -3.4e38f;

// Indexed by zone, like kInitialPaintColors and paintColors, so all three must keep the same
// order.
static const char *const kOverrideKeys[6] = {"MixerGreen",        "MixerYellow",
					     "MixerRed",          "MixerGreenActive",
					     "MixerYellowActive", "MixerRedActive"};
static const QColor kInitialPaintColors[6] = {{38, 127, 38}, {127, 127, 38}, {127, 38, 38},
					      {76, 255, 76}, {255, 255, 76}, {255, 76, 76}};

/* The shared timer, while any meter holds it. */
static QWeakPointer<VolumeMeterTimer> sharedTimer;

/* A level times a scale as a pixel offset: minus infinity lands far outside
 * the bar rather than wrapping, and so does silence on a bar of no length
 * (minus infinity times zero). */
static int ToPixel(double product)
{
	const float f = (float)product;
	if (std::isnan(f))
		return INT_MIN;
	if (f > 2147483648.0f)
		return INT_MAX;
	if (f < -2147483648.0f)
		return INT_MIN;
	return (int)f;
}

/* base − offset, kept within int: offsets of silence are near the limits. */
static int Subtract(int base, int offset)
{
	// Widened to 64 bits because the plain subtraction can overflow: 100 minus INT_MIN is held at
	// INT_MAX, while 100 minus INT_MAX still fits, as -2147483547.
	const int64_t v = (int64_t)base - offset;
	return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : (int)v;
}

VolumeMeter::VolumeMeter(QWidget *parent, vek_volmeter_t *volmeter_, bool vertical_, Clock clock_)
    : QWidget(parent), volmeter(volmeter_), clock(std::move(clock_)), vertical(vertical_)
{
	// Qt then leaves the old pixels in place, so a repaint of the bars alone keeps the ticks and
	// gaps drawn by the last full one.
	setAttribute(Qt::WA_OpaquePaintEvent);
	for (int i = 0; i < 6; i++)
		paintColors[i] = kInitialPaintColors[i];

	audio_t *audio = vek_get_audio();
	// Stays 0 without audio output; paintEvent uses it to choose the channel behind a single bar.
	mixChannels = audio ? (int)audio_output_get_channels(audio) : 0;

	{
		std::lock_guard lock(dataMutex);
		LayoutMeter();
	}

	// The global is weak and the meters hold the strong references, so the timer goes with the
	// last meter and the next one made starts a new timer.
	timerRef = sharedTimer.toStrongRef();
	if (!timerRef) {
		timerRef = QSharedPointer<VolumeMeterTimer>::create();
		timerRef->setTimerType(Qt::PreciseTimer);
		timerRef->start(16);
		sharedTimer = timerRef;
	}
	timerRef->volumeMeters.append(this);
}

VolumeMeter::~VolumeMeter()
{
	// The timer calls into every meter on its list, so this one has to leave before it is gone.
	timerRef->volumeMeters.removeOne(this);
}

VolumeMeterTimer *VolumeMeter::SharedTimer()
{
	// Null when there is no meter. The strong reference taken here ends with the statement, so the
	// pointer is good only while some meter lives.
	return sharedTimer.toStrongRef().data();
}

void VolumeMeter::SetZoneColor(int zone, const QColor &color)
{
	// The theme's colour is kept even when an override is painted in its place.
	themeColors[zone] = color;
	VEKApp *app = qobject_cast<VEKApp *>(qApp);
	config_t *config = app ? app->GlobalConfig() : nullptr;
	if (config && config_get_bool(config, "Accessibility", "OverrideColors")) {
		const auto rgb =
		    (uint32_t)config_get_int(config, "Accessibility", kOverrideKeys[zone]);
		// Red sits in the low byte, the reverse of QRgb: 0x00ff7f gives red 127, green 255 and
		// blue 0.
		paintColors[zone] = QColor(rgb & 0xff, (rgb >> 8) & 0xff, (rgb >> 16) & 0xff);
	} else {
		paintColors[zone] = color;
	}
}

QColor VolumeMeter::BarColor(Zone zone) const
{
	// Muting swaps the whole bar to the disabled colours and leaves the levels running.
	if (!muted)
		return paintColors[zone];
	switch (zone) {
	case BgNominal:
		return backgroundNominalColorDisabled;
	case BgWarning:
		return backgroundWarningColorDisabled;
	case BgError:
		return backgroundErrorColorDisabled;
	case FgNominal:
		return foregroundNominalColorDisabled;
	case FgWarning:
		return foregroundWarningColorDisabled;
	case FgError:
		break;
	}
	return foregroundErrorColorDisabled;
}

// The lock is needed because the audio thread reads some of these fields while it updates the
// levels. Code that already holds dataMutex reads the fields directly instead of calling the
// getters.
#define LEVEL_PROPERTY(Name, field)                                                                \
	qreal VolumeMeter::get##Name() const                                                       \
	{                                                                                          \
		std::lock_guard lock(dataMutex);                                                   \
		return field;                                                                      \
	}                                                                                          \
	void VolumeMeter::set##Name(qreal v)                                                       \
	{                                                                                          \
		std::lock_guard lock(dataMutex);                                                   \
		field = v;                                                                         \
	}

LEVEL_PROPERTY(MinimumLevel, minimumLevel)
LEVEL_PROPERTY(WarningLevel, warningLevel)
LEVEL_PROPERTY(ErrorLevel, errorLevel)
LEVEL_PROPERTY(ClipLevel, clipLevel)
LEVEL_PROPERTY(MinimumInputLevel, minimumInputLevel)
LEVEL_PROPERTY(PeakDecayRate, peakDecayRate)
LEVEL_PROPERTY(MagnitudeIntegrationTime, magnitudeIntegrationTime)
LEVEL_PROPERTY(PeakHoldDuration, peakHoldDuration)
LEVEL_PROPERTY(InputPeakHoldDuration, inputPeakHoldDuration)
#undef LEVEL_PROPERTY

void VolumeMeter::setMeterThickness(int v)
{
	// Nothing is measured here: the next timer tick sees the flag and asks for a full repaint,
	// which runs LayoutMeter.
	meterThickness = v;
	layoutDirty = true;
}

void VolumeMeter::setMeterFontScaling(qreal v)
{
	meterFontScaling = v;
	layoutDirty = true;
}

void VolumeMeter::ClipEnding()
{
	clipping = false;
}

void VolumeMeter::StoreLevels(const float magnitude[MAX_AUDIO_CHANNELS],
			      const float peak[MAX_AUDIO_CHANNELS],
			      const float inputPeak[MAX_AUDIO_CHANNELS])
{
	const uint64_t now = clock();
	{
		std::lock_guard lock(dataMutex);
		lastLevelTime = now;
		for (int ch = 0; ch < MAX_AUDIO_CHANNELS; ch++) {
			levelMagnitude[ch] = magnitude[ch];
			levelPeak[ch] = peak[ch];
			levelInputPeak[ch] = inputPeak[ch];
		}
	}
	// With no time elapsed nothing decays, but higher peaks and holds are taken in, so a short
	// peak between two paints is still shown.
	UpdateDisplayLevels(now, 0.0);
}

void VolumeMeter::UpdateChannels()
{
	int n = vek_volmeter_get_nr_channels(volmeter);
	// With no channel count from the volmeter, the program's audio setup decides: one bar for
	// mono, otherwise two.
	if (n == 0) {
		struct vek_audio_info info = {};
		vek_get_audio_info(&info);
		n = info.speakers == SPEAKERS_MONO ? 1 : 2;
	}
	if (n != shownChannels) {
		shownChannels = n;
		layoutDirty = true;
	}
}

QRect VolumeMeter::BarArea() const
{
	QRect area = rect();
	// Bars lie one pixel apart with no gap after the last: two bars of thickness 3 take 4 * 2 - 1
	// = 7 pixels. The timer asks for exactly this rectangle and paintEvent compares against it, so
	// both must get it from here.
	const int across = (meterThickness + 1) * shownChannels - 1;
	if (vertical)
		area.setWidth(across);
	else
		area.setHeight(across);
	return area;
}

void VolumeMeter::UpdateDisplayLevels(uint64_t now, double elapsed)
{
	std::lock_guard lock(dataMutex);
	UpdateDisplayLevelsLocked(now, elapsed);
}

/* dataMutex held. */
void VolumeMeter::UpdateDisplayLevelsLocked(uint64_t now, double elapsed)
{
	for (int ch = 0; ch < MAX_AUDIO_CHANNELS; ch++) {
		const float peak = levelPeak[ch];
		// A rise shows at once and only a fall is slowed.
		if (peak >= shownPeak[ch] || std::isnan(shownPeak[ch])) {
			shownPeak[ch] = peak;
		} else {
			// At a rate of 20 dB per second, half a second takes -10 to -20, unless the current
			// peak is higher. The falling value is also capped at 0 dB.
			const auto decayed = (float)(shownPeak[ch] - elapsed * peakDecayRate);
			shownPeak[ch] = peak > decayed ? peak : decayed > 0.0f ? 0.0f : decayed;
		}

		// The hold gives way to a peak at least as high or, once its time is up, to whatever the
		// peak is then, even a lower one.
		if (peak >= shownPeakHold[ch] || !std::isfinite(shownPeakHold[ch]) ||
		    (now - peakHoldTime[ch]) * 1e-9 > peakHoldDuration) {
			shownPeakHold[ch] = peak;
			peakHoldTime[ch] = now;
		}

		const float input = levelInputPeak[ch];
		if (input >= shownInputPeakHold[ch] || !std::isfinite(shownInputPeakHold[ch]) ||
		    (now - inputPeakHoldTime[ch]) * 1e-9 > inputPeakHoldDuration) {
			shownInputPeakHold[ch] = input;
			inputPeakHoldTime[ch] = now;
		}

		// A level of minus infinity makes the step below NaN when no time has elapsed; this test
		// then starts again from the raw level, so the NaN does not stay.
		if (!std::isfinite(shownMagnitude[ch])) {
			shownMagnitude[ch] = levelMagnitude[ch];
		} else {
			// Closes the gap by the elapsed share of the integration time, times 0.99: with 0.03 s
			// of 0.3 s, a shown -40 heading for -20 moves by 1.98 to -38.02. The result is then
			// kept between minimumLevel and 0.
			const float m = shownMagnitude[ch] +
					(levelMagnitude[ch] - shownMagnitude[ch]) *
					    (float)(elapsed / magnitudeIntegrationTime) * 0.99f;
			shownMagnitude[ch] = m < (float)minimumLevel ? (float)minimumLevel
					     : m > 0.0f              ? 0.0f
								     : m;
		}
	}
}

/* dataMutex held. */
void VolumeMeter::ClearLevels()
{
	// Zero reads as long ago, so paintEvent goes on treating the meter as idle until StoreLevels
	// sets a new time.
	lastLevelTime = 0;
	for (int ch = 0; ch < MAX_AUDIO_CHANNELS; ch++) {
		levelMagnitude[ch] = levelPeak[ch] = levelInputPeak[ch] = kFloor;
		shownMagnitude[ch] = shownPeak[ch] = shownPeakHold[ch] = kFloor;
		shownInputPeakHold[ch] = kFloor;
		peakHoldTime[ch] = inputPeakHoldTime[ch] = 0;
	}
}

/* dataMutex held. */
void VolumeMeter::LayoutMeter()
{
	// The font and the minimum size depend on the thickness, scaling, style and channel count, and
	// a change of any of them leads here through layoutDirty.
	layoutDirty = false;
	tickFont = font();
	tickFont.setPointSizeF(QFontInfo(font()).pointSizeF() * meterFontScaling);
	const QFontMetrics metrics(tickFont);
	const int across = (meterThickness + 1) * shownChannels;
	// Leaves room beside the bars for a label as wide as -88, or below them for one line of
	// digits.
	if (vertical)
		setMinimumSize(metrics.boundingRect("-88").width() + across + 5, 130);
	else
		setMinimumSize(130, metrics.capHeight() + across + 3);
	// The shown channels may have changed, so old levels must not carry over into the new bars.
	ClearLevels();
}

void VolumeMeter::StartClip(uint64_t now)
{
	// A running flash keeps its start time. PaintBar draws a full bar while clipping is set and so
	// comes here again; restarting the time would make the flash endless.
	if (clipping)
		return;
	clipping = true;
	clipStartTime = now;
}

void VolumeMeter::mousePressEvent(QMouseEvent *event)
{
	setFocus(Qt::MouseFocusReason);
	event->accept();
}

void VolumeMeter::wheelEvent(QWheelEvent *event)
{
	if (QWidget *proxy = focusProxy())
		QCoreApplication::sendEvent(proxy, event);
}

void VolumeMeter::changeEvent(QEvent *event)
{
	// A new style can bring another font, which the tick labels and the minimum size are measured
	// from.
	if (event->type() == QEvent::StyleChange)
		layoutDirty = true;
	QWidget::changeEvent(event);
}

void VolumeMeter::paintEvent(QPaintEvent *event)
{
	const uint64_t now = clock();

	/* The flash lasts one second of the meter's clock. */
	if (clipping && now - clipStartTime >= 1000000000ULL)
		ClipEnding();

	bool idle;
	{
		std::lock_guard lock(dataMutex);
		// Decay is measured from the last paint, not per timer tick, so late or skipped ticks do
		// not slow the bars' fall.
		UpdateDisplayLevelsLocked(now, (now - lastPaintTime) * 1e-9);
		// After half a second without new levels the bars are emptied and the input indicators are
		// left undrawn.
		idle = (now - lastLevelTime) * 1e-9 > 0.5;
		if (idle)
			ClearLevels();
	}

	const QRect widgetRect = rect();
	const int width = widgetRect.width();
	int height = widgetRect.height();
	if (vertical)
		height -= 2;

	QPainter painter(this);

	// The timer's usual request covers just the bars; for another region the background and ticks
	// are drawn anew. The layout changes only on this path, because the whole widget is being
	// filled anyway.
	if (event->region().boundingRect() != BarArea()) {
		UpdateChannels();
		if (layoutDirty) {
			std::lock_guard lock(dataMutex);
			LayoutMeter();
		}
		painter.fillRect(widgetRect, palette().color(QPalette::Window));
		// Worked out after UpdateChannels and LayoutMeter, since the number of bars may just have
		// changed.
		const int across = (meterThickness + 1) * shownChannels - 1;
		if (vertical)
			PaintTicksVertical(painter, across, 0, height - 6);
		else
			PaintTicksHorizontal(painter, 6, across, width - 6);
	}

	// From here y grows upwards, so PaintBar can treat both orientations alike. The ticks come
	// before the flip, as it would mirror their labels.
	if (vertical) {
		painter.translate(0, height + 1);
		painter.scale(1, -1);
	}

	/* One lock for every bar: the audio thread stores levels meanwhile. */
	BarLevels bars[MAX_AUDIO_CHANNELS];
	Thresholds limits;
	const int count = std::clamp(shownChannels, 0, MAX_AUDIO_CHANNELS);
	{
		std::lock_guard lock(dataMutex);
		for (int i = 0; i < count; i++) {
			// A single bar in a mix of more than two channels reads channel 2; otherwise bar i
			// reads channel i.
			const int ch = count == 1 && mixChannels > 2 ? 2 : i;
			bars[i] = {shownMagnitude[ch], shownPeak[ch], shownPeakHold[ch],
				   shownInputPeakHold[ch]};
		}
		limits = {minimumLevel, warningLevel, errorLevel, clipLevel, minimumInputLevel};
	}

	for (int i = 0; i < count; i++) {
		const int offset = i * (meterThickness + 1);
		// The bar starts at 5: the first 3 pixels belong to the input indicator and 2 stay free.
		PaintBar(painter, 5, offset, vertical ? height - 5 : width - 5, meterThickness,
			 bars[i], limits, now);
		if (!idle) {
			if (vertical)
				PaintInputIndicator(painter, offset, 0, meterThickness, 3,
						    bars[i].inputPeakHold, limits);
			else
				PaintInputIndicator(painter, 0, offset, 3, meterThickness,
						    bars[i].inputPeakHold, limits);
		}
	}

	lastPaintTime = now;
}

/* A bar drawn along its length: from start over length pixels (the scale),
 * across from across over thickness pixels. Horizontal bars run along x,
 * vertical ones along y of the flipped painter. */
void VolumeMeter::PaintBar(QPainter &painter, int start, int across, int length, int thickness,
			   const BarLevels &levels, const Thresholds &limits, uint64_t now)
{
	// Levels and minimum are normally both negative, so the product is a distance back from the
	// end. With start 5, length 120 and a minimum of -60 the scale is -2, and -15 dB lies 30
	// pixels before 125, at 95. Silence lands far below start.
	const double scale = length / limits.minimum;
	const int end = start + length;
	const int magnitudePos = Subtract(end, ToPixel(levels.magnitude * scale));
	int peakPos = Subtract(end, ToPixel(levels.peak * scale));
	const int holdPos = Subtract(end, ToPixel(levels.peakHold * scale));
	const int warnPos = Subtract(end, ToPixel(limits.warning * scale));
	const int errPos = Subtract(end, ToPixel(limits.error * scale));
	if (clipping)
		peakPos = end;

	auto fillColor = [&](int from, int len, const QColor &color) {
		if (vertical)
			painter.fillRect(across, from, thickness, len, color);
		else
			painter.fillRect(from, across, len, thickness, color);
	};
	/* The zone colours once per bar, not once per fill. */
	QColor zoneColors[6];
	for (int z = 0; z < 6; z++)
		zoneColors[z] = BarColor((Zone)z);
	auto fill = [&](int from, int len, Zone zone) { fillColor(from, len, zoneColors[zone]); };
	const int nominalLen = warnPos - start, warningLen = errPos - warnPos,
		  errorLen = end - errPos;

	// Each branch covers the bar from start to end without overlap: foreground up to the peak,
	// background after it.
	if (peakPos < start) {
		fill(start, nominalLen, BgNominal);
		fill(warnPos, warningLen, BgWarning);
		fill(errPos, errorLen, BgError);
	} else if (peakPos < warnPos) {
		fill(start, peakPos - start, FgNominal);
		fill(peakPos, warnPos - peakPos, BgNominal);
		fill(warnPos, warningLen, BgWarning);
		fill(errPos, errorLen, BgError);
	} else if (peakPos < errPos) {
		fill(start, nominalLen, FgNominal);
		fill(warnPos, peakPos - warnPos, FgWarning);
		fill(peakPos, errPos - peakPos, BgWarning);
		fill(errPos, errorLen, BgError);
	} else if (peakPos < end) {
		fill(start, nominalLen, FgNominal);
		fill(warnPos, warningLen, FgWarning);
		fill(errPos, peakPos - errPos, FgError);
		fill(peakPos, end - peakPos, BgError);
	} else {
		/* A horizontal bar whose loudness is near 0 dB is filled as
		 * well, as the vertical one is; it only starts no flash. */
		if (vertical || (int)levels.magnitude != 0)
			StartClip(now);
		// Reached while a flash runs and when the peak's offset is cut to 0 or less: -0.4 dB at a
		// scale of -2 is 0.8 pixels, which becomes 0.
		fill(start, nominalLen + warningLen + errorLen, FgError);
	}

	// The hold and magnitude marks are the 3 pixels ending at their position, left out where they
	// would begin before the bar.
	if (holdPos - 3 >= start)
		fill(holdPos - 3, 3,
		     holdPos < warnPos  ? FgNominal
		     : holdPos < errPos ? FgWarning
					: FgError);
	if (magnitudePos - 3 >= start)
		fillColor(magnitudePos - 3, 3, magnitudeColor);
}

void VolumeMeter::PaintInputIndicator(QPainter &painter, int x, int y, int width, int height,
				      float level, const Thresholds &limits)
{
	QColor color;
	// The first limit above the level decides, so the limits are expected in rising order.
	// paintColors is used and not BarColor, so the indicator keeps its live colours while the
	// meter is muted.
	if (level < limits.minimumInput)
		color = paintColors[BgNominal];
	else if (level < limits.warning)
		color = paintColors[FgNominal];
	else if (level < limits.error)
		color = paintColors[FgWarning];
	else if (level <= limits.clip)
		color = paintColors[FgError];
	else
		color = clipColor;
	painter.fillRect(x, y, width, height, color);
}

void VolumeMeter::PaintTicksHorizontal(QPainter &painter, int x, int y, int width)
{
	// The getter takes dataMutex, so paintEvent calls the tick painters outside its own locked
	// blocks.
	const double minimum = getMinimumLevel();
	const double scale = width / minimum;
	painter.setFont(tickFont);
	const QFontMetrics metrics(tickFont);
	painter.setPen(majorTickColor);
	for (int i = 0; i >= minimum; i -= 5) {
		// Counted back from the right end: with x 6, width 120 and a minimum of -60, the -5 tick
		// is at 6 + 120 - 10 - 1 = 115.
		const int pos = (int)(x + width - i * scale - 1);
		const QString label = QString::number(i);
		const int labelWidth = metrics.boundingRect(label).width();
		// The 0 label ends at its tick so that it does not run past the right edge; the others are
		// centred, but not beyond the left edge.
		const int left = i == 0 ? pos - labelWidth : std::max(0, pos - labelWidth / 2);
		painter.drawText(left, y + 4 + metrics.capHeight(), label);
		painter.drawLine(pos, y, pos, y + 2);
	}
	painter.setPen(minorTickColor);
	for (int i = 0; i >= minimum; i--) {
		// Multiples of 5 already have their longer tick.
		if (i % 5 == 0)
			continue;
		const int pos = (int)(x + width - i * scale - 1);
		painter.drawLine(pos, y, pos, y + 1);
	}
}

void VolumeMeter::PaintTicksVertical(QPainter &painter, int x, int y, int height)
{
	const double minimum = getMinimumLevel();
	const double scale = height / minimum;
	painter.setFont(tickFont);
	const QFontMetrics metrics(tickFont);
	painter.setPen(majorTickColor);
	for (int i = 0; i >= minimum; i -= 5) {
		// Drawn before the flip, so 0 dB is at the top and lower levels are further down: with
		// height 120 and a minimum of -60, -5 is at y + 11.
		const int pos = y + (int)(i * scale) + 1;
		const QString label = QString::number(i);
		// The top label hangs below its tick, as half of it would otherwise be cut off; the others
		// are centred on theirs.
		if (i == 0)
			painter.drawText(x + 6, pos + metrics.capHeight(), label);
		else
			painter.drawText(x + 4, pos + metrics.capHeight() / 2, label);
		painter.drawLine(x, pos, x + 2, pos);
	}
	painter.setPen(minorTickColor);
	for (int i = 0; i >= minimum; i--) {
		if (i % 5 == 0)
			continue;
		const int pos = y + (int)(i * scale) + 1;
		painter.drawLine(x, pos, x + 1, pos);
	}
}

void VolumeMeterTimer::timerEvent(QTimerEvent *)
{
	for (VolumeMeter *meter : volumeMeters) {
		// Comes before the flag is read, so a changed channel count gets its full repaint on this
		// same tick. update only schedules the painting, which runs after this loop.
		meter->UpdateChannels();
		if (meter->layoutDirty)
			meter->update();
		else
			meter->update(meter->BarArea());
	}
}
