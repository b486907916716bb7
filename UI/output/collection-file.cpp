/* The scene-collection file: one write per event-loop turn, reading it back
 * at start-up and on a switch, clearing the window's world and the close
 * handler. UI thread only; the front-end API marshals the plug-ins' defer
 * pair onto it by name. */

#include "main-window/main-window.hpp"
#include "scene-editing/preview-canvas.hpp"
#include "widgets/volume-control.hpp"
#include "main-window/main-window-form.hpp"
#include "dialogs/missing-files.hpp"
#include "dialogs/source-select.hpp"
#include "settings/auth-base.hpp"
#include "launch-options.hpp"
#include "widgets/qt-wrappers.hpp"
#include "main-window/scene-tree.hpp"
#include "main-window/source-tree.hpp"
#include "user-dirs.hpp"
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

/* The global audio channels and their keys in the file. Written with the
 * fixed key so a file survives a language change. */
const struct {
	const char *key;
	// Channel 0 is not in the table: it carries the current transition, which is saved by name.
	int channel;
} globalAudioKeys[] = {
    {"DesktopAudioDevice1", 1}, {"DesktopAudioDevice2", 2}, {"AuxAudioDevice1", 3},
    {"AuxAudioDevice2", 4},     {"AuxAudioDevice3", 5},     {"AuxAudioDevice4", 6},
};

// Callback for the source and transition loaders; data is the one record that gathers the missing
// files of the whole load. The source's own list is destroyed once it has been appended.
void AppendMissingFiles(void *data, vek_source_t *source)
{
	auto *files = static_cast<vek_missing_files_t *>(data);
	vek_missing_files_t *own = vek_source_get_missing_files(source);
	vek_missing_files_append(files, own);
	vek_missing_files_destroy(own);
}

const char *MonitoringText(vek_source_t *source)
{
	return vek_source_get_monitoring_type(source) == VEK_MONITORING_TYPE_MONITOR_ONLY
		   ? "monitor only"
		   : "monitor and output";
}

QString SceneItemName(QListWidgetItem *item)
{
	return item ? item->text() : QString();
}

/* Later records of a name already taken (by a record before them or a
 * global audio source) get the next free "<name> N": the core keeps one
 * source per name, and the other would silently take its place. */
void RenameDuplicateRecords(vek_data_array_t *records)
{
	// The global audio sources must already sit in their channels when this runs, or their names
	// would not be counted as taken.
	std::set<std::string> names;
	for (int channel = 1; channel <= 6; channel++) {
		VEKSource source(vek_get_output_source(channel), VEKTakeRef());
		if (source)
			names.insert(vek_source_get_name(source));
	}
	// Repeats are only collected in this pass, so that names the file really uses are claimed
	// before new ones are made up. With "Cam", "Cam" and "Cam 2", the second "Cam" becomes "Cam 3"
	// and the real "Cam 2" keeps its name.
	std::vector<VEKData> repeated;
	for (size_t i = 0; i < vek_data_array_count(records); i++) {
		VEKData record(vek_data_array_item(records, i), VEKTakeRef());
		if (!names.insert(vek_data_get_string(record, "name")).second)
			repeated.push_back(record);
	}
	for (const VEKData &record : repeated) {
		const std::string name = vek_data_get_string(record, "name");
		std::string unique;
		// The insert both tests the candidate and claims it, so two repeats of one name cannot end
		// up with the same number.
		for (int n = 2; !names.insert(unique = name + " " + std::to_string(n)).second; n++)
			;
		blog(LOG_WARNING, "Source name '%s' is used twice; the later one is loaded as '%s'",
		     name.c_str(), unique.c_str());
		vek_data_set_string(record, "name", unique.c_str());
	}
}

/* The placement turns these into pixel positions: any number a file holds
 * must stay far inside an int. */
int ViewScalingLevel(long long level)
{
	// Clamped while still 64 bits wide: 4294967297 becomes 50, where narrowing it first would give
	// 1.
	return (int)std::clamp(level, -50LL, 50LL);
}
float ViewScrollOffset(double offset)
{
	// A NaN would pass through the clamp unchanged, so it is sorted out first; infinities become 0
	// as well.
	return std::isfinite(offset) ? (float)std::clamp(offset, -1e6, 1e6) : 0.0f;
}

/* A collection file, or its backup, that is there but does not parse is
 * the operator's work: it goes where no save of the collection reaches.
 * Gives the names it is kept under. */
