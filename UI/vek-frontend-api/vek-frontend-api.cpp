/* The front-end API library: one installed callbacks object, and one
 * exported function per operation that forwards to it. */

#include "vek-frontend-internal.hpp"

#include <util/bmem.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace
{

/* A plug-in's thread may call while the program removes the object with its
 * window: each call holds the object it found until it returns, and a call
 * after the removal finds none. The mutex is a leaf, held only to copy. */
std::mutex installedMutex;
// Swapped by vek_frontend_set_callbacks_internal and copied by callbacks_for, both under
// installedMutex. Null until the first install and again after a null one.
std::shared_ptr<vek_frontend_callbacks> installed;

/* The installed object, or null after the warning naming the export. */
std::shared_ptr<vek_frontend_callbacks> callbacks_for(const char *function)
{
	// Declared outside the inner block so that the copied reference outlives the lock.
	std::shared_ptr<vek_frontend_callbacks> current;
	{
		std::lock_guard<std::mutex> lock(installedMutex);
		// The copy raises the reference count, so a replacement installed a moment later cannot
		// destroy the object under this call.
		current = installed;
	}
	// The test is on the pointer held, so an install of null counts as no callbacks. Logging
	// happens after the unlock, so a log handler that calls the API again does not meet a held
	// mutex.
	if (!current)
		blog(LOG_WARNING, "Tried to call %s with no callbacks!", function);
	return current;
}

/* Pointers, a null pointer, then the texts: one bfree frees it all. */
char **build_text_list(const std::vector<std::string> &strings)
{
	// For "A" and "Bc" with 8-byte pointers: 3 * 8 = 24 bytes of pointers, then 2 + 3 bytes of
	// text with their terminators, 29 in all. The texts start at offsets 24 and 26.
	size_t size = (strings.size() + 1) * sizeof(char *);
	for (const std::string &text : strings)
		size += text.size() + 1;

	// The pointers come first because they need the block's alignment; the texts behind them need
	// none.
	auto **list = static_cast<char **>(bmalloc(size));
	char *place = reinterpret_cast<char *>(list + strings.size() + 1);
	for (size_t i = 0; i < strings.size(); i++) {
		list[i] = place;
		// The extra byte is the terminator, which c_str() guarantees. The same length was used for
		// the size above, so the two must change together.
		memcpy(place, strings[i].c_str(), strings[i].size() + 1);
		place += strings[i].size() + 1;
	}
	// Marks the end, as the length is not returned. An empty input gives a list holding just this
	// null, which differs from the null returned when no callbacks are installed.
	list[strings.size()] = nullptr;
	return list;
}

} // namespace

// Takes ownership of the object: it must come from new and be passed in only once, since a second
// shared pointer made from the same raw pointer would delete it again. Null removes the current
// object.
void vek_frontend_set_callbacks_internal(vek_frontend_callbacks *callbacks)
{
	/* install first: the old object's destructor may call the API */
	std::shared_ptr<vek_frontend_callbacks> previous(callbacks);
	{
		std::lock_guard<std::mutex> lock(installedMutex);
		// After the swap previous holds the old object, which is thereby kept alive past the end
		// of the lock.
		installed.swap(previous);
	}
	// Released outside the lock, as the mutex is not recursive and a call from the destructor
	// would block on it. If another thread is still inside a call, this drops only one reference,
	// and the destructor runs on that thread when its call returns.
	previous.reset();
}

// Built on the get_scenes callback rather than one of its own. The result is one block from
// build_text_list, to be freed with a single bfree and not entry by entry.
char **vek_frontend_get_scene_names(void)
{
	// __func__ gives the warning its name, so this line has to stay in the exported function
	// itself; moved to a helper, it would report the helper.
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (!cb)
		return nullptr;

	// Zeroed so that a callback which adds nothing leaves a count of 0: the loop is skipped and an
	// empty list is freed.
	struct vek_frontend_source_list sources = {};
	cb->vek_frontend_get_scenes(&sources);

	std::vector<std::string> names;
	for (size_t i = 0; i < sources.sources.num; i++) {
		const char *name = vek_source_get_name(sources.sources.array[i]);
		// A std::string cannot be made from a null pointer. The empty text also keeps the names at
		// the same positions as the scenes.
		names.emplace_back(name ? name : "");
	}
	// The names are already copied, so the result does not depend on the sources once their list
	// is freed.
	vek_frontend_source_list_free(&sources);
	return build_text_list(names);
}

