/* Showing and activation counts carried through a source's child tree, the
 * explicit active-child links, tree walks, and the per-frame tick that acts
 * on the counts. */

#include "vek-internal.h"
#include "vek-group-nesting.hpp"
#include "util/atomic.hpp"

namespace
{

/* Kinds list their children themselves: a kind that lists a source of its
 * own tree again would walk for ever, so deeper levels are not entered. It
 * is well above the deepest nest of groups a collection loads. */
constexpr int max_tree_depth = 128;
// Leaves room above the deepest group nest: with a limit of 128, max_group_nesting can be at most
// 111.
static_assert(max_tree_depth > max_group_nesting + 16);

void inc_count(volatile int32_t &count)
{
	atomic_of(count).fetch_add(1);
}

/* Down by one unless already at zero. */
void dec_count(volatile int32_t &count)
{
	// A plain subtraction could fall below zero when two threads both read 1. Here one exchange
	// wins, the other fails and reloads current as 0, and its loop ends.
	auto value = atomic_of(count);
	int32_t current = value.load();
	while (current > 0 && !value.compare_exchange_weak(current, current - 1)) {
	}
}

// State of one walk, handed down as param through all its levels. callback and param belong to the
// caller; full chooses between all children and the active ones.
struct tree_walk {
	vek_source_enum_proc_t callback;
	void *param;
	bool full;
	int depth;
	/* a level was left out: nothing is known below it */
	bool truncated;
};

using list_op = void (*)(void *data, vek_source_enum_proc_t callback, void *param);

// A kind without a separate list of all sources falls back to its active list. The result is null
// when it has neither.
list_op list_operation(const vek_source_t *source, bool full)
{
	if (full && source->info.enum_all_sources)
		return source->info.enum_all_sources;
	return source->info.enum_active_sources;
}

// Declared ahead because walk_children and tree_step call each other.
void walk_children(vek_source_t *source, struct tree_walk *walk);
bool is_leaf(const vek_source_t *source, bool full);

// Goes below the child before reporting it, so the deepest sources come first. Nothing remembers
// visited sources: one reached by two paths is reported twice, and its counts rise and fall by
// two.
void tree_step(vek_source_t *parent, vek_source_t *child, void *param)
{
	auto *walk = static_cast<struct tree_walk *>(param);
	// depth is 0 for the root's own children, so sources down to level 128 are entered. One at
	// level 129 is still reported, but its children are not.
	if (walk->depth < max_tree_depth) {
		walk->depth++;
		walk_children(child, walk);
		// Restored so that the next sibling starts from the same level.
		walk->depth--;
	} else if (!is_leaf(child, walk->full)) {
		// A leaf at the limit hides nothing, so only a source that could have children marks the
		// walk as incomplete.
		walk->truncated = true;
	}
	walk->callback(parent, child, walk->param);
}

// One level only. A transition's sources are held by the core and come first, followed by whatever
// its kind lists.
void enum_children(vek_source_t *source, vek_source_enum_proc_t callback, void *param, bool full)
{
	if (source->info.type == VEK_SOURCE_TYPE_TRANSITION)
		transition_enum_sources(source, callback, param);
	list_op op = list_operation(source, full);
	if (op && source->context.data)
		op(source->context.data, callback, param);
}

void walk_children(vek_source_t *source, struct tree_walk *walk)
{
	enum_children(source, tree_step, walk, walk->full);
}

// Without an instance nothing can be listed, so such a source counts as a leaf even when it is a
// transition.
bool is_leaf(const vek_source_t *source, bool full)
{
	return !source->context.data ||
	       (source->info.type != VEK_SOURCE_TYPE_TRANSITION && !list_operation(source, full));
}

/* Any thread; holds the root for the walk only. True when the walk had to
 * leave out levels below the depth limit. */
bool enum_tree(vek_source_t *source, vek_source_enum_proc_t callback, void *param, bool full,
	       const char *func)
{
	// Most sources have no children to list; they return here without taking a reference.
	if (!core_ptr_valid(source, "source", func) || is_leaf(source, full))
		return false;

	vek_source_t *root = vek_source_get_ref(source);
	// The reference can fail to be taken when the source is already on its way out, and then
	// nothing is walked.
	if (!core_ptr_valid(root, "source", func))
		return false;

	struct tree_walk walk = {callback, param, full, 0, false};
	walk_children(root, &walk);
	vek_source_release(root);
	return walk.truncated;
}

void show_tree(vek_source_t *, vek_source_t *child, void *)
{
	inc_count(child->show_count);
}

void hide_tree(vek_source_t *, vek_source_t *child, void *)
{
	dec_count(child->show_count);
}

void activate_tree(vek_source_t *, vek_source_t *child, void *)
{
	inc_count(child->activate_count);
}

void deactivate_tree(vek_source_t *, vek_source_t *child, void *)
{
	dec_count(child->activate_count);
}

void show_one(vek_source_t *source)
{
	// The walk reports descendants but not the root, so the source's own count is raised
	// separately.
	inc_count(source->show_count);
	vek_source_enum_active_tree(source, show_tree, nullptr);
}

void hide_one(vek_source_t *source)
{
	// Without this stop, a surplus hide would leave this count at zero yet still lower the
	// children, taking away showings that other parents gave them.
	if (atomic_of(source->show_count).load() <= 0)
		return;
	dec_count(source->show_count);
	vek_source_enum_active_tree(source, hide_tree, nullptr);
}

void activate_one(vek_source_t *source)
{
	inc_count(source->activate_count);
	vek_source_enum_active_tree(source, activate_tree, nullptr);
}

void deactivate_one(vek_source_t *source)
{
	// Same guard as in hide_one, for the activation count.
	if (atomic_of(source->activate_count).load() <= 0)
		return;
	dec_count(source->activate_count);
	vek_source_enum_active_tree(source, deactivate_tree, nullptr);
}

struct cycle_check {
	vek_source_t *target;
	bool found;
};

void find_in_tree(vek_source_t *parent, vek_source_t *child, void *param)
{
	auto *check = static_cast<struct cycle_check *>(param);
	// The walk's root appears only as a parent argument, so both ends of each link are compared.
	if (parent == check->target || child == check->target)
		check->found = true;
}

/* ------------------------------------------------------------------------- */
/* Tick: kind operations and signals; graphics thread */

using state_op = void (*)(void *data);

void run_state_change(vek_source_t *source, state_op op, const char *local, const char *global)
{
	// A kind without this operation, or a source without an instance, still sends the signals
	// below.
	if (op && source->context.data)
		op(source->context.data);

	calldata_t data;
	calldata_init(&data);
	calldata_set_ptr(&data, "source", source);
	// Private sources are announced on their own handler but not on the core-wide one.
	if (!source->context.private_)
		signal_handler_signal(vek->signals, global, &data);
	signal_handler_signal(source->context.signals, local, &data);
	calldata_free(&data);
}

/* The source, then its filters from the first-applied to the last. */
void change_state(vek_source_t *source, bool on, state_op vek_source_info::*on_op,
		  state_op vek_source_info::*off_op, const char *on_name, const char *off_name,
		  const char *global_on, const char *global_off)
{
	// A pointer to member names the slot rather than a function, so the same choice can be applied
	// to the source's record and then to each filter's.
	state_op vek_source_info::*op = on ? on_op : off_op;
	const char *local = on ? on_name : off_name;
	const char *global = on ? global_on : global_off;

	run_state_change(source, source->info.*op, local, global);

	// Held through the filters' callbacks and signals, so a thread that needs this mutex to change
	// the list waits until the loop is done.
	pthread_mutex_lock(&source->filter_mutex);
	for (size_t i = source->filters.num; i > 0; i--) {
		vek_source_t *filter = source->filters.array[i - 1];
		run_state_change(filter, filter->info.*op, local, global);
	}
	pthread_mutex_unlock(&source->filter_mutex);
}

void run_pending_update(vek_source_t *source)
{
	auto pending = atomic_of(source->pending_updates);
	// Read before the call and compared afterwards. If 2 updates are queued, one call serves both;
	// if a third arrives during it, the count is 3, the exchange fails, and the next tick updates
	// again.
	int32_t count = pending.load();
	if (count <= 0 || !source->context.data || !source->info.update)
		return;

	source->info.update(source->context.data, source->context.settings);
	/* An update queued during the call keeps the count for the next tick. */
	pending.compare_exchange_strong(count, 0);
}

} // namespace