QStringList SetAsideUnreadable(const char *file)
{
	// Holds only the files that were really moved. It stays empty when neither file exists or no
	// move succeeded, and Load then shows no warning box.
	QStringList kept;
	for (const std::string &path : {std::string(file), std::string(file) + ".bak"}) {
		if (!os_file_exists(path.c_str()))
			continue;
		char *bad = vek_data_move_aside(path.c_str());
		if (!bad) {
			blog(LOG_ERROR, "Could not move the unreadable scene file '%s' aside",
			     path.c_str());
			continue;
		}
		blog(LOG_WARNING, "Unreadable scene file '%s' kept as '%s'", path.c_str(), bad);
		kept << QT_UTF8(bad);
		bfree(bad);
	}
	return kept;
}

} // namespace

bool VEKBasic::GetCollectionPath(char *path, size_t size)
{
	// The setting holds the bare file name without its extension, as LoadCollectionData stores it:
	// "Main" becomes "Devud/basic/scenes/Main.json" below the configuration directory. With no
	// name set there is no path, and WriteCollectionNow writes nothing.
	const char *file = config_get_string(App()->GlobalConfig(), "Basic", "SceneCollectionFile");
	if (!file)
		return false;
	char relative[1024];
	if (snprintf(relative, sizeof(relative), "Devud/basic/scenes/%s.json", file) <= 0)
		return false;
	return GetConfigPath(path, size, relative) > 0;
}

void VEKBasic::SaveProject()
{
	/* Plug-ins holding saving back still leave the edit pending, so the
	 * last write at exit can keep it. */
	if (disableSaving) {
		// Equal counters mean that plug-ins hold all the deferrals. With 2 and 2 the edit is
		// remembered; with 3 and 2 the program itself is also holding, as it does during a load or
		// a clear, and the change is dropped.
		if (disableSaving == pluginSaveDeferrals)
			projectChanged = true;
		return;
	}
	// Many edits in one turn queue many calls, but the first to run writes the file and clears the
	// flag, and the others then find nothing to do.
	projectChanged = true;
	QMetaObject::invokeMethod(
	    this, [this] { SaveProjectDeferred(); }, Qt::QueuedConnection);
}

void VEKBasic::SaveProjectDeferred()
{
	// The counter is checked again because a deferral may have begun after the call was queued.
	// The flag then stays set, and releasing the last deferral saves.
	if (!disableSaving && projectChanged)
		WriteCollectionNow();
}

void VEKBasic::SaveProjectNow()
{
	// Unlike the deferred form, this writes even when no edit is pending.
	if (!disableSaving)
		WriteCollectionNow();
}

void VEKBasic::WriteCollectionNow()
{
	// Cleared before the write, not after it: an edit reported while the file is being put
	// together, for instance from a plug-in's save callback, sets it again and gets its own write.
	projectChanged = false;
	char path[1024];
	if (GetCollectionPath(path, sizeof(path)))
		WriteCollectionFile(path);
}

void VEKBasic::DeferSaveBegin()
{
	disableSaving++;
}

void VEKBasic::DeferSaveEnd()
{
	// A failed exchange reloads value, so the zero test is repeated against the current count.
	// When the loop ends, value is the count this call lowered, and 1 means that it released the
	// last hold.
	int value = disableSaving.load();
	do {
		if (value == 0) {
			/* Going below 0 would keep saving off for good. */
			blog(LOG_WARNING, "DeferSaveEnd without a matching DeferSaveBegin");
			return;
		}
	} while (!disableSaving.compare_exchange_weak(value, value - 1));
	// Edits made under a hold by the program itself were not recorded, so the last release asks
	// for a save whether or not one is marked as pending.
	if (value == 1)
		SaveProject();
}

void VEKBasic::FrontendDeferSaveBegin()
{
	// A plug-in's deferral is counted in both counters. Comparing them is how SaveProject and
	// closeEvent tell a plug-in's hold from one of the program's own.
	pluginSaveDeferrals++;
	DeferSaveBegin();
}

void VEKBasic::FrontendDeferSaveEnd()
{
	// The plug-in count stops at 0, so an end without a begin cannot make it negative and upset
	// the comparison with disableSaving.
	int value = pluginSaveDeferrals.load();
	if (value > 0)
		pluginSaveDeferrals.compare_exchange_strong(value, value - 1);
	DeferSaveEnd();
}

