#pragma once

/* The statistics panel: CPU, disk, memory, frame rate, render time, missed
 * and skipped frames, one row each for the stream and the recording, and
 * the stream's WebRTC figures. The same class sits in the statistics dock
 * and in the separate window. UI thread only: the timers, the slots and the
 * front-end events (raised on the UI thread) all run there. */

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <vek.h>
#include <vek-frontend-api.h>
#include <util/config-file.h>
#include <util/platform.h>

#include <cstdint>
#include <functional>
#include <vector>

class VEKEventFilter;

namespace stats_rules
{
/* Theme ids: "error", "warning", "good" or empty. */
const char *FpsTheme(double fps, uint32_t fpsNum, uint32_t fpsDen);
const char *RenderTimeTheme(double ms, uint32_t fpsNum, uint32_t fpsDen);
QString DiskText(uint64_t freeBytes);
const char *DiskTheme(uint64_t freeBytes);
/* "12 / 1000 (1.2%)" and its theme. */
QString FramesText(uint32_t part, uint32_t total);
const char *FramesTheme(uint32_t part, uint32_t total);
QString CpuText(double percent);
/* Seconds until freeBytes fill at avgKbps; -1 when there is no finite
 * answer. 64-bit: a low bitrate on a large disk lasts long. */
int64_t TimeLeftSeconds(double avgKbps, uint64_t freeBytes);
QString TimeLeftText(int64_t seconds);
} // namespace stats_rules

class VEKBasicStats : public QFrame
{
	Q_OBJECT

	struct OutputRow {
		QPointer<QLabel> nameLabel;
		QPointer<QLabel> statusLabel;
		QPointer<QLabel> droppedLabel;
		QPointer<QLabel> megabytesLabel;
		QPointer<QLabel> bitrateLabel;
		uint64_t prevBytes = 0;
		uint64_t prevTime = 0;
		uint32_t baseTotalFrames = 0;
		uint32_t baseDroppedFrames = 0;
		double kbitsPerSec = 0.0;

		void Refresh(vek_output_t *output, bool recording);
	};

	struct WebRtcRow {
		QLabel *value;
		std::function<QString(vek_output_t *)> read;
	};

	QLabel *fpsValue;
	QLabel *cpuValue;
	QLabel *diskValue;
	QLabel *diskFullInValue;
	QLabel *memoryValue;
	QLabel *renderTimeValue;
	QLabel *skippedValue;
	QLabel *missedValue;
	std::vector<WebRtcRow> webrtcRows;

	QGridLayout *outputLayout = nullptr;
	os_cpu_usage_info_t *cpuInfo = nullptr;
	std::function<config_t *()> profileConfig;
	QTimer updateTimer;
	QTimer timeLeftTimer;
	uint64_t freeDiskBytes = 0;
	std::vector<double> recBitrateSamples;
	QList<OutputRow> outputRows;
	QPointer<VEKEventFilter> shortcutFilter;

	void AddOutputRow(const char *nameKey);
	void FitTables();
	void AddWebRtcGroup(class QVBoxLayout *main);
	void StartTimeLeft();
	void StopTimeLeft();
	static void OnFrontendEvent(vek_frontend_event event, void *data);

      public:
	/* profileConfig: the current profile's basic.ini (its [Stats]
	 * geometry, the recording folder's free space); none for a panel on
	 * its own. */
	explicit VEKBasicStats(QWidget *parent = nullptr, bool closable = true,
			       std::function<config_t *()> profileConfig = {});
	~VEKBasicStats() override;

	/* Takes the current frame counters as the start of every panel's
	 * figures. */
	static void ResetFrameBaselines();
	void RefreshStats();

      protected:
	void closeEvent(QCloseEvent *event) override;
	void showEvent(QShowEvent *event) override;
	void hideEvent(QHideEvent *event) override;

      public slots:
	void RecordingTimeLeft();
	void Reset();
};
