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
#include "vek-hotkeys-internal.h"
#include "graphics/graphics.h"
#include "media-io/video-scaler.h"
#include "media-io/audio-resampler.h"
#include "vek-context-data.h"
#include "vek-output-internal.h"
#include "vek-video.h"
#include "vek-source-video.h"
#include "vek-source-audio.h"
#include "vek-transition.h"
#include "graphics/matrix4.h"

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

/* ------------------------------------------------------------------------- */
/* The core context */

#define NUM_TEXTURES 2
#define NUM_CHANNELS 3
#define NUM_ENCODE_TEXTURES 10

/* Frame time and the number of intervals the frame stands for. */
struct vek_vframe_info {
	uint64_t timestamp;
	int count;
};

/* One shared texture pair of the texture encode path. */
struct vek_tex_frame {
	gs_texture_t *tex;
	gs_texture_t *tex_uv;
	uint32_t handle;
	uint64_t timestamp;
	uint64_t lock_key;
	int count;
	bool released;
};

/* Everything that turns one view into frames. Textures are made and freed
 * inside graphics; the graphics thread alone renders with them. */
struct vek_core_video_mix {
	struct vek_view *view;

	gs_stagesurface_t *active_copy_surfaces[NUM_TEXTURES][NUM_CHANNELS];
	gs_stagesurface_t *copy_surfaces[NUM_TEXTURES][NUM_CHANNELS];
	gs_texture_t *convert_textures[NUM_CHANNELS];
	gs_stagesurface_t *copy_surfaces_encode[NUM_TEXTURES];
	gs_texture_t *convert_textures_encode[NUM_CHANNELS];
	gs_texture_t *render_texture;
	gs_texture_t *output_texture;
	enum gs_color_space render_space;
	bool texture_rendered;
	bool textures_copied[NUM_TEXTURES];
	bool texture_converted;
	bool using_nv12_tex;
	bool using_p010_tex;
	struct ring_buffer vframe_info_buffer;
	struct ring_buffer vframe_info_buffer_gpu;
	gs_stagesurface_t *mapped_surfaces[NUM_CHANNELS];
	int cur_texture;
	volatile long raw_active;
	volatile long gpu_encoder_active;
	bool gpu_was_active;
	bool raw_was_active;
	bool was_active;

	/* Texture encode path, guarded by gpu_encoder_mutex. */
	pthread_mutex_t gpu_encoder_mutex;
	struct ring_buffer gpu_encoder_queue;
	struct ring_buffer gpu_encoder_avail_queue;
	DARRAY(vek_encoder_t *) gpu_encoders;
	os_sem_t *gpu_encode_semaphore;
	os_event_t *gpu_encode_inactive;
	pthread_t gpu_encode_thread;
	bool gpu_encode_thread_initialized;
	volatile bool gpu_encode_stop;

	video_t *video;

	bool gpu_conversion;
	const char *conversion_techs[NUM_CHANNELS];
	bool conversion_needed;
	float conversion_width_i;
	float conversion_height_i;
	float color_matrix[16];
	enum vek_scale_type scale_type;

	/* BGRA read-back into other formats when the GPU does not convert. */
	video_scaler_t *cpu_scaler;
	/* RGBA16F read-back converted into I010 or P010 on the CPU. */
	bool cpu_deep_conversion;
	/* BGRA read-back converted into I420, NV12 or I444 on the CPU. */
	bool cpu_bgra_conversion;
	/* that canvas kept and read back in RGBA order: a software renderer
	 * stores it so, and reorders every pixel of a BGRA read-back */
	bool cpu_rgba_canvas;
};

/* Whether the CPU converts a read-back canvas of half floats into this
 * format and colour space. */
extern bool deep_cpu_conversion_available(enum video_format format, enum video_colorspace space);
/* Converts a read-back canvas of half floats (linear light, 1.0 at SDR
 * white) into an I010 or P010 frame with the rows of an RGB-to-YUV matrix;
 * graphics thread. */
