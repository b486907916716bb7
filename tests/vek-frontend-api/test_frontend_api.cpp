/* The front-end API library driven by a callbacks object of the test's own:
 * every export forwards its arguments and result, and without an object
 * logs its own name and returns the neutral value. */

#include "../libvek/core/core_test.hpp"

#include <vek-frontend-internal.hpp>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using core_test::LogCapture;

namespace
{

// The tests compare calls as text, so the recorder and the expected table both build their
// arguments through these overloads and agree on the platform's pointer format. Null gets a fixed
// "(null)" because the C library is free to print %p for null in its own way.
std::string fmt(const void *p)
{
	// 32 bytes hold "0x", 16 hexadecimal digits and the terminator of a 64-bit address, and
	// snprintf cuts off anything longer. The returned std::string copies the buffer before it goes
	// out of scope.
	char buf[32];
	snprintf(buf, sizeof(buf), "%p", p);
	return p ? buf : "(null)";
}
std::string fmt(int v)
{
	return std::to_string(v);
}
// Without this overload a bool would promote to int and print as 1. Object pointers do not land
// here: C++ ranks the conversion to const void * above the one to bool, so a vek_source_t * is
// printed as an address.
std::string fmt(bool v)
{
	return v ? "true" : "false";
}
// The quotes keep a null pointer apart from a text that happens to read (null): the first gives
// (null), the second '(null)'.
std::string fmt(const char *text)
{
	return text ? std::string("'") + text + "'" : "(null)";
}
// A function pointer does not convert to const void * by itself, but it does convert to bool.
// Without an overload for its exact type a callback would print as "true", and passing on the
// wrong one would go unnoticed.
std::string fmt(vek_frontend_cb cb)
{
	return fmt(reinterpret_cast<const void *>(cb));
}
// The callback types differ in their signatures, so these overloads stay distinct. A callback type
// added to the API needs one of its own here.
std::string fmt(vek_frontend_event_cb cb)
{
	return fmt(reinterpret_cast<const void *>(cb));
}
std::string fmt(vek_frontend_save_cb cb)
{
	return fmt(reinterpret_cast<const void *>(cb));
}
std::string fmt(vek_frontend_translate_ui_cb cb)
{
	return fmt(reinterpret_cast<const void *>(cb));
}

// The result overloads turn an export's return value into text for the answer and neutral columns
// of the table. Which one is chosen depends on the static return type, and that choice also
// decides whether the value is freed.
std::string result(const void *p)
{
	return fmt(p);
}
std::string result(int v)
{
	return fmt(v);
}
std::string result(bool v)
{
	return fmt(v);
}
// Unlike fmt this adds no quotes, so a returned text compares directly with the plain string in
// the table. The text stays with its owner: vek_frontend_get_locale_string returns const char *,
// arrives here and is not freed.
std::string result(const char *text)
{
	return text ? text : "(null)";
}
/* a new text: the caller frees it */
std::string result(char *text)
{
	// The copy has to be made before the free below, as out is all that remains of the text
	// afterwards.
	std::string out = text ? text : "(null)";
	bfree(text);
	return out;
}

// Builds the one form in which calls are compared. The name vek_frontend_open_projector with the
// arguments 'type', 7, 'geometry' and 'name' becomes vek_frontend_open_projector('type', 7,
// 'geometry', 'name'), and an empty list leaves just the name and ().
std::string call_text(const char *name, const std::vector<std::string> &args)
{
	std::string out = std::string(name) + "(";
	// The separator goes in front of every argument but the first, so there is no trailing comma
	// to remove.
	for (size_t i = 0; i < args.size(); i++)
		out += (i ? ", " : "") + args[i];
	return out + ")";
}

// These stubs exist for their addresses. The table hands them to the exports and the recorder
// writes the address down without calling it.
void tools_cb(void *) {}
void event_cb(enum vek_frontend_event, void *) {}
void save_cb(vek_data_t *, bool, void *) {}
bool translate_cb(const char *, const char **)
{
	return false;
}

/* Records every call as its text and answers with a value of its own. */
class RecordingCallbacks : public vek_frontend_callbacks
{
      public:
	// Call texts in order of arrival. A test that wants to see one call alone clears this first.
	std::vector<std::string> calls;
	// Read only by SceneCallbacks. The pointers are borrowed: storing them here takes no
	// reference, so the test must keep the sources alive or clear the vector before the next call.
	std::vector<vek_source_t *> scenes;
	// Lets a test observe the moment the library destroys the object. It may stay empty.
	std::function<void()> on_destroy;

	// The object is handed to the library with plain new and no test deletes it, so this runs when
	// the library lets go. The body runs before the members are destroyed, so calls is still
	// usable in the hook, but members of a derived class such as HeldCallbacks are already gone by
	// then.
	~RecordingCallbacks() override
	{
		if (on_destroy)
			on_destroy();
	}

	// Nothing locks the vector, so this suits calls coming from one thread at a time. The override
	// in HeldCallbacks, which runs on a second thread, does not use it.
	void record(const char *name, const std::vector<std::string> &args)
	{
		calls.push_back(call_text(name, args));
	}

	// These four leave no trace in calls and have no row in the table, so a test would not notice
	// if they were called.
	void run_load_callbacks(vek_data_t *) override {}
	void run_preload_callbacks(vek_data_t *) override {}
	void run_save_callbacks(vek_data_t *) override {}
	void dispatch_event(enum vek_frontend_event) override {}

	// The pattern for the overrides below: note the call with its arguments, then return a value
	// that differs from the neutral one, so a lost result is as visible as a lost call.
	void *vek_frontend_get_main_window() override
	{
		record("vek_frontend_get_main_window", {});
		// A made-up address that is only compared, never followed. Each pointer-returning override
		// has a different number, so an export wired to the wrong method gives a wrong answer as
		// well as a wrong name.
		return reinterpret_cast<void *>(uintptr_t{4097});
	}

	void *vek_frontend_get_main_window_handle() override
	{
		record("vek_frontend_get_main_window_handle", {});
		return reinterpret_cast<void *>(uintptr_t{4098});
	}

	void *vek_frontend_get_system_tray() override
	{
		record("vek_frontend_get_system_tray", {});
		return reinterpret_cast<void *>(uintptr_t{4099});
	}

	// Must not touch the list: the table passes 0x52, which is not a real object. SceneCallbacks
	// overrides this with a version that fills a real one.
	void vek_frontend_get_scenes(struct vek_frontend_source_list *sources) override
	{
		record("vek_frontend_get_scenes", {fmt(sources)});
	}

