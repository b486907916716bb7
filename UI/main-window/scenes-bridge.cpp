/* What the main window gives the scenes dock. UI thread only. */

#include "main-window/main-window.hpp"
#include "main-window/main-window-form.hpp"

void VEKBasic::MakeScenesDock()
{
	sceneList = std::make_unique<ScenesDock>(
	    static_cast<ScenesDock::Window *>(this), collection, undoStack,
	    ScenesDock::Widgets{this, ui->scenes, ui->scenesDock, ui->actionAddScene,
				ui->actionRemoveScene, ui->actionSceneUp, ui->actionSceneDown,
				ui->sources});
}
