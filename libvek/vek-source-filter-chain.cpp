/* The filter chain as callers see it: order, lookup, enumeration, backup
 * and restore. Any thread; the list and the links change under the filter
 * mutex, signals are raised after it is released. */

#include "vek-internal.h"

#include <cstring>

namespace
{

// Keeps a source's filters in an array whose index 0 is the far end of the chain and whose last
// entry targets the source itself. Reordering picks a new index, moves the entry and rebuilds the
// target links before the mutex is released. Backup saves the filters in index order, and restore
// rebuilds the chain from such an array, reusing present filters by name.
bool same_async(const vek_source_t *a, const vek_source_t *b)
{
	return (a->info.output_flags & VEK_SOURCE_ASYNC) ==
	       (b->info.output_flags & VEK_SOURCE_ASYNC);
}

/* Filter mutex held. The new index, or the old one when it does not move. */
size_t order_target(const vek_source_t *source, size_t idx, enum vek_order_movement movement)
{
	// Up and down skip filters of the other async kind. With async, video, async at 0, 1, 2,
	// moving index 0 up returns 2, and moving index 2 down returns 0. Top and bottom take the end
	// of the whole list, whatever its kinds.
	const auto &filters = source->filters;
	const vek_source_t *filter = filters.array[idx];
	switch (movement) {
	case VEK_ORDER_MOVE_UP:
		for (size_t i = idx + 1; i < filters.num; i++) {
			if (same_async(filters.array[i], filter))
				return i;
		}
		break;
	case VEK_ORDER_MOVE_DOWN:
		for (size_t i = idx; i > 0; i--) {
			if (same_async(filters.array[i - 1], filter))
				return i - 1;
		}
		break;
	case VEK_ORDER_MOVE_TOP:
		return filters.num - 1;
	case VEK_ORDER_MOVE_BOTTOM:
		return 0;
	}
	// Reached when no filter of the same kind lies in that direction, or for an unknown movement;
	// the caller then neither relinks nor signals.
	return idx;
}

/* Filter mutex held: each filter renders the next toward the source. */
void relink(vek_source_t *source)
{
	auto &filters = source->filters;
	// For filters A, B, C on source S the targets become B, C, S.
	for (size_t i = 0; i < filters.num; i++)
		filters.array[i]->filter_target =
		    i + 1 < filters.num ? filters.array[i + 1] : source;
}

} // namespace

void vek_source_filter_set_order(vek_source_t *source, vek_source_t *filter,
				 enum vek_order_movement movement)
{
	if (!CORE_PTR_VALID(source) || !CORE_PTR_VALID(filter))
		return;

	pthread_mutex_lock(&source->filter_mutex);
	bool moved = false;
	const size_t idx = da_find(source->filters, &filter, 0);
	if (idx != DARRAY_INVALID) {
		const size_t to = order_target(source, idx, movement);
		if (to != idx) {
			da_erase(source->filters, idx);
			// The index was chosen before the erase and still fits: moving 0 to 2 in a list of
			// three leaves two entries, and inserting at 2 appends.
			da_insert(source->filters, to, &filter);
			relink(source);
			moved = true;
		}
	}
	pthread_mutex_unlock(&source->filter_mutex);

	if (moved) {
		calldata_t data;
		calldata_init(&data);
		calldata_set_ptr(&data, "source", source);
		signal_handler_signal(source->context.signals, "reorder_filters", &data);
		calldata_free(&data);
	}
}

size_t vek_source_filter_count(const vek_source_t *source)
{
	return CORE_PTR_VALID(source) ? source->filters.num : 0;
}

void vek_source_enum_filters(vek_source_t *source, vek_source_enum_proc_t callback, void *param)
{
	if (!CORE_PTR_VALID(source))
		return;
	if (!callback) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", __func__, "callback");
		return;
	}

	pthread_mutex_lock(&source->filter_mutex);
	// Runs from the filter next to the source outward, the reverse of index order. The callback is
	// called with the filter mutex held.
	for (size_t i = source->filters.num; i > 0; i--)
		callback(source, source->filters.array[i - 1], param);
	pthread_mutex_unlock(&source->filter_mutex);
}

