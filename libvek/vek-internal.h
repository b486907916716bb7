#pragma once

/* The core's private state: the core context, the header every core object
 * starts with, and the functions the core's own parts share. Not for
 * plug-ins. A few functions are exported so that tests can build objects. */

#include "vek-core.h"
#include "vek-module.h"
#include "util/darray.h"
#include "util/dstr.h"
#include "util/ring-buffer.h"
#include "util/task.h"
#include "util/threading.h"
#include "util/system-report.h"
#include "util/crash-handler.h"
#include "util/keys-platform.h"
#include "graphics/graphics.h"
#include "vek-context-data.h"

#include <pthread.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

struct audio_monitor;

/* The handle check of every exported call: a null one is logged at debug
 * level and the caller returns its neutral value. */
static inline bool core_ptr_valid(const void *ptr, const char *name, const char *func)
{
	if (!ptr)
		blog(LOG_DEBUG, "%s: Null '%s' parameter", func, name);
	return ptr != NULL;
}

#define CORE_PTR_VALID(ptr) core_ptr_valid(ptr, #ptr, __func__)

static inline void *core_zalloc(size_t size)
{
	void *mem = bmalloc(size);
	memset(mem, 0, size);
	return mem;
}

/* ------------------------------------------------------------------------- */
/* Modules */

struct vek_module {
	char *mod_name;
	const char *file;
	char *bin_path;
	char *data_path;
	void *module;
	bool loaded;

	bool (*load)(void);
	void (*unload)(void);
	void (*post_load)(void);
	void (*set_locale)(const char *locale);
	bool (*get_string)(const char *lookup_string, const char **translated_string);
	void (*free_locale)(void);
	uint32_t (*ver)(void);
	void (*set_pointer)(vek_module_t *module);
	const char *(*name)(void);
	const char *(*description)(void);
	const char *(*author)(void);

	struct vek_module *next;
};

struct vek_module_path {
	char *bin;
	char *data;
};

extern void module_free(struct vek_module *mod);

/* ------------------------------------------------------------------------- */
/* UI entries (nothing adds any) */

struct vek_modal_ui {
	const char *id;
	const char *task;
	const char *target;
	bool (*exec)(void *data, void *ui_data);
	void *type_data;
	void (*free_type_data)(void *type_data);
};

struct vek_modeless_ui {
	const char *id;
	const char *task;
	const char *target;
	void *(*create)(void *data, void *ui_data);
	void *type_data;
	void (*free_type_data)(void *type_data);
};

/* ------------------------------------------------------------------------- */
/* Views */

enum view_type {
	MAIN_VIEW,
	AUX_VIEW,
};

struct vek_view {
	pthread_mutex_t channels_mutex;
	vek_source_t *channels[MAX_CHANNELS];
};

extern bool vek_view_init(struct vek_view *view);
extern void vek_view_free(struct vek_view *view);
extern vek_source_t *vek_view_get_source(vek_view_t *view, uint32_t channel);
extern void vek_view_render(vek_view_t *view);
extern void vek_view_remove(vek_view_t *view);

/* ------------------------------------------------------------------------- */
/* The core context */

struct vek_core_video_mix {
	struct vek_view *view;
	video_t *video;
	volatile long raw_active;
};

struct vek_core_video {
	graphics_t *graphics;

	uint64_t video_time;
	uint64_t video_frame_interval_ns;
	uint64_t video_half_frame_interval_ns;
	uint64_t video_avg_frame_time_ns;
	double video_fps;
	pthread_t video_thread;
	uint32_t total_frames;
	uint32_t lagged_frames;
	bool thread_initialized;

	pthread_mutex_t task_mutex;
	struct ring_buffer tasks;

	pthread_mutex_t mixes_mutex;
	DARRAY(struct vek_core_video_mix *) mixes;
	struct vek_core_video_mix *main_mix;
};

struct vek_core_audio {
	audio_t *audio;

	uint32_t max_buffering_ticks;
	bool fixed_buffer;

	float user_volume;

	pthread_mutex_t monitoring_mutex;
	DARRAY(struct audio_monitor *) monitors;
	char *monitoring_device_name;
	char *monitoring_device_id;

	pthread_mutex_t task_mutex;
	struct ring_buffer tasks;
};

struct tick_callback {
	void (*tick)(void *param, float seconds);
	void *param;
};

struct draw_callback {
	void (*draw)(void *param, uint32_t cx, uint32_t cy);
	void *param;
};

struct vek_core_data {
	vek_source_t *first_source;
	vek_source_t *first_audio_source;
	struct vek_display *first_display;
	vek_output_t *first_output;
	vek_encoder_t *first_encoder;
	vek_service_t *first_service;

	pthread_mutex_t sources_mutex;
	pthread_mutex_t displays_mutex;
	pthread_mutex_t outputs_mutex;
	pthread_mutex_t encoders_mutex;
	pthread_mutex_t services_mutex;
	pthread_mutex_t audio_sources_mutex;
	pthread_mutex_t draw_callbacks_mutex;
	DARRAY(struct draw_callback) draw_callbacks;
	DARRAY(struct tick_callback) tick_callbacks;

