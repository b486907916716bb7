#pragma once

/* Encoder and output objects as the core sees them, and what their parts
 * share. Included by vek-internal.h; not for plug-ins. */

#include "vek-context-data.h"
#include "vek-output.h"
#include "vek-encoder.h"
#include "vek-service.h"
#include "vek-video.h"
#include "util/darray.h"
#include "util/ring-buffer.h"
#include "util/threading.h"
#include "media-io/video-io.h"
#include "media-io/audio-io.h"

#include <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Flags read on one thread and written on another without a lock. */
static inline bool flag_get(const volatile bool *flag)
{
	return __atomic_load_n(flag, __ATOMIC_SEQ_CST);
}

static inline void flag_set(volatile bool *flag, bool value)
{
	__atomic_store_n(flag, value, __ATOMIC_SEQ_CST);
}

/* a x b / c without overflow of the product. */
static inline uint64_t mul_div64(uint64_t a, uint64_t b, uint64_t c)
{
	return c ? (uint64_t)(((unsigned __int128)a * b) / c) : 0;
}

/* ------------------------------------------------------------------------- */
/* Pause windows */

/* Times in ns on the frame clock; a start of 0 means no pause pending. */
struct pause_record {
	pthread_mutex_t mutex;
	uint64_t last_video_ts;
	uint64_t ts_start;
	uint64_t ts_end;
	uint64_t ts_offset;
};

static inline void pause_reset(struct pause_record *pause)
{
	pthread_mutex_lock(&pause->mutex);
	pause->last_video_ts = 0;
	pause->ts_start = 0;
	pause->ts_end = 0;
	pause->ts_offset = 0;
	pthread_mutex_unlock(&pause->mutex);
}

static inline uint64_t pause_get_offset(struct pause_record *pause)
{
	pthread_mutex_lock(&pause->mutex);
	uint64_t offset = pause->ts_offset;
	pthread_mutex_unlock(&pause->mutex);
	return offset;
}

/* True when the frame or the block falls inside a pause and is dropped. The
 * audio check may shorten the block (frame_bytes: bytes of one frame in one
 * plane) and moves its timestamp back by the total paused time. Both run on
 * the encoding threads. */
EXPORT bool pause_check_frame(struct pause_record *pause, uint64_t timestamp);
EXPORT bool pause_check_audio(struct pause_record *pause, struct audio_data *data,
			      size_t sample_rate, size_t frame_bytes);

/* The clock pause boundaries are computed on; tests may set another
 * (vek-test-switches.h). */
extern uint64_t core_clock_now(void);
/* The wait of the reconnect thread: os_event_timedwait unless a test sets
 * another. */
extern int core_event_timedwait(os_event_t *event, uint32_t milliseconds);
EXPORT uint64_t vek_get_frame_interval_ns(void);

/* ------------------------------------------------------------------------- */
/* Encoders */

typedef void (*encoded_callback_t)(void *param, struct encoder_packet *packet);

struct encoder_callback {
	bool sent_first_packet;
	encoded_callback_t new_packet;
	void *param;
};

struct vek_encoder {
	struct vek_context_data context;

	/* held the main video when a video reset freed it: given the new one
	 * once it exists; under the encoders list lock */
	bool follows_main_video;

	/* The record the encoder was created with: id, caps, type data,
	 * defaults and properties. */
	struct vek_encoder_info info;
	/* The record whose operations run: the creation record, or the kind
	 * a create rerouted to. */
	struct vek_encoder_info impl;

	/* guards initialise, shut-down, start and stop; recursive */
	pthread_mutex_t init_mutex;

	uint32_t samplerate;
	size_t planes;
	size_t blocksize;
	size_t framesize;
	size_t framesize_bytes;
	size_t mixer_idx;

	uint32_t scaled_width;
	uint32_t scaled_height;
	enum video_format preferred_format;

	volatile bool active;
	volatile bool paused;
	volatile bool initialized;
	bool owns_info_id;
	/* fed textures by the GPU encode path rather than raw frames */
	bool gpu_path;

	uint32_t timebase_num;
	uint32_t timebase_den;
	int64_t cur_pts;

	struct ring_buffer audio_input_buffer[MAX_AV_PLANES];
	uint8_t *audio_output_buffer[MAX_AV_PLANES];

	/* Read by the paired encoder on its own thread. */
	volatile bool first_received;
	uint64_t first_raw_ts;
	uint64_t start_ts;

