/*
 * Gives plug-ins and scripts a C-linkage boundary, so no C++ type of the program appears in a
 * signature. Requests go down through the functions to the program; news comes back through the
 * function pointers registered here. Start and stop requests return nothing, so a caller learns
 * their outcome from the events or from the matching active query. Source lists are filled into a
 * struct the caller owns and cleans up with the inline helper.
 */
#pragma once

/* The front-end API: what plug-ins and scripts call to reach the program.
 * Every function forwards to the callbacks object the program installed;
 * without one it logs a warning and returns a neutral value. */

#include <vek.h>
#include <util/config-file.h>
#include <util/darray.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The codes are fixed: the library and the program are built apart. */
enum vek_frontend_event {
	VEK_FRONTEND_EVENT_STREAMING_STARTING = 0,
	VEK_FRONTEND_EVENT_STREAMING_STARTED = 1,
	VEK_FRONTEND_EVENT_STREAMING_STOPPING = 2,
	VEK_FRONTEND_EVENT_STREAMING_STOPPED = 3,
	VEK_FRONTEND_EVENT_RECORDING_STARTING = 4,
	VEK_FRONTEND_EVENT_RECORDING_STARTED = 5,
	VEK_FRONTEND_EVENT_RECORDING_STOPPING = 6,
	VEK_FRONTEND_EVENT_RECORDING_STOPPED = 7,
	VEK_FRONTEND_EVENT_SCENE_CHANGED = 8,
	VEK_FRONTEND_EVENT_SCENE_LIST_CHANGED = 9,
	VEK_FRONTEND_EVENT_TRANSITION_CHANGED = 10,
	VEK_FRONTEND_EVENT_TRANSITION_STOPPED = 11,
	VEK_FRONTEND_EVENT_TRANSITION_LIST_CHANGED = 12,
	VEK_FRONTEND_EVENT_SCENE_COLLECTION_CHANGED = 13,
	VEK_FRONTEND_EVENT_SCENE_COLLECTION_LIST_CHANGED = 14,
	VEK_FRONTEND_EVENT_PROFILE_CHANGED = 15,
	VEK_FRONTEND_EVENT_PROFILE_LIST_CHANGED = 16,
	VEK_FRONTEND_EVENT_EXIT = 17,
	VEK_FRONTEND_EVENT_REPLAY_BUFFER_STARTING = 18,
	VEK_FRONTEND_EVENT_REPLAY_BUFFER_STARTED = 19,
	VEK_FRONTEND_EVENT_REPLAY_BUFFER_STOPPING = 20,
	VEK_FRONTEND_EVENT_REPLAY_BUFFER_STOPPED = 21,
	VEK_FRONTEND_EVENT_STUDIO_MODE_ENABLED = 22,
	VEK_FRONTEND_EVENT_STUDIO_MODE_DISABLED = 23,
	VEK_FRONTEND_EVENT_PREVIEW_SCENE_CHANGED = 24,
	VEK_FRONTEND_EVENT_SCENE_COLLECTION_CLEANUP = 25,
	VEK_FRONTEND_EVENT_FINISHED_LOADING = 26,
	/* The recording codes are not one block: 4 to 7 cover starting and stopping, while pausing and
	   unpausing are 27 and 28. Compare with the names, since a range test for 4 to 7 misses the
	   last two. */
	VEK_FRONTEND_EVENT_RECORDING_PAUSED = 27,
	VEK_FRONTEND_EVENT_RECORDING_UNPAUSED = 28,
	VEK_FRONTEND_EVENT_TRANSITION_DURATION_CHANGED = 29,
	VEK_FRONTEND_EVENT_REPLAY_BUFFER_SAVED = 30,
	VEK_FRONTEND_EVENT_VIRTUALCAM_STARTED = 31,
	VEK_FRONTEND_EVENT_VIRTUALCAM_STOPPED = 32,
	VEK_FRONTEND_EVENT_TBAR_VALUE_CHANGED = 33,
	VEK_FRONTEND_EVENT_SCENE_COLLECTION_CHANGING = 34,
	VEK_FRONTEND_EVENT_PROFILE_CHANGING = 35,
	VEK_FRONTEND_EVENT_SHUTDOWN_STARTED = 36,
	VEK_FRONTEND_EVENT_PROFILE_RENAMED = 37,
	/* The next new event takes 39. Reusing or shifting a number would make a plug-in built earlier
	   read one event as another. */
	VEK_FRONTEND_EVENT_SCENE_COLLECTION_RENAMED = 38,
};

