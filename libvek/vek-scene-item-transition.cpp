/* An item's own show and hide transitions: the setters and starting them
 * when the item's visibility changes. */

#include "vek-scene-internal.h"

#include <initializer_list>

namespace
{

constexpr uint32_t default_item_transition_ms = 300;

/* Any thread that raised the stop: the transition leaves the scene's active
 * tree and this connection goes. */
void sceneitem_transition_stopped(void *data, calldata_t *cd)
{
	auto *scene_source = static_cast<vek_source_t *>(data);
	auto *transition = static_cast<vek_source_t *>(calldata_ptr(cd, "source"));
	if (!transition)
		return;
	vek_source_remove_active_child(scene_source, transition);
	signal_handler_disconnect(vek_source_get_signal_handler(transition), "transition_stop",
				  sceneitem_transition_stopped, scene_source);
}

} // namespace

void vek_sceneitem_set_transition(vek_sceneitem_t *item, bool show, vek_source_t *transition)
{
	if (!item)
		return;
	vek_source_t *&slot = show ? item->show_transition : item->hide_transition;
	vek_source_t *held = vek_source_get_ref(transition);
	/* The scene reads the slot while it renders and mixes, a visibility
	 * change under the item's innermost lock; the old one is released only
	 * once none of them can still be using it. */
	vek_scene_t *scene = sceneitem_scene(item);
	if (scene)
		full_lock(scene);
	pthread_mutex_lock(&item->actions_mutex);
	vek_source_t *old = slot;
	slot = held;
	pthread_mutex_unlock(&item->actions_mutex);
	if (scene)
		full_unlock(scene);
	vek_source_release(old);
}

void vek_sceneitem_set_show_transition(vek_sceneitem_t *item, vek_source_t *transition)
{
	vek_sceneitem_set_transition(item, true, transition);
}

void vek_sceneitem_set_hide_transition(vek_sceneitem_t *item, vek_source_t *transition)
{
	vek_sceneitem_set_transition(item, false, transition);
}

vek_source_t *vek_sceneitem_get_transition(vek_sceneitem_t *item, bool show)
{
	if (!item)
		return nullptr;
	return show ? item->show_transition : item->hide_transition;
}

vek_source_t *vek_sceneitem_get_show_transition(vek_sceneitem_t *item)
{
	return vek_sceneitem_get_transition(item, true);
}

vek_source_t *vek_sceneitem_get_hide_transition(vek_sceneitem_t *item)
{
	return vek_sceneitem_get_transition(item, false);
}

void vek_sceneitem_set_transition_duration(vek_sceneitem_t *item, bool show, uint32_t duration_ms)
{
	if (!item)
		return;
	(show ? item->show_transition_duration : item->hide_transition_duration) = duration_ms;
}

void vek_sceneitem_set_show_transition_duration(vek_sceneitem_t *item, uint32_t duration_ms)
{
	vek_sceneitem_set_transition_duration(item, true, duration_ms);
}

void vek_sceneitem_set_hide_transition_duration(vek_sceneitem_t *item, uint32_t duration_ms)
{
	vek_sceneitem_set_transition_duration(item, false, duration_ms);
}

uint32_t vek_sceneitem_get_transition_duration(vek_sceneitem_t *item, bool show)
{
	if (!item)
		return 0;
	return show ? item->show_transition_duration : item->hide_transition_duration;
}

uint32_t vek_sceneitem_get_show_transition_duration(vek_sceneitem_t *item)
{
	return vek_sceneitem_get_transition_duration(item, true);
}

uint32_t vek_sceneitem_get_hide_transition_duration(vek_sceneitem_t *item)
{
	return vek_sceneitem_get_transition_duration(item, false);
}

/* The item's transition towards visible, on the changing thread. */
static void start_item_transition(vek_sceneitem_t *item, vek_scene_t *scene,
				  vek_source_t *transition, bool visible)
{
	uint32_t duration =
	    visible ? item->show_transition_duration : item->hide_transition_duration;
	if (!duration)
		duration = default_item_transition_ms;

	vek_transition_set_size(transition, vek_source_get_width(item->source),
				vek_source_get_height(item->source));
	vek_transition_set_alignment(transition, VEK_ALIGN_CENTER);
	vek_transition_set_scale_type(transition, VEK_TRANSITION_SCALE_ASPECT);

	vek_source_t *scene_source = scene ? scene->source : nullptr;
	if (scene_source) {
		vek_source_add_active_child(scene_source, transition);
		signal_handler_connect(vek_source_get_signal_handler(transition), "transition_stop",
				       sceneitem_transition_stopped, scene_source);
	}

	vek_source_t *dest = nullptr;
	if (visible) {
		vek_transition_set(transition, nullptr);
		dest = item->source;
	} else {
		vek_transition_set(transition, item->source);
	}
	vek_transition_start(transition, VEK_TRANSITION_MODE_AUTO, duration, dest);
}

/* The thread that changes visibility, before the flag changes. */
void vek_sceneitem_do_transition(vek_sceneitem_t *item, bool visible)
{
	if (!item)
		return;

	/* Held for the whole change: the setter or the item's removal on
	 * another thread may drop the slots' references meanwhile. Only the
	 * innermost lock is taken: a hotkey or a script changes visibility
	 * while holding locks that a scene's signal handlers take. */
	vek_scene_t *scene = sceneitem_scene(item);
	pthread_mutex_lock(&item->actions_mutex);
	vek_source_t *show = vek_source_get_ref(item->show_transition);
	vek_source_t *hide = vek_source_get_ref(item->hide_transition);
	pthread_mutex_unlock(&item->actions_mutex);

	for (vek_source_t *running : {show, hide})
		if (running && transition_is_running(running))
			vek_transition_force_stop(running);

	vek_source_t *transition = visible ? show : hide;
	if (transition)
		start_item_transition(item, scene, transition, visible);
	vek_source_release(show);
	vek_source_release(hide);
}
