/* Copy and paste of scene items, of a source's filters, of one filter and
 * of an item's show or hide transition, each paste its undo entries; and
 * one item's transform, copied and pasted by the window. UI thread only. */

#include "main-window/item-clipboard.hpp"
#include "main-window/program-context.hpp"
#include "dialogs/source-select.hpp"
#include "main-window/scenes-dock.hpp"
#include "main-window/source-dialogs.hpp"
#include "main-window/source-tree.hpp"
#include "scene-editing/item-transforms.hpp"
#include "scene-editing/transition-menus.hpp"
#include "widgets/qt-wrappers.hpp"
#include "widgets/undo-stack.hpp"
#include "vek-app.hpp"

#include <QAction>

#include <string>
#include <utility>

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

VEKWeakSource WeakOf(vek_source_t *source)
{
	return VEKWeakSource(source ? vek_source_get_weak_source(source) : nullptr, VEKTakeRef());
}

VEKSource StrongOf(const VEKWeakSource &weak)
{
	return VEKSource(vek_weak_source_get_source(weak), VEKTakeRef());
}

} // namespace

ItemClipboard::ItemClipboard(ProgramContext &context_, SourceTree *sources_)
    : context(context_), sources(sources_)
{
}

void ItemClipboard::Wire(const Parts &parts_)
{
	parts = parts_;
}

void ItemClipboard::AttachEditActions(const EditActions &actions_)
{
	actions = actions_;
	const std::pair<QAction *, void (ItemClipboard::*)()> links[] = {
	    {actions.copySource, &ItemClipboard::CopySelectedSources},
	    {actions.pasteRef, &ItemClipboard::PasteSourceReferences},
	    {actions.pasteDup, &ItemClipboard::PasteSourceDuplicates},
	    {actions.copyFilters, &ItemClipboard::CopySourceFilters},
	    {actions.pasteFilters, &ItemClipboard::PasteSourceFilters},
	};
	for (const auto &[action, slot] : links)
		if (action)
			connect(action, &QAction::triggered, this, slot);
}

void ItemClipboard::RefreshEditMenu()
{
	QModelIndexList selected = sources->selectionModel()->selectedIndexes();
	const int n = (int)selected.size();

	size_t filterCount = 0;
	if (n == 1) {
		VEKSceneItem item = context.GetCurrentSceneItem();
		if (item)
			filterCount = vek_source_filter_count(vek_sceneitem_get_source(item));
	}

	/* The flag is taken before expired entries go. */
	bool allowDuplicate = !sourceClipboard.empty();
	for (size_t i = sourceClipboard.size(); i > 0; i--) {
		VEKSource source = StrongOf(sourceClipboard[i - 1].weak_source);
		if (!source) {
			sourceClipboard.erase(sourceClipboard.begin() + (ptrdiff_t)(i - 1));
			continue;
		}
		if (allowDuplicate &&
		    (vek_source_get_output_flags(source) & VEK_SOURCE_DO_NOT_DUPLICATE))
			allowDuplicate = false;
	}

	bool anyUnlocked = false;
	for (const QModelIndex &index : selected) {
		VEKSceneItem item = sources->GetStm()->ItemAt(index.row());
		if (item && !vek_sceneitem_locked(item)) {
			anyUnlocked = true;
			break;
		}
	}

	const std::pair<QAction *, bool> states[] = {
	    {actions.copySource, n > 0},
	    {actions.editTransform, n == 1},
	    {actions.copyTransform, n == 1},
	    {actions.pasteTransform,
	     parts.transforms && parts.transforms->TransformCopied() && n > 0},
	    {actions.copyFilters, filterCount > 0},
	    {actions.pasteFilters, CopiedFiltersSource() && n > 0},
	    {actions.pasteRef, !sourceClipboard.empty()},
	    {actions.pasteDup, allowDuplicate},
	};
	for (const auto &[action, on] : states)
		if (action)
			action->setEnabled(on);
	for (QAction *action : actions.order)
		action->setEnabled(n > 0);
	for (QAction *action : actions.transform)
		action->setEnabled(anyUnlocked);
}

