/* The front-end functions of veklua: scenes, transitions, collections and
 * profiles through the front-end API, converted to Lua values. Each runs
 * under the script's lock, on the thread that runs the script (a timer's is
 * the graphics thread), while the UI thread may wait for that lock to run
 * the script's event callbacks. None of these calls waits for the UI
 * thread: from other threads the program queues changes to it and answers
 * reads from the state it publishes. So the lock is kept across them, and
 * a front-end call that waits must not be added here. */

#include "lua-host.hpp"

#include <vek-frontend-api.h>

namespace
{

/* A table of the texts; the array is freed. */
int push_names(lua_State *script, char **names)
{
	lua_newtable(script);
	for (size_t i = 0; names && names[i]; i++) {
		lua_pushstring(script, names[i]);
		lua_rawseti(script, -2, (int)i + 1);
	}
	bfree(names);
	return 1;
}

/* A table of the sources, whose references pass to the script. */
int push_sources(lua_State *script, void (*get)(struct vek_frontend_source_list *),
		 const char *func)
{
	struct vek_frontend_source_list list = {};
	get(&list);
	lua_newtable(script);
	int n = 0;
	for (size_t i = 0; i < list.sources.num; i++) {
		vek_source_t *source = list.sources.array[i];
		if (ls_push_ptr(script, "vek_source_t *", source, func, __LINE__))
			lua_rawseti(script, -2, ++n);
		else
			vek_source_release(source);
	}
	da_free(list.sources);
	return 1;
}

/* The source with its reference, or nil. */
int push_source(lua_State *script, vek_source_t *source, const char *func)
{
	if (ls_push_ptr(script, "vek_source_t *", source, func, __LINE__))
		return 1;
	vek_source_release(source);
	return 0;
}

/* The text, freed after it was copied. */
int push_text(lua_State *script, char *text)
{
	lua_pushstring(script, text ? text : "");
	bfree(text);
	return 1;
}

/* Passed on even when it does not convert: null, after the message. */
vek_source_t *source_arg(lua_State *script, const char *func)
{
	void *ptr = nullptr;
	if (!ls_get_ptr(script, "vek_source_t *", 1, &ptr, func, __LINE__))
		ptr = nullptr;
	return static_cast<vek_source_t *>(ptr);
}

int get_scene_names(lua_State *script)
{
	return push_names(script, vek_frontend_get_scene_names());
}

int get_scenes(lua_State *script)
{
	return push_sources(script, vek_frontend_get_scenes, "get_scenes");
}

int get_current_scene(lua_State *script)
{
	return push_source(script, vek_frontend_get_current_scene(), "get_current_scene");
}

int set_current_scene(lua_State *script)
{
	vek_frontend_set_current_scene(source_arg(script, "set_current_scene"));
	return 0;
}

int get_transitions(lua_State *script)
{
	return push_sources(script, vek_frontend_get_transitions, "get_transitions");
}

int get_current_transition(lua_State *script)
{
	return push_source(script, vek_frontend_get_current_transition(), "get_current_transition");
}

int set_current_transition(lua_State *script)
{
	vek_frontend_set_current_transition(source_arg(script, "set_current_transition"));
	return 0;
}

int get_transition_duration(lua_State *script)
{
	lua_pushinteger(script, vek_frontend_get_transition_duration());
	return 1;
}

/* Only a number: lua_isnumber would take a text of digits too. */
int set_transition_duration(lua_State *script)
{
	if (lua_type(script, 1) == LUA_TNUMBER)
		vek_frontend_set_transition_duration((int)lua_tointeger(script, 1));
	return 0;
}

int get_scene_collections(lua_State *script)
{
	return push_names(script, vek_frontend_get_scene_collections());
}

int get_current_scene_collection(lua_State *script)
{
	return push_text(script, vek_frontend_get_current_scene_collection());
}

int set_current_scene_collection(lua_State *script)
{
	if (lua_type(script, 1) == LUA_TSTRING)
		vek_frontend_set_current_scene_collection(lua_tostring(script, 1));
	return 0;
}

int get_profiles(lua_State *script)
{
	return push_names(script, vek_frontend_get_profiles());
}

int get_current_profile(lua_State *script)
{
	return push_text(script, vek_frontend_get_current_profile());
}

int set_current_profile(lua_State *script)
{
	if (lua_type(script, 1) == LUA_TSTRING)
		vek_frontend_set_current_profile(lua_tostring(script, 1));
	return 0;
}

} // namespace

const luaL_Reg lua_frontend_functions[] = {
    {"vek_frontend_get_scene_names", get_scene_names},
    {"vek_frontend_get_scenes", get_scenes},
    {"vek_frontend_get_current_scene", get_current_scene},
    {"vek_frontend_set_current_scene", set_current_scene},
    {"vek_frontend_get_transitions", get_transitions},
    {"vek_frontend_get_current_transition", get_current_transition},
    {"vek_frontend_set_current_transition", set_current_transition},
    {"vek_frontend_get_transition_duration", get_transition_duration},
    {"vek_frontend_set_transition_duration", set_transition_duration},
    {"vek_frontend_get_scene_collections", get_scene_collections},
    {"vek_frontend_get_current_scene_collection", get_current_scene_collection},
    {"vek_frontend_set_current_scene_collection", set_current_scene_collection},
    {"vek_frontend_get_profiles", get_profiles},
    {"vek_frontend_get_current_profile", get_current_profile},
    {"vek_frontend_set_current_profile", set_current_profile},
    {"vek_frontend_remove_event_callback", lua_frontend_remove_event_callback},
    {"vek_frontend_add_event_callback", lua_frontend_add_event_callback},
    {"vek_frontend_remove_save_callback", lua_frontend_remove_save_callback},
    {"vek_frontend_add_save_callback", lua_frontend_add_save_callback},
    {nullptr, nullptr},
};
