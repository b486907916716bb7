/* The main window's actions on the selected items of the current scene:
 * removal, order moves and renaming in place, each change one undo entry of
 * two scene snapshots. UI thread only. */

#include "main-window/main-window.hpp"
#include "main-window/main-window-form.hpp"
#include "widgets/qt-wrappers.hpp"
#include "main-window/source-tree.hpp"
#include "vek-app.hpp"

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
	return remove.clickedButton() == yes;
}

} // namespace

bool VEKBasic::QueryRemoveSource(vek_source_t *source)
{
	if (vek_source_get_type(source) == VEK_SOURCE_TYPE_SCENE && !vek_source_is_group(source) &&
	    ui->scenes->count() == 1) {
		VEKMessageBox::information(this, QTStr("FinalScene.Title"),
					   QTStr("FinalScene.Text"));
		return false;
	}
	return ConfirmRemove(this,
			     QTStr("ConfirmRemove.Text").arg(QT_UTF8(vek_source_get_name(source))));
}

void VEKBasic::RemoveSelectedSources()
{
	VEKScene scene = GetCurrentScene();
	if (!scene)
		return;
	std::vector<VEKSceneItem> items = SelectedItemsToRemove(scene);
	if (items.empty())
		return;

	if (items.size() == 1) {
		vek_source_t *source = vek_sceneitem_get_source(items.front());
		if (!source || !QueryRemoveSource(source))
			return;
	} else if (!ConfirmRemove(
		       this,
		       QTStr("ConfirmRemove.TextMultiple").arg(QString::number(items.size())))) {
		return;
	}

	VEKData before = CaptureSceneData(scene);
	for (const VEKSceneItem &item : items)
		vek_sceneitem_remove(item);
	VEKData after = CaptureSceneData(scene);

	QString name =
	    items.size() == 1
		? QTStr("Undo.Delete")
		      .arg(QT_UTF8(vek_source_get_name(vek_sceneitem_get_source(items.front()))))
		: QTStr("Undo.Sources.Multi").arg(QString::number(items.size()));
	CreateSceneUndoRedoAction(name, before, after);
}

int VEKBasic::FirstSelectedSourceRow()
{
	QModelIndexList selected = ui->sources->selectionModel()->selectedIndexes();
	return selected.isEmpty() ? -1 : selected.first().row();
}

void VEKBasic::MoveTopSelectedItem(enum vek_order_movement movement, const QString &format)
{
	VEKSceneItem item = ui->sources->GetStm()->ItemAt(FirstSelectedSourceRow());
	vek_source_t *source = item ? vek_sceneitem_get_source(item) : nullptr;
	if (!source)
		return;

	VEKScene scene = GetCurrentScene();
	vek_scene_t *itemScene = vek_sceneitem_get_scene(item);
	/* An item inside a group changes the group's source too. */
	std::vector<VEKSource> sources;
	if (itemScene != scene.Get())
		sources.emplace_back(vek_scene_get_source(itemScene));
	const std::vector<VEKSource> *listed = sources.empty() ? nullptr : &sources;

	VEKData before = CaptureSceneData(scene, listed);
	vek_sceneitem_set_order(item, movement);
	VEKData after = CaptureSceneData(scene, listed);

	CreateSceneUndoRedoAction(
	    format.arg(QT_UTF8(vek_source_get_name(source)),
		       QT_UTF8(vek_source_get_name(vek_scene_get_source(scene)))),
	    before, after);
}

void VEKBasic::MoveItemUp()
{
	MoveTopSelectedItem(VEK_ORDER_MOVE_UP, QTStr("Undo.MoveUp"));
}

void VEKBasic::MoveItemDown()
{
	MoveTopSelectedItem(VEK_ORDER_MOVE_DOWN, QTStr("Undo.MoveDown"));
}

void VEKBasic::MoveItemToTop()
{
	MoveTopSelectedItem(VEK_ORDER_MOVE_TOP, QTStr("Undo.MoveToTop"));
}

void VEKBasic::MoveItemToBottom()
{
	MoveTopSelectedItem(VEK_ORDER_MOVE_BOTTOM, QTStr("Undo.MoveToBottom"));
}

void VEKBasic::EditSceneItemName()
{
	ui->sources->Edit(FirstSelectedSourceRow());
}
