/* The window's side of the scene-collection file: its share of a write,
 * building its world from a file read at start-up and on a switch, the
 * default scene of a new collection, and clearing it. The file, its writes
 * and the scene order are the collection store's. UI thread only; the
 * front-end API marshals the plug-ins' defer pair onto it by name. */

#include "main-window/main-window.hpp"
#include "scene-editing/preview-canvas.hpp"
#include "widgets/volume-control.hpp"
#include "main-window/main-window-form.hpp"
#include "dialogs/source-select.hpp"
#include "settings/auth-base.hpp"
#include "app-core/launch-options.hpp"
#include "widgets/qt-wrappers.hpp"
#include "main-window/scene-tree.hpp"
#include "main-window/source-tree.hpp"
#include "app-core/user-dirs.hpp"
#include "output/vcam-config.hpp"
#include "vek-app.hpp"
#include "widgets/list-widgets.hpp"
#include <vek-frontend-internal.hpp>

#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QHash>
#include <QMessageBox>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace
{

/* The placement turns these into pixel positions: any number a file holds
 * must stay far inside an int. */
int ViewScalingLevel(long long level)
{
	// The clamp works on the full 64-bit value before the cast, so a stored 5000000000 becomes 50
	// instead of wrapping to some other int.
	return (int)std::clamp(level, -50LL, 50LL);
}
/* Within half the scaled canvas either way the canvas still crosses the
 * preview's centre, whatever the window's size: a stored view never
 * leaves the operator looking at nothing. */
float ViewScrollOffset(double offset, double scaledCanvas)
{
	// With a base width of 1920 shown at scale 0.5 the scaled canvas is 960 and the limit 480, so
	// a stored offset of 700 comes back as 480. The scaled size must not be negative, as
	// std::clamp needs its lower bound below the upper.
	double limit = scaledCanvas / 2.0;
	// NaN compares false with both bounds and would pass through the clamp unchanged; it and the
	// infinities become 0 instead.
	return std::isfinite(offset) ? (float)std::clamp(offset, -limit, limit) : 0.0f;
}

} // namespace

void VEKBasic::SaveProject()
{
	collection.SaveProject();
}

void VEKBasic::SaveProjectNow()
{
	collection.SaveProjectNow();
}

void VEKBasic::DeferSaveBegin()
{
	collection.DeferSaveBegin();
}

void VEKBasic::DeferSaveEnd()
{
	collection.DeferSaveEnd();
}

void VEKBasic::FrontendDeferSaveBegin()
{
	collection.FrontendDeferSaveBegin();
}

void VEKBasic::FrontendDeferSaveEnd()
{
	collection.FrontendDeferSaveEnd();
}

// Adds the window's entries to data, which stays the caller's. LoadCollectionData and
// LoadPreviewState read the same keys back, so a key renamed here must be renamed there too.
void VEKBasic::SaveWindowState(vek_data_t *data)
{
	// scene stays held until the function returns, because currentSource is a plain pointer that
	// is never released here.
	VEKScene scene = GetCurrentScene();
	vek_source_t *currentSource = scene ? vek_scene_get_source(scene) : nullptr;
	VEKSource program = GetProgramSource();
	// Without a program source the current scene is stored under both names. The wrapper is made
	// without VEKTakeRef since currentSource carries no reference to hand over.
	if (!program)
		program = VEKSource(currentSource);
	// VEKTakeRef adopts the reference each of these four calls returns, and the wrapper drops it
	// at the end of the function.
	VEKSource transition(vek_get_output_source(0), VEKTakeRef());
	VEKDataArray transitions(transitionList->SaveTransitions(), VEKTakeRef());
	VEKDataArray quick(quickTransitions.SaveQuickTransitions(), VEKTakeRef());
	VEKDataArray projectors(projectorMenus->BuildProjectorArray(), VEKTakeRef());

	// Having no scene is stored as an empty name rather than left out, and the same goes for the
	// program scene and the transition below.
	vek_data_set_string(data, "current_scene",
			    currentSource ? vek_source_get_name(currentSource) : "");
	vek_data_set_string(data, "current_program_scene",
			    program ? vek_source_get_name(program) : "");
	vek_data_set_string(data, "name",
			    config_get_string(App()->GlobalConfig(), "Basic", "SceneCollection"));
	vek_data_set_array(data, "quick_transitions", quick);
	vek_data_set_array(data, "transitions", transitions);
	vek_data_set_array(data, "saved_projectors", projectors);
	vek_data_set_string(data, "current_transition",
			    transition ? vek_source_get_name(transition) : "");
	vek_data_set_int(data, "transition_duration", transitionList->Duration());

	VEKBasicPreview *preview = ui->preview;
	vek_data_set_bool(data, "preview_locked", preview->Locked());
	vek_data_set_bool(data, "scaling_enabled", preview->IsFixedScaling());
	vek_data_set_int(data, "scaling_level", preview->scalingLevel);
	vek_data_set_double(data, "scaling_off_x", preview->GetScrollX());
	vek_data_set_double(data, "scaling_off_y", preview->GetScrollY());

	if (outputSetup.VirtualCamAvailable())
		VEKBasicVCamConfig::SaveData(data, true);

	// Plug-ins write into an object of their own, kept under "modules", so their keys cannot
	// collide with the window's. Without a front-end API it is stored empty.
	VEKData modules(vek_data_create(), VEKTakeRef());
	if (api)
		api->run_save_callbacks(modules);
	vek_data_set_obj(data, "modules", modules);
}

