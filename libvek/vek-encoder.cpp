/* Encoder objects: creation by kind id, configuration, the one place the
 * kind's create runs, sharing by packet receiver, and destruction. */

#include "vek-internal.h"
#include "util/mutex.h"

#include <cstring>
#include <mutex>
#include <string>

namespace
{

/* Only the thread running a kind's create may reroute it. */
thread_local bool reroute_allowed = false;

/* Every output's encoder slots and every encoder's list of outputs: an
 * output and its encoder may be released on two threads, and whichever goes
 * second must no longer find the other (before an encoder's outputs lock). */
std::mutex encoder_links_mutex;

// Compares ids exactly, case included. The result points into the core's own array and is not the
// caller's to free; create_encoder copies the record into the encoder.
const struct vek_encoder_info *encoder_find_kind(const char *id)
{
	if (!vek || !id)
		return nullptr;
	for (size_t i = 0; i < vek->encoder_types.num; i++) {
		const struct vek_encoder_info &info = vek->encoder_types.array[i];
		if (strcmp(info.id, id) == 0)
			return &info;
	}
	return nullptr;
}

bool is_video(const vek_encoder_t *encoder)
{
	return encoder->info.type == VEK_ENCODER_VIDEO;
}

bool is_audio(const vek_encoder_t *encoder)
{
	return encoder->info.type == VEK_ENCODER_AUDIO;
}

// A kind with both hooks gets both called, in this order; kind_properties, by contrast, picks just
// one of its two.
void apply_defaults(const struct vek_encoder_info &info, vek_data_t *settings)
{
	if (info.get_defaults)
		info.get_defaults(settings);
	if (info.get_defaults2)
		info.get_defaults2(settings, info.type_data);
}

// Each failure destroys the locks made before it, so after false none is left and destroy_locks
// must not be called. The init and callbacks locks are recursive, so a thread holding one may take
// it again; the other three are not.
bool init_locks(vek_encoder_t *encoder)
{
	if (mutex_init_recursive(&encoder->init_mutex) != 0)
		return false;
	if (mutex_init_recursive(&encoder->callbacks_mutex) != 0) {
		pthread_mutex_destroy(&encoder->init_mutex);
		return false;
	}
	if (pthread_mutex_init(&encoder->outputs_mutex, nullptr) != 0) {
		pthread_mutex_destroy(&encoder->callbacks_mutex);
		pthread_mutex_destroy(&encoder->init_mutex);
		return false;
	}
	if (pthread_mutex_init(&encoder->pause.mutex, nullptr) != 0) {
		pthread_mutex_destroy(&encoder->outputs_mutex);
		pthread_mutex_destroy(&encoder->callbacks_mutex);
		pthread_mutex_destroy(&encoder->init_mutex);
		return false;
	}
	if (pthread_mutex_init(&encoder->last_error_mutex, nullptr) != 0) {
		pthread_mutex_destroy(&encoder->pause.mutex);
		pthread_mutex_destroy(&encoder->outputs_mutex);
		pthread_mutex_destroy(&encoder->callbacks_mutex);
		pthread_mutex_destroy(&encoder->init_mutex);
		return false;
	}
	return true;
}

void destroy_locks(vek_encoder_t *encoder)
{
	pthread_mutex_destroy(&encoder->init_mutex);
	pthread_mutex_destroy(&encoder->callbacks_mutex);
	pthread_mutex_destroy(&encoder->outputs_mutex);
	pthread_mutex_destroy(&encoder->pause.mutex);
	pthread_mutex_destroy(&encoder->last_error_mutex);
}

// Adapter between the untyped callback that the context's control record takes and
// encoder_destroy.
void encoder_destroy_cb(void *obj)
{
	encoder_destroy(static_cast<vek_encoder_t *>(obj));
}

// Builds the object only; the kind's create waits until initialize_internal. A known id of the
// other type gives null, but an unknown id still gives an encoder that keeps its name and
// settings. That one has no create function, so initialising it fails.
vek_encoder_t *create_encoder(const char *id, enum vek_encoder_type type, const char *name,
			      vek_data_t *settings, size_t mixer_idx, vek_data_t *hotkey_data)
{
	const struct vek_encoder_info *kind = encoder_find_kind(id);
	if (kind && kind->type != type)
		return nullptr;

	auto *encoder = static_cast<vek_encoder_t *>(core_zalloc(sizeof(vek_encoder_t)));
	encoder->mixer_idx = mixer_idx;

	if (kind) {
		encoder->info = *kind;
	} else {
		blog(LOG_ERROR, "Encoder ID '%s' not found", id);
		// The caller's text may be gone before the encoder is, so an unknown id is copied.
		// owns_info_id makes the clean-up free this copy, while a known kind's id belongs to its
		// registration and is left alone.
		encoder->info.id = bstrdup(id);
		encoder->info.type = type;
		encoder->owns_info_id = true;
	}
	// info stays the kind that was asked for, impl is the kind whose functions run. They are the
	// same until vek_encoder_create_rerouted replaces impl.
	encoder->impl = encoder->info;

	if (!context_data_init(&encoder->context, VEK_OBJ_TYPE_ENCODER, settings, name, hotkey_data,
			       false) ||
	    !init_locks(encoder)) {
		blog(LOG_ERROR, "creating encoder '%s' (%s) failed", name, id);
		context_data_free(&encoder->context);
		if (encoder->owns_info_id)
			bfree(const_cast<char *>(encoder->info.id));
		bfree(encoder);
		return nullptr;
	}

	apply_defaults(encoder->info, encoder->context.settings);

	context_init_control(&encoder->context, encoder, encoder_destroy_cb);
	// Listing comes last, because from here on other threads can reach the encoder through the
	// core's list and must find it complete.
	context_data_insert(&encoder->context, &vek->data.encoders_mutex, &vek->data.first_encoder);

	blog(LOG_DEBUG, "encoder '%s' (%s) created", encoder->context.name, id);
	return encoder;
}

/* The format an audio encoder is fed: the audio output's, as far as the kind
 * does not ask for another. */
struct audio_convert_info audio_input_format(const vek_encoder_t *encoder)
{
	struct audio_convert_info info = {};
	const struct audio_output_info *aoi =
	    encoder->media ? audio_output_get_info(static_cast<audio_t *>(encoder->media))
			   : nullptr;
	if (aoi) {
		info.samples_per_sec = aoi->samples_per_sec;
		info.format = aoi->format;
		info.speakers = aoi->speakers;
	}
	// The hook gets a record already filled from the audio output and changes only what it needs:
	// with a 48000 Hz output, a kind that sets just the sample format still gets 48000 Hz.
	if (encoder->impl.get_audio_info)
		encoder->impl.get_audio_info(encoder->context.data, &info);
	return info;
}

// Clearing the pointers lets this run repeatedly, on each initialisation and again in
// encoder_free, without freeing a buffer twice.
void free_audio_buffers(vek_encoder_t *encoder)
{
	for (size_t i = 0; i < MAX_AV_PLANES; i++) {
		ring_buffer_free(&encoder->audio_input_buffer[i]);
		bfree(encoder->audio_output_buffer[i]);
		encoder->audio_output_buffer[i] = nullptr;
	}
}

void initialize_audio_encoder(vek_encoder_t *encoder)
{
	const struct audio_convert_info info = audio_input_format(encoder);

	encoder->samplerate = info.samples_per_sec;
	encoder->planes = get_audio_planes(info.format, info.speakers);
	encoder->blocksize = get_audio_block_size(info.format, info.speakers);
	// A kind without get_frame_size has frame size 0 and gets no output buffers below. Otherwise a
	// block of 4 bytes and a frame of 1024 samples make 4096 bytes for each plane.
	encoder->framesize =
	    encoder->impl.get_frame_size ? encoder->impl.get_frame_size(encoder->context.data) : 0;
	encoder->framesize_bytes = encoder->blocksize * encoder->framesize;

	// An encoder can be initialised again with another format, so buffers from the earlier run go
	// before new ones of the new size and plane count are made.
	free_audio_buffers(encoder);
	if (encoder->framesize_bytes)
		for (size_t i = 0; i < encoder->planes && i < MAX_AV_PLANES; i++)
			encoder->audio_output_buffer[i] =
			    static_cast<uint8_t *>(bmalloc(encoder->framesize_bytes));
}

/* Caller holds the init lock. */
bool initialize_internal(vek_encoder_t *encoder)
{
	// Being ready already counts as success, so several outputs sharing one encoder can each ask
	// for initialisation and the kind's create runs once.
	if (flag_get(&encoder->active) || flag_get(&encoder->initialized))
		return true;

	// Has to come before impl is reset below: data left from an earlier rerouted run must go to
	// the destroy function of the kind that made it. It also drops the old error message, so one
	// set during create belongs to this attempt.
	encoder_shutdown(encoder);

	if (encoder->info.create) {
		// The flag is open on this thread just while create runs, so vek_encoder_create_rerouted
		// is refused elsewhere. impl goes back to info first, since an earlier run may have been
		// rerouted; create may then replace it again.
		reroute_allowed = true;
		encoder->impl = encoder->info;
		encoder->context.data = encoder->info.create(encoder->context.settings, encoder);
		reroute_allowed = false;
	}
	// The initialized flag stays false here, so a later call tries the whole sequence again.
	if (!encoder->context.data)
		return false;

	if (is_audio(encoder))
		initialize_audio_encoder(encoder);

	flag_set(&encoder->initialized, true);
	return true;
}

/* Removes the receiver; true when it was the last one. Caller holds the init
 * lock. */
bool remove_callback(vek_encoder_t *encoder, encoded_callback_t new_packet, void *param)
{
	// Stays false when the receiver is not listed, even if the list is empty, so a second
	// vek_encoder_stop with the same pair does not shut the encoder down again.
	bool last = false;

	pthread_mutex_lock(&encoder->callbacks_mutex);
	for (size_t i = 0; i < encoder->callbacks.num; i++) {
		const struct encoder_callback &cb = encoder->callbacks.array[i];
		if (cb.new_packet == new_packet && cb.param == param) {
			da_erase(encoder->callbacks, i);
			last = encoder->callbacks.num == 0;
			break;
		}
	}
	pthread_mutex_unlock(&encoder->callbacks_mutex);
	return last;
}

bool check_video(const vek_encoder_t *encoder, const char *func)
{
	if (is_video(encoder))
		return true;
	blog(LOG_WARNING, "%s: encoder '%s' is not a video encoder", func, encoder->context.name);
	return false;
}

bool check_audio(const vek_encoder_t *encoder, const char *func)
{
	if (is_audio(encoder))
		return true;
	blog(LOG_WARNING, "%s: encoder '%s' is not an audio encoder", func, encoder->context.name);
	return false;
}

// data is null when the properties of a bare kind are asked for, and also for an encoder not yet
// initialised, so a kind's hook must be able to work without it.
vek_properties_t *kind_properties(const struct vek_encoder_info &info, void *data)
{
	if (info.get_properties2)
		return info.get_properties2(data, info.type_data);
	if (info.get_properties)
		return info.get_properties(data);
	return nullptr;
}

} // namespace

