/* Sources: creation by kind id, duplication, settings, names and flags, and
 * destruction in two stages, the second on the core's destroy queue. */

#include "vek-internal.h"
#include "vek-test-switches.h"
#include "vek-scene.h"
#include "util/atomic.hpp"
#include "util/dstr.h"
#include "util/mutex.h"

#include <cstring>

namespace
{

// Builds sources from registered kinds, copies them and their filters, passes settings, names and
// save/load events to the kind's callbacks, and takes sources apart. Creation fills the context
// with defaults, sets up locks and buffers, runs the kind's create callback, and puts the source
// on the global lists last. Releasing the last reference starts destruction: the first stage
// unhooks the source from lists, filters and callbacks on the releasing thread, and the second,
// queued, waits for remaining users before it frees memory. Private sources raise their signals on
// their own handler and not on the core's.
const char *const source_signals[] = {
    "void destroy(ptr source)",
    "void remove(ptr source)",
    "void save(ptr source)",
    "void load(ptr source)",
    "void activate(ptr source)",
    "void deactivate(ptr source)",
    "void show(ptr source)",
    "void hide(ptr source)",
    "void mute(ptr source, bool muted)",
    "void push_to_mute_changed(ptr source, bool enabled)",
    "void push_to_mute_delay(ptr source, int delay)",
    "void push_to_talk_changed(ptr source, bool enabled)",
    "void push_to_talk_delay(ptr source, int delay)",
    "void enable(ptr source, bool enabled)",
    "void rename(ptr source, string new_name, string prev_name)",
    "void volume(ptr source, in out float volume)",
    "void update_properties(ptr source)",
    "void update_flags(ptr source, int flags)",
    "void audio_sync(ptr source, int out int offset)",
    "void audio_balance(ptr source, in out float balance)",
    "void audio_mixers(ptr source, in out int mixers)",
    "void audio_monitoring(ptr source, int type)",
    "void audio_activate(ptr source)",
    "void audio_deactivate(ptr source)",
    "void filter_add(ptr source, ptr filter)",
    "void filter_remove(ptr source, ptr filter)",
    "void reorder_filters(ptr source)",
    "void transition_start(ptr source)",
    "void transition_video_stop(ptr source)",
    "void transition_stop(ptr source)",
    "void media_play(ptr source)",
    "void media_pause(ptr source)",
    "void media_restart(ptr source)",
    "void media_stopped(ptr source)",
    "void media_next(ptr source)",
    "void media_previous(ptr source)",
    "void media_started(ptr source)",
    "void media_ended(ptr source)",
};

const char *name_text(const vek_source_t *source)
{
	return source->context.name ? source->context.name : "";
}

bool is_private(const vek_source_t *source)
{
	return source->context.private_;
}

// Declares the whole list even after one declaration fails, and reports the failure at the end;
// create_source then abandons the source.
bool declare_signals(vek_source_t *source)
{
	bool success = true;
	for (const char *decl : source_signals)
		if (!signal_handler_add(source->context.signals, decl))
			success = false;
	return success;
}

bool init_mutexes(vek_source_t *source)
{
	// filter_mutex is recursive because vek_source_load2 keeps it locked while it runs the
	// filters' load callbacks and signal handlers, and code reached from there may lock it again
	// on the same thread. The other mutexes are plain, so a thread must not lock one of them
	// twice.
	if (mutex_init_recursive(&source->filter_mutex) != 0)
		return false;
	pthread_mutex_t *plain[] = {
	    &source->audio_actions_mutex, &source->audio_buf_mutex, &source->audio_mutex,
	    &source->audio_cb_mutex,      &source->async_mutex,     &source->caption_cb_mutex,
	};
	for (pthread_mutex_t *mutex : plain)
		if (pthread_mutex_init(mutex, nullptr) != 0)
			return false;
	return true;
}

/* The mix tracks and the audio_mix block, each one allocation split into
 * planes of one tick. */
void allocate_audio_blocks(vek_source_t *source)
{
	const uint32_t flags = source->info.output_flags;
	const size_t plane = AUDIO_OUTPUT_FRAMES;

	// Composite kinds get the mix planes too, even without the audio flag. For other kinds the
	// pointers stay null from the zeroed allocation.
	if (flags & (VEK_SOURCE_AUDIO | VEK_SOURCE_COMPOSITE)) {
		size_t size = sizeof(float) * plane * MAX_AUDIO_MIXES * MAX_AUDIO_CHANNELS;
		auto *block = static_cast<float *>(core_zalloc(size));
		for (size_t mix = 0; mix < MAX_AUDIO_MIXES; mix++)
			for (size_t ch = 0; ch < MAX_AUDIO_CHANNELS; ch++)
				source->audio_output_buf[mix][ch] =
				    block + (mix * MAX_AUDIO_CHANNELS + ch) * plane;
	}
	if (source->info.audio_mix) {
		size_t size = sizeof(float) * plane * MAX_AUDIO_CHANNELS;
		auto *block = static_cast<float *>(core_zalloc(size));
		for (size_t ch = 0; ch < MAX_AUDIO_CHANNELS; ch++)
			source->audio_mix_buf[ch] = block + ch * plane;
	}
}

bool init_state(vek_source_t *source)
{
	struct vek_test_switches *test = test_switches();
	// The exchange clears the switch as it reads it, so one request makes one creation fail and
	// the next one proceeds normally.
	if (test && test->fail_next_source_init.exchange(false))
		return false;

	// Volumes need explicit values because the zeroed struct would otherwise start the source
	// silent.
	source->user_volume = 1.0f;
	source->volume = 1.0f;
	source->sync_offset = 0;
	source->balance = 0.5f;
	source->audio_active = true;

	if (!init_mutexes(source))
		return false;

	allocate_audio_blocks(source);

	if (source->info.type == VEK_SOURCE_TYPE_TRANSITION && !transition_init(source))
		return false;

	// Has to come before the kind's create callback, which receives the source pointer and may
	// already take and release references through the control block. A source that fails earlier
	// has no control block, which is why create_source destroys it directly instead of releasing
	// it.
	context_init_control(&source->context, source,
			     reinterpret_cast<vek_destroy_cb>(vek_source_destroy));

	source->deinterlace_top_first = true;
	source->audio_mixers = 0xFF;
	source->private_settings = vek_data_create();
	return true;
}

void register_audio_hotkeys(vek_source_t *source)
{
	char **texts = vek->hotkeys.translations;

	source->mute_unmute_key = vek_hotkey_pair_register_source(
	    source, "libvek.mute", texts[HOTKEY_TEXT_MUTE], "libvek.unmute",
	    texts[HOTKEY_TEXT_UNMUTE], source_mute_hotkey, source_unmute_hotkey, source, source);
	source->push_to_mute_key = vek_hotkey_register_source(source, "libvek.push-to-mute",
							      texts[HOTKEY_TEXT_PUSH_TO_MUTE],
							      source_push_to_mute_hotkey, source);
	source->push_to_talk_key = vek_hotkey_register_source(source, "libvek.push-to-talk",
							      texts[HOTKEY_TEXT_PUSH_TO_TALK],
							      source_push_to_talk_hotkey, source);
}

// Pushes the source at the head of the list. prev_next_audio_source holds the address of whichever
// pointer leads to this source, be it the list head or the previous source's next field, so
// unlinking needs neither a search nor a special case for the head.
void link_audio_source(vek_source_t *source)
{
	pthread_mutex_lock(&vek->data.audio_sources_mutex);
	source->next_audio_source = vek->data.first_audio_source;
	source->prev_next_audio_source = &vek->data.first_audio_source;
	if (vek->data.first_audio_source)
		vek->data.first_audio_source->prev_next_audio_source = &source->next_audio_source;
	vek->data.first_audio_source = source;
	pthread_mutex_unlock(&vek->data.audio_sources_mutex);
}

// Callable for sources that were never linked: their back pointer is null and nothing happens.
// vek_source_destroy relies on this, as it calls here for every kind. Clearing both links makes a
// second call do nothing as well.
void unlink_audio_source(vek_source_t *source)
{
	pthread_mutex_lock(&vek->data.audio_sources_mutex);
	if (source->prev_next_audio_source) {
		*source->prev_next_audio_source = source->next_audio_source;
		if (source->next_audio_source)
			source->next_audio_source->prev_next_audio_source =
			    source->prev_next_audio_source;
		source->prev_next_audio_source = nullptr;
		source->next_audio_source = nullptr;
	}
	pthread_mutex_unlock(&vek->data.audio_sources_mutex);
}

// Common path of the public, private and versioned creators. Returns a source that carries one
// reference owned by the caller, or null when the core is down, the id is null or setup fails. A
// kind that is unknown, or whose create callback returns null, still yields a source, with null
// context.data; callers must not take a non-null result as proof that the kind works.
vek_source_t *create_source(const char *id, const char *name, vek_data_t *settings,
			    vek_data_t *hotkey_data, bool private_, uint32_t last_version)
{
	if (!vek || !CORE_PTR_VALID(id))
		return nullptr;

	auto *source = static_cast<vek_source_t *>(core_zalloc(sizeof(vek_source_t)));

	const struct vek_source_info *info = get_source_info(id);
	if (!info) {
		blog(LOG_ERROR, "Source ID '%s' not found", id);
		// An unknown kind leaves the info struct zeroed except for these two strings, so it has no
		// callbacks and no output flags. The strings are the source's own copies, and owns_kind_id
		// tells the second destruction stage to free them; for a known kind they belong to the
		// registered info.
		source->info.id = bstrdup(id);
		source->info.unversioned_id = bstrdup(id);
		source->owns_kind_id = true;
	} else {
		// The info is copied by value, so later changes to the registered kind, such as
		// vek_enable_source_type, do not reach sources that already exist.
		source->info = *info;
		if (info->type == VEK_SOURCE_TYPE_FILTER)
			private_ = true;
	}

	source->last_version = last_version;
	// Zero is not the invalid id, and destruction unregisters these three without checking whether
	// they were registered. They are set before the first jump to the fail label for that reason.
	source->mute_unmute_key = VEK_INVALID_HOTKEY_PAIR_ID;
	source->push_to_mute_key = VEK_INVALID_HOTKEY_ID;
	source->push_to_talk_key = VEK_INVALID_HOTKEY_ID;

	if (!context_data_init(&source->context, VEK_OBJ_TYPE_SOURCE, settings, name, hotkey_data,
			       private_))
		goto fail;
	if (!declare_signals(source))
		goto fail;

	// Defaults go in before the create callback reads the settings. Both callbacks run here if a
	// kind has both, whereas kind_defaults calls just one and prefers get_defaults2.
	if (info) {
		if (info->get_defaults)
			info->get_defaults(source->context.settings);
		if (info->get_defaults2)
			info->get_defaults2(info->type_data, source->context.settings);
	}

	if (!init_state(source))
		goto fail;

	if (!private_ && source->info.type == VEK_SOURCE_TYPE_INPUT &&
	    (source->info.output_flags & VEK_SOURCE_AUDIO))
		register_audio_hotkeys(source);

	if (info && info->create)
		source->context.data = info->create(source->context.settings, source);
	// A known kind without a create callback is allowed to have no data, so null is reported only
	// for an unknown kind or a create that returned nothing. Creation carries on in either case.
	if ((!info || info->create) && !source->context.data)
		blog(LOG_ERROR, "Failed to create source '%s'!", name_text(source));

	blog(LOG_DEBUG, "%ssource '%s' (%s) created", private_ ? "private " : "", name_text(source),
	     id);

	// Copied after the create callback so that a kind can call vek_source_set_default_flags from
	// inside it and have the value take effect here.
	source->flags = source->default_flags;
	source->enabled = true;

	// Raised before the source is inserted into the core's source list, so a handler should use
	// the pointer it is given rather than look the source up there.
	if (!private_) {
		calldata_t data;
		calldata_init(&data);
		calldata_set_ptr(&data, "source", source);
		signal_handler_signal(vek->signals, "source_create", &data);
		calldata_free(&data);
	}

	if (source->info.output_flags & VEK_SOURCE_AUDIO)
		link_audio_source(source);

	// Comes last so that threads walking the source list meet a source whose callbacks, flags and
	// buffers are already set up.
	context_data_insert(&source->context, &vek->data.sources_mutex, &vek->data.first_source);
	return source;

fail:
	// Goes through the regular two-stage destruction, so both stages must cope with a source that
	// is only partly set up: null data, null buffers and invalid hotkey ids.
	blog(LOG_ERROR, "vek_source_create failed");
	vek_source_destroy(source);
	return nullptr;
}

/* ------------------------------------------------------------------------- */
/* Second destruction stage, one step per group of the object */

void free_audio_state(vek_source_t *source)
{
	audio_monitor_destroy(source->monitor);
	source->monitor = nullptr;

	vek_hotkey_unregister(source->push_to_talk_key);
	vek_hotkey_unregister(source->push_to_mute_key);
	vek_hotkey_pair_unregister(source->mute_unmute_key);
}

/* Graphics thread objects; entered when graphics exists. */
void free_graphics_state(vek_source_t *source)
{
	source_free_video(source);
	// Skips entering the graphics context when neither render target was made, as with a source
	// that never needed one.
	if (!source->filter_texrender && !source->color_space_texrender)
		return;

	vek_enter_graphics();
	gs_texrender_destroy(source->filter_texrender);
	gs_texrender_destroy(source->color_space_texrender);
	vek_leave_graphics();
	source->filter_texrender = nullptr;
	source->color_space_texrender = nullptr;
}

void free_audio_buffers(vek_source_t *source)
{
	for (size_t i = 0; i < MAX_AV_PLANES; i++)
		bfree(source->audio_data.data[i]);
	for (struct ring_buffer &ring : source->audio_input_buf)
		ring_buffer_free(&ring);
	audio_resampler_destroy(source->resampler);
	// Each buffer set is one allocation, so freeing its first plane frees all of them; freeing the
	// other plane pointers would corrupt the heap.
	bfree(source->audio_output_buf[0][0]);
	bfree(source->audio_mix_buf[0]);

	if (source->info.type == VEK_SOURCE_TYPE_TRANSITION)
		transition_free(source);
}

// Runs after the other groups have been freed, since destroying the mutexes means nothing may lock
// this source any more.
void free_lists_and_locks(vek_source_t *source)
{
	da_free(source->audio_actions);
	da_free(source->audio_cb_list);
	da_free(source->caption_cb_list);
	da_free(source->filters);

	pthread_mutex_destroy(&source->filter_mutex);
	pthread_mutex_destroy(&source->audio_actions_mutex);
	pthread_mutex_destroy(&source->audio_buf_mutex);
	pthread_mutex_destroy(&source->audio_cb_mutex);
	pthread_mutex_destroy(&source->audio_mutex);
	pthread_mutex_destroy(&source->caption_cb_mutex);
	pthread_mutex_destroy(&source->async_mutex);
}

/* Destroy queue thread. */
void destroy_stage_two(void *param)
{
	auto *source = static_cast<vek_source_t *>(param);

	/* A thread that holds the list lock (a tick, an enumeration) may
	 * still be using the source. */
	if (source->context.mutex)
		context_data_wait(&source->context);

	// Handlers run before the kind's data is destroyed, so they can still query the source. The
	// signal handler itself may be missing if creation failed early.
	if (source->context.signals) {
		calldata_t data;
		calldata_init(&data);
		calldata_set_ptr(&data, "source", source);
		if (!is_private(source))
			signal_handler_signal(vek->signals, "source_destroy", &data);
		signal_handler_signal(source->context.signals, "destroy", &data);
		calldata_free(&data);
	}

	if (source->context.data && source->info.destroy)
		source->info.destroy(source->context.data);
	source->context.data = nullptr;

	// Logged before context_data_free, because the name belongs to the context.
	blog(LOG_DEBUG, "%ssource '%s' destroyed", is_private(source) ? "private " : "",
	     name_text(source));

	free_audio_state(source);
	free_graphics_state(source);
	free_audio_buffers(source);
	free_lists_and_locks(source);

	vek_data_release(source->private_settings);
	context_data_free(&source->context);
	// The struct goes last: the ids, the ownership flag and the context are all read from it up to
	// this point.
	if (source->owns_kind_id) {
		bfree(const_cast<char *>(source->info.id));
		bfree(const_cast<char *>(source->info.unversioned_id));
	}
	bfree(source);
}

// Sends one signal under two names: the global one on the core's handler first, then the local one
// on the source. A null global name, or a private source, limits it to the local one. The source
// must stay referenced while the handlers run.
void raise_source_signal(vek_source_t *source, const char *local, const char *global)
{
	calldata_t data;
	calldata_init(&data);
	calldata_set_ptr(&data, "source", source);
	if (global && !is_private(source))
		signal_handler_signal(vek->signals, global, &data);
	signal_handler_signal(source->context.signals, local, &data);
	calldata_free(&data);
}

/* ------------------------------------------------------------------------- */
/* Filter copies */

/* Caller holds no filter lock of dst. */
bool filter_name_taken(vek_source_t *dst, const char *name)
{
	bool taken = false;
	pthread_mutex_lock(&dst->filter_mutex);
	for (size_t i = 0; i < dst->filters.num && !taken; i++) {
		const char *other = dst->filters.array[i]->context.name;
		taken = strcmp(other ? other : "", name ? name : "") == 0;
	}
	pthread_mutex_unlock(&dst->filter_mutex);
	return taken;
}

// Adds a copy of one filter to dst under a name not yet used there. If dst has "Blur" and "Blur
// 2", a copy of "Blur" tries those two names and settles on "Blur 3". When duplication fails, dst
// is left unchanged.
void copy_filter(vek_source_t *dst, vek_source_t *filter, bool private_)
{
	const char *base = filter->context.name ? filter->context.name : "";
	struct dstr name = {};
	dstr_copy(&name, base);
	for (int n = 2; filter_name_taken(dst, name.text); n++)
		dstr_printf(&name, "%s %d", base, n);

	vek_source_t *copy = vek_source_duplicate(filter, name.text, private_);
	if (copy) {
		vek_source_set_enabled(copy, vek_source_enabled(filter));
		vek_source_filter_add(dst, copy);
		// Gives up the reference from the duplication; dst keeps the filter through the reference
		// that vek_source_destroy releases after detaching it.
		vek_source_release(copy);
	}
	dstr_free(&name);
}

// Works from a referenced snapshot of src's filters instead of holding its lock while copying.
// Copying creates sources and locks dst, and holding both locks would tie the two sources to a
// lock order. The snapshot also keeps the loop finite when dst and src are the same source.
void duplicate_filters(vek_source_t *dst, vek_source_t *src, bool private_)
{
	DARRAY(vek_source_t *) held = {};

	pthread_mutex_lock(&src->filter_mutex);
	da_reserve(held, src->filters.num);
	for (size_t i = 0; i < src->filters.num; i++) {
		// No reference can be had for a filter that is already being destroyed; it is left out of
		// the copy.
		vek_source_t *filter = vek_source_get_ref(src->filters.array[i]);
		if (filter)
			da_push_back(held, &filter);
	}
	pthread_mutex_unlock(&src->filter_mutex);

	/* The first-applied filter is the last element: copied first, it
	 * ends up applied first on dst as well. */
	for (size_t i = held.num; i > 0; i--) {
		copy_filter(dst, held.array[i - 1], private_);
		vek_source_release(held.array[i - 1]);
	}
	da_free(held);
}

bool is_kind(const vek_source_t *source, const char *id)
{
	return source->info.id && strcmp(source->info.id, id) == 0;
}

} // namespace