void VEKBasic::Load(const char *file)
{
	// These two holds end in different places: at the end of LoadCollectionData when the file
	// could be read, otherwise just below. A new early return in either function must release
	// both.
	collection.HoldSaving();
	frontendEventHold++;
	QStringList kept;
	bool fromBackup = false;
	// The returned object is an owned raw reference. LoadCollectionData adopts it, which is why
	// nothing is released here.
	vek_data_t *data = CollectionStore::ReadFile(file, kept, fromBackup);
	if (data) {
		LoadCollectionData(data, file);
		/* The operator's last changes may be gone with the damaged
		 * file: say so, once the load has returned to the event loop. */
		if (fromBackup)
			QMetaObject::invokeMethod(
			    this,
			    [this, name = QT_UTF8(file)]() {
				    VEKMessageBox::warning(
					this, QTStr("Basic.CollectionFromBackup.Title"),
					QTStr("Basic.CollectionFromBackup.Text").arg(name));
			    },
			    Qt::QueuedConnection);
		return;
	}

	// CreateDefaultScene takes and releases its own holds, so the ones from the top end before it
	// is called.
	collection.ReleaseSaving();
	frontendEventHold--;
	if (kept.isEmpty())
		blog(LOG_INFO, "No scene file found, creating default scene");
	else
		blog(LOG_WARNING, "Scene file unreadable, creating default scene");
	// The argument also asks for the default desktop and auxiliary audio devices, so a switch to a
	// collection without a readable file gets them as well.
	CreateDefaultScene(true);
	/* As loading does: in studio mode the program starts on the current
	 * scene. */
	if (StudioModeActive())
		TransitionToScene(GetCurrentScene(), true);
	/* At start-up saving is still held: the new collection is written
	 * once it is free. */
	collection.QueueWrite();
	/* Shown once the load has returned to the event loop. */
	if (!kept.isEmpty())
		QMetaObject::invokeMethod(
		    this,
		    [this, kept]() {
			    VEKMessageBox::warning(
				this, QTStr("Basic.UnreadableCollection.Title"),
				QTStr("Basic.UnreadableCollection.Text").arg(kept.join("\n")));
		    },
		    Qt::QueuedConnection);
}

