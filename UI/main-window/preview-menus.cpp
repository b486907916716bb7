/* The preview area's menus outside the preview widget: enabling it, the
 * placeholder's and the program view's menus, scaling and locking. UI thread only. */

#include "main-window/main-window.hpp"
#include "main-window/main-window-form.hpp"
#include "scene-editing/preview-canvas.hpp"
#include "main-window/source-tree.hpp"
#include "vek-app.hpp"

#include <QCursor>
#include <QMenu>

void VEKBasic::PreviewDisabledMenu()
{
	// The popup lives on the stack and exec blocks until it closes, so its entries and the submenu
	// parented to it go when this method returns.
	QMenu popup(this);
	QAction *enable = popup.addAction(QTStr("Basic.Main.PreviewConextMenu.Enable"),
					  mainPreview.get(), &MainPreview::TogglePreview);
	enable->setCheckable(true);
	vek_display_t *display = ui->preview->GetDisplay();
	// The preview widget may have no display yet; the entry then shows unchecked.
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
	// Each screen's entry carries its index as a property. OpenStudioProgramProjector reads it
	// back from its sender, so these entries must be connected straight to the slot.
	ProjectorMenus::AddProjectorMenuMonitors(projectors, projectorMenus.get(),
						 &ProjectorMenus::OpenStudioProgramProjector);
	popup.addMenu(projectors);
	popup.addAction(QTStr("StudioProgramWindow"), projectorMenus.get(),
			&ProjectorMenus::OpenStudioProgramWindow);
	// Unlike the projector entries, this one goes to the screenshots object.
	popup.addAction(QTStr("Screenshot.StudioProgram"), screenshots.get(),
			&Screenshots::ScreenshotProgram);
	popup.exec(QCursor::pos());
}

void VEKBasic::ShowPreviewMenu()
{
	SourceMenus().BuildSourceContextMenu(Sources().FirstSelectedSourceRow(), true);
}