// Gathers the collection into a new data object that the caller owns. Sources go into three
// separate places: global audio under fixed keys, groups, and the rest, scenes included. Scenes
// and the transition in use are noted by name, which is how loading finds them again.
vek_data_t *VEKBasic::BuildCollectionData(vek_data_array_t *sceneOrder,
					  vek_data_array_t *quickTransitionData,
					  int transitionDuration, vek_data_array_t *transitionsData,
					  vek_source_t *scene, vek_source_t *programSource,
					  vek_data_array_t *projectors)
{
	vek_data_t *data = vek_data_create();
	std::vector<VEKSource> audioSources;

	for (const auto &entry : globalAudioKeys) {
		VEKSource source(vek_get_output_source(entry.channel), VEKTakeRef());
		if (!source)
			continue;
		// Remembered so that the filter below can leave these out of "sources"; otherwise loading
		// would meet them twice, once under their key and once in the list.
		audioSources.push_back(source);
		VEKData saved(vek_save_source(source), VEKTakeRef());
		vek_data_set_obj(data, entry.key, saved);
	}

	auto notGlobal = [](void *param, vek_source_t *source) {
		auto *globals = static_cast<std::vector<VEKSource> *>(param);
		if (vek_source_is_group(source))
			return false;
		for (const VEKSource &global : *globals)
			if (global.Get() == source)
				return false;
		return true;
	};
	auto onlyGroups = [](void *, vek_source_t *source) { return vek_source_is_group(source); };
	VEKDataArray sources(vek_save_sources_filtered(notGlobal, &audioSources), VEKTakeRef());
	VEKDataArray groups(vek_save_sources_filtered(onlyGroups, nullptr), VEKTakeRef());

	// The transition in use sits in output channel 0, below the six global audio channels.
	VEKSource transition(vek_get_output_source(0), VEKTakeRef());
	vek_data_set_string(data, "current_scene", scene ? vek_source_get_name(scene) : "");
	vek_data_set_string(data, "current_program_scene",
			    programSource ? vek_source_get_name(programSource) : "");
	vek_data_set_array(data, "scene_order", sceneOrder);
	vek_data_set_string(data, "name",
			    config_get_string(App()->GlobalConfig(), "Basic", "SceneCollection"));
	vek_data_set_array(data, "sources", sources);
	vek_data_set_array(data, "groups", groups);
	vek_data_set_array(data, "quick_transitions", quickTransitionData);
	vek_data_set_array(data, "transitions", transitionsData);
	vek_data_set_array(data, "saved_projectors", projectors);
	vek_data_set_string(data, "current_transition",
			    transition ? vek_source_get_name(transition) : "");
	vek_data_set_int(data, "transition_duration", transitionDuration);
	return data;
}

void VEKBasic::WriteCollectionFile(const char *file)
{
	VEKScene scene = GetCurrentScene();
	vek_source_t *currentSource = scene ? vek_scene_get_source(scene) : nullptr;
	VEKSource program = GetProgramSource();
	// With no separate program scene, the current scene is written under both names.
	if (!program)
		program = VEKSource(currentSource);

	VEKDataArray sceneOrder(vek_data_array_create(), VEKTakeRef());
	// The row order is recorded separately, because the saved sources do not carry it;
	// LoadCollectionData moves the rows back by these names.
	for (int i = 0; i < ui->scenes->count(); i++) {
		VEKData entry(vek_data_create(), VEKTakeRef());
		vek_data_set_string(entry, "name", QT_TO_UTF8(SceneItemName(ui->scenes->item(i))));
		vek_data_array_push_back(sceneOrder, entry);
	}

	VEKDataArray transitions(SaveTransitions(), VEKTakeRef());
	VEKDataArray quick(SaveQuickTransitions(), VEKTakeRef());
	VEKDataArray projectors(BuildProjectorArray(), VEKTakeRef());
	VEKData data(BuildCollectionData(sceneOrder, quick, ui->transitionDuration->value(),
					 transitions, currentSource, program, projectors),
		     VEKTakeRef());

	VEKBasicPreview *preview = ui->preview;
	vek_data_set_bool(data, "preview_locked", preview->Locked());
	vek_data_set_bool(data, "scaling_enabled", preview->IsFixedScaling());
	vek_data_set_int(data, "scaling_level", preview->scalingLevel);
	vek_data_set_double(data, "scaling_off_x", preview->GetScrollX());
	vek_data_set_double(data, "scaling_off_y", preview->GetScrollY());

	if (vcamEnabled)
		VEKBasicVCamConfig::SaveData(data, true);

	// Plug-ins write into an object of their own, so their keys cannot collide with the
	// collection's. The same object is handed back to them by the preload and load callbacks.
	VEKData modules(vek_data_create(), VEKTakeRef());
	if (api)
		api->run_save_callbacks(modules);
	vek_data_set_obj(data, "modules", modules);

	// The "bak" suffix must stay the one that Load reads and SetAsideUnreadable looks for, or the
	// backup would not be found.
	if (!vek_data_save_json_safe(data, file, "tmp", "bak"))
		blog(LOG_ERROR, "Could not save scene data to %s", file);
}

