/*
 * Connects the main window to the preview area and guards the scene being edited. WirePreview
 * builds the MainPreview object, attaches the preview widget to it and routes the scaling, lock
 * and enable controls there. The current scene sits behind currentSceneMutex: readers get a copy
 * with its own reference, and writers swap the new scene in.
 */
#include "main-window/main-window.hpp"
#include "output/stats-panel.hpp"
#include "output/studio-api.hpp"
#include "scene-editing/preview-canvas.hpp"
#include "output/vcam-config.hpp"
#include "main-window/main-window-form.hpp"
#include "scene-editing/multiview.hpp"
#include "dialogs/properties-dialog.hpp"
#include "dialogs/transform-dialog.hpp"
#include "vek-app.hpp"
#include "widgets/log-viewer.hpp"
#include "app-core/ui-tasks.hpp"

#include <graphics/matrix4.h>
#include <graphics/vec4.h>
#include <vek-frontend-internal.hpp>

#include <QMenu>

#include <cmath>

using namespace std;

VEKScene VEKBasic::GetCurrentScene() const
{
	// The copy is made before the lock is released, so the caller's handle stays valid even if
	// another thread replaces the scene right after.
	lock_guard<mutex> lock(currentSceneMutex);
	return currentScene;
}

// The swap leaves the old handle in the parameter, which dies after the inner block. If that was
// the last reference, whatever its release runs can call GetCurrentScene without deadlocking on
// the mutex.
void VEKBasic::StoreCurrentScene(VEKScene scene)
{
	{
		std::lock_guard<std::mutex> lock(currentSceneMutex);
		std::swap(currentScene, scene);
	}
	/* scene now holds the previous one: released outside the lock. */
}

// With several rows selected this takes the first index of Qt's selection list, which is not
// sorted by row. No selection gives an empty handle.
VEKSceneItem VEKBasic::GetCurrentSceneItem()
{
	QModelIndexList selected = ui->sources->selectionModel()->selectedIndexes();
	if (selected.isEmpty())
		return VEKSceneItem();
	return ui->sources->GetStm()->ItemAt(selected.first().row());
}

void VEKBasic::WirePreview()
{
	MainPreview::Window *asked = this;
	mainPreview = std::make_unique<MainPreview>(
	    asked, MainPreview::Widgets{ui->preview, ui->previewDisabledWidget,
					ui->actionScaleWindow, ui->actionScaleCanvas,
					ui->actionScaleOutput, ui->actionLockPreview});
	MainPreview *area = mainPreview.get();
	ui->preview->Attach(*this, *area);
	mainPreview->SetDevicePixelRatio(devicePixelRatioF());
	const std::pair<QAction *, void (MainPreview::*)()> actions[] = {
	    {ui->actionScaleWindow, &MainPreview::ScalePreviewToWindow},
	    {ui->actionScaleCanvas, &MainPreview::ScalePreviewToCanvas},
	    {ui->actionScaleOutput, &MainPreview::ScalePreviewToOutput},
	    {ui->actionLockPreview, &MainPreview::ToggleLockPreview},
	};
	for (const auto &[action, slot] : actions)
		connect(action, &QAction::triggered, area, slot);
	connect(ui->scalingMenu, &QMenu::aboutToShow, area, &MainPreview::UpdateScalingMenu);
	connect(ui->enablePreviewButton, &QPushButton::clicked, area, &MainPreview::TogglePreview);
}

VEKScene VEKBasic::PreviewScene() const
{
	return GetCurrentScene();
}

void VEKBasic::EnablePreviewDisplay(bool enable)
{
	// mainPreview is used unchecked, so WirePreview must have run before.
	mainPreview->EnablePreviewDisplay(enable);
}
