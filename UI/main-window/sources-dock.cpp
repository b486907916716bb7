/* The sources dock's actions on the selected items of the current scene
 * and the list following the scenes' item signals. UI thread only. */

#include "main-window/sources-dock.hpp"
#include "main-window/audio-mixer.hpp"
#include "main-window/program-context.hpp"
#include "main-window/projector-menus.hpp"
#include "main-window/scenes-dock.hpp"
#include "output/collection-store.hpp"
#include "scene-editing/context-bar.hpp"
#include "widgets/qt-wrappers.hpp"
#include "main-window/source-tree.hpp"
#include "scene-editing/projector.hpp"
#include "vek-app.hpp"

#include <QDockWidget>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>

#include <vector>

namespace
{

/* Selected top-level items, and the selected children of unselected
 * groups, bottom first as the core orders them. */
std::vector<VEKSceneItem> SelectedItemsToRemove(vek_scene_t *scene)
{
	std::vector<VEKSceneItem> items;
	auto each = [](vek_scene_t *, vek_sceneitem_t *item, void *param) {
		auto *items = static_cast<std::vector<VEKSceneItem> *>(param);
		// A selected group is taken whole and its children are not looked at: with group G and its
		// child A both selected, only G is listed. With G unselected and its children A and B
		// selected, A and B are.
		if (vek_sceneitem_selected(item)) {
			items->emplace_back(item);
		} else if (vek_sceneitem_is_group(item)) {
			auto child = [](vek_scene_t *, vek_sceneitem_t *item, void *param) {
				if (vek_sceneitem_selected(item))
					static_cast<std::vector<VEKSceneItem> *>(param)
					    ->emplace_back(item);
				return true;
			};
			vek_sceneitem_group_enum_items(item, child, param);
		}
		return true;
	};
	vek_scene_enum_items(scene, each, &items);
	return items;
}

/* The removal question with a "Yes" (default) and a "No" button; true
 * only for "Yes". */
bool ConfirmRemove(QWidget *parent, const QString &text)
{
	QMessageBox remove(parent);
	remove.setText(text);
	QPushButton *yes = remove.addButton(QTStr("Yes"), QMessageBox::YesRole);
	remove.setDefaultButton(yes);
	remove.addButton(QTStr("No"), QMessageBox::NoRole);
	remove.setIcon(QMessageBox::Question);
	remove.setWindowTitle(QTStr("ConfirmRemove.Title"));
	remove.exec();
	// Compared by button, so leaving the box with Escape, which counts as "No", gives false.
	return remove.clickedButton() == yes;
}

} // namespace

SourcesDock::SourcesDock(ProgramContext &context, const Parts &parts, QWidget *parent,
			 SourceTree *sources, QDockWidget *dock)
    : context(context), parts(parts), parent(parent), sources(sources)
{
	/* F2 renames the current row, as in the scenes dock. */
	renameSourceAction = new QAction(dock);
	renameSourceAction->setShortcut(QKeySequence(Qt::Key_F2));
	// F2 acts only while the focus is in the dock or one of its child widgets, which keeps it
	// apart from the scenes dock's F2.
	renameSourceAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
	dock->addAction(renameSourceAction);
	connect(renameSourceAction.data(), &QAction::triggered, this,
		&SourcesDock::EditSceneItemName);
}

// RenameSources uses both pointers as they are, so this has to run before the first rename
// arrives.
void SourcesDock::Wire(const RenameParts &parts_)
{
	renameParts = parts_;
}

bool SourcesDock::QueryRemoveSource(vek_source_t *source)
{
	// Groups share the scene type but are no scenes of the list, so the last-scene rule leaves
	// them out. With one row left, a scene gets the notice and false without a question.
	if (vek_source_get_type(source) == VEK_SOURCE_TYPE_SCENE && !vek_source_is_group(source) &&
	    parts.sceneList.count() == 1) {
		VEKMessageBox::information(parent, QTStr("FinalScene.Title"),
					   QTStr("FinalScene.Text"));
		return false;
	}
	return ConfirmRemove(parent,
			     QTStr("ConfirmRemove.Text").arg(QT_UTF8(vek_source_get_name(source))));
}

void SourcesDock::RemoveSelectedSources()
{
	VEKScene scene = context.GetCurrentScene();
	if (!scene)
		return;
	// Held as references: the undo name below still reads the first item's source after the item
	// has left the scene.
	std::vector<VEKSceneItem> items = SelectedItemsToRemove(scene);
	if (items.empty())
		return;

	// One item is asked about by name, under the last-scene rule; several share one question with
	// their number. Either refusal leaves before a snapshot is taken, so no undo entry is made.
	if (items.size() == 1) {
		vek_source_t *source = vek_sceneitem_get_source(items.front());
		if (!source || !QueryRemoveSource(source))
			return;
	} else if (!ConfirmRemove(
		       parent,
		       QTStr("ConfirmRemove.TextMultiple").arg(QString::number(items.size())))) {
		return;
	}

	// The two snapshots enclose the whole loop, so that removing three items is undone in one
	// step.
	VEKData before = ScenesDock::CaptureSceneData(scene, nullptr);
	for (const VEKSceneItem &item : items)
		vek_sceneitem_remove(item);
	VEKData after = ScenesDock::CaptureSceneData(scene, nullptr);

	QString name =
	    items.size() == 1
		? QTStr("Undo.Delete")
		      .arg(QT_UTF8(vek_source_get_name(vek_sceneitem_get_source(items.front()))))
		: QTStr("Undo.Sources.Multi").arg(QString::number(items.size()));
	parts.scenes.CreateSceneUndoRedoAction(name, before, after);
}

