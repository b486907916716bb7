#pragma once

/* The least of the main window's neighbours that later work replaces: the
 * preview (a display with its editing state, drawing nothing of its own),
 * the output handler (flags and Update, no outputs), the front-end API
 * object, the status bar and the statistics widget. UI thread only, except
 * the preview's draw calls (graphics thread). */

#include "widgets/qt-display.hpp"

#include <QStatusBar>
#include <QWidget>

#include <vek.h>

#include <memory>

class VEKBasic;
struct vek_frontend_callbacks;

class VEKBasicPreview : public VEKQTDisplay
{
	Q_OBJECT

      public:
	using VEKQTDisplay::VEKQTDisplay;

	bool locked = false;
	bool fixedScaling = false;
	int scalingLevel = 0;
	float scalingAmount = 1.0f;
	float scrollX = 0.0f;
	float scrollY = 0.0f;

	static VEKBasicPreview *Get();

	bool Locked() const { return locked; }
	void SetLocked(bool value) { locked = value; }
	bool IsFixedScaling() const { return fixedScaling; }
	void SetFixedScaling(bool value) { fixedScaling = value; }
	void SetScalingLevel(int level);
	void SetScalingAmount(float amount) { scalingAmount = amount; }
	float GetScalingAmount() const { return scalingAmount; }
	void ResetScrollingOffset() { scrollX = scrollY = 0.0f; }
	void SetScrollingOffset(float x, float y) { scrollX = x, scrollY = y; }
	float GetScrollX() const { return scrollX; }
	float GetScrollY() const { return scrollY; }

	/* Graphics thread. */
	void DrawOverflow() {}
	void DrawSceneEditing() {}
	void DrawSpacingHelpers() {}
};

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

/* Projectors come later: the multiview has nothing to re-read yet. */
struct VEKProjector {
	static void UpdateMultiviewProjectors() {}
};

/* name when no source has it, else the format with 2, 3 ... until free;
 * freed with bfree. */
char *GetNewSourceName(const char *name, const char *format);
