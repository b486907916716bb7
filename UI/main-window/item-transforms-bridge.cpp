/* The window's side of the item transforms: it makes them, wires the Edit
 * menu's transform entries to them and answers what they ask. UI thread. */

#include "main-window/main-window.hpp"
#include "main-window/main-window-form.hpp"
#include "dialogs/transform-dialog.hpp"

void VEKBasic::WireItemTransforms()
{
	ItemTransforms::Window *asked = this;
	itemTransforms = std::make_unique<ItemTransforms>(
	    *this, asked, ItemTransforms::Parts{.resets = resets, .outputs = outputSetup},
	    ItemTransforms::Widgets{this, ui->preview, ui->scenes, ui->actionPasteTransform});
	ItemTransforms *transforms = itemTransforms.get();
	const std::pair<QAction *, void (ItemTransforms::*)()> actions[] = {
	    {ui->actionEditTransform, &ItemTransforms::OpenTransformDialog},
	    {ui->actionCopyTransform, &ItemTransforms::CopyItemTransform},
	    {ui->actionPasteTransform, &ItemTransforms::PasteItemTransform},
	    {ui->actionResetTransform, &ItemTransforms::ResetItemTransforms},
	    {ui->actionRotate90CW, &ItemTransforms::RotateItemsClockwise},
	    {ui->actionRotate90CCW, &ItemTransforms::RotateItemsCounterClockwise},
	    {ui->actionRotate180, &ItemTransforms::RotateItemsHalfTurn},
	    {ui->actionFlipHorizontal, &ItemTransforms::FlipItemsHorizontally},
	    {ui->actionFlipVertical, &ItemTransforms::FlipItemsVertically},
	    {ui->actionFitToScreen, &ItemTransforms::FitItemsToScreen},
	    {ui->actionStretchToScreen, &ItemTransforms::StretchItemsToScreen},
	    {ui->actionCenterToScreen, &ItemTransforms::CenterItemsOnScreen},
	    {ui->actionVerticalCenter, &ItemTransforms::CenterItemsVertically},
	    {ui->actionHorizontalCenter, &ItemTransforms::CenterItemsHorizontally},
	};
	for (const auto &[action, slot] : actions)
		connect(action, &QAction::triggered, transforms, slot);
}

std::vector<VEKSceneItem> VEKBasic::TransformSelectedItems()
{
	std::vector<VEKSceneItem> items;
	for (const QModelIndex &index : ui->sources->selectionModel()->selectedIndexes()) {
		VEKSceneItem item = ui->sources->GetStm()->ItemAt(index.row());
		if (item)
			items.push_back(item);
	}
	return items;
}
