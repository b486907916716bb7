/* Output objects: creation by kind id, configuration, encoder slots and
 * destruction. The start and stop protocol is in vek-output-capture.cpp. */

#include "vek-internal.h"
#include "util/platform.h"
#include "graphics/math-extra.h"

#include <cstring>
#include <string>

namespace
{

// Searches the registered kinds in order, so the first of two equal ids wins. The result points
// into the core's own array and is not a copy; creation copies the record and the other callers
// use it at once.
const struct vek_output_info *output_find_kind(const char *id)
{
	if (!vek || !id)
		return nullptr;
	for (size_t i = 0; i < vek->output_types.num; i++) {
		const struct vek_output_info &info = vek->output_types.array[i];
		if (strcmp(info.id, id) == 0)
			return &info;
	}
	return nullptr;
}

// The closing null ends the list, since signal_handler_add_array is given no count. A new signal
// has to go before it.
const char *output_signals[] = {
    "void start(ptr output)",
    "void stop(ptr output, int code)",
    "void pause(ptr output)",
    "void unpause(ptr output)",
    "void starting(ptr output)",
    "void stopping(ptr output)",
    "void activate(ptr output)",
    "void deactivate(ptr output)",
    "void reconnect(ptr output)",
    "void reconnect_success(ptr output)",
    nullptr,
};

// Adapter with the void pointer signature that context_init_control expects.
void output_destroy_cb(void *obj)
{
	output_destroy(static_cast<vek_output_t *>(obj));
}

/* What creation made before a failure, and all of it at destruction. */
struct output_locks {
	// One flag for each mutex, in the order they are initialized. Destroying a mutex that was
	// never initialized is undefined in POSIX, so free_output_locks goes by these flags.
	bool interleaved, delay, caption, pause, last_error;
};

// Each step runs only if the one before it succeeded, so a failure leaves its own flag and all
// later ones false. If caption_mutex fails, interleaved and delay are true and caption, pause and
// last_error are false: the failure path then destroys just the first two. The last flag therefore
// stands for all five.
bool init_output_locks(vek_output_t *output, output_locks &made)
{
	made.interleaved = pthread_mutex_init(&output->interleaved_mutex, nullptr) == 0;
	made.delay = made.interleaved && pthread_mutex_init(&output->delay_mutex, nullptr) == 0;
	made.caption = made.delay && pthread_mutex_init(&output->caption_mutex, nullptr) == 0;
	made.pause = made.caption && pthread_mutex_init(&output->pause.mutex, nullptr) == 0;
	made.last_error = made.pause && pthread_mutex_init(&output->last_error_mutex, nullptr) == 0;
	return made.last_error;
}

void free_output_locks(vek_output_t *output, const output_locks &made)
{
	if (made.interleaved)
		pthread_mutex_destroy(&output->interleaved_mutex);
	if (made.delay)
		pthread_mutex_destroy(&output->delay_mutex);
	if (made.caption)
		pthread_mutex_destroy(&output->caption_mutex);
	if (made.pause)
		pthread_mutex_destroy(&output->pause.mutex);
	if (made.last_error)
		pthread_mutex_destroy(&output->last_error_mutex);
}

// Shared by a failed creation and by output_destroy. After a failed creation it can meet members
// that were never set up and still hold their initial zeros. The output's own block goes last,
// because everything released before it is reached through that block.
void free_output_memory(vek_output_t *output, const output_locks &made)
{
	for (auto &track : output->audio_buffer)
		for (auto &plane : track)
			ring_buffer_free(&plane);
	os_event_destroy(output->stopping_event);
	os_event_destroy(output->reconnect_stop_event);
	free_output_locks(output, made);
	context_data_free(&output->context);
	ring_buffer_free(&output->delay_data);
	ring_buffer_free(&output->caption_data);
	// Only the id copied for an unknown kind belongs to the output. For a registered kind the
	// pointer came with the copied record and must not be freed here.
	if (output->owns_info_id)
		bfree(const_cast<char *>(output->info.id));
	bfree(output->last_error_message);
	bfree(output);
}

bool is_video_output(const vek_output_t *output)
{
	return (output->info.flags & VEK_OUTPUT_VIDEO) != 0;
}

bool is_multi_track(const vek_output_t *output)
{
	return (output->info.flags & VEK_OUTPUT_MULTI_TRACK) != 0;
}

} // namespace

