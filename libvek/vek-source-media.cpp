/* What the front end and other modules ask of a source without knowing its
 * kind: media controls, interaction, captions and missing files. Caller's
 * thread; the kind guards its own state. */

#include "vek-internal.h"
#include "util/atomic.hpp"

namespace
{

void raise_local(vek_source_t *source, const char *signal)
{
	calldata_t data;
	calldata_init(&data);
	calldata_set_ptr(&data, "source", source);
	signal_handler_signal(source->context.signals, signal, &data);
	calldata_free(&data);
}

/* Runs the slot with the plug-in data and raises the signal only when it
 * ran. */
template <typename Slot, typename... Args>
void media_control(vek_source_t *source, const char *func, Slot slot, const char *signal,
		   Args... args)
{
	// func is the public function's __func__, handed down so that the check gets that name and not
	// the template's.
	if (!core_ptr_valid(source, "source", func))
		return;
	// The slot is a pointer to a member of vek_source_info, so one template serves every control;
	// what it selects is null when the kind lacks that control.
	auto op = source->info.*slot;
	if (!source->context.data || !op)
		return;
	// The plug-in acts first, so listeners hear of the change once it has been asked to make it.
	op(source->context.data, args...);
	if (signal)
		raise_local(source, signal);
}

// Result cannot be deduced and is named by the caller. A null source, missing plug-in data or an
// empty slot gives Result(), which is 0 for the times and the enumerator with value zero for the
// state.
template <typename Result, typename Slot>
Result media_query(const vek_source_t *source, const char *func, Slot slot)
{
	if (!core_ptr_valid(source, "source", func))
		return Result();
	auto op = source->info.*slot;
	if (!source->context.data || !op)
		return Result();
	return op(source->context.data);
}

/* Interaction reaches only kinds that ask for it; the plug-in data goes as
 * it is, even when null. */
template <typename Slot, typename... Args>
void interact(vek_source_t *source, const char *func, Slot slot, Args... args)
{
	if (!core_ptr_valid(source, "source", func))
		return;
	// Unlike the media controls, no signal follows, and kinds without the interaction flag are
	// passed over in silence.
	auto op = source->info.*slot;
	if ((source->info.output_flags & VEK_SOURCE_INTERACTION) && op)
		op(source->context.data, args...);
}

} // namespace

/* ------------------------------------------------------------------------- */
/* Media controls */

void vek_source_media_play_pause(vek_source_t *source, bool pause)
{
	// The flag picks the signal and is also the slot's argument: true calls the slot with true and
	// raises media_pause.
	media_control(source, __func__, &vek_source_info::media_play_pause,
		      pause ? "media_pause" : "media_play", pause);
}

void vek_source_media_restart(vek_source_t *source)
{
	media_control(source, __func__, &vek_source_info::media_restart, "media_restart");
}

void vek_source_media_stop(vek_source_t *source)
{
	media_control(source, __func__, &vek_source_info::media_stop, "media_stopped");
}

void vek_source_media_next(vek_source_t *source)
{
	media_control(source, __func__, &vek_source_info::media_next, "media_next");
}

void vek_source_media_previous(vek_source_t *source)
{
	media_control(source, __func__, &vek_source_info::media_previous, "media_previous");
}

void vek_source_media_set_time(vek_source_t *source, int64_t ms)
{
	// The null signal means that a seek is not announced. The time goes to the kind as given,
	// without being held to the duration.
	media_control(source, __func__, &vek_source_info::media_set_time, nullptr, ms);
}

int64_t vek_source_media_get_duration(vek_source_t *source)
{
	return media_query<int64_t>(source, __func__, &vek_source_info::media_get_duration);
}

int64_t vek_source_media_get_time(vek_source_t *source)
{
	return media_query<int64_t>(source, __func__, &vek_source_info::media_get_time);
}

enum vek_media_state vek_source_media_get_state(vek_source_t *source)
{
	return media_query<enum vek_media_state>(source, __func__,
						 &vek_source_info::media_get_state);
}

void vek_source_media_started(vek_source_t *source)
{
	// Here the signal alone is raised: no slot is called, and plug-in data is not required as it
	// is for the controls above.
	if (CORE_PTR_VALID(source))
		raise_local(source, "media_started");
}