/* ------------------------------------------------------------------------- */
/* Kinds */

const struct vek_source_info *get_source_info(const char *id)
{
	if (!vek || !id)
		return nullptr;
	for (size_t i = 0; i < vek->source_types.num; i++) {
		const struct vek_source_info *info = &vek->source_types.array[i];
		if (strcmp(info->id, id) == 0)
			return info;
	}
	return nullptr;
}

const char *vek_source_get_display_name(const char *id)
{
	const struct vek_source_info *info = get_source_info(id);
	return info && info->get_name ? info->get_name(info->type_data) : nullptr;
}

uint32_t vek_get_source_output_flags(const char *id)
{
	const struct vek_source_info *info = get_source_info(id);
	return info ? info->output_flags : 0;
}

uint32_t vek_source_get_icon_type(const char *id)
{
	const struct vek_source_info *info = get_source_info(id);
	return info ? info->icon_type : 0;
}

static vek_data_t *kind_defaults(const struct vek_source_info *info)
{
	vek_data_t *settings = vek_data_create();
	if (info->get_defaults2)
		info->get_defaults2(info->type_data, settings);
	else if (info->get_defaults)
		info->get_defaults(settings);
	return settings;
}

vek_data_t *vek_get_source_defaults(const char *id)
{
	const struct vek_source_info *info = get_source_info(id);
	return info ? kind_defaults(info) : nullptr;
}