	vek_source_t *vek_frontend_get_current_scene() override
	{
		record("vek_frontend_get_current_scene", {});
		return reinterpret_cast<vek_source_t *>(uintptr_t{4101});
	}

	void vek_frontend_set_current_scene(vek_source_t *scene) override
	{
		record("vek_frontend_set_current_scene", {fmt(scene)});
	}

	// As with the scenes, only the address is recorded, since the table's list pointer cannot be
	// followed.
	void vek_frontend_get_transitions(struct vek_frontend_source_list *sources) override
	{
		record("vek_frontend_get_transitions", {fmt(sources)});
	}

	vek_source_t *vek_frontend_get_current_transition() override
	{
		record("vek_frontend_get_current_transition", {});
		return reinterpret_cast<vek_source_t *>(uintptr_t{4104});
	}

	void vek_frontend_set_current_transition(vek_source_t *transition) override
	{
		record("vek_frontend_set_current_transition", {fmt(transition)});
	}

	// The two int getters answer 10 and 13, which differ from each other and from the neutral 0.
	// HeldCallbacks replaces this one with a version that blocks.
	int vek_frontend_get_transition_duration() override
	{
		record("vek_frontend_get_transition_duration", {});
		return 10;
	}

	void vek_frontend_set_transition_duration(int duration) override
	{
		record("vek_frontend_set_transition_duration", {fmt(duration)});
	}

	void vek_frontend_release_tbar() override { record("vek_frontend_release_tbar", {}); }

	int vek_frontend_get_tbar_position() override
	{
		record("vek_frontend_get_tbar_position", {});
		return 13;
	}

	void vek_frontend_set_tbar_position(int position) override
	{
		record("vek_frontend_set_tbar_position", {fmt(position)});
	}

	// Fills the caller's vector, while the export of the same name returns a char ** list.
	// NameListsOfCollectionsAndProfiles checks that conversion.
	void vek_frontend_get_scene_collections(std::vector<std::string> &strings) override
	{
		record("vek_frontend_get_scene_collections", {});
		// Assignment replaces whatever the vector held, so the list has exactly these two entries
		// even if the caller passed a filled one.
		strings = {"vek_frontend_get_scene_collections-1",
			   "vek_frontend_get_scene_collections-2"};
	}

	char *vek_frontend_get_current_scene_collection() override
	{
		record("vek_frontend_get_current_scene_collection", {});
		// Ownership of the new text passes through the export to the caller. In the table run it
		// ends in result(char *), which copies and frees it. The text is the method's own name, so
		// crossed getters show up.
		return bstrdup("vek_frontend_get_current_scene_collection");
	}

	void vek_frontend_set_current_scene_collection(const char *collection) override
	{
		record("vek_frontend_set_current_scene_collection", {fmt(collection)});
	}

	// The bool overrides answer true because the neutral value is false. As they all answer alike,
	// only the recorded name tells two of them apart.
	bool vek_frontend_add_scene_collection(const char *name) override
	{
		record("vek_frontend_add_scene_collection", {fmt(name)});
		return true;
	}

	// Same arrangement as the scene collections, with other texts, so that the two lists cannot be
	// mistaken for each other.
	void vek_frontend_get_profiles(std::vector<std::string> &strings) override
	{
		record("vek_frontend_get_profiles", {});
		strings = {"vek_frontend_get_profiles-1", "vek_frontend_get_profiles-2"};
	}

	char *vek_frontend_get_current_profile() override
	{
		record("vek_frontend_get_current_profile", {});
		return bstrdup("vek_frontend_get_current_profile");
	}

	char *vek_frontend_get_current_profile_path() override
	{
		record("vek_frontend_get_current_profile_path", {});
		return bstrdup("vek_frontend_get_current_profile_path");
	}

	void vek_frontend_set_current_profile(const char *profile) override
	{
		record("vek_frontend_set_current_profile", {fmt(profile)});
	}

	void vek_frontend_create_profile(const char *name) override
	{
		record("vek_frontend_create_profile", {fmt(name)});
	}

	void vek_frontend_duplicate_profile(const char *name) override
	{
		record("vek_frontend_duplicate_profile", {fmt(name)});
	}

	void vek_frontend_delete_profile(const char *profile) override
	{
		record("vek_frontend_delete_profile", {fmt(profile)});
	}

	void vek_frontend_streaming_start() override { record("vek_frontend_streaming_start", {}); }

	void vek_frontend_streaming_stop() override { record("vek_frontend_streaming_stop", {}); }

	bool vek_frontend_streaming_active() override
	{
		record("vek_frontend_streaming_active", {});
		return true;
	}

	void vek_frontend_recording_start() override { record("vek_frontend_recording_start", {}); }

	void vek_frontend_recording_stop() override { record("vek_frontend_recording_stop", {}); }

	bool vek_frontend_recording_active() override
	{
		record("vek_frontend_recording_active", {});
		return true;
	}

	// The argument is written as true or false, so the table sees the flag itself and not merely
	// that a call came.
	void vek_frontend_recording_pause(bool pause) override
	{
		record("vek_frontend_recording_pause", {fmt(pause)});
	}

	bool vek_frontend_recording_paused() override
	{
		record("vek_frontend_recording_paused", {});
		return true;
	}

	bool vek_frontend_recording_split_file() override
	{
		record("vek_frontend_recording_split_file", {});
		return true;
	}

	void vek_frontend_replay_buffer_start() override
	{
		record("vek_frontend_replay_buffer_start", {});
	}

	void vek_frontend_replay_buffer_save() override
	{
		record("vek_frontend_replay_buffer_save", {});
	}

	void vek_frontend_replay_buffer_stop() override
	{
		record("vek_frontend_replay_buffer_stop", {});
	}

	bool vek_frontend_replay_buffer_active() override
	{
		record("vek_frontend_replay_buffer_active", {});
		return true;
	}

	void *vek_frontend_add_tools_menu_qaction(const char *name) override
	{
		record("vek_frontend_add_tools_menu_qaction", {fmt(name)});
		return reinterpret_cast<void *>(uintptr_t{4135});
	}

	// Three arguments of different kinds: the name appears in quotes, the callback and its private
	// data as addresses. Swapped or dropped arguments change the recorded text.
	void vek_frontend_add_tools_menu_item(const char *name, vek_frontend_cb callback,
					      void *private_data) override
	{
		record("vek_frontend_add_tools_menu_item",
		       {fmt(name), fmt(callback), fmt(private_data)});
	}

