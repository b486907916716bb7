#pragma once

/* The record that describes a kind of output. Registered by copy with the
 * size the module was built with; slots keep their byte offsets. */

#include "util/c99defs.h"
#include "vek-data.h"
#include "vek-properties.h"
#include "callback/signal.h"
#include "callback/proc.h"
#include "media-io/video-io.h"
#include "media-io/audio-io.h"

#ifdef __cplusplus
extern "C" {
#endif

struct vek_output;
typedef struct vek_output vek_output_t;

struct encoder_packet;
struct vek_encoder;
struct vek_service;

#define VEK_OUTPUT_VIDEO (1 << 0)
#define VEK_OUTPUT_AUDIO (1 << 1)
#define VEK_OUTPUT_ENCODED (1 << 2)
#define VEK_OUTPUT_SERVICE (1 << 3)
#define VEK_OUTPUT_MULTI_TRACK (1 << 4)
#define VEK_OUTPUT_CAN_PAUSE (1 << 5)

/* Stop codes reported with the "stop" signal. */
#define VEK_OUTPUT_SUCCESS 0
#define VEK_OUTPUT_BAD_PATH -1
#define VEK_OUTPUT_CONNECT_FAILED -2
#define VEK_OUTPUT_INVALID_STREAM -3
#define VEK_OUTPUT_ERROR -4
#define VEK_OUTPUT_DISCONNECTED -5
#define VEK_OUTPUT_UNSUPPORTED -6
#define VEK_OUTPUT_NO_SPACE -7
#define VEK_OUTPUT_ENCODE_ERROR -8

/* Delay flags: keep the delay across a reconnect. */
#define VEK_OUTPUT_DELAY_PRESERVE (1 << 0)

/* Audio tracks of a multi-track output. */
#define MAX_OUTPUT_AUDIO_ENCODERS 6

/* 336 bytes: forty-two 8-byte slots. */
struct vek_output_info {
	const char *id;

	uint32_t flags;

	const char *(*get_name)(void *type_data);

	void *(*create)(vek_data_t *settings, vek_output_t *output);
	void (*destroy)(void *data);

	bool (*start)(void *data);
	/* ts is the stop time in nanoseconds, 0 for now */
	void (*stop)(void *data, uint64_t ts);

	void (*raw_video)(void *data, struct video_data *frame);
	void (*raw_audio)(void *data, struct audio_data *frames);

	/* a null packet reports an encoder error */
	void (*encoded_packet)(void *data, struct encoder_packet *packet);

	void (*update)(void *data, vek_data_t *settings);
	void (*get_defaults)(vek_data_t *settings);
	/* data is null when the sheet is asked for by kind */
	vek_properties_t *(*get_properties)(void *data);

	void *reserved1;

	void (*get_stats)(void *data);
	const char *(*get_stats_list)(void *data);
	uint64_t (*get_total_bytes)(void *data);
	int (*get_dropped_frames)(void *data);

	/* real-time transport statistics */
	uint64_t (*get_transport_bytes_sent)(void *data);
	uint64_t (*get_transport_bytes_received)(void *data);
	uint64_t (*get_video_packets_sent)(void *data);
	uint64_t (*get_video_bytes_sent)(void *data);
	uint64_t (*get_video_fir_count)(void *data);
	int (*get_video_pli_count)(void *data);
	uint64_t (*get_video_nack_count)(void *data);
	uint64_t (*get_video_qp_sum)(void *data);
	uint64_t (*get_audio_packets_sent)(void *data);
	uint64_t (*get_audio_bytes_sent)(void *data);
	uint32_t (*get_track_audio_level)(void *data);
	uint32_t (*get_track_total_audio_energy)(void *data);
	uint32_t (*get_track_total_samples_duration)(void *data);
	int (*get_track_frame_width)(void *data);
	int (*get_track_frame_height)(void *data);
	uint64_t (*get_track_frames_sent)(void *data);
	uint64_t (*get_track_huge_frames_sent)(void *data);

	void *type_data;
	void (*free_type_data)(void *type_data);

	float (*get_congestion)(void *data);
	int (*get_connect_time_ms)(void *data);

	const char *encoded_video_codecs;
	const char *encoded_audio_codecs;

	void (*raw_audio2)(void *data, size_t idx, struct audio_data *frames);
};

#define VEK_OUTPUT_INFO_SIZE 336

#ifdef __cplusplus
static_assert(sizeof(struct vek_output_info) == VEK_OUTPUT_INFO_SIZE, "vek_output_info layout");
#else
_Static_assert(sizeof(struct vek_output_info) == VEK_OUTPUT_INFO_SIZE, "vek_output_info layout");
#endif

EXPORT void vek_register_output_s(const struct vek_output_info *info, size_t size);

#define vek_register_output(info) vek_register_output_s(info, sizeof(struct vek_output_info))

/* ------------------------------------------------------------------------- */
/* Output objects */

EXPORT vek_output_t *vek_output_create(const char *id, const char *name, vek_data_t *settings,
				       vek_data_t *hotkey_data);
EXPORT void vek_output_addref(vek_output_t *output);

EXPORT uint32_t vek_get_output_flags(const char *id);
EXPORT vek_data_t *vek_output_defaults(const char *id);
EXPORT vek_properties_t *vek_get_output_properties(const char *id);
EXPORT const char *vek_output_get_display_name(const char *id);

EXPORT const char *vek_output_get_name(const vek_output_t *output);
EXPORT const char *vek_output_get_id(const vek_output_t *output);
EXPORT uint32_t vek_output_get_flags(const vek_output_t *output);
EXPORT void *vek_output_get_type_data(vek_output_t *output);
/* A new reference. */
EXPORT vek_data_t *vek_output_get_settings(const vek_output_t *output);
EXPORT signal_handler_t *vek_output_get_signal_handler(const vek_output_t *output);
EXPORT proc_handler_t *vek_output_get_proc_handler(const vek_output_t *output);
EXPORT void vek_output_update(vek_output_t *output, vek_data_t *settings);
EXPORT vek_properties_t *vek_output_properties(const vek_output_t *output);
EXPORT const char *vek_output_get_supported_video_codecs(const vek_output_t *output);
EXPORT const char *vek_output_get_supported_audio_codecs(const vek_output_t *output);

EXPORT void vek_output_set_media(vek_output_t *output, video_t *video, audio_t *audio);
EXPORT video_t *vek_output_video(const vek_output_t *output);
EXPORT audio_t *vek_output_audio(const vek_output_t *output);

EXPORT void vek_output_set_video_encoder(vek_output_t *output, struct vek_encoder *encoder);
EXPORT void vek_output_set_audio_encoder(vek_output_t *output, struct vek_encoder *encoder,
					 size_t idx);
EXPORT struct vek_encoder *vek_output_get_video_encoder(const vek_output_t *output);
EXPORT struct vek_encoder *vek_output_get_audio_encoder(const vek_output_t *output, size_t idx);

EXPORT void vek_output_set_service(vek_output_t *output, struct vek_service *service);
EXPORT struct vek_service *vek_output_get_service(const vek_output_t *output);

EXPORT void vek_output_set_mixer(vek_output_t *output, size_t mixer_idx);
EXPORT size_t vek_output_get_mixer(const vek_output_t *output);
EXPORT void vek_output_set_mixers(vek_output_t *output, size_t mixers);
EXPORT size_t vek_output_get_mixers(const vek_output_t *output);

EXPORT void vek_output_set_preferred_size(vek_output_t *output, uint32_t width, uint32_t height);
EXPORT uint32_t vek_output_get_width(const vek_output_t *output);
EXPORT uint32_t vek_output_get_height(const vek_output_t *output);

EXPORT const char *vek_output_get_last_error(vek_output_t *output);
EXPORT void vek_output_set_last_error(vek_output_t *output, const char *message);

EXPORT bool vek_output_active(const vek_output_t *output);
EXPORT bool vek_output_reconnecting(const vek_output_t *output);
EXPORT int vek_output_get_total_frames(const vek_output_t *output);

/* Raw outputs: what they ask of the video and the audio output. */
EXPORT void vek_output_set_video_conversion(vek_output_t *output,
					    const struct video_scale_info *conversion);
EXPORT void vek_output_set_audio_conversion(vek_output_t *output,
					    const struct audio_convert_info *conversion);

EXPORT bool vek_output_pause(vek_output_t *output, bool pause);
EXPORT bool vek_output_paused(const vek_output_t *output);
EXPORT bool vek_output_can_pause(const vek_output_t *output);
/* Total paused time in ns of a raw output. */
EXPORT uint64_t vek_output_get_pause_offset(vek_output_t *output);

/* Start and stop come from the front end. */
EXPORT bool vek_output_start(vek_output_t *output);
EXPORT void vek_output_stop(vek_output_t *output);
EXPORT void vek_output_force_stop(vek_output_t *output);

/* Called by output kinds from their own threads. A flags argument of 0 means
 * the kind's flags, anything else is intersected with them. */
EXPORT bool vek_output_can_begin_data_capture(vek_output_t *output, uint32_t flags);
EXPORT bool vek_output_initialize_encoders(vek_output_t *output, uint32_t flags);
EXPORT bool vek_output_begin_data_capture(vek_output_t *output, uint32_t flags);
EXPORT void vek_output_end_data_capture(vek_output_t *output);
EXPORT void vek_output_signal_stop(vek_output_t *output, int code);

/* Reconnection after a disconnect: tries (0 turns it off) and the first
 * wait in seconds. */
EXPORT void vek_output_set_reconnect_settings(vek_output_t *output, int retry_count, int retry_sec);

/* A delay of whole seconds on encoded outputs, in force from the next begin
 * of capture; the active delay in whole seconds. */
EXPORT void vek_output_set_delay(vek_output_t *output, uint32_t delay_sec, uint32_t flags);
EXPORT uint32_t vek_output_get_delay(const vek_output_t *output);
EXPORT uint32_t vek_output_get_active_delay(const vek_output_t *output);

/* Captions carried in the H.264 video: CEA-608 triples (a byte whose low two
 * bits are the cc type, then two data bytes; the record is vek-source.h's),
 * or text. */
struct vek_source_cea_708;

EXPORT void vek_output_caption(vek_output_t *output, const struct vek_source_cea_708 *captions);
EXPORT void vek_output_output_caption_text1(vek_output_t *output, const char *text);
EXPORT void vek_output_output_caption_text2(vek_output_t *output, const char *text,
					    double display_duration);

/* Statistics the kind keeps; neutral values when it has no such operation. */
EXPORT void vek_output_get_stats(const vek_output_t *output);
EXPORT const char *vek_output_get_stats_list(const vek_output_t *output);
EXPORT uint64_t vek_output_get_total_bytes(const vek_output_t *output);
EXPORT int vek_output_get_frames_dropped(const vek_output_t *output);
EXPORT float vek_output_get_congestion(const vek_output_t *output);
EXPORT int vek_output_get_connect_time_ms(const vek_output_t *output);
EXPORT uint64_t vek_output_get_transport_bytes_sent(const vek_output_t *output);
EXPORT uint64_t vek_output_get_transport_bytes_received(const vek_output_t *output);
EXPORT uint64_t vek_output_get_video_packets_sent(const vek_output_t *output);
EXPORT uint64_t vek_output_get_video_bytes_sent(const vek_output_t *output);
EXPORT uint64_t vek_output_get_video_fir_count(const vek_output_t *output);
EXPORT int vek_output_get_video_pli_count(const vek_output_t *output);
EXPORT uint64_t vek_output_get_video_nack_count(const vek_output_t *output);
EXPORT uint64_t vek_output_get_video_qp_sum(const vek_output_t *output);
EXPORT uint64_t vek_output_get_audio_packets_sent(const vek_output_t *output);
EXPORT uint64_t vek_output_get_audio_bytes_sent(const vek_output_t *output);
EXPORT uint32_t vek_output_get_track_audio_level(const vek_output_t *output);
EXPORT uint32_t vek_output_get_track_total_audio_energy(const vek_output_t *output);
EXPORT uint32_t vek_output_get_track_total_samples_duration(const vek_output_t *output);
EXPORT int vek_output_get_track_frame_width(const vek_output_t *output);
EXPORT int vek_output_get_track_frame_height(const vek_output_t *output);
EXPORT uint64_t vek_output_get_track_frames_sent(const vek_output_t *output);
EXPORT uint64_t vek_output_get_track_huge_frames_sent(const vek_output_t *output);

#ifdef __cplusplus
}
#endif