/* ------------------------------------------------------------------------- */
/* Creation and kinds */

vek_encoder_t *vek_video_encoder_create(const char *id, const char *name, vek_data_t *settings,
					vek_data_t *hotkey_data)
{
	if (!name || !id)
		return nullptr;
	return create_encoder(id, VEK_ENCODER_VIDEO, name, settings, 0, hotkey_data);
}

vek_encoder_t *vek_audio_encoder_create(const char *id, const char *name, vek_data_t *settings,
					size_t mixer_idx, vek_data_t *hotkey_data)
{
	if (!name || !id)
		return nullptr;
	return create_encoder(id, VEK_ENCODER_AUDIO, name, settings, mixer_idx, hotkey_data);
}

// Lets a kind's create hand the work to another registered kind of the same type and codec; any
// other target gives null. The settings and the encoder object stay the same, and the result is
// meant to be returned by the calling create as its own data.
void *vek_encoder_create_rerouted(vek_encoder_t *encoder, const char *reroute_id)
{
	if (!CORE_PTR_VALID(encoder) || !CORE_PTR_VALID(reroute_id))
		return nullptr;
	if (!reroute_allowed)
		return nullptr;

	const struct vek_encoder_info *kind = encoder_find_kind(reroute_id);
	if (!kind || kind->type != encoder->info.type)
		return nullptr;
	if (astrcmpi(kind->codec, encoder->info.codec) != 0)
		return nullptr;

	// Replaced before the other kind's create runs, so later calls such as update and destroy go
	// to the kind that made the data, while info still tells which id was asked for.
	encoder->impl = *kind;
	return kind->create ? kind->create(encoder->context.settings, encoder) : nullptr;
}