extern void convert_deep_frame(const float color_matrix[16], struct video_frame *output,
			       const uint8_t *input, uint32_t linesize, enum video_format format,
			       uint32_t width, uint32_t height);

/* Whether the CPU converts a read-back BGRA canvas into this format as the
 * conversion passes would. */
extern bool bgra_cpu_conversion_available(enum video_format format);
/* Converts a read-back BGRA (or, with rgba, RGBA) canvas into an I420, NV12
 * or I444 frame with the rows of an RGB-to-YUV matrix and the passes' chroma
 * siting; graphics thread. */
EXPORT void convert_bgra_frame(const float color_matrix[16], struct video_frame *output,
			       const uint8_t *input, uint32_t linesize, enum video_format format,
			       uint32_t width, uint32_t height, bool rgba);
/* The same a pixel at a time, as the vector lanes must give it. */
EXPORT void convert_bgra_frame_by_pixel(const float color_matrix[16], struct video_frame *output,
					const uint8_t *input, uint32_t linesize,
					enum video_format format, uint32_t width, uint32_t height,
					bool rgba);

/* Where the graphics thread reads the time and sleeps; tests put a clock
 * of their own here. sleep_to returns false when the time had passed. */
struct vek_video_clock {
	uint64_t (*now)(void *param);
	bool (*sleep_to)(void *param, uint64_t time_ns);
	void *param;
};

struct vek_core_video {
	graphics_t *graphics;
	/* the device rasterises on the CPU */
	bool software_device;
	gs_effect_t *default_effect;
	gs_effect_t *default_rect_effect;
	gs_effect_t *opaque_effect;
	gs_effect_t *solid_effect;
	gs_effect_t *repeat_effect;
	gs_effect_t *conversion_effect;
	gs_effect_t *bicubic_effect;
	gs_effect_t *lanczos_effect;
	gs_effect_t *area_effect;
	gs_effect_t *bilinear_lowres_effect;
	gs_effect_t *premultiplied_alpha_effect;
	/* by deinterlace mode, loaded when a source first needs one */
	gs_effect_t *deinterlace_effects[9];
	/* the renderer is the CPU: deinterlaced fields are computed before
	 * upload rather than by the effects */
	bool deinterlace_on_cpu;
	/* tests: those fields a pixel at a time, as the lanes must give them */
	bool deinterlace_by_pixel;
	/* tests: those fields drawn even where a copy gives the same pixels */
	bool deinterlace_field_drawn;
	gs_samplerstate_t *point_sampler;

	uint64_t video_time;
	uint64_t video_frame_interval_ns;
	uint64_t video_half_frame_interval_ns;
	uint64_t video_avg_frame_time_ns;
	double video_fps;
	pthread_t video_thread;
	uint32_t total_frames;
	uint32_t lagged_frames;
	bool thread_initialized;

	gs_texture_t *transparent_texture;

	uint32_t base_width;
	uint32_t base_height;

	/* graphics_module points at an owned copy. */
	struct vek_video_info ovi;

	float sdr_white_level;
	float hdr_nominal_peak_level;

	pthread_mutex_t task_mutex;
	struct ring_buffer tasks;

	pthread_mutex_t mixes_mutex;
	DARRAY(struct vek_core_video_mix *) mixes;
	/* Changed under the mixes mutex with graphics entered: either guards
	 * a read. */
	struct vek_core_video_mix *main_mix;

	struct vek_video_clock clock;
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

	/* State of the mixing tick; audio thread only */
	DARRAY(struct vek_source *) render_list;
	DARRAY(struct vek_source *) root_list;
	uint64_t buffering_origin_ts;
	struct ring_buffer tick_times;
	uint64_t wait_ticks;
	int buffering_ticks;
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

/* Guarded by the recursive mutex, except the texts, which the front end
 * sets on its UI thread. */
struct vek_core_hotkeys {
	pthread_mutex_t mutex;
	DARRAY(vek_hotkey_t) hotkeys;
	vek_hotkey_id next_id;
	DARRAY(vek_hotkey_pair_t) hotkey_pairs;
	vek_hotkey_pair_id next_pair_id;

