/* Item order, grouping, ungrouping and scene duplication. Every list change
 * runs under the scene's two locks, a parent's before a group's. */

#include "vek-scene-internal.h"
#include "util/atomic.hpp"

#include <algorithm>
#include <vector>

namespace
{

/* Out of the list; the item keeps its scene (it is put back at once). */
void unlink_item(vek_sceneitem_t *item)
{
	// Read first, because detaching publishes null in item->scene. Callers that need the item's
	// neighbours read them before calling this.
	vek_scene_t *scene = item->scene;
	sceneitem_detach(item);
	item->scene = scene;
}

// The last item reached through next, or null for an empty list; sceneitem_attach_after then puts
// the item at the bottom, which is also the top of an empty list.
vek_sceneitem_t *top_item(vek_scene_t *scene)
{
	vek_sceneitem_t *top = scene->head_item;
	while (top && top->next)
		top = top->next;
	return top;
}

/* Holds the scene for the call; null when it is dying. */
vek_scene_t *scene_of(vek_sceneitem_t *item)
{
	// The caller releases the reference. A null item and one already taken out of its scene give
	// null as well, so callers need only one check.
	return item && item->scene ? vek_scene_get_ref(item->scene) : nullptr;
}

// Rewrites pos, scale and rot in place from the group's space to its parent's, then rebuilds the
// matrices from them. Calling it twice for one item would apply the group's transform twice.
void to_parent_and_rebuild(vek_sceneitem_t *group, vek_sceneitem_t *item)
{
	sceneitem_to_parent_space(group, &item->pos, &item->scale, &item->rot);
	sceneitem_rebuild_transform(item, false);
}

/* The group item of scene whose group holds item; caller holds the lock. */
vek_sceneitem_t *holding_group(vek_scene_t *scene, vek_sceneitem_t *item)
{
	// Compares the item's scene with each group's inner scene, so a top-level item matches none
	// and gives null. It needs the scene's list intact.
	for (vek_sceneitem_t *group = scene->head_item; group; group = group->next)
		if (group->is_group && item->scene == vek_sceneitem_group_get_scene(group))
			return group;
	return nullptr;
}

using flat_list = std::vector<struct vek_sceneitem_order_info>;

/* Top items in order, each group followed by its children. Caller holds
 * the scene's locks. */
flat_list flatten_items(vek_scene_t *scene)
{
	// Entries are {group, item}, with a null group at the top level. A, G holding B and C, then D
	// gives {null,A} {null,G} {G,B} {G,C} {null,D}, the same form callers pass to
	// vek_scene_reorder_items2.
	flat_list flat;
	for (vek_sceneitem_t *item = scene->head_item; item; item = item->next) {
		flat.push_back({nullptr, item});
		if (!item->is_group)
			continue;
		vek_scene_t *group = vek_sceneitem_group_get_scene(item);
		// Taken while the parent's locks are held, which keeps the parent-before-group order.
		full_lock(group);
		for (vek_sceneitem_t *child = group->head_item; child; child = child->next)
			flat.push_back({item, child});
		full_unlock(group);
	}
	return flat;
}

/* A full order must name every item of the scene and its groups once, a
 * group item at the top level, and each other entry either at the top level
 * or right after its group (or a sibling): anything else would leave items
 * linked nowhere or in two lists. */
bool order_covers_scene(const flat_list &flat, const struct vek_sceneitem_order_info *entries,
			size_t count)
{
	// Equal counts, only known items and no item twice together mean that each item is named
	// exactly once.
	if (count != flat.size())
		return false;

	std::vector<vek_sceneitem_t *> known, seen;
	for (const auto &entry : flat)
		known.push_back(entry.item);
	std::sort(known.begin(), known.end());

	// The group whose children may follow at this point; null after a plain top-level item.
	vek_sceneitem_t *current_group = nullptr;
	for (size_t i = 0; i < count; i++) {
		const struct vek_sceneitem_order_info &entry = entries[i];
		// Comes before anything reads through entry.item: the pointer is the caller's and may
		// belong to no item here.
		if (!std::binary_search(known.begin(), known.end(), entry.item))
			return false;
		seen.push_back(entry.item);

		bool top_level_group = false;
		for (const auto &f : flat)
			if (f.item == entry.item && !f.group && entry.item->is_group)
				top_level_group = true;

		// A group entry must have no group of its own and must already be at the top level, so
		// groups cannot be nested through a reorder.
		if (entry.item->is_group) {
			if (entry.group || !top_level_group)
				return false;
			current_group = entry.item;
		} else if (entry.group) {
			// Only compared, so an unknown group pointer is rejected without being read.
			if (entry.group != current_group)
				return false;
		} else {
			// Ends the group's run: {null,G} {null,A} {G,B} is refused, because B no longer
			// follows its group.
			current_group = nullptr;
		}
	}

	std::sort(seen.begin(), seen.end());
	// For a scene of A, B and C, the order A, A, C passes the count and the lookup and is caught
	// only here.
	return std::adjacent_find(seen.begin(), seen.end()) == seen.end();
}

/* Rebuilds the group's list from the entries that follow it; returns the
 * index of the last entry used. Caller holds the parent's locks. */
size_t relink_group(vek_sceneitem_t *group, const struct vek_sceneitem_order_info *entries,
		    size_t first, size_t count)
{
	vek_scene_t *inner = vek_sceneitem_group_get_scene(group);
	// The group's source owns inner. The reference keeps inner and its mutexes alive until they
	// are unlocked, so it is released after full_unlock.
	vek_source_t *held = vek_source_get_ref(group->source);
	full_lock(inner);

	// The old list is dropped without detaching its items; that works because order_covers_scene
	// has made sure that each of them is linked again, here or elsewhere.
	inner->head_item = nullptr;
	vek_sceneitem_t *prev = nullptr;
	size_t i = first;
	for (; i < count && entries[i].group == group; i++) {
		vek_sceneitem_t *item = entries[i].item;
		item->prev = prev;
		item->next = nullptr;
		item->scene = inner;
		if (prev)
			prev->next = item;
		else
			inner->head_item = item;
		prev = item;
		// The item arrives in the parent's space, since vek_scene_reorder_items2 converted the
		// children of all groups before relinking.
		sceneitem_to_group_space(item, group);
	}
	group_refit(group);

	full_unlock(inner);
	vek_source_release(held);
	// With children at 1 and 2 the loop stops at 3 and this gives 2. A group without children
	// gives first - 1, the group's own index, so the caller's i++ is right in both cases.
	return i - 1;
}

} // namespace