vek_source_t *vek_source_get_filter_by_name(vek_source_t *source, const char *name)
{
	if (!CORE_PTR_VALID(source) || !CORE_PTR_VALID(name))
		return nullptr;

	vek_source_t *found = nullptr;
	pthread_mutex_lock(&source->filter_mutex);
	for (size_t i = 0; i < source->filters.num; i++) {
		vek_source_t *filter = source->filters.array[i];
		if (filter->context.name && strcmp(filter->context.name, name) == 0) {
			// The reference is taken before the mutex is released, while the list still holds the
			// filter; the caller has to release it.
			found = vek_source_get_ref(filter);
			break;
		}
	}
	pthread_mutex_unlock(&source->filter_mutex);
	return found;
}

// The pointer is borrowed: no reference is added for the caller.
vek_source_t *vek_filter_get_parent(const vek_source_t *filter)
{
	return CORE_PTR_VALID(filter) ? filter->filter_parent : nullptr;
}

vek_source_t *vek_filter_get_target(const vek_source_t *filter)
{
	return CORE_PTR_VALID(filter) ? filter->filter_target : nullptr;
}

vek_data_array_t *vek_source_backup_filters(vek_source_t *source)
{
	if (!CORE_PTR_VALID(source))
		return nullptr;

	vek_data_array_t *array = vek_data_array_create();
	pthread_mutex_lock(&source->filter_mutex);
	for (size_t i = 0; i < source->filters.num; i++) {
		vek_data_t *saved = vek_save_source(source->filters.array[i]);
		vek_data_array_push_back(array, saved);
		vek_data_release(saved);
	}
	pthread_mutex_unlock(&source->filter_mutex);
	return array;
}

void vek_source_restore_filters(vek_source_t *source, vek_data_array_t *array)
{
	if (!CORE_PTR_VALID(source) || !CORE_PTR_VALID(array))
		return;

	DARRAY(vek_source_t *) taken;
	da_init(taken);
	pthread_mutex_lock(&source->filter_mutex);
	// Taking the whole list out lets the matching and loading below run without the filter mutex;
	// until the new list is stored, the source has no filters.
	da_move(taken, source->filters);
	for (size_t i = 0; i < taken.num; i++) {
		taken.array[i]->filter_parent = nullptr;
		taken.array[i]->filter_target = nullptr;
	}
	pthread_mutex_unlock(&source->filter_mutex);

	DARRAY(vek_source_t *) restored;
	da_init(restored);
	const size_t count = vek_data_array_count(array);
	for (size_t i = 0; i < count; i++) {
		vek_data_t *saved = vek_data_array_item(array, i);
		const char *name = vek_data_get_string(saved, "name");
		vek_source_t *filter = nullptr;
		for (size_t j = 0; j < taken.num && !filter; j++) {
			if (strcmp(taken.array[j]->context.name, name) == 0)
				filter = vek_source_get_ref(taken.array[j]);
		}
		if (!filter)
			filter = vek_load_source(saved);
		vek_data_release(saved);
		// A filter that fails to load is left out, so the links below follow the restored list and
		// not the saved count.
		if (filter)
			da_push_back(restored, &filter);
	}

	for (size_t i = 0; i < restored.num; i++) {
		restored.array[i]->filter_parent = source;
		restored.array[i]->filter_target =
		    i + 1 < restored.num ? restored.array[i + 1] : source;
	}

	pthread_mutex_lock(&source->filter_mutex);
	da_move(source->filters, restored);
	pthread_mutex_unlock(&source->filter_mutex);

	// Drops the references the old list held. A reused filter lives on through the one taken
	// during matching.
	for (size_t i = 0; i < taken.num; i++)
		vek_source_release(taken.array[i]);
	da_free(taken);
}