int SourcesDock::FirstSelectedSourceRow()
{
	return sources->FirstSelectedRow();
}

void SourcesDock::MoveTopSelectedItem(enum vek_order_movement movement, const QString &format)
{
	// With no selection the row is -1, ItemAt gives an empty handle and source stays null, so
	// nothing moves.
	VEKSceneItem item = sources->GetStm()->ItemAt(FirstSelectedSourceRow());
	vek_source_t *source = item ? vek_sceneitem_get_source(item) : nullptr;
	if (!source)
		return;

	VEKScene scene = context.GetCurrentScene();
	// For an item inside a group this is the group's inner scene, which is how the test below
	// tells it from a top-level item.
	vek_scene_t *itemScene = vek_sceneitem_get_scene(item);
	/* An item inside a group changes the group's source too. */
	std::vector<VEKSource> groups;
	if (itemScene != scene.Get())
		groups.emplace_back(vek_scene_get_source(itemScene));
	// Null for a top-level item: the scene's own snapshot then covers the move.
	const std::vector<VEKSource> *listed = groups.empty() ? nullptr : &groups;

	VEKData before = ScenesDock::CaptureSceneData(scene, listed);
	vek_sceneitem_set_order(item, movement);
	VEKData after = ScenesDock::CaptureSceneData(scene, listed);

	parts.scenes.CreateSceneUndoRedoAction(
	    format.arg(QT_UTF8(vek_source_get_name(source)),
		       QT_UTF8(vek_source_get_name(vek_scene_get_source(scene)))),
	    before, after);
}

void SourcesDock::MoveItemUp()
{
	MoveTopSelectedItem(VEK_ORDER_MOVE_UP, QTStr("Undo.MoveUp"));
}

void SourcesDock::MoveItemDown()
{
	MoveTopSelectedItem(VEK_ORDER_MOVE_DOWN, QTStr("Undo.MoveDown"));
}

void SourcesDock::MoveItemToTop()
{
	MoveTopSelectedItem(VEK_ORDER_MOVE_TOP, QTStr("Undo.MoveToTop"));
}

void SourcesDock::MoveItemToBottom()
{
	MoveTopSelectedItem(VEK_ORDER_MOVE_BOTTOM, QTStr("Undo.MoveToBottom"));
}

void SourcesDock::EditSceneItemName()
{
	sources->Edit(FirstSelectedSourceRow());
}

void SourcesDock::AddSceneItem(VEKSceneItem item)
{
	vek_scene_t *scene = vek_sceneitem_get_scene(item);
	vek_source_t *source = vek_sceneitem_get_source(item);
	// The item's scene need not be the one on show: an item added to another scene gets no row
	// here, but the save below still runs.
	if (context.GetCurrentScene() == scene)
		sources->Add(item);
	parts.collection.SaveProject();
	// While saving is held, as when a collection loads, the item isn't logged as the user's and
	// the selection stays as it is.
	if (parts.collection.SavingHeld())
		return;

	blog(LOG_INFO, "User added source '%s' (%s) to scene '%s'", vek_source_get_name(source),
	     vek_source_get_id(source), vek_source_get_name(vek_scene_get_source(scene)));

	/* The new item becomes the only selected one, inside groups too. */
	struct Select {
		static bool Each(vek_scene_t *, vek_sceneitem_t *each, void *param)
		{
			auto *added = static_cast<vek_sceneitem_t *>(param);
			if (vek_sceneitem_is_group(each))
				vek_sceneitem_group_enum_items(each, Each, param);
			// Selects and deselects in one pass: with A selected and B just added, A gets false
			// and B true. A group is set after its children.
			vek_sceneitem_select(each, each == added);
			return true;
		}
	};
	vek_scene_enum_items(scene, Select::Each, item.Get());
}

void SourcesDock::RefreshSources(VEKScene scene)
{
	// A signal from a scene not on show, or one arriving while the list has reorderInProgress set,
	// changes no row and starts no save.
	if (context.GetCurrentScene() != scene.Get() || sources->reorderInProgress)
		return;
	sources->GetStm()->Reload();
	parts.collection.SaveProject();
}

void SourcesDock::ReorderSources(VEKScene scene)
{
	if (context.GetCurrentScene() != scene.Get() || sources->reorderInProgress)
		return;
	sources->GetStm()->SyncOrder();
	parts.collection.SaveProject();
}

void SourcesDock::RenameSources(VEKSource source, QString newName, QString prevName)
{
	// The rows are matched by the old name's text, and the loop doesn't stop at the first match.
	for (int i = 0; i < parts.sceneList.count(); i++) {
		QListWidgetItem *item = parts.sceneList.item(i);
		if (item->text() == prevName)
			item->setText(newName);
	}
	renameParts.mixer->RenameStrips(prevName, newName);
	renameParts.projectors->RenameProjectors(source, prevName, newName);
	parts.collection.SaveProject();
	// Only a scene's new name concerns the multiviews; for other sources vek_scene_from_source
	// gives null.
	if (vek_scene_from_source(source))
		VEKProjector::UpdateMultiviewProjectors();
	parts.contextBar.UpdateContextBar(false);
}

SourceTreeItem *SourcesDock::GetItemWidgetFromSceneItem(vek_sceneitem_t *item)
{
	// Compares ids rather than pointers, in list order, so the first matching row wins.
	SourceTreeModel *model = sources->GetStm();
	int64_t id = vek_sceneitem_get_id(item);
	for (int i = 0; i < model->rowCount(); i++) {
		auto *row = qobject_cast<SourceTreeItem *>(sources->indexWidget(model->index(i)));
		if (!row)
			return nullptr;
		if (vek_sceneitem_get_id(row->SceneItem()) == id)
			return row;
	}
	return nullptr;
}
