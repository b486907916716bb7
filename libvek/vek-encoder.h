#pragma once

/* The record that describes a kind of encoder. Registered by copy with the
 * size the module was built with; slots keep their byte offsets. */

#include "util/c99defs.h"
#include "vek-data.h"
#include "vek-properties.h"
#include "vek-encoder-packet.h"

#ifdef __cplusplus
extern "C" {
#endif

struct vek_encoder;
typedef struct vek_encoder vek_encoder_t;

struct encoder_frame;
struct audio_convert_info;
struct video_scale_info;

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

#ifdef __cplusplus
}
#endif
