#pragma once

/* The record that describes a kind of source (input, filter, transition,
 * scene or group). Modules register it by copy together with the size they
 * were built with, so every slot keeps its byte offset: new slots only ever
 * go at the end. */

#include "util/c99defs.h"
#include "vek-data.h"
#include "vek-properties.h"
#include "graphics/graphics.h"
#include "media-io/audio-io.h"

#ifdef __cplusplus
extern "C" {
#endif

struct vek_source;
typedef struct vek_source vek_source_t;

struct vek_source_frame;
struct vek_audio_data;
struct vek_source_audio_mix;
struct vek_mouse_event;
struct vek_key_event;
struct vek_missing_files;
typedef struct vek_missing_files vek_missing_files_t;

enum vek_source_type {
	VEK_SOURCE_TYPE_INPUT = 0,
	VEK_SOURCE_TYPE_FILTER = 1,
	VEK_SOURCE_TYPE_TRANSITION = 2,
	VEK_SOURCE_TYPE_SCENE = 3,
};

/* Output flags of a kind; other bits are kept and handed back unchanged. */
#define VEK_SOURCE_VIDEO (1 << 0)
#define VEK_SOURCE_AUDIO (1 << 1)
#define VEK_SOURCE_ASYNC (1 << 2)
#define VEK_SOURCE_CUSTOM_DRAW (1 << 3)
#define VEK_SOURCE_INTERACTION (1 << 5)
#define VEK_SOURCE_COMPOSITE (1 << 6)
#define VEK_SOURCE_DO_NOT_DUPLICATE (1 << 7)
#define VEK_SOURCE_CAP_DISABLED (1 << 10)
#define VEK_SOURCE_SUBMIX (1 << 12)
#define VEK_SOURCE_CONTROLLABLE_MEDIA (1 << 13)
#define VEK_SOURCE_SRGB (1 << 15)

enum vek_media_state {
	VEK_MEDIA_STATE_NONE,
	VEK_MEDIA_STATE_PLAYING,
	VEK_MEDIA_STATE_OPENING,
	VEK_MEDIA_STATE_BUFFERING,
	VEK_MEDIA_STATE_PAUSED,
	VEK_MEDIA_STATE_STOPPED,
	VEK_MEDIA_STATE_ENDED,
	VEK_MEDIA_STATE_ERROR,
};

typedef void (*vek_source_enum_proc_t)(vek_source_t *parent, vek_source_t *child, void *param);

/* 400 bytes: fifty 8-byte slots. A 32-bit field sits in the low half of its
 * slot. Operations receive the instance data that create returned unless
 * noted. */
struct vek_source_info {
	const char *id;

	enum vek_source_type type;
	uint32_t output_flags;

	const char *(*get_name)(void *type_data);

	void *(*create)(vek_data_t *settings, vek_source_t *source);
	void (*destroy)(void *data);

	uint32_t (*get_width)(void *data);
	uint32_t (*get_height)(void *data);

	void (*get_defaults)(vek_data_t *settings);
	/* data is null when the sheet is asked for by kind */
	vek_properties_t *(*get_properties)(void *data);
	void (*update)(void *data, vek_data_t *settings);

	void (*activate)(void *data);
	void (*deactivate)(void *data);
	void (*show)(void *data);
	void (*hide)(void *data);

	void (*video_tick)(void *data, float seconds);
	void (*video_render)(void *data, gs_effect_t *effect);

	struct vek_source_frame *(*filter_video)(void *data, struct vek_source_frame *frame);
	struct vek_audio_data *(*filter_audio)(void *data, struct vek_audio_data *audio);

	void (*enum_active_sources)(void *data, vek_source_enum_proc_t enum_callback, void *param);

	void (*save)(void *data, vek_data_t *settings);
	void (*load)(void *data, vek_data_t *settings);

	void (*mouse_click)(void *data, const struct vek_mouse_event *event, int32_t type,
			    bool mouse_up, uint32_t click_count);
	void (*mouse_move)(void *data, const struct vek_mouse_event *event, bool mouse_leave);
	void (*mouse_wheel)(void *data, const struct vek_mouse_event *event, int x_delta,
			    int y_delta);
	void (*focus)(void *data, bool focus);
	void (*key_click)(void *data, const struct vek_key_event *event, bool key_up);

	void (*filter_remove)(void *data, vek_source_t *source);

	void *type_data;
	void (*free_type_data)(void *type_data);

	bool (*audio_render)(void *data, uint64_t *ts_out,
			     struct vek_source_audio_mix *audio_output, uint32_t mixers,
			     size_t channels, size_t sample_rate);

	void (*enum_all_sources)(void *data, vek_source_enum_proc_t enum_callback, void *param);

	void (*transition_start)(void *data);
	void (*transition_stop)(void *data);

	void (*get_defaults2)(void *type_data, vek_data_t *settings);
	vek_properties_t *(*get_properties2)(void *data, void *type_data);

	bool (*audio_mix)(void *data, uint64_t *ts_out, struct audio_output_data *audio_output,
			  size_t channels, size_t sample_rate);

	uint32_t icon_type;

	void (*media_play_pause)(void *data, bool pause);
	void (*media_restart)(void *data);
	void (*media_stop)(void *data);
	void (*media_next)(void *data);
	void (*media_previous)(void *data);
	int64_t (*media_get_duration)(void *data);
	int64_t (*media_get_time)(void *data);
	void (*media_set_time)(void *data, int64_t milliseconds);
	enum vek_media_state (*media_get_state)(void *data);

	/* 0 is unversioned; a versioned kind is registered as "<id>_v<version>" */
	uint32_t version;
	/* set by registration to the id the module gave */
	const char *unversioned_id;

	vek_missing_files_t *(*missing_files)(void *data);

	enum gs_color_space (*video_get_color_space)(void *data, size_t count,
						     const enum gs_color_space *preferred_spaces);
};

#define VEK_SOURCE_INFO_SIZE 400

#ifdef __cplusplus
static_assert(sizeof(struct vek_source_info) == VEK_SOURCE_INFO_SIZE, "vek_source_info layout");
#else
_Static_assert(sizeof(struct vek_source_info) == VEK_SOURCE_INFO_SIZE, "vek_source_info layout");
#endif

/* Registers a copy of the record; size is the record size the caller was
 * built with. Success or refusal shows in the kind lists and the log. */
EXPORT void vek_register_source_s(const struct vek_source_info *info, size_t size);

#define vek_register_source(info) vek_register_source_s(info, sizeof(struct vek_source_info))

EXPORT uint32_t vek_source_get_output_flags(const vek_source_t *source);
/* Draws the source (and its filters) into the current target; graphics
 * thread, inside graphics. */
EXPORT void vek_source_video_render(vek_source_t *source);
/* Whether the source was marked removed; true for null. */
EXPORT bool vek_source_removed(const vek_source_t *source);

#ifdef __cplusplus
}
#endif
