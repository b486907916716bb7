/* The main window's own hotkeys and the routing of every hotkey function of
 * the core to the UI thread. An action may open a modal box (a bad recording
 * path), and any thread that registers a hotkey (a script adding an item on
 * the graphics thread) would wait for the core's hotkey mutex until the box
 * closed: so the functions below only look at the window and queue what the
 * key does, which runs after the mutex is let go. */

#include "main-window/window-hotkeys.hpp"
#include "main-window/program-context.hpp"
#include "main-window/output-controls.hpp"
#include "main-window/screenshots.hpp"
#include "output/output-setup.hpp"
#include "scene-editing/context-bar.hpp"
#include "scene-editing/main-preview.hpp"
#include "scene-editing/studio-mode.hpp"
#include "output/stats-panel.hpp"
#include "widgets/vek-handles.hpp"
#include "vek-app.hpp"
#include "app-core/ui-tasks.hpp"

#include <vek-frontend-api.h>

#include <QPushButton>

#include <string>

namespace
{

const char *const initHotkeysName = "VEKBasic::InitHotkeys";
const char *const createHotkeysName = "VEKBasic::CreateHotkeys";

/* The [Hotkeys] entry's "bindings"; null when missing or not JSON. */
VEKDataArray StoredBindings(config_t *config, const char *name)
{
	const char *json = config_get_string(config, "Hotkeys", name);
	if (!json || !*json)
		return VEKDataArray();
	VEKData data(vek_data_create_from_json(json), VEKTakeRef());
	if (!data)
		return VEKDataArray();
	return VEKDataArray(vek_data_get_array(data, "bindings"), VEKTakeRef());
}

using Record = WindowHotkeys::Record;

/* Either half of a start/stop pair: acts on the press when allowed. */
struct PairHalf {
	// Asked on the UI thread inside the routed call, for presses only. act runs on a later pass of
	// the event loop, so the state may have changed in between.
	bool (*allowed)(Record *w);
	const char *line;
	void (*act)(Record *w);
};

/* Runs act once the routed call has returned, unless the hotkeys went (as
 * the window closes). */
void QueueAction(Record *w, void (*act)(Record *w))
{
	// The hotkeys object is the call's context: Qt drops the queued call when that object is
	// destroyed. The record lives inside the same object, so w is valid whenever act runs.
	QMetaObject::invokeMethod(
	    w->hotkeys, [w, act] { act(w); }, Qt::QueuedConnection);
}

// True means the press was taken, logged and queued, not that the action has succeeded. A release,
// or a press the half does not allow, gives false and leaves no log line.
bool RunHalf(const PairHalf &half, void *data, bool pressed)
{
	auto *w = static_cast<Record *>(data);
	if (!pressed || !half.allowed(w))
		return false;
	blog(LOG_INFO, "%s", half.line);
	QueueAction(w, half.act);
	return true;
}

// Both halves of a pair are registered with the same data, the record, so the data cannot tell
// them apart. The half is a template argument instead, which gives each one its own function with
// the signature the core expects.
template <const PairHalf &Which>
bool Half(void *data, vek_hotkey_pair_id, vek_hotkey_t *, bool pressed)
{
	return RunHalf(Which, data, pressed);
}

OutputControls &Outputs(Record *w)
{
	return w->parts.outputs;
}

// Needs the stream button enabled as well as the stream inactive, so a press does nothing while
// the button is greyed out. The stop half asks for the same button state.
const PairHalf startStreaming = {
    [](Record *w) { return !Outputs(w).StreamingActive() && Outputs(w).StreamButtonEnabled(); },
    "Starting stream due to hotkey", [](Record *w) { Outputs(w).StartStreaming(); }};
const PairHalf stopStreaming = {
    [](Record *w) { return Outputs(w).StreamingActive() && Outputs(w).StreamButtonEnabled(); },
    "Stopping stream due to hotkey", [](Record *w) { Outputs(w).StopStreaming(); }};
// The output and the button must agree before either half acts. With recording inactive but the
// button still checked, this half refuses because of the button and the stop half because of the
// output, so a press in that state is ignored.
const PairHalf startRecording = {
    [](Record *w) { return !Outputs(w).RecordingActive() && !Outputs(w).RecordButtonChecked(); },
    "Starting recording due to hotkey", [](Record *w) { Outputs(w).StartRecording(); }};
const PairHalf stopRecording = {
    [](Record *w) { return Outputs(w).RecordingActive() && Outputs(w).RecordButtonChecked(); },
    "Stopping recording due to hotkey", [](Record *w) { Outputs(w).StopRecording(); }};
// There is not always a pause button; without one, both this half and the unpause half refuse.
// With one, its check mark decides: unchecked allows a pause, checked allows an unpause.
const PairHalf pauseRecording = {[](Record *w) {
					 QPushButton *pause = Outputs(w).PauseButton();
					 return pause && !pause->isChecked();
				 },
				 "Pausing recording due to hotkey",
				 [](Record *w) { Outputs(w).PauseRecording(); }};
const PairHalf unpauseRecording = {[](Record *w) {
					   QPushButton *pause = Outputs(w).PauseButton();
					   return pause && pause->isChecked();
				   },
				   "Unpausing recording due to hotkey",
				   [](Record *w) { Outputs(w).UnpauseRecording(); }};
// The replay buffer and virtual camera pairs look only at whether the output runs, not at a
// button, so exactly one half of each is allowed at a time.
const PairHalf startReplay = {[](Record *w) { return !Outputs(w).ReplayBufferActive(); },
			      "Starting replay buffer due to hotkey",
			      [](Record *w) { Outputs(w).StartReplayBuffer(); }};
const PairHalf stopReplay = {[](Record *w) { return Outputs(w).ReplayBufferActive(); },
			     "Stopping replay buffer due to hotkey",
			     [](Record *w) { Outputs(w).StopReplayBuffer(); }};
const PairHalf startVirtualCam = {[](Record *w) { return !Outputs(w).VirtualCamActive(); },
				  "Starting virtual camera due to hotkey",
				  [](Record *w) { Outputs(w).StartVirtualCam(); }};
const PairHalf stopVirtualCam = {[](Record *w) { return Outputs(w).VirtualCamActive(); },
				 "Stopping virtual camera due to hotkey",
				 [](Record *w) { Outputs(w).StopVirtualCam(); }};
/* In studio mode the preview stays as it is; the press still counts. */
const PairHalf enablePreview = {[](Record *w) { return !w->parts.preview.PreviewShown(); },
				"Enabling preview due to hotkey",
				[](Record *w) { w->parts.preview.EnablePreview(); }};
const PairHalf disablePreview = {[](Record *w) { return w->parts.preview.PreviewShown(); },
				 "Disabling preview due to hotkey",
				 [](Record *w) { w->parts.preview.DisablePreview(); }};

// The test is for hidden, so it is the show half that takes it as it stands and the hide half that
// negates it.
const PairHalf showContextBar = {[](Record *w) { return w->parts.contextBar.ContextBarHidden(); },
				 "Showing Context Bar due to hotkey",
				 [](Record *w) { w->parts.contextBar.ShowContextBar(); }};
const PairHalf hideContextBar = {[](Record *w) { return !w->parts.contextBar.ContextBarHidden(); },
				 "Hiding Context Bar due to hotkey",
				 [](Record *w) { w->parts.contextBar.HideContextBar(); }};

/* A single hotkey that queues an action on the parts, after the routed
 * call returns. */
template <void (*Act)(Record *w)>
void QueueSlot(void *data, vek_hotkey_id, vek_hotkey_t *, bool pressed)
{
	// Releases are dropped, so one press and release of the key queues one action.
	if (pressed)
		QueueAction(static_cast<Record *>(data), Act);
}

// The mode is read when the action runs, not when the key goes down. Two quick presses from studio
// mode off therefore switch it on and then off again, instead of both asking for on.
void ModeSwitchAction(Record *w)
{
	w->parts.studio.SetPreviewProgramMode(!w->parts.studio.StudioModeActive());
}
void TransitionAction(Record *w)
{
	w->parts.studio.TransitionClicked();
}
void ScreenshotAction(Record *w)
{
	w->parts.screenshots.Screenshot();
}
void SourceScreenshotAction(Record *w)
{
	w->parts.screenshots.ScreenshotSelectedSource();
}

} // namespace