/* ------------------------------------------------------------------------- */
/* Counts */

void vek_source_activate(vek_source_t *source, enum view_type type)
{
	if (!CORE_PTR_VALID(source))
		return;
	// The main view raises both counts and other views raise just the showing count, so an active
	// source is also a showing one.
	show_one(source);
	if (type == MAIN_VIEW)
		activate_one(source);
}

void vek_source_deactivate(vek_source_t *source, enum view_type type)
{
	if (!CORE_PTR_VALID(source))
		return;
	// Takes back what vek_source_activate gave, so it must be called with the same view type.
	hide_one(source);
	if (type == MAIN_VIEW)
		deactivate_one(source);
}

void vek_source_inc_showing(vek_source_t *source)
{
	if (CORE_PTR_VALID(source))
		show_one(source);
}

void vek_source_dec_showing(vek_source_t *source)
{
	if (CORE_PTR_VALID(source))
		hide_one(source);
}

void vek_source_inc_active(vek_source_t *source)
{
	if (CORE_PTR_VALID(source))
		vek_source_activate(source, MAIN_VIEW);
}

void vek_source_dec_active(vek_source_t *source)
{
	if (CORE_PTR_VALID(source))
		vek_source_deactivate(source, MAIN_VIEW);
}

bool vek_source_showing(const vek_source_t *source)
{
	// Reads the count, not the flag kept by the tick, so it can be true before the kind's show has
	// run.
	return CORE_PTR_VALID(source) && atomic_of(source->show_count).load() != 0;
}

bool vek_source_active(const vek_source_t *source)
{
	return CORE_PTR_VALID(source) && atomic_of(source->activate_count).load() != 0;
}

