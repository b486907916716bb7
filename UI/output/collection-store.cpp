/*
 * Turns the open scene collection into a JSON file and back, and decides when that file is
 * written. An edit passes through SaveProject, which marks it and queues a write for the event
 * loop; the immediate ways of saving end in WriteNow as well. While holds is not 0 ordinary saves
 * write nothing, and pluginHolds counts the part of it owed to the front-end API, so equal
 * counters mean that only plug-ins hold saving back. On loading, ReadFile finds usable data and
 * LoadSources restores the global audio sources before the others, so that names already taken are
 * known.
 */
#include "output/collection-store.hpp"
#include "app-core/user-dirs.hpp"
#include "vek-app.hpp"

#include <util/platform.h>

#include <set>
#include <string>
#include <unordered_map>

namespace
{

/* The global audio channels and their keys in the file. Written with the
 * fixed key so a file survives a language change. */
const struct {
	// RenameDuplicateRecords walks channels 1 to 6 by number; a channel added to this table has to
	// be added to that loop too.
	const char *key;
	int channel;
} globalAudioKeys[] = {
    {"DesktopAudioDevice1", 1}, {"DesktopAudioDevice2", 2}, {"AuxAudioDevice1", 3},
    {"AuxAudioDevice2", 4},     {"AuxAudioDevice3", 5},     {"AuxAudioDevice4", 6},
};

// Callers rule out VEK_MONITORING_TYPE_NONE first; that type would come out here as "monitor and
// output".
const char *MonitoringText(vek_source_t *source)
{
	return vek_source_get_monitoring_type(source) == VEK_MONITORING_TYPE_MONITOR_ONLY
		   ? "monitor only"
		   : "monitor and output";
}

void LogFilters(vek_source_t *source, int depth)
{
	// The lambda captures nothing, so depth reaches it through param. Each level indents by four
	// spaces: depth 2 gives eight.
	auto logFilter = [](vek_source_t *, vek_source_t *filter, void *param) {
		std::string indent(*static_cast<int *>(param) * 4, ' ');
		blog(LOG_INFO, "%s- filter: '%s' (%s)", indent.c_str(), vek_source_get_name(filter),
		     vek_source_get_id(filter));
	};
	vek_source_enum_filters(source, logFilter, &depth);
}

// Calls itself for the children of a group, one level deeper each time, so groups within groups
// are covered as well.
void LogSceneItem(vek_sceneitem_t *item, int depth)
{
	vek_source_t *source = vek_sceneitem_get_source(item);
	std::string indent(depth * 4, ' ');
	blog(LOG_INFO, "%s- source: '%s' (%s)", indent.c_str(), vek_source_get_name(source),
	     vek_source_get_id(source));
	if (vek_source_get_monitoring_type(source) != VEK_MONITORING_TYPE_NONE)
		blog(LOG_INFO, "    %s- monitoring: %s", indent.c_str(), MonitoringText(source));
	LogFilters(source, depth + 1);

	// Looks up the show transition, then the hide transition; either may be null and is then left
	// out.
	for (bool show : {true, false}) {
		vek_source_t *transition = vek_sceneitem_get_transition(item, show);
		if (transition)
			blog(LOG_INFO, show ? "    %s- show: '%s' (%s)" : "    %s- hide: '%s' (%s)",
			     indent.c_str(), vek_source_get_name(transition),
			     vek_source_get_id(transition));
	}

	if (vek_sceneitem_is_group(item)) {
		int deeper = depth + 1;
		auto logItem = [](vek_scene_t *, vek_sceneitem_t *child, void *param) {
			LogSceneItem(child, *static_cast<int *>(param));
			return true;
		};
		vek_sceneitem_group_enum_items(item, logItem, &deeper);
	}
}

void LoadGlobalAudioSource(const char *key, int channel, vek_data_t *parent)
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
	// Being on its channel is also what lets RenameDuplicateRecords find this source's name later.
	// Without data or a source the function has returned before this, and the channel stays as it
	// was.
	vek_set_output_source(channel, source);
	blog(LOG_INFO, "[Loaded global audio device]: '%s'", vek_source_get_name(source));
	LogFilters(source, 1);
	if (vek_source_get_monitoring_type(source) != VEK_MONITORING_TYPE_NONE)
		blog(LOG_INFO, "    - monitoring: %s", MonitoringText(source));
}