vek_properties_t *vek_get_source_properties(const char *id)
{
	const struct vek_source_info *info = get_source_info(id);
	if (!info || (!info->get_properties && !info->get_properties2))
		return nullptr;

	// No source exists yet, so the callbacks get null in place of instance data and must accept
	// it. The defaults are then applied so that the properties match what a new source would start
	// with.
	vek_properties_t *props = info->get_properties2
				      ? info->get_properties2(nullptr, info->type_data)
				      : info->get_properties(nullptr);
	vek_data_t *defaults = kind_defaults(info);
	vek_properties_apply_settings(props, defaults);
	vek_data_release(defaults);
	return props;
}

bool vek_is_source_configurable(const char *id)
{
	const struct vek_source_info *info = get_source_info(id);
	return info && (info->get_properties || info->get_properties2);
}

// Changes the registered kind in place, which is why the const is cast away. An unknown id is
// ignored.
void vek_enable_source_type(const char *id, bool enable)
{
	auto *info = const_cast<struct vek_source_info *>(get_source_info(id));
	if (!info)
		return;
	if (enable)
		info->output_flags &= ~VEK_SOURCE_CAP_DISABLED;
	else
		info->output_flags |= VEK_SOURCE_CAP_DISABLED;
}

/* ------------------------------------------------------------------------- */
/* Creation and duplication */

