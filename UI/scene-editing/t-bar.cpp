/* The studio-mode T-bar: a manual transition from the program scene to the
 * preview scene that follows the slider. The slider goes with the program
 * options panel when studio mode ends; outside studio mode the slots do
 * nothing. UI thread only. */

#include "main-window/main-window.hpp"
#include "output/studio-api.hpp"
#include "vek-frontend-api/vek-frontend-internal.hpp"

#include <QSlider>

#include <cstring>

namespace
{
constexpr int releaseMargin = 102;
constexpr float manualTorque = 8.0f;
constexpr float manualClamp = 0.05f;
} // namespace

bool VEKBasic::ValidTBarTransition(vek_source_t *transition)
{
	if (!transition)
		return false;
	const char *id = vek_source_get_id(transition);
	return strcmp(id, "cut_transition") != 0 && strcmp(id, "vek_stinger_transition") != 0;
}

void VEKBasic::TBarChanged(int value)
{
	if (!StudioModeActive() || !tBar)
		return;

	VEKSource transition(vek_get_output_source(0), VEKTakeRef());
	tBar->setValue(value);

	if (!tBarActive) {
		VEKScene current = GetCurrentScene();
		VEKSource scene(current ? vek_scene_get_source(current) : nullptr);
		VEKSource candidate = GetOverrideTransition(scene);
		if (!ValidTBarTransition(candidate)) {
			candidate = GetCurrentTransition();
			if (!ValidTBarTransition(candidate))
				candidate = VEKSource(
				    FindTransition(vek_source_get_display_name("fade_transition")));
			OverrideTransition(candidate);
			overridingTransition = true;
			transition = candidate;
		}
		vek_transition_set_manual_torque(transition, manualTorque, manualClamp);
		TransitionToScene(scene, false, false, 0, false, true);
		tBarActive = true;
	}

	vek_transition_set_manual_time(transition, (float)value / 1024.0f);
}

void VEKBasic::TBarReleased()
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
			OverrideTransition(GetCurrentTransition());
			overridingTransition = false;
		}
	} else {
		tBar->clearFocus();
		return;
	}

	{
		QSignalBlocker blocker(tBar.data());
		tBar->setValue(0);
	}
	PublishStudioAPI(api);
	tBarActive = false;
	EnableTransitionWidgets(true);
	tBar->clearFocus();
}

void VEKBasic::TBarValueChanged(int)
{
	PublishStudioAPI(api);
	if (api)
		api->dispatch_event(VEK_FRONTEND_EVENT_TBAR_VALUE_CHANGED);
}