/* The event code carries no details such as which scene is meant; a handler that needs them asks
   through the getters below. */
typedef void (*vek_frontend_event_cb)(enum vek_frontend_event event, void *private_data);
/* One signature serves both the save and the preload registrations, so a function registered for
   both can use the saving flag to tell writing from reading. */
typedef void (*vek_frontend_save_cb)(vek_data_t *save_data, bool saving, void *private_data);
typedef void (*vek_frontend_cb)(void *private_data);
/* Success is returned apart from the text, so a callback can turn a text down without needing a
   special string for it. */
typedef bool (*vek_frontend_translate_ui_cb)(const char *text, const char **out);

/* Caller-owned; every source appended carries a reference the caller
 * releases, and the caller frees the array with bfree. */
struct vek_frontend_source_list {
	/* Zero the struct before its first use: the cleanup below trusts num and array, and leftover
	   values there would make it release stray pointers. */
	DARRAY(vek_source_t *) sources;
};

/* Undoes one filled list: three sources mean three releases and then one free of the array. An
   empty, zeroed list skips the loop. Being static inline, it is compiled into each user of the
   header and not exported from the library. */
static inline void vek_frontend_source_list_free(struct vek_frontend_source_list *source_list)
{
	for (size_t i = 0; i < source_list->sources.num; i++)
		vek_source_release(source_list->sources.array[i]);
	/* Comes last, because the loop above still reads the source pointers out of this array. */
	da_free(source_list->sources);
}

/* Name lists (scenes, scene collections, profiles): one allocation holding
 * the text pointers, a null pointer and the texts; freed with one bfree. */
EXPORT char **vek_frontend_get_scene_names(void);

/* These three return void pointers, which keeps toolkit types out of a header that C code
   includes; the caller casts to the type it expects. */
EXPORT void *vek_frontend_get_main_window(void);
EXPORT void *vek_frontend_get_main_window_handle(void);
EXPORT void *vek_frontend_get_system_tray(void);
/* The caller supplies the list and hands it to vek_frontend_source_list_free when done; dropping
   it without that call leaks a reference for every source in it. */
EXPORT void vek_frontend_get_scenes(struct vek_frontend_source_list *sources);
EXPORT vek_source_t *vek_frontend_get_current_scene(void);
EXPORT void vek_frontend_set_current_scene(vek_source_t *scene);
EXPORT void vek_frontend_get_transitions(struct vek_frontend_source_list *sources);
EXPORT vek_source_t *vek_frontend_get_current_transition(void);
EXPORT void vek_frontend_set_current_transition(vek_source_t *transition);
EXPORT int vek_frontend_get_transition_duration(void);
EXPORT void vek_frontend_set_transition_duration(int duration);
EXPORT void vek_frontend_release_tbar(void);
EXPORT int vek_frontend_get_tbar_position(void);
EXPORT void vek_frontend_set_tbar_position(int position);
/* The program supplies these names as a vector of strings; the list is rebuilt as plain C text
   pointers here, so that a C caller can walk it up to the null pointer. */
EXPORT char **vek_frontend_get_scene_collections(void);
EXPORT char *vek_frontend_get_current_scene_collection(void);
EXPORT void vek_frontend_set_current_scene_collection(const char *collection);
/* Reports its outcome, unlike vek_frontend_create_profile, whose caller has to look at the profile
   list or the current profile afterwards. */