/* ------------------------------------------------------------------------- */
/* Order */

void vek_sceneitem_set_order(vek_sceneitem_t *item, enum vek_order_movement movement)
{
	vek_scene_t *scene = scene_of(item);
	if (!scene)
		return;

	full_lock(scene);
	// Kept from before the unlinking, since the moves are relative to the old neighbours.
	vek_sceneitem_t *prev = item->prev;
	vek_sceneitem_t *next = item->next;
	unlink_item(item);

	switch (movement) {
	case VEK_ORDER_MOVE_UP:
		// In A B C, moving B up attaches it after C: A C B. The top item has no next and goes back
		// above prev.
		sceneitem_attach_after(scene, item, next ? next : prev);
		break;
	case VEK_ORDER_MOVE_DOWN:
		// In A B C, moving C down attaches it after A, the item below B: A C B. With no prev, or a
		// prev that is already lowest, null puts the item at the bottom.
		sceneitem_attach_after(scene, item, prev ? prev->prev : nullptr);
		break;
	case VEK_ORDER_MOVE_TOP:
		sceneitem_attach_after(scene, item, top_item(scene));
		break;
	case VEK_ORDER_MOVE_BOTTOM:
		sceneitem_attach_after(scene, item, nullptr);
		break;
	default:
		sceneitem_attach_after(scene, item, prev);
		break;
	}
	full_unlock(scene);

	// Raised after unlocking, so handlers do not run under the scene's locks; the reference from
	// scene_of keeps the scene alive until they return.
	scene_raise(scene, "reorder");
	vek_scene_release(scene);
}

