/* The main window's ways into the filters dialog and the advanced audio
 * dialog, and the source windows the front-end API opens. UI thread only. */

#include "main-window/main-window.hpp"
#include "dialogs/advanced-audio.hpp"
#include "dialogs/filters-dialog.hpp"
#include "vek-app.hpp"

// Opens the dialogs that work on a source and keeps at most one filters and one advanced audio
// dialog at a time. The Open methods settle which source is meant, from the argument, the selected
// item or the current scene, and do nothing when there is none. Filters then go through
// CreateFiltersWindow, which closes the dialog already open before making another and gives up if
// that one refuses to close.
void VEKBasic::CreateFiltersWindow(vek_source_t *source)
{
	if (filtersDialog && !filtersDialog->close())
		return;
	filtersDialog = new VEKBasicFilters(this, VEKSource(source));
	filtersDialog->show();
	filtersDialog->setAttribute(Qt::WA_DeleteOnClose, true);
}

void VEKBasic::ClipboardFiltersRestored(vek_source_t *source)
{
	/* the open dialog's lists follow only single additions and removals */
	if (filtersDialog && filtersDialog->GetSource() == source)
		filtersDialog->UpdateFilters();
}

void VEKBasic::OpenSourceFilters()
{
	VEKSceneItem item = GetCurrentSceneItem();
	if (item)
		CreateFiltersWindow(vek_sceneitem_get_source(item));
}

void VEKBasic::OpenAdvancedAudio()
{
	// An open dialog is brought to the front instead of being made again, so what the user has in
	// it stays.
	if (advancedAudioDialog) {
		advancedAudioDialog->raise();
		return;
	}
	bool showIcons = config_get_bool(App()->GlobalConfig(), "BasicWindow", "ShowSourceIcons");
	advancedAudioDialog = new VEKBasicAdvAudio(this);
	advancedAudioDialog->show();
	advancedAudioDialog->setAttribute(Qt::WA_DeleteOnClose, true);
	// A new dialog starts from the saved setting; later changes reach it from
	// SetSourceIconsVisible through the source dialogs.
	advancedAudioDialog->SetIconsVisible(showIcons);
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

// A null source means the selected one; with nothing selected either, no dialog opens.
// OpenProperties and OpenInteraction follow the same rule.
void VEKBasic::OpenFilters(VEKSource source)
{
	if (!source)
		source = SelectedSource();
	if (source)
		CreateFiltersWindow(source);
}

void VEKBasic::OpenProperties(VEKSource source)
{
	if (!source)
		source = SelectedSource();
	if (source)
		CreatePropertiesWindow(source);
}

void VEKBasic::OpenInteraction(VEKSource source)
{
	if (!source)
		source = SelectedSource();
	if (source)
		CreateInteractionWindow(source);
}

void VEKBasic::OpenSceneFilters()
{
	if (VEKSource source = CurrentSceneSource())
		CreateFiltersWindow(source);
}
