#pragma once

/* The least of the main window's neighbours that later work replaces: the
 * output handler (flags and Update, no outputs), the front-end API
 * object, the status bar and the statistics widget. UI thread only. */

#include "scene-editing/window-basic-preview.hpp"

#include <QStatusBar>
#include <QWidget>

#include <vek.h>

#include <memory>

class VEKBasic;
struct vek_frontend_callbacks;

struct BasicOutputHandler {
	bool streamingActive = false;
	bool recordingActive = false;
	bool delayActive = false;
	bool replayBufferActive = false;
	bool virtualCamActive = false;
	vek_output_t *replayBuffer = nullptr;
	VEKBasic *main;
	int updates = 0;

	explicit BasicOutputHandler(VEKBasic *main_) : main(main_) {}
	virtual ~BasicOutputHandler() = default;

	virtual void Update() { updates++; }
	bool Active() const
	{
		return streamingActive || recordingActive || delayActive || replayBufferActive ||
		       virtualCamActive;
	}
	bool ReplayBufferActive() const { return replayBufferActive; }
};

BasicOutputHandler *CreateSimpleOutputHandler(VEKBasic *main);
BasicOutputHandler *CreateAdvancedOutputHandler(VEKBasic *main);

/* The front-end API object of the window, installed for plug-ins. */
vek_frontend_callbacks *CreateStudioAPI(VEKBasic *main);

class VEKBasicStatusBar : public QStatusBar
{
	Q_OBJECT

      public:
	using QStatusBar::QStatusBar;
	int cpuUpdates = 0;

      public slots:
	void UpdateCPUUsage() { cpuUpdates++; }
};

class VEKBasicStats : public QWidget
{
	Q_OBJECT

      public:
	VEKBasicStats(QWidget *parent = nullptr, bool closeButton = true);
	static void ResetFrameBaselines() {}
};

/* name when no source has it, else the format with 2, 3 ... until free;
 * freed with bfree. */
char *GetNewSourceName(const char *name, const char *format);