void vek_sceneitem_set_order_position(vek_sceneitem_t *item, int position)
{
	vek_scene_t *scene = scene_of(item);
	if (!scene)
		return;

	full_lock(scene);
	unlink_item(item);
	// Positions count from 0 at the bottom, with the item itself already out of the list. Moving A
	// to 2 in A B C D walks B C D to C and gives B C A D. A position past the end stops at the top
	// item.
	vek_sceneitem_t *after = nullptr;
	if (position != 0 && scene->head_item) {
		after = scene->head_item;
		for (int step = 1; step < std::max(position, 1) && after->next; step++)
			after = after->next;
	}
	sceneitem_attach_after(scene, item, after);
	full_unlock(scene);

	scene_raise(scene, "reorder");
	vek_scene_release(scene);
}

int vek_sceneitem_get_order_position(vek_sceneitem_t *item)
{
	// -1 stands for a null item or one that has no scene.
	if (!item || !item->scene)
		return -1;

	vek_scene_t *scene = item->scene;
	full_lock(scene);
	// Counts the items below it in its own list, so a child's position is relative to its group.
	// If the item leaves the list before the lock is taken, the result is the list's length.
	int index = 0;
	for (vek_sceneitem_t *other = scene->head_item; other && other != item; other = other->next)
		index++;
	full_unlock(scene);
	return index;
}

bool vek_scene_reorder_items(vek_scene_t *scene, vek_sceneitem_t *const *item_order,
			     size_t item_order_size)
{
	// The reference is taken last, once the arguments are accepted, so this return has nothing to
	// release; the later ones do.
	if (!scene || !item_order || !item_order_size || !vek_scene_get_ref(scene))
		return false;

	full_lock(scene);
	bool complete = true, same_order = true;
	size_t length = 0;
	// Looks up each scene item in the given order. length counts the items and is also the index
	// at which an unchanged order would have the current one.
	for (vek_sceneitem_t *item = scene->head_item; item; item = item->next, length++) {
		const auto *end = item_order + item_order_size;
		const auto *found = std::find(item_order, end, item);
		if (found == end) {
			complete = false;
			break;
		}
		if (static_cast<size_t>(found - item_order) != length)
			same_order = false;
	}

	// Finding every scene item while the lengths match rules out strangers and duplicates. An
	// order equal to the present one also returns false, without a signal.
	if (!complete || length != item_order_size || same_order) {
		full_unlock(scene);
		vek_scene_release(scene);
		return false;
	}

	scene->head_item = item_order[0];
	for (size_t i = 0; i < item_order_size; i++) {
		item_order[i]->prev = i ? item_order[i - 1] : nullptr;
		item_order[i]->next = i + 1 < item_order_size ? item_order[i + 1] : nullptr;
	}
	full_unlock(scene);

	scene_raise(scene, "reorder");
	vek_scene_release(scene);
	return true;
}

bool vek_scene_reorder_items2(vek_scene_t *scene, struct vek_sceneitem_order_info *item_order,
			      size_t item_order_size)
{
	if (!scene || !item_order || !item_order_size || !vek_scene_get_ref(scene))
		return false;

	full_lock(scene);
	const flat_list flat = flatten_items(scene);

	bool unchanged = item_order_size == flat.size();
	for (size_t i = 0; unchanged && i < item_order_size; i++)
		unchanged =
		    item_order[i].group == flat[i].group && item_order[i].item == flat[i].item;

	if (unchanged || !order_covers_scene(flat, item_order, item_order_size)) {
		full_unlock(scene);
		vek_scene_release(scene);
		return false;
	}

	// Brings children into the scene's space while the old lists still tell which group holds
	// them. It must finish before head_item is cleared, because holding_group walks that list.
	// Top-level items find no group and stay as they are.
	for (size_t i = 0; i < item_order_size; i++) {
		vek_sceneitem_t *item = item_order[i].item;
		if (item->is_group)
			continue;
		if (vek_sceneitem_t *group = holding_group(scene, item))
			to_parent_and_rebuild(group, item);
	}

	scene->head_item = nullptr;
	vek_sceneitem_t *prev = nullptr;
	for (size_t i = 0; i < item_order_size; i++) {
		vek_sceneitem_t *item = item_order[i].item;
		item->prev = prev;
		item->next = nullptr;
		item->scene = scene;
		if (prev)
			prev->next = item;
		else
			scene->head_item = item;
		prev = item;
		// relink_group consumes the group's children, and the loop goes on with the next top-level
		// entry. prev remains the group, so that entry is linked above it.
		if (item->is_group)
			i = relink_group(item, item_order, i + 1, item_order_size);
	}
	full_unlock(scene);
	// Needs the locks released, and runs for all entries, moved or not.
	for (size_t i = 0; i < item_order_size; i++)
		sceneitem_follow_scene_hotkeys(item_order[i].item);

	scene_raise(scene, "reorder");
	vek_scene_release(scene);
	return true;
}

