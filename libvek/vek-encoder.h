#pragma once

/* The record that describes a kind of encoder. Registered by copy with the
 * size the module was built with; slots keep their byte offsets. */

#include "util/c99defs.h"
#include "vek-data.h"
#include "vek-properties.h"
#include "vek-encoder-packet.h"
#include "media-io/video-io.h"
#include "media-io/audio-io.h"

#ifdef __cplusplus
extern "C" {
#endif

struct vek_encoder;
typedef struct vek_encoder vek_encoder_t;

/* The raw frame handed to a kind's encode: video planes as the video output
 * delivers them, or one block of audio frames per plane. */
struct encoder_frame {
	uint8_t *data[MAX_AV_PLANES];
	uint32_t linesize[MAX_AV_PLANES];
	/* 1 for video; sample frames per plane for audio */
	uint32_t frames;
	/* in the encoder's timebase units */
	int64_t pts;
};

#define VEK_ENCODER_CAP_PASS_TEXTURE (1 << 1)
#define VEK_ENCODER_CAP_DYN_BITRATE (1 << 2)
#define VEK_ENCODER_CAP_INTERNAL (1 << 3)

/* 168 bytes: twenty-one 8-byte slots. */
struct vek_encoder_info {
	const char *id;

	enum vek_encoder_type type;

	const char *codec;

	const char *(*get_name)(void *type_data);

	void *(*create)(vek_data_t *settings, vek_encoder_t *encoder);
	void (*destroy)(void *data);

	bool (*encode)(void *data, struct encoder_frame *frame, struct encoder_packet *packet,
		       bool *received_packet);

	/* sample frames per encode call of audio kinds */
	size_t (*get_frame_size)(void *data);

	void (*get_defaults)(vek_data_t *settings);
	/* data is null when the sheet is asked for by kind */
	vek_properties_t *(*get_properties)(void *data);
	bool (*update)(void *data, vek_data_t *settings);

	bool (*get_extra_data)(void *data, uint8_t **extra_data, size_t *size);
	bool (*get_sei_data)(void *data, uint8_t **sei_data, size_t *size);

	void (*get_audio_info)(void *data, struct audio_convert_info *info);
	void (*get_video_info)(void *data, struct video_scale_info *info);

	void *type_data;
	void (*free_type_data)(void *type_data);

	uint32_t caps;

	void (*get_defaults2)(vek_data_t *settings, void *type_data);
	vek_properties_t *(*get_properties2)(void *data, void *type_data);

	bool (*encode_texture)(void *data, uint32_t handle, int64_t pts, uint64_t lock_key,
			       uint64_t *next_key, struct encoder_packet *packet,
			       bool *received_packet);
};

#define VEK_ENCODER_INFO_SIZE 168

#ifdef __cplusplus
static_assert(sizeof(struct vek_encoder_info) == VEK_ENCODER_INFO_SIZE, "vek_encoder_info layout");
#else
_Static_assert(sizeof(struct vek_encoder_info) == VEK_ENCODER_INFO_SIZE, "vek_encoder_info layout");
#endif

EXPORT void vek_register_encoder_s(const struct vek_encoder_info *info, size_t size);

#define vek_register_encoder(info) vek_register_encoder_s(info, sizeof(struct vek_encoder_info))

/* ------------------------------------------------------------------------- */
/* Encoder objects. An encoder is created without an instance of its kind:
 * the kind's create runs when an output about to start initialises it. */

EXPORT vek_encoder_t *vek_video_encoder_create(const char *id, const char *name,
					       vek_data_t *settings, vek_data_t *hotkey_data);
EXPORT vek_encoder_t *vek_audio_encoder_create(const char *id, const char *name,
					       vek_data_t *settings, size_t mixer_idx,
					       vek_data_t *hotkey_data);

/* Only from inside a kind's create: hands the instance to another kind of the
 * same type and codec, whose create result is returned. */
EXPORT void *vek_encoder_create_rerouted(vek_encoder_t *encoder, const char *reroute_id);

EXPORT void vek_encoder_addref(vek_encoder_t *encoder);

EXPORT vek_data_t *vek_encoder_defaults(const char *id);
EXPORT vek_properties_t *vek_get_encoder_properties(const char *id);
EXPORT const char *vek_encoder_get_display_name(const char *id);
EXPORT enum vek_encoder_type vek_get_encoder_type(const char *id);
EXPORT const char *vek_get_encoder_codec(const char *id);
EXPORT uint32_t vek_get_encoder_caps(const char *id);

EXPORT const char *vek_encoder_get_name(const vek_encoder_t *encoder);
EXPORT void vek_encoder_set_name(vek_encoder_t *encoder, const char *name);
EXPORT const char *vek_encoder_get_id(const vek_encoder_t *encoder);
EXPORT const char *vek_encoder_get_codec(const vek_encoder_t *encoder);
EXPORT enum vek_encoder_type vek_encoder_get_type(const vek_encoder_t *encoder);
EXPORT uint32_t vek_encoder_get_caps(const vek_encoder_t *encoder);
EXPORT void *vek_encoder_get_type_data(vek_encoder_t *encoder);

/* A new reference. */
EXPORT vek_data_t *vek_encoder_get_settings(const vek_encoder_t *encoder);
EXPORT void vek_encoder_update(vek_encoder_t *encoder, vek_data_t *settings);
EXPORT vek_data_t *vek_encoder_get_defaults(const vek_encoder_t *encoder);
EXPORT vek_properties_t *vek_encoder_properties(const vek_encoder_t *encoder);

EXPORT bool vek_encoder_get_extra_data(const vek_encoder_t *encoder, uint8_t **extra_data,
				       size_t *size);

EXPORT void vek_encoder_set_video(vek_encoder_t *encoder, video_t *video);
EXPORT void vek_encoder_set_audio(vek_encoder_t *encoder, audio_t *audio);
EXPORT video_t *vek_encoder_video(const vek_encoder_t *encoder);
EXPORT audio_t *vek_encoder_audio(const vek_encoder_t *encoder);

/* 0 and 0 turn scaling off. */
EXPORT void vek_encoder_set_scaled_size(vek_encoder_t *encoder, uint32_t width, uint32_t height);
EXPORT bool vek_encoder_scaling_enabled(const vek_encoder_t *encoder);
EXPORT uint32_t vek_encoder_get_width(const vek_encoder_t *encoder);
EXPORT uint32_t vek_encoder_get_height(const vek_encoder_t *encoder);
EXPORT uint32_t vek_encoder_get_sample_rate(const vek_encoder_t *encoder);
EXPORT size_t vek_encoder_get_frame_size(const vek_encoder_t *encoder);

EXPORT void vek_encoder_set_preferred_video_format(vek_encoder_t *encoder,
						   enum video_format format);
EXPORT enum video_format vek_encoder_get_preferred_video_format(const vek_encoder_t *encoder);

EXPORT const char *vek_encoder_get_last_error(vek_encoder_t *encoder);
EXPORT void vek_encoder_set_last_error(vek_encoder_t *encoder, const char *message);

EXPORT bool vek_encoder_active(const vek_encoder_t *encoder);
EXPORT bool vek_encoder_paused(const vek_encoder_t *encoder);
/* Total paused time in ns. */
EXPORT uint64_t vek_encoder_get_pause_offset(const vek_encoder_t *encoder);

/* ------------------------------------------------------------------------- */
/* Packets whose data the core copied share one counted buffer. */

EXPORT void vek_duplicate_encoder_packet(struct encoder_packet *dst,
					 const struct encoder_packet *src);
EXPORT void vek_encoder_packet_ref(struct encoder_packet *dst, struct encoder_packet *src);
EXPORT void vek_encoder_packet_release(struct encoder_packet *packet);
EXPORT void vek_free_encoder_packet(struct encoder_packet *packet);

#ifdef __cplusplus
}
#endif
