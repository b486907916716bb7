/* What the main window gives the item menus. UI thread only. */

#include "main-window/main-window.hpp"
#include "main-window/main-window-form.hpp"
#include "dialogs/source-select.hpp"
#include "scene-editing/preview-canvas.hpp"

#include <cstring>

// Builds the ItemMenus object from raw pointers to the window's helpers, then routes the toolbar's
// add action and the source list's context menu request to it. The pointers are copied here, so
// helpers such as itemTransforms must exist before this runs. The two functions below answer the
// calls the menus make back into the window.
void VEKBasic::WireItemMenus()
{
	itemMenus = std::make_unique<ItemMenus>(
	    *this, static_cast<ItemMenus::Window *>(this),
	    ItemMenus::Parts{this,
			     ui->sources,
			     ui->preview,
			     ui->actionLockPreview,
			     ui->scalingMenu,
			     ui->orderMenu,
			     ui->transformMenu,
			     {ui->actionCopySource, ui->actionPasteRef, ui->actionPasteDup},
			     {ui->actionCopyFilters, ui->actionPasteFilters},
			     mainPreview.get(),
			     projectorMenus.get(),
			     sourcesDock.get(),
			     audioMixer.get(),
			     studio.get(),
			     sourceDialogs.get(),
			     transitionMenus.get(),
			     screenshots.get(),
			     itemTransforms.get()});
	connect(ui->actionAddSource, &QAction::triggered, itemMenus.get(),
		&ItemMenus::AddSourceFromToolbar);
	connect(ui->sources, &QWidget::customContextMenuRequested, itemMenus.get(),
		&ItemMenus::ShowSourceListMenu);
}

QIcon VEKBasic::SourceKindIcon(const char *id)
{
	if (strcmp(id, "scene") == 0)
		return GetSceneIcon();
	if (strcmp(id, "group") == 0)
		return GetGroupIcon();
	return GetSourceIcon(id);
}

// The result is read after the modal loop ends and before the stack dialog is destroyed.
VEKSource VEKBasic::RunAddSourceDialog(const char *id)
{
	VEKBasicSourceSelect dialog(*this, collection.Order(), id);
	dialog.exec();
	return dialog.createdSource;
}