/* ------------------------------------------------------------------------- */
/* Creation and kinds */

vek_output_t *vek_output_create(const char *id, const char *name, vek_data_t *settings,
				vek_data_t *hotkey_data)
{
	const struct vek_output_info *kind = output_find_kind(id);
	auto *output = static_cast<vek_output_t *>(core_zalloc(sizeof(vek_output_t)));
	output_locks made = {};

	// The steps run in order and stop at the first failure. Mind the mixed conventions:
	// os_event_init reports success as 0, the other three as true.
	if (!init_output_locks(output, made) ||
	    os_event_init(&output->stopping_event, OS_EVENT_TYPE_MANUAL) != 0 ||
	    !context_data_init(&output->context, VEK_OBJ_TYPE_OUTPUT, settings, name, hotkey_data,
			       false) ||
	    !signal_handler_add_array(output->context.signals, output_signals))
		goto fail;

	// A new output counts as fully stopped. The event is a manual one and stays signalled until it
	// is reset, so the wait in output_destroy returns at once for an output that was never
	// started.
	os_event_signal(output->stopping_event);

	if (kind) {
		// The output keeps its own copy of the record, so later calls go through output->info and
		// not through the kind array.
		output->info = *kind;
	} else {
		// An unknown id does not fail the creation. The caller gets an output whose record is zero
		// apart from the id: it has no flags and no operations, and its context.data stays null.
		blog(LOG_ERROR, "Output ID '%s' not found", id);
		output->info.id = bstrdup(id);
		output->owns_info_id = true;
	}

	// These are the starting values; vek_output_set_media replaces them.
	output->video = vek_get_video();
	output->audio = vek_get_audio();
	// The defaults must be in the settings before the kind's create reads them further down.
	if (output->info.get_defaults)
		output->info.get_defaults(output->context.settings);

	// The last step that can jump to the failure path. The output is not in the core's list yet,
	// so that path has nothing to unlink.
	if (os_event_init(&output->reconnect_stop_event, OS_EVENT_TYPE_MANUAL) != 0)
		goto fail;

	// The first wait is 2 seconds, with up to 20 tries. The factor applies from the second try on:
	// with exactly 1.5 the waits would be 2000, 3000 and 4500 ms, up to the cap of 15 minutes. The
	// random part is drawn once per output, so outputs that lose their connection together drift
	// apart in their retries.
	output->reconnect_retry_sec = 2;
	output->reconnect_retry_max = 20;
	output->reconnect_retry_exp = 1.5f + 0.05f * rand_float(0);
	output->valid = true;

	context_init_control(&output->context, output, output_destroy_cb);
	// From here the output can be found through the core's list while context.data is still null,
	// since the kind's create runs only afterwards. Code that hands context.data to the kind has
	// to allow for that.
	context_data_insert(&output->context, &vek->data.outputs_mutex, &vek->data.first_output);

	if (output->info.create)
		output->context.data = output->info.create(output->context.settings, output);
	// Only logged: the caller still receives the output and has to release it. Unknown kinds end
	// up here too, after their own message.
	if (!output->context.data)
		blog(LOG_ERROR, "Failed to create output '%s'!", name);

	blog(LOG_DEBUG, "output '%s' (%s) created", output->context.name, id);
	return output;

// C++ does not let a goto jump over an initialized variable in the same scope, so a new local
// declared between the first jump and this label has to go above that jump or into a block of its
// own.
fail:
	free_output_memory(output, made);
	return nullptr;
}

// An unknown id gives 0, the same as a kind that sets no flags.
uint32_t vek_get_output_flags(const char *id)
{
	const struct vek_output_info *kind = output_find_kind(id);
	return kind ? kind->flags : 0;
}

