/* Saved source records: a source with its audio, deinterlacing, hotkey and
 * filter state as one settings tree, and back into a live source, also when
 * the plug-in of its kind is missing. */

#include "vek-internal.h"
#include "vek-source-audio.h"
#include "vek-group-nesting.hpp"
#include "vek-scene.h"
#include "util/saved-enum.hpp"

#include <unordered_set>

#include <vector>

namespace
{

/* 28.1.2; older records than 23.2.2 predate monitoring by default. */
constexpr uint32_t saved_version = VEK_SOURCE_CURRENT_VERSION;
// The major version is in the top byte, the minor in the next and the patch in the low sixteen
// bits: 0x17 is 23, 0x02 is 2 and 0x0002 is 2.
constexpr uint32_t monitoring_default_version = 0x17020002u;
// The six lowest bits, one for each mixer.
constexpr uint32_t all_mixers = 0x3f;

/* Filters are records inside records: a damaged file could nest them
 * without end, so deeper levels are not loaded. */
constexpr int max_filter_depth = 8;

// Adds the filter records, or no "filters" key when there are none. vek_save_source calls this
// again for each filter, so filters of filters are saved too, with the parent's lock held around
// the filter's.
void write_filters(vek_source_t *source, vek_data_t *record)
{
	pthread_mutex_lock(&source->filter_mutex);
	if (source->filters.num) {
		vek_data_array_t *filters = vek_data_array_create();
		/* filters[0] is applied last: the first applied is saved first */
		for (size_t i = source->filters.num; i > 0; i--) {
			// Loading adds the records in saved order, each at index 0, so [C, B, A] is written as
			// A, B, C and comes back as [C, B, A].
			vek_data_t *saved = vek_save_source(source->filters.array[i - 1]);
			vek_data_array_push_back(filters, saved);
			vek_data_release(saved);
		}
		vek_data_set_array(record, "filters", filters);
		vek_data_array_release(filters);
	}
	pthread_mutex_unlock(&source->filter_mutex);
}

/* The saved hotkey bindings replace the ones the source was created with;
 * without hotkeys the stored ones are written as they stand. */
vek_data_t *refresh_hotkey_data(vek_source_t *source)
{
	// The result still belongs to the source's context, so the caller must not release it.
	vek_data_t *saved = vek_hotkeys_save_source(source);
	if (saved) {
		vek_data_release(source->context.hotkey_data);
		source->context.hotkey_data = saved;
	}
	return source->context.hotkey_data;
}

/* An unregistered kind keeps both ids it was saved with. */
void keep_unversioned_id(vek_source_t *source, const char *id)
{
	// Only a source that owns its id strings may have them freed and replaced; for the others they
	// are not the source's to free.
	if (!source->owns_kind_id)
		return;
	bfree(const_cast<char *>(source->info.unversioned_id));
	source->info.unversioned_id = bstrdup(id ? id : "");
}

void apply_audio_and_flags(vek_source_t *source, vek_data_t *record)
{
	// Defaults count only where the record has no value. Full volume, centred balance, all mixers
	// and enabled is what a record without these keys loads as.
	vek_data_set_default_double(record, "volume", 1.0);
	vek_data_set_default_double(record, "balance", 0.5);
	vek_data_set_default_int(record, "mixers", all_mixers);
	// The fallback flags are the ones the source was created with.
	vek_data_set_default_int(record, "flags", source->default_flags);
	vek_data_set_default_bool(record, "enabled", true);

	vek_source_set_volume(source, (float)vek_data_get_double(record, "volume"));
	vek_source_set_balance_value(source, (float)vek_data_get_double(record, "balance"));
	vek_source_set_sync_offset(source, vek_data_get_int(record, "sync"));
	vek_source_set_audio_mixers(source, (uint32_t)vek_data_get_int(record, "mixers"));
	vek_source_set_flags(source, (uint32_t)vek_data_get_int(record, "flags"));
	vek_source_set_enabled(source, vek_data_get_bool(record, "enabled"));
	vek_source_set_muted(source, vek_data_get_bool(record, "muted"));
	vek_source_enable_push_to_mute(source, vek_data_get_bool(record, "push-to-mute"));
	vek_source_set_push_to_mute_delay(source,
					  (uint64_t)vek_data_get_int(record, "push-to-mute-delay"));
	vek_source_enable_push_to_talk(source, vek_data_get_bool(record, "push-to-talk"));
	vek_source_set_push_to_talk_delay(source,
					  (uint64_t)vek_data_get_int(record, "push-to-talk-delay"));
	// The stored number is given to saved_enum with the first and last enumerator as its bounds,
	// since a record may hold any integer.
	vek_source_set_deinterlace_mode(
	    source, saved_enum(vek_data_get_int(record, "deinterlace_mode"),
			       VEK_DEINTERLACE_MODE_DISABLE, VEK_DEINTERLACE_MODE_YADIF_2X));
	vek_source_set_deinterlace_field_order(
	    source,
	    saved_enum(vek_data_get_int(record, "deinterlace_field_order"),
		       VEK_DEINTERLACE_FIELD_ORDER_TOP, VEK_DEINTERLACE_FIELD_ORDER_BOTTOM));
}

void apply_monitoring(vek_source_t *source, vek_data_t *record, uint32_t prev_ver)
{
	auto type = saved_enum(vek_data_get_int(record, "monitoring_type"),
			       VEK_MONITORING_TYPE_NONE, VEK_MONITORING_TYPE_MONITOR_AND_OUTPUT);
	// For records from before this version, kinds monitored by default are set to monitor only,
	// with every mixer on. This overrides the saved mixers and so has to run after
	// apply_audio_and_flags. A record without prev_ver reads as 0 and counts as old.
	if (prev_ver < monitoring_default_version &&
	    (vek_source_get_output_flags(source) & VEK_SOURCE_MONITOR_BY_DEFAULT)) {
		vek_source_set_audio_mixers(source, all_mixers);
		type = VEK_MONITORING_TYPE_MONITOR_ONLY;
	}
	vek_source_set_monitoring_type(source, type);
}

void apply_private_settings(vek_source_t *source, vek_data_t *record)
{
	vek_data_t *private_settings = vek_data_get_obj(record, "private_settings");
	// The source is left with a settings object in every case, an empty one if the record has
	// none.
	if (!private_settings)
		private_settings = vek_data_create();
	// The source takes over the new reference, so the one it held before is released first.
	vek_data_release(source->private_settings);
	source->private_settings = private_settings;
}

// Declared ahead because load_record and load_filters call each other.
vek_source_t *load_record(vek_data_t *record, bool is_private, int depth);

void load_filters(vek_source_t *source, vek_data_t *record, int depth)
{
	vek_data_array_t *filters = vek_data_get_array(record, "filters");
	if (!filters)
		return;

	// The loaded source is at depth 0 and its filters at 1. A record at depth 8 still loads, but
	// its own filters do not.
	if (depth >= max_filter_depth) {
		blog(LOG_WARNING, "Filters of '%s' nested too deeply, not loaded",
		     vek_source_get_name(source));
	} else {
		const size_t count = vek_data_array_count(filters);
		for (size_t i = 0; i < count; i++) {
			vek_data_t *saved = vek_data_array_item(filters, i);
			// Filters load as private sources, one level deeper than the source they belong to.
			vek_source_t *filter =
			    saved ? load_record(saved, true, depth + 1) : nullptr;
			vek_data_release(saved);
			if (filter) {
				vek_source_filter_add(source, filter);
				// The filter list has taken its own reference, so the loader's is dropped; a
				// filter the source refused is let go here as well.
				vek_source_release(filter);
			}
		}
	}
	vek_data_array_release(filters);
}

/* The caller's thread (the UI thread when loading a collection); the
 * record gains the defaults it was read with. */
vek_source_t *load_record(vek_data_t *record, bool is_private, int depth)
{
	const char *name = vek_data_get_string(record, "name");
	const char *id = vek_data_get_string(record, "id");
	const char *versioned_id = vek_data_get_string(record, "versioned_id");
	const auto prev_ver = (uint32_t)vek_data_get_int(record, "prev_ver");
	vek_data_t *settings = vek_data_get_obj(record, "settings");
	vek_data_t *hotkeys = vek_data_get_obj(record, "hotkeys");

	// The versioned id names the exact kind; a record without one falls back to the plain id.
	const char *kind = versioned_id && *versioned_id ? versioned_id : id;
	vek_source_t *source =
	    source_create_with_version(kind, name, settings, hotkeys, prev_ver, is_private);
	vek_data_release(hotkeys);

	if (source) {
		// The plain id is restored separately because the source was created from kind, which may
		// be the versioned one.
		keep_unversioned_id(source, id);
		apply_audio_and_flags(source, record);
		apply_monitoring(source, record, prev_ver);
		apply_private_settings(source, record);
		load_filters(source, record, depth);
	}

	vek_data_release(settings);
	return source;
}

/* A group refused for its depth loads as one saved without items. */
void clear_items(vek_source_t *group)
{
	// The settings are changed before vek_source_load2 runs, so the group's kind finds an empty
	// list when it loads.
	vek_data_array_t *none = vek_data_array_create();
	vek_data_set_array(group->context.settings, "items", none);
	vek_data_array_release(none);
}

} // namespace

