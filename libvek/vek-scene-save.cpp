/* Scene contents in the scene source's settings: the item objects with
 * their show/hide transition records, the backup copies of group children,
 * and the transform snapshots editors keep for undo. */

#include "vek-scene-internal.h"
#include "vek-group-nesting.hpp"
#include "util/atomic.hpp"
#include "util/saved-enum.hpp"

#include <algorithm>
#include <climits>
#include <vector>

namespace
{

/* Deeper levels than a collection may load are left out of backups and
 * snapshots instead of recursing on. */
constexpr int max_group_depth = max_group_nesting;

/* The group scenes a walk has gone into. A group may sit in several places
 * of one tree; going into it again at each would write its contents once per
 * path, which doubles with every level of a group held twice. */
using group_scenes = std::vector<const vek_scene_t *>;

// Tests and marks in one step, so it must be called only when the caller will really go into the
// group. It also ends a walk through groups that contain each other.
bool first_visit(group_scenes &visited, const vek_scene_t *inner)
{
	if (std::find(visited.begin(), visited.end(), inner) != visited.end())
		return false;
	visited.push_back(inner);
	return true;
}

// Used when a saved item has no "align" value, which would otherwise read as 0.
constexpr uint32_t default_align = VEK_ALIGN_LEFT | VEK_ALIGN_TOP;

/* Indexed by value. */
const char *const scale_filter_texts[] = {"disable",  "point",   "bicubic",
					  "bilinear", "lanczos", "area"};
// The order has to follow vek_blending_type, since text_of and value_of convert by position.
// Inserting a name in the middle would change what later values are saved as.
const char *const blend_type_texts[] = {"normal",   "additive", "subtract", "screen",
					"multiply", "lighten",  "darken"};

// A value outside the list is written as the first text, which value_of reads back as 0.
template <size_t N> const char *text_of(const char *const (&texts)[N], int value)
{
	return value >= 0 && (size_t)value < N ? texts[value] : texts[0];
}

/* Case-insensitive; anything else is the first value. */
template <size_t N> int value_of(const char *const (&texts)[N], const char *text)
{
	for (size_t i = 0; text && i < N; i++)
		if (astrcmpi(text, texts[i]) == 0)
			return (int)i;
	return 0;
}

// The value is clamped as 64 bits before the cast, so a large number cannot wrap to a negative
// crop: -5 becomes 0 and 5000000000 becomes 2147483647.
int32_t crop_value(vek_data_t *object, const char *key)
{
	/* a negative crop would make the item larger than its source */
	const long long value = vek_data_get_int(object, key);
	return (int32_t)std::clamp<long long>(value, 0, INT32_MAX);
}

/* ------------------------------------------------------------------------- */
/* Item objects */

/* Caller holds both locks of the item's scene; group is the group item
 * whose child this is, written as a backup into the group's parent. A
 * group's children are backed up at its first item in the array only. */
void scene_save_item(vek_data_array_t *array, vek_sceneitem_t *item, vek_sceneitem_t *group,
		     int depth, group_scenes &backed_up)
{
	// Copies, because a backup is written in the parent's coordinates while the item itself must
	// keep its place within the group.
	struct vec2 pos = item->pos;
	struct vec2 scale = item->scale;
	float rot = item->rot;
	if (group)
		sceneitem_to_parent_space(group, &pos, &scale, &rot);

	vek_data_t *object = vek_data_create();
	vek_data_set_string(object, "name", vek_source_get_name(item->source));
	vek_data_set_bool(object, "visible", item->visible);
	vek_data_set_bool(object, "locked", item->locked);
	vek_data_set_double(object, "rot", rot);
	vek_data_set_vec2(object, "pos", &pos);
	vek_data_set_vec2(object, "scale", &scale);
	vek_data_set_int(object, "align", item->align);
	vek_data_set_int(object, "bounds_type", item->bounds_type);
	vek_data_set_int(object, "bounds_align", item->bounds_align);
	vek_data_set_vec2(object, "bounds", &item->bounds);
	vek_data_set_int(object, "crop_left", item->crop.left);
	vek_data_set_int(object, "crop_top", item->crop.top);
	vek_data_set_int(object, "crop_right", item->crop.right);
	vek_data_set_int(object, "crop_bottom", item->crop.bottom);
	vek_data_set_int(object, "id", item->id);
	// scene_load_item skips objects with this flag, so the backups never become items of the
	// parent scene.
	vek_data_set_bool(object, "group_item_backup", group != nullptr);

	vek_scene_t *inner = vek_sceneitem_group_get_scene(item);
	// The depth is tested before first_visit marks the group. A group met too deep therefore stays
	// unmarked and can still be backed up from a shallower place later in the walk.
	if (inner && depth < max_group_depth && first_visit(backed_up, inner)) {
		full_lock(inner);
		for (vek_sceneitem_t *child = inner->head_item; child; child = child->next)
			scene_save_item(array, child, item, depth + 1, backed_up);
		full_unlock(inner);
	}

	vek_data_set_string(object, "scale_filter",
			    text_of(scale_filter_texts, item->scale_filter));
	vek_data_set_string(object, "blend_method",
			    item->blend_method == VEK_BLEND_METHOD_SRGB_OFF ? "srgb_off"
									    : "default");
	vek_data_set_string(object, "blend_type", text_of(blend_type_texts, item->blend_type));

	// The object keeps what it needs of both records, so the references returned by the save calls
	// are dropped here.
	vek_data_t *show = vek_sceneitem_transition_save(item, true);
	vek_data_t *hide = vek_sceneitem_transition_save(item, false);
	vek_data_set_obj(object, "show_transition", show);
	vek_data_set_obj(object, "hide_transition", hide);
	vek_data_release(show);
	vek_data_release(hide);

	vek_data_set_obj(object, "private_settings", item->private_settings);
	// The item is appended after the recursion above, so in the array a group's backups come
	// before the group itself.
	vek_data_array_push_back(array, object);
	vek_data_release(object);
}

/* The caller's thread (loading: the UI thread). */
void scene_load_item(vek_scene_t *scene, vek_data_t *object)
{
	const char *name = vek_data_get_string(object, "name");
	// A backup repeats a child that belongs to the group's own scene. Adding it here would show
	// that child a second time, directly in the parent.
	if (vek_data_get_bool(object, "group_item_backup"))
		return;

	vek_source_t *source = vek_get_source_by_name(name);
	// A missing source costs only this item; vek_sceneitems_add goes on with the next object.
	if (!source) {
		blog(LOG_WARNING, "[scene_load_item] Source %s not found!", name);
		return;
	}

	vek_sceneitem_t *item = vek_scene_add(scene, source);
	if (!item) {
		blog(LOG_WARNING, "[scene_load_item] Could not add source '%s' to scene '%s'!",
		     name, vek_source_get_name(scene->source));
		vek_source_release(source);
		return;
	}

	/* the item is drawn from here on: its placement is written whole
	 * under the scene's locks */
	full_lock(scene);
	item->is_group = vek_source_is_group(source);
	vek_data_set_default_int(object, "align", default_align);
	// Snapshots find items by id, so the saved one has to survive a reload. An object without one
	// keeps the id the item got when it was added.
	if (vek_data_has_user_value(object, "id"))
		item->id = vek_data_get_int(object, "id");

	item->rot = (float)vek_data_get_double(object, "rot");
	item->align = (uint32_t)vek_data_get_int(object, "align");
	// Both flags are only read here; they are applied through their setters once the locks are
	// released.
	const bool visible = vek_data_get_bool(object, "visible");
	const bool locked = vek_data_get_bool(object, "locked");
	/* an absent vector is zero */
	struct vec2 pos = {}, scale = {}, bounds = {};
	vek_data_get_vec2(object, "pos", &pos);
	vek_data_get_vec2(object, "scale", &scale);
	item->pos = pos;
	item->scale = scale;

	// The stored number may come from an edited or damaged file, so it goes through saved_enum
	// with the first and last bounds type as limits instead of a bare cast.
	item->bounds_type = saved_enum(vek_data_get_int(object, "bounds_type"), VEK_BOUNDS_NONE,
				       VEK_BOUNDS_MAX_ONLY);
	item->bounds_align = (uint32_t)vek_data_get_int(object, "bounds_align");
	vek_data_get_vec2(object, "bounds", &bounds);
	item->bounds = bounds;
	item->crop.left = crop_value(object, "crop_left");
	item->crop.top = crop_value(object, "crop_top");
	item->crop.right = crop_value(object, "crop_right");
	item->crop.bottom = crop_value(object, "crop_bottom");

	item->scale_filter = (enum vek_scale_type)value_of(
	    scale_filter_texts, vek_data_get_string(object, "scale_filter"));
	const char *method = vek_data_get_string(object, "blend_method");
	// Any other text, or none, means the default method.
	item->blend_method = method && astrcmpi(method, "srgb_off") == 0 ? VEK_BLEND_METHOD_SRGB_OFF
									 : VEK_BLEND_METHOD_DEFAULT;
	item->blend_type = (enum vek_blending_type)value_of(
	    blend_type_texts, vek_data_get_string(object, "blend_type"));
	full_unlock(scene);

	// An object saved without private settings gets an empty set, so the item is not left with a
	// null pointer. The set it was created with is released before being replaced.
	vek_data_t *private_settings = vek_data_get_obj(object, "private_settings");
	if (!private_settings)
		private_settings = vek_data_create();
	vek_data_release(item->private_settings);
	item->private_settings = private_settings;

	// Visibility is set before the loop below gives the item its saved transitions.
	sceneitem_set_visibility_now(item, visible);
	vek_sceneitem_set_locked(item, locked);

	for (bool show : {true, false}) {
		vek_data_t *record =
		    vek_data_get_obj(object, show ? "show_transition" : "hide_transition");
		// Without a record the item's transition and duration stay as they are; a record without
		// an id clears the transition.
		if (record) {
			vek_sceneitem_transition_load(item, record, show);
			vek_data_release(record);
		}
	}

	// Drops the reference taken by the lookup by name, needed until here for the add and the group
	// test.
	vek_source_release(source);
	// Comes last, when position, scale, bounds and crop all have their loaded values, so the
	// transform is built from the complete set.
	sceneitem_rebuild_transform(item, false);
}

/* ------------------------------------------------------------------------- */
/* Transform snapshots */

struct snapshot {
	// Created and released by vek_scene_save_transform_states; the recursion only appends to it.
	vek_data_array_t *entries;
	// False limits the snapshot to selected items.
	bool all_items;
	// Shared by the whole walk, so a group held in several places gets a single entry.
	group_scenes entered;
};

// The caller owns the returned entry. A group's entry also needs "group_parent", which
// save_item_transform_state adds, because entry_scene looks a group up through its parent.
vek_data_t *snapshot_entry(const char *scene_name, bool is_group)
{
	vek_data_t *entry = vek_data_create();
	vek_data_set_string(entry, "scene_name", scene_name);
	vek_data_set_bool(entry, "is_group", is_group);
	return entry;
}

// The keys differ from those of scene_save_item: "alignment" instead of "align", "top" instead of
// "crop_top". load_item_state reads these spellings, so the two must change together.
void save_item_state(vek_sceneitem_t *item, vek_data_array_t *items)
{
	vek_data_t *object = vek_data_create();
	vek_data_set_int(object, "id", item->id);
	vek_data_set_vec2(object, "pos", &item->pos);
	vek_data_set_vec2(object, "scale", &item->scale);
	vek_data_set_double(object, "rot", item->rot);
	vek_data_set_int(object, "alignment", item->align);
	vek_data_set_int(object, "bounds_type", item->bounds_type);
	vek_data_set_vec2(object, "bounds", &item->bounds);
	vek_data_set_int(object, "bounds_alignment", item->bounds_align);
	vek_data_set_int(object, "top", item->crop.top);
	vek_data_set_int(object, "bottom", item->crop.bottom);
	vek_data_set_int(object, "left", item->crop.left);
	vek_data_set_int(object, "right", item->crop.right);
	vek_data_array_push_back(items, object);
	vek_data_release(object);
}

/* Caller holds both locks of scene. A group's entry goes in before its
 * parent's, whether or not the group itself is selected. */
void save_item_transform_state(struct snapshot *shot, vek_scene_t *scene, vek_sceneitem_t *item,
			       vek_data_array_t *items, int depth)
{
	// Selection decides about the item's own state only. A group that is not selected is still
	// entered below, since its children may be.
	if (item->selected || shot->all_items)
		save_item_state(item, items);

	vek_scene_t *inner = vek_sceneitem_group_get_scene(item);
	if (!inner || depth >= max_group_depth || !first_visit(shot->entered, inner))
		return;

	vek_data_t *entry = snapshot_entry(vek_source_get_name(item->source), true);
	vek_data_set_string(entry, "group_parent", vek_source_get_name(scene->source));
	vek_data_array_t *children = vek_data_array_create();

	full_lock(inner);
	// Children go into their own array under the group's entry, with positions left in the group's
	// space, unlike the backups scene_save_item writes.
	for (vek_sceneitem_t *child = inner->head_item; child; child = child->next)
		save_item_transform_state(shot, inner, child, children, depth + 1);
	full_unlock(inner);

	vek_data_set_array(entry, "items", children);
	// Appended after the children were walked, so the entries run from the innermost group
	// outwards, and loading restores them in that order.
	vek_data_array_push_back(shot->entries, entry);
	vek_data_array_release(children);
	vek_data_release(entry);
}

/* The scene (or group scene) an entry names; a new reference or null. */
vek_scene_t *entry_scene(vek_data_t *entry, vek_source_t **held)
{
	const char *name = vek_data_get_string(entry, "scene_name");
	const bool is_group = vek_data_get_bool(entry, "is_group");
	// For a group the name leads to the parent's source, and the group is then found among that
	// scene's items. Either way held receives the looked-up source, which the caller must release
	// once it is done with the scene, even when the result is null.
	vek_source_t *source =
	    vek_get_source_by_name(is_group ? vek_data_get_string(entry, "group_parent") : name);
	*held = source;
	vek_scene_t *scene = vek_scene_from_source(source);
	if (!scene || !is_group)
		return scene;
	return vek_sceneitem_group_get_scene(vek_scene_get_group(scene, name));
}

void load_item_state(vek_scene_t *scene, vek_data_t *object)
{
	const int64_t id = vek_data_get_int(object, "id");
	// The locks are held from the lookup to the last setter, so the item cannot be taken out of
	// the scene in between.
	full_lock(scene);
	vek_sceneitem_t *item = vek_scene_find_sceneitem_by_id(scene, id);

	// Starts zeroed, so a value absent from the snapshot does not leave a field undefined.
	struct vek_transform_info info = {};
	vek_data_get_vec2(object, "pos", &info.pos);
	vek_data_get_vec2(object, "scale", &info.scale);
	info.rot = (float)vek_data_get_double(object, "rot");
	info.alignment = (uint32_t)vek_data_get_int(object, "alignment");
	info.bounds_type = saved_enum(vek_data_get_int(object, "bounds_type"), VEK_BOUNDS_NONE,
				      VEK_BOUNDS_MAX_ONLY);
	info.bounds_alignment = (uint32_t)vek_data_get_int(object, "bounds_alignment");
	vek_data_get_vec2(object, "bounds", &info.bounds);

	struct vek_sceneitem_crop crop = {};
	// The crop goes through the same clamp as in scene_load_item, so negative values become 0 here
	// too.
	crop.left = crop_value(object, "left");
	crop.top = crop_value(object, "top");
	crop.right = crop_value(object, "right");
	crop.bottom = crop_value(object, "bottom");

	/* one rebuild (and one "item_transform") at the end */
	vek_sceneitem_defer_update_begin(item);
	vek_sceneitem_set_info(item, &info);
	vek_sceneitem_set_crop(item, &crop);
	vek_sceneitem_defer_update_end(item);
	full_unlock(scene);
}

} // namespace