vek_data_t *vek_output_defaults(const char *id)
{
	return kind_defaults(output_find_kind(id));
}

vek_properties_t *vek_get_output_properties(const char *id)
{
	return kind_properties(output_find_kind(id));
}

// Needs no output object: the kind's get_name receives only type_data. Null means an unknown id or
// a kind without that operation.
const char *vek_output_get_display_name(const char *id)
{
	const struct vek_output_info *kind = output_find_kind(id);
	return kind && kind->get_name ? kind->get_name(kind->type_data) : nullptr;
}

void vek_output_addref(vek_output_t *output)
{
	if (CORE_PTR_VALID(output))
		context_data_addref(&output->context);
}

void vek_output_release(vek_output_t *output)
{
	// The cast converts nothing, so the start of vek_output_t must keep the layout that the
	// generic object code reads.
	vek_object_release(reinterpret_cast<vek_object_t *>(output));
}

/* ------------------------------------------------------------------------- */
/* Destruction: the last release or the core's shut-down */

void output_destroy(vek_output_t *output)
{
	if (!output)
		return;

	// Unlinking comes first, so that nobody finds the output through the core's list while it is
	// being taken apart.
	context_data_remove(&output->context);
	blog(LOG_DEBUG, "output '%s' destroyed", output->context.name);

	/* A stop the kind reported is raised while its end of capture still
	 * runs: that end finishes first, or the output would look active and
	 * be stopped, and report a stop, a second time. */
	join_end_capture_thread(output);

	/* a reconnect wait must end before the output goes */
	if (output->valid && (flag_get(&output->active) || flag_get(&output->reconnecting)))
		output_actual_stop(output, true, 0);

	// Blocks until a stop in progress has finished. Nothing below may run earlier, because the
	// kind's data and the buffers are still in use until then.
	os_event_wait(output->stopping_event);
	// A reconnect thread that used up its tries stays joinable and holds a pointer to this output,
	// so it is joined before the memory goes.
	output_reconnect_join(output);
	// Joined a second time because the stop above may have begun another end of capture since the
	// first join.
	join_end_capture_thread(output);

	if (output->context.data && output->info.destroy)
		output->info.destroy(output->context.data);
	// With the pointer cleared, the statistics queries give their neutral values and do not reach
	// the destroyed data.
	output->context.data = nullptr;
	/* A kind may end a capture in its destroy (one begun after its stop):
	 * that end deactivates the service, so it must still find it linked. */
	join_end_capture_thread(output);
	// The link is cleared only if the service still points back here; another output may have
	// taken it over.
	if (output->service && output->service->output == output)
		output->service->output = nullptr;

	output_free_packets(output);

	encoder_unlink_output(output);
	output_release_start_holds(output);

	output_caption_clear_texts(output);

	const output_locks made = {true, true, true, true};
	free_output_memory(output, made);
}

/* ------------------------------------------------------------------------- */
/* Configuration */

const char *vek_output_get_name(const vek_output_t *output)
{
	return CORE_PTR_VALID(output) ? output->context.name : nullptr;
}

const char *vek_output_get_id(const vek_output_t *output)
{
	return CORE_PTR_VALID(output) ? output->info.id : nullptr;
}

uint32_t vek_output_get_flags(const vek_output_t *output)
{
	return CORE_PTR_VALID(output) ? output->info.flags : 0;
}

void *vek_output_get_type_data(vek_output_t *output)
{
	return CORE_PTR_VALID(output) ? output->info.type_data : nullptr;
}

vek_data_t *vek_output_get_settings(const vek_output_t *output)
{
	if (!CORE_PTR_VALID(output))
		return nullptr;
	// This reference belongs to the caller, who has to release it. The signal and proc handlers
	// below are handed out without one.
	vek_data_addref(output->context.settings);
	return output->context.settings;
}