	void *vek_frontend_add_dock(void *dock) override
	{
		record("vek_frontend_add_dock", {fmt(dock)});
		return reinterpret_cast<void *>(uintptr_t{4137});
	}

	// The pair is recorded but not registered, so removing a callback that was never added is just
	// another recorded call here.
	void vek_frontend_add_event_callback(vek_frontend_event_cb callback,
					     void *private_data) override
	{
		record("vek_frontend_add_event_callback", {fmt(callback), fmt(private_data)});
	}

	void vek_frontend_remove_event_callback(vek_frontend_event_cb callback,
						void *private_data) override
	{
		record("vek_frontend_remove_event_callback", {fmt(callback), fmt(private_data)});
	}

	vek_output_t *vek_frontend_get_streaming_output() override
	{
		record("vek_frontend_get_streaming_output", {});
		return reinterpret_cast<vek_output_t *>(uintptr_t{4140});
	}

	vek_output_t *vek_frontend_get_recording_output() override
	{
		record("vek_frontend_get_recording_output", {});
		return reinterpret_cast<vek_output_t *>(uintptr_t{4141});
	}

	vek_output_t *vek_frontend_get_replay_buffer_output() override
	{
		record("vek_frontend_get_replay_buffer_output", {});
		return reinterpret_cast<vek_output_t *>(uintptr_t{4142});
	}

	config_t *vek_frontend_get_profile_config() override
	{
		record("vek_frontend_get_profile_config", {});
		return reinterpret_cast<config_t *>(uintptr_t{4143});
	}

	config_t *vek_frontend_get_global_config() override
	{
		record("vek_frontend_get_global_config", {});
		return reinterpret_cast<config_t *>(uintptr_t{4144});
	}

	// The only override that mixes texts with a number. The order in the record follows the
	// parameters, so exchanging geometry and name in the export would be seen.
	void vek_frontend_open_projector(const char *type, int monitor, const char *geometry,
					 const char *name) override
	{
		record("vek_frontend_open_projector",
		       {fmt(type), fmt(monitor), fmt(geometry), fmt(name)});
	}

	void vek_frontend_save() override { record("vek_frontend_save", {}); }

	void vek_frontend_defer_save_begin() override
	{
		record("vek_frontend_defer_save_begin", {});
	}

	void vek_frontend_defer_save_end() override { record("vek_frontend_defer_save_end", {}); }

	// The save and preload functions share one callback type and the table gives them the same
	// stub and data, so only the recorded name tells these four apart.
	void vek_frontend_add_save_callback(vek_frontend_save_cb callback,
					    void *private_data) override
	{
		record("vek_frontend_add_save_callback", {fmt(callback), fmt(private_data)});
	}

	void vek_frontend_remove_save_callback(vek_frontend_save_cb callback,
					       void *private_data) override
	{
		record("vek_frontend_remove_save_callback", {fmt(callback), fmt(private_data)});
	}

	void vek_frontend_add_preload_callback(vek_frontend_save_cb callback,
					       void *private_data) override
	{
		record("vek_frontend_add_preload_callback", {fmt(callback), fmt(private_data)});
	}

	void vek_frontend_remove_preload_callback(vek_frontend_save_cb callback,
						  void *private_data) override
	{
		record("vek_frontend_remove_preload_callback", {fmt(callback), fmt(private_data)});
	}

	// Records the address of the translate function. Nothing is pushed, so the pop below needs no
	// earlier push.
	void vek_frontend_push_ui_translation(vek_frontend_translate_ui_cb translate) override
	{
		record("vek_frontend_push_ui_translation", {fmt(translate)});
	}

	void vek_frontend_pop_ui_translation() override
	{
		record("vek_frontend_pop_ui_translation", {});
	}

	vek_service_t *vek_frontend_get_streaming_service() override
	{
		record("vek_frontend_get_streaming_service", {});
		return reinterpret_cast<vek_service_t *>(uintptr_t{4155});
	}

	void vek_frontend_set_streaming_service(vek_service_t *service) override
	{
		record("vek_frontend_set_streaming_service", {fmt(service)});
	}

	void vek_frontend_save_streaming_service() override
	{
		record("vek_frontend_save_streaming_service", {});
	}

	bool vek_frontend_preview_program_mode_active() override
	{
		record("vek_frontend_preview_program_mode_active", {});
		return true;
	}

	void vek_frontend_set_preview_program_mode(bool enable) override
	{
		record("vek_frontend_set_preview_program_mode", {fmt(enable)});
	}

	void vek_frontend_preview_program_trigger_transition() override
	{
		record("vek_frontend_preview_program_trigger_transition", {});
	}

	bool vek_frontend_preview_enabled() override
	{
		record("vek_frontend_preview_enabled", {});
		return true;
	}

	void vek_frontend_set_preview_enabled(bool enable) override
	{
		record("vek_frontend_set_preview_enabled", {fmt(enable)});
	}

	vek_source_t *vek_frontend_get_current_preview_scene() override
	{
		record("vek_frontend_get_current_preview_scene", {});
		return reinterpret_cast<vek_source_t *>(uintptr_t{4163});
	}

	void vek_frontend_set_current_preview_scene(vek_source_t *scene) override
	{
		record("vek_frontend_set_current_preview_scene", {fmt(scene)});
	}

	void vek_frontend_take_screenshot() override { record("vek_frontend_take_screenshot", {}); }

	void vek_frontend_take_source_screenshot(vek_source_t *source) override
	{
		record("vek_frontend_take_source_screenshot", {fmt(source)});
	}

	vek_output_t *vek_frontend_get_virtualcam_output() override
	{
		record("vek_frontend_get_virtualcam_output", {});
		return reinterpret_cast<vek_output_t *>(uintptr_t{4171});
	}

	void vek_frontend_start_virtualcam() override
	{
		record("vek_frontend_start_virtualcam", {});
	}

	void vek_frontend_stop_virtualcam() override { record("vek_frontend_stop_virtualcam", {}); }

	bool vek_frontend_virtualcam_active() override
	{
		record("vek_frontend_virtualcam_active", {});
		return true;
	}

	void vek_frontend_reset_video() override { record("vek_frontend_reset_video", {}); }

	void vek_frontend_open_source_properties(vek_source_t *source) override
	{
		record("vek_frontend_open_source_properties", {fmt(source)});
	}

	void vek_frontend_open_source_filters(vek_source_t *source) override
	{
		record("vek_frontend_open_source_filters", {fmt(source)});
	}

	void vek_frontend_open_source_interaction(vek_source_t *source) override
	{
		record("vek_frontend_open_source_interaction", {fmt(source)});
	}

