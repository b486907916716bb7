#pragma once

/* The scene and item records and what the scene files share among
 * themselves and with rendering and saving. Not for plug-ins. */

#include "vek-internal.h"
#include "vek-scene.h"

#ifdef __cplusplus
extern "C" {
#endif

struct vek_scene {
	vek_source_t *source; /* owner; no reference */

	bool is_group;
	bool custom_size;
	uint32_t cx;
	uint32_t cy;

	int64_t id_counter;

	/* lock order: video, then audio; a parent's before a group's */
	pthread_mutex_t video_mutex;
	pthread_mutex_t audio_mutex;
	/* bottom item; the list runs up through next */
	struct vek_scene_item *head_item;
};

struct sceneitem_visibility_action {
	bool visible;
	uint64_t timestamp;
};

struct vek_scene_item {
	volatile int32_t refs;
	volatile bool removed;

	bool is_group;
	volatile bool transform_dirty;
	volatile bool group_refit_pending;

	int64_t id;

	struct vek_scene *scene;
	vek_source_t *source;
	/* claims on the source being an active child of the scene */
	volatile int32_t active_count;
	volatile int32_t defer_update;
	volatile int32_t defer_group_resize;
	bool visible;
	bool audio_visible;
	bool selected;
	bool locked;

	gs_texrender_t *texture_target;
	struct vek_sceneitem_crop crop;

	struct vec2 pos;
	struct vec2 scale;
	float rot;
	uint32_t align;

	uint32_t source_width;
	uint32_t source_height;

	struct vec2 render_scale;
	enum vek_scale_type scale_filter;

	enum vek_blending_method blend_method;
	enum vek_blending_type blend_type;

	struct matrix4 box_transform;
	struct vec2 box_scale;
	struct matrix4 draw_transform;

	enum vek_bounds_type bounds_type;
	uint32_t bounds_align;
	struct vec2 bounds;

	vek_hotkey_pair_id show_hide_hotkeys;
	/* The scene source the pair is registered with (compared, never
	 * dereferenced): saves write the bindings under it. */
	const vek_source_t *hotkeys_owner;

	vek_data_t *private_settings;

	/* innermost lock */
	pthread_mutex_t actions_mutex;
	DARRAY(struct sceneitem_visibility_action) visibility_actions;

	/* changed under the scene's locks and then actions_mutex; read under
	 * either */
	vek_source_t *show_transition;
	vek_source_t *hide_transition;
	uint32_t show_transition_duration;
	uint32_t hide_transition_duration;

	struct vek_scene_item *prev;
	struct vek_scene_item *next;
};

/* Both locks of a scene, video first. */
static inline void full_lock(struct vek_scene *scene)
{
	pthread_mutex_lock(&scene->video_mutex);
	pthread_mutex_lock(&scene->audio_mutex);
}

static inline void full_unlock(struct vek_scene *scene)
{
	pthread_mutex_unlock(&scene->audio_mutex);
	pthread_mutex_unlock(&scene->video_mutex);
}

/* The item's scene read without the scene's locks (null once removed):
 * detaching publishes null after the item's transition slots were emptied
 * under those locks. */
static inline struct vek_scene *sceneitem_scene(const struct vek_scene_item *item)
{
	return __atomic_load_n(&item->scene, __ATOMIC_ACQUIRE);
}

/* Adds source above insert_after (on top when null); the scene holds the
 * item's one reference. Any thread; takes the scene's locks. */
extern vek_sceneitem_t *scene_insert_item(vek_scene_t *scene, vek_source_t *source,
					  vek_sceneitem_t *insert_after);
/* Caller holds both locks of the item's scene. */
extern void sceneitem_detach(vek_sceneitem_t *item);
extern void sceneitem_attach_after(vek_scene_t *scene, vek_sceneitem_t *item,
				   vek_sceneitem_t *after);
/* Marks the item gone from its scene: drops its pending visibility and its
 * active-child claim. Caller holds both locks. */
extern void sceneitem_reset_removed(vek_sceneitem_t *item);
/* After the item moved into or out of a group: its show/hide hotkeys, with
 * their bindings, go to the scene that now holds it, which is where a save
 * writes them and a load finds them. Call without the scene's locks. */
extern void sceneitem_follow_scene_hotkeys(vek_sceneitem_t *item);
EXPORT void sceneitem_set_visibility_now(vek_sceneitem_t *item, bool visible);
/* One refresh pass; caller holds the video lock. Pruned items go into
 * removed for the caller to release after unlocking. */
typedef DARRAY(vek_sceneitem_t *) sceneitem_list_t;
extern void scene_refresh_items(vek_scene_t *scene, sceneitem_list_t *removed,
				vek_sceneitem_t *group);
extern void scene_raise_item(vek_scene_t *scene, const char *signal, vek_sceneitem_t *item);
extern void scene_raise(vek_scene_t *scene, const char *signal);

/* Transforms */
extern void sceneitem_rebuild_transform(vek_sceneitem_t *item, bool clear_dirty);
extern void sceneitem_update_transform(vek_sceneitem_t *item);
extern void sceneitem_to_parent_space(vek_sceneitem_t *group, struct vec2 *pos, struct vec2 *scale,
				      float *rot);
extern void sceneitem_to_group_space(vek_sceneitem_t *item, vek_sceneitem_t *group);
/* Caller holds the group scene's locks. */
extern void group_refit(vek_sceneitem_t *group);
/* False when the scene has no items. */
extern bool scene_measure_items(vek_scene_t *scene, struct vec2 *min, struct vec2 *max);
extern void sceneitem_copy_state(vek_sceneitem_t *dst, vek_sceneitem_t *src, bool defer,
				 bool hotkeys, bool private_data);

/* The kinds' save and load of the items; the saving or loading thread. */
extern void scene_save(void *data, vek_data_t *settings);
extern void scene_load(void *data, vek_data_t *settings);
/* Takes every item out (raising "item_remove") and releases them after
 * unlocking; any thread, not holding the scene's locks. */
extern void scene_remove_all_items(vek_scene_t *scene);

/* The size left by two crop values, 2 when they exceed it. */
extern uint32_t cropped_size(uint32_t size, int32_t a, int32_t b);

/* Rendering (graphics thread, scene's video lock held inside) and audio
 * (audio thread, scene's audio lock held inside). */
extern void scene_video_render(void *data, gs_effect_t *effect);
extern bool scene_audio_render(void *data, uint64_t *ts_out,
			       struct vek_source_audio_mix *audio_output, uint32_t mixers,
			       size_t channels, size_t sample_rate);
/* The effect that draws the item's texture target by its scale filter and
 * render scale; upscale says whether its upscale techniques apply. */
EXPORT gs_effect_t *sceneitem_scale_effect(const vek_sceneitem_t *item, bool *upscale);

/* Starts the item's show or hide transition. */
EXPORT void vek_sceneitem_do_transition(vek_sceneitem_t *item, bool visible);

#ifdef __cplusplus
}
#endif