// The caller releases the returned tree. An unknown id gives null, whereas a kind without default
// hooks gives an empty tree.
vek_data_t *vek_encoder_defaults(const char *id)
{
	const struct vek_encoder_info *kind = encoder_find_kind(id);
	if (!kind)
		return nullptr;
	vek_data_t *settings = vek_data_create();
	apply_defaults(*kind, settings);
	return settings;
}

vek_properties_t *vek_get_encoder_properties(const char *id)
{
	const struct vek_encoder_info *kind = encoder_find_kind(id);
	if (!kind || (!kind->get_properties && !kind->get_properties2))
		return nullptr;

	vek_data_t *defaults = vek_encoder_defaults(id);
	vek_properties_t *props = kind_properties(*kind, nullptr);
	vek_properties_apply_settings(props, defaults);
	vek_data_release(defaults);
	return props;
}

const char *vek_encoder_get_display_name(const char *id)
{
	const struct vek_encoder_info *kind = encoder_find_kind(id);
	return kind && kind->get_name ? kind->get_name(kind->type_data) : nullptr;
}

// An unknown id also gives VEK_ENCODER_AUDIO, so this answer does not show that the kind exists.
enum vek_encoder_type vek_get_encoder_type(const char *id)
{
	const struct vek_encoder_info *kind = encoder_find_kind(id);
	return kind ? kind->type : VEK_ENCODER_AUDIO;
}