vek_source_t *vek_source_create(const char *id, const char *name, vek_data_t *settings,
				vek_data_t *hotkey_data)
{
	return create_source(id, name, settings, hotkey_data, false, VEK_SOURCE_CURRENT_VERSION);
}

vek_source_t *vek_source_create_private(const char *id, const char *name, vek_data_t *settings)
{
	return create_source(id, name, settings, nullptr, true, VEK_SOURCE_CURRENT_VERSION);
}

vek_source_t *source_create_with_version(const char *id, const char *name, vek_data_t *settings,
					 vek_data_t *hotkey_data, uint32_t last_vek_version,
					 bool is_private)
{
	return create_source(id, name, settings, hotkey_data, is_private, last_vek_version);
}

// Returns a reference the caller must release, but not necessarily a new source: a public
// duplicate of a scene, or any source flagged as not to be duplicated, gives back the original.
// Groups are always copied, and scene-type sources with any other id yield null.
vek_source_t *vek_source_duplicate(vek_source_t *source, const char *new_name, bool create_private)
{
	if (!CORE_PTR_VALID(source))
		return nullptr;

	if (source->info.type == VEK_SOURCE_TYPE_SCENE) {
		const bool scene = is_kind(source, "scene");
		if (scene && !create_private)
			return vek_source_get_ref(source);
		if (!scene && !is_kind(source, "group"))
			return nullptr;

		auto *data = static_cast<vek_scene_t *>(source->context.data);
		vek_scene_t *copy = vek_scene_duplicate(data, new_name,
							create_private ? VEK_SCENE_DUP_PRIVATE_COPY
								       : VEK_SCENE_DUP_COPY);
		return copy ? vek_scene_get_source(copy) : nullptr;
	}

	if (source->info.output_flags & VEK_SOURCE_DO_NOT_DUPLICATE)
		return vek_source_get_ref(source);

	// The copy gets its own settings object, so a later update of one source leaves the other as
	// it was. Passing null for hotkey data means key bindings are not carried over.
	vek_data_t *settings = vek_data_create();
	vek_data_apply(settings, source->context.settings);

	vek_source_t *copy = create_source(source->info.id, new_name, settings, nullptr,
					   create_private, VEK_SOURCE_CURRENT_VERSION);
	if (copy) {
		copy->audio_mixers = source->audio_mixers;
		// These fields can change on other threads while the copy is made, hence the atomic loads.
		// They are read one at a time, so the set is not a single consistent snapshot.
		copy->sync_offset = atomic_of(source->sync_offset).load();
		copy->user_volume = atomic_of(source->user_volume).load();
		copy->user_muted = atomic_of(source->user_muted).load();
		copy->volume = atomic_of(source->volume).load();
		copy->muted = atomic_of(source->muted).load();
		copy->flags = source->flags;
		vek_data_apply(copy->private_settings, source->private_settings);

		// Filters have no filters of their own to copy, and stopping here also ends the recursion
		// through copy_filter.
		if (source->info.type != VEK_SOURCE_TYPE_FILTER)
			duplicate_filters(copy, source, create_private);
	}

	vek_data_release(settings);
	return copy;
}