signal_handler_t *vek_output_get_signal_handler(const vek_output_t *output)
{
	return CORE_PTR_VALID(output) ? output->context.signals : nullptr;
}

proc_handler_t *vek_output_get_proc_handler(const vek_output_t *output)
{
	return CORE_PTR_VALID(output) ? output->context.procs : nullptr;
}

void vek_output_update(vek_output_t *output, vek_data_t *settings)
{
	if (!CORE_PTR_VALID(output))
		return;
	// The new values go into the existing settings object, so holders of a reference from
	// vek_output_get_settings see them too. The kind is then given that whole object, not just the
	// values passed in.
	vek_data_apply(output->context.settings, settings);
	if (output->info.update)
		output->info.update(output->context.data, output->context.settings);
}

vek_properties_t *vek_output_properties(const vek_output_t *output)
{
	return CORE_PTR_VALID(output) ? object_properties(output) : nullptr;
}

const char *vek_output_get_supported_video_codecs(const vek_output_t *output)
{
	return CORE_PTR_VALID(output) ? output->info.encoded_video_codecs : nullptr;
}

const char *vek_output_get_supported_audio_codecs(const vek_output_t *output)
{
	return CORE_PTR_VALID(output) ? output->info.encoded_audio_codecs : nullptr;
}

void vek_output_set_media(vek_output_t *output, video_t *video, audio_t *audio)
{
	if (!CORE_PTR_VALID(output))
		return;
	output->video = video;
	output->audio = audio;
}

video_t *vek_output_video(const vek_output_t *output)
{
	return CORE_PTR_VALID(output) ? output->video : nullptr;
}

audio_t *vek_output_audio(const vek_output_t *output)
{
	return CORE_PTR_VALID(output) ? output->audio : nullptr;
}

void vek_output_set_video_encoder(vek_output_t *output, vek_encoder_t *encoder)
{
	if (!CORE_PTR_VALID(output))
		return;
	// A null encoder passes this check and goes on to encoder_set_output_slot like any other.
	if (encoder && encoder->info.type != VEK_ENCODER_VIDEO) {
		blog(LOG_WARNING, "vek_output_set_video_encoder: encoder passed is not a video "
				  "encoder");
		return;
	}
	if (flag_get(&output->active)) {
		blog(LOG_WARNING,
		     "%s: tried to set video encoder on output \"%s\" while the output is still "
		     "active!",
		     __func__, output->context.name);
		return;
	}
	if (!encoder_set_output_slot(output, &output->video_encoder, encoder))
		return;

	// A preferred size may have been set before there was an encoder to receive it. After
	// vek_output_set_preferred_size(1280, 720), an encoder attached later gets 1280x720 here. If
	// either side is 0, the encoder keeps its own size.
	if (encoder && output->scaled_width && output->scaled_height)
		vek_encoder_set_scaled_size(encoder, output->scaled_width, output->scaled_height);
}

void vek_output_set_audio_encoder(vek_output_t *output, vek_encoder_t *encoder, size_t idx)
{
	if (!CORE_PTR_VALID(output))
		return;
	if (encoder && encoder->info.type != VEK_ENCODER_AUDIO) {
		blog(LOG_WARNING, "vek_output_set_audio_encoder: encoder passed is not an audio "
				  "encoder");
		return;
	}
	if (flag_get(&output->active)) {
		blog(LOG_WARNING,
		     "%s: tried to set audio encoder %d on output \"%s\" while the output is "
		     "still active!",
		     __func__, static_cast<int>(idx), output->context.name);
		return;
	}

	// A multi-track output takes slots 0 to 5, any other only slot 0. Other indexes are ignored
	// without a message; let through, an index of 6 or more would write past the array.
	if (is_multi_track(output)) {
		if (idx >= MAX_OUTPUT_AUDIO_ENCODERS)
			return;
	} else if (idx > 0) {
		return;
	}

	encoder_set_output_slot(output, &output->audio_encoders[idx], encoder);
}

vek_encoder_t *vek_output_get_video_encoder(const vek_output_t *output)
{
	return CORE_PTR_VALID(output) ? output->video_encoder : nullptr;
}