/* ------------------------------------------------------------------------- */
/* The kind's save and load; the saving or loading thread */

void scene_save(void *data, vek_data_t *settings)
{
	auto *scene = static_cast<vek_scene_t *>(data);
	vek_data_array_t *items = vek_data_array_create();

	full_lock(scene);
	// One list for the whole scene: a group held by two items is backed up at the first one and
	// not again at the second.
	group_scenes backed_up;
	for (vek_sceneitem_t *item = scene->head_item; item; item = item->next)
		scene_save_item(items, item, nullptr, 0, backed_up);
	vek_data_set_int(settings, "id_counter", scene->id_counter);
	vek_data_set_bool(settings, "custom_size", scene->custom_size);
	// Without a custom size no "cx" and "cy" are written, and scene_load reads them only when the
	// flag is set.
	if (scene->custom_size) {
		vek_data_set_int(settings, "cx", scene->cx);
		vek_data_set_int(settings, "cy", scene->cy);
	}
	full_unlock(scene);

	vek_data_set_array(settings, "items", items);
	vek_data_array_release(items);
}

void scene_load(void *data, vek_data_t *settings)
{
	auto *scene = static_cast<vek_scene_t *>(data);
	vek_data_array_t *items = vek_data_get_array(settings, "items");

	// Runs before the check for "items", so loading settings without that array leaves the scene
	// empty.
	scene_remove_all_items(scene);
	if (!items)
		return;

	vek_sceneitems_add(scene, items);
	vek_data_array_release(items);

	// Set after the items are added, so the saved counter stands whatever adding them did to it.
	if (vek_data_has_user_value(settings, "id_counter"))
		scene->id_counter = vek_data_get_int(settings, "id_counter");
	if (vek_data_get_bool(settings, "custom_size")) {
		scene->cx = (uint32_t)vek_data_get_int(settings, "cx");
		scene->cy = (uint32_t)vek_data_get_int(settings, "cy");
		scene->custom_size = true;
	}
}