	vek_encoder_t *paired_encoder;
	int64_t offset_usec;

	pthread_mutex_t outputs_mutex;
	DARRAY(vek_output_t *) outputs;

	/* released while receivers were attached: the last stop frees it */
	volatile bool destroy_on_stop;

	/* video_t of a video encoder, audio_t of an audio encoder */
	void *media;

	/* recursive: held while packets are delivered, so a receiver may
	 * start or stop receivers of the same encoder */
	pthread_mutex_t callbacks_mutex;
	DARRAY(struct encoder_callback) callbacks;

	struct pause_record pause;

	const char *profile_encoder_encode_name;
	/* guards last_error_message: an output reads it from any thread while
	 * the encoder sets or clears it (a leaf lock) */
	pthread_mutex_t last_error_mutex;
	char *last_error_message;

	volatile bool reconfigure_requested;
};

/* Atomic reads of the values the paired encoder's thread writes. */
static inline uint64_t encoder_start_ts(const vek_encoder_t *encoder)
{
	return __atomic_load_n(&encoder->start_ts, __ATOMIC_SEQ_CST);
}

static inline uint64_t encoder_first_raw_ts(const vek_encoder_t *encoder)
{
	return __atomic_load_n(&encoder->first_raw_ts, __ATOMIC_SEQ_CST);
}

/* Called by an output about to start; runs the kind's create once. Exported
 * for tests, as are the two below. */
EXPORT bool encoder_initialize(vek_encoder_t *encoder);
/* Attach and detach a packet receiver; the first connects the encoder to its
 * media, the last disconnects it and destroys the instance. */
EXPORT void vek_encoder_start(vek_encoder_t *encoder, encoded_callback_t new_packet, void *param);
EXPORT void vek_encoder_stop(vek_encoder_t *encoder, encoded_callback_t new_packet, void *param);

/* A message read from any thread while another replaces it, under its own
 * leaf lock: a bmalloc'd copy, or null. */
static inline char *message_copy(pthread_mutex_t *mutex, char *const *message)
{
	pthread_mutex_lock(mutex);
	char *copy = *message ? bstrdup(*message) : NULL;
	pthread_mutex_unlock(mutex);
	return copy;
}

static inline void message_replace(pthread_mutex_t *mutex, char **message, const char *text)
{
	char *copy = text ? bstrdup(text) : NULL;
	pthread_mutex_lock(mutex);
	char *old = *message;
	*message = copy;
	pthread_mutex_unlock(mutex);
	bfree(old);
}

/* Puts encoder in the output's slot (one of its encoder slots) and moves the
 * output from the old encoder's list to the new one's; false when the slot
 * holds it already. Any thread; an encoder freed meanwhile is never used. */
extern bool encoder_set_output_slot(vek_output_t *output, vek_encoder_t **slot,
				    vek_encoder_t *encoder);
/* Empties every encoder slot of a destroyed output. */
extern void encoder_unlink_output(vek_output_t *output);
/* A reference on each encoder in the output's slots, kept from the start
 * until capture begins or the start ends; the holds must be empty. */
extern void encoder_hold_output_encoders(vek_output_t *output);
/* Drops those references; any thread, each once. The last one may free an
 * encoder: never under the links lock. */
extern void output_release_start_holds(vek_output_t *output);
/* A bmalloc'd copy of the first error of the output's video then audio
 * encoders, or null; any thread, also while an encoder is freed. */
extern char *encoder_copy_output_error(vek_output_t *output);

/* Under the init lock. */
extern void encoder_shutdown(vek_encoder_t *encoder);
/* A bmalloc'd copy of the encoder's last error, or null; any thread. */
extern char *encoder_copy_last_error(vek_encoder_t *encoder);
/* False (logged, not active) when the encoder could not attach. */
extern bool encoder_connect_media(vek_encoder_t *encoder);
extern void encoder_disconnect_media(vek_encoder_t *encoder, bool shutdown);
extern void encoder_free(vek_encoder_t *encoder);

/* The media consumers: the video output thread and the audio thread. */
extern void encoder_receive_video(void *param, struct video_data *frame);
extern void encoder_receive_audio(void *param, size_t mix_idx, struct audio_data *data);