// The C++ vector stays on this side of the interface; the caller gets the flat, null-terminated
// list, or null without callbacks.
char **vek_frontend_get_scene_collections(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (!cb)
		return nullptr;
	std::vector<std::string> strings;
	cb->vek_frontend_get_scene_collections(strings);
	return build_text_list(strings);
}

char **vek_frontend_get_profiles(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (!cb)
		return nullptr;
	std::vector<std::string> strings;
	cb->vek_frontend_get_profiles(strings);
	return build_text_list(strings);
}

// The reference held here covers the callbacks object during the call, not the window, so the
// returned pointer does not keep the window alive.
void *vek_frontend_get_main_window(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	return cb ? cb->vek_frontend_get_main_window() : nullptr;
}

void *vek_frontend_get_main_window_handle(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	return cb ? cb->vek_frontend_get_main_window_handle() : nullptr;
}

// The pointer comes back untyped, so the caller has to know what to cast it to and has to test for
// null first.
void *vek_frontend_get_system_tray(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	return cb ? cb->vek_frontend_get_system_tray() : nullptr;
}

// Without callbacks the list is not touched, so the caller must zero it beforehand if it is going
// to read or free it afterwards.
void vek_frontend_get_scenes(struct vek_frontend_source_list *sources)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_get_scenes(sources);
}

// Neither adds nor releases a reference: what the caller owes for the source is decided by the
// installed object. Null also stands for no callbacks.
vek_source_t *vek_frontend_get_current_scene(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	return cb ? cb->vek_frontend_get_current_scene() : nullptr;
}

// The scene is handed on unchecked, null included.
void vek_frontend_set_current_scene(vek_source_t *scene)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_set_current_scene(scene);
}

// As with the scenes, the list keeps its earlier contents when no callbacks are installed.
void vek_frontend_get_transitions(struct vek_frontend_source_list *sources)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_get_transitions(sources);
}

vek_source_t *vek_frontend_get_current_transition(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	return cb ? cb->vek_frontend_get_current_transition() : nullptr;
}

void vek_frontend_set_current_transition(vek_source_t *transition)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_set_current_transition(transition);
}

// Zero is also the answer without callbacks, so it does not prove that a duration of zero is set.
int vek_frontend_get_transition_duration(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	return cb ? cb->vek_frontend_get_transition_duration() : 0;
}

// No range check takes place at this level; the value arrives at the callback as given.
void vek_frontend_set_transition_duration(int duration)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_set_transition_duration(duration);
}

void vek_frontend_release_tbar(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_release_tbar();
}

// Zero may be a real position or the fallback; only the log warning tells them apart.
int vek_frontend_get_tbar_position(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	return cb ? cb->vek_frontend_get_tbar_position() : 0;
}

void vek_frontend_set_tbar_position(int position)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_set_tbar_position(position);
}

// Unlike the lists above, this text is not built here; the callback's pointer is passed through as
// it is, or null without callbacks.
char *vek_frontend_get_current_scene_collection(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	return cb ? cb->vek_frontend_get_current_scene_collection() : nullptr;
}

void vek_frontend_set_current_scene_collection(const char *collection)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_set_current_scene_collection(collection);
}

// False covers both a refusal by the callback and the absence of callbacks.
bool vek_frontend_add_scene_collection(const char *name)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	return cb ? cb->vek_frontend_add_scene_collection(name) : false;
}

char *vek_frontend_get_current_profile(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	return cb ? cb->vek_frontend_get_current_profile() : nullptr;
}

char *vek_frontend_get_current_profile_path(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	return cb ? cb->vek_frontend_get_current_profile_path() : nullptr;
}

void vek_frontend_set_current_profile(const char *profile)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_set_current_profile(profile);
}

// Returns nothing, so a caller cannot see a failure here; without callbacks the log warning is the
// only sign.
void vek_frontend_create_profile(const char *name)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_create_profile(name);
}

