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
#include "callback/signal.h"
#include "callback/proc.h"
#include "vek-missing-files.h"

#ifdef __cplusplus
extern "C" {
#endif

struct vek_source;
typedef struct vek_source vek_source_t;

struct vek_source_frame;
struct vek_source_audio_mix;
struct vek_mouse_event;
struct vek_key_event;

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
/* A capture of a device that must not be monitored on that same device. */
#define VEK_SOURCE_DO_NOT_SELF_MONITOR (1 << 9)
#define VEK_SOURCE_CAP_DISABLED (1 << 10)
/* Monitored (monitor only) when a user adds it, and so in older saves. */
#define VEK_SOURCE_MONITOR_BY_DEFAULT (1 << 11)
#define VEK_SOURCE_SUBMIX (1 << 12)
#define VEK_SOURCE_CONTROLLABLE_MEDIA (1 << 13)
/* Emits CEA-708 caption packets through the caption callbacks. */
#define VEK_SOURCE_CEA_708 (1 << 14)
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
	struct audio_data *(*filter_audio)(void *data, struct audio_data *audio);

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

/* ------------------------------------------------------------------------- */
/* Records handed through the interaction, caption and media calls */

/* Mouse modifier bits of vek_mouse_event.modifiers. */
#define VEK_INTERACT_SHIFT_KEY (1 << 1)
#define VEK_INTERACT_CONTROL_KEY (1 << 2)
#define VEK_INTERACT_ALT_KEY (1 << 3)
#define VEK_INTERACT_MOUSE_LEFT (1 << 4)
#define VEK_INTERACT_MOUSE_MIDDLE (1 << 5)
#define VEK_INTERACT_MOUSE_RIGHT (1 << 6)
#define VEK_INTERACT_COMMAND_KEY (1 << 7)

enum vek_mouse_button_type {
	MOUSE_LEFT,
	MOUSE_MIDDLE,
	MOUSE_RIGHT,
};

/* Position in source pixels. */
struct vek_mouse_event {
	uint32_t modifiers;
	int32_t x;
	int32_t y;
};

struct vek_key_event {
	uint32_t modifiers;
	char *text;
	uint32_t native_modifiers;
	uint32_t native_scancode;
	uint32_t native_vkey;
};

/* CEA-708 cc_data triplets: packets x 3 bytes. */
struct vek_source_cea_708 {
	const uint8_t *data;
	uint32_t packets;
	uint64_t timestamp;
};

/* The six mix tracks a composite kind renders into. */
struct vek_source_audio_mix {
	struct audio_output_data output[MAX_AUDIO_MIXES];
};

enum vek_monitoring_type {
	VEK_MONITORING_TYPE_NONE,
	VEK_MONITORING_TYPE_MONITOR_ONLY,
	VEK_MONITORING_TYPE_MONITOR_AND_OUTPUT,
};

/* Behaviour flag of vek_source_set_flags: fold the audio to mono. */
#define VEK_SOURCE_FLAG_FORCE_MONO (1 << 1)

/* Core version recorded in new sources: 28.1.2 as major.minor.patch bytes. */
#define VEK_SOURCE_CURRENT_VERSION 0x1C010002u

typedef void (*vek_source_audio_capture_t)(void *param, vek_source_t *source,
					   const struct audio_data *audio_data, bool muted);
typedef void (*vek_source_caption_t)(void *param, vek_source_t *source,
				     const struct vek_source_cea_708 *captions);

/* ------------------------------------------------------------------------- */
/* Kinds by id */

EXPORT const char *vek_source_get_display_name(const char *id);
EXPORT uint32_t vek_get_source_output_flags(const char *id);
EXPORT uint32_t vek_source_get_icon_type(const char *id);
/* New tree of the kind's defaults; the caller releases it. */
EXPORT vek_data_t *vek_get_source_defaults(const char *id);
EXPORT vek_properties_t *vek_get_source_properties(const char *id);
EXPORT bool vek_is_source_configurable(const char *id);
EXPORT void vek_enable_source_type(const char *id, bool enable);

/* ------------------------------------------------------------------------- */
/* Lifecycle; any thread */

EXPORT vek_source_t *vek_source_create(const char *id, const char *name, vek_data_t *settings,
				       vek_data_t *hotkey_data);
EXPORT vek_source_t *vek_source_create_private(const char *id, const char *name,
					       vek_data_t *settings);
/* The loader's form: keeps the version a source was saved with. */
EXPORT vek_source_t *source_create_with_version(const char *id, const char *name,
						vek_data_t *settings, vek_data_t *hotkey_data,
						uint32_t last_vek_version, bool is_private);
EXPORT vek_source_t *vek_source_duplicate(vek_source_t *source, const char *desired_name,
					  bool create_private);
EXPORT void vek_source_remove(vek_source_t *source);
/* Whether the source was marked removed; true for null. */
EXPORT bool vek_source_removed(const vek_source_t *source);

EXPORT vek_data_t *vek_source_get_settings(const vek_source_t *source);
EXPORT void vek_source_update(vek_source_t *source, vek_data_t *settings);
EXPORT void vek_source_reset_settings(vek_source_t *source, vek_data_t *settings);
EXPORT vek_properties_t *vek_source_properties(const vek_source_t *source);
EXPORT bool vek_source_configurable(const vek_source_t *source);
EXPORT void vek_source_update_properties(vek_source_t *source);

EXPORT const char *vek_source_get_id(const vek_source_t *source);
EXPORT const char *vek_source_get_unversioned_id(const vek_source_t *source);
EXPORT enum vek_source_type vek_source_get_type(const vek_source_t *source);
EXPORT uint32_t vek_source_get_output_flags(const vek_source_t *source);
EXPORT void *vek_source_get_type_data(const vek_source_t *source);
EXPORT uint32_t vek_source_get_last_vek_version(const vek_source_t *source);
EXPORT const char *vek_source_get_name(const vek_source_t *source);
EXPORT void vek_source_set_name(vek_source_t *source, const char *name);

EXPORT uint32_t vek_source_get_flags(const vek_source_t *source);
EXPORT void vek_source_set_flags(vek_source_t *source, uint32_t flags);
/* For a kind's create: becomes the flags once creation finishes. */
EXPORT void vek_source_set_default_flags(vek_source_t *source, uint32_t flags);
EXPORT bool vek_source_enabled(const vek_source_t *source);
EXPORT void vek_source_set_enabled(vek_source_t *source, bool enabled);
EXPORT bool vek_source_is_hidden(vek_source_t *source);
EXPORT void vek_source_set_hidden(vek_source_t *source, bool hidden);

EXPORT vek_data_t *vek_source_get_private_settings(vek_source_t *source);
EXPORT signal_handler_t *vek_source_get_signal_handler(const vek_source_t *source);
EXPORT proc_handler_t *vek_source_get_proc_handler(const vek_source_t *source);

EXPORT void vek_source_save(vek_source_t *source);
EXPORT void vek_source_load(vek_source_t *source);
/* The source, then its filters in the order they are applied. */
EXPORT void vek_source_load2(vek_source_t *source);

/* ------------------------------------------------------------------------- */
/* Saved records; the caller's thread, usually the UI thread */

typedef void (*vek_load_source_cb)(void *private_data, vek_source_t *source);
typedef bool (*vek_save_source_filter_cb)(void *data, vek_source_t *source);

/* A new tree holding the source, its state and its filters. */
EXPORT vek_data_t *vek_save_source(vek_source_t *source);
/* A new reference, or null when the source cannot be created; a kind that
 * is not registered still gives a source that saves back as it was. */
EXPORT vek_source_t *vek_load_source(vek_data_t *data);
EXPORT vek_source_t *vek_load_private_source(vek_data_t *data);
/* Creates every record's source, then lets each load with the others
 * present and hands it to cb; the loader's references are dropped after. */
EXPORT void vek_load_sources(vek_data_array_t *array, vek_load_source_cb cb, void *private_data);
/* Public sources that are neither hidden nor removed, newest first. */
EXPORT vek_data_array_t *vek_save_sources_filtered(vek_save_source_filter_cb cb, void *data);
EXPORT vek_data_array_t *vek_save_sources(void);

/* ------------------------------------------------------------------------- */
/* Filters */

/* The filter becomes the last-applied one; a filter whose media the source
 * lacks, or one already there, is refused. */
EXPORT void vek_source_filter_add(vek_source_t *source, vek_source_t *filter);
EXPORT void vek_source_filter_remove(vek_source_t *source, vek_source_t *filter);
EXPORT void vek_source_copy_filters(vek_source_t *dst, vek_source_t *src);
EXPORT void vek_source_copy_single_filter(vek_source_t *dst, vek_source_t *filter);

/* ------------------------------------------------------------------------- */
/* Activation, showing and child trees */

EXPORT void vek_source_inc_showing(vek_source_t *source);
EXPORT void vek_source_dec_showing(vek_source_t *source);
EXPORT void vek_source_inc_active(vek_source_t *source);
EXPORT void vek_source_dec_active(vek_source_t *source);
EXPORT bool vek_source_showing(const vek_source_t *source);
EXPORT bool vek_source_active(const vek_source_t *source);

/* False when the child is the parent or would close a cycle. */
EXPORT bool vek_source_add_active_child(vek_source_t *parent, vek_source_t *child);
EXPORT void vek_source_remove_active_child(vek_source_t *parent, vek_source_t *child);
EXPORT void vek_source_enum_active_sources(vek_source_t *source,
					   vek_source_enum_proc_t enum_callback, void *param);
EXPORT void vek_source_enum_active_tree(vek_source_t *source, vek_source_enum_proc_t enum_callback,
					void *param);
EXPORT void vek_source_enum_full_tree(vek_source_t *source, vek_source_enum_proc_t enum_callback,
				      void *param);

/* Draws the source (and its filters) into the current target; graphics
 * thread, inside graphics. */
EXPORT void vek_source_video_render(vek_source_t *source);

/* ------------------------------------------------------------------------- */
/* Media controls, interaction and captions */

EXPORT void vek_source_media_play_pause(vek_source_t *source, bool pause);
EXPORT void vek_source_media_restart(vek_source_t *source);
EXPORT void vek_source_media_stop(vek_source_t *source);
EXPORT void vek_source_media_next(vek_source_t *source);
EXPORT void vek_source_media_previous(vek_source_t *source);
EXPORT int64_t vek_source_media_get_duration(vek_source_t *source);
EXPORT int64_t vek_source_media_get_time(vek_source_t *source);
EXPORT void vek_source_media_set_time(vek_source_t *source, int64_t ms);
EXPORT enum vek_media_state vek_source_media_get_state(vek_source_t *source);
/* Called by a kind when its media starts or ends. */
EXPORT void vek_source_media_started(vek_source_t *source);
EXPORT void vek_source_media_ended(vek_source_t *source);

EXPORT void vek_source_send_mouse_click(vek_source_t *source, const struct vek_mouse_event *event,
					int32_t type, bool mouse_up, uint32_t click_count);
EXPORT void vek_source_send_mouse_move(vek_source_t *source, const struct vek_mouse_event *event,
				       bool mouse_leave);
EXPORT void vek_source_send_mouse_wheel(vek_source_t *source, const struct vek_mouse_event *event,
					int x_delta, int y_delta);
EXPORT void vek_source_send_focus(vek_source_t *source, bool focus);
EXPORT void vek_source_send_key_click(vek_source_t *source, const struct vek_key_event *event,
				      bool key_up);

EXPORT void vek_source_add_caption_callback(vek_source_t *source, vek_source_caption_t callback,
					    void *param);
EXPORT void vek_source_remove_caption_callback(vek_source_t *source, vek_source_caption_t callback,
					       void *param);
/* The kind's thread; callbacks run newest first under the caption lock and
 * must not add or remove callbacks of this source. */
EXPORT void vek_source_output_cea708(vek_source_t *source,
				     const struct vek_source_cea_708 *captions);

/* A new list the caller destroys; empty when the kind reports none. */
EXPORT vek_missing_files_t *vek_source_get_missing_files(const vek_source_t *source);
EXPORT void vek_source_replace_missing_file(void (*callback)(void *src, const char *new_path,
							     void *data),
					    vek_source_t *source, const char *new_path, void *data);

#ifdef __cplusplus
}
#endif