/* ------------------------------------------------------------------------- */
/* Active children */

bool vek_source_add_active_child(vek_source_t *parent, vek_source_t *child)
{
	if (!CORE_PTR_VALID(parent) || !CORE_PTR_VALID(child))
		return false;
	if (parent == child) {
		blog(LOG_WARNING, "vek_source_add_active_child: parent == child");
		return false;
	}

	/* a tree too deep to search whole (a damaged scene file can chain
	 * groups that far) might hide the parent: refused as a cycle */
	struct cycle_check check = {parent, false};
	// Searches the full tree, so a parent that is linked but not active under the child is found
	// as well.
	const bool truncated = enum_tree(child, find_in_tree, &check, true, __func__);
	if (check.found || truncated)
		return false;

	// Gives the child what the parent already carries. With a show count of 3 and an activate
	// count of 1, the first pass uses MAIN_VIEW and the other two AUX_VIEW: the child gains 3
	// showings and 1 activation.
	const int32_t shown = atomic_of(parent->show_count).load();
	for (int32_t i = 0; i < shown; i++) {
		bool main = i < atomic_of(parent->activate_count).load();
		vek_source_activate(child, main ? MAIN_VIEW : AUX_VIEW);
	}
	return true;
}

void vek_source_remove_active_child(vek_source_t *parent, vek_source_t *child)
{
	if (!CORE_PTR_VALID(parent) || !CORE_PTR_VALID(child))
		return;

	// Mirrors the add, using the parent's counts as they are now. No link is stored here, so in
	// between the parent's kind must list the child; later changes to the parent then reach it
	// through the tree walk and the sums still match.
	const int32_t shown = atomic_of(parent->show_count).load();
	for (int32_t i = 0; i < shown; i++) {
		bool main = i < atomic_of(parent->activate_count).load();
		vek_source_deactivate(child, main ? MAIN_VIEW : AUX_VIEW);
	}
}

/* ------------------------------------------------------------------------- */
/* Tree walks */

void vek_source_enum_active_sources(vek_source_t *source, vek_source_enum_proc_t enum_callback,
				    void *param)
{
	// Reports direct children only, unlike the tree walks below.
	if (!CORE_PTR_VALID(source) || is_leaf(source, false))
		return;

	vek_source_t *root = vek_source_get_ref(source);
	if (!CORE_PTR_VALID(root))
		return;

	if (root->info.type == VEK_SOURCE_TYPE_TRANSITION)
		transition_enum_sources(root, enum_callback, param);
	if (root->info.enum_active_sources)
		root->info.enum_active_sources(root->context.data, enum_callback, param);
	vek_source_release(root);
}

// Direct children, inactive ones included. It neither checks for null nor takes a reference, so
// the caller must keep the source alive.
void source_enum_children(vek_source_t *source, vek_source_enum_proc_t callback, void *param)
{
	enum_children(source, callback, param, true);
}

void vek_source_enum_active_tree(vek_source_t *source, vek_source_enum_proc_t enum_callback,
				 void *param)
{
	enum_tree(source, enum_callback, param, false, __func__);
}

void vek_source_enum_full_tree(vek_source_t *source, vek_source_enum_proc_t enum_callback,
			       void *param)
{
	enum_tree(source, enum_callback, param, true, __func__);
}

/* ------------------------------------------------------------------------- */
/* The per-frame tick; graphics thread, inside graphics */

void vek_source_video_tick(vek_source_t *source, float seconds)
{
	if (!CORE_PTR_VALID(source))
		return;

	if (source->info.type == VEK_SOURCE_TYPE_TRANSITION)
		transition_tick(source, seconds);

	if (source->info.output_flags & VEK_SOURCE_ASYNC)
		async_tick(source, vek->video.video_time);

	// Comes before the state changes, so show and activate run with the newest settings.
	run_pending_update(source);

	if (source->filter_texrender)
		gs_texrender_reset(source->filter_texrender);

	// Counts may change on other threads, but the kind hears of it here. Only the step between
	// zero and non-zero matters: 1 to 3, or 1 to 0 and back to 1 between two ticks, calls nothing.
	const bool now_showing = atomic_of(source->show_count).load() != 0;
	if (now_showing != source->showing) {
		change_state(source, now_showing, &vek_source_info::show, &vek_source_info::hide,
			     "show", "hide", "source_show", "source_hide");
		source->showing = now_showing;
	}

	// Handled after showing, so a source that starts both in one tick gets show before activate.
	const bool now_active = atomic_of(source->activate_count).load() != 0;
	if (now_active != source->active) {
		change_state(source, now_active, &vek_source_info::activate,
			     &vek_source_info::deactivate, "activate", "deactivate",
			     "source_activate", "source_deactivate");
		source->active = now_active;
	}

	// Runs after the state changes, so a source that has just been shown gets its show call before
	// this tick.
	if (source->context.data && source->info.video_tick)
		source->info.video_tick(source->context.data, seconds);

	// Cleared once per tick so that these marks do not carry over into the next frame.
	source->async_rendered = false;
	source->deinterlace_rendered = false;
}