void vek_source_media_ended(vek_source_t *source)
{
	if (CORE_PTR_VALID(source))
		raise_local(source, "media_ended");
}

/* ------------------------------------------------------------------------- */
/* Interaction */

void vek_source_send_mouse_click(vek_source_t *source, const struct vek_mouse_event *event,
				 int32_t type, bool mouse_up, uint32_t click_count)
{
	// Arguments are forwarded by position, so their order here must be that of the slot after its
	// data pointer.
	interact(source, __func__, &vek_source_info::mouse_click, event, type, mouse_up,
		 click_count);
}

void vek_source_send_mouse_move(vek_source_t *source, const struct vek_mouse_event *event,
				bool mouse_leave)
{
	interact(source, __func__, &vek_source_info::mouse_move, event, mouse_leave);
}

void vek_source_send_mouse_wheel(vek_source_t *source, const struct vek_mouse_event *event,
				 int x_delta, int y_delta)
{
	interact(source, __func__, &vek_source_info::mouse_wheel, event, x_delta, y_delta);
}

void vek_source_send_focus(vek_source_t *source, bool focus)
{
	interact(source, __func__, &vek_source_info::focus, focus);
}

void vek_source_send_key_click(vek_source_t *source, const struct vek_key_event *event, bool key_up)
{
	interact(source, __func__, &vek_source_info::key_click, event, key_up);
}

/* ------------------------------------------------------------------------- */
/* Captions */

void vek_source_add_caption_callback(vek_source_t *source, vek_source_caption_t callback,
				     void *param)
{
	if (!CORE_PTR_VALID(source))
		return;
	// The callback and its param together make the registration. Adding the same pair twice stores
	// two entries and so brings two calls for each caption.
	struct caption_cb_info info = {callback, param};
	pthread_mutex_lock(&source->caption_cb_mutex);
	da_push_back(source->caption_cb_list, &info);
	pthread_mutex_unlock(&source->caption_cb_mutex);
}

void vek_source_remove_caption_callback(vek_source_t *source, vek_source_caption_t callback,
					void *param)
{
	if (!CORE_PTR_VALID(source))
		return;
	// The entry is matched as a whole, so the param must be the one given when the callback was
	// added.
	struct caption_cb_info info = {callback, param};
	pthread_mutex_lock(&source->caption_cb_mutex);
	da_erase_item(source->caption_cb_list, &info);
	pthread_mutex_unlock(&source->caption_cb_mutex);
}

void vek_source_output_cea708(vek_source_t *source, const struct vek_source_cea_708 *captions)
{
	// A source that is being destroyed sends no more captions.
	if (!captions || atomic_of(source->destroying).load())
		return;

	// The lock is held throughout the calls: a removal on another thread waits for the round to
	// end, and once it returns that callback is no longer running from here.
	pthread_mutex_lock(&source->caption_cb_mutex);
	// The newest registration is called first. Counting down from num and using i - 1 lets the
	// unsigned index stop at zero, and an empty list makes no call.
	for (size_t i = source->caption_cb_list.num; i > 0; i--) {
		struct caption_cb_info info = source->caption_cb_list.array[i - 1];
		info.callback(info.param, source, captions);
	}
	pthread_mutex_unlock(&source->caption_cb_mutex);
}

/* ------------------------------------------------------------------------- */
/* Missing files */

vek_missing_files_t *vek_source_get_missing_files(const vek_source_t *source)
{
	if (!CORE_PTR_VALID(source))
		return vek_missing_files_create();
	// The kind's own answer is returned unchanged; a null source, or a kind without this slot or
	// without data, gives a newly created list instead.
	if (source->context.data && source->info.missing_files)
		return source->info.missing_files(source->context.data);
	return vek_missing_files_create();
}

void vek_source_replace_missing_file(vek_missing_file_cb callback, vek_source_t *source,
				     const char *new_path, void *data)
{
	if (!CORE_PTR_VALID(source))
		return;
	// The callback comes from the caller and not from the kind's slots, but it works on the
	// plug-in data and so is not called without it.
	if (source->context.data && callback)
		callback(source->context.data, new_path, data);
}