/* ------------------------------------------------------------------------- */
/* Groups */

vek_sceneitem_t *vek_scene_insert_group(vek_scene_t *scene, const char *name,
					vek_sceneitem_t **items, size_t count)
{
	if (!scene || (count && !items))
		return nullptr;
	// Only direct, non-group items of this scene are taken. All checks come before the group is
	// created, so a refusal leaves the scene unchanged.
	for (size_t i = count; i > 0; i--)
		if (!items[i - 1] || items[i - 1]->scene != scene || items[i - 1]->is_group)
			return nullptr;
	/* an item listed twice would be linked twice */
	std::vector<vek_sceneitem_t *> listed(items, items + count);
	std::sort(listed.begin(), listed.end());
	if (std::adjacent_find(listed.begin(), listed.end()) != listed.end())
		return nullptr;

	vek_source_t *source = vek_source_create("group", name, nullptr, nullptr);
	// Placed just above the last listed item, or on top of the scene when the group starts empty.
	vek_sceneitem_t *group =
	    scene_insert_item(scene, source, count ? items[count - 1] : nullptr);
	vek_source_release(source);
	if (!group || !count)
		return group;

	vek_scene_t *inner = vek_sceneitem_group_get_scene(group);
	full_lock(scene);
	full_lock(inner);

	// All items leave the scene's list before any is linked anew, since linking overwrites the
	// prev and next that detaching relies on.
	for (size_t i = count; i > 0; i--) {
		to_parent_and_rebuild(group, items[i - 1]);
		unlink_item(items[i - 1]);
	}
	inner->head_item = items[0];
	// The array's order becomes the group's order, items[0] at the bottom, whatever order the
	// items had in the scene.
	for (size_t i = 0; i < count; i++) {
		vek_sceneitem_t *item = items[i];
		item->prev = i ? items[i - 1] : nullptr;
		item->next = i + 1 < count ? items[i + 1] : nullptr;
		item->scene = inner;
		sceneitem_to_group_space(item, group);
	}
	group_refit(group);

	full_unlock(inner);
	full_unlock(scene);

	for (size_t i = 0; i < count; i++)
		sceneitem_follow_scene_hotkeys(items[i]);
	// Raised only now, so that handlers find the group with its items in it.
	scene_raise_item(scene, "item_add", group);
	return group;
}

vek_sceneitem_t *vek_scene_insert_group2(vek_scene_t *scene, const char *name,
					 vek_sceneitem_t **items, size_t count, bool signal)
{
	vek_sceneitem_t *group = vek_scene_insert_group(scene, name, items, count);
	if (group && signal)
		scene_raise(scene, "refresh");
	return group;
}

vek_sceneitem_t *vek_scene_add_group(vek_scene_t *scene, const char *name)
{
	return vek_scene_insert_group(scene, name, nullptr, 0);
}

vek_sceneitem_t *vek_scene_add_group2(vek_scene_t *scene, const char *name, bool signal)
{
	return vek_scene_insert_group2(scene, name, nullptr, 0, signal);
}

void vek_sceneitem_group_add_item(vek_sceneitem_t *group, vek_sceneitem_t *item)
{
	if (!group || !group->is_group || !item || !group->scene)
		return;
	vek_scene_t *parent = group->scene;
	vek_scene_t *inner = vek_sceneitem_group_get_scene(group);
	if (item->scene != parent || item->scene == inner)
		return;

	full_lock(parent);
	full_lock(inner);
	to_parent_and_rebuild(group, item);
	sceneitem_detach(item);
	// Null puts the item at the bottom of the group.
	sceneitem_attach_after(inner, item, nullptr);
	sceneitem_to_group_space(item, group);
	group_refit(group);
	full_unlock(inner);
	full_unlock(parent);

	sceneitem_follow_scene_hotkeys(item);
	scene_raise(parent, "refresh");
}