	char *vek_frontend_get_current_record_output_path() override
	{
		record("vek_frontend_get_current_record_output_path", {});
		return bstrdup("vek_frontend_get_current_record_output_path");
	}

	// Returns a string literal, which must not be freed. The const in the return type leads the
	// table's call to the result overload that leaves the text alone, unlike the char * getters.
	const char *vek_frontend_get_locale_string(const char *string) override
	{
		record("vek_frontend_get_locale_string", {fmt(string)});
		return "vek_frontend_get_locale_string";
	}
};

// One row per export, serving two tests: with a recorder installed the row must produce forwarded
// and answer, without one it must produce neutral and a warning carrying name.
struct Export {
	const char *name;
	// Calls the export with fixed arguments and turns its result into text. Exports that return
	// nothing give an empty string, so for them answer and neutral are both empty and the recorded
	// call or the warning carries the check.
	std::function<std::string()> call;
	// The exact text the recorder must hold after the call, arguments included.
	std::string forwarded;
	std::string answer;
	// What the same call must give with no object installed: "(null)" for pointers and texts, "0"
	// for int, "false" for bool.
	std::string neutral;
};

// The lambdas stand in a free function, so the names in them mean the library's exports. Inside
// RecordingCallbacks the same names would find the member functions and bypass the library.
const std::vector<Export> &exports()
{
	// Built once, on the first call, and shared by both table tests. The fake arguments differ by
	// kind: 0x51 for sources, 0x52 for source lists, 0x53 for private data, 0x54 for the dock and
	// 0x55 for the service. The exports returning a char ** list have no row, as their result is a
	// block to inspect and not a single value. A new export with a single result needs a row here
	// and an override in the recorder whose answer matches.
	static const std::vector<Export> table = {
	    {"vek_frontend_get_main_window", [] { return result(vek_frontend_get_main_window()); }, call_text("vek_frontend_get_main_window", {}), result(reinterpret_cast<const void *>(uintptr_t{4097})), "(null)"},
	    {"vek_frontend_get_main_window_handle", [] { return result(vek_frontend_get_main_window_handle()); }, call_text("vek_frontend_get_main_window_handle", {}), result(reinterpret_cast<const void *>(uintptr_t{4098})), "(null)"},
	    {"vek_frontend_get_system_tray", [] { return result(vek_frontend_get_system_tray()); }, call_text("vek_frontend_get_system_tray", {}), result(reinterpret_cast<const void *>(uintptr_t{4099})), "(null)"},
	    {"vek_frontend_get_scenes", [] { vek_frontend_get_scenes(reinterpret_cast<struct vek_frontend_source_list *>(0x52)); return std::string(); }, call_text("vek_frontend_get_scenes", {fmt(reinterpret_cast<struct vek_frontend_source_list *>(0x52))}), "", ""},
	    {"vek_frontend_get_current_scene", [] { return result(vek_frontend_get_current_scene()); }, call_text("vek_frontend_get_current_scene", {}), result(reinterpret_cast<const void *>(uintptr_t{4101})), "(null)"},
	    {"vek_frontend_set_current_scene", [] { vek_frontend_set_current_scene(reinterpret_cast<vek_source_t *>(0x51)); return std::string(); }, call_text("vek_frontend_set_current_scene", {fmt(reinterpret_cast<vek_source_t *>(0x51))}), "", ""},
	    {"vek_frontend_get_transitions", [] { vek_frontend_get_transitions(reinterpret_cast<struct vek_frontend_source_list *>(0x52)); return std::string(); }, call_text("vek_frontend_get_transitions", {fmt(reinterpret_cast<struct vek_frontend_source_list *>(0x52))}), "", ""},
	    {"vek_frontend_get_current_transition", [] { return result(vek_frontend_get_current_transition()); }, call_text("vek_frontend_get_current_transition", {}), result(reinterpret_cast<const void *>(uintptr_t{4104})), "(null)"},
	    {"vek_frontend_set_current_transition", [] { vek_frontend_set_current_transition(reinterpret_cast<vek_source_t *>(0x51)); return std::string(); }, call_text("vek_frontend_set_current_transition", {fmt(reinterpret_cast<vek_source_t *>(0x51))}), "", ""},
	    {"vek_frontend_get_transition_duration", [] { return result(vek_frontend_get_transition_duration()); }, call_text("vek_frontend_get_transition_duration", {}), "10", "0"},
	    {"vek_frontend_set_transition_duration", [] { vek_frontend_set_transition_duration(7); return std::string(); }, call_text("vek_frontend_set_transition_duration", {fmt(7)}), "", ""},
	    {"vek_frontend_release_tbar", [] { vek_frontend_release_tbar(); return std::string(); }, call_text("vek_frontend_release_tbar", {}), "", ""},
	    {"vek_frontend_get_tbar_position", [] { return result(vek_frontend_get_tbar_position()); }, call_text("vek_frontend_get_tbar_position", {}), "13", "0"},
	    {"vek_frontend_set_tbar_position", [] { vek_frontend_set_tbar_position(7); return std::string(); }, call_text("vek_frontend_set_tbar_position", {fmt(7)}), "", ""},
	    {"vek_frontend_get_current_scene_collection", [] { return result(vek_frontend_get_current_scene_collection()); }, call_text("vek_frontend_get_current_scene_collection", {}), "vek_frontend_get_current_scene_collection", "(null)"},
	    {"vek_frontend_set_current_scene_collection", [] { vek_frontend_set_current_scene_collection("collection"); return std::string(); }, call_text("vek_frontend_set_current_scene_collection", {fmt("collection")}), "", ""},
	    {"vek_frontend_add_scene_collection", [] { return result(vek_frontend_add_scene_collection("name")); }, call_text("vek_frontend_add_scene_collection", {fmt("name")}), "true", "false"},
	    {"vek_frontend_get_current_profile", [] { return result(vek_frontend_get_current_profile()); }, call_text("vek_frontend_get_current_profile", {}), "vek_frontend_get_current_profile", "(null)"},
	    {"vek_frontend_get_current_profile_path", [] { return result(vek_frontend_get_current_profile_path()); }, call_text("vek_frontend_get_current_profile_path", {}), "vek_frontend_get_current_profile_path", "(null)"},
	    {"vek_frontend_set_current_profile", [] { vek_frontend_set_current_profile("profile"); return std::string(); }, call_text("vek_frontend_set_current_profile", {fmt("profile")}), "", ""},
	    {"vek_frontend_create_profile", [] { vek_frontend_create_profile("name"); return std::string(); }, call_text("vek_frontend_create_profile", {fmt("name")}), "", ""},
	    {"vek_frontend_duplicate_profile", [] { vek_frontend_duplicate_profile("name"); return std::string(); }, call_text("vek_frontend_duplicate_profile", {fmt("name")}), "", ""},
	    {"vek_frontend_delete_profile", [] { vek_frontend_delete_profile("profile"); return std::string(); }, call_text("vek_frontend_delete_profile", {fmt("profile")}), "", ""},
	    {"vek_frontend_streaming_start", [] { vek_frontend_streaming_start(); return std::string(); }, call_text("vek_frontend_streaming_start", {}), "", ""},
	    {"vek_frontend_streaming_stop", [] { vek_frontend_streaming_stop(); return std::string(); }, call_text("vek_frontend_streaming_stop", {}), "", ""},
	    {"vek_frontend_streaming_active", [] { return result(vek_frontend_streaming_active()); }, call_text("vek_frontend_streaming_active", {}), "true", "false"},
	    {"vek_frontend_recording_start", [] { vek_frontend_recording_start(); return std::string(); }, call_text("vek_frontend_recording_start", {}), "", ""},
	    {"vek_frontend_recording_stop", [] { vek_frontend_recording_stop(); return std::string(); }, call_text("vek_frontend_recording_stop", {}), "", ""},
	    {"vek_frontend_recording_active", [] { return result(vek_frontend_recording_active()); }, call_text("vek_frontend_recording_active", {}), "true", "false"},
	    {"vek_frontend_recording_pause", [] { vek_frontend_recording_pause(true); return std::string(); }, call_text("vek_frontend_recording_pause", {fmt(true)}), "", ""},
	    {"vek_frontend_recording_paused", [] { return result(vek_frontend_recording_paused()); }, call_text("vek_frontend_recording_paused", {}), "true", "false"},
	    {"vek_frontend_recording_split_file", [] { return result(vek_frontend_recording_split_file()); }, call_text("vek_frontend_recording_split_file", {}), "true", "false"},
	    {"vek_frontend_replay_buffer_start", [] { vek_frontend_replay_buffer_start(); return std::string(); }, call_text("vek_frontend_replay_buffer_start", {}), "", ""},
	    {"vek_frontend_replay_buffer_save", [] { vek_frontend_replay_buffer_save(); return std::string(); }, call_text("vek_frontend_replay_buffer_save", {}), "", ""},
	    {"vek_frontend_replay_buffer_stop", [] { vek_frontend_replay_buffer_stop(); return std::string(); }, call_text("vek_frontend_replay_buffer_stop", {}), "", ""},
	    {"vek_frontend_replay_buffer_active", [] { return result(vek_frontend_replay_buffer_active()); }, call_text("vek_frontend_replay_buffer_active", {}), "true", "false"},
	    {"vek_frontend_add_tools_menu_qaction", [] { return result(vek_frontend_add_tools_menu_qaction("name")); }, call_text("vek_frontend_add_tools_menu_qaction", {fmt("name")}), result(reinterpret_cast<const void *>(uintptr_t{4135})), "(null)"},
	    {"vek_frontend_add_tools_menu_item", [] { vek_frontend_add_tools_menu_item("name", tools_cb, reinterpret_cast<void *>(0x53)); return std::string(); }, call_text("vek_frontend_add_tools_menu_item", {fmt("name"), fmt(tools_cb), fmt(reinterpret_cast<void *>(0x53))}), "", ""},
	    {"vek_frontend_add_dock", [] { return result(vek_frontend_add_dock(reinterpret_cast<void *>(0x54))); }, call_text("vek_frontend_add_dock", {fmt(reinterpret_cast<void *>(0x54))}), result(reinterpret_cast<const void *>(uintptr_t{4137})), "(null)"},
	    {"vek_frontend_add_event_callback", [] { vek_frontend_add_event_callback(event_cb, reinterpret_cast<void *>(0x53)); return std::string(); }, call_text("vek_frontend_add_event_callback", {fmt(event_cb), fmt(reinterpret_cast<void *>(0x53))}), "", ""},
	    {"vek_frontend_remove_event_callback", [] { vek_frontend_remove_event_callback(event_cb, reinterpret_cast<void *>(0x53)); return std::string(); }, call_text("vek_frontend_remove_event_callback", {fmt(event_cb), fmt(reinterpret_cast<void *>(0x53))}), "", ""},
	    {"vek_frontend_get_streaming_output", [] { return result(vek_frontend_get_streaming_output()); }, call_text("vek_frontend_get_streaming_output", {}), result(reinterpret_cast<const void *>(uintptr_t{4140})), "(null)"},
	    {"vek_frontend_get_recording_output", [] { return result(vek_frontend_get_recording_output()); }, call_text("vek_frontend_get_recording_output", {}), result(reinterpret_cast<const void *>(uintptr_t{4141})), "(null)"},
	    {"vek_frontend_get_replay_buffer_output", [] { return result(vek_frontend_get_replay_buffer_output()); }, call_text("vek_frontend_get_replay_buffer_output", {}), result(reinterpret_cast<const void *>(uintptr_t{4142})), "(null)"},
	    {"vek_frontend_get_profile_config", [] { return result(vek_frontend_get_profile_config()); }, call_text("vek_frontend_get_profile_config", {}), result(reinterpret_cast<const void *>(uintptr_t{4143})), "(null)"},
	    {"vek_frontend_get_global_config", [] { return result(vek_frontend_get_global_config()); }, call_text("vek_frontend_get_global_config", {}), result(reinterpret_cast<const void *>(uintptr_t{4144})), "(null)"},
	    {"vek_frontend_open_projector", [] { vek_frontend_open_projector("type", 7, "geometry", "name"); return std::string(); }, call_text("vek_frontend_open_projector", {fmt("type"), fmt(7), fmt("geometry"), fmt("name")}), "", ""},
	    {"vek_frontend_save", [] { vek_frontend_save(); return std::string(); }, call_text("vek_frontend_save", {}), "", ""},
	    {"vek_frontend_defer_save_begin", [] { vek_frontend_defer_save_begin(); return std::string(); }, call_text("vek_frontend_defer_save_begin", {}), "", ""},
	    {"vek_frontend_defer_save_end", [] { vek_frontend_defer_save_end(); return std::string(); }, call_text("vek_frontend_defer_save_end", {}), "", ""},
	    {"vek_frontend_add_save_callback", [] { vek_frontend_add_save_callback(save_cb, reinterpret_cast<void *>(0x53)); return std::string(); }, call_text("vek_frontend_add_save_callback", {fmt(save_cb), fmt(reinterpret_cast<void *>(0x53))}), "", ""},
	    {"vek_frontend_remove_save_callback", [] { vek_frontend_remove_save_callback(save_cb, reinterpret_cast<void *>(0x53)); return std::string(); }, call_text("vek_frontend_remove_save_callback", {fmt(save_cb), fmt(reinterpret_cast<void *>(0x53))}), "", ""},
	    {"vek_frontend_add_preload_callback", [] { vek_frontend_add_preload_callback(save_cb, reinterpret_cast<void *>(0x53)); return std::string(); }, call_text("vek_frontend_add_preload_callback", {fmt(save_cb), fmt(reinterpret_cast<void *>(0x53))}), "", ""},
	    {"vek_frontend_remove_preload_callback", [] { vek_frontend_remove_preload_callback(save_cb, reinterpret_cast<void *>(0x53)); return std::string(); }, call_text("vek_frontend_remove_preload_callback", {fmt(save_cb), fmt(reinterpret_cast<void *>(0x53))}), "", ""},
	    {"vek_frontend_push_ui_translation", [] { vek_frontend_push_ui_translation(translate_cb); return std::string(); }, call_text("vek_frontend_push_ui_translation", {fmt(translate_cb)}), "", ""},
	    {"vek_frontend_pop_ui_translation", [] { vek_frontend_pop_ui_translation(); return std::string(); }, call_text("vek_frontend_pop_ui_translation", {}), "", ""},
	    {"vek_frontend_get_streaming_service", [] { return result(vek_frontend_get_streaming_service()); }, call_text("vek_frontend_get_streaming_service", {}), result(reinterpret_cast<const void *>(uintptr_t{4155})), "(null)"},
	    {"vek_frontend_set_streaming_service", [] { vek_frontend_set_streaming_service(reinterpret_cast<vek_service_t *>(0x55)); return std::string(); }, call_text("vek_frontend_set_streaming_service", {fmt(reinterpret_cast<vek_service_t *>(0x55))}), "", ""},
	    {"vek_frontend_save_streaming_service", [] { vek_frontend_save_streaming_service(); return std::string(); }, call_text("vek_frontend_save_streaming_service", {}), "", ""},
	    {"vek_frontend_preview_program_mode_active", [] { return result(vek_frontend_preview_program_mode_active()); }, call_text("vek_frontend_preview_program_mode_active", {}), "true", "false"},
	    {"vek_frontend_set_preview_program_mode", [] { vek_frontend_set_preview_program_mode(true); return std::string(); }, call_text("vek_frontend_set_preview_program_mode", {fmt(true)}), "", ""},
	    {"vek_frontend_preview_program_trigger_transition", [] { vek_frontend_preview_program_trigger_transition(); return std::string(); }, call_text("vek_frontend_preview_program_trigger_transition", {}), "", ""},
	    {"vek_frontend_preview_enabled", [] { return result(vek_frontend_preview_enabled()); }, call_text("vek_frontend_preview_enabled", {}), "true", "false"},
	    {"vek_frontend_set_preview_enabled", [] { vek_frontend_set_preview_enabled(true); return std::string(); }, call_text("vek_frontend_set_preview_enabled", {fmt(true)}), "", ""},
	    {"vek_frontend_get_current_preview_scene", [] { return result(vek_frontend_get_current_preview_scene()); }, call_text("vek_frontend_get_current_preview_scene", {}), result(reinterpret_cast<const void *>(uintptr_t{4163})), "(null)"},
	    {"vek_frontend_set_current_preview_scene", [] { vek_frontend_set_current_preview_scene(reinterpret_cast<vek_source_t *>(0x51)); return std::string(); }, call_text("vek_frontend_set_current_preview_scene", {fmt(reinterpret_cast<vek_source_t *>(0x51))}), "", ""},
	    {"vek_frontend_take_screenshot", [] { vek_frontend_take_screenshot(); return std::string(); }, call_text("vek_frontend_take_screenshot", {}), "", ""},
	    {"vek_frontend_take_source_screenshot", [] { vek_frontend_take_source_screenshot(reinterpret_cast<vek_source_t *>(0x51)); return std::string(); }, call_text("vek_frontend_take_source_screenshot", {fmt(reinterpret_cast<vek_source_t *>(0x51))}), "", ""},
	    {"vek_frontend_get_virtualcam_output", [] { return result(vek_frontend_get_virtualcam_output()); }, call_text("vek_frontend_get_virtualcam_output", {}), result(reinterpret_cast<const void *>(uintptr_t{4171})), "(null)"},
	    {"vek_frontend_start_virtualcam", [] { vek_frontend_start_virtualcam(); return std::string(); }, call_text("vek_frontend_start_virtualcam", {}), "", ""},
	    {"vek_frontend_stop_virtualcam", [] { vek_frontend_stop_virtualcam(); return std::string(); }, call_text("vek_frontend_stop_virtualcam", {}), "", ""},
	    {"vek_frontend_virtualcam_active", [] { return result(vek_frontend_virtualcam_active()); }, call_text("vek_frontend_virtualcam_active", {}), "true", "false"},
	    {"vek_frontend_reset_video", [] { vek_frontend_reset_video(); return std::string(); }, call_text("vek_frontend_reset_video", {}), "", ""},
	    {"vek_frontend_open_source_properties", [] { vek_frontend_open_source_properties(reinterpret_cast<vek_source_t *>(0x51)); return std::string(); }, call_text("vek_frontend_open_source_properties", {fmt(reinterpret_cast<vek_source_t *>(0x51))}), "", ""},
	    {"vek_frontend_open_source_filters", [] { vek_frontend_open_source_filters(reinterpret_cast<vek_source_t *>(0x51)); return std::string(); }, call_text("vek_frontend_open_source_filters", {fmt(reinterpret_cast<vek_source_t *>(0x51))}), "", ""},
	    {"vek_frontend_open_source_interaction", [] { vek_frontend_open_source_interaction(reinterpret_cast<vek_source_t *>(0x51)); return std::string(); }, call_text("vek_frontend_open_source_interaction", {fmt(reinterpret_cast<vek_source_t *>(0x51))}), "", ""},
	    {"vek_frontend_get_current_record_output_path", [] { return result(vek_frontend_get_current_record_output_path()); }, call_text("vek_frontend_get_current_record_output_path", {}), "vek_frontend_get_current_record_output_path", "(null)"},
	    {"vek_frontend_get_locale_string", [] { return result(vek_frontend_get_locale_string("string")); }, call_text("vek_frontend_get_locale_string", {fmt("string")}), "vek_frontend_get_locale_string", "(null)"},
	};
	return table;
}

// The installed object is state of the library and outlives a test body, so each test has to leave
// none behind. The test without callbacks depends on that.
class FrontendApi : public ::testing::Test
{
      protected:
	// Also runs when an ASSERT ended the body early, and destroys whatever is still installed. The
	// body's locals are gone by then, so a test whose on_destroy hook captures locals by reference
	// must remove the object itself before it returns.
	void TearDown() override { vek_frontend_set_callbacks_internal(nullptr); }
};

TEST_F(FrontendApi, ExportsForwardArgumentsAndResults)
{
	// The library takes the object over at the next line. The raw pointer is kept only to read
	// calls, and is good as long as the object stays installed.
	auto *callbacks = new RecordingCallbacks;
	vek_frontend_set_callbacks_internal(callbacks);
	for (const Export &e : exports()) {
		// Dropping the previous row's record makes the count of one below speak for this export
		// alone.
		callbacks->calls.clear();
		// Runs the export, so it has to come before the checks of calls. A getter that returns a
		// new text has had it freed by the time the comparison is made.
		EXPECT_EQ(e.call(), e.answer) << e.name;
		// An ASSERT because the next line reads element 0, which does not exist if the call was
		// not forwarded. It also catches an export that calls the object twice.
		ASSERT_EQ(callbacks->calls.size(), 1u) << e.name;
		EXPECT_EQ(callbacks->calls[0], e.forwarded);
	}
}

TEST_F(FrontendApi, WithoutCallbacksEachExportWarnsAndReturnsNeutral)
{
	for (const Export &e : exports()) {
		// A fresh capture for each row keeps the messages of earlier exports out of the
		// comparison.
		LogCapture log;
		EXPECT_EQ(e.call(), e.neutral) << e.name;
		// The captured text is compared whole, so an extra line fails just as a missing one does.
		// The name in the message must be that of the export called, which catches a message
		// copied from its neighbour.
		EXPECT_EQ(log.text(),
			  "200:Tried to call " + std::string(e.name) + " with no callbacks!\n");
	}
	// The three list exports share one signature, so their addresses fit in a single list. They
	// are missing from the table and get their check without an object here.
	for (auto list : {vek_frontend_get_scene_names, vek_frontend_get_scene_collections,
			  vek_frontend_get_profiles}) {
		LogCapture log;
		EXPECT_EQ(list(), nullptr);
		// The loop holds addresses and no names, so only the common ending is counted: one message
		// for one call.
		EXPECT_EQ(log.count(" with no callbacks!"), 1u);
	}
}

/* The text list: pointers, a null pointer, then the texts, in one block. */
void expect_list(char **list, const std::vector<std::string> &texts)
{
	// Guards the reads through list below, which would follow a null pointer.
	ASSERT_NE(list, nullptr);
	// The texts start right behind the pointers and the closing null. With two texts and 8-byte
	// pointers that is 3 * 8 = 24 bytes into the block.
	char *place = reinterpret_cast<char *>(list + texts.size() + 1);
	for (size_t i = 0; i < texts.size(); i++) {
		// Compares addresses, not contents, and so proves that the texts lie in order without
		// gaps. The line after it compares the characters.
		EXPECT_EQ(list[i], place) << i;
		EXPECT_STREQ(list[i], texts[i].c_str());
		// One more than the length, for the terminator. After "Scene A", 7 characters at offset
		// 24, the next text must start at offset 32.
		place += texts[i].size() + 1;
	}
	EXPECT_EQ(list[texts.size()], nullptr);
}

TEST_F(FrontendApi, NameListsOfCollectionsAndProfiles)
{
	vek_frontend_set_callbacks_internal(new RecordingCallbacks);
	// Taken after the installation, so that whatever installing allocates does not count against
	// the lists.
	const long before = bnum_allocs();
	char **collections = vek_frontend_get_scene_collections();
	expect_list(collections, {"vek_frontend_get_scene_collections-1",
				  "vek_frontend_get_scene_collections-2"});
	// Exactly one more live allocation: the pointers and texts share a block, and anything the
	// export allocated on the way has been freed again.
	EXPECT_EQ(bnum_allocs(), before + 1);
	// A single free releases the whole list. Freeing the entries one by one would be wrong, as
	// they point into this same block.
	bfree(collections);
	char **profiles = vek_frontend_get_profiles();
	expect_list(profiles, {"vek_frontend_get_profiles-1", "vek_frontend_get_profiles-2"});
	bfree(profiles);
	// Back at the starting count after both lists, so neither export left anything behind.
	EXPECT_EQ(bnum_allocs(), before);
}

// Built on the core fixture because the scene names come from real sources, which the made-up
// addresses of the other tests cannot stand in for.
class FrontendScenes : public core_test::Core
{
      protected:
	// The callbacks go first, so their object is destroyed while the core is still up. This
	// override replaces the base version, so the base has to be called by hand.
	void TearDown() override
	{
		vek_frontend_set_callbacks_internal(nullptr);
		Core::TearDown();
	}
};

/* Hands out the scenes it was given, each with a new reference. */
class SceneCallbacks : public RecordingCallbacks
{
      public:
	void vek_frontend_get_scenes(struct vek_frontend_source_list *sources) override
	{
		for (vek_source_t *scene : scenes) {
			// The extra reference belongs to the list and whoever receives the list must release
			// it. The test's own reference is untouched, which lets it detect one that was not
			// released.
			vek_source_t *ref = vek_source_get_ref(scene);
			// The macro takes the address of the element to append, hence the local variable.
			da_push_back(sources->sources, &ref);
		}
	}
};

TEST_F(FrontendScenes, SceneNamesAreOneAllocation)
{
	vek_source_t *a = core_test::make_source("Scene A");
	vek_source_t *b = core_test::make_source("Second scene");
	// Weak references do not keep a source alive. They allow the question, once the test has
	// released its own references, whether anybody else still holds one.
	vek_weak_source_t *weak_a = vek_source_get_weak_source(a);
	vek_weak_source_t *weak_b = vek_source_get_weak_source(b);

	auto *callbacks = new SceneCallbacks;
	// Only the pointers are stored. The references stay with a and b and are released further
	// down.
	callbacks->scenes = {a, b};
	vek_frontend_set_callbacks_internal(callbacks);

	/* The count is the whole process's and the core's threads allocate
	 * too: one attempt that no other allocation crossed shows the one. */
	bool one_block = false;
	// Up to 50 tries, ending at the first undisturbed one. The contents of the list are checked on
	// every try, only the allocation count is allowed to miss.
	for (int attempt = 0; attempt < 50 && !one_block; attempt++) {
		const long before = bnum_allocs();
		char **names = vek_frontend_get_scene_names();
		// Read straight after the export and before any check, to keep the span in which another
		// thread can disturb the count short.
		const long during = bnum_allocs();
		expect_list(names, {"Scene A", "Second scene"});
		bfree(names);
		// Both halves are needed: with 100 allocations before, the count must be 101 while the
		// list is held and 100 again after the free. A steady leak would fail the second half on
		// every try.
		one_block = during == before + 1 && bnum_allocs() == before;
	}
	EXPECT_TRUE(one_block);

	/* the list's references are gone: ours were the last */
	vek_source_release(a);
	vek_source_release(b);
	// Null means the source has no strong reference left. Had the export kept one of those handed
	// out by SceneCallbacks, the source would still be alive and be returned here.
	EXPECT_EQ(vek_weak_source_get_source(weak_a), nullptr);
	EXPECT_EQ(vek_weak_source_get_source(weak_b), nullptr);
	// The weak references are counted objects of their own and have to be released separately,
	// after their last use above.
	vek_weak_source_release(weak_a);
	vek_weak_source_release(weak_b);

	// The sources are gone and the stored pointers are dangling, so they must be dropped before
	// the next call would take references through them.
	callbacks->scenes.clear();
	char **none = vek_frontend_get_scene_names();
	// No scenes still gives a block, holding just the closing null. A null list is what the export
	// returns when no callbacks are installed, so a caller can tell the two cases apart.
	ASSERT_NE(none, nullptr);
	EXPECT_EQ(none[0], nullptr);
	bfree(none);
}

TEST_F(FrontendApi, SecondInstallationDestroysTheFirstAfterInstalling)
{
	auto *first = new RecordingCallbacks;
	auto *second = new RecordingCallbacks;
	bool first_destroyed = false;
	// Calls an export in the middle of the object's destruction. The call is only in order if the
	// replacement is already in place, so where it arrives reveals the order of the two steps.
	first->on_destroy = [&] {
		first_destroyed = true;
		vek_frontend_streaming_start();
	};
	vek_frontend_set_callbacks_internal(first);
	// The first object is destroyed within this call, so first must not be used from here on.
	vek_frontend_set_callbacks_internal(second);
	EXPECT_TRUE(first_destroyed);
	const std::vector<std::string> reached = {"vek_frontend_streaming_start()"};
	// Compares the whole vector: the hook's call arrived at the second object, once, and nothing
	// else did.
	EXPECT_EQ(second->calls, reached);

	/* null destroys the installed one and leaves none */
	bool second_destroyed = false;
	// The flag is a local captured by reference, which is fine because the object is removed on
	// the next line and not left for TearDown.
	second->on_destroy = [&] { second_destroyed = true; };
	vek_frontend_set_callbacks_internal(nullptr);
	EXPECT_TRUE(second_destroyed);
	// Created after the removal, so that it holds only what the following call logs.
	LogCapture log;
	EXPECT_FALSE(vek_frontend_recording_active());
	EXPECT_TRUE(
	    log.has(LOG_WARNING, "Tried to call vek_frontend_recording_active with no callbacks!"));
}

/* Answers the duration only once let go, noting that the call began. */
class HeldCallbacks : public RecordingCallbacks
{
      public:
	// Guards entered and released, which the test thread and the calling thread both use.
	std::mutex mutex;
	// Serves both directions: the call announces that it has begun, and the test announces that it
	// may end. Each side waits with a condition on its own flag, so a wake-up meant for the other
	// does no harm.
	std::condition_variable changed;
	bool entered = false;
	bool released = false;