void vek_source_copy_filters(vek_source_t *dst, vek_source_t *src)
{
	if (!core_ptr_valid(dst, "dst", __func__) || !core_ptr_valid(src, "src", __func__))
		return;
	duplicate_filters(dst, src, is_private(dst));
}

// The copy is made private even when dst is public, unlike vek_source_copy_filters, which follows
// dst.
void vek_source_copy_single_filter(vek_source_t *dst, vek_source_t *filter)
{
	if (!core_ptr_valid(dst, "dst", __func__) || !core_ptr_valid(filter, "filter", __func__))
		return;
	if (!filter_compatible(dst, filter))
		return;
	copy_filter(dst, filter, true);
}

/* ------------------------------------------------------------------------- */
/* References and destruction */

void vek_source_release(vek_source_t *source)
{
	if (!source)
		return;
	if (!vek) {
		blog(LOG_WARNING, "Tried to release a source when the VEK core is shut down!");
		return;
	}

	// Read before the decrement, because once destruction is queued the other thread may free the
	// source at any moment. The control block outlives it until the weak release below.
	struct vek_weak_object *control = source->context.control;
	// The counter holds the references beyond the first, and fetch_sub returns the old value. With
	// two owners it is 1: the first release sees 1 and stops, the second sees 0 and destroys.
	if (atomic_of(control->refs).fetch_sub(1) == 0) {
		vek_source_destroy(source);
		vek_weak_object_release(control);
	}
}

