#pragma once

/* Scenes and groups: sources of the "scene" and "group" kinds holding an
 * ordered list of items, each placing one source with its own transform,
 * crop, visibility and editor state. */

#include "vek-source.h"
#include "vek-source-video.h"
#include "graphics/vec2.h"
#include "graphics/matrix4.h"
#include "vek-core.h" /* the display and view types vek-video.h names */
#include "vek-video.h"

#ifdef __cplusplus
extern "C" {
#endif

struct vek_scene;
struct vek_scene_item;
typedef struct vek_scene vek_scene_t;
typedef struct vek_scene_item vek_sceneitem_t;

/* Alignment bits; an axis with neither of its bits is centred. */
#define VEK_ALIGN_CENTER (0)
#define VEK_ALIGN_LEFT (1 << 0)
#define VEK_ALIGN_RIGHT (1 << 1)
#define VEK_ALIGN_TOP (1 << 2)
#define VEK_ALIGN_BOTTOM (1 << 3)

enum vek_bounds_type {
	VEK_BOUNDS_NONE,
	VEK_BOUNDS_STRETCH,
	VEK_BOUNDS_SCALE_INNER,
	VEK_BOUNDS_SCALE_OUTER,
	VEK_BOUNDS_SCALE_TO_WIDTH,
	VEK_BOUNDS_SCALE_TO_HEIGHT,
	VEK_BOUNDS_MAX_ONLY,
};

enum vek_blending_method {
	VEK_BLEND_METHOD_DEFAULT,
	VEK_BLEND_METHOD_SRGB_OFF,
};

enum vek_blending_type {
	VEK_BLEND_NORMAL,
	VEK_BLEND_ADDITIVE,
	VEK_BLEND_SUBTRACT,
	VEK_BLEND_SCREEN,
	VEK_BLEND_MULTIPLY,
	VEK_BLEND_LIGHTEN,
	VEK_BLEND_DARKEN,
};

/* Bit 0 copies the item sources, bit 1 makes the new scene private. */
enum vek_scene_duplicate_type {
	VEK_SCENE_DUP_REFS,
	VEK_SCENE_DUP_COPY,
	VEK_SCENE_DUP_PRIVATE_REFS,
	VEK_SCENE_DUP_PRIVATE_COPY,
};

struct vek_transform_info {
	struct vec2 pos;
	float rot;
	struct vec2 scale;
	uint32_t alignment;
	enum vek_bounds_type bounds_type;
	uint32_t bounds_alignment;
	struct vec2 bounds;
};

/* Source pixels cut from each side. */
struct vek_sceneitem_crop {
	int left;
	int top;
	int right;
	int bottom;
};

/* One entry of a full reorder: the group holding the item, or null. */
struct vek_sceneitem_order_info {
	vek_sceneitem_t *group;
	vek_sceneitem_t *item;
};

typedef bool (*vek_scene_enum_items_t)(vek_scene_t *scene, vek_sceneitem_t *item, void *param);

/* ------------------------------------------------------------------------- */
/* Scenes */

EXPORT vek_scene_t *vek_scene_create(const char *name);
EXPORT vek_scene_t *vek_scene_create_private(const char *name);
/* The caller owns the creation reference of the new scene's source. */
EXPORT vek_scene_t *vek_scene_duplicate(vek_scene_t *scene, const char *name,
					enum vek_scene_duplicate_type type);
EXPORT void vek_scene_addref(vek_scene_t *scene);
EXPORT void vek_scene_release(vek_scene_t *scene);
EXPORT vek_scene_t *vek_scene_get_ref(vek_scene_t *scene);
EXPORT vek_source_t *vek_scene_get_source(const vek_scene_t *scene);
EXPORT vek_scene_t *vek_scene_from_source(const vek_source_t *source);
EXPORT vek_scene_t *vek_group_from_source(const vek_source_t *source);
EXPORT bool vek_source_is_scene(const vek_source_t *source);
EXPORT bool vek_source_is_group(const vek_source_t *source);
EXPORT bool vek_scene_is_group(const vek_scene_t *scene);
/* Runs func under both scene locks with the scene held. */
EXPORT void vek_scene_atomic_update(vek_scene_t *scene,
				    void (*func)(void *data, vek_scene_t *scene), void *data);

/* ------------------------------------------------------------------------- */
/* Items */

/* The item on top; the scene holds its reference, the caller gets none. */
EXPORT vek_sceneitem_t *vek_scene_add(vek_scene_t *scene, vek_source_t *source);
EXPORT void vek_sceneitem_remove(vek_sceneitem_t *item);
EXPORT void vek_sceneitem_addref(vek_sceneitem_t *item);
EXPORT void vek_sceneitem_release(vek_sceneitem_t *item);
EXPORT vek_scene_t *vek_sceneitem_get_scene(const vek_sceneitem_t *item);
EXPORT vek_source_t *vek_sceneitem_get_source(const vek_sceneitem_t *item);

/* The item's own show and hide transitions (strong references) and their
 * durations in ms; 0 plays for 300 ms. */
EXPORT void vek_sceneitem_set_show_transition(vek_sceneitem_t *item, vek_source_t *transition);
EXPORT void vek_sceneitem_set_hide_transition(vek_sceneitem_t *item, vek_source_t *transition);
EXPORT void vek_sceneitem_set_transition(vek_sceneitem_t *item, bool show,
					 vek_source_t *transition);
EXPORT vek_source_t *vek_sceneitem_get_show_transition(vek_sceneitem_t *item);
EXPORT vek_source_t *vek_sceneitem_get_hide_transition(vek_sceneitem_t *item);
EXPORT vek_source_t *vek_sceneitem_get_transition(vek_sceneitem_t *item, bool show);
EXPORT void vek_sceneitem_set_show_transition_duration(vek_sceneitem_t *item, uint32_t duration_ms);
EXPORT void vek_sceneitem_set_hide_transition_duration(vek_sceneitem_t *item, uint32_t duration_ms);
EXPORT void vek_sceneitem_set_transition_duration(vek_sceneitem_t *item, bool show,
						  uint32_t duration_ms);
EXPORT uint32_t vek_sceneitem_get_show_transition_duration(vek_sceneitem_t *item);
EXPORT uint32_t vek_sceneitem_get_hide_transition_duration(vek_sceneitem_t *item);
EXPORT uint32_t vek_sceneitem_get_transition_duration(vek_sceneitem_t *item, bool show);
EXPORT int64_t vek_sceneitem_get_id(const vek_sceneitem_t *item);
EXPORT void vek_sceneitem_set_id(vek_sceneitem_t *item, int64_t id);
EXPORT vek_data_t *vek_sceneitem_get_private_settings(vek_sceneitem_t *item);

/* Bottom to top under both locks; false from the callback stops. */
EXPORT void vek_scene_enum_items(vek_scene_t *scene, vek_scene_enum_items_t callback, void *param);
EXPORT vek_sceneitem_t *vek_scene_find_source(vek_scene_t *scene, const char *name);
EXPORT vek_sceneitem_t *vek_scene_find_source_recursive(vek_scene_t *scene, const char *name);
EXPORT vek_sceneitem_t *vek_scene_find_sceneitem_by_id(vek_scene_t *scene, int64_t id);
/* With a new reference. */
EXPORT vek_sceneitem_t *vek_scene_sceneitem_from_source(vek_scene_t *scene, vek_source_t *source);
EXPORT void vek_scene_prune_sources(vek_scene_t *scene);

EXPORT bool vek_sceneitem_is_group(const vek_sceneitem_t *item);
EXPORT vek_scene_t *vek_sceneitem_group_get_scene(const vek_sceneitem_t *group);
EXPORT void vek_sceneitem_group_enum_items(vek_sceneitem_t *group, vek_scene_enum_items_t callback,
					   void *param);
EXPORT vek_sceneitem_t *vek_scene_get_group(vek_scene_t *scene, const char *name);
EXPORT vek_sceneitem_t *vek_sceneitem_get_group(vek_scene_t *scene, vek_sceneitem_t *item);

EXPORT bool vek_sceneitem_set_visible(vek_sceneitem_t *item, bool visible);
EXPORT bool vek_sceneitem_visible(const vek_sceneitem_t *item);
EXPORT void vek_sceneitem_select(vek_sceneitem_t *item, bool select);
EXPORT bool vek_sceneitem_selected(const vek_sceneitem_t *item);
EXPORT bool vek_sceneitem_set_locked(vek_sceneitem_t *item, bool locked);
EXPORT bool vek_sceneitem_locked(const vek_sceneitem_t *item);

/* ------------------------------------------------------------------------- */
/* Saved items and transform snapshots; the UI thread */

/* Appends the item's object; a group's children go in before it, marked
 * as backups in the group's parent space. */
EXPORT void vek_sceneitem_save(vek_sceneitem_t *item, vek_data_array_t *array);
/* Adds every saved item object of the array whose source exists. */
EXPORT void vek_sceneitems_add(vek_scene_t *scene, vek_data_array_t *data);
/* A new tree of the show (true) or hide transition and its duration. */
EXPORT vek_data_t *vek_sceneitem_transition_save(vek_sceneitem_t *item, bool show);
EXPORT void vek_sceneitem_transition_load(vek_sceneitem_t *item, vek_data_t *data, bool show);
/* Placement and crop of the selected items (all when all_items), with an
 * entry for every group before the scene's own; the caller releases it. */
EXPORT vek_data_t *vek_scene_save_transform_states(vek_scene_t *scene, bool all_items);
/* Restores each listed item found by scene name and item id. */
EXPORT void vek_scene_load_transform_states(const char *state);

/* ------------------------------------------------------------------------- */
/* Placement */

EXPORT void vek_sceneitem_set_pos(vek_sceneitem_t *item, const struct vec2 *pos);
EXPORT void vek_sceneitem_set_rot(vek_sceneitem_t *item, float rot_deg);
EXPORT void vek_sceneitem_set_scale(vek_sceneitem_t *item, const struct vec2 *scale);
EXPORT void vek_sceneitem_set_alignment(vek_sceneitem_t *item, uint32_t alignment);
EXPORT void vek_sceneitem_set_bounds_type(vek_sceneitem_t *item, enum vek_bounds_type type);
EXPORT void vek_sceneitem_set_bounds_alignment(vek_sceneitem_t *item, uint32_t alignment);
EXPORT void vek_sceneitem_set_bounds(vek_sceneitem_t *item, const struct vec2 *bounds);
EXPORT void vek_sceneitem_set_info(vek_sceneitem_t *item, const struct vek_transform_info *info);
EXPORT void vek_sceneitem_set_crop(vek_sceneitem_t *item, const struct vek_sceneitem_crop *crop);
EXPORT void vek_sceneitem_set_scale_filter(vek_sceneitem_t *item, enum vek_scale_type filter);
EXPORT void vek_sceneitem_set_blending_mode(vek_sceneitem_t *item, enum vek_blending_type type);
EXPORT void vek_sceneitem_set_blending_method(vek_sceneitem_t *item,
					      enum vek_blending_method method);

EXPORT void vek_sceneitem_get_pos(const vek_sceneitem_t *item, struct vec2 *pos);
EXPORT float vek_sceneitem_get_rot(const vek_sceneitem_t *item);
EXPORT void vek_sceneitem_get_scale(const vek_sceneitem_t *item, struct vec2 *scale);
EXPORT uint32_t vek_sceneitem_get_alignment(const vek_sceneitem_t *item);
EXPORT enum vek_bounds_type vek_sceneitem_get_bounds_type(const vek_sceneitem_t *item);
EXPORT uint32_t vek_sceneitem_get_bounds_alignment(const vek_sceneitem_t *item);
EXPORT void vek_sceneitem_get_bounds(const vek_sceneitem_t *item, struct vec2 *bounds);
EXPORT void vek_sceneitem_get_info(const vek_sceneitem_t *item, struct vek_transform_info *info);
EXPORT void vek_sceneitem_get_crop(const vek_sceneitem_t *item, struct vek_sceneitem_crop *crop);
EXPORT enum vek_scale_type vek_sceneitem_get_scale_filter(vek_sceneitem_t *item);
EXPORT enum vek_blending_method vek_sceneitem_get_blending_method(vek_sceneitem_t *item);
EXPORT enum vek_blending_type vek_sceneitem_get_blending_mode(vek_sceneitem_t *item);
EXPORT void vek_sceneitem_get_draw_transform(const vek_sceneitem_t *item,
					     struct matrix4 *transform);
EXPORT void vek_sceneitem_get_box_transform(const vek_sceneitem_t *item, struct matrix4 *transform);
EXPORT void vek_sceneitem_get_box_scale(const vek_sceneitem_t *item, struct vec2 *scale);

EXPORT void vek_sceneitem_defer_update_begin(vek_sceneitem_t *item);
EXPORT void vek_sceneitem_defer_update_end(vek_sceneitem_t *item);
EXPORT void vek_sceneitem_defer_group_resize_begin(vek_sceneitem_t *item);
EXPORT void vek_sceneitem_defer_group_resize_end(vek_sceneitem_t *item);
EXPORT void vek_sceneitem_force_update_transform(vek_sceneitem_t *item);

/* ------------------------------------------------------------------------- */
/* Order and groups */

EXPORT void vek_sceneitem_set_order(vek_sceneitem_t *item, enum vek_order_movement movement);
EXPORT void vek_sceneitem_set_order_position(vek_sceneitem_t *item, int position);
EXPORT int vek_sceneitem_get_order_position(vek_sceneitem_t *item);
EXPORT bool vek_scene_reorder_items(vek_scene_t *scene, vek_sceneitem_t *const *item_order,
				    size_t item_order_size);
/* Refused (false, no signal) unless the entries name every item of the
 * scene and its groups once, each with its own group. */
EXPORT bool vek_scene_reorder_items2(vek_scene_t *scene,
				     struct vek_sceneitem_order_info *item_order,
				     size_t item_order_size);

EXPORT vek_sceneitem_t *vek_scene_add_group(vek_scene_t *scene, const char *name);
EXPORT vek_sceneitem_t *vek_scene_add_group2(vek_scene_t *scene, const char *name, bool signal);
EXPORT vek_sceneitem_t *vek_scene_insert_group(vek_scene_t *scene, const char *name,
					       vek_sceneitem_t **items, size_t count);
EXPORT vek_sceneitem_t *vek_scene_insert_group2(vek_scene_t *scene, const char *name,
						vek_sceneitem_t **items, size_t count, bool signal);
EXPORT void vek_sceneitem_group_add_item(vek_sceneitem_t *group, vek_sceneitem_t *item);
EXPORT void vek_sceneitem_group_remove_item(vek_sceneitem_t *group, vek_sceneitem_t *item);
EXPORT void vek_sceneitem_group_ungroup(vek_sceneitem_t *group);
EXPORT void vek_sceneitem_group_ungroup2(vek_sceneitem_t *group, bool signal);

#ifdef __cplusplus
}
#endif
