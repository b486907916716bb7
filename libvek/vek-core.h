/*
 * Declares the C interface through which callers drive the core. Sources, outputs, encoders and
 * services are handled by pointer, and each starts with the same header, vek_context_data, which
 * is what lets the generic object functions take any of them. Lifetime is kept by strong
 * references that the caller gives back with the release function of the kind, while weak
 * references have to be turned into strong ones to reach the object. The functions work on one
 * global context rather than a handle, so vek_startup comes before the rest. Work meant for a
 * particular core thread goes through vek_queue_task.
 */
#pragma once

/* The core context: start-up and shut-down, references to core objects, the
 * global object and kind lists, tasks for the core's threads, global
 * signals, data files and the plug-in module loader. */

#include "util/c99defs.h"
#include "util/profiler.h"
#include "util/text-lookup.h"
#include "callback/signal.h"
#include "callback/proc.h"
#include "vek-data.h"
#include "vek-source.h"
#include "vek-output.h"
#include "vek-encoder.h"
#include "vek-service.h"
#include "media-io/audio-io.h"
#include "media-io/video-io.h"

#ifdef __cplusplus
extern "C" {
#endif

/* These three numbers feed LIBVEK_API_VER; VEK_VERSION repeats them as text and has to be edited
   along with them. */
#define LIBVEK_API_MAJOR_VER 28
#define LIBVEK_API_MINOR_VER 1
#define LIBVEK_API_PATCH_VER 2

/* Major takes the bits from 24 up, minor bits 16 to 23 and patch the low 16. A minor above 255 or
   a patch above 65535 would spill into the field above it. */
#define MAKE_SEMANTIC_VERSION(major, minor, patch) (((major) << 24) | ((minor) << 16) | (patch))

/* 28.1.2 packs to 0x1c010002. As the major number sits highest, packed versions can be compared as
   plain integers. */
#define LIBVEK_API_VER                                                                             \
	MAKE_SEMANTIC_VERSION(LIBVEK_API_MAJOR_VER, LIBVEK_API_MINOR_VER, LIBVEK_API_PATCH_VER)

/* A literal of its own: changing the version macros does not change it. */
#define VEK_VERSION "1.4.2-28.1.2-d104"

/* Output channels of a view. */
#define MAX_CHANNELS 64

/* The kind of an object, stored in its header by context_data_init. Zero is the invalid value, so
   a zeroed header does not pass for a source. */
enum vek_obj_type {
	VEK_OBJ_TYPE_INVALID = 0,
	VEK_OBJ_TYPE_SOURCE = 1,
	VEK_OBJ_TYPE_OUTPUT = 2,
	VEK_OBJ_TYPE_ENCODER = 3,
	VEK_OBJ_TYPE_SERVICE = 4,
};

struct vek_context_data;
/* A generic object is just the header that each kind starts with. The struct is incomplete here,
   so users of this header can pass pointers around but not reach its fields. */
typedef struct vek_context_data vek_object_t;

/* Incomplete types as well: their layout is not needed to use the functions below, which take and
   return pointers. */
struct vek_display;
struct vek_view;
struct vek_module;
typedef struct vek_display vek_display_t;
typedef struct vek_view vek_view_t;
typedef struct vek_module vek_module_t;

/* One reference record per object, shared by the object and every weak
 * reference to it. */
struct vek_weak_object;
/* All five names stand for one struct, which holds a strong count, a weak count and a pointer to
   the object. The compiler therefore accepts a weak output where a weak source is expected;
   keeping the kinds apart is up to the caller. */
typedef struct vek_weak_object vek_weak_object_t;
typedef struct vek_weak_object vek_weak_source_t;
typedef struct vek_weak_object vek_weak_output_t;
typedef struct vek_weak_object vek_weak_encoder_t;
typedef struct vek_weak_object vek_weak_service_t;

/* The short form of the audio settings. vek_reset_audio copies both fields into a zeroed
   vek_audio_info2, so the defaults apply to buffering. */
struct vek_audio_info {
	uint32_t samples_per_sec;
	enum speaker_layout speakers;
};

/* The limit in milliseconds is turned into ticks of 1024 sample frames, rounded up after the
   product with the rate is divided by 1000: 100 ms at 48000 Hz is 4800 frames and gives 5 ticks.
   Zero stands for 45 ticks whatever the rate. */
struct vek_audio_info2 {
	uint32_t samples_per_sec;
	enum speaker_layout speakers;

	/* 0 takes the default */
	uint32_t max_buffering_ms;
	/* Reported in the log as "fixed" when true and as "dynamically increasing" when false. */
	bool fixed_buffering;
};

/* Tells vek_queue_task where a task belongs. The audio reset, for example, queues a VEK_TASK_AUDIO
   task to set is_audio_thread. */
enum vek_task_type {
	VEK_TASK_UI,
	VEK_TASK_GRAPHICS,
	VEK_TASK_AUDIO,
	VEK_TASK_DESTROY,
};

typedef void (*vek_task_t)(void *param);
/* Receives the arguments of vek_queue_task without the type, so a handler has to run the task with
   its param and honour wait itself. */
typedef void (*vek_task_handler_t)(vek_task_t task, void *param, bool wait);

#define VEK_UI_SUCCESS 0
#define VEK_UI_CANCEL -1
#define VEK_UI_NOTFOUND -2

/* Returned by value from vek_get_cmdline_args. Copying the struct copies the argv pointer, not the
   array or its texts. */
struct vek_cmdline_args {
	int argc;
	char **argv;
};

/* ------------------------------------------------------------------------- */
/* Start-up and shut-down */

EXPORT bool vek_startup(const char *locale, const char *module_config_path,
			profiler_name_store_t *store);
EXPORT void vek_shutdown(void);
/* Without a core the audio functions do nothing and say so by their result: vek_reset_audio
   returns false, vek_get_audio null and vek_get_master_volume 0.0. */
EXPORT bool vek_initialized(void);

EXPORT uint32_t vek_get_version(void);
EXPORT const char *vek_get_version_string(void);

EXPORT void vek_set_cmdline_args(int argc, const char *const *argv);
EXPORT struct vek_cmdline_args vek_get_cmdline_args(void);

EXPORT void vek_set_locale(const char *locale);
EXPORT const char *vek_get_locale(void);

EXPORT profiler_name_store_t *vek_get_profiler_name_store(void);

EXPORT signal_handler_t *vek_get_signal_handler(void);
EXPORT proc_handler_t *vek_get_proc_handler(void);

/* ------------------------------------------------------------------------- */
/* Strong and weak references */

EXPORT vek_object_t *vek_object_get_ref(vek_object_t *object);
/* Gives back one strong reference, such as one obtained from vek_object_get_ref; the pointer must
   not be used afterwards unless another reference is held. */
EXPORT void vek_object_release(vek_object_t *object);
EXPORT vek_weak_object_t *vek_object_get_weak_object(vek_object_t *object);
EXPORT void vek_weak_object_addref(vek_weak_object_t *weak);
EXPORT void vek_weak_object_release(vek_weak_object_t *weak);
EXPORT bool vek_weak_object_expired(vek_weak_object_t *weak);
/* Yields a strong reference or null, so check the result and release it when done. Asking
   vek_weak_object_expired first does not replace that check, as the object can go away between the
   two calls. */
EXPORT vek_object_t *vek_weak_object_get_object(vek_weak_object_t *weak);
EXPORT bool vek_weak_object_references_object(vek_weak_object_t *weak, vek_object_t *object);

EXPORT vek_source_t *vek_source_get_ref(vek_source_t *source);
EXPORT void vek_source_release(vek_source_t *source);
EXPORT vek_weak_source_t *vek_source_get_weak_source(vek_source_t *source);
EXPORT void vek_weak_source_addref(vek_weak_source_t *weak);
EXPORT void vek_weak_source_release(vek_weak_source_t *weak);
EXPORT bool vek_weak_source_expired(vek_weak_source_t *weak);
EXPORT vek_source_t *vek_weak_source_get_source(vek_weak_source_t *weak);
EXPORT bool vek_weak_source_references_source(vek_weak_source_t *weak, vek_source_t *source);

/* Outputs, encoders and services have no expired function of their own. Their weak types are the
   same struct as vek_weak_object_t, so vek_weak_object_expired accepts them without a cast. */
EXPORT vek_output_t *vek_output_get_ref(vek_output_t *output);
EXPORT void vek_output_release(vek_output_t *output);
EXPORT vek_weak_output_t *vek_output_get_weak_output(vek_output_t *output);
EXPORT void vek_weak_output_addref(vek_weak_output_t *weak);
EXPORT void vek_weak_output_release(vek_weak_output_t *weak);
EXPORT vek_output_t *vek_weak_output_get_output(vek_weak_output_t *weak);
EXPORT bool vek_weak_output_references_output(vek_weak_output_t *weak, vek_output_t *output);

EXPORT vek_encoder_t *vek_encoder_get_ref(vek_encoder_t *encoder);
EXPORT void vek_encoder_release(vek_encoder_t *encoder);
EXPORT vek_weak_encoder_t *vek_encoder_get_weak_encoder(vek_encoder_t *encoder);
EXPORT void vek_weak_encoder_addref(vek_weak_encoder_t *weak);
EXPORT void vek_weak_encoder_release(vek_weak_encoder_t *weak);
EXPORT vek_encoder_t *vek_weak_encoder_get_encoder(vek_weak_encoder_t *weak);
EXPORT bool vek_weak_encoder_references_encoder(vek_weak_encoder_t *weak, vek_encoder_t *encoder);

EXPORT vek_service_t *vek_service_get_ref(vek_service_t *service);
EXPORT void vek_service_release(vek_service_t *service);
EXPORT vek_weak_service_t *vek_service_get_weak_service(vek_service_t *service);
EXPORT void vek_weak_service_addref(vek_weak_service_t *weak);
EXPORT void vek_weak_service_release(vek_weak_service_t *weak);
EXPORT vek_service_t *vek_weak_service_get_service(vek_weak_service_t *weak);
EXPORT bool vek_weak_service_references_service(vek_weak_service_t *weak, vek_service_t *service);

/* ------------------------------------------------------------------------- */
/* Generic object queries */

EXPORT enum vek_obj_type vek_obj_get_type(void *obj);
EXPORT const char *vek_obj_get_id(void *obj);
/* Casts obj to vek_context_data and reads its data field, null for null. The parameter is void *,
   so the compiler does not notice a pointer to something that lacks that header, such as a weak
   reference. */
EXPORT void *vek_obj_get_data(void *obj);
EXPORT bool vek_obj_invalid(void *obj);
EXPORT bool vek_obj_is_private(void *obj);

/* ------------------------------------------------------------------------- */
/* Object lists: callbacks return false to stop the walk */

EXPORT void vek_enum_sources(bool (*enum_proc)(void *, vek_source_t *), void *param);
EXPORT void vek_enum_scenes(bool (*enum_proc)(void *, vek_source_t *), void *param);
EXPORT void vek_enum_all_sources(bool (*enum_proc)(void *, vek_source_t *), void *param);
EXPORT void vek_enum_outputs(bool (*enum_proc)(void *, vek_output_t *), void *param);
EXPORT void vek_enum_encoders(bool (*enum_proc)(void *, vek_encoder_t *), void *param);
EXPORT void vek_enum_services(bool (*enum_proc)(void *, vek_service_t *), void *param);

/* Each returns a new strong reference, or null. */
EXPORT vek_source_t *vek_get_source_by_name(const char *name);
/* Transitions are sources, so a match is given back with vek_source_release, like one from
   vek_get_source_by_name; the other kinds use their own release function. */
EXPORT vek_source_t *vek_get_transition_by_name(const char *name);
EXPORT vek_output_t *vek_get_output_by_name(const char *name);
EXPORT vek_encoder_t *vek_get_encoder_by_name(const char *name);
EXPORT vek_service_t *vek_get_service_by_name(const char *name);

/* ------------------------------------------------------------------------- */
/* Registered kinds */

EXPORT bool vek_enum_source_types(size_t idx, const char **id);
/* Unlike the object lists, kinds are read one at a time by index, with the id coming back through
   the pointer. */
EXPORT bool vek_enum_input_types(size_t idx, const char **id);
EXPORT bool vek_enum_input_types2(size_t idx, const char **id, const char **unversioned_id);
EXPORT bool vek_enum_filter_types(size_t idx, const char **id);
EXPORT bool vek_enum_transition_types(size_t idx, const char **id);
EXPORT bool vek_enum_output_types(size_t idx, const char **id);
EXPORT bool vek_enum_encoder_types(size_t idx, const char **id);
EXPORT bool vek_enum_service_types(size_t idx, const char **id);

EXPORT const char *vek_get_latest_input_type_id(const char *unversioned_id);

/* ------------------------------------------------------------------------- */
/* UI entries */

EXPORT int vek_exec_ui(const char *id, const char *task, const char *target, void *data,
		       void *ui_data);
/* Takes the same arguments as vek_exec_ui but returns a pointer instead of a result code. */
EXPORT void *vek_create_ui(const char *id, const char *task, const char *target, void *data,
			   void *ui_data);

/* ------------------------------------------------------------------------- */
/* Main view */

/* Channels 0 to 63; the source gets a strong reference. */
EXPORT void vek_set_output_source(uint32_t channel, vek_source_t *source);
/* A new strong reference, or null. */
EXPORT vek_source_t *vek_get_output_source(uint32_t channel);
EXPORT void vek_render_main_view(void);

EXPORT void vek_enter_graphics(void);
EXPORT void vek_leave_graphics(void);

/* ------------------------------------------------------------------------- */
/* Audio */

EXPORT bool vek_reset_audio(const struct vek_audio_info *oai);
/* Returns false without touching anything while the audio output is active. Otherwise the present
   audio is freed first, so after a failed open there is none. Null stops there and returns true. */
EXPORT bool vek_reset_audio2(const struct vek_audio_info2 *oai);

/* Null until an audio output has been opened, and again after a reset that failed or was given
   null. */
EXPORT audio_t *vek_get_audio(void);
/* Fills in the rate and speaker layout of the open output; false when there is none. The buffering
   settings are not reported. */
EXPORT bool vek_get_audio_info(struct vek_audio_info *oai);

/* Raises the "master_volume" signal before storing, and a handler may replace the "volume" value.
   What vek_get_master_volume returns can thus differ from the value passed in. */
EXPORT void vek_set_master_volume(float volume);
EXPORT float vek_get_master_volume(void);

/* Null or empty texts are refused. The id already in use returns true with no change, even if the
   name differs; another id replaces both texts and resets the registered monitors. */
EXPORT bool vek_set_audio_monitoring_device(const char *name, const char *id);
/* Either pointer may be null if that text is not wanted. The texts belong to the core and are
   freed when the device changes, so copy them to keep them. */
EXPORT void vek_get_audio_monitoring_device(const char **name, const char **id);
/* Returns true whatever the state of the core, so it does not tell whether audio is open. */
EXPORT bool vek_audio_monitoring_available(void);
/* Calls callback(param, friendly name, id) for every monitoring device
 * until it returns false. */
typedef bool (*vek_enum_audio_device_cb)(void *param, const char *name, const char *id);
EXPORT void vek_enum_audio_monitoring_devices(vek_enum_audio_device_cb callback, void *param);
EXPORT bool is_64_bit_windows(void);

/* ------------------------------------------------------------------------- */
/* Private data of the front end */

EXPORT void vek_set_private_data(vek_data_t *settings);
EXPORT void vek_apply_private_data(vek_data_t *settings);
/* A new reference. */
EXPORT vek_data_t *vek_get_private_data(void);

/* ------------------------------------------------------------------------- */
/* Tasks for the core's threads */

EXPORT void vek_queue_task(enum vek_task_type type, vek_task_t task, void *param, bool wait);
EXPORT bool vek_in_task_thread(enum vek_task_type type);
EXPORT bool vek_wait_for_destroy_queue(void);
EXPORT void vek_set_ui_task_handler(vek_task_handler_t handler);

/* ------------------------------------------------------------------------- */
/* Per-frame callbacks and raw media */

EXPORT void vek_add_tick_callback(void (*tick)(void *param, float seconds), void *param);
/* Removal is given both the function and its param, so the caller has to keep the pair it
   registered. */
EXPORT void vek_remove_tick_callback(void (*tick)(void *param, float seconds), void *param);
EXPORT void vek_add_main_render_callback(void (*draw)(void *param, uint32_t cx, uint32_t cy),
					 void *param);
EXPORT void vek_remove_main_render_callback(void (*draw)(void *param, uint32_t cx, uint32_t cy),
					    void *param);

EXPORT bool vek_add_raw_video_callback(const struct video_scale_info *conversion,
				       void (*callback)(void *param, struct video_data *frame),
				       void *param);
EXPORT void vek_remove_raw_video_callback(void (*callback)(void *param, struct video_data *frame),
					  void *param);
EXPORT bool vek_add_raw_audio_callback(size_t mix_idx, const struct audio_convert_info *conversion,
				       audio_output_callback_t callback, void *param);
/* Names the mix, callback and param again but not the conversion, so keep the first three for
   removal. */
EXPORT void vek_remove_raw_audio_callback(size_t mix_idx, audio_output_callback_t callback,
					  void *param);

/* ------------------------------------------------------------------------- */
/* Data files */

EXPORT void vek_add_data_path(const char *path);
EXPORT bool vek_remove_data_path(const char *path);
/* A new text freed with bfree, or null. */
EXPORT char *vek_find_data_file(const char *file);

/* ------------------------------------------------------------------------- */
/* Plug-in modules */

enum {
	/* Success is zero and the failures are negative, so the int from vek_open_module is true in a
	   condition exactly when opening failed. */
	MODULE_OPEN_SUCCESS = 0,
	MODULE_OPEN_ERROR = -1,
	MODULE_OPEN_FILE_NOT_FOUND = -2,
	MODULE_OPEN_MISSING_EXPORTS = -3,
};

/* What discovery found; valid during the callback only. */
struct module_find_info {
	const char *bin_path;
	const char *data_path;
	const char *name;
};

/* The info record ends with the callback, so texts needed later must be copied inside it. */
typedef void (*vek_find_module_callback_t)(void *param, const struct module_find_info *info);
typedef void (*vek_enum_module_callback_t)(void *param, vek_module_t *module);

/* Modules that were skipped or could not be opened. */
struct vek_module_failure_info {
	/* An array of count texts; hand the whole record to vek_module_failure_info_free rather than
	   freeing parts of it. */
	char **failed_modules;
	size_t count;
};

EXPORT void vek_add_module_path(const char *bin, const char *data);
EXPORT void vek_find_modules(vek_find_module_callback_t callback, void *param);
EXPORT void vek_find_modules2(vek_find_module_callback_t callback, void *param);

EXPORT int vek_open_module(vek_module_t **module, const char *path, const char *data_path);
/* The second step after vek_open_module, which only hands out the module pointer this takes. It
   returns bool, not one of the MODULE_OPEN codes. */
EXPORT bool vek_init_module(vek_module_t *module);

EXPORT void vek_load_all_modules(void);
EXPORT void vek_load_all_modules2(struct vek_module_failure_info *mfi);
EXPORT void vek_module_failure_info_free(struct vek_module_failure_info *mfi);
EXPORT void vek_post_load_modules(void);
EXPORT void vek_log_loaded_modules(void);

EXPORT void vek_enum_modules(vek_enum_module_callback_t callback, void *param);
EXPORT vek_module_t *vek_get_module(const char *name);

EXPORT const char *vek_get_module_name(vek_module_t *module);
EXPORT const char *vek_get_module_description(vek_module_t *module);
EXPORT const char *vek_get_module_author(vek_module_t *module);
EXPORT const char *vek_get_module_file_name(vek_module_t *module);
EXPORT const char *vek_get_module_binary_path(vek_module_t *module);
EXPORT const char *vek_get_module_data_path(vek_module_t *module);
EXPORT void *vek_get_module_lib(vek_module_t *module);

/* New texts freed with bfree; null when there is none. */
EXPORT char *vek_find_module_file(vek_module_t *module, const char *file);
/* Null has to be checked before use, and each text returned is the caller's to free. */
EXPORT char *vek_module_get_config_path(vek_module_t *module, const char *file);

EXPORT text_lookup_t *vek_module_load_locale(vek_module_t *module, const char *default_locale,
					     const char *locale);
/* Puts the text in an out pointer and returns bool, whereas vek_module_get_locale_text returns the
   text directly and has no separate sign of a failed lookup. */
EXPORT bool vek_module_get_locale_string(const vek_module_t *module, const char *lookup_string,
					 const char **translated_string);
EXPORT const char *vek_module_get_locale_text(const vek_module_t *module, const char *text);

#ifdef __cplusplus
}
#endif