const char *vek_get_encoder_codec(const char *id)
{
	const struct vek_encoder_info *kind = encoder_find_kind(id);
	return kind ? kind->codec : nullptr;
}

uint32_t vek_get_encoder_caps(const char *id)
{
	const struct vek_encoder_info *kind = encoder_find_kind(id);
	return kind ? kind->caps : 0;
}

/* ------------------------------------------------------------------------- */
/* Configuration */

const char *vek_encoder_get_name(const vek_encoder_t *encoder)
{
	return CORE_PTR_VALID(encoder) ? encoder->context.name : nullptr;
}

void vek_encoder_set_name(vek_encoder_t *encoder, const char *name)
{
	if (!CORE_PTR_VALID(encoder))
		return;
	// An empty or unchanged name is ignored, so the context's rename step runs only for a real
	// change.
	if (name && *name && (!encoder->context.name || strcmp(name, encoder->context.name) != 0))
		context_data_setname(&encoder->context, name);
}

const char *vek_encoder_get_id(const vek_encoder_t *encoder)
{
	return CORE_PTR_VALID(encoder) ? encoder->info.id : nullptr;
}

const char *vek_encoder_get_codec(const vek_encoder_t *encoder)
{
	return CORE_PTR_VALID(encoder) ? encoder->impl.codec : nullptr;
}

enum vek_encoder_type vek_encoder_get_type(const vek_encoder_t *encoder)
{
	return CORE_PTR_VALID(encoder) ? encoder->impl.type : VEK_ENCODER_AUDIO;
}

// Like the id, these are the caps of the kind asked for. After a reroute the running kind's caps
// may differ; encoder_connect_media reads impl.caps for its choice of path.
uint32_t vek_encoder_get_caps(const vek_encoder_t *encoder)
{
	return CORE_PTR_VALID(encoder) ? encoder->info.caps : 0;
}

void *vek_encoder_get_type_data(vek_encoder_t *encoder)
{
	return CORE_PTR_VALID(encoder) ? encoder->info.type_data : nullptr;
}

// Hands out the live tree and not a copy: the caller must release it, and what it writes there
// changes the encoder's own settings.
vek_data_t *vek_encoder_get_settings(const vek_encoder_t *encoder)
{
	if (!CORE_PTR_VALID(encoder))
		return nullptr;
	vek_data_addref(encoder->context.settings);
	return encoder->context.settings;
}

void vek_encoder_update(vek_encoder_t *encoder, vek_data_t *settings)
{
	if (!CORE_PTR_VALID(encoder))
		return;
	vek_data_apply(encoder->context.settings, settings);
	/* The kind's update runs on the encoding thread before the next
	 * frame. */
	if (encoder->impl.update)
		flag_set(&encoder->reconfigure_requested, true);
}

vek_data_t *vek_encoder_get_defaults(const vek_encoder_t *encoder)
{
	if (!CORE_PTR_VALID(encoder))
		return nullptr;
	vek_data_t *settings = vek_data_create();
	// Taken from impl, so a rerouted encoder reports the defaults of the kind that really runs.
	apply_defaults(encoder->impl, settings);
	return settings;
}

vek_properties_t *vek_encoder_properties(const vek_encoder_t *encoder)
{
	if (!CORE_PTR_VALID(encoder))
		return nullptr;
	vek_properties_t *props = kind_properties(encoder->info, encoder->context.data);
	if (props)
		vek_properties_apply_settings(props, encoder->context.settings);
	return props;
}

// Needs the kind's data, so before initialisation it gives false and leaves both output parameters
// untouched.
bool vek_encoder_get_extra_data(const vek_encoder_t *encoder, uint8_t **extra_data, size_t *size)
{
	if (!CORE_PTR_VALID(encoder))
		return false;
	if (encoder->impl.get_extra_data && encoder->context.data)
		return encoder->impl.get_extra_data(encoder->context.data, extra_data, size);
	return false;
}

void vek_encoder_set_video(vek_encoder_t *encoder, video_t *video)
{
	if (!CORE_PTR_VALID(encoder) || !check_video(encoder, "vek_encoder_set_video") || !video)
		return;

	const struct video_output_info *voi = video_output_get_info(video);
	encoder->media = video;
	// One tick is the length of a frame, the inverse of the frame rate: 30000/1001 frames a second
	// gives a time base of 1001/30000 second.
	encoder->timebase_num = voi->fps_den;
	encoder->timebase_den = voi->fps_num;
}

void vek_encoder_set_audio(vek_encoder_t *encoder, audio_t *audio)
{
	if (!CORE_PTR_VALID(encoder) || !check_audio(encoder, "vek_encoder_set_audio") || !audio)
		return;

	encoder->media = audio;
	// One tick is one sample, so at 48000 Hz a timestamp of 48000 stands for one second.
	encoder->timebase_num = 1;
	encoder->timebase_den = audio_output_get_sample_rate(audio);
}