// Takes over the reference in raw and the two holds Load began. The order matters: the old world
// is cleared, the sources are created, their order is applied, and only then are scenes and
// transitions looked up by name.
void VEKBasic::LoadCollectionData(vek_data_t *raw, const char *file)
{
	VEKData data(raw, VEKTakeRef());

	// The old sources have to be gone before the new ones are created, or the lookups by name
	// below could find a scene of the previous collection.
	ClearCollection();
	// ClearCollection emptied the transition list. The default ones must be back before Fade() is
	// used as a fallback further down.
	transitionList->InitDefaultTransitions();
	contextBar->UpdateContextBar();

	QCoreApplication::sendPostedEvents();

	// Preload callbacks run before a source of this file is created; the load callbacks get the
	// same object near the end, when the scenes are in place.
	VEKData modules(vek_data_get_obj(data, "modules"), VEKTakeRef());
	if (api)
		api->run_preload_callbacks(modules);

	VEKDataArray sceneOrder(vek_data_get_array(data, "scene_order"), VEKTakeRef());
	VEKDataArray transitions(vek_data_get_array(data, "transitions"), VEKTakeRef());
	// Copies, because the command line, an empty collection or a fallback may replace these names
	// below.
	std::string sceneName = vek_data_get_string(data, "current_scene");
	std::string programSceneName = vek_data_get_string(data, "current_program_scene");
	std::string transitionName = vek_data_get_string(data, "current_transition");

	bool commandLineScene = !LaunchOptions.sceneName.empty();
	// The command-line scene becomes the program scene. In studio mode the preview keeps the
	// file's current scene; otherwise both names are the same.
	if (commandLineScene) {
		programSceneName = LaunchOptions.sceneName;
		if (!StudioModeActive())
			sceneName = LaunchOptions.sceneName;
	}

	int duration = (int)vek_data_get_int(data, "transition_duration");
	// Zero is replaced by 300, the duration a default collection starts with.
	if (!duration)
		duration = 300;
	// This is for files without the key. A name that is stored but empty or unknown ends at Fade
	// too, through the failed lookup further down.
	if (!vek_data_has_user_value(data, "current_transition") && transitionList->Fade())
		transitionName = vek_source_get_name(transitionList->Fade());

	config_t *global = App()->GlobalConfig();
	// A default value does not replace a name the file holds. A name stored as an empty string
	// therefore still reads as empty and is replaced by the configured one below.
	vek_data_set_default_string(data, "name",
				    config_get_string(global, "Basic", "SceneCollection"));
	std::string collectionName = vek_data_get_string(data, "name");
	if (collectionName.empty()) {
		const char *configured = config_get_string(global, "Basic", "SceneCollection");
		// The configured name may be null, and a std::string must not be assigned from a null
		// pointer.
		collectionName = configured ? configured : "";
	}

	// Collects what the sources and transitions could not find on disk, until it is destroyed or
	// handed to the dialog at the end.
	vek_missing_files_t *files = vek_missing_files_create();
	CollectionStore::LoadSources(data, files);
	if (transitions)
		transitionList->LoadTransitions(transitions, CollectionStore::AppendMissingFiles,
						files);

	collection.ApplyOrder(sceneOrder);
	sceneList->ShowSceneOrder();

	/* Every collection has a scene to show. */
	VEKScene added;
	// Both names are pointed at the new scene so that the lookups below find it. added is declared
	// outside the block to keep the scene referenced until the function returns; the generated
	// name is a core buffer, hence bfree.
	if (collection.Order().Count() == 0) {
		char *name = GetNewSourceName(TranslateKey("Basic.Scene"), "%s %d");
		added = VEKScene(vek_scene_create(name), VEKTakeRef());
		blog(LOG_WARNING, "The collection has no scene; added '%s'", name);
		sceneName = programSceneName = name;
		bfree(name);
	}

	VEKSource transition(transitionList->FindTransition(transitionName.c_str()));
	if (!transition)
		transition = transitionList->Fade();
	transitionList->SetDuration(duration);
	transitionList->SetTransition(transition);

	VEKSource current(vek_get_source_by_name(sceneName.c_str()), VEKTakeRef());
	VEKSource programSource(vek_get_source_by_name(programSceneName.c_str()), VEKTakeRef());
	// If either lookup fails, the command-line choice is dropped as a whole and both names are
	// read from the file again, so preview and program come from the same origin.
	if (commandLineScene && (!current || !programSource)) {
		sceneName = vek_data_get_string(data, "current_scene");
		programSceneName = vek_data_get_string(data, "current_program_scene");
		LaunchOptions.sceneName.clear();
		current = VEKSource(vek_get_source_by_name(sceneName.c_str()), VEKTakeRef());
		programSource =
		    VEKSource(vek_get_source_by_name(programSceneName.c_str()), VEKTakeRef());
	}

	SetCurrentScene(current, true);
	// A missing program scene falls back to the current one, so studio mode starts with the same
	// scene on both sides.
	if (!programSource)
		programSource = current;
	if (StudioModeActive())
		TransitionToScene(programSource, true);

	VEKDataArray projectors(vek_data_get_array(data, "saved_projectors"), VEKTakeRef());
	if (config_get_bool(global, "BasicWindow", "SaveProjectors") && projectors) {
		projectorMenus->ReadSavedProjectors(projectors);
		projectorMenus->ReopenSavedProjectors();
		// Reopened projectors are windows of their own and may cover this one, so it is brought to
		// the front again.
		activateWindow();
	}

	// Cuts "/scenes/Show.json" to "Show.json" and then to "Show", the last five characters being
	// the extension. Without a slash, npos + 1 wraps to 0 and the whole string is used; a name
	// shorter than five characters gives an empty one.
	std::string path = file;
	std::string name = path.substr(path.find_last_of('/') + 1);
	name = name.substr(0, name.size() >= 5 ? name.size() - 5 : 0);
	// The display name and the file's base name are separate entries, as they may differ.
	// SaveWindowState writes the first into the file as "name".
	config_set_string(global, "Basic", "SceneCollection", collectionName.c_str());
	config_set_string(global, "Basic", "SceneCollectionFile", name.c_str());

	VEKDataArray quick(vek_data_get_array(data, "quick_transitions"), VEKTakeRef());
	quickTransitions.LoadQuickTransitions(quick);
	quickTransitions.RefreshQuickTransitions();

	LoadPreviewState(data);

	if (outputSetup.VirtualCamAvailable())
		VEKBasicVCamConfig::SaveData(data, false);

	if (api)
		api->run_load_callbacks(modules);
	// Drops this function's hold on the file's data, which is not read after the load callbacks.
	// modules and the arrays hold references of their own.
	data = VEKData();
	// Cleared so that a later switch to another collection uses the scenes stored in its file.
	LaunchOptions.sceneName.clear();

	// The starts are queued and run from the event loop, after this load has finished and released
	// its holds. Resetting each flag keeps the next collection switch from starting the output
	// again.
	if (LaunchOptions.startStreaming) {
		blog(LOG_INFO, "Starting stream due to command line parameter");
		QMetaObject::invokeMethod(
		    this, [this] { StartStreaming(); }, Qt::QueuedConnection);
		LaunchOptions.startStreaming = false;
	}
	if (LaunchOptions.startRecording) {
		blog(LOG_INFO, "Starting recording due to command line parameter");
		QMetaObject::invokeMethod(
		    this, [this] { StartRecording(); }, Qt::QueuedConnection);
		LaunchOptions.startRecording = false;
	}
	if (LaunchOptions.startReplayBuffer) {
		QMetaObject::invokeMethod(
		    this, [this] { StartReplayBuffer(); }, Qt::QueuedConnection);
		LaunchOptions.startReplayBuffer = false;
	}
	if (LaunchOptions.startVirtualCam) {
		QMetaObject::invokeMethod(
		    this, [this] { StartVirtualCam(); }, Qt::QueuedConnection);
		LaunchOptions.startVirtualCam = false;
	}

	collection.LogLoadedScenes();

	// One of the two branches takes care of files: it is destroyed here, or handed to the dialog
	// and not touched again.
	if (VEKApp::IsMissingFilesCheckDisabled())
		vek_missing_files_destroy(files);
	else
		help->ShowMissingFilesDialog(files);

	// Ends the holds Load began. The two events follow once scenes, projectors and view are in
	// place, so a plug-in that answers them sees the finished collection.
	collection.ReleaseSaving();
	frontendEventHold--;
	if (api) {
		api->dispatch_event(VEK_FRONTEND_EVENT_SCENE_CHANGED);
		api->dispatch_event(VEK_FRONTEND_EVENT_PREVIEW_SCENE_CHANGED);
	}
}