void ItemClipboard::CopySelectedSources()
{
	sourceClipboard.clear();
	for (const QModelIndex &index : sources->selectionModel()->selectedIndexes()) {
		VEKSceneItem item = sources->GetStm()->ItemAt(index.row());
		if (!item)
			continue;
		SourceCopyInfo entry;
		entry.weak_source = WeakOf(vek_sceneitem_get_source(item));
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
void ItemClipboard::PasteSources(bool duplicate)
{
	VEKScene scene = context.GetCurrentScene();
	if (!scene)
		return;
	undo_stack &undo = context.Undo();
	VEKData before = ScenesDock::CaptureSceneData(scene);
	undo.push_disabled();
	for (auto it = sourceClipboard.rbegin(); it != sourceClipboard.rend(); ++it) {
		if (!duplicate) {
			VEKSource source = StrongOf(it->weak_source);
			/* A scene holds a group once. */
			if (!source || vek_scene_get_group(scene, vek_source_get_name(source)))
				continue;
		}
		VEKBasicSourceSelect::SourcePaste(context, *it, duplicate);
	}
	undo.pop_disabled();

	VEKData after = ScenesDock::CaptureSceneData(scene);
	const char *sceneName = vek_source_get_name(vek_scene_get_source(scene));
	parts.scenes->CreateSceneUndoRedoAction(
	    QTStr(duplicate ? "Undo.PasteSource" : "Undo.PasteSourceRef").arg(QT_UTF8(sceneName)),
	    before, after);
}

void ItemClipboard::PasteSourceReferences()
{
	PasteSources(false);
}

void ItemClipboard::PasteSourceDuplicates()
{
	PasteSources(true);
}

void ItemClipboard::CopySourceFilters()
{
	VEKSceneItem item = context.GetCurrentSceneItem();
	if (!item)
		return;
	filterClipboardSource = WeakOf(vek_sceneitem_get_source(item));
	if (actions.pasteFilters)
		actions.pasteFilters->setEnabled(true);
}

void ItemClipboard::PasteSourceFilters()
{
	VEKSceneItem item = context.GetCurrentSceneItem();
	if (!item)
		return;
	VEKSource from = CopiedFiltersSource();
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

VEKSource ItemClipboard::CopiedFiltersSource() const
{
	return StrongOf(filterClipboardSource);
}

void ItemClipboard::RestoreFilterSnapshot(const std::string &json)
{
	VEKData data(vek_data_create_from_json(json.c_str()), VEKTakeRef());
	VEKDataArray filters(vek_data_get_array(data, "array"), VEKTakeRef());
	VEKSource source(vek_get_source_by_name(vek_data_get_string(data, "name")), VEKTakeRef());
	if (!source)
		return;
	vek_source_restore_filters(source, filters);
	parts.dialogs->FiltersRestored(source);
}

void ItemClipboard::CreateFilterPasteUndoRedoAction(const QString &name, vek_source_t *source,
						    vek_data_array_t *before,
						    vek_data_array_t *after)
{
	auto restore = [this](const std::string &json) { RestoreFilterSnapshot(json); };
	context.Undo().add_action(name, restore, restore, FilterSnapshot(source, before),
				  FilterSnapshot(source, after), false);
}

void ItemClipboard::SceneCopyFilters()
{
	VEKScene scene = context.GetCurrentScene();
	if (scene)
		filterClipboardSource = WeakOf(vek_scene_get_source(scene));
}

void ItemClipboard::ScenePasteFilters()
{
	VEKScene scene = context.GetCurrentScene();
	VEKSource from = CopiedFiltersSource();
	vek_source_t *to = scene ? vek_scene_get_source(scene) : nullptr;
	if (to && from && from != to)
		vek_source_copy_filters(to, from);
}

void ItemClipboard::CopyFilter(vek_source_t *filter)
{
	copiedFilter = WeakOf(filter);
}

VEKSource ItemClipboard::CopiedFilter() const
{
	return StrongOf(copiedFilter);
}

void ItemClipboard::CopyVisibilityTransition(vek_source_t *transition)
{
	copiedVisibilityTransition = WeakOf(transition);
}

VEKSource ItemClipboard::CopiedVisibilityTransition() const
{
	return StrongOf(copiedVisibilityTransition);
}

void ItemClipboard::PasteShowHideTransition(vek_sceneitem_t *item, bool visible,
					    vek_source_t *source)
{
	if (!item || !source)
		return;
	const std::string before = TransitionRecord(item, visible);
	VEKSource dup(vek_source_duplicate(source, vek_source_get_name(source), true),
		      VEKTakeRef());
	vek_sceneitem_set_transition(item, visible, dup);
	PushVisibilityTransitionUndo(context.Undo(), item, visible, before,
				     TransitionRecord(item, visible));
}

void ItemClipboard::PasteVisibilityTransitionToSelection(bool visible)
{
	VEKSource source = CopiedVisibilityTransition();
	if (!source)
		return;
	for (const QModelIndex &index : sources->selectionModel()->selectedIndexes()) {
		VEKSceneItem item = sources->GetStm()->ItemAt(index.row());
		if (item)
			PasteShowHideTransition(item, visible, source);
	}
}