	pthread_t hotkey_thread;
	bool hotkey_thread_initialized;
	os_event_t *stop_event;
	bool hotkeys_enabled;
	bool thread_disable_press;
	bool strict_modifiers;
	bool reroute_hotkeys;
	DARRAY(vek_hotkey_binding_t) bindings;

	vek_hotkey_callback_router_func router_func;
	void *router_func_data;

	struct key_name_map_state *name_map;

	signal_handler_t *signals;

	char *key_texts[VEK_KEY_LAST_VALUE];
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
	/* End-capture threads still running: each may queue an output's last
	 * release on the destruction queue, so shut-down waits for them before
	 * it waits for that queue. */
	int32_t end_capture_threads;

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

EXPORT bool core_audio_render_tick(void *param, uint64_t start_ts, uint64_t end_ts,
				   uint64_t *out_ts, uint32_t mixers,
				   struct audio_output_data *mixes);

extern struct vek_core_video_mix *get_mix_for_video(video_t *video);
EXPORT bool raw_video_start(video_t *video, const struct video_scale_info *conversion,
			    void (*callback)(void *param, struct video_data *frame), void *param);
EXPORT void raw_video_stop(video_t *video, void (*callback)(void *param, struct video_data *frame),
			   void *param);

/* Closes the audio output and frees what belongs to it. */
extern void core_free_audio(void);
/* Frees the mixing tick's lists; the audio output is closed. */
extern void core_audio_free_tick_state(void);
/* vek_reset_audio2 with the audio thread paced by the given clock (tests
 * and benchmarks); null paces on the system clock. */
EXPORT bool vek_reset_audio_with_clock(const struct vek_audio_info2 *oai,
				       const struct audio_output_clock *clock);

/* The effect in *effect, loaded from the data file of that name when the slot
 * is still empty; the caller is inside graphics. */
EXPORT gs_effect_t *core_load_effect_cached(gs_effect_t **effect, const char *file);

/* Video: the mix list is guarded by the mixes mutex; mixes are made and
 * freed with the graphics context entered by these functions. */
extern struct vek_core_video_mix *video_mix_create(const struct vek_video_info *ovi);
extern void video_mix_free(struct vek_core_video_mix *mix);
extern void core_stop_video(void);
extern void core_free_video(void);
extern void core_free_graphics(void);
/* Main mix: the first mix of the main view; caller holds the mixes mutex,
 * and graphics is entered for the change, so that drawing code inside
 * graphics may read the main mix without the mixes mutex. */
extern void update_main_mix(void);

/* The graphics thread (started by vek_reset_video). */
extern void *graphics_thread_main(void *param);
/* Depth test off, no culling, projection and viewport of a cx x cy
 * target; inside graphics. */
extern void set_render_size(uint32_t cx, uint32_t cy);
/* Renders the displays; graphics thread, inside graphics. */
extern void render_displays(void);
/* Texture encode hook of one mix's frame; graphics thread, inside graphics. */
extern void output_gpu_encoders(struct vek_core_video_mix *mix, bool raw_active);
/* One converted frame onto the texture encode queue; graphics thread (or a
 * test with the graphics thread idle), inside graphics. */
EXPORT void queue_gpu_frames(struct vek_core_video_mix *mix, bool raw_active,
			     const struct vek_vframe_info *vframe_info);
/* Ends the encode thread and frees the shared textures; inside graphics. */
extern void gpu_encoding_release(struct vek_core_video_mix *mix);
/* Clock of the graphics thread; null restores the system clock. Set it
 * while video is stopped. */
EXPORT void vek_video_set_clock(const struct vek_video_clock *clock);
uint64_t video_clock_now(void);
extern void audio_monitor_reset(struct audio_monitor *monitor);

/* ------------------------------------------------------------------------- */
/* Core objects, as far as the core context reaches into them */

/* Timed change the audio thread applies at its sample. */
enum audio_action_type {
	AUDIO_ACTION_VOL,
	AUDIO_ACTION_MUTE,
	AUDIO_ACTION_PTT,
	AUDIO_ACTION_PTM,
};

struct audio_action {
	uint64_t timestamp;
	enum audio_action_type type;
	union {
		float vol;
		bool set;
	};
};

struct audio_cb_info {
	vek_source_audio_capture_t callback;
	void *param;
};

struct caption_cb_info {
	vek_source_caption_t callback;
	void *param;
};

struct async_frame;

struct vek_source {
	struct vek_context_data context;
	/* a full copy; all zero for an unregistered kind but the two ids */
	struct vek_source_info info;