extern bool encoder_encode_frame(vek_encoder_t *encoder, struct encoder_frame *frame);
extern void encoder_dispatch_packet(vek_encoder_t *encoder, bool success, bool received,
				    struct encoder_packet *packet);

/* The GPU encode path of the main mix. */
EXPORT bool vek_nv12_tex_active(void);
EXPORT bool vek_p010_tex_active(void);
/* Attach a texture encoder to the main mix (false when its textures or its
 * thread cannot be made) and detach it; under the encoder's init lock. */
extern bool encoder_gpu_path_start(vek_encoder_t *encoder);
extern void encoder_gpu_path_stop(vek_encoder_t *encoder);

/* ------------------------------------------------------------------------- */
/* Outputs */

/* At most 128 bytes of text and its terminator. */
#define CAPTION_TEXT_MAX 128

struct caption_text {
	char text[CAPTION_TEXT_MAX + 1];
	double display_duration;
	struct caption_text *next;
};

struct vek_output {
	struct vek_context_data context;
	struct vek_output_info info;

	/* held the main video when a video reset freed it: given the new one
	 * once it exists; under the outputs list lock */
	bool follows_main_video;

	bool owns_info_id;

	/* interleaving, under the interleave lock */
	bool received_video;
	bool received_audio;
	volatile bool data_active;
	/* the kind's start returned or may still return true and capture has
	 * not begun: a stop asked meanwhile goes to the kind */
	volatile bool start_pending;
	volatile bool end_data_capture_thread_active;
	/* started and not yet joined */
	volatile bool end_data_capture_thread_joinable;
	/* set before the end-capture thread starts: it raises "stop" */
	bool end_capture_raises_stop;
	/* the error text "stop" reports, taken before the encoders stop (which
	 * frees theirs); owned by the end-capture thread once it starts */
	char *end_capture_last_error;
	int64_t video_offset;
	int64_t audio_offsets[MAX_OUTPUT_AUDIO_ENCODERS];
	int64_t highest_audio_ts;
	int64_t highest_video_ts;
	pthread_t end_data_capture_thread;
	/* not signalled while a stop is in progress */
	os_event_t *stopping_event;
	pthread_mutex_t interleaved_mutex;
	/* sorted by decode time; the packets before interleaved_head are
	 * sent (their slots zeroed), and go when they are half the list */
	DARRAY(struct encoder_packet) interleaved_packets;
	size_t interleaved_head;
	int stop_code;

	int reconnect_retry_sec;
	int reconnect_retry_max;
	int reconnect_retries;
	uint32_t reconnect_retry_cur_msec;
	float reconnect_retry_exp;
	pthread_t reconnect_thread;
	os_event_t *reconnect_stop_event;
	volatile bool reconnecting;
	volatile bool reconnect_thread_active;

	uint32_t starting_drawn_count;
	uint32_t starting_lagged_count;
	uint32_t starting_frame_count;

	volatile int total_frames;

	volatile bool active;
	volatile bool paused;
	video_t *video;
	audio_t *audio;
	vek_encoder_t *video_encoder;
	vek_encoder_t *audio_encoders[MAX_OUTPUT_AUDIO_ENCODERS];
	/* references from the kind's start until capture begins or the start
	 * fails: the kind's own threads read the encoders meanwhile, while the
	 * front end may drop its references */
	vek_encoder_t *start_holds[1 + MAX_OUTPUT_AUDIO_ENCODERS];
	vek_service_t *service;
	size_t mixer_mask;

	struct pause_record pause;

	/* raw audio, per track and plane; the audio thread only */
	struct ring_buffer audio_buffer[MAX_AUDIO_MIXES][MAX_AV_PLANES];
	uint64_t audio_start_ts;
	uint64_t video_start_ts;
	size_t audio_size;
	size_t planes;
	size_t sample_rate;
	size_t total_audio_frames[MAX_AUDIO_MIXES];
	/* tracks the raw audio consumer was connected to at begin of capture */
	uint32_t raw_audio_tracks;

	uint32_t scaled_width;
	uint32_t scaled_height;

	bool video_conversion_set;
	bool audio_conversion_set;
	struct video_scale_info video_conversion;
	struct audio_convert_info audio_conversion;

	/* what data capture began with, so that its end undoes exactly that */
	bool capture_video;
	bool capture_audio;
	bool capture_service;
	encoded_callback_t capture_callback;