void VEKBasic::Load(const char *file)
{
	// Both holds cover the whole load, so that a half-built collection is not written over its
	// file. On success LoadCollectionData releases them at its end; on failure they are released
	// below, before the default scene is made.
	disableSaving++;
	frontendEventHold++;
	vek_data_t *data = vek_data_create_from_json_file_safe(file, "bak");
	if (data) {
		LoadCollectionData(data, file);
		return;
	}

	disableSaving--;
	frontendEventHold--;
	QStringList kept = SetAsideUnreadable(file);
	if (kept.isEmpty())
		blog(LOG_INFO, "No scene file found, creating default scene");
	else
		blog(LOG_WARNING, "Scene file unreadable, creating default scene");
	CreateDefaultScene(true);
	/* As loading does: in studio mode the program starts on the current
	 * scene. */
	if (previewProgramMode)
		TransitionToScene(GetCurrentScene(), true);
	SaveProject();
	/* At start-up the counter still holds: the new collection is written
	 * once it is free. */
	if (disableSaving) {
		projectChanged = true;
		QMetaObject::invokeMethod(
		    this, [this] { SaveProjectDeferred(); }, Qt::QueuedConnection);
	}
	/* Shown once the load has returned to the event loop. */
	if (!kept.isEmpty())
		QMetaObject::invokeMethod(
		    this,
		    [this, kept]() {
			    // The list is captured by value because this runs after Load has returned.
			    VEKMessageBox::warning(
				this, QTStr("Basic.UnreadableCollection.Title"),
				QTStr("Basic.UnreadableCollection.Text").arg(kept.join("\n")));
		    },
		    Qt::QueuedConnection);
}

// Restores one global audio channel from its record. When the record is missing or the source
// cannot be created, the channel stays empty, as ClearCollection left it.
void VEKBasic::LoadGlobalAudioSource(const char *key, int channel, vek_data_t *parent)
{
	VEKData data(vek_data_get_obj(parent, key), VEKTakeRef());
	/* Files written before the keys were fixed used the translation. */
	if (!data)
		data = VEKData(vek_data_get_obj(parent, TranslateKey(key)), VEKTakeRef());
	if (!data)
		return;
	VEKSource source(vek_load_source(data), VEKTakeRef());
	if (!source)
		return;
	vek_set_output_source(channel, source);
	blog(LOG_INFO, "[Loaded global audio device]: '%s'", vek_source_get_name(source));
	auto logFilter = [](vek_source_t *, vek_source_t *filter, void *param) {
		static_cast<VEKBasic *>(param)->LogLoadedFilter(filter, 1);
	};
	vek_source_enum_filters(source, logFilter, this);
	if (vek_source_get_monitoring_type(source) != VEK_MONITORING_TYPE_NONE)
		blog(LOG_INFO, "    - monitoring: %s", MonitoringText(source));
}

void VEKBasic::LogLoadedFilter(vek_source_t *filter, int depth)
{
	// Four spaces for a level: filters of a scene or a global device are logged at depth 1, those
	// of a scene item one level below the item.
	std::string indent(depth * 4, ' ');
	blog(LOG_INFO, "%s- filter: '%s' (%s)", indent.c_str(), vek_source_get_name(filter),
	     vek_source_get_id(filter));
}

// Logs one item with its monitoring, filters and show and hide transitions, then calls itself for
// the children of a group. Filters and children share the deeper level, so a group at depth 1 has
// both at depth 2.
void VEKBasic::LogLoadedSceneItem(vek_sceneitem_t *item, int depth)
{
	struct Walk {
		VEKBasic *main;
		int depth;
	};
	vek_source_t *source = vek_sceneitem_get_source(item);
	std::string indent(depth * 4, ' ');
	blog(LOG_INFO, "%s- source: '%s' (%s)", indent.c_str(), vek_source_get_name(source),
	     vek_source_get_id(source));
	if (vek_source_get_monitoring_type(source) != VEK_MONITORING_TYPE_NONE)
		blog(LOG_INFO, "    %s- monitoring: %s", indent.c_str(), MonitoringText(source));

	// Lives on the stack, which is enough because the enumerations call back before they return.
	Walk deeper{this, depth + 1};
	auto logFilter = [](vek_source_t *, vek_source_t *filter, void *param) {
		auto *walk = static_cast<Walk *>(param);
		walk->main->LogLoadedFilter(filter, walk->depth);
	};
	vek_source_enum_filters(source, logFilter, &deeper);

	for (bool show : {true, false}) {
		vek_source_t *transition = vek_sceneitem_get_transition(item, show);
		if (transition)
			blog(LOG_INFO, show ? "    %s- show: '%s' (%s)" : "    %s- hide: '%s' (%s)",
			     indent.c_str(), vek_source_get_name(transition),
			     vek_source_get_id(transition));
	}

	if (vek_sceneitem_is_group(item)) {
		auto logItem = [](vek_scene_t *, vek_sceneitem_t *child, void *param) {
			auto *walk = static_cast<Walk *>(param);
			walk->main->LogLoadedSceneItem(child, walk->depth);
			return true;
		};
		vek_sceneitem_group_enum_items(item, logItem, &deeper);
	}
}