/* Releasing thread; the second stage runs on the destroy queue. */
void vek_source_destroy(struct vek_source *source)
{
	if (!core_ptr_valid(source, "source", "vek_source_destroy"))
		return;

	// The exchange lets just one caller through, even if two threads arrive together; a second
	// pass would queue the freeing twice.
	if (atomic_of(source->destroying).exchange(1) == 1) {
		blog(LOG_ERROR, "Double destroy just occurred. Something called addref on a "
				"source after it was already fully released, I guess.");
		return;
	}

	if (source->info.output_flags & VEK_SOURCE_AUDIO) {
		pthread_mutex_lock(&source->audio_cb_mutex);
		// Emptied under the lock, so an audio thread in the middle of the list finishes first and
		// later passes find no callbacks.
		da_free(source->audio_cb_list);
		pthread_mutex_unlock(&source->audio_cb_mutex);
	}

	pthread_mutex_lock(&source->caption_cb_mutex);
	da_free(source->caption_cb_list);
	pthread_mutex_unlock(&source->caption_cb_mutex);

	if (source->info.type == VEK_SOURCE_TYPE_TRANSITION)
		vek_transition_clear(source);

	unlink_audio_source(source);

	// A filter destroyed while still attached is taken out of its parent's list, which would
	// otherwise keep a dangling pointer.
	if (source->filter_parent)
		filter_detach(source->filter_parent, source);

	while (source->filters.num) {
		vek_source_t *filter = source->filters.array[0];
		// The reference is released only when this call did the detaching, so a filter removed
		// elsewhere at the same time is not released twice.
		if (filter_detach(source, filter))
			vek_source_release(filter);
	}

	// Has to precede queueing: once off the list, the source cannot be found by new walks, and the
	// second stage only has to wait for those already under way.
	context_data_remove(&source->context);

	os_task_queue_queue_task(vek->destruction_task_thread, destroy_stage_two, source);
}