void vek_frontend_duplicate_profile(const char *name)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_duplicate_profile(name);
}

void vek_frontend_delete_profile(const char *profile)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_delete_profile(profile);
}

// The request has no result; vek_frontend_streaming_active is the way to ask for the state.
void vek_frontend_streaming_start(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_streaming_start();
}

void vek_frontend_streaming_stop(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_streaming_stop();
}

// Reads as inactive once the callbacks are removed, so a plug-in polling during shutdown gets a
// plain answer and a warning per call.
bool vek_frontend_streaming_active(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	return cb ? cb->vek_frontend_streaming_active() : false;
}

void vek_frontend_recording_start(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_recording_start();
}

void vek_frontend_recording_stop(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_recording_stop();
}

bool vek_frontend_recording_active(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	return cb ? cb->vek_frontend_recording_active() : false;
}

// One function serves both directions through its flag; vek_frontend_recording_paused reads the
// state back.
void vek_frontend_recording_pause(bool pause)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_recording_pause(pause);
}

bool vek_frontend_recording_paused(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	return cb ? cb->vek_frontend_recording_paused() : false;
}

// The result is the callback's own report on the split, or false when there was none to ask.
bool vek_frontend_recording_split_file(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	return cb ? cb->vek_frontend_recording_split_file() : false;
}

void vek_frontend_replay_buffer_start(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_replay_buffer_start();
}

// Gives no result and no path, so the caller learns nothing about the saved file from the return.
void vek_frontend_replay_buffer_save(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_replay_buffer_save();
}

void vek_frontend_replay_buffer_stop(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_replay_buffer_stop();
}

bool vek_frontend_replay_buffer_active(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	return cb ? cb->vek_frontend_replay_buffer_active() : false;
}

// Check for null before casting the result and connecting to it, as no action exists without
// callbacks.
void *vek_frontend_add_tools_menu_qaction(const char *name)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	return cb ? cb->vek_frontend_add_tools_menu_qaction(name) : nullptr;
}

// The function and its data are passed on as a pair and not stored at this level. The caller must
// keep the data valid for as long as the callback may be invoked.
void vek_frontend_add_tools_menu_item(const char *name, vek_frontend_cb callback,
				      void *private_data)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_add_tools_menu_item(name, callback, private_data);
}

// A null result without callbacks means the dock was not handed over, so it is still the caller's.
void *vek_frontend_add_dock(void *dock)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	return cb ? cb->vek_frontend_add_dock(dock) : nullptr;
}

void vek_frontend_add_event_callback(vek_frontend_event_cb callback, void *private_data)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_add_event_callback(callback, private_data);
}

// No table is kept here, so finding the registration is up to the installed object, which gets
// both values. After that object is removed the call only logs the warning.
void vek_frontend_remove_event_callback(vek_frontend_event_cb callback, void *private_data)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_remove_event_callback(callback, private_data);
}

// The output is passed through with its reference count untouched by this function.
vek_output_t *vek_frontend_get_streaming_output(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	return cb ? cb->vek_frontend_get_streaming_output() : nullptr;
}

vek_output_t *vek_frontend_get_recording_output(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	return cb ? cb->vek_frontend_get_recording_output() : nullptr;
}

vek_output_t *vek_frontend_get_replay_buffer_output(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	return cb ? cb->vek_frontend_get_replay_buffer_output() : nullptr;
}

// The reference to the callbacks object ends on return and does not keep the config open, so the
// pointer should not be assumed to outlive the profile.
config_t *vek_frontend_get_profile_config(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	return cb ? cb->vek_frontend_get_profile_config() : nullptr;
}

config_t *vek_frontend_get_global_config(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	return cb ? cb->vek_frontend_get_global_config() : nullptr;
}

// The type, monitor number, geometry and name go through unparsed; what counts as valid is decided
// by the callback.
void vek_frontend_open_projector(const char *type, int monitor, const char *geometry,
				 const char *name)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_open_projector(type, monitor, geometry, name);
}

void vek_frontend_save(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_save();
}

// Begin and end are not counted here, so a begin without its end goes unnoticed at this level.
void vek_frontend_defer_save_begin(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_defer_save_begin();
}

