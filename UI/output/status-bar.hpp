#pragma once

/* The main window's status bar: the running times of the stream and the
 * recording, the paused blink, the sent bitrate, the congestion square,
 * the reconnect and delay countdowns, the skipped-frame warning, CPU and
 * fps. Every member is touched on the UI thread only; the two reconnect
 * callbacks run on the stream output's threads and only queue a slot. */

#include "widgets/vek-handles.hpp"

#include <QColor>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStatusBar>
#include <QString>
#include <QTimer>

#include <vek.h>

#include <cstdint>
#include <functional>

/* The clock of the status bar and of the statistics' output rows, in
 * nanoseconds; os_gettime_ns unless a test sets its own. */
extern uint64_t (*StatusClock)();

namespace status_rules
{
/* "LIVE: 01:02:05" for prefix "LIVE" and 3725 seconds. */
QString RunningTime(const char *prefix, int seconds);
/* The congestion shown: rises at once, falls by halves, at most 1. */
float ShownCongestion(float congestion, float previous);
/* The square's colour for a shown congestion. */
QColor CongestionColor(float shown);
/* Frames skipped since the last tick worth a warning: more than 10 of them
 * and at least 0.1 per cent of all frames since the start. */
bool SkippedFramesWarn(int skippedSinceTick, int skipped, int total);
/* kbit/s of bytes sent over elapsedNs. */
double Kbps(uint64_t bytes, uint64_t elapsedNs);
} // namespace status_rules

class OutputSetup;
class SystemTray;

class VEKBasicStatusBar : public QStatusBar
{
	Q_OBJECT

      public:
	/* What the bar reads and tells outside itself; all outlive it. */
	struct Parts {
		/* Whose handler's outputs it watches. */
		OutputSetup *outputs = nullptr;
		/* The balloons while the window is hidden. */
		SystemTray *tray = nullptr;
		/* The process's CPU use in per cent. */
		std::function<double()> cpuUsage;
	};

      private:
	/* Empty until Attach: the bar then watches nothing. */
	Parts parts;

	QLabel *delayLabel;
	QLabel *streamIconLabel;
	QLabel *streamTimeLabel;
	QLabel *recordTimeLabel;
	QLabel *recordIconLabel;
	QLabel *cpuLabel;
	QLabel *bitrateLabel;
	QLabel *congestionSquare;
	QPlainTextEdit *statsText;

	/* Not owned; the handler's outputs outlive their watch. */
	vek_output_t *watchedStream = nullptr;
	vek_output_t *watchedRecording = nullptr;
	VEKSignal reconnectSignal;
	VEKSignal reconnectSuccessSignal;

	bool refreshing = false;
	bool overloadWarningPending = true;
	bool pauseBlinkOn = false;
	int reconnectAttempts = 0;
	int streamSeconds = 0;
	int recordSeconds = 0;
	int retryCountdown = 0;
	int delayTotal = 0;
	int delayStartCountdown = 0;
	int delayStopCountdown = 0;
	int statsTickCount = 0;
	int bitrateTickCount = 0;
	int skippedAtStart = 0;
	int framesAtStart = 0;
	int skippedLastTick = 0;
	uint64_t bytesAtLastRate = 0;
	uint64_t timeAtLastRate = 0;
	float previousCongestion = 0.0f;

	QPixmap squareClear, squareGreen, squareGray, squareRed;
	QPixmap recordActiveIcon, recordPauseIcon, recordPauseDimIcon, recordIdleIcon;
	QPixmap streamActiveIcon, streamIdleIcon;

	QPointer<QTimer> refreshTimer;

	void BeginUpdates();
	void EndUpdates();
	void ClearReconnectState();
	void RefreshBitrate();
	void RefreshStreamTime();
	void RefreshDelayText();
	void ShowCongestion();
	void CheckSkippedFrames();
	static void SetText(QLabel *label, const QString &text);

	static void OnReconnect(void *data, calldata_t *params);
	static void OnReconnectSuccess(void *data, calldata_t *params);

      public:
	explicit VEKBasicStatusBar(QWidget *parent);
	/* Before the first output starts. */
	void Attach(const Parts &parts);

	void StreamStarted(vek_output_t *output);
	void StreamStopped();
	void StreamDelayStarting(int seconds);
	void StreamDelayStopping(int seconds);
	void RecordingStarted(vek_output_t *output);
	void RecordingStopped();
	void RecordingPaused();
	void RecordingUnpaused();

      public slots:
	void Reconnect(int seconds);
	void ReconnectSuccess();
	void UpdateStatusBar();
	void UpdateCPUUsage();
};