/* ------------------------------------------------------------------------- */
/* Items */

void vek_sceneitem_save(vek_sceneitem_t *item, vek_data_array_t *array)
{
	if (!CORE_PTR_VALID(item) || !CORE_PTR_VALID(array))
		return;
	// scene_save_item expects both locks of the item's scene. An item that belongs to no scene has
	// none to take.
	vek_scene_t *scene = item->scene;
	if (scene)
		full_lock(scene);
	// A fresh list per call, so saving two items of the same group one after the other writes that
	// group's backups twice.
	group_scenes backed_up;
	scene_save_item(array, item, nullptr, 0, backed_up);
	if (scene)
		full_unlock(scene);
}

void vek_sceneitems_add(vek_scene_t *scene, vek_data_array_t *data)
{
	if (!CORE_PTR_VALID(scene) || !CORE_PTR_VALID(data))
		return;
	const size_t count = vek_data_array_count(data);
	for (size_t i = 0; i < count; i++) {
		vek_data_t *object = vek_data_array_item(data, i);
		if (object)
			scene_load_item(scene, object);
		vek_data_release(object);
	}
}

vek_data_t *vek_sceneitem_transition_save(vek_sceneitem_t *item, bool show)
{
	if (!CORE_PTR_VALID(item))
		return nullptr;
	vek_data_t *record = vek_data_create();
	vek_source_t *transition = show ? item->show_transition : item->hide_transition;
	// Without a transition the record holds just the duration. The missing "id" is what makes
	// vek_sceneitem_transition_load clear the transition.
	if (transition) {
		vek_data_t *settings = vek_source_get_settings(transition);
		// Loading creates the transition from this unversioned id; "versioned_id" is stored
		// alongside but not read by the load below.
		vek_data_set_string(record, "id", vek_source_get_unversioned_id(transition));
		vek_data_set_string(record, "versioned_id", vek_source_get_id(transition));
		vek_data_set_string(record, "name", vek_source_get_name(transition));
		vek_data_set_obj(record, "transition", settings);
		vek_data_release(settings);
	}
	vek_data_set_int(record, "duration",
			 show ? item->show_transition_duration : item->hide_transition_duration);
	return record;
}

