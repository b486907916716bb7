/* The preview area's menus outside the preview widget: enabling it, the
 * placeholder's and the program view's menus, the window-level menu over
 * the docks, scaling and locking, and the Edit menu's enabling. UI thread
 * only. */

#include "main-window/main-window.hpp"
#include "main-window/main-window-form.hpp"
#include "scene-editing/preview-canvas.hpp"
#include "main-window/source-tree.hpp"
#include "vek-app.hpp"

#include <QCursor>
#include <QDockWidget>
#include <QMenu>

void VEKBasic::PreviewDisabledMenu()
{
	QMenu popup(this);
	QAction *enable = popup.addAction(QTStr("Basic.Main.PreviewConextMenu.Enable"),
					  mainPreview.get(), &MainPreview::TogglePreview);
	enable->setCheckable(true);
	vek_display_t *display = ui->preview->GetDisplay();
	enable->setChecked(display && vek_display_enabled(display));

	popup.addMenu(projectorMenus->MakePreviewProjectorMenu(&popup));
	popup.addAction(QTStr("PreviewWindow"), projectorMenus.get(),
			&ProjectorMenus::OpenPreviewWindow);
	popup.exec(QCursor::pos());
}

void VEKBasic::ProgramViewContextMenuRequested()
{
	QMenu popup(this);
	auto *projectors = new QMenu(QTStr("StudioProgramProjector"), &popup);
	projectors->setObjectName("StudioProgramProjector");
	ProjectorMenus::AddProjectorMenuMonitors(projectors, projectorMenus.get(),
						 &ProjectorMenus::OpenStudioProgramProjector);
	popup.addMenu(projectors);
	popup.addAction(QTStr("StudioProgramWindow"), projectorMenus.get(),
			&ProjectorMenus::OpenStudioProgramWindow);
	popup.addAction(QTStr("Screenshot.StudioProgram"), this, &VEKBasic::ScreenshotProgram);
	popup.exec(QCursor::pos());
}

void VEKBasic::ShowPreviewMenu()
{
	SourceMenus().BuildSourceContextMenu(Sources().FirstSelectedSourceRow(), true);
}

void VEKBasic::ShowWindowMenu(const QPoint &pos)
{
	QWidget *child = childAt(pos);
	QPoint global = mapToGlobal(pos);
	if (!child) {
		ui->menuDocks->exec(global);
		return;
	}
	if (!QString(child->metaObject()->className()).contains("Dock") ||
	    child->objectName().isEmpty())
		return;
	const QString name = child->objectName();
	if (name == "scenesDock")
		emit ui->scenes->customContextMenuRequested(ui->scenes->mapFromGlobal(global));
	else if (name == "sourcesDock")
		emit ui->sources->customContextMenuRequested(ui->sources->mapFromGlobal(global));
	else if (name == "mixerDock")
		audioMixer->StackedMixerAreaContextMenuRequested();
}

void VEKBasic::RefreshEditMenu()
{
	QModelIndexList selected = ui->sources->selectionModel()->selectedIndexes();
	const int n = (int)selected.size();

	size_t filterCount = 0;
	if (n == 1) {
		VEKSceneItem item = GetCurrentSceneItem();
		if (item)
			filterCount = vek_source_filter_count(vek_sceneitem_get_source(item));
	}

	/* The flag is taken before expired entries go. */
	bool allowDuplicate = !sourceClipboard.empty();
	for (size_t i = sourceClipboard.size(); i > 0; i--) {
		VEKSource source(vek_weak_source_get_source(sourceClipboard[i - 1].weak_source),
				 VEKTakeRef());
		if (!source) {
			sourceClipboard.erase(sourceClipboard.begin() + (ptrdiff_t)(i - 1));
			continue;
		}
		if (allowDuplicate &&
		    (vek_source_get_output_flags(source) & VEK_SOURCE_DO_NOT_DUPLICATE))
			allowDuplicate = false;
	}

	VEKSource copiedFilters(vek_weak_source_get_source(filterClipboardSource), VEKTakeRef());

	bool anyUnlocked = false;
	for (const QModelIndex &index : selected) {
		VEKSceneItem item = ui->sources->GetStm()->ItemAt(index.row());
		if (item && !vek_sceneitem_locked(item)) {
			anyUnlocked = true;
			break;
		}
	}

	ui->actionCopySource->setEnabled(n > 0);
	ui->actionEditTransform->setEnabled(n == 1);
	ui->actionCopyTransform->setEnabled(n == 1);
	ui->actionPasteTransform->setEnabled(transformCopied && n > 0);
	ui->actionCopyFilters->setEnabled(filterCount > 0);
	ui->actionPasteFilters->setEnabled(copiedFilters && n > 0);
	ui->actionPasteRef->setEnabled(!sourceClipboard.empty());
	ui->actionPasteDup->setEnabled(allowDuplicate);
	for (QAction *action :
	     {ui->actionMoveUp, ui->actionMoveDown, ui->actionMoveToTop, ui->actionMoveToBottom})
		action->setEnabled(n > 0);
	for (QAction *action :
	     {ui->actionResetTransform, ui->actionRotate90CW, ui->actionRotate90CCW,
	      ui->actionRotate180, ui->actionFlipHorizontal, ui->actionFlipVertical,
	      ui->actionFitToScreen, ui->actionStretchToScreen, ui->actionCenterToScreen,
	      ui->actionVerticalCenter, ui->actionHorizontalCenter})
		action->setEnabled(anyUnlocked);
}