// The record keeps a copy or reference of the parts next to a pointer to this object, and its
// address later becomes the hotkeys' data. It must therefore stay in place while hotkeys are
// registered.
WindowHotkeys::WindowHotkeys(ProgramContext &context, const Parts &parts)
    : context(context), record{parts, this}
{
}

// The hotkeys go first because their data points into this object. The routing function also holds
// this, and is taken back only if InitHotkeys installed it.
WindowHotkeys::~WindowHotkeys()
{
	ClearHotkeys();
	if (routing)
		vek_hotkey_set_callback_routing_func(nullptr, nullptr);
}

// Hands the core its translated texts and then installs the routing, which stays until the
// destructor. The bindings themselves are made separately, in CreateHotkeys.
void WindowHotkeys::InitHotkeys()
{
	ProfileScope scope(initHotkeysName);

	/* Kept alive until the core has copied them. */
	const char *const keys[] = {"Hotkeys.Insert",
				    "Hotkeys.Delete",
				    "Hotkeys.Home",
				    "Hotkeys.End",
				    "Hotkeys.PageUp",
				    "Hotkeys.PageDown",
				    "Hotkeys.NumLock",
				    "Hotkeys.ScrollLock",
				    "Hotkeys.CapsLock",
				    "Hotkeys.Backspace",
				    "Hotkeys.Tab",
				    "Hotkeys.Print",
				    "Hotkeys.Pause",
				    "Hotkeys.Left",
				    "Hotkeys.Right",
				    "Hotkeys.Up",
				    "Hotkeys.Down",
				    nullptr,
				    nullptr,
				    nullptr,
				    "Hotkeys.Windows",
				    "Hotkeys.Menu",
				    "Hotkeys.Space",
				    "Hotkeys.NumpadNum",
				    "Hotkeys.NumpadDivide",
				    "Hotkeys.NumpadMultiply",
				    "Hotkeys.NumpadSubtract",
				    "Hotkeys.NumpadAdd",
				    "Hotkeys.NumpadDecimal",
				    "Hotkeys.AppleKeypadNum",
				    "Hotkeys.AppleKeypadDivide",
				    "Hotkeys.AppleKeypadMultiply",
				    "Hotkeys.AppleKeypadSubtract",
				    "Hotkeys.AppleKeypadAdd",
				    "Hotkeys.AppleKeypadDecimal",
				    "Hotkeys.AppleKeypadEqual",
				    "Hotkeys.MouseButton",
				    "Hotkeys.Escape"};
	// The null entries count too, since they hold the place of fields without a text. The
	// assertion catches a missing or extra entry but not two swapped ones, so the order must
	// follow the struct's fields.
	static_assert(sizeof(keys) == sizeof(vek_hotkeys_translations),
		      "one text for each key name");

	vek_hotkeys_translations t = {};
	// The struct is filled as a plain array of string pointers: keys[0], "Hotkeys.Insert", goes to
	// its first field, keys[1] to the second, and so on.
	const char **slot = reinterpret_cast<const char **>(&t);
	for (size_t i = 0; i < sizeof(keys) / sizeof(keys[0]); i++)
		slot[i] = keys[i] ? TranslateKey(keys[i]) : nullptr;
	vek_hotkeys_set_translations_s(&t, sizeof(t));

	vek_hotkeys_set_audio_hotkeys_translations(TranslateKey("Mute"), TranslateKey("Unmute"),
						   TranslateKey("Push-to-mute"),
						   TranslateKey("Push-to-talk"));
	vek_hotkeys_set_sceneitem_hotkeys_translations(TranslateKey("SceneItemShow"),
						       TranslateKey("SceneItemHide"));

	// From here on a hotkey event reaches RouteHotkey, and the registered functions run when
	// ProcessHotkey triggers them.
	vek_hotkey_enable_callback_rerouting(true);
	vek_hotkey_set_callback_routing_func(RouteHotkey, this);
	routing = true;
}