	// Overrides the int getter because its result also shows that the call really finished on this
	// object: 7 here, 10 from the base class, 0 when refused.
	int vek_frontend_get_transition_duration() override
	{
		std::unique_lock<std::mutex> lock(mutex);
		entered = true;
		changed.notify_all();
		// Waiting gives up the mutex, without which the test could neither see entered nor set
		// released. The condition is checked before sleeping too, so a release that comes early is
		// not missed.
		changed.wait(lock, [this] { return released; });
		return 7;
	}
};

/* A plug-in's thread in a call while the program removes the object (its
 * window going): the call finishes on the object, which goes after it;
 * calls made after the removal are refused. */
TEST_F(FrontendApi, CallInFlightKeepsTheRemovedObjectUntilItReturns)
{
	auto *held = new HeldCallbacks;
	bool destroyed = false;
	held->on_destroy = [&] { destroyed = true; };
	vek_frontend_set_callbacks_internal(held);

	int answer = 0;
	// The second thread stands for the plug-in and will be stuck inside the export until released
	// is set.
	std::thread caller([&] { answer = vek_frontend_get_transition_duration(); });
	{
		std::unique_lock<std::mutex> lock(held->mutex);
		// The removal must not start before the call is inside the object. Otherwise the call
		// could come too late and be refused, and the test would check nothing. The inner block
		// drops the lock before going on.
		held->changed.wait(lock, [&] { return held->entered; });
	}
	// Has to return although the call is still running. If it waited for the call, the test would
	// hang, because this same thread sets released further down.
	vek_frontend_set_callbacks_internal(nullptr);
	// Reading the flag without a lock is fine at this point: the other thread cannot finish, and
	// so cannot destroy the object, until it is released.
	EXPECT_FALSE(destroyed);
	{
		LogCapture log;
		// The old object still exists but must no longer be reachable. If this call got through to
		// it, it would block in the wait instead of returning 0.
		EXPECT_EQ(vek_frontend_get_transition_duration(), 0);
		EXPECT_TRUE(log.has(LOG_WARNING,
				    "Tried to call vek_frontend_get_transition_duration "
				    "with no callbacks!"));
	}
	{
		std::lock_guard<std::mutex> lock(held->mutex);
		held->released = true;
		// Notified while the lock is held: the waiting call cannot return before it gets the mutex
		// back, so the object, and changed with it, cannot vanish during the notification.
		held->changed.notify_all();
	}
	// After the join the other thread's writes to answer and destroyed are visible here, and
	// neither needs a lock. The held pointer must not be used any more.
	caller.join();
	EXPECT_EQ(answer, 7);
	// The object went with the end of the call that was using it. Nothing after the join triggers
	// the destruction, so it must already have happened on the calling thread.
	EXPECT_TRUE(destroyed);
}

} // namespace