// Replaces the window's world with the parsed collection. It takes over the reference to raw and
// expects Load to have raised both hold counters, which it lowers at the end. The order matters:
// the old world is cleared, then come global audio, sources and groups, transitions, the row
// order, and last the scene selection, which looks scenes up by name.
void VEKBasic::LoadCollectionData(vek_data_t *raw, const char *file)
{
	VEKData data(raw, VEKTakeRef());

	// Comes first because names must be free: a source left from the old collection would clash
	// with a new one of the same name.
	ClearCollection();
	InitDefaultTransitions();
	UpdateContextBar();

	// Events still queued from the clearing are delivered now, before they could meet the new
	// collection's objects.
	QCoreApplication::sendPostedEvents();

	VEKData modules(vek_data_get_obj(data, "modules"), VEKTakeRef());
	// Plug-ins see their data twice: here before any source of the file exists, and through the
	// load callbacks once everything is in place.
	if (api)
		api->run_preload_callbacks(modules);

	VEKDataArray sceneOrder(vek_data_get_array(data, "scene_order"), VEKTakeRef());
	VEKDataArray sources(vek_data_get_array(data, "sources"), VEKTakeRef());
	VEKDataArray groups(vek_data_get_array(data, "groups"), VEKTakeRef());
	VEKDataArray transitions(vek_data_get_array(data, "transitions"), VEKTakeRef());
	std::string sceneName = vek_data_get_string(data, "current_scene");
	std::string programSceneName = vek_data_get_string(data, "current_program_scene");
	std::string transitionName = vek_data_get_string(data, "current_transition");

	// In studio mode the scene from the command line goes to the program only and the preview
	// keeps its saved scene; otherwise it replaces both.
	bool commandLineScene = !LaunchOptions.sceneName.empty();
	if (commandLineScene) {
		programSceneName = LaunchOptions.sceneName;
		if (!previewProgramMode)
			sceneName = LaunchOptions.sceneName;
	}

	int duration = (int)vek_data_get_int(data, "transition_duration");
	// A missing or zero duration becomes 300.
	if (!duration)
		duration = 300;
	// This tests for the key, not for an empty text. An empty saved name gets past it and is
	// caught further down, where an unknown transition falls back to the fade.
	if (!vek_data_has_user_value(data, "current_transition") && fadeTransition)
		transitionName = vek_source_get_name(fadeTransition);

	config_t *global = App()->GlobalConfig();
	vek_data_set_default_string(data, "name",
				    config_get_string(global, "Basic", "SceneCollection"));
	std::string collectionName = vek_data_get_string(data, "name");
	// The default set above covers only a missing name; one stored as an empty text needs this
	// second step. The null check matters because a std::string cannot be built from a null
	// pointer.
	if (collectionName.empty()) {
		const char *configured = config_get_string(global, "Basic", "SceneCollection");
		collectionName = configured ? configured : "";
	}

	// Must come before the sources are loaded: RenameDuplicateRecords reads the names in these
	// channels to decide which are taken.
	for (const auto &entry : globalAudioKeys)
		LoadGlobalAudioSource(entry.key, entry.channel, data);

	vek_missing_files_t *files = vek_missing_files_create();
	if (sources) {
		// Groups join the sources so that both are loaded in one call and a name used in both
		// lists is noticed as a duplicate.
		for (size_t i = 0; groups && i < vek_data_array_count(groups); i++) {
			VEKData group(vek_data_array_item(groups, i), VEKTakeRef());
			vek_data_array_push_back(sources, group);
		}
		RenameDuplicateRecords(sources);
		vek_load_sources(sources, AppendMissingFiles, files);
	} else if (groups) {
		RenameDuplicateRecords(groups);
		vek_load_sources(groups, AppendMissingFiles, files);
	}

	if (transitions)
		LoadTransitions(transitions, AppendMissingFiles, files);

	/* Rows by name, found once: a search of the list per entry made
	 * loading quadratic. */
	QHash<QString, QListWidgetItem *> sceneRows;
	// Runs from the bottom up because a later insert replaces an earlier one: if two rows show the
	// same text, the upper one is found.
	for (int row = ui->scenes->count() - 1; row >= 0; row--)
		sceneRows.insert(ui->scenes->item(row)->text(), ui->scenes->item(row));
	for (size_t i = 0; sceneOrder && i < vek_data_array_count(sceneOrder); i++) {
		VEKData entry(vek_data_array_item(sceneOrder, i), VEKTakeRef());
		QListWidgetItem *item =
		    sceneRows.value(QT_UTF8(vek_data_get_string(entry, "name")), nullptr);
		// The row is asked for anew, since earlier moves have shifted the rows; the hash keeps
		// item pointers for that reason. For rows A, B, C and the order C, A, B, the first step
		// gives C, A, B and the other two find their item in place. Names without a scene are
		// passed over.
		int row = item ? ui->scenes->row(item) : -1;
		if (item && row != (int)i && (int)i < ui->scenes->count())
			ui->scenes->insertItem((int)i, ui->scenes->takeItem(row));
	}

	/* Every collection has a scene to show. */
	VEKScene added;
	// The handle for the added scene is declared outside the block, so its reference lasts until
	// this method ends, past the lookup by name and the selection below.
	if (ui->scenes->count() == 0) {
		char *name = GetNewSourceName(TranslateKey("Basic.Scene"), "%s %d");
		added = VEKScene(vek_scene_create(name), VEKTakeRef());
		blog(LOG_WARNING, "The collection has no scene; added '%s'", name);
		sceneName = programSceneName = name;
		bfree(name);
	}

	// An unknown or empty name finds no transition, and the built-in fade takes its place.
	vek_source_t *transition = FindTransition(transitionName.c_str());
	if (!transition)
		transition = fadeTransition;
	ui->transitionDuration->setValue(duration);
	SetTransition(VEKSource(transition));

	VEKSource current(vek_get_source_by_name(sceneName.c_str()), VEKTakeRef());
	VEKSource programSource(vek_get_source_by_name(programSceneName.c_str()), VEKTakeRef());
	// If the requested scene does not exist, both names go back to those in the file, so a
	// mistyped option still opens the collection as it was saved.
	if (commandLineScene && (!current || !programSource)) {
		sceneName = vek_data_get_string(data, "current_scene");
		programSceneName = vek_data_get_string(data, "current_program_scene");
		LaunchOptions.sceneName.clear();
		current = VEKSource(vek_get_source_by_name(sceneName.c_str()), VEKTakeRef());
		programSource =
		    VEKSource(vek_get_source_by_name(programSceneName.c_str()), VEKTakeRef());
	}

	SetCurrentScene(current, true);
	// A program scene that is gone, or was never saved, is replaced by the current scene.
	if (!programSource)
		programSource = current;
	if (previewProgramMode)
		TransitionToScene(programSource, true);

	VEKDataArray projectors(vek_data_get_array(data, "saved_projectors"), VEKTakeRef());
	if (config_get_bool(global, "BasicWindow", "SaveProjectors") && projectors) {
		ReadSavedProjectors(projectors);
		ReopenSavedProjectors();
		// Projector windows have just been opened, so the main window asks for the focus back.
		activateWindow();
	}

	// Takes the bare name from the path: "/x/Main.json" gives "Main.json" and then "Main" without
	// its five last characters. A path without a slash is used whole, because npos + 1 is 0.
	// GetCollectionPath adds the extension again.
	std::string path = file;
	std::string name = path.substr(path.find_last_of('/') + 1);
	name = name.substr(0, name.size() >= 5 ? name.size() - 5 : 0);
	config_set_string(global, "Basic", "SceneCollection", collectionName.c_str());
	config_set_string(global, "Basic", "SceneCollectionFile", name.c_str());

	VEKDataArray quick(vek_data_get_array(data, "quick_transitions"), VEKTakeRef());
	LoadQuickTransitions(quick);
	RefreshQuickTransitions();

	VEKBasicPreview *preview = ui->preview;
	bool locked = vek_data_get_bool(data, "preview_locked");
	preview->SetLocked(locked);
	ui->actionLockPreview->setChecked(locked);
	bool fixedScaling = vek_data_get_bool(data, "scaling_enabled");
	// Level and offsets are restored only for fixed scaling, and go through the clamps because the
	// file may hold any number.
	if (fixedScaling) {
		preview->SetScalingLevel(ViewScalingLevel(vek_data_get_int(data, "scaling_level")));
		preview->SetScrollingOffset(
		    ViewScrollOffset(vek_data_get_double(data, "scaling_off_x")),
		    ViewScrollOffset(vek_data_get_double(data, "scaling_off_y")));
	}
	preview->SetFixedScaling(fixedScaling);
	emit preview->DisplayResized();

	if (vcamEnabled)
		VEKBasicVCamConfig::SaveData(data, false);

	if (api)
		api->run_load_callbacks(modules);
	// The modules object has its own handle and does not depend on this one. The scene option is
	// cleared so that a later switch of collection does not apply it again.
	data = VEKData();
	LaunchOptions.sceneName.clear();

	// The start requests are queued, so they run after the load has returned and released its
	// holds. Their options are cleared at once, or the next collection switch would start the
	// outputs a second time.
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

	blog(LOG_INFO, "------------------------------------------------");
	blog(LOG_INFO, "Loaded scenes:");
	for (int i = 0; i < ui->scenes->count(); i++) {
		VEKScene scene = ui->scenes->item(i)->data(Qt::UserRole).value<VEKScene>();
		vek_source_t *source = vek_scene_get_source(scene);
		blog(LOG_INFO, "- scene '%s':", vek_source_get_name(source));
		auto logItem = [](vek_scene_t *, vek_sceneitem_t *item, void *param) {
			static_cast<VEKBasic *>(param)->LogLoadedSceneItem(item, 1);
			return true;
		};
		vek_scene_enum_items(scene, logItem, this);
		auto logFilter = [](vek_source_t *, vek_source_t *filter, void *param) {
			static_cast<VEKBasic *>(param)->LogLoadedFilter(filter, 1);
		};
		vek_source_enum_filters(source, logFilter, this);
	}
	blog(LOG_INFO, "------------------------------------------------");

	// The record has one owner at a time: it is destroyed here or passed to
	// ShowMissingFilesDialog, which takes it over.
	if (VEKApp::IsMissingFilesCheckDisabled())
		vek_missing_files_destroy(files);
	else
		ShowMissingFilesDialog(files);

	// Releases the two holds that Load took. Plug-ins hear of the new scenes only after that, so a
	// save asked for by their handlers is no longer refused on account of the load.
	disableSaving--;
	frontendEventHold--;
	if (api) {
		api->dispatch_event(VEK_FRONTEND_EVENT_SCENE_CHANGED);
		api->dispatch_event(VEK_FRONTEND_EVENT_PREVIEW_SCENE_CHANGED);
	}
}

