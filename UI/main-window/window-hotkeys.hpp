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

class ContextBar;
class ProgramContext;
class MainPreview;
class OutputControls;
class OutputSetup;
class Screenshots;
class StudioMode;

class WindowHotkeys : public QObject
{
	Q_OBJECT

      public:
	/* The parts the window's hotkeys act on; all outlive the hotkeys. */
	struct Parts {
		OutputControls &outputs;
		/* Whether start-up found the virtual camera. */
		const OutputSetup &outputSetup;
		MainPreview &preview;
		Screenshots &screenshots;
		ContextBar &contextBar;
		StudioMode &studio;
		/* The window, whose statistics panels the reset reaches. */
		QObject &window;
	};
	/* Each hotkey's data: the parts, and this object; a queued action is
	 * dropped once it is gone, and the parts with it. */
	struct Record {
		Parts parts;
		QObject *hotkeys;
	};

	/* context: the profile the bindings are read from; it outlives the
	 * hotkeys. */
	WindowHotkeys(ProgramContext &context, const Parts &parts);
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
	Record record;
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