void vek_sceneitem_transition_load(vek_sceneitem_t *item, vek_data_t *data, bool show)
{
	if (!item || !data)
		return;

	const char *id = vek_data_get_string(data, "id");
	if (id && *id) {
		vek_data_t *settings = vek_data_get_obj(data, "transition");
		vek_source_t *transition =
		    vek_source_create_private(id, vek_data_get_string(data, "name"), settings);
		// The reference from the creation is released right after the transition is handed to the
		// item.
		vek_sceneitem_set_transition(item, show, transition);
		vek_source_release(transition);
		vek_data_release(settings);
	} else {
		vek_sceneitem_set_transition(item, show, nullptr);
	}
	// Applied in both branches, so the duration is restored even when no transition is set.
	vek_sceneitem_set_transition_duration(item, show,
					      (uint32_t)vek_data_get_int(data, "duration"));
}

/* ------------------------------------------------------------------------- */
/* Transform snapshots; the UI thread */

vek_data_t *vek_scene_save_transform_states(vek_scene_t *scene, bool all_items)
{
	if (!CORE_PTR_VALID(scene))
		return nullptr;

	vek_data_t *result = vek_data_create();
	// The shot starts with an empty visited list; its entries array is released at the end, after
	// the result has taken it in.
	struct snapshot shot = {vek_data_array_create(), all_items, {}};
	vek_data_t *entry = snapshot_entry(vek_source_get_name(scene->source), false);
	vek_data_array_t *items = vek_data_array_create();

	full_lock(scene);
	for (vek_sceneitem_t *item = scene->head_item; item; item = item->next) {
		// The extra reference keeps the item alive while its state and its group's children are
		// written, and until the loop has read its next pointer's owner again.
		vek_sceneitem_addref(item);
		save_item_transform_state(&shot, scene, item, items, 0);
		vek_sceneitem_release(item);
	}
	full_unlock(scene);

	vek_data_set_array(entry, "items", items);
	// The scene's own entry is added last, behind the entries of all groups found in it.
	vek_data_array_push_back(shot.entries, entry);
	vek_data_set_array(result, "scenes_and_groups", shot.entries);

	vek_data_array_release(items);
	vek_data_release(entry);
	vek_data_array_release(shot.entries);
	return result;
}

void vek_scene_load_transform_states(const char *state)
{
	vek_data_t *data = vek_data_create_from_json(state);
	vek_data_array_t *entries = vek_data_get_array(data, "scenes_and_groups");
	const size_t count = vek_data_array_count(entries);

	for (size_t i = 0; i < count; i++) {
		vek_data_t *entry = vek_data_array_item(entries, i);
		// Holds the source behind the scene while its items are restored; it is released only
		// after the inner loop.
		vek_source_t *held = nullptr;
		vek_scene_t *scene = entry ? entry_scene(entry, &held) : nullptr;
		vek_data_array_t *items = vek_data_get_array(entry, "items");
		// An entry whose scene or group no longer exists counts as having no items, so it is
		// skipped and the remaining entries are still applied.
		const size_t item_count = scene ? vek_data_array_count(items) : 0;
		for (size_t j = 0; j < item_count; j++) {
			vek_data_t *object = vek_data_array_item(items, j);
			if (object)
				load_item_state(scene, object);
			vek_data_release(object);
		}
		vek_data_array_release(items);
		vek_source_release(held);
		vek_data_release(entry);
	}

	vek_data_array_release(entries);
	vek_data_release(data);
}
