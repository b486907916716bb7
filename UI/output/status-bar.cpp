/*
 * Shows the state of the watched stream and recording and refreshes it from a single one-second
 * timer. Start, delay and stop calls set or clear the watched outputs and then go through
 * BeginUpdates and EndUpdates, which create the timer on first use and delete it once the output
 * handler is idle. Each tick runs UpdateStatusBar, which advances the clocks, countdowns, bitrate,
 * congestion square and skipped-frame warning. Reconnect signals are passed to the UI thread
 * before they touch this state. The CPU text is refreshed separately, when UpdateCPUUsage is
 * called.
 */
#include "output/status-bar.hpp"
#include "output/output-handler.hpp"
#include "main-window/system-tray.hpp"
#include "output/output-setup.hpp"
#include "vek-app.hpp"
#include "app-core/ui-tasks.hpp"

#include <util/platform.h>

#include <QHBoxLayout>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>

// A replaceable nanosecond clock. The statistics panel's output rows read it too, so replacing it
// affects the rates in both places.
uint64_t (*StatusClock)() = os_gettime_ns;

namespace status_rules
{

// 3725 seconds with the prefix "LIVE" give "LIVE: 01:02:05". Hours do not roll over into days.
QString RunningTime(const char *prefix, int seconds)
{
	return QString::asprintf("%s: %02d:%02d:%02d", prefix, seconds / 3600, seconds / 60 % 60,
				 seconds % 60);
}

// A rise shows at once and a fall is softened: 0.8 after 0.2 shows 0.8, while 0.2 after 0.8 shows
// the mean, 0.5. The result is capped at 1.
float ShownCongestion(float congestion, float previous)
{
	return std::min(1.0f, std::max(congestion, (congestion + previous) / 2.0f));
}

QColor CongestionColor(float shown)
{
	if (shown < 0.0001f)
		return QColor(0, 255, 0);
	if (std::fabs(shown - 1.0f) < 0.0001f)
		return QColor(255, 0, 0);
	// Green turns to yellow over the lower half and yellow to red over the upper: 0.25 gives (127,
	// 255, 0), 0.5 gives (255, 255, 0) and 0.75 gives (255, 127, 0).
	int red = (int)(std::min(1.0f, 2.0f * shown) * 255);
	int green = (int)(std::min(1.0f, 2.0f * (1.0f - shown)) * 255);
	return QColor(red, green, 0);
}

// Needs both a burst and a noticeable share: 12 new skips with 12 of 6000 overall is 0.2 percent
// and warns, but 12 of 20000 is 0.06 percent and does not. The check on total also prevents a
// division by zero.
bool SkippedFramesWarn(int skippedSinceTick, int skipped, int total)
{
	if (skippedSinceTick <= 10 || total <= 0)
		return false;
	return (double)skipped / (double)total * 100.0 >= (double)0.1f;
}

// 250,000 bytes in 2 seconds give 1000 kb/s; no elapsed time gives 0.
double Kbps(uint64_t bytes, uint64_t elapsedNs)
{
	double seconds = (double)elapsedNs / 1000000000.0;
	return seconds > 0.0 ? (double)bytes * 8.0 / seconds / 1000.0 : 0.0;
}

} // namespace status_rules

namespace
{

QPixmap Square(const QColor &color)
{
	QPixmap square(20, 20);
	square.fill(color);
	return square;
}

QPixmap Icon(const char *file)
{
	QPixmap icon(20, 20);
	// A new pixmap has undefined contents, so it is cleared before the SVG is drawn over it.
	icon.fill(Qt::transparent);
	QSvgRenderer svg{QString(file)};
	QPainter painter(&icon);
	svg.render(&painter);
	return icon;
}

QLabel *NewLabel(QWidget *parent, const char *name, int indent)
{
	auto *label = new QLabel(parent);
	label->setObjectName(name);
	label->setAlignment(Qt::AlignVCenter);
	if (indent)
		label->setIndent(indent);
	return label;
}

} // namespace