	/* Lifecycle and state */
	uint32_t flags;
	uint32_t default_flags;
	uint32_t last_version;
	bool owns_kind_id;
	/* updates waiting for the next video tick; any thread adds, the
	 * graphics thread clears */
	volatile int32_t pending_updates;
	volatile int32_t show_count;
	volatile int32_t activate_count;
	volatile int32_t destroying;
	bool removed;
	bool hidden;
	bool active;
	bool showing;
	bool enabled;

	/* Audio */
	bool audio_failed;
	bool audio_pending;
	volatile bool audio_active;
	bool user_muted;
	bool muted;
	/* the core's audio-source list, under its mutex */
	struct vek_source *next_audio_source;
	struct vek_source **prev_next_audio_source;
	/* written under audio_buf_mutex; a composite's only by the audio thread */
	uint64_t audio_ts;
	struct ring_buffer audio_input_buf[MAX_AUDIO_CHANNELS];
	DARRAY(struct audio_action) audio_actions;
	/* one block split into the 6 x 8 planes */
	float *audio_output_buf[MAX_AUDIO_MIXES][MAX_AUDIO_CHANNELS];
	float *audio_mix_buf[MAX_AUDIO_CHANNELS];
	audio_resampler_t *resampler;
	pthread_mutex_t audio_actions_mutex;
	pthread_mutex_t audio_buf_mutex;
	pthread_mutex_t audio_mutex;
	pthread_mutex_t audio_cb_mutex;
	DARRAY(struct audio_cb_info) audio_cb_list;
	struct audio_data audio_data;
	size_t audio_storage_size;
	uint32_t audio_mixers;
	float user_volume;
	float volume;
	int64_t sync_offset;
	float balance;
	/* pushing thread, under the audio mutex */
	struct resample_info sample_info;
	int64_t resample_offset;
	uint64_t last_audio_ts;
	uint64_t next_audio_ts_min;
	uint64_t next_audio_sys_ts_min;
	int64_t last_sync_offset;
	/* stall detection of the audio tick, under the audio-buffer mutex */
	uint64_t last_audio_input_buf_size;
	bool pending_stop;
	/* push-to-mute and push-to-talk: the callers' copies under the audio
	 * mutex, the applied ones on the audio thread. Each side keeps its own
	 * stop time: the pushing thread's runs on the clock of the press, the
	 * audio thread's on the sample times of the tick, which lag behind it. */
	bool push_to_mute_enabled;
	bool push_to_mute_pressed;
	bool user_push_to_mute_pressed;
	bool push_to_talk_enabled;
	bool push_to_talk_pressed;
	bool user_push_to_talk_pressed;
	uint64_t push_to_mute_delay;
	uint64_t push_to_mute_stop_time;
	uint64_t push_to_talk_delay;
	uint64_t push_to_talk_stop_time;
	uint64_t user_push_to_mute_stop_time;
	uint64_t user_push_to_talk_stop_time;