	struct vek_view main_view;

	vek_data_t *private_data;

	volatile bool valid;
};

struct vek_core_hotkeys {
	pthread_mutex_t mutex;

	pthread_t hotkey_thread;
	bool hotkey_thread_initialized;
	os_event_t *stop_event;
	bool hotkeys_enabled;
	bool strict_modifiers;

	signal_handler_t *signals;

	char *translations[6];
};

/* Indexes of the hotkey translation texts. */
enum {
	HOTKEY_TEXT_MUTE,
	HOTKEY_TEXT_UNMUTE,
	HOTKEY_TEXT_PUSH_TO_MUTE,
	HOTKEY_TEXT_PUSH_TO_TALK,
	HOTKEY_TEXT_SCENEITEM_SHOW,
	HOTKEY_TEXT_SCENEITEM_HIDE,
};

struct vek_core {
	struct vek_module *first_module;
	DARRAY(struct vek_module_path) module_paths;

	DARRAY(struct vek_source_info) source_types;
	DARRAY(struct vek_source_info) input_types;
	DARRAY(struct vek_source_info) filter_types;
	DARRAY(struct vek_source_info) transition_types;
	DARRAY(struct vek_output_info) output_types;
	DARRAY(struct vek_encoder_info) encoder_types;
	DARRAY(struct vek_service_info) service_types;

	DARRAY(struct vek_modal_ui) modal_ui_callbacks;
	DARRAY(struct vek_modeless_ui) modeless_ui_callbacks;

	signal_handler_t *signals;
	proc_handler_t *procs;

	char *locale;
	char *module_config_path;
	bool name_store_owned;
	profiler_name_store_t *name_store;

	struct vek_core_video video;
	struct vek_core_audio audio;
	struct vek_core_data data;
	struct vek_core_hotkeys hotkeys;

	os_task_queue_t *destruction_task_thread;

	vek_task_handler_t ui_task_handler;
};

/* The one core context; null before vek_startup and after vek_shutdown. */
EXPORT extern struct vek_core *vek;

/* ------------------------------------------------------------------------- */
/* Threads and tasks */

#ifdef __cplusplus
extern thread_local bool is_audio_thread;
extern thread_local bool is_graphics_thread;
extern thread_local bool is_ui_thread;
#else
extern _Thread_local bool is_audio_thread;
extern _Thread_local bool is_graphics_thread;
extern _Thread_local bool is_ui_thread;
#endif

/* Run the tasks queued for the graphics or the audio thread. */
extern void execute_graphics_tasks(void);
extern void execute_audio_tasks(void);

extern bool core_audio_render_tick(void *param, uint64_t start_ts, uint64_t end_ts,
				   uint64_t *out_ts, uint32_t mixers,
				   struct audio_output_data *mixes);

extern struct vek_core_video_mix *get_mix_for_video(video_t *video);
extern bool raw_video_start(video_t *video, const struct video_scale_info *conversion,
			    void (*callback)(void *param, struct video_data *frame), void *param);
extern void raw_video_stop(video_t *video, void (*callback)(void *param, struct video_data *frame),
			   void *param);

/* Closes the audio output and frees what belongs to it. */
extern void core_free_audio(void);

/* The effect in *effect, loaded from the data file of that name when the slot
 * is still empty; the caller is inside graphics. */
EXPORT gs_effect_t *core_load_effect_cached(gs_effect_t **effect, const char *file);

extern void video_mix_free(struct vek_core_video_mix *mix);
extern void audio_monitor_reset(struct audio_monitor *monitor);

/* ------------------------------------------------------------------------- */
/* Core objects, as far as the core context reaches into them */

struct vek_source {
	struct vek_context_data context;
	struct vek_source_info info;
};

struct vek_output {
	struct vek_context_data context;
	struct vek_output_info info;
};

struct vek_encoder {
	struct vek_context_data context;
	struct vek_encoder_info info;
};

struct vek_service {
	struct vek_context_data context;
	struct vek_service_info info;
};

struct vek_display {
	struct vek_display *next;
	struct vek_display **prev_next;
};

/* Kind-specific destroy: unlinks the object from its list before anything
 * else, then runs the kind's destroy and frees it. */
extern void vek_source_destroy(struct vek_source *source);
extern void output_destroy(vek_output_t *output);
extern void encoder_destroy(vek_encoder_t *encoder);
extern void service_destroy(vek_service_t *service);
extern void vek_display_destroy(vek_display_t *display);

extern void vek_source_activate(vek_source_t *source, enum view_type type);
extern void vek_source_deactivate(vek_source_t *source, enum view_type type);

/* Kinds the core registers itself. */
extern struct vek_source_info scene_info;
extern struct vek_source_info group_info;

/* ------------------------------------------------------------------------- */
/* Hotkeys */

extern void *hotkey_thread_main(void *param);
extern void hotkeys_free_all(void);
extern void key_name_map_free(void);
extern void hotkey_context_release(struct vek_context_data *context);

#ifdef __cplusplus
}
#endif