// Until this is called there is no output controller: StreamDelayStarting and EndUpdates then
// return early, and tray messages are skipped.
void VEKBasicStatusBar::Attach(const Parts &parts_)
{
	parts = parts_;
}

VEKBasicStatusBar::VEKBasicStatusBar(QWidget *parent)
    : QStatusBar(parent), delayLabel(NewLabel(this, "delayLabel", 20)),
      streamIconLabel(NewLabel(this, "streamIconLabel", 20)),
      streamTimeLabel(NewLabel(this, "streamTimeLabel", 0)),
      recordTimeLabel(NewLabel(this, "recordTimeLabel", 0)),
      recordIconLabel(NewLabel(this, "recordIconLabel", 20)),
      cpuLabel(NewLabel(this, "cpuLabel", 20)), bitrateLabel(NewLabel(this, "bitrateLabel", 10)),
      congestionSquare(new QLabel(this)), statsText(new QPlainTextEdit(this))
{
	congestionSquare->setObjectName("congestionSquare");
	statsText->setObjectName("statsText");
	statsText->setFixedSize(1, 1);
	statsText->setReadOnly(true);

	squareClear = Square(QColor(0, 0, 0, 0));
	squareGreen = Square(QColor(0, 255, 0));
	squareGray = Square(QColor(72, 72, 72));
	squareRed = Square(QColor(255, 0, 0));
	recordActiveIcon = Icon(":/res/images/recording-active.svg");
	recordPauseIcon = Icon(":/res/images/recording-pause.svg");
	recordPauseDimIcon = Icon(":/res/images/recording-pause-inactive.svg");
	recordIdleIcon = Icon(":/res/images/recording-inactive.svg");
	streamActiveIcon = Icon(":/res/images/streaming-active.svg");
	streamIdleIcon = Icon(":/res/images/streaming-inactive.svg");

	streamTimeLabel->setText("LIVE: 00:00:00");
	recordTimeLabel->setText("REC: 00:00:00");
	cpuLabel->setText("CPU: 0.0%, 0.00 fps");
	streamIconLabel->setPixmap(streamIdleIcon);
	recordIconLabel->setPixmap(recordIdleIcon);
	congestionSquare->setPixmap(squareClear);

	// Permanent widgets sit at the right in the order added, and showMessage does not cover them.
	addPermanentWidget(streamIconLabel);
	addPermanentWidget(streamTimeLabel);
	addPermanentWidget(recordIconLabel);
	addPermanentWidget(recordTimeLabel);
	addPermanentWidget(cpuLabel);
	addPermanentWidget(delayLabel);
	auto *brWidget = new QWidget(this);
	auto *brLayout = new QHBoxLayout(brWidget);
	brLayout->setContentsMargins(0, 0, 0, 0);
	brLayout->addWidget(congestionSquare);
	brLayout->addWidget(bitrateLabel);
	brLayout->addWidget(statsText);
	addPermanentWidget(brWidget);
}

/* The text never makes the label narrower, so the bar does not jitter. */
void VEKBasicStatusBar::SetText(QLabel *label, const QString &text)
{
	label->setText(text);
	label->setMinimumWidth(label->width());
}

void VEKBasicStatusBar::OnReconnect(void *data, calldata_t *params)
{
	// Read before the hand-over, so the lambda carries a plain number and does not need params
	// when it runs on the UI thread.
	int seconds = (int)calldata_int(params, "timeout_sec");
	InvokeOnUIThread(
	    static_cast<VEKBasicStatusBar *>(data),
	    [seconds](auto *target) { target->Reconnect(seconds); }, Qt::AutoConnection);
}

void VEKBasicStatusBar::OnReconnectSuccess(void *data, calldata_t *)
{
	InvokeOnUIThread(
	    static_cast<VEKBasicStatusBar *>(data),
	    [](auto *target) { target->ReconnectSuccess(); }, Qt::AutoConnection);
}

