/* The filter list of a source: attaching and detaching filters with their
 * parent and target links. */

#include "vek-internal.h"

// An audio-only filter needs just audio from the source. Any other filter must find its video,
// audio and async flags all present, so an async video filter is refused by a source that has only
// video.
bool filter_compatible(const vek_source_t *source, const vek_source_t *filter)
{
	// A source that owns its kind id accepts every filter, whatever its flags.
	if (source->owns_kind_id)
		return true;

	uint32_t required = filter->info.output_flags;
	const uint32_t media = VEK_SOURCE_VIDEO | VEK_SOURCE_AUDIO;
	if ((required & media) == VEK_SOURCE_AUDIO)
		required &= media;
	else
		required &= media | VEK_SOURCE_ASYNC;
	return (source->info.output_flags & required) == required;
}

void vek_source_filter_add(vek_source_t *source, vek_source_t *filter)
{
	if (!CORE_PTR_VALID(source) || !CORE_PTR_VALID(filter))
		return;

	pthread_mutex_lock(&source->filter_mutex);

	if (da_find(source->filters, &filter, 0) != DARRAY_INVALID) {
		blog(LOG_WARNING, "Tried to add a filter that was already present on the source");
		pthread_mutex_unlock(&source->filter_mutex);
		return;
	}

	// The list keeps this reference of its own; a filter from which none can be had is not added.
	vek_source_t *held =
	    filter_compatible(source, filter) ? vek_source_get_ref(filter) : nullptr;
	if (!held) {
		pthread_mutex_unlock(&source->filter_mutex);
		return;
	}

	// The new filter goes to index 0 and draws from the former head: adding C to [B, A] gives C,
	// B, A, then the source.
	held->filter_parent = source;
	held->filter_target = source->filters.num ? source->filters.array[0] : source;
	da_insert(source->filters, 0, &held);

	pthread_mutex_unlock(&source->filter_mutex);

	calldata_t data;
	calldata_init(&data);
	calldata_set_ptr(&data, "source", source);
	calldata_set_ptr(&data, "filter", held);
	signal_handler_signal(source->context.signals, "filter_add", &data);
	calldata_free(&data);

	blog(LOG_DEBUG, "- filter '%s' (%s) added to source '%s'", held->context.name,
	     held->info.id, source->context.name);
}

// On true, the list's reference passes to the caller, who must release it.
bool filter_detach(vek_source_t *source, vek_source_t *filter)
{
	pthread_mutex_lock(&source->filter_mutex);

	size_t idx = da_find(source->filters, &filter, 0);
	if (idx == DARRAY_INVALID) {
		pthread_mutex_unlock(&source->filter_mutex);
		return false;
	}
	// The neighbour that drew from this filter now draws from its target: taking B out of [C, B,
	// A] points C at A.
	if (idx > 0)
		source->filters.array[idx - 1]->filter_target = filter->filter_target;
	da_erase(source->filters, idx);

	pthread_mutex_unlock(&source->filter_mutex);

	calldata_t data;
	calldata_init(&data);
	calldata_set_ptr(&data, "source", source);
	calldata_set_ptr(&data, "filter", filter);
	signal_handler_signal(source->context.signals, "filter_remove", &data);
	calldata_free(&data);

	blog(LOG_DEBUG, "- filter '%s' (%s) removed from source '%s'", filter->context.name,
	     filter->info.id, source->context.name);

	// Both links are still set while the signal and this callback run, and are cleared only
	// afterwards.
	if (filter->info.filter_remove)
		filter->info.filter_remove(filter->context.data, source);

	filter->filter_parent = nullptr;
	filter->filter_target = nullptr;
	return true;
}

void vek_source_filter_remove(vek_source_t *source, vek_source_t *filter)
{
	if (!CORE_PTR_VALID(source) || !CORE_PTR_VALID(filter))
		return;
	if (filter_detach(source, filter))
		vek_source_release(filter);
}