/* Later records of a name already taken (by a record before them or a
 * global audio source) get the next free "<name> N": the core keeps one
 * source per name, and the other would silently take its place. */
void RenameDuplicateRecords(vek_data_array_t *records)
{
	std::set<std::string> names;
	for (int channel = 1; channel <= 6; channel++) {
		VEKSource source(vek_get_output_source(channel), VEKTakeRef());
		if (source)
			names.insert(vek_source_get_name(source));
	}
	// Repeats are only collected here and renamed once the first name of each kind is in the set,
	// so a new name cannot take that of a later record. With "Mic", "Mic", "Mic 2" the second
	// "Mic" finds "Mic 2" taken and becomes "Mic 3".
	std::vector<VEKData> repeated;
	for (size_t i = 0; i < vek_data_array_count(records); i++) {
		VEKData record(vek_data_array_item(records, i), VEKTakeRef());
		if (!names.insert(vek_data_get_string(record, "name")).second)
			repeated.push_back(record);
	}
	for (const VEKData &record : repeated) {
		const std::string name = vek_data_get_string(record, "name");
		std::string unique;
		// insert tests and reserves a candidate in one step, so the next repeat of the same name
		// moves on to a higher number.
		for (int n = 2; !names.insert(unique = name + " " + std::to_string(n)).second; n++)
			;
		blog(LOG_WARNING, "Source name '%s' is used twice; the later one is loaded as '%s'",
		     name.c_str(), unique.c_str());
		vek_data_set_string(record, "name", unique.c_str());
	}
}

/* A collection file, or its backup, that is there but does not parse is
 * the operator's work: it goes where no save of the collection reaches.
 * Gives the names it is kept under. */
QStringList SetAsideUnreadable(const char *file)
{
	// Holds no, one or two names: a path without a file is skipped, and one that cannot be moved
	// is logged and stays where it is, while the other still gets its turn.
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
		kept << QString::fromUtf8(bad);
		// fromUtf8 has made its own copy, so the buffer can be freed here.
		bfree(bad);
	}
	return kept;
}

} // namespace

VEKSource SceneOrder::At(int row) const
{
	if (row < 0 || row >= Count())
		return VEKSource();
	return VEKSource(vek_weak_source_get_source(scenes[row]), VEKTakeRef());
}

// A null scene ends the loop at once and gives -1. Rows whose scene is gone still count, so the
// result is an index into scenes, not a position among the living ones.
int SceneOrder::IndexOf(vek_source_t *scene) const
{
	for (int row = 0; scene && row < Count(); row++)
		if (vek_weak_source_references_source(scenes[row], scene))
			return row;
	return -1;
}

int SceneOrder::Append(vek_source_t *scene)
{
	int row = IndexOf(scene);
	// A listed scene gives its old row and a null one the -1 of IndexOf; neither changes the list.
	if (row >= 0 || !scene)
		return row;
	scenes.emplace_back(vek_source_get_weak_source(scene), VEKTakeRef());
	return Count() - 1;
}

int SceneOrder::Remove(vek_source_t *scene)
{
	int row = IndexOf(scene);
	if (row >= 0)
		scenes.erase(scenes.begin() + row);
	return row;
}

// The row to is where the scene ends up once it has been taken out. With A B C D, Move(0, 2)
// leaves B C D and inserts A at row 2, giving B C A D.
bool SceneOrder::Move(int from, int to)
{
	if (from < 0 || to < 0 || from >= Count() || to >= Count())
		return false;
	VEKWeakSource moved = std::move(scenes[from]);
	scenes.erase(scenes.begin() + from);
	scenes.insert(scenes.begin() + to, std::move(moved));
	return true;
}

// The caller owns the array and has to release it. Rows whose scene is gone are left out, so later
// entries move up.
vek_data_array_t *SceneOrder::Save() const
{
	vek_data_array_t *array = vek_data_array_create();
	for (int row = 0; row < Count(); row++) {
		VEKSource scene = At(row);
		if (!scene)
			continue;
		VEKData entry(vek_data_create(), VEKTakeRef());
		vek_data_set_string(entry, "name", vek_source_get_name(scene));
		vek_data_array_push_back(array, entry);
	}
	return array;
}