// A press of the start streaming key goes from here to ProcessHotkey, back into the core, then to
// Half<startStreaming> and RunHalf, which queues StartStreaming. The id and the pressed flag are
// captured by value because the call may run after this function has returned. With
// AutoConnection, Qt queues it from another thread and calls directly on the UI thread.
void WindowHotkeys::RouteHotkey(void *data, vek_hotkey_id id, bool pressed)
{
	InvokeOnUIThread(
	    static_cast<WindowHotkeys *>(data),
	    [id, pressed](auto *target) { target->ProcessHotkey(id, pressed); },
	    Qt::AutoConnection);
}

// Runs on the UI thread, which is what lets the registered functions look at buttons and widgets.
// Releases are passed on as well; the functions sort them out themselves.
void WindowHotkeys::ProcessHotkey(vek_hotkey_id id, bool pressed)
{
	vek_hotkey_trigger_routed_callback(id, pressed);
}

// Registers each hotkey and then loads its bindings from the profile's [Hotkeys] section. The
// registered name is also the config key, so renaming one loses the bindings stored under the old
// name. The ids are kept for ClearHotkeys, which must run before a second call, as this one
// overwrites them without unregistering.
void WindowHotkeys::CreateHotkeys()
{
	ProfileScope scope(createHotkeysName);

	/* The record is each hotkey's data: the functions above reach the
	 * parts through it. */
	void *data = static_cast<void *>(&record);
	config_t *config = context.GetProfileConfig();
	// Each half has its own entry in the config, so two binding lists are loaded into the one pair
	// id. A missing entry gives a null array.
	auto pair = [data, config](const char *name0, const char *desc0, const char *name1,
				   const char *desc1, vek_hotkey_active_func func0,
				   vek_hotkey_active_func func1) {
		vek_hotkey_pair_id id = vek_hotkey_pair_register_frontend(
		    name0, TranslateKey(desc0), name1, TranslateKey(desc1), func0, func1, data,
		    data);
		VEKDataArray first = StoredBindings(config, name0);
		VEKDataArray second = StoredBindings(config, name1);
		vek_hotkey_pair_load(id, first, second);
		return id;
	};
	auto single = [data, config](const char *name, const char *desc, vek_hotkey_func func) {
		vek_hotkey_id id =
		    vek_hotkey_register_frontend(name, TranslateKey(desc), func, data);
		VEKDataArray bindings = StoredBindings(config, name);
		vek_hotkey_load(id, bindings);
		return id;
	};

	streamingHotkeys =
	    pair("VEKBasic.StartStreaming", "Basic.Main.StartStreaming", "VEKBasic.StopStreaming",
		 "Basic.Main.StopStreaming", Half<startStreaming>, Half<stopStreaming>);
	// Registered alone, with no start half. Unlike the ordinary stop it does not ask whether the
	// stream button is enabled, so it still works while that button is disabled.
	forceStreamingStopHotkey =
	    single("VEKBasic.ForceStopStreaming", "Basic.Main.ForceStopStreaming",
		   [](void *data, vek_hotkey_id, vek_hotkey_t *, bool pressed) {
			   auto *w = static_cast<Record *>(data);
			   if (pressed && Outputs(w).StreamingActive())
				   QueueAction(w, [](Record *target) {
					   Outputs(target).ForceStopStreaming();
				   });
		   });
	recordingHotkeys =
	    pair("VEKBasic.StartRecording", "Basic.Main.StartRecording", "VEKBasic.StopRecording",
		 "Basic.Main.StopRecording", Half<startRecording>, Half<stopRecording>);
	pauseHotkeys = pair("VEKBasic.PauseRecording", "Basic.Main.PauseRecording",
			    "VEKBasic.UnpauseRecording", "Basic.Main.UnpauseRecording",
			    Half<pauseRecording>, Half<unpauseRecording>);
	// No state is checked here: each press calls the front-end API. The record serves only to give
	// QueueAction its context object.
	splitFileHotkey =
	    single("VEKBasic.SplitFile", "Basic.Main.SplitFile",
		   [](void *data, vek_hotkey_id, vek_hotkey_t *, bool pressed) {
			   if (pressed)
				   QueueAction(static_cast<Record *>(data), [](Record *) {
					   vek_frontend_recording_split_file();
				   });
		   });
	replayBufHotkeys = pair("VEKBasic.StartReplayBuffer", "Basic.Main.StartReplayBuffer",
				"VEKBasic.StopReplayBuffer", "Basic.Main.StopReplayBuffer",
				Half<startReplay>, Half<stopReplay>);
	// Without a virtual camera the pair is not registered and its id is left untouched.
	// ClearHotkeys asks the same question before it unregisters.
	if (record.parts.outputSetup.VirtualCamAvailable())
		vcamHotkeys = pair("VEKBasic.StartVirtualCam", "Basic.Main.StartVirtualCam",
				   "VEKBasic.StopVirtualCam", "Basic.Main.StopVirtualCam",
				   Half<startVirtualCam>, Half<stopVirtualCam>);
	togglePreviewHotkeys = pair("VEKBasic.EnablePreview", "Basic.Main.PreviewConextMenu.Enable",
				    "VEKBasic.DisablePreview", "Basic.Main.Preview.Disable",
				    Half<enablePreview>, Half<disablePreview>);
	contextBarHotkeys =
	    pair("VEKBasic.ShowContextBar", "Basic.Main.ShowContextBar", "VEKBasic.HideContextBar",
		 "Basic.Main.HideContextBar", Half<showContextBar>, Half<hideContextBar>);
	togglePreviewProgramHotkey =
	    single("VEKBasic.TogglePreviewProgram", "Basic.TogglePreviewProgramMode",
		   QueueSlot<ModeSwitchAction>);
	transitionHotkey = single("VEKBasic.Transition", "Transition", QueueSlot<TransitionAction>);
	/* This one's data is this object: the press queues its slot. */
	statsHotkey = vek_hotkey_register_frontend(
	    "VEKBasic.ResetStats", TranslateKey("Basic.Stats.ResetStats"),
	    [](void *data, vek_hotkey_id, vek_hotkey_t *, bool pressed) {
		    if (pressed)
			    InvokeOnUIThread(
				static_cast<WindowHotkeys *>(data),
				[](WindowHotkeys *target) { target->ResetStatsHotkey(); },
				Qt::QueuedConnection);
	    },
	    this);
	// The single helper always passes the record as data, so this hotkey, whose data is the object
	// itself, has its bindings loaded by hand.
	vek_hotkey_load(statsHotkey, StoredBindings(config, "VEKBasic.ResetStats"));
	screenshotHotkey = single("VEKBasic.Screenshot", "Screenshot", QueueSlot<ScreenshotAction>);
	sourceScreenshotHotkey =
	    single("VEKBasic.SelectedSourceScreenshot", "Screenshot.SourceHotkey",
		   QueueSlot<SourceScreenshotAction>);
}