	pthread_mutex_t caption_mutex;
	double caption_timestamp;
	struct caption_text *caption_head;
	struct caption_text *caption_tail;
	struct ring_buffer caption_data;
	double last_caption_timestamp;

	bool valid;

	uint64_t active_delay_ns;
	encoded_callback_t delay_callback;
	struct ring_buffer delay_data;
	pthread_mutex_t delay_mutex;
	uint32_t delay_sec;
	uint32_t delay_flags;
	uint32_t delay_cur_flags;
	volatile long delay_restart_refs;
	volatile bool delay_active;
	volatile bool delay_capturing;

	/* set by the kind's threads, read from any: under last_error_mutex, a
	 * leaf lock */
	pthread_mutex_t last_error_mutex;
	char *last_error_message;

	/* one contiguous block, planes 4 KiB apart, so that an interleaved
	 * block of 8 channels fits in plane 0 */
	float audio_data[MAX_AUDIO_CHANNELS][AUDIO_OUTPUT_FRAMES];
};

static inline bool output_is_encoded(const vek_output_t *output)
{
	return (output->info.flags & VEK_OUTPUT_ENCODED) != 0;
}

static inline bool delay_active(const vek_output_t *output)
{
	return flag_get(&output->delay_active);
}

static inline bool delay_capturing(const vek_output_t *output)
{
	return flag_get(&output->delay_capturing);
}

/* Audio tracks in use: the consecutive filled slots from 0 on multi-track
 * outputs, else 1. */
extern size_t output_audio_mix_count(const vek_output_t *output);

/* Index of the output's audio slot holding the packet's encoder, 0 if none. */
extern size_t output_track_of(const vek_output_t *output, const vek_encoder_t *encoder);

/* Called when an encoder is freed, under the encoder links lock: clears
 * the slots that hold it. */
extern void vek_output_remove_encoder(vek_output_t *output, vek_encoder_t *encoder);

extern bool output_actual_start(vek_output_t *output);
extern void output_actual_stop(vek_output_t *output, bool force, uint64_t ts);
/* signal: emit "stop" as the export does. */
extern void output_end_capture(vek_output_t *output, bool signal);
extern void join_end_capture_thread(vek_output_t *output);
extern void output_signal(vek_output_t *output, const char *name);

/* Packet callback of outputs that capture one kind of media. */
extern void output_encoded_callback(void *param, struct encoder_packet *packet);

/* Interleaving: the packet callback of outputs that capture video and
 * audio; the buffer reset at the beginning of capture and its release. */
EXPORT void output_interleave_packet(void *param, struct encoder_packet *packet);
extern void output_reset_packets(vek_output_t *output);
extern void output_free_packets(vek_output_t *output);

/* Raw media delivery: the state reset when capture begins, and the raw
 * consumers connected and disconnected for the captured media. */
extern void output_reset_raw_output(vek_output_t *output);
extern void output_raw_connect(vek_output_t *output, bool video, bool audio);
extern void output_raw_disconnect(vek_output_t *output, bool video, bool audio);

/* Output delay: the path taken by encoded outputs with a delay set. */
extern bool output_delay_start(vek_output_t *output);
extern void output_delay_stop(vek_output_t *output);
/* Installs the delay in front of callback; returns the packet callback the
 * encoders get. */
extern encoded_callback_t output_delay_install(vek_output_t *output, encoded_callback_t callback);
extern void output_delay_cleanup(vek_output_t *output);

/* Reconnection: whether a stop the kind reports is retried, and the retry. */
extern bool output_can_reconnect(const vek_output_t *output, int code);
extern void output_reconnect_begin(vek_output_t *output);
/* The stop path: ends a reconnect wait and joins its thread; destruction:
 * joins a thread that ended its run. */
extern void output_reconnect_abort(vek_output_t *output);
extern void output_reconnect_join(vek_output_t *output);

/* Captions: queued texts dropped when the output stops, and the captions
 * added to a video packet as it is sent (under the caption lock). */
extern void output_caption_clear_texts(vek_output_t *output);
EXPORT void output_caption_insert(vek_output_t *output, struct encoder_packet *packet);

/* Services: the output side. */
extern bool vek_service_initialize(vek_service_t *service, vek_output_t *output);
extern void vek_service_activate(vek_service_t *service);
extern void vek_service_deactivate(vek_service_t *service, bool remove);

#ifdef __cplusplus
}
#endif