vek_encoder_t *vek_output_get_audio_encoder(const vek_output_t *output, size_t idx)
{
	if (!CORE_PTR_VALID(output))
		return nullptr;
	// The same index rule as in the setter.
	if (is_multi_track(output) ? idx >= MAX_OUTPUT_AUDIO_ENCODERS : idx > 0)
		return nullptr;
	return output->audio_encoders[idx];
}

void vek_output_remove_encoder(vek_output_t *output, vek_encoder_t *encoder)
{
	if (!CORE_PTR_VALID(output))
		return;
	if (output->video_encoder == encoder) {
		// The search can end here: the setters check the encoder's type, so a video encoder is not
		// in an audio slot as well.
		output->video_encoder = nullptr;
		return;
	}
	// The loop goes on after a match, because one encoder may fill several slots. An emptied slot
	// leaves a gap that output_audio_mix_count stops at: with slots 0, 1 and 2 filled, removing
	// the encoder in slot 1 brings the count down to 1.
	for (vek_encoder_t *&slot : output->audio_encoders)
		if (slot == encoder)
			slot = nullptr;
}

void vek_output_set_service(vek_output_t *output, vek_service_t *service)
{
	// A null service is ignored, so this call cannot be used to detach one. A link is not changed
	// while either side is active.
	if (!CORE_PTR_VALID(output) || flag_get(&output->active) || !service || service->active)
		return;

	// A service serves one output at a time. Without this step the former output would keep a
	// pointer to a service that now belongs to another. Setting the same service again is
	// harmless, as both links are written anew below.
	if (service->output)
		service->output->service = nullptr;
	output->service = service;
	service->output = output;
}

vek_service_t *vek_output_get_service(const vek_output_t *output)
{
	return CORE_PTR_VALID(output) ? output->service : nullptr;
}

void vek_output_set_mixer(vek_output_t *output, size_t mixer_idx)
{
	if (!CORE_PTR_VALID(output) || flag_get(&output->active))
		return;
	// Replaces the whole mask with a single bit: index 2 gives 4, and mixes chosen before are
	// dropped.
	output->mixer_mask = static_cast<size_t>(1) << mixer_idx;
}

// Gives the lowest mix in the mask: for mask 6 (mixes 1 and 2) the result is 1. An empty mask
// gives 0, the same as mix 0 alone.
size_t vek_output_get_mixer(const vek_output_t *output)
{
	if (!CORE_PTR_VALID(output))
		return 0;
	for (size_t i = 0; i < MAX_AUDIO_MIXES; i++)
		if (output->mixer_mask & (static_cast<size_t>(1) << i))
			return i;
	return 0;
}

void vek_output_set_mixers(vek_output_t *output, size_t mixers)
{
	if (CORE_PTR_VALID(output))
		output->mixer_mask = mixers;
}

size_t vek_output_get_mixers(const vek_output_t *output)
{
	return CORE_PTR_VALID(output) ? output->mixer_mask : 0;
}

void vek_output_set_preferred_size(vek_output_t *output, uint32_t width, uint32_t height)
{
	if (!CORE_PTR_VALID(output) || !is_video_output(output))
		return;
	if (flag_get(&output->active)) {
		blog(LOG_WARNING,
		     "output '%s': Cannot set the preferred resolution while the output is active",
		     output->context.name);
		return;
	}

	output->scaled_width = width;
	output->scaled_height = height;

	// With no encoder attached yet, the stored size waits for vek_output_set_video_encoder to pass
	// it on.
	if (output_is_encoded(output) && output->video_encoder)
		vek_encoder_set_scaled_size(output->video_encoder, width, height);
}

uint32_t vek_output_get_width(const vek_output_t *output)
{
	if (!CORE_PTR_VALID(output) || !is_video_output(output))
		return 0;
	// For an encoded output the encoder decides the real size, so the preferred one is not
	// reported. Without an encoder the size is 0.
	if (output_is_encoded(output))
		return output->video_encoder ? vek_encoder_get_width(output->video_encoder) : 0;
	if (output->scaled_width)
		return output->scaled_width;
	return output->video ? video_output_get_width(output->video) : 0;
}