void vek_frontend_defer_save_end(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_defer_save_end();
}

// Save and preload callbacks share one function type, so the compiler does not catch a function
// registered with one kind and removed from the other.
void vek_frontend_add_save_callback(vek_frontend_save_cb callback, void *private_data)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_add_save_callback(callback, private_data);
}

void vek_frontend_remove_save_callback(vek_frontend_save_cb callback, void *private_data)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_remove_save_callback(callback, private_data);
}

void vek_frontend_add_preload_callback(vek_frontend_save_cb callback, void *private_data)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_add_preload_callback(callback, private_data);
}

// Pass the same function and data as when adding; both reach the installed object unchanged.
void vek_frontend_remove_preload_callback(vek_frontend_save_cb callback, void *private_data)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_remove_preload_callback(callback, private_data);
}

void vek_frontend_push_ui_translation(vek_frontend_translate_ui_cb translate)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_push_ui_translation(translate);
}

// Takes no argument to say which translation goes, so pushes and pops have to nest.
void vek_frontend_pop_ui_translation(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_pop_ui_translation();
}

vek_service_t *vek_frontend_get_streaming_service(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	return cb ? cb->vek_frontend_get_streaming_service() : nullptr;
}

// The service pointer is forwarded without a reference being taken here.
void vek_frontend_set_streaming_service(vek_service_t *service)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_set_streaming_service(service);
}

void vek_frontend_save_streaming_service(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_save_streaming_service();
}

// False means either that the mode is off or that nobody could be asked.
bool vek_frontend_preview_program_mode_active(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	return cb ? cb->vek_frontend_preview_program_mode_active() : false;
}

void vek_frontend_set_preview_program_mode(bool enable)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_set_preview_program_mode(enable);
}

void vek_frontend_preview_program_trigger_transition(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_preview_program_trigger_transition();
}

bool vek_frontend_preview_enabled(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	return cb ? cb->vek_frontend_preview_enabled() : false;
}

void vek_frontend_set_preview_enabled(bool enable)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_set_preview_enabled(enable);
}

// Null is possible even in normal use of the API, so test it before using the scene.
vek_source_t *vek_frontend_get_current_preview_scene(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	return cb ? cb->vek_frontend_get_current_preview_scene() : nullptr;
}

void vek_frontend_set_current_preview_scene(vek_source_t *scene)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_set_current_preview_scene(scene);
}

void vek_frontend_take_screenshot(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_take_screenshot();
}

void vek_frontend_take_source_screenshot(vek_source_t *source)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_take_source_screenshot(source);
}

vek_output_t *vek_frontend_get_virtualcam_output(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	return cb ? cb->vek_frontend_get_virtualcam_output() : nullptr;
}

// Returns no success flag; query vek_frontend_virtualcam_active for the state.
void vek_frontend_start_virtualcam(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_start_virtualcam();
}

void vek_frontend_stop_virtualcam(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_stop_virtualcam();
}

bool vek_frontend_virtualcam_active(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	return cb ? cb->vek_frontend_virtualcam_active() : false;
}

// Nothing is returned, so a reset that fails cannot be detected from this call.
void vek_frontend_reset_video(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_reset_video();
}

// The source only has to be valid for the call as far as this function goes; it takes no reference
// of its own.
void vek_frontend_open_source_properties(vek_source_t *source)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_open_source_properties(source);
}

void vek_frontend_open_source_filters(vek_source_t *source)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_open_source_filters(source);
}

void vek_frontend_open_source_interaction(vek_source_t *source)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	if (cb)
		cb->vek_frontend_open_source_interaction(source);
}

char *vek_frontend_get_current_record_output_path(void)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	return cb ? cb->vek_frontend_get_current_record_output_path() : nullptr;
}

// The fallback is null and not the key, unlike the program's own TranslateKey, so the result must
// be tested before it is used as text.
const char *vek_frontend_get_locale_string(const char *string)
{
	std::shared_ptr<vek_frontend_callbacks> cb = callbacks_for(__func__);
	return cb ? cb->vek_frontend_get_locale_string(string) : nullptr;
}
