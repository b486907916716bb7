/*
 * Declares the C interface between modules that supply streaming services, the core, and code that
 * uses the services. A module fills in a vek_service_info and registers it; creating a service
 * looks the record up by id and copies it into the new instance. What the kind's create returns is
 * then handed back to its other functions as data, and the getters forward to them with a neutral
 * answer where a slot is empty. Services are counted by reference. Separately built modules share
 * the record's layout, so slot order and size are part of the interface.
 */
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

/* Incomplete here, so users of this header can hold pointers to a service but not reach its
   fields. */
struct vek_service;
typedef struct vek_service vek_service_t;

/* A frame size that a service accepts. */
struct vek_service_resolution {
	int cx;
	int cy;
};

/* 240 bytes: thirty 8-byte slots. */
struct vek_service_info {
	/* Compared with strcmp on lookup, where the first match wins, so two kinds should not share an
	   id. */
	const char *id;

	/* Takes type_data, not an instance, because names are asked for by id before a service exists. */
	const char *(*get_name)(void *type_data);
	/* settings already hold the defaults. A null result means failure, though the service object
	   itself remains. */
	void *(*create)(vek_data_t *settings, vek_service_t *service);
	void (*destroy)(void *data);

	/* activate and deactivate run under the core's service lock, so they should be brief and must
	   not release the last reference to a service. */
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

	/* Sixteenth slot, at byte 120. Removing it would move apply_encoder_settings from 128 to 120
	   and break modules already built. */
	void *reserved1;

	/* Called when at least one of the two settings objects is given; the other may be null. */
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
	/* Either pointer may be null; those given have been set to 0. */
	void (*get_max_bitrate)(void *data, int *video_bitrate, int *audio_bitrate);

	/* Last slot, at byte 232. A new one belongs after it, which makes the size 248. */
	const char **(*get_supported_video_codecs)(void *data);
};

/* 30 slots of 8 bytes; the check below therefore also requires 8-byte pointers. */
#define VEK_SERVICE_INFO_SIZE 240

#ifdef __cplusplus
static_assert(sizeof(struct vek_service_info) == VEK_SERVICE_INFO_SIZE, "vek_service_info layout");
#else
_Static_assert(sizeof(struct vek_service_info) == VEK_SERVICE_INFO_SIZE, "vek_service_info layout");
#endif

EXPORT void vek_register_service_s(const struct vek_service_info *info, size_t size);

/* A macro, so sizeof is taken in the module being compiled and reports the layout that module
   knows. */
#define vek_register_service(info) vek_register_service_s(info, sizeof(struct vek_service_info))

/* Null when the id is not registered. */
EXPORT vek_service_t *vek_service_create(const char *id, const char *name, vek_data_t *settings,
					 vek_data_t *hotkey_data);
EXPORT vek_service_t *vek_service_create_private(const char *id, const char *name,
						 vek_data_t *settings);
EXPORT const char *vek_service_get_display_name(const char *id);
EXPORT vek_data_t *vek_service_defaults(const char *id);
EXPORT vek_properties_t *vek_get_service_properties(const char *id);

EXPORT void vek_service_addref(vek_service_t *service);
/* A service its output still uses lives on until the output deactivates
 * it. */
EXPORT void vek_service_release(vek_service_t *service);

/* The string belongs to the service and must not be freed by the caller. */
EXPORT const char *vek_service_get_name(const vek_service_t *service);
EXPORT const char *vek_service_get_id(const vek_service_t *service);
EXPORT void *vek_service_get_type_data(vek_service_t *service);
/* A new reference. */
EXPORT vek_data_t *vek_service_get_settings(const vek_service_t *service);
EXPORT void vek_service_update(vek_service_t *service, vek_data_t *settings);
EXPORT vek_properties_t *vek_service_properties(const vek_service_t *service);
EXPORT void vek_service_apply_encoder_settings(vek_service_t *service, vek_data_t *video_settings,
					       vek_data_t *audio_settings);

/* Null, false or 0 when the kind has no such slot. */
EXPORT const char *vek_service_get_type(const vek_service_t *service);
EXPORT const char *vek_service_get_url(const vek_service_t *service);
EXPORT const char *vek_service_get_key(const vek_service_t *service);
EXPORT const char *vek_service_get_username(const vek_service_t *service);
EXPORT const char *vek_service_get_password(const vek_service_t *service);
EXPORT const char *vek_service_get_room(const vek_service_t *service);
EXPORT const char *vek_service_get_codec(const vek_service_t *service);
EXPORT const char *vek_service_get_protocol(const vek_service_t *service);
EXPORT const char *vek_service_get_sourceId(const vek_service_t *service);
EXPORT const char *vek_service_get_publishApiUrl(const vek_service_t *service);
EXPORT const char *vek_service_get_output_type(const vek_service_t *service);
EXPORT bool vek_service_get_simulcast(const vek_service_t *service);
EXPORT bool vek_service_get_multisource(const vek_service_t *service);
EXPORT const char **vek_service_get_supported_video_codecs(const vek_service_t *service);
/* The outs are set to 0 (or empty) first. */
EXPORT void vek_service_get_max_fps(const vek_service_t *service, int *fps);
/* Pass null for a rate that is not wanted. */
EXPORT void vek_service_get_max_bitrate(const vek_service_t *service, int *video_bitrate,
					int *audio_bitrate);
/* Both out pointers are required; if one is null, neither is written. */
EXPORT void vek_service_get_supported_resolutions(const vek_service_t *service,
						  struct vek_service_resolution **resolutions,
						  size_t *count);

#ifdef __cplusplus
}
#endif