void SceneOrder::Apply(vek_data_array_t *order)
{
	/* Rows by name, found once: a search by name per entry made loading
	 * quadratic. */
	std::unordered_map<std::string, vek_weak_source_t *> byName;
	// The map keeps plain pointers owned by scenes. They stay valid during the moves below, which
	// rearrange entries but drop none.
	for (const VEKWeakSource &weak : scenes) {
		VEKSource scene(vek_weak_source_get_source(weak), VEKTakeRef());
		if (scene)
			byName.emplace(vek_source_get_name(scene), weak.Get());
	}
	/* Entry i puts its scene at row i, as files have always been read. */
	for (size_t i = 0; order && i < vek_data_array_count(order) && i < scenes.size(); i++) {
		VEKData entry(vek_data_array_item(order, i), VEKTakeRef());
		auto found = byName.find(vek_data_get_string(entry, "name"));
		if (found == byName.end())
			continue;
		// The row is looked up anew for each entry, because earlier moves shift the others. With A
		// B C and the order C, B, A, the first entry gives C A B, the second moves B from row 2 to
		// row 1, and A is then in place.
		for (size_t row = 0; row < scenes.size(); row++)
			if (scenes[row].Get() == found->second) {
				Move((int)row, (int)i);
				break;
			}
	}
}

void CollectionStore::AppendMissingFiles(void *files, vek_source_t *source)
{
	vek_missing_files_t *own = vek_source_get_missing_files(source);
	vek_missing_files_append(static_cast<vek_missing_files_t *>(files), own);
	vek_missing_files_destroy(own);
}

CollectionStore::CollectionStore(WindowShare windowShare_) : windowShare(std::move(windowShare_)) {}

// The key holds a bare name: "Main" gives Devud/basic/scenes/Main.json within the configuration
// folder.
bool CollectionStore::Path(char *path, size_t size)
{
	const char *file = config_get_string(App()->GlobalConfig(), "Basic", "SceneCollectionFile");
	if (!file)
		return false;
	char relative[1024];
	if (snprintf(relative, sizeof(relative), "Devud/basic/scenes/%s.json", file) <= 0)
		return false;
	return GetConfigPath(path, size, relative) > 0;
}

void CollectionStore::SaveProject()
{
	/* Plug-ins holding saving back still leave the edit pending, so the
	 * last write at exit can keep it. */
	if (holds) {
		// If the program holds saving too, for example with holds at 2 and pluginHolds at 1, the
		// change is not recorded.
		if (holds == pluginHolds)
			changed = true;
		return;
	}
	QueueWrite();
}

void CollectionStore::QueueWrite()
{
	changed = true;
	// Several calls in one turn queue several runs, but the first run clears changed in WriteNow
	// and the rest find nothing to do.
	QMetaObject::invokeMethod(this, &CollectionStore::SaveProjectDeferred,
				  Qt::QueuedConnection);
}

void CollectionStore::SaveProjectDeferred()
{
	// A hold may have begun after the call was queued. changed then stays set, and the end of the
	// last deferral queues a write again.
	if (!holds && changed)
		WriteNow();
}

void CollectionStore::SaveProjectNow()
{
	if (!holds)
		WriteNow();
}

void CollectionStore::WriteNow()
{
	changed = false;
	char path[1024];
	if (Path(path, sizeof(path)))
		WriteFile(path);
}

// Without holds this writes whether or not anything changed. With holds it writes only a pending
// change, and only if they all belong to plug-ins: 2 of 2 writes, 2 of 3 does not.
void CollectionStore::SaveAtExit()
{
	if (holds == 0) {
		SaveProjectNow();
	} else if (changed && holds == pluginHolds) {
		blog(LOG_WARNING, "Saving the scene collection although a plug-in defers saving");
		WriteNow();
	}
}

void CollectionStore::DeferSaveBegin()
{
	holds++;
}

void CollectionStore::DeferSaveEnd()
{
	int value = holds.load();
	// Another thread may change holds between the load and the exchange. A failed exchange puts
	// the current count into value, and the loop tests it for 0 again before the next try.
	do {
		if (value == 0) {
			/* Going below 0 would keep saving off for good. */
			blog(LOG_WARNING, "DeferSaveEnd without a matching DeferSaveBegin");
			return;
		}
	} while (!holds.compare_exchange_weak(value, value - 1));
	// value is the count before the decrement, so 1 means that this call ended the last hold.
	if (value == 1)
		SaveProject();
}