void vek_sceneitem_group_remove_item(vek_sceneitem_t *group, vek_sceneitem_t *item)
{
	if (!group || !group->is_group || !item || !group->scene)
		return;
	vek_scene_t *parent = group->scene;
	vek_scene_t *inner = vek_sceneitem_group_get_scene(group);
	/* a removed item has no scene left to lock */
	if (item->scene != inner)
		return;

	full_lock(parent);
	full_lock(inner);
	// Converted before the refit changes the group, so the item keeps the place it had on screen.
	to_parent_and_rebuild(group, item);
	sceneitem_detach(item);
	sceneitem_attach_after(parent, item, nullptr);
	group_refit(group);
	full_unlock(inner);
	full_unlock(parent);

	sceneitem_follow_scene_hotkeys(item);
	scene_raise(parent, "refresh");
}

void vek_sceneitem_group_ungroup2(vek_sceneitem_t *group, bool signal)
{
	if (!group || !group->is_group || !group->scene)
		return;
	vek_scene_t *parent = group->scene;
	vek_scene_t *inner = vek_sceneitem_group_get_scene(group);

	// Raised before the locks are taken, while the group is still in the scene with its children.
	scene_raise_item(parent, "item_remove", group);

	full_lock(parent);
	full_lock(inner);
	// Each copy goes above the previous one, starting from the group. In A G D with G holding B
	// and C this gives A G B C D, and A B C D once G is detached.
	vek_sceneitem_t *last = group;
	for (vek_sceneitem_t *child = inner->head_item; child; child = child->next) {
		to_parent_and_rebuild(group, child);
		// Takes the parent's locks, which this thread already holds, so those mutexes have to be
		// recursive.
		vek_sceneitem_t *copy = scene_insert_item(parent, child->source, last);
		if (copy) {
			sceneitem_copy_state(copy, child, true, true, true);
			last = copy;
		}
		// The child itself stays in the group; only the copy needed the parent's space, so its
		// placement is converted back.
		sceneitem_to_group_space(child, group);
	}
	full_unlock(inner);

	sceneitem_detach(group);
	full_unlock(parent);

	if (signal)
		scene_raise(parent, "refresh");
	// Drops the scene's one reference to the group item, which detaching leaves in place.
	vek_sceneitem_release(group);
}

void vek_sceneitem_group_ungroup(vek_sceneitem_t *group)
{
	vek_sceneitem_group_ungroup2(group, false);
}

/* ------------------------------------------------------------------------- */
/* Copies */

static vek_source_t *private_copy(vek_source_t *transition)
{
	// A transition has running state of its own, so two items do not share one. The copy is
	// private, keeps its name and belongs to the caller.
	return transition ? vek_source_duplicate(transition, vek_source_get_name(transition), true)
			  : nullptr;
}