video_t *vek_encoder_video(const vek_encoder_t *encoder)
{
	if (!CORE_PTR_VALID(encoder) || !check_video(encoder, "vek_encoder_video"))
		return nullptr;
	return static_cast<video_t *>(encoder->media);
}

audio_t *vek_encoder_audio(const vek_encoder_t *encoder)
{
	if (!CORE_PTR_VALID(encoder) || !check_audio(encoder, "vek_encoder_audio"))
		return nullptr;
	return static_cast<audio_t *>(encoder->media);
}

void vek_encoder_set_scaled_size(vek_encoder_t *encoder, uint32_t width, uint32_t height)
{
	if (!CORE_PTR_VALID(encoder) || !check_video(encoder, "vek_encoder_set_scaled_size"))
		return;
	// The size must not change under a running encoder. encoder_connect_media also calls this
	// function, and does so before it sets the active flag; in the other order the size wanted by
	// the kind would be refused here.
	if (flag_get(&encoder->active)) {
		blog(LOG_WARNING,
		     "encoder '%s': Cannot set the scaled resolution while the encoder is active",
		     encoder->context.name);
		return;
	}
	encoder->scaled_width = width;
	encoder->scaled_height = height;
}

bool vek_encoder_scaling_enabled(const vek_encoder_t *encoder)
{
	if (!CORE_PTR_VALID(encoder))
		return false;
	// One dimension is enough: 1280 x 0 counts as scaled, and vek_encoder_get_height then answers
	// with the video output's height.
	return encoder->scaled_width || encoder->scaled_height;
}

uint32_t vek_encoder_get_width(const vek_encoder_t *encoder)
{
	if (!CORE_PTR_VALID(encoder) || !check_video(encoder, "vek_encoder_get_width"))
		return 0;
	if (!encoder->media)
		return 0;
	return encoder->scaled_width
		   ? encoder->scaled_width
		   : video_output_get_width(static_cast<video_t *>(encoder->media));
}

uint32_t vek_encoder_get_height(const vek_encoder_t *encoder)
{
	if (!CORE_PTR_VALID(encoder) || !check_video(encoder, "vek_encoder_get_height"))
		return 0;
	if (!encoder->media)
		return 0;
	return encoder->scaled_height
		   ? encoder->scaled_height
		   : video_output_get_height(static_cast<video_t *>(encoder->media));
}

uint32_t vek_encoder_get_sample_rate(const vek_encoder_t *encoder)
{
	if (!CORE_PTR_VALID(encoder) || !check_audio(encoder, "vek_encoder_get_sample_rate"))
		return 0;
	if (!encoder->media)
		return 0;
	// The encoder's own rate is known only after initialisation. With a 48000 Hz output and a kind
	// that asks for 44100 Hz, the answer is 48000 before and 44100 after.
	return encoder->samplerate
		   ? encoder->samplerate
		   : audio_output_get_sample_rate(static_cast<audio_t *>(encoder->media));
}

size_t vek_encoder_get_frame_size(const vek_encoder_t *encoder)
{
	if (!CORE_PTR_VALID(encoder) || !check_audio(encoder, "vek_encoder_get_frame_size"))
		return 0;
	return encoder->framesize;
}

void vek_encoder_set_preferred_video_format(vek_encoder_t *encoder, enum video_format format)
{
	if (encoder && is_video(encoder))
		encoder->preferred_format = format;
}

enum video_format vek_encoder_get_preferred_video_format(const vek_encoder_t *encoder)
{
	if (encoder && is_video(encoder))
		return encoder->preferred_format;
	return VIDEO_FORMAT_NONE;
}

/* The message may be replaced and freed on another thread meanwhile: the
 * caller gets a copy of its own, valid on its thread until its next call. */
const char *vek_encoder_get_last_error(vek_encoder_t *encoder)
{
	if (!CORE_PTR_VALID(encoder))
		return nullptr;
	thread_local std::string copy;
	pthread_mutex_lock(&encoder->last_error_mutex);
	// Kept apart from the text because a std::string cannot be null: without it an empty message
	// and no message at all would look the same to the caller.
	const bool has_error = encoder->last_error_message != nullptr;
	copy = has_error ? encoder->last_error_message : "";
	pthread_mutex_unlock(&encoder->last_error_mutex);
	return has_error ? copy.c_str() : nullptr;
}

void vek_encoder_set_last_error(vek_encoder_t *encoder, const char *message)
{
	if (!CORE_PTR_VALID(encoder))
		return;
	message_replace(&encoder->last_error_mutex, &encoder->last_error_message, message);
}

char *encoder_copy_last_error(vek_encoder_t *encoder)
{
	return message_copy(&encoder->last_error_mutex, &encoder->last_error_message);
}