void VEKBasic::ReadSavedProjectors(vek_data_array_t *array)
{
	// The list is replaced, not extended, so projectors of the previous collection do not come
	// back with this one.
	savedProjectorsArray.clear();
	for (size_t i = 0; i < vek_data_array_count(array); i++) {
		VEKData entry(vek_data_array_item(array, i), VEKTakeRef());
		SavedProjectorInfo info;
		info.type = (ProjectorType)vek_data_get_int(entry, "type");
		info.monitor = (int)vek_data_get_int(entry, "monitor");
		info.geometry = vek_data_get_string(entry, "geometry");
		info.name = vek_data_get_string(entry, "name");
		info.alwaysOnTop = vek_data_get_bool(entry, "alwaysOnTop");
		info.alwaysOnTopOverridden = vek_data_get_bool(entry, "alwaysOnTopOverridden");
		savedProjectorsArray.push_back(info);
	}
}

// Takes over files: a record with entries goes to the dialog, an empty one is destroyed here.
void VEKBasic::ShowMissingFilesDialog(vek_missing_files_t *files)
{
	if (vek_missing_files_count(files) > 0) {
		/* The dialog takes the record; the load finishes first. */
		QTimer::singleShot(0, this, [this, files]() {
			auto *dialog = new VEKMissingFiles(files, this);
			dialog->setAttribute(Qt::WA_DeleteOnClose, true);
			dialog->show();
			dialog->raise();
			missingFilesDialog = dialog;
		});
		return;
	}
	vek_missing_files_destroy(files);
	// A load still holds saving back at this point, so a collection with nothing missing opens
	// without a message. The message appears only for a call made outside such a hold.
	if (!disableSaving)
		VEKMessageBox::information(this, QTStr("MissingFiles.NoMissing.Title"),
					   QTStr("MissingFiles.NoMissing.Text"));
}

