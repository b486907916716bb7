/* The utility functions of veklua: the script log, enumerations that return
 * a whole table with a reference per object, their releases, and objects
 * read out of a signal's call data. Each runs under the script's lock. */

#include "lua-host.hpp"

#include <cstring>

namespace
{

int script_log(lua_State *script)
{
	struct lua_script_state *data = current_lua_script;
	if (!data || !lua_isstring(script, 2))
		return 0;
	int level = (int)lua_tointeger(script, 1);
	dstr_copy(&data->log_chunk, lua_tostring(script, 2));

	char *piece = data->log_chunk.text;
	while (piece) {
		char *end = strchr(piece, '\n');
		if (end)
			*end = 0;
		if (end || *piece)
			scripting_log_line(&data->base, level, "%s", piece);
		piece = end ? end + 1 : nullptr;
	}
	dstr_free(&data->log_chunk);
	return 0;
}

/* Appends ptr, typed, to the table on top; false when it cannot be
 * wrapped. */
bool append(lua_State *script, const char *type, void *ptr, const char *func)
{
	if (!ls_push_ptr(script, type, ptr, func, __LINE__))
		return false;
	lua_rawseti(script, -2, (int)lua_objlen(script, -2) + 1);
	return true;
}

bool source_proc(void *param, vek_source_t *source)
{
	vek_source_t *held = vek_source_get_ref(source);
	if (held &&
	    !append(static_cast<lua_State *>(param), "vek_source_t *", held, "enum_sources_proc"))
		vek_source_release(held);
	return true;
}

void filter_proc(vek_source_t *, vek_source_t *filter, void *param)
{
	source_proc(param, filter);
}

bool item_proc(vek_scene_t *, vek_sceneitem_t *item, void *param)
{
	vek_sceneitem_addref(item);
	if (!append(static_cast<lua_State *>(param), "vek_sceneitem_t *", item, "enum_items_proc"))
		vek_sceneitem_release(item);
	return true;
}

int enum_sources(lua_State *script)
{
	lua_newtable(script);
	vek_enum_sources(source_proc, script);
	return 1;
}

/* The object at 1 as type; false (after the conversion message) when it
 * does not convert. */
template <typename T> bool arg(lua_State *script, const char *type, const char *func, T **out)
{
	void *ptr = nullptr;
	if (!ls_get_ptr(script, type, 1, &ptr, func, __LINE__))
		return false;
	*out = static_cast<T *>(ptr);
	return true;
}

int source_enum_filters(lua_State *script)
{
	vek_source_t *source;
	if (!arg(script, "vek_source_t *", "source_enum_filters", &source))
		return 0;
	lua_newtable(script);
	if (source)
		vek_source_enum_filters(source, filter_proc, script);
	return 1;
}

int scene_enum_items(lua_State *script)
{
	vek_scene_t *scene;
	if (!arg(script, "vek_scene_t *", "scene_enum_items", &scene))
		return 0;
	lua_newtable(script);
	if (scene)
		vek_scene_enum_items(scene, item_proc, script);
	return 1;
}

int group_enum_items(lua_State *script)
{
	vek_sceneitem_t *group;
	if (!arg(script, "vek_sceneitem_t *", "sceneitem_group_enum_items", &group))
		return 0;
	lua_newtable(script);
	if (group)
		vek_sceneitem_group_enum_items(group, item_proc, script);
	return 1;
}

/* Releases each element 1..n of the table at 1 that converts to type. */
int list_release(lua_State *script, const char *type, const char *func, void (*release)(void *))
{
	if (!lua_istable(script, 1))
		return 0;
	int count = (int)lua_objlen(script, 1);
	for (int i = 1; i <= count; i++) {
		lua_rawgeti(script, 1, i);
		void *ptr = nullptr;
		if (ls_get_ptr(script, type, -1, &ptr, func, __LINE__) && ptr)
			release(ptr);
		lua_pop(script, 1);
	}
	return 0;
}

int source_list_release(lua_State *script)
{
	return list_release(script, "vek_source_t *", "source_list_release", [](void *ptr) {
		vek_source_release(static_cast<vek_source_t *>(ptr));
	});
}

int sceneitem_list_release(lua_State *script)
{
	return list_release(script, "vek_sceneitem_t *", "sceneitem_list_release", [](void *ptr) {
		vek_sceneitem_release(static_cast<vek_sceneitem_t *>(ptr));
	});
}

/* The pointer stored under the name, typed, without a reference added. */
int calldata_object(lua_State *script, const char *type, const char *func)
{
	calldata_t *cd;
	if (!arg(script, "calldata_t *", func, &cd))
		return 0;
	void *ptr = nullptr;
	if (!cd || !lua_isstring(script, 2) ||
	    !calldata_get_data(cd, lua_tostring(script, 2), &ptr, sizeof(ptr)))
		ptr = nullptr;
	return ls_push_ptr(script, type, ptr, func, __LINE__) ? 1 : 0;
}

int calldata_source(lua_State *script)
{
	return calldata_object(script, "vek_source_t *", "calldata_source");
}

int calldata_sceneitem(lua_State *script)
{
	return calldata_object(script, "vek_sceneitem_t *", "calldata_sceneitem");
}

} // namespace

const luaL_Reg lua_utility_functions[] = {
    {"script_log", script_log},
    {"vek_enum_sources", enum_sources},
    {"vek_source_enum_filters", source_enum_filters},
    {"vek_scene_enum_items", scene_enum_items},
    {"vek_sceneitem_group_enum_items", group_enum_items},
    {"source_list_release", source_list_release},
    {"sceneitem_list_release", sceneitem_list_release},
    {"calldata_source", calldata_source},
    {"calldata_sceneitem", calldata_sceneitem},
    {nullptr, nullptr},
};
