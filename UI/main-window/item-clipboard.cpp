/* Copy and paste of scene items, of one item's transform and of a source's
 * filters, each paste one undo entry. UI thread only. */

#include "main-window/main-window.hpp"
#include "main-window/main-window-form.hpp"
#include "dialogs/filters-dialog.hpp"
#include "widgets/qt-wrappers.hpp"
#include "vek-app.hpp"

#include <string>

namespace
{

/* {"array": filters, "name": the source's name} as JSON text. */
std::string FilterSnapshot(vek_source_t *source, vek_data_array_t *filters)
{
	VEKData data(vek_data_create(), VEKTakeRef());
	vek_data_set_array(data, "array", filters);
	vek_data_set_string(data, "name", vek_source_get_name(source));
	const char *json = vek_data_get_json(data);
	return json ? json : "";
}

void RestoreFilterSnapshot(const std::string &json)
{
	VEKData data(vek_data_create_from_json(json.c_str()), VEKTakeRef());
	VEKDataArray filters(vek_data_get_array(data, "array"), VEKTakeRef());
	VEKSource source(vek_get_source_by_name(vek_data_get_string(data, "name")), VEKTakeRef());
	if (!source)
		return;
	vek_source_restore_filters(source, filters);
	/* the open dialog's lists follow only single additions and removals */
	VEKBasic *main = VEKBasic::Get();
	if (main && main->filtersDialog && main->filtersDialog->GetSource() == source.Get())
		main->filtersDialog->UpdateFilters();
}

} // namespace

void VEKBasic::CopySelectedSources()
{
	sourceClipboard.clear();
	for (const QModelIndex &index : ui->sources->selectionModel()->selectedIndexes()) {
		VEKSceneItem item = ui->sources->GetStm()->ItemAt(index.row());
		if (!item)
			continue;
		SourceCopyInfo entry;
		entry.weak_source = VEKWeakSource(
		    vek_source_get_weak_source(vek_sceneitem_get_source(item)), VEKTakeRef());
		entry.visible = vek_sceneitem_visible(item);
		vek_sceneitem_get_crop(item, &entry.crop);
		vek_sceneitem_get_info(item, &entry.transform);
		entry.blend_method = vek_sceneitem_get_blending_method(item);
		entry.blend_mode = vek_sceneitem_get_blending_mode(item);
		sourceClipboard.push_back(std::move(entry));
	}
	RefreshEditMenu();
}

/* Newest first, so the oldest copied item ends on top. */
void VEKBasic::PasteSources(bool duplicate)
{
	VEKScene scene = GetCurrentScene();
	if (!scene)
		return;
	VEKData before = CaptureSceneData(scene);
	undoStack.push_disabled();
	for (auto it = sourceClipboard.rbegin(); it != sourceClipboard.rend(); ++it) {
		if (!duplicate) {
			VEKSource source(vek_weak_source_get_source(it->weak_source), VEKTakeRef());
			/* A scene holds a group once. */
			if (!source || vek_scene_get_group(scene, vek_source_get_name(source)))
				continue;
		}
		VEKBasicSourceSelect::SourcePaste(*it, duplicate);
	}
	undoStack.pop_disabled();

	VEKData after = CaptureSceneData(scene);
	const char *sceneName = vek_source_get_name(vek_scene_get_source(scene));
	CreateSceneUndoRedoAction(
	    QTStr(duplicate ? "Undo.PasteSource" : "Undo.PasteSourceRef").arg(QT_UTF8(sceneName)),
	    before, after);
}

void VEKBasic::PasteSourceReferences()
{
	PasteSources(false);
}

void VEKBasic::PasteSourceDuplicates()
{
	PasteSources(true);
}

void VEKBasic::CopySourceFilters()
{
	VEKSceneItem item = GetCurrentSceneItem();
	if (!item)
		return;
	filterClipboardSource =
	    VEKWeakSource(vek_source_get_weak_source(vek_sceneitem_get_source(item)), VEKTakeRef());
	ui->actionPasteFilters->setEnabled(true);
}

void VEKBasic::PasteSourceFilters()
{
	VEKSceneItem item = GetCurrentSceneItem();
	if (!item)
		return;
	VEKSource from(vek_weak_source_get_source(filterClipboardSource), VEKTakeRef());
	vek_source_t *to = vek_sceneitem_get_source(item);
	if (from == to)
		return;

	VEKDataArray before(vek_source_backup_filters(to), VEKTakeRef());
	vek_source_copy_filters(to, from);
	VEKDataArray after(vek_source_backup_filters(to), VEKTakeRef());
	const QString name = QTStr("Undo.Filters.Paste.Multiple")
				 .arg(QT_UTF8(from ? vek_source_get_name(from) : ""))
				 .arg(QT_UTF8(vek_source_get_name(to)));
	CreateFilterPasteUndoRedoAction(name, to, before, after);
}

void VEKBasic::CreateFilterPasteUndoRedoAction(const QString &name, vek_source_t *source,
					       vek_data_array_t *before, vek_data_array_t *after)
{
	undoStack.add_action(name, RestoreFilterSnapshot, RestoreFilterSnapshot,
			     FilterSnapshot(source, before), FilterSnapshot(source, after), false);
}

void VEKBasic::SceneCopyFilters()
{
	VEKScene scene = GetCurrentScene();
	if (scene)
		filterClipboardSource = VEKWeakSource(
		    vek_source_get_weak_source(vek_scene_get_source(scene)), VEKTakeRef());
}

void VEKBasic::ScenePasteFilters()
{
	VEKScene scene = GetCurrentScene();
	VEKSource from(vek_weak_source_get_source(filterClipboardSource), VEKTakeRef());
	vek_source_t *to = scene ? vek_scene_get_source(scene) : nullptr;
	if (to && from && from != to)
		vek_source_copy_filters(to, from);
}