	/* Asynchronous video; the cache, the queue, cur_async_frame and frame
	 * references under async_mutex */
	bool async_rendered;
	pthread_mutex_t async_mutex;
	/* the audio thread clears it when the source lags: atomic_of */
	bool timing_set;
	/* set by the pushing thread, the graphics thread and a preloaded
	 * show, each without the others' locks: atomic_of */
	uint64_t timing_adjust;
	/* written only under async_mutex, atomically: the audio monitor and a
	 * preloaded show read it without the lock */
	uint64_t last_frame_ts;
	uint64_t last_sys_timestamp;
	gs_texture_t *async_textures[MAX_AV_PLANES];
	gs_texrender_t *async_texrender;
	struct vek_source_frame *cur_async_frame;
	bool async_gpu_conversion;
	enum video_format async_format;
	bool async_full_range;
	uint8_t async_trc;
	enum video_format async_cache_format;
	bool async_cache_full_range;
	uint8_t async_cache_trc;
	enum gs_color_format async_texture_formats[MAX_AV_PLANES];
	uint32_t async_channel_count;
	/* read without a lock by whoever asks the size: atomic_of */
	long async_rotation;
	bool async_flip;
	bool async_linear_alpha;
	/* set by pushing threads, read by any thread asking the size: atomic_of */
	bool async_active;
	/* graphics thread only: the tick's frame is drawn into the textures
	 * of the set-up it recorded, and no others */
	bool async_update_texture;
	uint64_t async_update_generation;
	/* inside graphics: counts the texture sets made, so that a draw sees
	 * that a preloaded show on another thread replaced the tick's */
	uint64_t async_texture_generation;
	bool async_unbuffered;
	bool async_decoupled;
	struct vek_source_frame *async_preload_frame;
	DARRAY(struct async_frame) async_cache;
	DARRAY(struct vek_source_frame *) async_frames;
	/* written inside graphics, atomically: the size is asked from any
	 * thread */
	uint32_t async_width;
	uint32_t async_height;
	uint32_t async_cache_width;
	uint32_t async_cache_height;
	uint32_t async_convert_width[MAX_AV_PLANES];
	uint32_t async_convert_height[MAX_AV_PLANES];

	/* Deinterlacing: prev_async_frame under async_mutex; the previous
	 * set and the effect change inside graphics; the mode and field
	 * order are read and written atomically */
	uint64_t deinterlace_offset;
	uint64_t deinterlace_frame_ts;
	struct vek_source_frame *prev_async_frame;
	gs_texture_t *async_prev_textures[MAX_AV_PLANES];
	gs_texrender_t *async_prev_texrender;
	uint32_t deinterlace_half_duration;
	uint32_t deinterlace_mode;
	gs_effect_t *deinterlace_effect;
	bool deinterlace_top_first;
	bool deinterlace_rendered;
	/* fields computed on the CPU (software renderers); graphics thread */
	struct deinterlace_cpu *deinterlace_cpu;

	/* Filter chain: filters[0] is applied last */
	bool texcoords_centered;
	struct vek_source *filter_parent;
	struct vek_source *filter_target;
	DARRAY(struct vek_source *) filters;
	pthread_mutex_t filter_mutex;
	gs_texrender_t *filter_texrender;
	uint32_t allow_direct;
	bool rendering_filter;
	bool filter_bypass_active;
	gs_texrender_t *color_space_texrender;

	/* Captions, newest last */
	pthread_mutex_t caption_cb_mutex;
	DARRAY(struct caption_cb_info) caption_cb_list;

	/* Audio hotkeys; invalid ids where none were registered */
	vek_hotkey_pair_id mute_unmute_key;
	vek_hotkey_id push_to_mute_key;
	vek_hotkey_id push_to_talk_key;

	/* Monitoring */
	struct audio_monitor *monitor;
	enum vek_monitoring_type monitoring_type;

	/* kept for the front end, never handed to the kind */
	vek_data_t *private_settings;

