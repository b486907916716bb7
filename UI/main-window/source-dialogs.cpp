/*
 * Opens and tracks the windows that belong to a source. The Open methods turn a null source into
 * the selected one and pass it to the matching Create method, which goes through OpenSingleWindow.
 * The QPointers turn null when a closed window is deleted, so the getters need no bookkeeping.
 * Wire has to run before a dialog is made, because the parts are handed over at construction;
 * Unwire takes them back at shutdown.
 */
#include "main-window/source-dialogs.hpp"
#include "dialogs/advanced-audio.hpp"
#include "dialogs/filters-dialog.hpp"
#include "dialogs/properties-dialog.hpp"
#include "scene-editing/interaction-dialog.hpp"
#include "vek-app.hpp"

SourceDialogs::SourceDialogs(Window *window, QWidget *parent) : window(window), parent(parent) {}

void SourceDialogs::Wire(const SourceDialogParts &parts_)
{
	parts = parts_;
}

VEKBasicProperties *SourceDialogs::Properties() const
{
	return properties;
}

VEKBasicFilters *SourceDialogs::Filters() const
{
	return filtersDialog;
}

VEKBasicInteraction *SourceDialogs::Interaction() const
{
	return interaction;
}

VEKBasicAdvAudio *SourceDialogs::AdvancedAudio() const
{
	return advancedAudioDialog;
}

void SourceDialogs::CreatePropertiesWindow(vek_source_t *source)
{
	OpenSingleWindow(properties,
			 [&] { return new VEKBasicProperties(parent, parts, VEKSource(source)); });
}

void SourceDialogs::CreateFiltersWindow(vek_source_t *source)
{
	OpenSingleWindow(filtersDialog,
			 [&] { return new VEKBasicFilters(parent, parts, VEKSource(source)); });
}

void SourceDialogs::CreateInteractionWindow(vek_source_t *source)
{
	OpenSingleWindow(interaction,
			 [&] { return new VEKBasicInteraction(parent, VEKSource(source)); });
}

void SourceDialogs::OpenFilters(VEKSource source)
{
	// Does nothing when no source is given and none is selected.
	if (VEKSource chosen = source ? source : window->DialogSelectedSource())
		CreateFiltersWindow(chosen);
}

void SourceDialogs::OpenProperties(VEKSource source)
{
	if (VEKSource chosen = source ? source : window->DialogSelectedSource())
		CreatePropertiesWindow(chosen);
}

void SourceDialogs::OpenInteraction(VEKSource source)
{
	if (VEKSource chosen = source ? source : window->DialogSelectedSource())
		CreateInteractionWindow(chosen);
}

void SourceDialogs::OpenSceneFilters()
{
	if (VEKSource source = window->DialogCurrentSceneSource())
		CreateFiltersWindow(source);
}

void SourceDialogs::OpenAdvancedAudio()
{
	// Unlike the other windows, this one is not tied to a source, so an open one serves again and
	// is not closed first.
	if (advancedAudioDialog) {
		advancedAudioDialog->raise();
		return;
	}
	bool showIcons = config_get_bool(App()->GlobalConfig(), "BasicWindow", "ShowSourceIcons");
	advancedAudioDialog = new VEKBasicAdvAudio(parent, parts);
	advancedAudioDialog->show();
	advancedAudioDialog->setAttribute(Qt::WA_DeleteOnClose, true);
	advancedAudioDialog->SetIconsVisible(showIcons);
}

void SourceDialogs::FiltersRestored(vek_source_t *source)
{
	// A dialog showing another source is left alone.
	if (filtersDialog && filtersDialog->GetSource() == source)
		filtersDialog->UpdateFilters();
}

void SourceDialogs::SetIconsVisible(bool visible)
{
	if (advancedAudioDialog)
		advancedAudioDialog->SetIconsVisible(visible);
}

void SourceDialogs::DeleteProperties()
{
	// Deletes at once instead of closing; with no dialog open this deletes null, which does
	// nothing.
	delete properties.data();
}

void SourceDialogs::Unwire()
{
	// Clearing this copy does not reach the dialogs already open, so those two are told
	// separately. The interaction window was never given the parts.
	parts = {};
	if (filtersDialog)
		filtersDialog->ForgetProgram();
	if (advancedAudioDialog)
		advancedAudioDialog->ForgetProgram();
}