// Empties the window and the core of the current collection. Widgets and members let go of their
// sources first, then the output channels, then the sources are removed, and at the end it waits
// until the core has destroyed them. Sources that something still refers to would outlive the
// collection.
void VEKBasic::ClearCollection()
{
	// These holds nest inside those of a caller, such as Load or closeEvent, and end at the
	// bottom; emptying the lists must not cause a save of a half-empty collection.
	disableSaving++;
	frontendEventHold++;
	setCursor(Qt::WaitCursor);

	for (QDialog *dialog : findChildren<QDialog *>())
		dialog->close();

	ClearListWidgetItems(ui->scenes);
	ui->sources->Clear();
	/* Each strip keeps its source alive. */
	for (VolControl *strip : std::exchange(mixerStrips, {}))
		delete strip;
	ClearQuickTransitions();
	transitionSignals.clear();
	ui->transitions->clear();
	unloadedTransitions.clear();
	/* The built-in transitions would keep the last program scene alive;
	 * loading makes new ones. */
	fadeTransition = VEKSource();
	cutTransition = VEKSource();
	ClearProjectors();

	for (int channel = 0; channel < MAX_CHANNELS; channel++)
		vek_set_output_source(channel, nullptr);

	lastScene = VEKWeakSource();
	swapScene = VEKWeakSource();
	programScene = VEKWeakSource();
	lastProgramScene = VEKSource();
	copiedFilter = VEKWeakSource();
	StoreCurrentScene(VEKScene());

	// Returning true keeps the enumeration going to the next source.
	auto remove = [](void *, vek_source_t *source) {
		vek_source_remove(source);
		return true;
	};
	vek_enum_scenes(remove, nullptr);
	vek_enum_sources(remove, nullptr);

	// Plug-ins are told before the wait below, which gives them the chance to drop their own
	// references in time.
	if (api)
		api->dispatch_event(VEK_FRONTEND_EVENT_SCENE_COLLECTION_CLEANUP);
	// Undo steps belong to the collection that has just been removed and cannot be applied to the
	// next one.
	undoStack.clear();

	/* Widgets let go of their sources before the core's destroy queue
	 * runs dry. */
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	do {
		QCoreApplication::sendPostedEvents();
	} while (vek_wait_for_destroy_queue());

	unsetCursor();
	disableSaving--;
	frontendEventHold--;
	blog(LOG_INFO, "All scene data cleared");
	blog(LOG_INFO, "------------------------------------------------");
}