// Marks the source and announces it once; repeated calls return early. It frees nothing itself:
// holders are expected to react to the signal by releasing their references. The extra reference
// keeps the source alive while handlers do so.
void vek_source_remove(vek_source_t *source)
{
	if (!CORE_PTR_VALID(source))
		return;
	if (atomic_of(source->destroying).load() || atomic_of(source->removed).exchange(true))
		return;

	vek_source_t *held = vek_source_get_ref(source);
	if (held) {
		raise_source_signal(held, "remove", "source_remove");
		vek_source_release(held);
	}
}

bool vek_source_removed(const vek_source_t *source)
{
	// A null source counts as removed, so callers drop it like one that is gone.
	return CORE_PTR_VALID(source) ? atomic_of(source->removed).load() : true;
}

/* ------------------------------------------------------------------------- */
/* Settings */

vek_data_t *vek_source_get_settings(const vek_source_t *source)
{
	if (!CORE_PTR_VALID(source))
		return nullptr;
	vek_data_addref(source->context.settings);
	return source->context.settings;
}

/* Video sources take settings at their next tick, on the graphics thread. */
static void apply_update(vek_source_t *source)
{
	// The counter only records that an update is due. The settings are already merged by then, so
	// several calls before the tick are all visible to the kind when it reads them.
	if (source->info.output_flags & VEK_SOURCE_VIDEO)
		atomic_of(source->pending_updates).fetch_add(1);
	else if (source->context.data && source->info.update)
		source->info.update(source->context.data, source->context.settings);
}

// Merges the given values over the current ones and keeps keys that are not mentioned;
// vek_source_reset_settings clears first. Null settings still trigger the kind's update with what
// is stored.
void vek_source_update(vek_source_t *source, vek_data_t *settings)
{
	if (!CORE_PTR_VALID(source))
		return;
	if (settings)
		vek_data_apply(source->context.settings, settings);
	apply_update(source);
}

void vek_source_reset_settings(vek_source_t *source, vek_data_t *settings)
{
	if (!CORE_PTR_VALID(source))
		return;
	vek_data_clear(source->context.settings);
	if (settings)
		vek_data_apply(source->context.settings, settings);
	apply_update(source);
}

vek_properties_t *vek_source_properties(const vek_source_t *source)
{
	if (!CORE_PTR_VALID(source) || !source->context.data)
		return nullptr;

	vek_properties_t *props = nullptr;
	if (source->info.get_properties2)
		props = source->info.get_properties2(source->context.data, source->info.type_data);
	else if (source->info.get_properties)
		props = source->info.get_properties(source->context.data);
	if (props)
		vek_properties_apply_settings(props, source->context.settings);
	return props;
}

bool vek_source_configurable(const vek_source_t *source)
{
	return CORE_PTR_VALID(source) && source->context.data &&
	       (source->info.get_properties || source->info.get_properties2);
}

void vek_source_update_properties(vek_source_t *source)
{
	if (CORE_PTR_VALID(source))
		raise_source_signal(source, "update_properties", nullptr);
}

/* ------------------------------------------------------------------------- */
/* Queries */

const char *vek_source_get_id(const vek_source_t *source)
{
	return CORE_PTR_VALID(source) ? source->info.id : nullptr;
}

const char *vek_source_get_unversioned_id(const vek_source_t *source)
{
	return CORE_PTR_VALID(source) ? source->info.unversioned_id : nullptr;
}

enum vek_source_type vek_source_get_type(const vek_source_t *source)
{
	return CORE_PTR_VALID(source) ? source->info.type : VEK_SOURCE_TYPE_INPUT;
}

uint32_t vek_source_get_output_flags(const vek_source_t *source)
{
	return CORE_PTR_VALID(source) ? source->info.output_flags : 0;
}

void *vek_source_get_type_data(const vek_source_t *source)
{
	return CORE_PTR_VALID(source) ? source->info.type_data : nullptr;
}

uint32_t vek_source_get_last_vek_version(const vek_source_t *source)
{
	return CORE_PTR_VALID(source) ? source->last_version : 0;
}

