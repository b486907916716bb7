/* Undo entries, settings changes, reset, copy and paste of the filters
 * dialog. UI thread only. */

#include "dialogs/filters-undo.hpp"
#include "dialogs/filters-dialog.hpp"

#include "main-window/main-window.hpp"
#include "vek-app.hpp"
#include "widgets/properties-view.hpp"

#include <QListWidget>

#include <set>

namespace
{

/* Filters whose live changes disabled the stack and whose deferred apply
 * has not come yet. A view holds its filter, so an address is not reused
 * while it is here. */
std::set<vek_source_t *> liveBursts;

std::string CurrentSceneName(VEKBasic *main)
{
	VEKScene scene = main->GetCurrentScene();
	return scene ? vek_source_get_name(vek_scene_get_source(scene)) : std::string();
}

/* Makes the scene of that name current; nothing without one. */
void MakeSceneCurrent(VEKBasic *main, const std::string &sceneName)
{
	if (sceneName.empty())
		return;
	VEKSource scene(vek_get_source_by_name(sceneName.c_str()), VEKTakeRef());
	if (scene && vek_scene_from_source(scene))
		main->SetCurrentScene(scene, true);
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
		    p->i++;
	    },
	    &find);
	return find.index;
}

void ReplayFilterSettings(const std::string &json)
{
	VEKData data = DataFromJson(json);
	VEKSource parent = SourceByName(vek_data_get_string(data, "parent"));
	VEKSource filter = FilterByName(parent, vek_data_get_string(data, "name"));
	if (!filter)
		return;
	VEKData settings(vek_source_get_settings(filter), VEKTakeRef());
	vek_data_clear(settings);
	VEKData stored = DataFromJson(vek_data_get_string(data, "settings"));
	vek_source_update(filter, stored);
	vek_source_update_properties(filter);
}

/* Removes the filter "fname" from the source "sname" of the entry's data,
 * in the scene that was current. */
undo_redo_cb RemoveNamedFilter(VEKBasic *main, const std::string &sceneName)
{
	return [main, sceneName](const std::string &json) {
		MakeSceneCurrent(main, sceneName);
		VEKData data = DataFromJson(json);
		VEKSource parent = SourceByName(vek_data_get_string(data, "sname"));
		VEKSource filter = FilterByName(parent, vek_data_get_string(data, "fname"));
		if (parent && filter)
			vek_source_filter_remove(parent, filter);
	};
}

std::string SettingsEntry(const char *name, const char *parent, vek_data_t *settings)
{
	VEKData data(vek_data_create(), VEKTakeRef());
	vek_data_set_string(data, "name", name);
	vek_data_set_string(data, "settings", vek_data_get_json(settings));
	vek_data_set_string(data, "parent", parent);
	return vek_data_get_json(data);
}

} // namespace

void FilterChangeUndoRedo(void *vp, vek_data_t *oldSettings, vek_data_t *newSettings)
{
	auto *filter = static_cast<vek_source_t *>(vp);
	VEKBasic *main = VEKBasic::Get();
	vek_source_t *parent = vek_filter_get_parent(filter);

	liveBursts.erase(filter);
	main->Undo().enable();
	/* Taken off its source before the burst went quiet, yet kept alive by
	 * a reference elsewhere (a frame being drawn): an entry would name a
	 * filter that no replay can find. */
	if (!parent)
		return;

	const char *name = vek_source_get_name(filter);
	std::string undo = SettingsEntry(name, vek_source_get_name(parent), oldSettings);
	std::string redo = SettingsEntry(name, vek_source_get_name(parent), newSettings);
	main->Undo().add_action(QTStr("Undo.Filters").arg(QT_UTF8(name)), ReplayFilterSettings,
				ReplayFilterSettings, undo, redo, false);
	vek_source_update(filter, newSettings);
}

void LiveFilterUpdate(void *vp, vek_data_t *settings)
{
	auto *filter = static_cast<vek_source_t *>(vp);
	liveBursts.insert(filter);
	VEKBasic::Get()->Undo().disable();
	vek_source_update(filter, settings);
}

void EndLiveBurst(vek_source_t *filter)
{
	if (liveBursts.erase(filter))
		VEKBasic::Get()->Undo().enable();
}

