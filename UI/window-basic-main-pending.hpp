#pragma once

/* The least of the main window's neighbours that later work replaces: the
 * status bar and the statistics widget. UI thread only. */

#include "scene-editing/window-basic-preview.hpp"

#include <QDialog>
#include <QStatusBar>
#include <QStringList>
#include <QWidget>

#include <vek.h>

#include <memory>

class VEKBasic;
struct vek_frontend_callbacks;

#include "output/output-handler.hpp"

class VEKBasicStatusBar : public QStatusBar
{
	Q_OBJECT

      public:
	using QStatusBar::QStatusBar;
	int cpuUpdates = 0;
	/* The outputs' reports, kept until the timers that show them come. */
	QStringList reports;

	void StreamStarted(vek_output_t *) { reports << "StreamStarted"; }
	void StreamStopped() { reports << "StreamStopped"; }
	void StreamDelayStarting(int sec) { reports << QString("StreamDelayStarting %1").arg(sec); }
	void StreamDelayStopping(int sec) { reports << QString("StreamDelayStopping %1").arg(sec); }
	void RecordingStarted(vek_output_t *) { reports << "RecordingStarted"; }
	void RecordingStopped() { reports << "RecordingStopped"; }
	void RecordingPaused() { reports << "RecordingPaused"; }
	void RecordingUnpaused() { reports << "RecordingUnpaused"; }

      public slots:
	void UpdateCPUUsage() { cpuUpdates++; }
};

class VEKBasicStats : public QWidget
{
	Q_OBJECT

      public:
	VEKBasicStats(QWidget *parent = nullptr, bool closeButton = true);
	static void ResetFrameBaselines() {}
	/* Counts the resets until the figures come. */
	int resets = 0;
	void Reset() { resets++; }
};

/* The about box: a title until the dialog itself comes. */
class VEKAbout : public QDialog
{
	Q_OBJECT

      public:
	explicit VEKAbout(QWidget *parent = nullptr);
};

/* The auto-configuration wizard's place: while it lives, the main window
 * parent's outputs do not start. */
class AutoConfig : public QDialog
{
	Q_OBJECT

	VEKBasic *main;

      public:
	explicit AutoConfig(QWidget *parent);
	~AutoConfig() override;
};

/* Projectors come later: the multiview has nothing to re-read yet. */
struct VEKProjector {
	static void UpdateMultiviewProjectors() {}
};
