/* The main window's own hotkeys and the routing of every hotkey function of
 * the core to the UI thread. The functions below run there, inside
 * vek_hotkey_trigger_routed_callback with the core's hotkey mutex held: they
 * only look at the window and queue what the key does, which runs after the
 * mutex is let go. An action may open a modal box (a bad recording path),
 * and any thread that registers a hotkey (a script adding an item on the
 * graphics thread) would wait for the mutex until the box closed. */

#include "main-window/main-window.hpp"
#include "output/stats-panel.hpp"
#include "vek-app.hpp"
#include "ui-tasks.hpp"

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

/* Either half of a start/stop pair: acts on the press when allowed. */
struct PairHalf {
	bool (*allowed)(VEKBasic *main);
	const char *line;
	void (*act)(VEKBasic *main);
};

/* Runs act on the window once the routed call has returned. */
void QueueAction(VEKBasic *main, void (*act)(VEKBasic *main))
{
	QMetaObject::invokeMethod(
	    main, [main, act] { act(main); }, Qt::QueuedConnection);
}

bool RunHalf(const PairHalf &half, void *data, bool pressed)
{
	auto *main = static_cast<VEKBasic *>(data);
	if (!pressed || !half.allowed(main))
		return false;
	blog(LOG_INFO, "%s", half.line);
	QueueAction(main, half.act);
	return true;
}

template <const PairHalf &Which>
bool Half(void *data, vek_hotkey_pair_id, vek_hotkey_t *, bool pressed)
{
	return RunHalf(Which, data, pressed);
}

const PairHalf startStreaming = {
    [](VEKBasic *m) { return !m->StreamingActive() && m->Outputs().StreamButtonEnabled(); },
    "Starting stream due to hotkey", [](VEKBasic *m) { m->StartStreaming(); }};
const PairHalf stopStreaming = {
    [](VEKBasic *m) { return m->StreamingActive() && m->Outputs().StreamButtonEnabled(); },
    "Stopping stream due to hotkey", [](VEKBasic *m) { m->StopStreaming(); }};
const PairHalf startRecording = {
    [](VEKBasic *m) { return !m->RecordingActive() && !m->Outputs().RecordButtonChecked(); },
    "Starting recording due to hotkey", [](VEKBasic *m) { m->StartRecording(); }};
const PairHalf stopRecording = {
    [](VEKBasic *m) { return m->RecordingActive() && m->Outputs().RecordButtonChecked(); },
    "Stopping recording due to hotkey", [](VEKBasic *m) { m->StopRecording(); }};
const PairHalf pauseRecording = {[](VEKBasic *m) {
					 QPushButton *pause = m->Outputs().PauseButton();
					 return pause && !pause->isChecked();
				 },
				 "Pausing recording due to hotkey",
				 [](VEKBasic *m) { m->PauseRecording(); }};
const PairHalf unpauseRecording = {[](VEKBasic *m) {
					   QPushButton *pause = m->Outputs().PauseButton();
					   return pause && pause->isChecked();
				   },
				   "Unpausing recording due to hotkey",
				   [](VEKBasic *m) { m->UnpauseRecording(); }};
const PairHalf startReplay = {[](VEKBasic *m) { return !m->ReplayBufferActive(); },
			      "Starting replay buffer due to hotkey",
			      [](VEKBasic *m) { m->StartReplayBuffer(); }};
const PairHalf stopReplay = {[](VEKBasic *m) { return m->ReplayBufferActive(); },
			     "Stopping replay buffer due to hotkey",
			     [](VEKBasic *m) { m->StopReplayBuffer(); }};
const PairHalf startVirtualCam = {[](VEKBasic *m) { return !m->VirtualCamActive(); },
				  "Starting virtual camera due to hotkey",
				  [](VEKBasic *m) { m->StartVirtualCam(); }};
const PairHalf stopVirtualCam = {[](VEKBasic *m) { return m->VirtualCamActive(); },
				 "Stopping virtual camera due to hotkey",
				 [](VEKBasic *m) { m->StopVirtualCam(); }};
/* In studio mode the preview stays as it is; the press still counts. */
const PairHalf enablePreview = {[](VEKBasic *m) { return !m->MainView().PreviewShown(); },
				"Enabling preview due to hotkey",
				[](VEKBasic *m) { m->MainView().EnablePreview(); }};
const PairHalf disablePreview = {[](VEKBasic *m) { return m->MainView().PreviewShown(); },
				 "Disabling preview due to hotkey",
				 [](VEKBasic *m) { m->MainView().DisablePreview(); }};

const PairHalf showContextBar = {[](VEKBasic *m) { return m->ContextBarHidden(); },
				 "Showing Context Bar due to hotkey",
				 [](VEKBasic *m) { m->ShowContextBar(); }};
const PairHalf hideContextBar = {[](VEKBasic *m) { return !m->ContextBarHidden(); },
				 "Hiding Context Bar due to hotkey",
				 [](VEKBasic *m) { m->HideContextBar(); }};

/* A single hotkey that queues an action of the window, after the routed
 * call returns. */
template <void (*Act)(VEKBasic *main)>
void QueueSlot(void *data, vek_hotkey_id, vek_hotkey_t *, bool pressed)
{
	if (pressed)
		QueueAction(static_cast<VEKBasic *>(data), Act);
}

