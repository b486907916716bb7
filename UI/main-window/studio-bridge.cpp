/* What the main window gives studio mode and the transitions dock, and the
 * slots of theirs that the front-end API and the hotkeys reach on the
 * window. UI thread only. */

#include "main-window/main-window.hpp"
#include "main-window/main-window-form.hpp"
#include "output/studio-api.hpp"
#include <vek-frontend-internal.hpp>

void VEKBasic::MakeStudioMode()
{
	// Needs the sources dock and the source dialogs made already, as both are passed by reference.
	// It comes before studio mode, which takes the transitions dock the same way.
	transitionList = std::make_unique<TransitionsDock>(
	    static_cast<TransitionsDock::Window *>(this),
	    TransitionsDock::Parts{
		.quick = quickTransitions, .dialogs = *sourceDialogs, .sources = *sourcesDock},
	    this,
	    TransitionsDock::Widgets{ui->transitions, ui->transitionDuration,
				     ui->transitionDurationLabel, ui->transitionAdd,
				     ui->transitionRemove, ui->transitionProps});
	studio = std::make_unique<StudioMode>(
	    static_cast<StudioMode::Window *>(this), *transitionList, quickTransitions,
	    *mainPreview, this,
	    StudioMode::Widgets{ui->previewLayout, ui->previewLabel, ui->modeSwitch});
}

void VEKBasic::SetCurrentScene(VEKScene scene, bool force)
{
	SetCurrentScene(VEKSource(vek_scene_get_source(scene)), force);
}

void VEKBasic::SetCurrentScene(VEKSource scene, bool force)
{
	// Runs on each call, even for the scene that is already current; only the list update below is
	// skipped then.
	studio->ShowScene(scene, force);

	/* The scene list follows: its row becomes current without running
	 * the list's own switch. */
	vek_scene_t *next = vek_scene_from_source(scene);
	if (GetCurrentScene() != next) {
		for (int i = 0; i < ui->scenes->count(); i++) {
			QListWidgetItem *item = ui->scenes->item(i);
			// The row's UserRole data holds its scene. If no row matches, the stored current scene
			// stays as it was and no event goes out.
			if (item->data(Qt::UserRole).value<VEKScene>() != next)
				continue;
			{
				QSignalBlocker block(ui->scenes);
				// Stored before the event goes out, so that a listener asking for the current
				// scene gets the new one. The signal blocker has ended by then too.
				StoreCurrentScene(VEKScene(next));
				ui->scenes->setCurrentItem(item);
			}
			if (api)
				api->dispatch_event(VEK_FRONTEND_EVENT_PREVIEW_SCENE_CHANGED);
			break;
		}
	}

	contextBar->UpdateContextBar(true);
	studio->UpdatePreviewProgramIndicators();

	// "User switched" needs both an unforced call and saving not held: an unforced switch while a
	// collection loads is logged as "Switched".
	if (scene)
		blog(LOG_INFO, "%s to scene '%s'",
		     !force && !collection.SavingHeld() ? "User switched" : "Switched",
		     vek_source_get_name(scene));
}

void VEKBasic::TransitionToScene(VEKScene scene, bool force)
{
	studio->TransitionToScene(VEKSource(vek_scene_get_source(scene)), force);
}

void VEKBasic::TransitionToScene(VEKSource scene, bool force, bool quickTransition,
				 int quickDuration, bool black, bool manual)
{
	studio->TransitionToScene(scene, force, quickTransition, quickDuration, black, manual);
}

void VEKBasic::TransitionClicked()
{
	studio->TransitionClicked();
}

void VEKBasic::on_modeSwitch_clicked()
{
	// The new mode is the opposite of studio mode's own state; the button's checked state isn't
	// read.
	studio->SetPreviewProgramMode(!studio->StudioModeActive());
}

void VEKBasic::SetPreviewProgramMode(bool enabled)
{
	studio->SetPreviewProgramMode(enabled);
}

void VEKBasic::TBarChanged(int value)
{
	studio->TBarChanged(value);
}

void VEKBasic::TBarReleased()
{
	studio->TBarReleased();
}

void VEKBasic::SetTransition(VEKSource transition)
{
	transitionList->SetTransition(transition);
}

void VEKBasic::FrontendEvent(enum vek_frontend_event event)
{
	DispatchFrontendEvent(event);
}

void VEKBasic::SelectScene(VEKSource scene, bool force)
{
	// Goes through the full switch above, so the scene list's row and the context bar follow too.
	SetCurrentScene(scene, force);
}

void VEKBasic::PublishStudioState()
{
	PublishStudioAPI(api);
}

void VEKBasic::ShowProgramViewMenu()
{
	ProgramViewContextMenuRequested();
}