// Runs the whole shutdown once the close is accepted: save, take down displays and docks, clear
// the collection, then quit. Up to the acceptance check the close can still be refused with the
// collection intact; after it there is no way back.
void VEKBasic::closeEvent(QCloseEvent *event)
{
	config_t *global = App()->GlobalConfig();
	// A hidden window keeps the geometry stored earlier.
	if (isVisible())
		config_set_string(global, "BasicWindow", "geometry",
				  saveGeometry().toBase64().constData());

	if (config_get_bool(global, "General", "ConfirmOnExit") && AnyOutputActive()) {
		// The window may be hidden, and the question needs it on screen as its parent.
		show();
		QMessageBox::StandardButton answer = VEKMessageBox::question(
		    this, QTStr("ConfirmExit.Title"), QTStr("ConfirmExit.Text"),
		    QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
		if (answer == QMessageBox::No) {
			event->ignore();
			// A refused close also cancels a requested restart, or the next ordinary exit would
			// carry it out.
			LaunchOptions.restart = false;
			return;
		}
	}

	QWidget::closeEvent(event);
	if (!event->isAccepted())
		return;

	blog(LOG_INFO, "==== Shutting down ==================================================");
	closing = true;

	// Delivers what is still queued, including a deferred save, while the collection exists. After
	// that the signal handlers are dropped, so the teardown below does not call back into the
	// window.
	QCoreApplication::sendPostedEvents();
	signalHandlers.clear();

	Auth::Save();
	// The last write must come before ClearCollection, when there is still something to save. With
	// one hold that belongs to a plug-in, a pending edit is written anyway; with two holds and
	// only one from a plug-in, the program is in the middle of its own work and the file is left
	// as it is.
	if (disableSaving == 0) {
		SaveProjectNow();
	} else if (projectChanged && disableSaving == pluginSaveDeferrals) {
		/* Only plug-ins hold saving back: their pair must not cost the
		 * operator's last edits. */
		blog(LOG_WARNING, "Saving the scene collection although a plug-in defers saving");
		WriteCollectionNow();
	}
	auth.reset();

	delete extraBrowsers.data();
	// The callback gets this window as its argument, so it is removed before the display it draws
	// on is destroyed.
	vek_display_remove_draw_callback(ui->preview->GetDisplay(), DrawMainPreview, this);
	ui->preview->DestroyDisplay();
	if (program) {
		vek_display_remove_draw_callback(program->GetDisplay(), RenderProgram, this);
		program->DestroyDisplay();
	}

	// The layout is taken while the browser docks still exist; after they are cleared, their
	// places would be missing from it.
	config_set_string(global, "BasicWindow", "DockState", saveState().toBase64().constData());
	/* Without a module the program's stand-in shows the docks. */
	SaveExtraBrowserDocks();
	ClearExtraBrowserDocks();

	if (api)
		api->dispatch_event(VEK_FRONTEND_EVENT_SHUTDOWN_STARTED);
	// These two are not lowered again here. ClearCollection raises and lowers its own pair on top,
	// so the counter stays above 0 and the emptied collection cannot be saved over the file.
	disableSaving++;
	frontendEventHold++;

	ClearCollection();

	if (api)
		api->dispatch_event(VEK_FRONTEND_EVENT_EXIT);

	// Queued so that this handler returns before the event loop is told to end.
	QMetaObject::invokeMethod(
	    qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}