// Raises both counters, since a plug-in's hold is part of holds; the comparisons in SaveProject
// and SaveAtExit rest on that.
void CollectionStore::FrontendDeferSaveBegin()
{
	pluginHolds++;
	DeferSaveBegin();
}

void CollectionStore::FrontendDeferSaveEnd()
{
	int value = pluginHolds.load();
	if (value > 0)
		pluginHolds.compare_exchange_strong(value, value - 1);
	DeferSaveEnd();
}

bool CollectionStore::WriteFile(const char *file)
{
	VEKData data(vek_data_create(), VEKTakeRef());
	// notGlobal compares against these handles by pointer. The channel sources are saved under
	// their own keys and must not appear in "sources" as well, or a load would meet them twice.
	std::vector<VEKSource> audioSources;
	for (const auto &entry : globalAudioKeys) {
		VEKSource source(vek_get_output_source(entry.channel), VEKTakeRef());
		if (!source)
			continue;
		audioSources.push_back(source);
		VEKData saved(vek_save_source(source), VEKTakeRef());
		vek_data_set_obj(data, entry.key, saved);
	}

	auto notGlobal = [](void *param, vek_source_t *source) {
		auto *globals = static_cast<std::vector<VEKSource> *>(param);
		// Groups are kept out here because onlyGroups collects them for their own array.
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
	VEKDataArray sceneOrder(order.Save(), VEKTakeRef());
	vek_data_set_array(data, "scene_order", sceneOrder);
	vek_data_set_array(data, "sources", sources);
	vek_data_set_array(data, "groups", groups);
	// The function may be empty, and calling an empty std::function throws.
	if (windowShare)
		windowShare(data);

	// The "bak" extension has to match the one ReadFile falls back to and the one the collection
	// manager deletes with a collection.
	if (vek_data_save_json_safe(data, file, "tmp", "bak"))
		return true;
	blog(LOG_ERROR, "Could not save scene data to %s", file);
	return false;
}

// A file that parses is returned at once. Otherwise the backup is tried: in place of a damaged
// file it sets fromBackup, in place of a missing one it does not. If neither parses the result is
// null. The caller releases what it gets.
vek_data_t *CollectionStore::ReadFile(const char *file, QStringList &keptAside, bool &fromBackup)
{
	fromBackup = false;
	if (vek_data_t *data = vek_data_create_from_json_file(file))
		return data;
	/* A missing file (removed by hand) is no damage to report. */
	const bool damaged = os_file_exists(file);
	// Whether the file exists was asked before this call, because the backup can take the file's
	// place here and a missing file would then look damaged.
	vek_data_t *data = vek_data_create_from_json_file_safe(file, "bak");
	if (!data)
		keptAside = SetAsideUnreadable(file);
	fromBackup = data && damaged;
	return data;
}

void CollectionStore::LoadSources(vek_data_t *data, vek_missing_files_t *files)
{
	for (const auto &entry : globalAudioKeys)
		LoadGlobalAudioSource(entry.key, entry.channel, data);

	VEKDataArray sources(vek_data_get_array(data, "sources"), VEKTakeRef());
	VEKDataArray groups(vek_data_get_array(data, "groups"), VEKTakeRef());
	if (sources) {
		// The groups join the sources, so names are compared across both arrays and one call loads
		// them together. Without a "sources" array the groups are loaded alone.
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
}

void CollectionStore::LogLoadedScenes() const
{
	blog(LOG_INFO, "------------------------------------------------");
	blog(LOG_INFO, "Loaded scenes:");
	for (int row = 0; row < order.Count(); row++) {
		VEKSource source = order.At(row);
		if (!source)
			continue;
		blog(LOG_INFO, "- scene '%s':", vek_source_get_name(source));
		// Items start at depth 1, four spaces in, and the children of a group follow at depth 2.
		// Returning true goes on to the next item.
		auto logItem = [](vek_scene_t *, vek_sceneitem_t *item, void *) {
			LogSceneItem(item, 1);
			return true;
		};
		vek_scene_enum_items(vek_scene_from_source(source), logItem, nullptr);
		LogFilters(source, 1);
	}
	blog(LOG_INFO, "------------------------------------------------");
}
