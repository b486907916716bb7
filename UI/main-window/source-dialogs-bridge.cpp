/* The window's side of the source dialogs: what they ask of it, and the
 * filters clipboard's word to the open filters dialog. UI thread only. */

#include "main-window/main-window.hpp"
#include "dialogs/filters-dialog.hpp"

void VEKBasic::ClipboardFiltersRestored(vek_source_t *source)
{
	/* the open dialog's lists follow only single additions and removals */
	VEKBasicFilters *filters = sourceDialogs->Filters();
	if (filters && filters->GetSource() == source)
		filters->UpdateFilters();
}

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
