/* Undo entries, settings changes, reset, copy and paste of the filters
 * dialog. UI thread only. */

#include "dialogs/filters-undo.hpp"
#include "dialogs/filters-dialog.hpp"

#include "main-window/item-clipboard.hpp"
#include "main-window/program-context.hpp"
#include "widgets/undo-stack.hpp"
#include "vek-app.hpp"
#include "widgets/properties-view.hpp"

#include <QListWidget>

#include <map>
#include <set>

namespace
{

/* Filters whose live changes disabled the stack and whose deferred apply
 * has not come yet. A view holds its filter, so an address is not reused
 * while it is here. */
std::set<vek_source_t *> liveBursts;
/* The undo stack of each filter a properties view edits, from the view's
 * making to its EndLiveBurst. */
std::map<vek_source_t *, undo_stack *> viewStacks;

// Returns an empty string when no scene is current; MakeSceneCurrent takes that as nothing to
// switch to. Entries keep this name rather than a scene reference, so they hold no scene alive.
std::string CurrentSceneName(ProgramContext *program)
{
	VEKScene scene = program->GetCurrentScene();
	return scene ? vek_source_get_name(vek_scene_get_source(scene)) : std::string();
}

/* Makes the scene of that name current; nothing without one. */
void MakeSceneCurrent(ProgramContext *program, const std::string &sceneName)
{
	if (sceneName.empty())
		return;
	VEKSource scene(vek_get_source_by_name(sceneName.c_str()), VEKTakeRef());
	// The name may by now belong to no source, or to one that is not a scene; either way the
	// current scene stays as it is.
	if (scene && vek_scene_from_source(scene))
		program->SetCurrentScene(scene, true);
}

VEKSource SourceByName(const char *name)
{
	return VEKSource(vek_get_source_by_name(name), VEKTakeRef());
}

VEKSource FilterByName(vek_source_t *source, const char *name)
{
	return VEKSource(vek_source_get_filter_by_name(source, name), VEKTakeRef());
}

VEKData DataFromJson(const std::string &json)
{
	return VEKData(vek_data_create_from_json(json.c_str()), VEKTakeRef());
}

/* The filter's place among all of the source's filters, in core order. */
int FilterIndex(vek_source_t *source, vek_source_t *filter)
{
	// index stays -1 unless the filter turns up, so the caller can tell "not on this source" from
	// place 0.
	struct Find {
		vek_source_t *filter;
		int index = -1;
		int i = 0;
	} find{filter};
	vek_source_enum_filters(
	    source,
	    [](vek_source_t *, vek_source_t *f, void *param) {
		    auto *p = static_cast<Find *>(param);
		    if (f == p->filter)
			    p->index = p->i;
		    // Counts on after a match too. Among A, B, C, a search for B stores 1 when i is 1, and
		    // i then runs on to 3 unused.
		    p->i++;
	    },
	    &find);
	return find.index;
}

// Serves as both undo and redo of a settings change: the two differ only in the JSON they are
// given. Source and filter are looked up afresh by name, and nothing happens when the filter is
// not found.
void ReplayFilterSettings(const std::string &json)
{
	VEKData data = DataFromJson(json);
	VEKSource parent = SourceByName(vek_data_get_string(data, "parent"));
	VEKSource filter = FilterByName(parent, vek_data_get_string(data, "name"));
	if (!filter)
		return;
	VEKData settings(vek_source_get_settings(filter), VEKTakeRef());
	// Cleared before the stored settings go in, so that a key set since then and absent from the
	// entry does not linger.
	vek_data_clear(settings);
	VEKData stored = DataFromJson(vek_data_get_string(data, "settings"));
	vek_source_update(filter, stored);
	vek_source_update_properties(filter);
}

/* Removes the filter "fname" from the source "sname" of the entry's data,
 * in the scene that was current. */
undo_redo_cb RemoveNamedFilter(ProgramContext *program, const std::string &sceneName)
{
	return [program, sceneName](const std::string &json) {
		MakeSceneCurrent(program, sceneName);
		VEKData data = DataFromJson(json);
		VEKSource parent = SourceByName(vek_data_get_string(data, "sname"));
		VEKSource filter = FilterByName(parent, vek_data_get_string(data, "fname"));
		if (parent && filter)
			vek_source_filter_remove(parent, filter);
	};
}

// Builds the JSON that ReplayFilterSettings reads. The settings go in as a string of JSON inside
// the JSON, which is why the replay parses twice.
std::string SettingsEntry(const char *name, const char *parent, vek_data_t *settings)
{
	VEKData data(vek_data_create(), VEKTakeRef());
	vek_data_set_string(data, "name", name);
	vek_data_set_string(data, "settings", vek_data_get_json(settings));
	vek_data_set_string(data, "parent", parent);
	return vek_data_get_json(data);
}

} // namespace