void VEKBasicStatusBar::StreamStarted(vek_output_t *output)
{
	// Set before BeginUpdates, which looks at it to choose the icon and the square.
	watchedStream = output;
	signal_handler_t *handler = output ? vek_output_get_signal_handler(output) : nullptr;
	reconnectSignal.Connect(handler, "reconnect", OnReconnect, this);
	reconnectSuccessSignal.Connect(handler, "reconnect_success", OnReconnectSuccess, this);
	reconnectAttempts = 0;
	// The first rate is measured from zero bytes at this moment.
	bytesAtLastRate = 0;
	timeAtLastRate = StatusClock();
	BeginUpdates();
}

void VEKBasicStatusBar::StreamStopped()
{
	if (!watchedStream)
		return;
	// The signals are cut first, so no further reconnect is reported while the state is cleared.
	// watchedStream must be null before EndUpdates, which resets the stream's labels on that
	// condition.
	reconnectSignal.Disconnect();
	reconnectSuccessSignal.Disconnect();
	ClearReconnectState();
	watchedStream = nullptr;
	clearMessage();
	EndUpdates();
}

void VEKBasicStatusBar::StreamDelayStarting(int seconds)
{
	BasicOutputHandler *handler = parts.outputs ? parts.outputs->Handler() : nullptr;
	if (!handler)
		return;
	// The output is watched before it goes live, so that the ticks run and count the delay down.
	watchedStream = handler->streamOutput;
	delayStartCountdown = seconds;
	delayTotal = seconds;
	RefreshDelayText();
	BeginUpdates();
}

void VEKBasicStatusBar::StreamDelayStopping(int seconds)
{
	delayStopCountdown = seconds;
	delayTotal = seconds;
	RefreshDelayText();
}

void VEKBasicStatusBar::RecordingStarted(vek_output_t *output)
{
	watchedRecording = output;
	BeginUpdates();
}

void VEKBasicStatusBar::RecordingStopped()
{
	watchedRecording = nullptr;
	EndUpdates();
}

void VEKBasicStatusBar::RecordingPaused()
{
	// The suffix lasts because UpdateStatusBar does not rewrite this text during a pause; the
	// first tick after resuming replaces it.
	recordTimeLabel->setText(recordTimeLabel->text() + " (PAUSED)");
	if (watchedRecording) {
		recordIconLabel->setPixmap(recordPauseIcon);
		pauseBlinkOn = true;
	}
}

void VEKBasicStatusBar::RecordingUnpaused()
{
	if (watchedRecording)
		recordIconLabel->setPixmap(recordActiveIcon);
}

void VEKBasicStatusBar::BeginUpdates()
{
	// The timer and the starting counters are shared by stream and recording. When the second one
	// starts, this block is skipped, so the first one's clock and skipped-frame figures carry on.
	if (!refreshing) {
		refreshTimer = new QTimer(this);
		connect(refreshTimer.data(), &QTimer::timeout, this,
			&VEKBasicStatusBar::UpdateStatusBar);
		video_t *video = vek_get_video();
		skippedAtStart = (int)video_output_get_skipped_frames(video);
		framesAtStart = (int)video_output_get_total_frames(video);
		streamSeconds = 0;
		recordSeconds = 0;
		skippedLastTick = 0;
		refreshTimer->start(1000);
		refreshing = true;
		if (watchedStream)
			congestionSquare->setPixmap(squareGray);
	}
	if (watchedStream)
		streamIconLabel->setPixmap(streamActiveIcon);
	if (watchedRecording)
		recordIconLabel->setPixmap(recordActiveIcon);
}

