/* The window's side of the source dialogs: what they ask of it. UI thread
 * only. */

#include "main-window/main-window.hpp"
#include "dialogs/filters-dialog.hpp"

VEKSource VEKBasic::SelectedSource()
{
	VEKSceneItem item = GetCurrentSceneItem();
	return item ? VEKSource(vek_sceneitem_get_source(item)) : VEKSource();
}

VEKSource VEKBasic::CurrentSceneSource()
{
	VEKScene scene = GetCurrentScene();
	return scene ? VEKSource(vek_scene_get_source(scene)) : VEKSource();
}
