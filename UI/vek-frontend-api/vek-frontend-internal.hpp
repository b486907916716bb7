/*
 * Separates the front-end library from the program with an abstract class: the library calls
 * through it, and the program derives from it and does the work. Most operations carry a plug-in's
 * request towards the program. A small group runs the other way and passes saved data and events
 * on to the registered callbacks. The interface holds no data, so registrations and other state
 * live in the derived class. An object has to be installed through the function at the end before
 * requests can reach the program.
 */
#pragma once

/* The interface the program implements and installs. The order of the
 * virtual operations is part of the interface (the library and the program
 * are built apart): never reorder, only append. */

#include "vek-frontend-api.h"

#include <string>
#include <vector>

// Every operation but the destructor is pure, so a derived class has to define them all before it
// can be created. The members share their names with the exported C functions: inside a derived
// class, an unqualified call to vek_frontend_save() finds the member, and the C function needs a
// leading ::.
struct vek_frontend_callbacks {
	// The installed object is destroyed through this base type, so the destructor has to be
	// virtual for the derived part to be destroyed too.
	virtual ~vek_frontend_callbacks() = default;

	virtual void *vek_frontend_get_main_window() = 0;
	virtual void *vek_frontend_get_main_window_handle() = 0;
	virtual void *vek_frontend_get_system_tray() = 0;
	// The program fills the array and a plug-in later frees it, so both sides have to use the
	// core's allocator.
	virtual void vek_frontend_get_scenes(struct vek_frontend_source_list *sources) = 0;
	virtual vek_source_t *vek_frontend_get_current_scene() = 0;
	virtual void vek_frontend_set_current_scene(vek_source_t *scene) = 0;
	virtual void vek_frontend_get_transitions(struct vek_frontend_source_list *sources) = 0;
	virtual vek_source_t *vek_frontend_get_current_transition() = 0;
	virtual void vek_frontend_set_current_transition(vek_source_t *transition) = 0;
	virtual int vek_frontend_get_transition_duration() = 0;
	virtual void vek_frontend_set_transition_duration(int duration) = 0;
	virtual void vek_frontend_release_tbar() = 0;
	virtual int vek_frontend_get_tbar_position() = 0;
	virtual void vek_frontend_set_tbar_position(int position) = 0;
	// Unlike the C function of this name, it fills a vector of strings. The program grows the
	// vector and the library reads it, so both have to be built with compatible C++ runtimes and
	// settings.
	virtual void vek_frontend_get_scene_collections(std::vector<std::string> &strings) = 0;
	virtual char *vek_frontend_get_current_scene_collection() = 0;
	virtual void vek_frontend_set_current_scene_collection(const char *collection) = 0;
	virtual bool vek_frontend_add_scene_collection(const char *name) = 0;
	virtual void vek_frontend_get_profiles(std::vector<std::string> &strings) = 0;
	virtual char *vek_frontend_get_current_profile() = 0;
	virtual char *vek_frontend_get_current_profile_path() = 0;
	virtual void vek_frontend_set_current_profile(const char *profile) = 0;
	virtual void vek_frontend_create_profile(const char *name) = 0;
	virtual void vek_frontend_duplicate_profile(const char *name) = 0;
	virtual void vek_frontend_delete_profile(const char *profile) = 0;
	virtual void vek_frontend_streaming_start() = 0;
	virtual void vek_frontend_streaming_stop() = 0;
	virtual bool vek_frontend_streaming_active() = 0;
	virtual void vek_frontend_recording_start() = 0;
	virtual void vek_frontend_recording_stop() = 0;
	virtual bool vek_frontend_recording_active() = 0;
	virtual void vek_frontend_recording_pause(bool pause) = 0;
	virtual bool vek_frontend_recording_paused() = 0;
	virtual bool vek_frontend_recording_split_file() = 0;
	virtual void vek_frontend_replay_buffer_start() = 0;
	virtual void vek_frontend_replay_buffer_save() = 0;
	virtual void vek_frontend_replay_buffer_stop() = 0;
	virtual bool vek_frontend_replay_buffer_active() = 0;
	virtual void *vek_frontend_add_tools_menu_qaction(const char *name) = 0;
	virtual void vek_frontend_add_tools_menu_item(const char *name, vek_frontend_cb callback,
						      void *private_data) = 0;
	virtual void *vek_frontend_add_dock(void *dock) = 0;
	// A registration is the pair of callback and private_data; the removing operation receives the
	// same pair, so the derived class has to store both.
	virtual void vek_frontend_add_event_callback(vek_frontend_event_cb callback,
						     void *private_data) = 0;
	virtual void vek_frontend_remove_event_callback(vek_frontend_event_cb callback,
							void *private_data) = 0;
	virtual vek_output_t *vek_frontend_get_streaming_output() = 0;
	virtual vek_output_t *vek_frontend_get_recording_output() = 0;
	virtual vek_output_t *vek_frontend_get_replay_buffer_output() = 0;
	virtual config_t *vek_frontend_get_profile_config() = 0;
	virtual config_t *vek_frontend_get_global_config() = 0;
	virtual void vek_frontend_open_projector(const char *type, int monitor,
						 const char *geometry, const char *name) = 0;
	virtual void vek_frontend_save() = 0;
	virtual void vek_frontend_defer_save_begin() = 0;
	virtual void vek_frontend_defer_save_end() = 0;
	virtual void vek_frontend_add_save_callback(vek_frontend_save_cb callback,
						    void *private_data) = 0;
	virtual void vek_frontend_remove_save_callback(vek_frontend_save_cb callback,
						       void *private_data) = 0;
	virtual void vek_frontend_add_preload_callback(vek_frontend_save_cb callback,
						       void *private_data) = 0;
	virtual void vek_frontend_remove_preload_callback(vek_frontend_save_cb callback,
							  void *private_data) = 0;
	virtual void vek_frontend_push_ui_translation(vek_frontend_translate_ui_cb translate) = 0;
	virtual void vek_frontend_pop_ui_translation() = 0;
	virtual vek_service_t *vek_frontend_get_streaming_service() = 0;
	virtual void vek_frontend_set_streaming_service(vek_service_t *service) = 0;
	virtual void vek_frontend_save_streaming_service() = 0;
	virtual bool vek_frontend_preview_program_mode_active() = 0;
	virtual void vek_frontend_set_preview_program_mode(bool enable) = 0;
	virtual void vek_frontend_preview_program_trigger_transition() = 0;
	virtual bool vek_frontend_preview_enabled() = 0;
	virtual void vek_frontend_set_preview_enabled(bool enable) = 0;
	virtual vek_source_t *vek_frontend_get_current_preview_scene() = 0;
	virtual void vek_frontend_set_current_preview_scene(vek_source_t *scene) = 0;
	// This operation and the next three have no function in the C header. Loading has no
	// registration of its own either: only save and preload callbacks can be added.
	virtual void run_load_callbacks(vek_data_t *data) = 0;
	virtual void run_preload_callbacks(vek_data_t *data) = 0;
	virtual void run_save_callbacks(vek_data_t *data) = 0;
	// Shows why the order matters: with one operation inserted before run_load_callbacks, a caller
	// built earlier that dispatches an event would land in run_save_callbacks instead.
	virtual void dispatch_event(enum vek_frontend_event event) = 0;
	// Stands after the internal group and not beside the other requests, because moving it up
	// would shift the operations in between.
	virtual void vek_frontend_take_screenshot() = 0;
	virtual void vek_frontend_take_source_screenshot(vek_source_t *source) = 0;
	virtual vek_output_t *vek_frontend_get_virtualcam_output() = 0;
	virtual void vek_frontend_start_virtualcam() = 0;
	virtual void vek_frontend_stop_virtualcam() = 0;
	virtual bool vek_frontend_virtualcam_active() = 0;
	virtual void vek_frontend_reset_video() = 0;
	virtual void vek_frontend_open_source_properties(vek_source_t *source) = 0;
	virtual void vek_frontend_open_source_filters(vek_source_t *source) = 0;
	virtual void vek_frontend_open_source_interaction(vek_source_t *source) = 0;
	virtual char *vek_frontend_get_current_record_output_path() = 0;
	// New operations go below this one, together with a matching function in the C header if
	// plug-ins are to reach them.
	virtual const char *vek_frontend_get_locale_string(const char *string) = 0;
};

/* Installs the program's object; the previous one is destroyed afterwards.
 * Exported under its C++ name: only the program calls it. */
EXPORT void vek_frontend_set_callbacks_internal(vek_frontend_callbacks *callbacks);