vek_data_t *vek_save_source(vek_source_t *source)
{
	if (!CORE_PTR_VALID(source))
		return nullptr;

	// This is a reference to the live tree and not a snapshot, so what the kind writes in
	// vek_source_save below ends up in the record as well.
	vek_data_t *settings = vek_source_get_settings(source);
	const float volume = vek_source_get_volume(source);
	const float balance = vek_source_get_balance_value(source);
	const uint32_t mixers = vek_source_get_audio_mixers(source);
	const int64_t sync = vek_source_get_sync_offset(source);
	const uint32_t flags = vek_source_get_flags(source);
	const bool enabled = vek_source_enabled(source);
	const bool muted = vek_source_muted(source);
	const bool push_to_mute = vek_source_push_to_mute_enabled(source);
	const uint64_t push_to_mute_delay = vek_source_get_push_to_mute_delay(source);
	const bool push_to_talk = vek_source_push_to_talk_enabled(source);
	const uint64_t push_to_talk_delay = vek_source_get_push_to_talk_delay(source);
	const enum vek_monitoring_type monitoring = vek_source_get_monitoring_type(source);
	const enum vek_deinterlace_mode deinterlace = vek_source_get_deinterlace_mode(source);
	const enum vek_deinterlace_field_order field_order =
	    vek_source_get_deinterlace_field_order(source);

	/* the kind writes into the same settings tree */
	vek_source_save(source);
	// This also renews the source's stored hotkey data, so saving changes the source and does not
	// only read it.
	vek_data_t *hotkeys = refresh_hotkey_data(source);

	vek_data_t *record = vek_data_create();
	vek_data_set_int(record, "prev_ver", saved_version);
	vek_data_set_string(record, "name", vek_source_get_name(source));
	vek_data_set_string(record, "id", vek_source_get_unversioned_id(source));
	vek_data_set_string(record, "versioned_id", vek_source_get_id(source));
	vek_data_set_obj(record, "settings", settings);
	vek_data_set_int(record, "mixers", mixers);
	vek_data_set_int(record, "sync", sync);
	vek_data_set_int(record, "flags", flags);
	vek_data_set_double(record, "volume", volume);
	vek_data_set_double(record, "balance", balance);
	vek_data_set_bool(record, "enabled", enabled);
	vek_data_set_bool(record, "muted", muted);
	vek_data_set_bool(record, "push-to-mute", push_to_mute);
	vek_data_set_int(record, "push-to-mute-delay", (long long)push_to_mute_delay);
	vek_data_set_bool(record, "push-to-talk", push_to_talk);
	vek_data_set_int(record, "push-to-talk-delay", (long long)push_to_talk_delay);
	vek_data_set_obj(record, "hotkeys", hotkeys);
	vek_data_set_int(record, "deinterlace_mode", deinterlace);
	vek_data_set_int(record, "deinterlace_field_order", field_order);
	vek_data_set_int(record, "monitoring_type", monitoring);
	vek_data_set_obj(record, "private_settings", source->private_settings);

	// Transitions add state of their own, which vek_load_sources hands back through
	// transition_load.
	if (source->info.type == VEK_SOURCE_TYPE_TRANSITION)
		transition_save(source, record);

	write_filters(source, record);
	// The record keeps the settings alive from here on. The record itself belongs to the caller,
	// who releases it.
	vek_data_release(settings);
	return record;
}