void sceneitem_copy_state(vek_sceneitem_t *dst, vek_sceneitem_t *src, bool defer, bool hotkeys,
			  bool private_data)
{
	// Only a hidden src changes dst; a visible one leaves dst's visibility as it is.
	if (!src->visible)
		sceneitem_set_visibility_now(dst, false);

	dst->selected = src->selected;
	dst->pos = src->pos;
	dst->rot = src->rot;
	dst->scale = src->scale;
	dst->align = src->align;
	dst->source_width = src->source_width;
	dst->source_height = src->source_height;
	dst->render_scale = src->render_scale;
	dst->scale_filter = src->scale_filter;
	dst->blend_method = src->blend_method;
	dst->blend_type = src->blend_type;
	dst->box_transform = src->box_transform;
	dst->box_scale = src->box_scale;
	dst->draw_transform = src->draw_transform;
	dst->bounds_type = src->bounds_type;
	dst->bounds_align = src->bounds_align;
	dst->bounds = src->bounds;

	for (bool show : {true, false}) {
		vek_source_t *copy = private_copy(vek_sceneitem_get_transition(src, show));
		// The setter takes its own reference, hence the release below. A null copy empties dst's
		// slot.
		vek_sceneitem_set_transition(dst, show, copy);
		vek_source_release(copy);
	}
	dst->show_transition_duration = src->show_transition_duration;
	dst->hide_transition_duration = src->hide_transition_duration;

	// Bindings travel in their saved form, from one pair to the other. Items of a private scene
	// are left out.
	if (hotkeys && dst->scene && !vek_obj_is_private(dst->scene->source)) {
		vek_data_array_t *show_keys = nullptr, *hide_keys = nullptr;
		vek_hotkey_pair_save(src->show_hide_hotkeys, &show_keys, &hide_keys);
		vek_hotkey_pair_load(dst->show_hide_hotkeys, show_keys, hide_keys);
		vek_data_array_release(show_keys);
		vek_data_array_release(hide_keys);
	}

	vek_sceneitem_set_crop(dst, &src->crop);
	vek_sceneitem_set_locked(dst, src->locked);
	// Leaves the rebuild of the copied matrices to a later pass.
	if (defer)
		atomic_of(dst->transform_dirty).store(true);
	if (private_data)
		vek_data_apply(dst->private_settings, src->private_settings);
}

vek_scene_t *vek_scene_duplicate(vek_scene_t *scene, const char *name,
				 enum vek_scene_duplicate_type type)
{
	if (!core_ptr_valid(scene, "scene", "vek_scene_duplicate"))
		return nullptr;

	const bool private_ = (type & VEK_SCENE_DUP_PRIVATE_REFS) != 0;
	// Groups are never deep-copied: their duplicate shows the same sources, even when a copy was
	// asked for.
	const bool copy = (type & VEK_SCENE_DUP_COPY) && !scene->is_group;

	// The references keep the items alive after unlocking, so sources are created and duplicated
	// without holding the scene's locks.
	std::vector<vek_sceneitem_t *> snapshot;
	full_lock(scene);
	for (vek_sceneitem_t *item = scene->head_item; item; item = item->next) {
		vek_sceneitem_addref(item);
		snapshot.push_back(item);
	}
	full_unlock(scene);

	const char *kind = scene->is_group ? "group" : "scene";
	vek_source_t *source = private_ ? vek_source_create_private(kind, name, nullptr)
					: vek_source_create(kind, name, nullptr, nullptr);
	vek_scene_t *result = source ? static_cast<vek_scene_t *>(source->context.data) : nullptr;
	if (result) {
		vek_source_copy_filters(source, scene->source);
		vek_data_apply(source->private_settings, scene->source->private_settings);
	}

	// Runs parallel to snapshot; null marks an item that could not be added.
	std::vector<vek_sceneitem_t *> added(snapshot.size(), nullptr);
	for (size_t i = 0; result && i < snapshot.size(); i++) {
		vek_sceneitem_t *old = snapshot[i];
		vek_source_t *item_source = nullptr;

		if (copy) {
			// A source shown by several items is duplicated once. For items showing X, Y, X, the
			// third finds the first and reuses its copy, so the duplicate shares sources as the
			// scene does.
			for (size_t j = 0; j < i && !item_source; j++)
				if (snapshot[j]->source == old->source && added[j])
					item_source = vek_source_get_ref(added[j]->source);
			if (!item_source)
				item_source = vek_source_duplicate(
				    old->source,
				    private_ ? vek_source_get_name(old->source) : nullptr,
				    private_);
		} else {
			item_source = vek_source_get_ref(old->source);
		}

		added[i] = vek_scene_add(result, item_source);
		if (added[i])
			sceneitem_copy_state(added[i], old, false, false, false);
		// Each branch above gave a reference of its own, dropped here whether or not the item was
		// added.
		vek_source_release(item_source);
	}

	// Also reached when the source could not be created, since the references were taken before
	// that.
	for (vek_sceneitem_t *item : snapshot)
		vek_sceneitem_release(item);

	if (result && result->is_group) {
		struct vec2 min, max;
		full_lock(result);
		scene_measure_items(result, &min, &max);
		full_unlock(result);
	}
	return result;
}