void VEKBasicStatusBar::EndUpdates()
{
	if (!parts.outputs)
		return;
	// Each half is reset by itself, so stopping a recording leaves a running stream's labels
	// untouched.
	if (!watchedStream) {
		streamTimeLabel->setText("LIVE: 00:00:00");
		streamIconLabel->setPixmap(streamIdleIcon);
		streamSeconds = 0;
	}
	if (!watchedRecording) {
		recordTimeLabel->setText("REC: 00:00:00");
		recordIconLabel->setPixmap(recordIdleIcon);
		recordSeconds = 0;
	}
	BasicOutputHandler *handler = parts.outputs->Handler();
	// While another output is still active the timer has to keep running for it.
	if (!handler || handler->Active())
		return;
	delete refreshTimer.data();
	delayLabel->setText("");
	bitrateLabel->setText("");
	statsText->setPlainText("");
	delayTotal = 0;
	delayStartCountdown = 0;
	delayStopCountdown = 0;
	retryCountdown = 0;
	refreshing = false;
	// Allows the tray's overload warning again; CheckSkippedFrames gives it at most once between
	// these resets.
	overloadWarningPending = true;
	congestionSquare->setPixmap(squareClear);
}

void VEKBasicStatusBar::UpdateStatusBar()
{
	// The stream's statistics are fetched on every second tick.
	if (watchedStream && ++statsTickCount == 2) {
		statsTickCount = 0;
		vek_output_get_stats(watchedStream);
		const char *list = vek_output_get_stats_list(watchedStream);
		statsText->setPlainText(QT_UTF8(list ? list : ""));
	}

	RefreshBitrate();
	if (watchedStream)
		RefreshStreamTime();

	if (watchedRecording) {
		// recordSeconds stands still during a pause, so the clock shows recorded time; the icon
		// alternates instead.
		if (RecordingPausedFlag) {
			recordIconLabel->setPixmap(pauseBlinkOn ? recordPauseDimIcon
								: recordPauseIcon);
			pauseBlinkOn = !pauseBlinkOn;
		} else {
			SetText(recordTimeLabel, status_rules::RunningTime("REC", ++recordSeconds));
		}
	}

	if (watchedStream)
		ShowCongestion();
	CheckSkippedFrames();
}

void VEKBasicStatusBar::ShowCongestion()
{
	float congestion = vek_output_get_congestion(watchedStream);
	float shown = status_rules::ShownCongestion(congestion, previousCongestion);
	if (shown < 0.0001f)
		congestionSquare->setPixmap(squareGreen);
	else if (std::fabs(shown - 1.0f) < 0.0001f)
		congestionSquare->setPixmap(squareRed);
	else
		congestionSquare->setPixmap(Square(status_rules::CongestionColor(shown)));
	// The raw value is stored, not the softened one, so a drop from 0.8 to a steady 0.2 shows 0.5
	// for one tick and then 0.2.
	previousCongestion = congestion;
}

void VEKBasicStatusBar::CheckSkippedFrames()
{
	video_t *video = vek_get_video();
	// Counted from BeginUpdates, so frames skipped before that do not weigh on the percentage.
	int skipped = (int)video_output_get_skipped_frames(video) - skippedAtStart;
	int total = (int)video_output_get_total_frames(video) - framesAtStart;
	if (status_rules::SkippedFramesWarn(skipped - skippedLastTick, skipped, total)) {
		showMessage(QTStr("HighResourceUsage"), 4000);
		// The tray is used just when the window is hidden, where the message in the bar would go
		// unseen.
		if (parts.tray && !window()->isVisible() && overloadWarningPending) {
			parts.tray->SysTrayNotify(QTStr("HighResourceUsage"),
						  QSystemTrayIcon::Warning);
			overloadWarningPending = false;
		}
	}
	// Updated on each tick, with or without a warning, so the burst test covers one second.
	skippedLastTick = skipped;
}

void VEKBasicStatusBar::RefreshBitrate()
{
	// Works on every second tick. The stream is tested first, so the count does not advance
	// without one.
	if (!watchedStream || ++bitrateTickCount < 2)
		return;
	uint64_t bytes = vek_output_get_total_bytes(watchedStream);
	uint64_t now = StatusClock();
	// A counter that restarted would make the unsigned difference wrap; zeroing both shows 0 kb/s
	// for this round.
	if (bytes < bytesAtLastRate || bytes == 0)
		bytes = bytesAtLastRate = 0;
	double kbps = status_rules::Kbps(bytes - bytesAtLastRate, now - timeAtLastRate);
	SetText(bitrateLabel, "kb/s: " + QString::number(kbps, 'f', 0));
	bytesAtLastRate = bytes;
	timeAtLastRate = now;
	bitrateTickCount = 0;
}

