/* Every scene change of the program runs through here: the selected scene
 * goes to the program through the program transition on channel 0, or in
 * studio mode becomes the preview scene until it is sent over. UI thread
 * only. */

#include "scene-editing/studio-mode.hpp"
#include "scene-editing/transitions-dock.hpp"

#include <QLayout>
#include <QPushButton>

void StudioMode::ShowScene(VEKSource scene, bool force)
{
	if (!previewProgramMode) {
		TransitionToScene(scene, force);
		return;
	}
	VEKSource old(vek_weak_source_get_source(lastScene), VEKTakeRef());
	if (old == scene.Get())
		return;
	if (scene)
		vek_source_inc_showing(scene);
	if (old)
		vek_source_dec_showing(old);
	lastScene = VEKWeakSource(vek_source_get_weak_source(scene), VEKTakeRef());
}

void StudioMode::TransitionToScene(VEKSource source, bool force, bool quickTransition,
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
			VEKScene current = window->GetCurrentScene();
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
		window->FrontendEvent(VEK_FRONTEND_EVENT_SCENE_CHANGED);
		/* No stop follows a cut without animation: name the program now. */
		if (studio)
			UpdatePreviewProgramIndicators();
		return;
	}

	int duration = transitions.Duration();
	VEKSource override = transitions.GetOverrideTransition(source);
	if (override && !overridingTransition && !quickTransition) {
		transition = override;
		VEKData settings(vek_source_get_private_settings(source), VEKTakeRef());
		vek_data_set_default_int(settings, "transition_duration", 300);
		duration = (int)vek_data_get_int(settings, "transition_duration");
		TransitionsDock::OverrideTransition(override);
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
			TransitionsDock::OverrideTransition(transitions.GetCurrentTransition());
			overridingTransition = false;
		}
	}
}

void StudioMode::TransitionClicked()
{
	if (previewProgramMode)
		TransitionToScene(VEKSource(vek_scene_get_source(window->GetCurrentScene())));
}

void StudioMode::TransitionStopped()
{
	if (swapScenesMode) {
		VEKSource scene(vek_weak_source_get_source(swapScene), VEKTakeRef());
		if (scene)
			window->SelectScene(scene, false);
	}
	EnableTransitionWidgets(true);
	UpdatePreviewProgramIndicators();
	window->FrontendEvent(VEK_FRONTEND_EVENT_TRANSITION_STOPPED);
	window->FrontendEvent(VEK_FRONTEND_EVENT_SCENE_CHANGED);
	swapScene = VEKWeakSource();
}

void StudioMode::TransitionFullyStopped()
{
	if (overridingTransition) {
		TransitionsDock::OverrideTransition(transitions.GetCurrentTransition());
		overridingTransition = false;
	}
}

void StudioMode::EnableTransitionWidgets(bool enable)
{
	transitions.EnableWidgets(enable);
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

void StudioMode::RunQuickTransition(VEKSource transition, int duration, bool fadeToBlack)
{
	VEKScene scene = window->GetCurrentScene();
	VEKSource source(scene ? vek_scene_get_source(scene) : nullptr);
	if (transition != transitions.GetCurrentTransition().Get()) {
		TransitionsDock::OverrideTransition(transition);
		overridingTransition = true;
	}
	TransitionToScene(source, false, true, duration, fadeToBlack, false);
}