const char *vek_source_get_name(const vek_source_t *source)
{
	return CORE_PTR_VALID(source) ? source->context.name : nullptr;
}

// An unchanged name raises no signal, but an empty or null one goes on to context_data_setname.
// The old name is copied first because the context may replace its string, and the new one is read
// back from the context since it may differ from the request.
void vek_source_set_name(vek_source_t *source, const char *name)
{
	if (!CORE_PTR_VALID(source))
		return;
	if (name && *name && source->context.name && strcmp(name, source->context.name) == 0)
		return;

	char *prev = bstrdup(source->context.name ? source->context.name : "");
	context_data_setname(&source->context, name);

	calldata_t data;
	calldata_init(&data);
	calldata_set_ptr(&data, "source", source);
	calldata_set_string(&data, "new_name", source->context.name);
	calldata_set_string(&data, "prev_name", prev);
	if (!is_private(source))
		signal_handler_signal(vek->signals, "source_rename", &data);
	signal_handler_signal(source->context.signals, "rename", &data);
	calldata_free(&data);
	bfree(prev);
}

uint32_t vek_source_get_flags(const vek_source_t *source)
{
	return CORE_PTR_VALID(source) ? source->flags : 0;
}

void vek_source_set_flags(vek_source_t *source, uint32_t flags)
{
	// No signal when nothing changes, unlike vek_source_set_enabled, which signals on each call.
	if (!CORE_PTR_VALID(source) || flags == source->flags)
		return;

	source->flags = flags;
	calldata_t data;
	calldata_init(&data);
	calldata_set_ptr(&data, "source", source);
	calldata_set_int(&data, "flags", flags);
	signal_handler_signal(source->context.signals, "update_flags", &data);
	calldata_free(&data);
}

// Affects the live flags only when called from the kind's create callback, since create_source
// copies the default once, right after it.
void vek_source_set_default_flags(vek_source_t *source, uint32_t flags)
{
	if (CORE_PTR_VALID(source))
		source->default_flags = flags;
}

bool vek_source_enabled(const vek_source_t *source)
{
	return CORE_PTR_VALID(source) && atomic_of(source->enabled).load();
}

void vek_source_set_enabled(vek_source_t *source, bool enabled)
{
	if (!CORE_PTR_VALID(source))
		return;

	atomic_of(source->enabled).store(enabled);
	calldata_t data;
	calldata_init(&data);
	calldata_set_ptr(&data, "source", source);
	calldata_set_bool(&data, "enabled", enabled);
	signal_handler_signal(source->context.signals, "enable", &data);
	calldata_free(&data);
}

bool vek_source_is_hidden(vek_source_t *source)
{
	return CORE_PTR_VALID(source) && source->hidden;
}

void vek_source_set_hidden(vek_source_t *source, bool hidden)
{
	if (CORE_PTR_VALID(source))
		source->hidden = hidden;
}

vek_data_t *vek_source_get_private_settings(vek_source_t *source)
{
	if (!CORE_PTR_VALID(source))
		return nullptr;
	vek_data_addref(source->private_settings);
	return source->private_settings;
}

signal_handler_t *vek_source_get_signal_handler(const vek_source_t *source)
{
	return CORE_PTR_VALID(source) ? source->context.signals : nullptr;
}

proc_handler_t *vek_source_get_proc_handler(const vek_source_t *source)
{
	return CORE_PTR_VALID(source) ? source->context.procs : nullptr;
}

/* ------------------------------------------------------------------------- */
/* Save and load notifications */

void vek_source_save(vek_source_t *source)
{
	if (!CORE_PTR_VALID(source) || !source->context.data)
		return;
	// Handlers run before the kind's save callback, so the callback has the last word on the
	// settings. Loading is the other way round: the kind restores itself first, then handlers hear
	// of it.
	raise_source_signal(source, "save", "source_save");
	if (source->info.save)
		source->info.save(source->context.data, source->context.settings);
}

void vek_source_load(vek_source_t *source)
{
	if (!CORE_PTR_VALID(source) || !source->context.data)
		return;
	if (source->info.load)
		source->info.load(source->context.data, source->context.settings);
	raise_source_signal(source, "load", "source_load");
}

void vek_source_load2(vek_source_t *source)
{
	if (!CORE_PTR_VALID(source) || !source->context.data)
		return;

	vek_source_load(source);

	// Filters load after their source, first-applied first. The lock stays held throughout, so
	// handlers must not wait for another thread that needs this source's filter list.
	pthread_mutex_lock(&source->filter_mutex);
	for (size_t i = source->filters.num; i > 0; i--)
		vek_source_load(source->filters.array[i - 1]);
	pthread_mutex_unlock(&source->filter_mutex);
}