	/* Transition state; see vek-transition.cpp for what each lock guards */
	uint64_t transition_start_time;
	uint64_t transition_duration;
	pthread_mutex_t transition_tex_mutex;
	gs_texrender_t *transition_texrender[2];
	pthread_mutex_t transition_mutex;
	struct vek_source *transition_sources[2];
	float transition_manual_clamp;
	float transition_manual_torque;
	float transition_manual_target;
	float transition_manual_val;
	bool transitioning_video;
	bool transitioning_audio;
	bool transition_source_active[2];
	uint32_t transition_alignment;
	uint32_t transition_actual_cx;
	uint32_t transition_actual_cy;
	uint32_t transition_cx;
	uint32_t transition_cy;
	uint32_t transition_fixed_duration;
	bool transition_use_fixed_duration;
	enum vek_transition_mode transition_mode;
	enum vek_transition_scale_type transition_scale_type;
	struct matrix4 transition_matrices[2];
	/* when the audio thread last mixed the transition (monotonic ns), under
	 * transition_mutex: one on no output channel is never mixed */
	uint64_t transition_audio_mixed_ns;
	/* the locks were made: destruction frees them */
	bool transition_ready;
};

struct vek_service {
	struct vek_context_data context;
	struct vek_service_info info;

	/* the output it is assigned to; active while that output captures */
	vek_output_t *output;
	bool active;
	/* the last reference went while active: freed at deactivation */
	bool released;
};

struct vek_display {
	bool update_color_space;
	bool enabled;
	uint32_t cx, cy;
	uint32_t next_cx, next_cy;
	uint32_t background_color;
	gs_swapchain_t *swap;
	pthread_mutex_t draw_callbacks_mutex;
	pthread_mutex_t draw_info_mutex;
	DARRAY(struct draw_callback) draw_callbacks;
	bool use_clear_workaround;

