/* What the main window gives the item menus, and its own entries in them.
 * UI thread only. */

#include "main-window/main-window.hpp"
#include "main-window/main-window-form.hpp"
#include "dialogs/source-select.hpp"
#include "scene-editing/preview-canvas.hpp"

#include <cstring>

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
			     transitionMenus.get()});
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

VEKSource VEKBasic::RunAddSourceDialog(const char *id)
{
	VEKBasicSourceSelect dialog(*this, collection.Order(), id);
	dialog.exec();
	return dialog.createdSource;
}

void VEKBasic::ItemMenuEntryChosen(ItemMenus::Entry entry)
{
	switch (entry) {
	case ItemMenus::Entry::PreviewScreenshot:
		screenshots->ScreenshotScene();
		break;
	case ItemMenus::Entry::SourceScreenshot:
		screenshots->ScreenshotSelectedSource();
		break;
	case ItemMenus::Entry::ResizeOutput:
		itemTransforms->ResizeOutputSizeOfSource();
		break;
	case ItemMenus::Entry::Filters:
		sourceDialogs->OpenFilters();
		break;
	case ItemMenus::Entry::Interact:
		sourceDialogs->OpenSourceInteraction();
		break;
	case ItemMenus::Entry::Properties:
		sourceDialogs->OpenSourceProperties();
		break;
	}
}