bool vek_encoder_active(const vek_encoder_t *encoder)
{
	return CORE_PTR_VALID(encoder) && flag_get(&encoder->active);
}

bool vek_encoder_paused(const vek_encoder_t *encoder)
{
	return CORE_PTR_VALID(encoder) && flag_get(&encoder->paused);
}

uint64_t vek_encoder_get_pause_offset(const vek_encoder_t *encoder)
{
	if (!encoder)
		return 0;
	return pause_get_offset(const_cast<struct pause_record *>(&encoder->pause));
}

void vek_encoder_addref(vek_encoder_t *encoder)
{
	if (CORE_PTR_VALID(encoder))
		context_data_addref(&encoder->context);
}

/* ------------------------------------------------------------------------- */
/* Initialise, start and stop */

bool encoder_initialize(vek_encoder_t *encoder)
{
	if (!CORE_PTR_VALID(encoder))
		return false;

	// The lock covers the whole of create. When two outputs start at once, the second waits and
	// then finds the encoder initialised.
	pthread_mutex_lock(&encoder->init_mutex);
	bool success = initialize_internal(encoder);
	pthread_mutex_unlock(&encoder->init_mutex);
	return success;
}

/* Caller holds the init lock; the encoder is not active. */
void encoder_shutdown(vek_encoder_t *encoder)
{
	if (encoder->context.data) {
		if (encoder->impl.destroy)
			encoder->impl.destroy(encoder->context.data);
		// Cleared at once, so that a later shutdown or encoder_free does not destroy the same data
		// again.
		encoder->context.data = nullptr;
	}
	encoder->paired_encoder = nullptr;
	flag_set(&encoder->first_received, false);
	encoder->offset_usec = 0;
	__atomic_store_n(&encoder->start_ts, 0, __ATOMIC_SEQ_CST);
	__atomic_store_n(&encoder->first_raw_ts, 0, __ATOMIC_SEQ_CST);
	pthread_mutex_lock(&encoder->last_error_mutex);
	// The pointer is taken out under the lock and freed outside it. Readers copy the text under
	// the same lock, so none can still be looking at the old one.
	char *old = encoder->last_error_message;
	encoder->last_error_message = nullptr;
	pthread_mutex_unlock(&encoder->last_error_mutex);
	bfree(old);
}

/* Caller holds the init lock but not the callbacks lock: the media layer
 * delivers under its own lock and the receivers take the callbacks lock. */
bool encoder_connect_media(vek_encoder_t *encoder)
{
	if (is_audio(encoder)) {
		const struct audio_convert_info info = audio_input_format(encoder);
		audio_output_connect(static_cast<audio_t *>(encoder->media), encoder->mixer_idx,
				     &info, encoder_receive_audio, encoder);
		flag_set(&encoder->active, true);
		return true;
	}

	auto *video = static_cast<video_t *>(encoder->media);
	const struct video_output_info *voi = video ? video_output_get_info(video) : nullptr;
	struct video_scale_info info = {};
	if (voi) {
		info.format = voi->format;
		info.colorspace = voi->colorspace;
		info.range = voi->range;
		info.width = vek_encoder_get_width(encoder);
		info.height = vek_encoder_get_height(encoder);
	}
	if (encoder->impl.get_video_info)
		encoder->impl.get_video_info(encoder->context.data, &info);
	// The kind may have asked for another size than the output's. With a 1920 x 1080 output and a
	// kind that wants 1280 x 720, the latter is stored as the scaled size, so the size getters
	// agree with what is delivered.
	if (voi && (info.width != voi->width || info.height != voi->height))
		vek_encoder_set_scaled_size(encoder, info.width, info.height);

	// Textures are used only if the running kind accepts them and the core has NV12 or P010
	// textures active. The choice is stored because disconnecting must undo the same path, even if
	// the textures' state has changed by then.
	encoder->gpu_path = (encoder->impl.caps & VEK_ENCODER_CAP_PASS_TEXTURE) &&
			    (vek_nv12_tex_active() || vek_p010_tex_active());
	/* An encoder that could not attach is not active: its stop must not
	 * detach what was never attached. */
	const bool attached = encoder->gpu_path
				  ? encoder_gpu_path_start(encoder)
				  : raw_video_start(video, &info, encoder_receive_video, encoder);
	if (!attached) {
		blog(LOG_ERROR, "encoder '%s': could not attach to its video",
		     encoder->context.name);
		encoder->gpu_path = false;
		return false;
	}

	flag_set(&encoder->active, true);
	return true;
}

/* Caller holds the init lock but not the callbacks lock. An encode failure
 * on the encoding thread and a stop elsewhere may both get here: whoever
 * clears the active flag leaves the media, so it is left once. */