	struct vek_display *next;
	struct vek_display **prev_next;
};

/* Kind-specific destroy: unlinks the object from its list before anything
 * else, then runs the kind's destroy and frees it. */
EXPORT void vek_source_destroy(struct vek_source *source);
extern void output_destroy(vek_output_t *output);
extern void encoder_destroy(vek_encoder_t *encoder);
extern void service_destroy(vek_service_t *service);
extern void vek_display_destroy(vek_display_t *display);

/* Show (any view) and activate (main view only) with the active tree; any
 * thread. */
EXPORT void vek_source_activate(vek_source_t *source, enum view_type type);
EXPORT void vek_source_deactivate(vek_source_t *source, enum view_type type);
/* Per-frame tick of a source; graphics thread. */
EXPORT void vek_source_video_tick(vek_source_t *source, float seconds);

/* The registered kind of that id, null when none; kinds are registered
 * before sources are made, so no lock is taken. */
extern const struct vek_source_info *get_source_info(const char *id);
/* Whether the source has the media the filter works on. */
extern bool filter_compatible(const vek_source_t *source, const vek_source_t *filter);
/* Detaches the filter without releasing it; false when it is not there. */
extern bool filter_detach(vek_source_t *filter_parent, vek_source_t *filter);

/* Parts of the tick and of destruction that other families fill in. */
extern bool transition_init(vek_source_t *transition);
extern void transition_free(vek_source_t *transition);
/* graphics thread */
extern void transition_tick(vek_source_t *transition, float seconds);
/* Calls the callback with (transition, side) for each present side. */
extern void transition_enum_sources(vek_source_t *transition, vek_source_enum_proc_t callback,
				    void *param);
EXPORT void vek_transition_clear(vek_source_t *transition);
/* The source's own children, one level, as a full tree walk lists them
 * (its filters are not among them); the caller holds the source. */
extern void source_enum_children(vek_source_t *source, vek_source_enum_proc_t callback,
				 void *param);
/* Picks the asynchronous frame shown at sys_time; graphics thread (tests
 * call it with chosen times). */
EXPORT void async_tick(vek_source_t *source, uint64_t sys_time);
/* Frees the frames, textures and targets of drawing; second destroy stage. */
extern void source_free_video(vek_source_t *source);

/* Parts of drawing that other families fill in: the audio input reset,
 * deinterlacing and a transition's size. */
/* Audio-buffer mutex held. */
extern void reset_audio_data(vek_source_t *source, uint64_t os_time);
extern bool deinterlacing_enabled(const vek_source_t *source);
/* Pairs the current and previous frame for video time now; graphics
 * thread (tests call it through async_tick), async mutex held. */
extern void deinterlace_process_last_frame(vek_source_t *source, uint64_t now);
/* Whether the second field is due at video time now (the "2x" modes). */
EXPORT bool deinterlace_second_field(const vek_source_t *source, uint64_t now);
/* Fields computed on the CPU that were copied into the target rather than
 * drawn; for tests. */
EXPORT uint64_t deinterlace_cpu_copied(const vek_source_t *source);
/* graphics thread */
extern void deinterlace_update_async_video(vek_source_t *source);
extern void deinterlace_render(vek_source_t *source);
/* Fixes the clock transitions read (system and video frame time) for
 * tests; 0 returns to the real clocks. */
EXPORT void transition_set_test_clock(uint64_t ns);
/* Whether a transition runs (video or audio); any thread. */
EXPORT bool transition_is_running(vek_source_t *transition);
/* Transition state in a source's save record, and back. */
EXPORT void transition_save(vek_source_t *transition, vek_data_t *data);
EXPORT void transition_load(vek_source_t *transition, vek_data_t *data);
/* Whole-number part of a placement, defined for any float. */
extern int32_t trunc_i32(float value);
extern void add_alignment_offset(struct vec2 *offset, uint32_t align, int32_t cx, int32_t cy);
extern uint32_t transition_get_width(const vek_source_t *transition);
extern uint32_t transition_get_height(const vek_source_t *transition);
extern struct audio_monitor *audio_monitor_create(vek_source_t *source);
extern void audio_monitor_destroy(struct audio_monitor *monitor);

/* Source audio. The core's output format (float planar at its rate and
 * layout); false without audio. */
extern bool core_audio_format(struct resample_info *info);
/* Converts, filters and stores a block; the kind's pushing thread, or the
 * audio thread for kinds that mix their own. */
extern void source_push_audio(vek_source_t *source, const struct vek_source_audio *audio);
/* The source's block of this tick into its mix buffers; audio thread. */
EXPORT void source_audio_render_tick(vek_source_t *source, uint32_t mixers, size_t channels,
				     size_t rate, size_t size);

/* Audio hotkey actions; hotkey thread (tests call them directly). */
EXPORT void source_push_to_mute_hotkey(void *data, vek_hotkey_id id, vek_hotkey_t *key,
				       bool pressed);
EXPORT void source_push_to_talk_hotkey(void *data, vek_hotkey_id id, vek_hotkey_t *key,
				       bool pressed);
EXPORT bool source_mute_hotkey(void *data, vek_hotkey_pair_id id, vek_hotkey_t *key, bool pressed);
EXPORT bool source_unmute_hotkey(void *data, vek_hotkey_pair_id id, vek_hotkey_t *key,
				 bool pressed);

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

#ifdef __cplusplus
/* A kind's defaults in new settings (get_defaults may be null); null for no
 * kind. */
template <typename Kind> vek_data_t *kind_defaults(const Kind *kind)
{
	if (!kind)
		return nullptr;
	vek_data_t *settings = vek_data_create();
	if (kind->get_defaults)
		kind->get_defaults(settings);
	return settings;
}

/* A kind's properties without an instance, its defaults applied. */
template <typename Kind> vek_properties_t *kind_properties(const Kind *kind)
{
	if (!kind || !kind->get_properties)
		return nullptr;
	vek_data_t *defaults = kind_defaults(kind);
	vek_properties_t *props = kind->get_properties(nullptr);
	vek_properties_apply_settings(props, defaults);
	vek_data_release(defaults);
	return props;
}

/* A valid object's properties, its settings applied; null without a
 * properties call. */
template <typename Object> vek_properties_t *object_properties(const Object *object)
{
	if (!object->info.get_properties)
		return nullptr;
	vek_properties_t *props = object->info.get_properties(object->context.data);
	vek_properties_apply_settings(props, object->context.settings);
	return props;
}
#endif