uint32_t vek_output_get_height(const vek_output_t *output)
{
	if (!CORE_PTR_VALID(output) || !is_video_output(output))
		return 0;
	if (output_is_encoded(output))
		return output->video_encoder ? vek_encoder_get_height(output->video_encoder) : 0;
	// Width and height fall back separately: a preferred size of 1280x0 on a 1920x1080 video reads
	// as 1280 wide and 1080 high.
	if (output->scaled_height)
		return output->scaled_height;
	return output->video ? video_output_get_height(output->video) : 0;
}

/* The kind sets its message on its own threads: the caller gets a copy of
 * its own, valid on its thread until its next call. */
const char *vek_output_get_last_error(vek_output_t *output)
{
	if (!CORE_PTR_VALID(output))
		return nullptr;
	// There is one string per thread, not per output: asking a second output on the same thread
	// overwrites the text returned for the first.
	thread_local std::string copy;
	char *message = message_copy(&output->last_error_mutex, &output->last_error_message);

	// The output's own message comes first; an encoder's error is used only when there is none.
	if (!message)
		message = encoder_copy_output_error(output);
	if (!message)
		return nullptr;
	// The string takes over the text so that the heap copy can be freed here; the caller frees
	// nothing.
	copy = message;
	bfree(message);
	return copy.c_str();
}

void vek_output_set_last_error(vek_output_t *output, const char *message)
{
	if (!CORE_PTR_VALID(output))
		return;
	message_replace(&output->last_error_mutex, &output->last_error_message, message);
}

// Capture has ended while the output waits for its next reconnect try, yet the run is not over, so
// that state counts as active too. The setters above test only the active flag.
bool vek_output_active(const vek_output_t *output)
{
	return CORE_PTR_VALID(output) &&
	       (flag_get(&output->active) || flag_get(&output->reconnecting));
}

bool vek_output_reconnecting(const vek_output_t *output)
{
	return CORE_PTR_VALID(output) && flag_get(&output->reconnecting);
}

int vek_output_get_total_frames(const vek_output_t *output)
{
	return CORE_PTR_VALID(output) ? __atomic_load_n(&output->total_frames, __ATOMIC_SEQ_CST)
				      : 0;
}

bool vek_output_paused(const vek_output_t *output)
{
	return CORE_PTR_VALID(output) && flag_get(&output->paused);
}

bool vek_output_can_pause(const vek_output_t *output)
{
	return CORE_PTR_VALID(output) && (output->info.flags & VEK_OUTPUT_CAN_PAUSE) != 0;
}

uint64_t vek_output_get_pause_offset(vek_output_t *output)
{
	return CORE_PTR_VALID(output) ? pause_get_offset(&output->pause) : 0;
}

/* ------------------------------------------------------------------------- */
/* Shared by the capture, interleaving and delay parts */

size_t output_audio_mix_count(const vek_output_t *output)
{
	// Outputs without multi-track always count one mix, even with no encoder attached.
	if (!is_multi_track(output))
		return 1;

	size_t count = 0;
	// Counts up to the first empty slot, so encoders must fill the slots without gaps: with 0, 1
	// and 3 set the result is 2. A multi-track output without encoders gives 0.
	while (count < MAX_OUTPUT_AUDIO_ENCODERS && output->audio_encoders[count])
		count++;
	return count;
}

size_t output_track_of(const vek_output_t *output, const vek_encoder_t *encoder)
{
	for (size_t i = 0; i < MAX_OUTPUT_AUDIO_ENCODERS; i++)
		if (output->audio_encoders[i] == encoder)
			return i;
	// An encoder that is not attached also gives 0 and looks like track 0, so callers have to pass
	// one of this output's audio encoders. A null encoder would match the first empty slot.
	return 0;
}