void VEKBasic::LoadPreviewState(vek_data_t *data)
{
	VEKBasicPreview *preview = ui->preview;
	bool locked = vek_data_get_bool(data, "preview_locked");
	// The menu entry is set along with the preview, so its check mark agrees with the lock.
	preview->SetLocked(locked);
	ui->actionLockPreview->setChecked(locked);
	bool fixedScaling = vek_data_get_bool(data, "scaling_enabled");
	if (fixedScaling) {
		// The level goes first because the scaling amount read below, and with it the limit for
		// the offsets, belongs to the restored level.
		preview->SetScalingLevel(ViewScalingLevel(vek_data_get_int(data, "scaling_level")));
		// Zeroed so that, if no video information is filled in, the canvas size is 0 and both
		// offsets are clamped to 0.
		vek_video_info ovi = {};
		vek_get_video_info(&ovi);
		const double scale = preview->GetScalingAmount();
		preview->SetScrollingOffset(
		    ViewScrollOffset(vek_data_get_double(data, "scaling_off_x"),
				     ovi.base_width * scale),
		    ViewScrollOffset(vek_data_get_double(data, "scaling_off_y"),
				     ovi.base_height * scale));
	}
	// Set in both cases: with fixed scaling off, the stored level and offsets are not read at all.
	// The signal then makes the preview lay itself out for the restored state.
	preview->SetFixedScaling(fixedScaling);
	emit preview->DisplayResized();
}