void ModeSwitchAction(VEKBasic *main)
{
	main->on_modeSwitch_clicked();
}
void TransitionAction(VEKBasic *main)
{
	main->TransitionClicked();
}
void ResetStatsAction(VEKBasic *main)
{
	main->ResetStatsHotkey();
}
void ScreenshotAction(VEKBasic *main)
{
	main->Screenshot();
}
void SourceScreenshotAction(VEKBasic *main)
{
	main->ScreenshotSelectedSource();
}

} // namespace

void VEKBasic::InitHotkeys()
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
	static_assert(sizeof(keys) == sizeof(vek_hotkeys_translations),
		      "one text for each key name");

	vek_hotkeys_translations t = {};
	const char **slot = reinterpret_cast<const char **>(&t);
	for (size_t i = 0; i < sizeof(keys) / sizeof(keys[0]); i++)
		slot[i] = keys[i] ? TranslateKey(keys[i]) : nullptr;
	vek_hotkeys_set_translations_s(&t, sizeof(t));

	vek_hotkeys_set_audio_hotkeys_translations(TranslateKey("Mute"), TranslateKey("Unmute"),
						   TranslateKey("Push-to-mute"),
						   TranslateKey("Push-to-talk"));
	vek_hotkeys_set_sceneitem_hotkeys_translations(TranslateKey("SceneItemShow"),
						       TranslateKey("SceneItemHide"));

	vek_hotkey_enable_callback_rerouting(true);
	vek_hotkey_set_callback_routing_func(RouteHotkey, this);
}

void VEKBasic::RouteHotkey(void *data, vek_hotkey_id id, bool pressed)
{
	InvokeOnUIThread(
	    static_cast<VEKBasic *>(data),
	    [id, pressed](auto *target) { target->ProcessHotkey(id, pressed); },
	    Qt::AutoConnection);
}

void VEKBasic::ProcessHotkey(vek_hotkey_id id, bool pressed)
{
	vek_hotkey_trigger_routed_callback(id, pressed);
}

void VEKBasic::CreateHotkeys()
{
	ProfileScope scope(createHotkeysName);

	auto pair = [this](const char *name0, const char *desc0, const char *name1,
			   const char *desc1, vek_hotkey_active_func func0,
			   vek_hotkey_active_func func1) {
		vek_hotkey_pair_id id = vek_hotkey_pair_register_frontend(
		    name0, TranslateKey(desc0), name1, TranslateKey(desc1), func0, func1, this,
		    this);
		VEKDataArray first = StoredBindings(GetProfileConfig(), name0);
		VEKDataArray second = StoredBindings(GetProfileConfig(), name1);
		vek_hotkey_pair_load(id, first, second);
		return id;
	};
	auto single = [this](const char *name, const char *desc, vek_hotkey_func func) {
		vek_hotkey_id id =
		    vek_hotkey_register_frontend(name, TranslateKey(desc), func, this);
		VEKDataArray bindings = StoredBindings(GetProfileConfig(), name);
		vek_hotkey_load(id, bindings);
		return id;
	};

	streamingHotkeys =
	    pair("VEKBasic.StartStreaming", "Basic.Main.StartStreaming", "VEKBasic.StopStreaming",
		 "Basic.Main.StopStreaming", Half<startStreaming>, Half<stopStreaming>);
	forceStreamingStopHotkey =
	    single("VEKBasic.ForceStopStreaming", "Basic.Main.ForceStopStreaming",
		   [](void *data, vek_hotkey_id, vek_hotkey_t *, bool pressed) {
			   auto *main = static_cast<VEKBasic *>(data);
			   if (pressed && main->StreamingActive())
				   QueueAction(main, [](VEKBasic *m) { m->ForceStopStreaming(); });
		   });
	recordingHotkeys =
	    pair("VEKBasic.StartRecording", "Basic.Main.StartRecording", "VEKBasic.StopRecording",
		 "Basic.Main.StopRecording", Half<startRecording>, Half<stopRecording>);
	pauseHotkeys = pair("VEKBasic.PauseRecording", "Basic.Main.PauseRecording",
			    "VEKBasic.UnpauseRecording", "Basic.Main.UnpauseRecording",
			    Half<pauseRecording>, Half<unpauseRecording>);
	splitFileHotkey =
	    single("VEKBasic.SplitFile", "Basic.Main.SplitFile",
		   [](void *data, vek_hotkey_id, vek_hotkey_t *, bool pressed) {
			   if (pressed)
				   QueueAction(static_cast<VEKBasic *>(data), [](VEKBasic *) {
					   vek_frontend_recording_split_file();
				   });
		   });
	replayBufHotkeys = pair("VEKBasic.StartReplayBuffer", "Basic.Main.StartReplayBuffer",
				"VEKBasic.StopReplayBuffer", "Basic.Main.StopReplayBuffer",
				Half<startReplay>, Half<stopReplay>);
	if (vcamEnabled)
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
	statsHotkey =
	    single("VEKBasic.ResetStats", "Basic.Stats.ResetStats", QueueSlot<ResetStatsAction>);
	screenshotHotkey = single("VEKBasic.Screenshot", "Screenshot", QueueSlot<ScreenshotAction>);
	sourceScreenshotHotkey =
	    single("VEKBasic.SelectedSourceScreenshot", "Screenshot.SourceHotkey",
		   QueueSlot<SourceScreenshotAction>);
}

void VEKBasic::ClearHotkeys()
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
	if (vcamEnabled)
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

void VEKBasic::ResetStatsHotkey()
{
	for (VEKBasicStats *stats : findChildren<VEKBasicStats *>())
		stats->Reset();
}