EXPORT bool vek_frontend_add_scene_collection(const char *name);
EXPORT char **vek_frontend_get_profiles(void);
EXPORT char *vek_frontend_get_current_profile(void);
EXPORT char *vek_frontend_get_current_profile_path(void);
EXPORT void vek_frontend_set_current_profile(const char *profile);
EXPORT void vek_frontend_create_profile(const char *name);
EXPORT void vek_frontend_duplicate_profile(const char *name);
EXPORT void vek_frontend_delete_profile(const char *profile);
EXPORT void vek_frontend_streaming_start(void);
EXPORT void vek_frontend_streaming_stop(void);
EXPORT bool vek_frontend_streaming_active(void);
EXPORT void vek_frontend_recording_start(void);
EXPORT void vek_frontend_recording_stop(void);
EXPORT bool vek_frontend_recording_active(void);
/* Takes the wanted state and is no toggle: true asks for a pause, false for resuming. */
EXPORT void vek_frontend_recording_pause(bool pause);
EXPORT bool vek_frontend_recording_paused(void);
EXPORT bool vek_frontend_recording_split_file(void);
EXPORT void vek_frontend_replay_buffer_start(void);
EXPORT void vek_frontend_replay_buffer_save(void);
EXPORT void vek_frontend_replay_buffer_stop(void);
EXPORT bool vek_frontend_replay_buffer_active(void);
EXPORT void *vek_frontend_add_tools_menu_qaction(const char *name);
EXPORT void vek_frontend_add_tools_menu_item(const char *name, vek_frontend_cb callback,
					     void *private_data);
EXPORT void *vek_frontend_add_dock(void *dock);
EXPORT void vek_frontend_add_event_callback(vek_frontend_event_cb callback, void *private_data);
/* Takes the callback together with its private_data, so a registrant has to keep both values from
   the add call to be able to name the same registration. */
EXPORT void vek_frontend_remove_event_callback(vek_frontend_event_cb callback, void *private_data);
EXPORT vek_output_t *vek_frontend_get_streaming_output(void);
EXPORT vek_output_t *vek_frontend_get_recording_output(void);
EXPORT vek_output_t *vek_frontend_get_replay_buffer_output(void);
EXPORT config_t *vek_frontend_get_profile_config(void);
EXPORT config_t *vek_frontend_get_global_config(void);
EXPORT void vek_frontend_open_projector(const char *type, int monitor, const char *geometry,
					const char *name);
EXPORT void vek_frontend_save(void);
/* Begin and end belong together: a caller that begins has to reach the end call on each of its
   return paths, early ones included. */
EXPORT void vek_frontend_defer_save_begin(void);
EXPORT void vek_frontend_defer_save_end(void);
EXPORT void vek_frontend_add_save_callback(vek_frontend_save_cb callback, void *private_data);
EXPORT void vek_frontend_remove_save_callback(vek_frontend_save_cb callback, void *private_data);
EXPORT void vek_frontend_add_preload_callback(vek_frontend_save_cb callback, void *private_data);
EXPORT void vek_frontend_remove_preload_callback(vek_frontend_save_cb callback, void *private_data);
/* The matching pop takes no argument and so cannot say which translation it means; nested users
   have to pop in the reverse order of their pushes. */
EXPORT void vek_frontend_push_ui_translation(vek_frontend_translate_ui_cb translate);
EXPORT void vek_frontend_pop_ui_translation(void);
EXPORT vek_service_t *vek_frontend_get_streaming_service(void);
EXPORT void vek_frontend_set_streaming_service(vek_service_t *service);
EXPORT void vek_frontend_save_streaming_service(void);
EXPORT bool vek_frontend_preview_program_mode_active(void);
EXPORT void vek_frontend_set_preview_program_mode(bool enable);
EXPORT void vek_frontend_preview_program_trigger_transition(void);
EXPORT bool vek_frontend_preview_enabled(void);
EXPORT void vek_frontend_set_preview_enabled(bool enable);
EXPORT vek_source_t *vek_frontend_get_current_preview_scene(void);
EXPORT void vek_frontend_set_current_preview_scene(vek_source_t *scene);
EXPORT void vek_frontend_take_screenshot(void);
EXPORT void vek_frontend_take_source_screenshot(vek_source_t *source);
EXPORT vek_output_t *vek_frontend_get_virtualcam_output(void);
EXPORT void vek_frontend_start_virtualcam(void);
EXPORT void vek_frontend_stop_virtualcam(void);
EXPORT bool vek_frontend_virtualcam_active(void);
EXPORT void vek_frontend_reset_video(void);
EXPORT void vek_frontend_open_source_properties(vek_source_t *source);
EXPORT void vek_frontend_open_source_filters(vek_source_t *source);
EXPORT void vek_frontend_open_source_interaction(vek_source_t *source);
EXPORT char *vek_frontend_get_current_record_output_path(void);
EXPORT const char *vek_frontend_get_locale_string(const char *string);

#ifdef __cplusplus
}
#endif