void encoder_disconnect_media(vek_encoder_t *encoder, bool shutdown)
{
	if (__atomic_exchange_n(&encoder->active, false, __ATOMIC_SEQ_CST)) {
		if (is_audio(encoder))
			audio_output_disconnect(static_cast<audio_t *>(encoder->media),
						encoder->mixer_idx, encoder_receive_audio, encoder);
		else if (encoder->gpu_path)
			encoder_gpu_path_stop(encoder);
		else
			raw_video_stop(static_cast<video_t *>(encoder->media),
				       encoder_receive_video, encoder);
	}
	// Comes after leaving the media, because the kind's data must not be destroyed while frames
	// are still being delivered to it.
	if (shutdown)
		encoder_shutdown(encoder);
}

void vek_encoder_start(vek_encoder_t *encoder, encoded_callback_t new_packet, void *param)
{
	if (!CORE_PTR_VALID(encoder) ||
	    !core_ptr_valid(reinterpret_cast<const void *>(new_packet), "new_packet", __func__))
		return;

	pthread_mutex_lock(&encoder->init_mutex);
	// Without the kind's data there is nothing to encode with, so encoder_initialize has to
	// succeed before this call; otherwise the receiver is not even listed.
	if (!encoder->context.data) {
		pthread_mutex_unlock(&encoder->init_mutex);
		return;
	}

	pthread_mutex_lock(&encoder->callbacks_mutex);
	// Read before the receiver is added, as only the first one attaches the encoder to its media;
	// later ones join the running encoder. A pair already listed is not added again, so a single
	// stop undoes repeated starts.
	const bool first = encoder->callbacks.num == 0;
	bool listed = false;
	for (size_t i = 0; i < encoder->callbacks.num; i++) {
		const struct encoder_callback &cb = encoder->callbacks.array[i];
		if (cb.new_packet == new_packet && cb.param == param) {
			listed = true;
			break;
		}
	}
	if (!listed) {
		struct encoder_callback cb = {false, new_packet, param};
		da_push_back(encoder->callbacks, &cb);
	}
	pthread_mutex_unlock(&encoder->callbacks_mutex);

	// The init lock is still held, so no stop can come between listing the receiver and attaching
	// to the media.
	if (first) {
		flag_set(&encoder->paused, false);
		pause_reset(&encoder->pause);
		encoder->cur_pts = 0;
		/* A failed start keeps no receiver. */
		if (!encoder_connect_media(encoder))
			remove_callback(encoder, new_packet, param);
	}
	pthread_mutex_unlock(&encoder->init_mutex);
}

void vek_encoder_stop(vek_encoder_t *encoder, encoded_callback_t new_packet, void *param)
{
	if (!CORE_PTR_VALID(encoder) ||
	    !core_ptr_valid(reinterpret_cast<const void *>(new_packet), "new_packet", __func__))
		return;

	pthread_mutex_lock(&encoder->init_mutex);
	// Only the departure of the last receiver ends the run. The kind's data is then destroyed and
	// the initialized flag cleared, so another start needs encoder_initialize first.
	if (remove_callback(encoder, new_packet, param)) {
		encoder_disconnect_media(encoder, true);
		flag_set(&encoder->initialized, false);
		// encoder_destroy found receivers and left the freeing to this call. The lock is given
		// back first because encoder_free destroys it, and nothing may touch the encoder
		// afterwards.
		if (flag_get(&encoder->destroy_on_stop)) {
			pthread_mutex_unlock(&encoder->init_mutex);
			encoder_free(encoder);
			return;
		}
	}
	pthread_mutex_unlock(&encoder->init_mutex);
}

/* ------------------------------------------------------------------------- */
/* Outputs that use the encoder */

namespace
{

// Called with the links mutex held. A null encoder stands for an empty slot and is passed over,
// here and in remove_output, so a slot can be filled, changed or emptied with the same two calls.
void add_output(vek_encoder_t *encoder, vek_output_t *output)
{
	if (!encoder)
		return;
	pthread_mutex_lock(&encoder->outputs_mutex);
	da_push_back(encoder->outputs, &output);
	pthread_mutex_unlock(&encoder->outputs_mutex);
}

void remove_output(vek_encoder_t *encoder, vek_output_t *output)
{
	if (!encoder)
		return;
	pthread_mutex_lock(&encoder->outputs_mutex);
	da_erase_item(encoder->outputs, &output);
	pthread_mutex_unlock(&encoder->outputs_mutex);
}

} // namespace

// Changes the slot and both encoders' output lists as one step under the links mutex. A null
// encoder empties the slot; false means that nothing changed. The slot takes no reference: it is
// encoder_free that makes the outputs forget an encoder that goes away.
bool encoder_set_output_slot(vek_output_t *output, vek_encoder_t **slot, vek_encoder_t *encoder)
{
	std::lock_guard links(encoder_links_mutex);
	if (*slot == encoder)
		return false;
	remove_output(*slot, output);
	add_output(encoder, output);
	*slot = encoder;
	return true;
}