void VEKBasicStatusBar::RefreshStreamTime()
{
	SetText(streamTimeLabel, status_rules::RunningTime("LIVE", ++streamSeconds));

	// A retry in 3 seconds shows 3, 2 and 1 on successive ticks, then the attempt message until
	// the reconnect state is cleared.
	if (retryCountdown > 0) {
		showMessage(QTStr("Basic.StatusBar.Reconnecting")
				.arg(reconnectAttempts)
				.arg(retryCountdown));
		retryCountdown--;
	} else if (reconnectAttempts > 0) {
		showMessage(QTStr("Basic.StatusBar.AttemptingReconnect").arg(reconnectAttempts));
	}

	if (delayStopCountdown > 0 || delayStartCountdown > 0) {
		if (delayStopCountdown > 0)
			delayStopCountdown--;
		if (delayStartCountdown > 0)
			delayStartCountdown--;
		RefreshDelayText();
	}
}

void VEKBasicStatusBar::RefreshDelayText()
{
	QString text;
	// With both countdowns at zero the text falls back to the delay in force; a total of zero
	// empties the label.
	if (delayTotal) {
		if (delayStopCountdown && delayStartCountdown)
			text = QTStr("Basic.StatusBar.DelayStartingStoppingIn")
				   .arg(delayStopCountdown)
				   .arg(delayStartCountdown);
		else if (delayStartCountdown)
			text = QTStr("Basic.StatusBar.DelayStartingIn").arg(delayStartCountdown);
		else if (delayStopCountdown)
			text = QTStr("Basic.StatusBar.DelayStoppingIn").arg(delayStopCountdown);
		else
			text = QTStr("Basic.StatusBar.Delay").arg(delayTotal);
	}
	delayLabel->setText(text);
}

void VEKBasicStatusBar::ClearReconnectState()
{
	reconnectAttempts = 0;
	retryCountdown = 0;
	// Starting from -1 puts the next rate on the third tick instead of the second.
	bitrateTickCount = -1;
	bytesAtLastRate = 0;
	timeAtLastRate = StatusClock();
	delayTotal = 0;
	RefreshDelayText();
}

void VEKBasicStatusBar::Reconnect(int seconds)
{
	// The attempt count is still zero on the first signal, so a series of retries gives one tray
	// message. The test must stay ahead of the increment below.
	if (!reconnectAttempts && parts.tray)
		parts.tray->SysTrayNotify(QTStr("Basic.SystemTray.Message.Reconnecting"),
					  QSystemTrayIcon::Warning);
	retryCountdown = seconds;
	if (watchedStream) {
		delayTotal = (int)vek_output_get_active_delay(watchedStream);
		RefreshDelayText();
		reconnectAttempts++;
	}
}

void VEKBasicStatusBar::ReconnectSuccess()
{
	QString text = QTStr("Basic.StatusBar.ReconnectSuccessful");
	showMessage(text, 4000);
	if (parts.tray)
		parts.tray->SysTrayNotify(text, QSystemTrayIcon::Information);
	// Must come before the delay is read again, because it sets delayTotal to zero.
	ClearReconnectState();
	if (watchedStream) {
		delayTotal = (int)vek_output_get_active_delay(watchedStream);
		RefreshDelayText();
	}
}

void VEKBasicStatusBar::UpdateCPUUsage()
{
	if (!parts.cpuUsage)
		return;
	double cpu = parts.cpuUsage();
	SetText(cpuLabel, "CPU: " + QString::number(cpu, 'f', 1) + "%, " +
			      QString::number(vek_get_active_fps(), 'f', 2) + " fps");
}
