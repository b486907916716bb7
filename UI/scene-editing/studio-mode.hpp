#pragma once

/* Studio mode and scene switching: every scene change of the program runs
 * through here, straight to the program through the program transition, or
 * in studio mode to the preview until the operator sends it over (the
 * transition button, the T-bar, a quick transition). UI thread only, except
 * RenderProgram (graphics thread) and StudioModeActive (any thread). */

#include "scene-editing/preview-placement.hpp"
#include "widgets/vek-handles.hpp"

#include <vek-frontend-api.h>

#include <QObject>
#include <QPointer>

#include <atomic>
#include <mutex>

class QBoxLayout;
class QLabel;
class QPushButton;
class QSlider;
class QVBoxLayout;
class MainPreview;
class QWidget;
class QuickTransitions;
class TransitionsDock;
class VEKQTDisplay;

class StudioMode : public QObject
{
	Q_OBJECT

      public:
	/* What studio mode needs of the window. */
	class Window
	{
	      public:
		virtual VEKScene GetCurrentScene() const = 0;
		/* Makes scene the selected one, as the scene list does. */
		virtual void SelectScene(VEKSource scene, bool force) = 0;
		virtual void FrontendEvent(enum vek_frontend_event event) = 0;
		/* Studio mode or the T-bar changed, for readers elsewhere. */
		virtual void PublishStudioState() = 0;
		virtual void UpdateTitleBar() = 0;
		virtual void ShowProgramViewMenu() = 0;

	      protected:
		~Window() = default;
	};

	/* The window's widgets studio mode drives. */
	struct Widgets {
		QBoxLayout *previewLayout = nullptr;
		QLabel *previewLabel = nullptr;
		QPushButton *modeSwitch = nullptr;
	};

	/* parent: the main window, parent of its menus and the program
	 * label; preview: the preview area, shown while studio mode is on. */
	StudioMode(Window *window, TransitionsDock &transitions, QuickTransitions &quick,
		   MainPreview &preview, QWidget *parent, const Widgets &widgets);
	~StudioMode() override;

	bool StudioModeActive() const { return previewProgramMode; }
	void SetPreviewProgramMode(bool enabled);

	/* The operator's choices of the modes menu, kept in the global
	 * configuration. */
	bool SceneDuplicationMode() const { return sceneDuplicationMode; }
	bool EditPropertiesMode() const { return editPropertiesMode; }
	bool SwapScenesMode() const { return swapScenesMode; }
	void SetSceneDuplicationMode(bool on) { sceneDuplicationMode = on; }
	void SetEditPropertiesMode(bool on) { editPropertiesMode = on; }
	void SetSwapScenesMode(bool on) { swapScenesMode = on; }
	void ShowProgramModesMenu();

	/* The scene on the program in studio mode, with a reference, or
	 * null. */
	VEKSource GetProgramSource() const;
	/* Names the scene on the program without sending anything. */
	void SetProgramScene(VEKSource scene);

	/* In studio mode scene becomes the preview scene (its showing count
	 * held), else it goes to the program. */
	void ShowScene(VEKSource scene, bool force);
	void TransitionToScene(VEKSource scene, bool force = false, bool quickTransition = false,
			       int quickDuration = 0, bool black = false, bool manual = false);
	void TransitionClicked();
	void TransitionStopped();
	void TransitionFullyStopped();
	void EnableTransitionWidgets(bool enable);
	/* Runs a preset on the current scene, in studio mode only. */
	void RunQuickTransition(VEKSource transition, int duration, bool fadeToBlack);
	/* A collection goes: the scenes named here are let go. */
	void ClearScenes();

	/* The T-bar. */
	void TBarChanged(int value);
	void TBarReleased();
	int TBarPosition() const;
	bool TBarActive() const { return tBarActive; }
	bool OverridingTransition() const { return overridingTransition; }
	/* Cut and stinger transitions cannot be moved by hand. */
	static bool ValidTBarTransition(vek_source_t *transition);

	/* The program panel's widgets, while studio mode is on. */
	QWidget *ProgramOptions() const;
	VEKQTDisplay *ProgramView() const;
	QLabel *ProgramLabel() const;
	QPushButton *TransitionButton() const;
	QSlider *TBar() const;

	void ResizeProgram(uint32_t cx, uint32_t cy);
	/* Where a cx x cy canvas goes in a view of viewCX x viewCY device
	 * pixels, with a 10-pixel border. */
	static PreviewPlacement FitProgram(uint32_t cx, uint32_t cy, int viewCX, int viewCY);
	PreviewPlacement GetProgramPlacement() const;
	/* The program view stops drawing / and its display goes. */
	void StopRenderingProgram();
	void DestroyProgramDisplay();
	void UpdatePreviewProgramIndicators();
	void ApplyPreviewLayout();

      private:
	void CreateProgramDisplay();
	void CreateProgramOptions();
	void EnterStudioMode();
	void LeaveStudioMode();
	void TBarValueChanged(int value);
	static void RenderProgram(void *data, uint32_t cx, uint32_t cy);

	Window *window;
	TransitionsDock &transitions;
	QuickTransitions &quick;
	MainPreview &mainPreview;
	QWidget *parent;
	Widgets ui;

	/* Read by the graphics thread as it draws the preview. */
	std::atomic<bool> previewProgramMode{false};
	bool sceneDuplicationMode = true;
	bool editPropertiesMode = false;
	bool swapScenesMode = true;

	VEKWeakSource programScene;
	/* The preview scene, whose showing count is held in studio mode. */
	VEKWeakSource lastScene;
	/* The scene for the preview when the running transition stops. */
	VEKWeakSource swapScene;
	/* Where a fade to black was headed; the next one goes back to it. */
	VEKSource lastProgramScene;
	bool tBarActive = false;
	/* The program transition is another than the list's current one. */
	bool overridingTransition = false;

	/* Studio mode's panel and program view; they die with the panel. */
	QPointer<QWidget> programOptions;
	QPointer<QWidget> programWidget;
	QPointer<QVBoxLayout> programLayout;
	QPointer<QLabel> programLabel;
	QPointer<VEKQTDisplay> program;
	QPointer<QPushButton> transitionButton;
	QPointer<QSlider> tBar;
	/* Guards programPlacement, written on the UI thread and read whole
	 * by RenderProgram; a leaf lock. */
	mutable std::mutex programPlacementMutex;
	PreviewPlacement programPlacement;
};
