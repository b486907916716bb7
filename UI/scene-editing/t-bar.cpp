/* The studio-mode T-bar: a manual transition from the program scene to the
 * preview scene that follows the slider. The slider goes with the program
 * options panel when studio mode ends; outside studio mode the slots do
 * nothing. UI thread only. */

#include "scene-editing/studio-mode.hpp"
#include "scene-editing/transitions-dock.hpp"

#include <QSlider>

#include <cstring>

namespace
{
// Slider units from either end within which a release counts as having reached that end. With a
// maximum of 1024, a release at 922 or more completes the transition and one at 102 or less takes
// it back.
constexpr int releaseMargin = 102;
constexpr float manualTorque = 8.0f;
constexpr float manualClamp = 0.05f;
} // namespace

bool StudioMode::ValidTBarTransition(vek_source_t *transition)
{
	if (!transition)
		return false;
	const char *id = vek_source_get_id(transition);
	return strcmp(id, "cut_transition") != 0 && strcmp(id, "vek_stinger_transition") != 0;
}

void StudioMode::TBarChanged(int value)
{
	if (!StudioModeActive() || !tBar)
		return;

	VEKSource transition(vek_get_output_source(0), VEKTakeRef());
	tBar->setValue(value);

	// Just the first move of a drag sets the transition up; later moves only reach the manual time
	// below, until TBarReleased clears tBarActive.
	if (!tBarActive) {
		VEKScene current = window->GetCurrentScene();
		VEKSource scene(current ? vek_scene_get_source(current) : nullptr);
		VEKSource candidate = transitions.GetOverrideTransition(scene);
		// Tried in order: the scene's own override, the dock's current transition, then the listed
		// fade, found by its display name because InitDefaultTransitions names it so.
		if (!ValidTBarTransition(candidate)) {
			candidate = transitions.GetCurrentTransition();
			if (!ValidTBarTransition(candidate))
				candidate = VEKSource(transitions.FindTransition(
				    vek_source_get_display_name("fade_transition")));
			TransitionsDock::OverrideTransition(candidate);
			overridingTransition = true;
			transition = candidate;
		}
		vek_transition_set_manual_torque(transition, manualTorque, manualClamp);
		TransitionToScene(scene, false, false, 0, false, true);
		tBarActive = true;
	}

	// Slider units become a fraction of the transition: 512 gives 0.5.
	vek_transition_set_manual_time(transition, (float)value / 1024.0f);
}

void StudioMode::TBarReleased()
{
	if (!StudioModeActive() || !tBar)
		return;

	int value = tBar->value();
	VEKSource transition(vek_get_output_source(0), VEKTakeRef());

	if (tBar->maximum() - value <= releaseMargin) {
		vek_transition_set_manual_time(transition, 1.0f);
	} else if (value <= releaseMargin) {
		vek_transition_set_manual_time(transition, 0.0f);
		if (overridingTransition) {
			TransitionsDock::OverrideTransition(transitions.GetCurrentTransition());
			overridingTransition = false;
		}
	} else {
		// Released midway, the transition stays where it is and tBarActive stays set, so the next
		// move carries on with it.
		tBar->clearFocus();
		return;
	}

	{
		// Blocked signals keep this reset from being reported as a move of the slider.
		QSignalBlocker blocker(tBar.data());
		tBar->setValue(0);
	}
	window->PublishStudioState();
	tBarActive = false;
	EnableTransitionWidgets(true);
	tBar->clearFocus();
}

void StudioMode::TBarValueChanged(int)
{
	window->PublishStudioState();
	window->FrontendEvent(VEK_FRONTEND_EVENT_TBAR_VALUE_CHANGED);
}

int StudioMode::TBarPosition() const
{
	return previewProgramMode && tBar ? tBar->value() : 0;
}