void encoder_unlink_output(vek_output_t *output)
{
	std::lock_guard links(encoder_links_mutex);
	remove_output(output->video_encoder, output);
	output->video_encoder = nullptr;
	// A reference to the array element, so that the null below lands in the output's slot and not
	// in a copy.
	for (vek_encoder_t *&slot : output->audio_encoders) {
		remove_output(slot, output);
		slot = nullptr;
	}
}

// Takes a reference on each encoder of the output, the video one in start_holds[0] and audio slot
// i in start_holds[1 + i], so audio slot 2 is in start_holds[3]. encoder_free needs the links
// mutex before it frees anything, so an encoder cannot vanish while its slot is being read.
void encoder_hold_output_encoders(vek_output_t *output)
{
	std::lock_guard links(encoder_links_mutex);
	vek_encoder_t **holds = output->start_holds;
	__atomic_store_n(&holds[0], vek_encoder_get_ref(output->video_encoder), __ATOMIC_SEQ_CST);
	for (size_t i = 0; i < MAX_OUTPUT_AUDIO_ENCODERS; i++)
		__atomic_store_n(&holds[1 + i], vek_encoder_get_ref(output->audio_encoders[i]),
				 __ATOMIC_SEQ_CST);
}

// Asks the video encoder first and then the audio slots in order; the first message found ends the
// search, and null means that none of them has one.
char *encoder_copy_output_error(vek_output_t *output)
{
	std::lock_guard links(encoder_links_mutex);
	char *copy =
	    output->video_encoder ? encoder_copy_last_error(output->video_encoder) : nullptr;
	for (size_t i = 0; !copy && i < MAX_OUTPUT_AUDIO_ENCODERS; i++)
		if (output->audio_encoders[i])
			copy = encoder_copy_last_error(output->audio_encoders[i]);
	return copy;
}

/* ------------------------------------------------------------------------- */
/* Destruction */

/* From the last release or the core's shut-down. */
void encoder_destroy(vek_encoder_t *encoder)
{
	if (!encoder)
		return;

	// Off the list first, so that nobody can find the encoder there while it is on its way out.
	context_data_remove(&encoder->context);

	pthread_mutex_lock(&encoder->init_mutex);
	pthread_mutex_lock(&encoder->callbacks_mutex);
	// With receivers left, the encoder may still be running, so freeing is put off until the last
	// one stops. vek_encoder_stop removes its receiver and tests destroy_on_stop under the same
	// init lock, so just one of the two frees the encoder.
	const bool attached = encoder->callbacks.num != 0;
	if (attached)
		flag_set(&encoder->destroy_on_stop, true);
	pthread_mutex_unlock(&encoder->callbacks_mutex);
	pthread_mutex_unlock(&encoder->init_mutex);

	// Uses the local copy: once the locks are released, a stop on another thread may already have
	// freed a postponed encoder, so its fields must not be read here.
	if (!attached)
		encoder_free(encoder);
}

// Called by encoder_destroy when no receiver is left, or by the last vek_encoder_stop after a
// postponed destroy. The caller must hold none of the encoder's locks, as they are destroyed here.
void encoder_free(vek_encoder_t *encoder)
{
	{
		// The braces end the lock before the kind's destroy runs. While it is held,
		// vek_output_remove_encoder must not come back through encoder_set_output_slot or
		// encoder_unlink_output, which would lock the same non-recursive mutex again.
		std::lock_guard links(encoder_links_mutex);
		pthread_mutex_lock(&encoder->outputs_mutex);
		for (size_t i = 0; i < encoder->outputs.num; i++)
			vek_output_remove_encoder(encoder->outputs.array[i], encoder);
		da_free(encoder->outputs);
		pthread_mutex_unlock(&encoder->outputs_mutex);
	}

	blog(LOG_DEBUG, "encoder '%s' destroyed", encoder->context.name);

	free_audio_buffers(encoder);
	// Data is still here when the encoder was initialised but never started; after a normal stop,
	// encoder_shutdown has already destroyed it and cleared the pointer.
	if (encoder->context.data && encoder->impl.destroy)
		encoder->impl.destroy(encoder->context.data);
	encoder->context.data = nullptr;

	da_free(encoder->callbacks);
	destroy_locks(encoder);
	context_data_free(&encoder->context);
	if (encoder->owns_info_id)
		bfree(const_cast<char *>(encoder->info.id));
	bfree(encoder->last_error_message);
	bfree(encoder);
}

// Gives back one reference. The end of the count leads through encoder_destroy_cb, registered in
// create_encoder, to encoder_destroy, which may still put off the freeing while receivers are
// attached.
void vek_encoder_release(vek_encoder_t *encoder)
{
	vek_object_release(reinterpret_cast<vek_object_t *>(encoder));
}