void PushAddUndo(VEKBasic *main, vek_source_t *source, const char *id, const std::string &name)
{
	std::string sceneName = CurrentSceneName(main);
	std::string kind = id;
	VEKData undoData(vek_data_create(), VEKTakeRef());
	vek_data_set_string(undoData, "sname", vek_source_get_name(source));
	vek_data_set_string(undoData, "fname", name.c_str());
	VEKData redoData(vek_data_create(), VEKTakeRef());
	vek_data_set_string(redoData, "sname", vek_source_get_name(source));

	auto redo = [main, sceneName, kind, name](const std::string &json) {
		MakeSceneCurrent(main, sceneName);
		VEKData data = DataFromJson(json);
		VEKSource parent = SourceByName(vek_data_get_string(data, "sname"));
		VEKSource filter(vek_source_create(kind.c_str(), name.c_str(), nullptr, nullptr),
				 VEKTakeRef());
		if (parent && filter)
			vek_source_filter_add(parent, filter);
	};
	main->Undo().add_action(QTStr("Undo.Add").arg(QT_UTF8(name.c_str())),
				RemoveNamedFilter(main, sceneName), redo,
				vek_data_get_json(undoData), vek_data_get_json(redoData));
}

void PushRenameUndo(VEKBasic *main, vek_source_t *source, const std::string &previous,
		    const std::string &name)
{
	std::string sceneName = CurrentSceneName(main);
	auto rename = [main, sceneName](const std::string &from, const std::string &to) {
		return [main, sceneName, from, to](const std::string &sourceName) {
			MakeSceneCurrent(main, sceneName);
			VEKSource parent = SourceByName(sourceName.c_str());
			VEKSource filter = FilterByName(parent, from.c_str());
			if (filter)
				vek_source_set_name(filter, to.c_str());
		};
	};
	std::string sourceName = vek_source_get_name(source);
	main->Undo().add_action(QTStr("Undo.Rename").arg(QT_UTF8(name.c_str())),
				rename(name, previous), rename(previous, name), sourceName,
				sourceName);
}

void VEKBasicFilters::delete_filter(VEKSource filter)
{
	std::string sceneName = CurrentSceneName(main);
	VEKData undoData(vek_save_source(filter), VEKTakeRef());
	vek_data_set_string(undoData, "undo_name", vek_source_get_name(source));
	/* Its place, so that the picture after an undo is the one before. */
	vek_data_set_int(undoData, "undo_index", FilterIndex(source, filter));
	VEKData redoData(vek_data_create(), VEKTakeRef());
	vek_data_set_string(redoData, "fname", vek_source_get_name(filter));
	vek_data_set_string(redoData, "sname", vek_source_get_name(source));

	VEKBasic *window = main;
	auto undo = [window, sceneName](const std::string &json) {
		MakeSceneCurrent(window, sceneName);
		VEKData data = DataFromJson(json);
		VEKSource parent = SourceByName(vek_data_get_string(data, "undo_name"));
		if (!parent)
			return;
		VEKSource restored(vek_load_source(data), VEKTakeRef());
		if (!restored)
			return;
		vek_source_filter_add(parent, restored);
		int index = (int)vek_data_get_int(data, "undo_index");
		int at = FilterIndex(parent, restored);
		for (; index >= 0 && at > index; at--)
			vek_source_filter_set_order(parent, restored, VEK_ORDER_MOVE_UP);
	};
	main->Undo().add_action(QTStr("Undo.Delete").arg(QT_UTF8(vek_source_get_name(filter))),
				undo, RemoveNamedFilter(main, sceneName),
				vek_data_get_json(undoData), vek_data_get_json(redoData));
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
	FilterChangeUndoRedo(filter, settings, empty);
	vek_data_clear(settings);
	if (!view || !view->UpdatesDeferred())
		vek_source_update(filter, nullptr);
	if (view)
		view->RefreshProperties();
}

void VEKBasicFilters::CopyFilter()
{
	QListWidget *list = ChosenList();
	VEKSource filter = list->currentItem()
			       ? list->currentItem()->data(Qt::UserRole).value<VEKSource>()
			       : VEKSource();
	main->Clipboard().CopyFilter(filter);
}

void VEKBasicFilters::PasteFilter()
{
	VEKSource filter = main->Clipboard().CopiedFilter();
	if (!filter)
		return;
	VEKDataArray before(vek_source_backup_filters(source), VEKTakeRef());
	vek_source_copy_single_filter(source, filter);
	VEKDataArray after(vek_source_backup_filters(source), VEKTakeRef());
	QString name =
	    QTStr("Undo.Filters.Paste.Single")
		.arg(QT_UTF8(vek_source_get_name(filter)), QT_UTF8(vek_source_get_name(source)));
	main->Clipboard().CreateFilterPasteUndoRedoAction(name, source, before, after);
}
