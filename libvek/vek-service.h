#pragma once

/* The record that describes a kind of streaming service. Registered by copy
 * with the size the module was built with; slots keep their byte offsets. */

#include "util/c99defs.h"
#include "vek-data.h"
#include "vek-properties.h"
#include "vek-output.h"

#ifdef __cplusplus
extern "C" {
#endif

struct vek_service;
typedef struct vek_service vek_service_t;

/* A frame size that a service accepts. */
struct vek_service_resolution {
	int cx;
	int cy;
};

/* 240 bytes: thirty 8-byte slots. */
struct vek_service_info {
	const char *id;

	const char *(*get_name)(void *type_data);
	void *(*create)(vek_data_t *settings, vek_service_t *service);
	void (*destroy)(void *data);

	void (*activate)(void *data, vek_data_t *settings);
	void (*deactivate)(void *data);

	void (*update)(void *data, vek_data_t *settings);
	void (*get_defaults)(vek_data_t *settings);
	/* data is null when the sheet is asked for by kind */
	vek_properties_t *(*get_properties)(void *data);

	/* absent counts as true */
	bool (*initialize)(void *data, vek_output_t *output);

	const char *(*get_url)(void *data);
	const char *(*get_key)(void *data);
	const char *(*get_room)(void *data);
	const char *(*get_username)(void *data);
	const char *(*get_password)(void *data);

	void *reserved1;

	void (*apply_encoder_settings)(void *data, vek_data_t *video_encoder_settings,
				       vek_data_t *audio_encoder_settings);

	void *type_data;
	void (*free_type_data)(void *type_data);

	const char *(*get_codec)(void *data);
	const char *(*get_protocol)(void *data);
	bool (*get_simulcast)(void *data);
	bool (*get_multisource)(void *data);
	const char *(*get_sourceId)(void *data);
	const char *(*get_publishApiUrl)(void *data);
	const char *(*get_output_type)(void *data);

	void (*get_supported_resolutions)(void *data, struct vek_service_resolution **resolutions,
					  size_t *count);
	void (*get_max_fps)(void *data, int *fps);
	void (*get_max_bitrate)(void *data, int *video_bitrate, int *audio_bitrate);

	const char **(*get_supported_video_codecs)(void *data);
};

#define VEK_SERVICE_INFO_SIZE 240

#ifdef __cplusplus
static_assert(sizeof(struct vek_service_info) == VEK_SERVICE_INFO_SIZE, "vek_service_info layout");
#else
_Static_assert(sizeof(struct vek_service_info) == VEK_SERVICE_INFO_SIZE, "vek_service_info layout");
#endif

EXPORT void vek_register_service_s(const struct vek_service_info *info, size_t size);

#define vek_register_service(info) vek_register_service_s(info, sizeof(struct vek_service_info))

/* Null when the kind has no such slot. */
EXPORT const char *vek_service_get_type(const vek_service_t *service);
EXPORT const char *vek_service_get_url(const vek_service_t *service);
EXPORT const char *vek_service_get_key(const vek_service_t *service);

#ifdef __cplusplus
}
#endif