// Unregisters what CreateHotkeys made. The helpers take the ids by reference and set them to the
// invalid value, so a second call, such as the destructor's after an earlier clear, skips them,
// and CreateHotkeys can run again afterwards.
void WindowHotkeys::ClearHotkeys()
{
	auto pair = [](vek_hotkey_pair_id &id) {
		if (id != VEK_INVALID_HOTKEY_PAIR_ID)
			vek_hotkey_pair_unregister(id);
		id = VEK_INVALID_HOTKEY_PAIR_ID;
	};
	auto single = [](vek_hotkey_id &id) {
		if (id != VEK_INVALID_HOTKEY_ID)
			vek_hotkey_unregister(id);
		id = VEK_INVALID_HOTKEY_ID;
	};
	pair(streamingHotkeys);
	pair(recordingHotkeys);
	pair(pauseHotkeys);
	single(splitFileHotkey);
	pair(replayBufHotkeys);
	if (record.parts.outputSetup.VirtualCamAvailable())
		pair(vcamHotkeys);
	pair(togglePreviewHotkeys);
	pair(contextBarHotkeys);
	single(forceStreamingStopHotkey);
	single(togglePreviewProgramHotkey);
	single(transitionHotkey);
	single(statsHotkey);
	single(screenshotHotkey);
	single(sourceScreenshotHotkey);
}

// The search covers all descendants of the window, so several stats panels are reset together,
// however deep they sit. With none open the loop does nothing.
void WindowHotkeys::ResetStatsHotkey()
{
	for (VEKBasicStats *stats : record.parts.window.findChildren<VEKBasicStats *>())
		stats->Reset();
}
