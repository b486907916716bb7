/* Every scene change of the program runs through here: the selected scene
 * goes to the program through the program transition on channel 0, or in
 * studio mode becomes the preview scene until it is sent over. UI thread
 * only. */

#include "main-window/main-window.hpp"
#include "main-window/main-window-form.hpp"
#include "vek-app.hpp"
#include <vek-frontend-internal.hpp>

#include <QLayout>
#include <QPushButton>

void VEKBasic::SetCurrentScene(VEKScene scene, bool force)
{
	SetCurrentScene(VEKSource(vek_scene_get_source(scene)), force);
}

void VEKBasic::SetCurrentScene(VEKSource scene, bool force)
{
	if (previewProgramMode) {
		VEKSource old(vek_weak_source_get_source(lastScene), VEKTakeRef());
		if (old != scene.Get()) {
			if (scene)
				vek_source_inc_showing(scene);
			if (old)
				vek_source_dec_showing(old);
			lastScene = VEKWeakSource(vek_source_get_weak_source(scene), VEKTakeRef());
		}
	} else {
		TransitionToScene(scene, force);
	}

	/* The scene list follows: its row becomes current without running
	 * the list's own switch. */
	vek_scene_t *next = vek_scene_from_source(scene);
	if (GetCurrentScene() != next) {
		for (int i = 0; i < ui->scenes->count(); i++) {
			QListWidgetItem *item = ui->scenes->item(i);
			if (item->data(Qt::UserRole).value<VEKScene>() != next)
				continue;
			{
				QSignalBlocker block(ui->scenes);
				StoreCurrentScene(VEKScene(next));
				ui->scenes->setCurrentItem(item);
			}
			if (api)
				api->dispatch_event(VEK_FRONTEND_EVENT_PREVIEW_SCENE_CHANGED);
			break;
		}
	}

	UpdateContextBar(true);
	UpdatePreviewProgramIndicators();

	if (scene)
		blog(LOG_INFO, "%s to scene '%s'",
		     !force && !collection.SavingHeld() ? "User switched" : "Switched",
		     vek_source_get_name(scene));
}

void VEKBasic::TransitionToScene(VEKScene scene, bool force)
{
	TransitionToScene(VEKSource(vek_scene_get_source(scene)), force);
}

void VEKBasic::TransitionToScene(VEKSource source, bool force, bool quickTransition,
				 int quickDuration, bool black, bool manual)
{
	vek_scene_t *scene = vek_scene_from_source(source);
	if (!scene)
		return;

	const bool studio = previewProgramMode;
	VEKWeakSource prior;
	/* The scene sent over, kept apart from its duplicate: programScene
	 * only takes it once the transition accepts the request. */
	VEKSource sent = source;
	VEKScene duplicate;
	VEKWeakSource nextSwap;

	if (studio) {
		if (!tBarActive)
			prior = programScene;
		if (!force && !black) {
			VEKSource last(vek_weak_source_get_source(prior), VEKTakeRef());
			if (!sceneDuplicationMode && last == source.Get())
				return;
			VEKScene current = GetCurrentScene();
			if (swapScenesMode && last && last.Get() != vek_scene_get_source(current))
				nextSwap = prior;
		}
		if (sceneDuplicationMode) {
			duplicate = VEKScene(vek_scene_duplicate(scene, vek_source_get_name(source),
								 editPropertiesMode
								     ? VEK_SCENE_DUP_PRIVATE_COPY
								     : VEK_SCENE_DUP_PRIVATE_REFS),
					     VEKTakeRef());
			source = VEKSource(vek_scene_get_source(duplicate));
		}
	}

	VEKSource transition(vek_get_output_source(0), VEKTakeRef());
	if (!transition)
		return;

	if (studio) {
		const float t = vek_transition_get_time(transition);
		/* A request while a transition runs is dropped: the program
		 * stays what it is, and so does what we say is on it. */
		if (t > 0.0f && t < 1.0f)
			return;
		if (nextSwap)
			swapScene = nextSwap;
		programScene = VEKWeakSource(vek_source_get_weak_source(sent), VEKTakeRef());
	}

	if (force) {
		vek_transition_set(transition, source);
		if (api)
			api->dispatch_event(VEK_FRONTEND_EVENT_SCENE_CHANGED);
		/* No stop follows a cut without animation: name the program now. */
		if (studio)
			UpdatePreviewProgramIndicators();
		return;
	}

	int duration = ui->transitionDuration->value();
	VEKSource override = GetOverrideTransition(source);
	if (override && !overridingTransition && !quickTransition) {
		transition = override;
		VEKData settings(vek_source_get_private_settings(source), VEKTakeRef());
		vek_data_set_default_int(settings, "transition_duration", 300);
		duration = (int)vek_data_get_int(settings, "transition_duration");
		OverrideTransition(override);
		overridingTransition = true;
	}

	if (!black) {
		lastProgramScene = VEKSource();
	} else if (!lastProgramScene) {
		lastProgramScene = source;
		source = VEKSource();
	} else {
		source = lastProgramScene;
		lastProgramScene = VEKSource();
	}

	EnableTransitionWidgets(false);
	bool started = vek_transition_start(
	    transition, manual ? VEK_TRANSITION_MODE_MANUAL : VEK_TRANSITION_MODE_AUTO,
	    quickTransition ? quickDuration : duration, source);
	if (!started) {
		EnableTransitionWidgets(true);
		if (overridingTransition) {
			OverrideTransition(GetCurrentTransition());
			overridingTransition = false;
		}
	}
}

void VEKBasic::TransitionClicked()
{
	if (previewProgramMode)
		TransitionToScene(GetCurrentScene());
}

void VEKBasic::TransitionStopped()
{
	if (swapScenesMode) {
		VEKSource scene(vek_weak_source_get_source(swapScene), VEKTakeRef());
		if (scene)
			SetCurrentScene(scene, false);
	}
	EnableTransitionWidgets(true);
	UpdatePreviewProgramIndicators();
	if (api) {
		api->dispatch_event(VEK_FRONTEND_EVENT_TRANSITION_STOPPED);
		api->dispatch_event(VEK_FRONTEND_EVENT_SCENE_CHANGED);
	}
	swapScene = VEKWeakSource();
}

void VEKBasic::TransitionFullyStopped()
{
	if (overridingTransition) {
		OverrideTransition(GetCurrentTransition());
		overridingTransition = false;
	}
}

void VEKBasic::EnableTransitionWidgets(bool enable)
{
	ui->transitions->setEnabled(enable);
	VEKSource transition = GetCurrentTransition();
	ui->transitionProps->setEnabled(enable && transition &&
					vek_source_configurable(transition));
	if (!previewProgramMode)
		return;
	/* The quick-transition buttons sit straight in the panel's layout. */
	if (programOptions) {
		QLayout *layout = programOptions->layout();
		for (int i = 0; layout && i < layout->count(); i++)
			if (auto *button = qobject_cast<QPushButton *>(layout->itemAt(i)->widget()))
				button->setEnabled(enable);
	}
	if (transitionButton)
		transitionButton->setEnabled(enable);
}