vek_source_t *vek_load_source(vek_data_t *data)
{
	// The caller receives the reference from creation. Unlike vek_load_sources, this does not go
	// on to call vek_source_load2.
	return CORE_PTR_VALID(data) ? load_record(data, false, 0) : nullptr;
}

vek_source_t *vek_load_private_source(vek_data_t *data)
{
	return CORE_PTR_VALID(data) ? load_record(data, true, 0) : nullptr;
}

// Works in two passes: first every source is created, then each one is loaded and reported. The
// sources are held until both are done.
void vek_load_sources(vek_data_array_t *array, vek_load_source_cb cb, void *private_data)
{
	if (!vek || !CORE_PTR_VALID(array))
		return;

	const size_t count = vek_data_array_count(array);
	std::vector<vek_source_t *> loaded;
	loaded.reserve(count);

	/* No list lock over the load: the graphics thread takes it every frame
	 * and kinds may be slow to create. Each source is built first and
	 * published in the list under the lock as its creation ends. */
	for (size_t i = 0; i < count; i++) {
		vek_data_t *record = vek_data_array_item(array, i);
		// A failed record leaves a null entry, so that index i in loaded always matches index i in
		// the array for the second pass.
		loaded.push_back(record ? vek_load_source(record) : nullptr);
		vek_data_release(record);
	}

	const deep_groups deep = find_deep_groups(array, max_group_nesting);
	// A set of names makes the test for each source quick; the warning goes out only for the
	// outermost group of each nest.
	const std::unordered_set<std::string> refused(deep.refused.begin(), deep.refused.end());
	for (const std::string &name : deep.outermost)
		blog(LOG_WARNING,
		     "Group '%s' nests groups more than %d levels deep: it and the groups in it "
		     "are loaded empty",
		     name.c_str(), max_group_nesting);

	/* every source exists before any kind loads, so scenes find their items */
	for (size_t i = 0; i < count; i++) {
		vek_source_t *source = loaded[i];
		if (!source)
			continue;
		vek_data_t *record = vek_data_array_item(array, i);
		// Emptying a refused group and restoring a transition both come before vek_source_load2,
		// so the kind loads from the final state.
		if (vek_source_is_group(source) &&
		    refused.count(vek_data_get_string(record, "name")))
			clear_items(source);
		if (source->info.type == VEK_SOURCE_TYPE_TRANSITION)
			transition_load(source, record);
		vek_data_release(record);
		vek_source_load2(source);
		// The source is only lent to the callback, which needs its own reference to keep it beyond
		// this function.
		if (cb)
			cb(private_data, source);
	}

	// The creation references are dropped only after the whole second pass, so every loaded source
	// stays alive while the others look for it.
	for (vek_source_t *source : loaded)
		vek_source_release(source);
}

