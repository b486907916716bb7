/* The window's side of the item transforms: it makes them and wires the
 * Edit menu's transform entries to them. UI thread. */

#include "main-window/main-window.hpp"
#include "main-window/main-window-form.hpp"
#include "dialogs/transform-dialog.hpp"

// Creates the item transforms and connects the window's transform actions to them through a table
// of action and slot pairs. WireItemMenus copies the raw pointer stored here, so this has to run
// first for the item menu's resize entry to have a receiver. The transforms object is the receiver
// of each connection, so Qt drops the connections when it is destroyed.
void VEKBasic::WireItemTransforms()
{
	itemTransforms = std::make_unique<ItemTransforms>(
	    *this, ItemTransforms::Parts{.resets = resets, .outputs = outputSetup},
	    ItemTransforms::Widgets{this, ui->preview, ui->scenes, ui->actionPasteTransform,
				    ui->sources});
	ItemTransforms *transforms = itemTransforms.get();
	// The pair type fixes the slots to parameterless members; Qt discards the checked flag that
	// triggered carries. A new transform action needs just another row here.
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