void PushFilterSettingsUndo(undo_stack &undo, vek_source_t *filter, vek_data_t *oldSettings,
			    vek_data_t *newSettings)
{
	vek_source_t *parent = vek_filter_get_parent(filter);

	// The burst is closed and the stack enabled ahead of the parent check, so that the early
	// return cannot leave the stack disabled. Enabling also has to come before add_action.
	liveBursts.erase(filter);
	undo.enable();
	/* Taken off its source before the burst went quiet, yet kept alive by
	 * a reference elsewhere (a frame being drawn): an entry would name a
	 * filter that no replay can find. */
	if (!parent)
		return;

	const char *name = vek_source_get_name(filter);
	std::string undoEntry = SettingsEntry(name, vek_source_get_name(parent), oldSettings);
	std::string redoEntry = SettingsEntry(name, vek_source_get_name(parent), newSettings);
	undo.add_action(QTStr("Undo.Filters").arg(QT_UTF8(name)), ReplayFilterSettings,
			ReplayFilterSettings, undoEntry, redoEntry, false);
	vek_source_update(filter, newSettings);
}

// The stack is kept by address, so it must outlive the watch, which lasts until EndLiveBurst.
// Watching the same filter again replaces its stack.
void WatchFilterView(vek_source_t *filter, undo_stack &undo)
{
	viewStacks[filter] = &undo;
}

// Ends a burst: a watched filter gets one undo entry spanning oldSettings to newSettings. Once
// EndLiveBurst has dropped the watch, a late call still applies the settings but records nothing.
void FilterChangeUndoRedo(void *vp, vek_data_t *oldSettings, vek_data_t *newSettings)
{
	auto *filter = static_cast<vek_source_t *>(vp);
	auto watched = viewStacks.find(filter);
	if (watched != viewStacks.end())
		PushFilterSettingsUndo(*watched->second, filter, oldSettings, newSettings);
	else
		vek_source_update(filter, newSettings);
}

void LiveFilterUpdate(void *vp, vek_data_t *settings)
{
	auto *filter = static_cast<vek_source_t *>(vp);
	auto watched = viewStacks.find(filter);
	if (watched != viewStacks.end()) {
		// The set holds the filter once however many live changes arrive, and a single enable()
		// ends the burst. Ten changes thus mean ten disable() calls and one enable().
		liveBursts.insert(filter);
		watched->second->disable();
	}
	vek_source_update(filter, settings);
}

void EndLiveBurst(vek_source_t *filter)
{
	auto watched = viewStacks.find(filter);
	if (watched == viewStacks.end())
		return;
	// Enables the stack only if this filter's burst is still open; a burst already closed by
	// PushFilterSettingsUndo is no longer in the set. A second call for the same filter returns
	// above.
	if (liveBursts.erase(filter))
		watched->second->enable();
	viewStacks.erase(watched);
}

void PushAddUndo(ProgramContext *program, vek_source_t *source, const char *id,
		 const std::string &name)
{
	std::string sceneName = CurrentSceneName(program);
	// Copied, since the redo closure can run long after the caller's id pointer is gone.
	std::string kind = id;
	VEKData undoData(vek_data_create(), VEKTakeRef());
	vek_data_set_string(undoData, "sname", vek_source_get_name(source));
	vek_data_set_string(undoData, "fname", name.c_str());
	VEKData redoData(vek_data_create(), VEKTakeRef());
	vek_data_set_string(redoData, "sname", vek_source_get_name(source));

	// Makes a new filter of the same kind and name with no settings passed in. Reusing the name is
	// what lets the next undo find it through RemoveNamedFilter.
	auto redo = [program, sceneName, kind, name](const std::string &json) {
		MakeSceneCurrent(program, sceneName);
		VEKData data = DataFromJson(json);
		VEKSource parent = SourceByName(vek_data_get_string(data, "sname"));
		VEKSource filter(vek_source_create(kind.c_str(), name.c_str(), nullptr, nullptr),
				 VEKTakeRef());
		if (parent && filter)
			vek_source_filter_add(parent, filter);
	};
	program->Undo().add_action(QTStr("Undo.Add").arg(QT_UTF8(name.c_str())),
				   RemoveNamedFilter(program, sceneName), redo,
				   vek_data_get_json(undoData), vek_data_get_json(redoData));
}