// Empties the window first and the core second, since a source is destroyed only when its last
// reference is gone. The holds are balanced within this function and nest inside those of Load and
// CreateDefaultScene.
void VEKBasic::ClearCollection()
{
	collection.HoldSaving();
	frontendEventHold++;
	setCursor(Qt::WaitCursor);

	// Dialogs are closed first, as an open one may still show a source that is removed below.
	for (QDialog *dialog : findChildren<QDialog *>())
		dialog->close();

	ClearListWidgetItems(ui->scenes);
	collection.ClearOrder();
	ui->sources->Clear();
	/* Each strip keeps its source alive. */
	audioMixer->ClearMixerStrips();
	quickTransitions.ClearQuickTransitions();
	transitionList->Clear();
	projectorMenus->ClearProjectors();

	// An output channel holds a reference to its source, so each one is emptied.
	for (int channel = 0; channel < MAX_CHANNELS; channel++)
		vek_set_output_source(channel, nullptr);

	// Studio mode, the copied filter and the stored current scene are let go for the same reason.
	studio->ClearScenes();
	itemClipboard->CopyFilter(nullptr);
	StoreCurrentScene(VEKScene());

	// Returning true continues the enumeration. Scenes and the other sources are walked by
	// separate calls.
	auto remove = [](void *, vek_source_t *source) {
		vek_source_remove(source);
		return true;
	};
	vek_enum_scenes(remove, nullptr);
	vek_enum_sources(remove, nullptr);

	// Sent before the wait below, so that plug-ins can drop their own references in time.
	if (api)
		api->dispatch_event(VEK_FRONTEND_EVENT_SCENE_COLLECTION_CLEANUP);
	undoStack.clear();

	/* Widgets let go of their sources before the core's destroy queue
	 * runs dry. */
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	// Handling events can release more sources, and destroying sources can post more events, so
	// the two alternate until the wait reports nothing further.
	do {
		QCoreApplication::sendPostedEvents();
	} while (vek_wait_for_destroy_queue());

	unsetCursor();
	collection.ReleaseSaving();
	frontendEventHold--;
	blog(LOG_INFO, "All scene data cleared");
	blog(LOG_INFO, "------------------------------------------------");
}

// Replaces the current world with one scene, the default transitions and, when firstStart is set,
// the default audio devices.
void VEKBasic::CreateDefaultScene(bool firstStart)
{
	collection.HoldSaving();
	frontendEventHold++;

	ClearCollection();
	transitionList->InitDefaultTransitions();
	// The presets refer to Cut and Fade, so the default transitions have to exist by now.
	quickTransitions.CreateDefaultQuickTransitions(transitionList->Cut(),
						       transitionList->Fade());
	/* In studio mode the new presets get their buttons at once. */
	quickTransitions.RefreshQuickTransitions();
	transitionList->SetDuration(300);
	transitionList->SetTransition(transitionList->Fade());

	VEKScene scene(vek_scene_create(TranslateKey("Basic.Scene")), VEKTakeRef());

	if (firstStart) {
		// Channels 1 and 3 are used here; channel 0 is the one SaveWindowState reads the
		// transition from.
		const struct {
			const char *type;
			const char *description;
			int channel;
		} devices[] = {{VEKApp::OutputAudioSource(), "Basic.DesktopDevice1", 1},
			       {VEKApp::InputAudioSource(), "Basic.AuxDevice1", 3}};
		for (const auto &d : devices) {
			vek_properties_t *props = vek_get_source_properties(d.type);
			vek_property_t *list = vek_properties_get(props, "device_id");
			// The list belongs to props, so it is counted before props is destroyed. A source type
			// that offers no device gets no source.
			bool any = vek_property_list_item_count(list) > 0;
			vek_properties_destroy(props);
			if (any)
				ResetAudioDevice(d.type, "default", TranslateKey(d.description),
						 d.channel);
		}
	}

	// Wrapped without VEKTakeRef, since vek_scene_get_source does not hand over a reference; scene
	// still owns its own.
	SetCurrentScene(VEKSource(vek_scene_get_source(scene)), true);
	collection.ReleaseSaving();
	frontendEventHold--;
}