vek_data_array_t *vek_save_sources_filtered(vek_save_source_filter_cb cb, void *data_)
{
	if (!vek || !cb)
		return nullptr;

	vek_data_array_t *array = vek_data_array_create();

	// The list lock is held for the whole walk, so the callback and the saving of each source run
	// under it.
	pthread_mutex_lock(&vek->data.sources_mutex);
	vek_source_t *source = vek->data.first_source;
	while (source) {
		/* a dying source is skipped; the list cannot change under the lock
		 * but by the release below, which only takes out the held one */
		vek_source_t *held = vek_source_get_ref(source);
		// Filters are left out because write_filters puts them inside their parent's record. The
		// caller's callback is asked last, and only about sources that passed the other tests.
		if (held && held->info.type != VEK_SOURCE_TYPE_FILTER && !held->context.private_ &&
		    !vek_source_removed(held) && !vek_source_is_hidden(held) && cb(data_, held)) {
			vek_data_t *record = vek_save_source(held);
			vek_data_array_push_back(array, record);
			vek_data_release(record);
		}
		// The next pointer must be read before the release, which may free this source if the held
		// reference was the last.
		source = reinterpret_cast<vek_source_t *>(source->context.next);
		vek_source_release(held);
	}
	pthread_mutex_unlock(&vek->data.sources_mutex);

	return array;
}

vek_data_array_t *vek_save_sources(void)
{
	// The callback accepts everything, but filters and private, removed or hidden sources are
	// still left out by the walk itself.
	return vek_save_sources_filtered([](void *, vek_source_t *) { return true; }, nullptr);
}