void PushRenameUndo(ProgramContext *program, vek_source_t *source, const std::string &previous,
		    const std::string &name)
{
	std::string sceneName = CurrentSceneName(program);
	// Builds a replay for one direction. After a rename from "Blur" to "Soft", the undo looks for
	// "Soft" and names it "Blur", and the redo does the reverse. The entry's data is the bare
	// source name, not JSON.
	auto rename = [program, sceneName](const std::string &from, const std::string &to) {
		return [program, sceneName, from, to](const std::string &sourceName) {
			MakeSceneCurrent(program, sceneName);
			VEKSource parent = SourceByName(sourceName.c_str());
			VEKSource filter = FilterByName(parent, from.c_str());
			if (filter)
				vek_source_set_name(filter, to.c_str());
		};
	};
	std::string sourceName = vek_source_get_name(source);
	program->Undo().add_action(QTStr("Undo.Rename").arg(QT_UTF8(name.c_str())),
				   rename(name, previous), rename(previous, name), sourceName,
				   sourceName);
}

void VEKBasicFilters::delete_filter(VEKSource filter)
{
	std::string sceneName = CurrentSceneName(parts.program);
	// The whole filter is saved, not just its name, because the undo has to build it again. The
	// two undo_ keys travel in the same data.
	VEKData undoData(vek_save_source(filter), VEKTakeRef());
	vek_data_set_string(undoData, "undo_name", vek_source_get_name(source));
	/* Its place, so that the picture after an undo is the one before. */
	vek_data_set_int(undoData, "undo_index", FilterIndex(source, filter));
	VEKData redoData(vek_data_create(), VEKTakeRef());
	vek_data_set_string(redoData, "fname", vek_source_get_name(filter));
	vek_data_set_string(redoData, "sname", vek_source_get_name(source));

	ProgramContext *window = parts.program;
	auto undo = [window, sceneName](const std::string &json) {
		MakeSceneCurrent(window, sceneName);
		VEKData data = DataFromJson(json);
		VEKSource parent = SourceByName(vek_data_get_string(data, "undo_name"));
		if (!parent)
			return;
		VEKSource restored(vek_load_source(data), VEKTakeRef());
		if (!restored)
			return;
		// Attached before it is moved, since both its place and its order exist only within the
		// parent.
		vek_source_filter_add(parent, restored);
		int index = (int)vek_data_get_int(data, "undo_index");
		int at = FilterIndex(parent, restored);
		// Steps the filter up from where the add put it. With a stored index of 1 and a landing
		// place of 3, it moves twice. A stored -1, or a place already at or before the index,
		// means no move.
		for (; index >= 0 && at > index; at--)
			vek_source_filter_set_order(parent, restored, VEK_ORDER_MOVE_UP);
	};
	parts.program->Undo().add_action(
	    QTStr("Undo.Delete").arg(QT_UTF8(vek_source_get_name(filter))), undo,
	    RemoveNamedFilter(parts.program, sceneName), vek_data_get_json(undoData),
	    vek_data_get_json(redoData));
	vek_source_filter_remove(source, filter);
}

void VEKBasicFilters::ResetFilters()
{
	QListWidget *list = ChosenList();
	VEKSource filter = list->currentItem()
			       ? list->currentItem()->data(Qt::UserRole).value<VEKSource>()
			       : VEKSource();
	if (!filter)
		return;
	VEKData settings(vek_source_get_settings(filter), VEKTakeRef());
	VEKData empty(vek_data_create(), VEKTakeRef());
	// Runs before the clear below: the entry needs the old values, and it turns them into JSON at
	// once, so clearing settings afterwards does not touch it. The empty data becomes the redo
	// state.
	PushFilterSettingsUndo(parts.program->Undo(), filter, settings, empty);
	vek_data_clear(settings);
	if (!view || !view->UpdatesDeferred())
		vek_source_update(filter, nullptr);
	// The view still shows the values from before the reset.
	if (view)
		view->RefreshProperties();
}

void VEKBasicFilters::CopyFilter()
{
	QListWidget *list = ChosenList();
	VEKSource filter = list->currentItem()
			       ? list->currentItem()->data(Qt::UserRole).value<VEKSource>()
			       : VEKSource();
	// With no current row this hands over an empty source, unlike ResetFilters, which stops there.
	parts.clipboard->CopyFilter(filter);
}

void VEKBasicFilters::PasteFilter()
{
	VEKSource filter = parts.clipboard->CopiedFilter();
	if (!filter)
		return;
	// Taken before the copy, and its counterpart after it, so the undo action receives the
	// source's full filter list in both states.
	VEKDataArray before(vek_source_backup_filters(source), VEKTakeRef());
	vek_source_copy_single_filter(source, filter);
	VEKDataArray after(vek_source_backup_filters(source), VEKTakeRef());
	QString name =
	    QTStr("Undo.Filters.Paste.Single")
		.arg(QT_UTF8(vek_source_get_name(filter)), QT_UTF8(vek_source_get_name(source)));
	parts.clipboard->CreateFilterPasteUndoRedoAction(name, source, before, after);
}
