#pragma once

/* The main window's own hotkeys, and the routing of every hotkey function
 * of the core to the UI thread. RouteHotkey runs on the core's hotkey
 * thread and only queues; everything else runs on the UI thread, the
 * hotkeys' own functions inside vek_hotkey_trigger_routed_callback with the
 * core's hotkey mutex held, so they only look at the window and queue what
 * the key does. */

#include <util/config-file.h>
#include <vek.h>

#include <QObject>

class ProgramContext;
class MainPreview;
class OutputControls;
class Screenshots;

class WindowHotkeys : public QObject
{
	Q_OBJECT

      public:
	/* What the hotkeys need of the window. It is also the data of each
	 * hotkey the window registers. */
	class Window
	{
	      public:
		virtual bool HotkeyVirtualCamAvailable() = 0;
		virtual OutputControls &HotkeyOutputs() = 0;
		virtual MainPreview &HotkeyPreview() = 0;
		virtual Screenshots &HotkeyScreenshots() = 0;
		virtual bool HotkeyContextBarHidden() = 0;
		virtual void HotkeyShowContextBar() = 0;
		virtual void HotkeyHideContextBar() = 0;
		virtual void HotkeyToggleStudioMode() = 0;
		virtual void HotkeyTransition() = 0;
		/* The window as an object: a queued action is dropped when it is
		 * gone, and the statistics reset reaches its panels. */
		virtual QObject *HotkeyWindowObject() = 0;

	      protected:
		~Window() = default;
	};

	/* context: the profile the bindings are read from; it outlives the
	 * hotkeys. */
	WindowHotkeys(ProgramContext &context, Window *window);
	/* Unregisters the hotkeys and, once InitHotkeys ran, takes the
	 * routing back from the core: presses go nowhere after. */
	~WindowHotkeys() override;

	/* Before the modules load: the key names and the routing. */
	void InitHotkeys();
	/* Registers the hotkeys and loads their bindings from the profile. */
	void CreateHotkeys();
	void ClearHotkeys();
	/* The core's hotkey thread: queues the event to ProcessHotkey. */
	static void RouteHotkey(void *data, vek_hotkey_id id, bool pressed);

      public slots:
	/* Runs a routed hotkey's own function on the UI thread. */
	void ProcessHotkey(vek_hotkey_id id, bool pressed);
	void ResetStatsHotkey();

      private:
	ProgramContext &context;
	Window *window;
	bool routing = false;

	/* Each while registered, else the invalid id. */
	vek_hotkey_pair_id streamingHotkeys = VEK_INVALID_HOTKEY_PAIR_ID;
	vek_hotkey_pair_id recordingHotkeys = VEK_INVALID_HOTKEY_PAIR_ID;
	vek_hotkey_pair_id pauseHotkeys = VEK_INVALID_HOTKEY_PAIR_ID;
	vek_hotkey_pair_id replayBufHotkeys = VEK_INVALID_HOTKEY_PAIR_ID;
	vek_hotkey_pair_id vcamHotkeys = VEK_INVALID_HOTKEY_PAIR_ID;
	vek_hotkey_pair_id togglePreviewHotkeys = VEK_INVALID_HOTKEY_PAIR_ID;
	vek_hotkey_pair_id contextBarHotkeys = VEK_INVALID_HOTKEY_PAIR_ID;
	vek_hotkey_id forceStreamingStopHotkey = VEK_INVALID_HOTKEY_ID;
	vek_hotkey_id splitFileHotkey = VEK_INVALID_HOTKEY_ID;
	vek_hotkey_id togglePreviewProgramHotkey = VEK_INVALID_HOTKEY_ID;
	vek_hotkey_id transitionHotkey = VEK_INVALID_HOTKEY_ID;
	vek_hotkey_id statsHotkey = VEK_INVALID_HOTKEY_ID;
	vek_hotkey_id screenshotHotkey = VEK_INVALID_HOTKEY_ID;
	vek_hotkey_id sourceScreenshotHotkey = VEK_INVALID_HOTKEY_ID;
};
