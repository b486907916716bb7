/* The Lua host: a LuaJIT state per script, its entry points, and the host
 * tick that runs every ticking script once per frame. */

#include "lua-host.hpp"
#include "lua-patterns.hpp"

#include <dlfcn.h>
#include <cstring>
#include <string>

thread_local struct lua_script_state *current_lua_script = nullptr;
thread_local struct script_hook *current_lua_hook = nullptr;

namespace
{

/* Guards first_tick and every script's tick links. Taken before a
 * script's lock; a loading script takes it under its own lock only to
 * insert itself while nothing else can reach it yet. */
pthread_mutex_t tick_mutex;
struct lua_script_state *first_tick = nullptr;

struct dstr startup_chunk = {};

/* A script that never returns would stop every frame: a call from the
 * graphics thread ends with an error once it ran this long. */
constexpr uint64_t graphics_call_limit_ns = 2000000000ULL;
/* Instructions between two looks at the clock. */
constexpr int runaway_check_count = 100000;
/* A script's load on the UI thread, which waits for it. */
constexpr uint64_t load_limit_ns = 5000000000ULL;
/* End of the graphics thread's outermost call into a script, or of a
 * load; 0 outside. */
thread_local uint64_t call_deadline = 0;
/* The bounded call is a load. */
thread_local bool bounding_load = false;
/* Registry field of the state's script record. */
const char *const owner_key = "vek.script";

struct lua_script_state *owner_of(lua_State *script)
{
	lua_getfield(script, LUA_REGISTRYINDEX, owner_key);
	auto *data = static_cast<struct lua_script_state *>(lua_touserdata(script, -1));
	lua_pop(script, 1);
	return data;
}

void runaway_hook(lua_State *script, lua_Debug *);

/* Ends the running call with an error once its bound passed: from the
 * count hook between instructions, and from the pattern functions, which
 * loop inside one C call where the hook never comes. */
void stop_if_overdue(lua_State *script)
{
	if (!call_deadline || os_gettime_ns() < call_deadline)
		return;
	struct lua_script_state *data = owner_of(script);
	const int limit_s =
	    (int)((bounding_load ? load_limit_ns : graphics_call_limit_ns) / 1000000000ULL);
	if (data && !data->runaway) {
		data->runaway = true;
		/* every instruction from now on fails, so that a pcall inside
		 * the script cannot swallow the error and go on looping */
		lua_sethook(script, runaway_hook, LUA_MASKCOUNT, 1);
		if (bounding_load)
			scripting_log_line(&data->base, LOG_ERROR,
					   "Script '%s' ran longer than %d s while loading and was "
					   "stopped",
					   data->base.file.text, limit_s);
		else
			scripting_log_line(
			    &data->base, LOG_ERROR,
			    "Script '%s' ran longer than %d s on the graphics thread "
			    "and was stopped; the graphics thread calls it no more "
			    "until it is reloaded",
			    data->base.file.text, limit_s);
	}
	luaL_error(script, "script '%s' ran longer than %d s and was stopped",
		   data && data->base.file.text ? data->base.file.text : "?", limit_s);
}

void runaway_hook(lua_State *script, lua_Debug *)
{
	stop_if_overdue(script);
}

/* Restores the thread's running script when an entry ends. */
struct running_script {
	struct lua_script_state *saved;
	explicit running_script(struct lua_script_state *data) : saved(current_lua_script)
	{
		current_lua_script = data;
	}
	~running_script() { current_lua_script = saved; }
};

/* Native modules come only from absolute folders: the defaults' relative
 * entries ("./?.so") would load code from wherever the program started. */
void format_startup_chunk()
{
	struct dstr bin = {}, data = {};
	scripting_search_folders(&bin, &data);
	dstr_copy(&startup_chunk, "for val in pairs(package.preload) do\n"
				  "\tpackage.preload[val] = nil\n"
				  "end\n"
				  "local kept = {}\n"
				  "for entry in string.gmatch(package.cpath, \"[^;]+\") do\n"
				  "\tif string.sub(entry, 1, 1) == \"/\" then\n"
				  "\t\tkept[#kept + 1] = entry\n"
				  "\tend\n"
				  "end\n"
				  "kept[#kept + 1] = ");
	lua_quote(&startup_chunk, bin.text ? bin.text : "");
	dstr_cat(&startup_chunk, " .. \"/?.so\"\nkept[#kept + 1] = ");
	lua_quote(&startup_chunk, data.text ? data.text : "");
	dstr_cat(&startup_chunk, " .. \"/?.so\"\n"
				 "package.cpath = table.concat(kept, \";\")\n"
				 "require \"veklua\"\n");
	dstr_free(&bin);
	dstr_free(&data);
}

int ref_of_global(lua_State *script, const char *name)
{
	lua_getglobal(script, name);
	if (lua_isfunction(script, -1))
		return luaL_ref(script, LUA_REGISTRYINDEX);
	lua_pop(script, 1);
	return LUA_REFNIL;
}

bool push_settings(struct lua_script_state *data, const char *func)
{
	return ls_push_ptr(data->script, "vek_data_t *", data->base.settings, func, __LINE__);
}

/* Runs `chunk` text or the file; logs `what` with the error on failure. */
bool run_chunk(struct lua_script_state *data, lua_State *script, const char *chunk,
	       const char *what)
{
	if (luaL_loadstring(script, chunk) != 0 || lua_pcall(script, 0, LUA_MULTRET, 0) != 0) {
		scripting_log_line(&data->base, LOG_WARNING, what, lua_tostring(script, -1));
		return false;
	}
	return true;
}

bool run_file(struct lua_script_state *data, lua_State *script)
{
	if (luaL_loadfile(script, data->base.path.text) != 0) {
		scripting_log_line(&data->base, LOG_WARNING, "Error loading file: %s",
				   lua_tostring(script, -1));
		return false;
	}
	int base = lua_gettop(script) - 1;
	if (lua_pcall(script, 0, LUA_MULTRET, 0) != 0) {
		scripting_log_line(&data->base, LOG_WARNING, "Error running file: %s",
				   lua_tostring(script, -1));
		return false;
	}
	/* A script may decline to load by returning false. */
	if (lua_gettop(script) - base == 1 && lua_isboolean(script, -1) &&
	    !lua_toboolean(script, -1))
		return false;
	return true;
}

/* Calls the global function `name` with the settings, if there is one;
 * logs `what` with the error on failure. */
void call_with_settings(struct lua_script_state *data, lua_State *script, const char *name,
			const char *what)
{
	lua_getglobal(script, name);
	if (!lua_isfunction(script, -1) || !push_settings(data, "load_lua_script")) {
		lua_pop(script, 1);
		return;
	}
	if (lua_pcall(script, 1, 0, 0) != 0) {
		scripting_log_line(&data->base, LOG_WARNING, what, lua_tostring(script, -1));
		lua_pop(script, 1);
	}
}

/* Runs the script's entry points after its file ran; failures are logged
 * and do not fail the load. */
void call_entry_points(struct lua_script_state *data, lua_State *script)
{
	data->tick = ref_of_global(script, "script_tick");
	data->get_properties = ref_of_global(script, "script_properties");
	data->update = ref_of_global(script, "script_update");
	data->save = ref_of_global(script, "script_save");

	call_with_settings(data, script, "script_defaults", "Error calling script_defaults: %s");

	lua_getglobal(script, "script_description");
	if (lua_isfunction(script, -1)) {
		if (lua_pcall(script, 0, 1, 0) != 0) {
			scripting_log_line(&data->base, LOG_WARNING, "%s",
					   lua_tostring(script, -1));
		} else {
			const char *desc =
			    lua_isstring(script, -1) ? lua_tostring(script, -1) : nullptr;
			if (desc)
				dstr_copy(&data->base.desc, desc);
			else
				dstr_free(&data->base.desc);
		}
	}
	lua_pop(script, 1);

	call_with_settings(data, script, "script_load", "Error calling script_load: %s");
}

void unref_entry(lua_State *script, int *ref)
{
	if (*ref != LUA_REFNIL)
		luaL_unref(script, LUA_REGISTRYINDEX, *ref);
	*ref = LUA_REFNIL;
}

bool load_lua_script(struct lua_script_state *data)
{
	lua_State *script = luaL_newstate();
	if (!script) {
		scripting_log_line(&data->base, LOG_WARNING, "Failed to create new lua state");
		return false;
	}

	pthread_mutex_lock(&data->mutex);
	running_script running(nullptr);
	data->tick_failing = false;
	data->runaway = false;
	data->overrun = {};

	luaL_openlibs(script);
	lua_bound_calls(data, script);
	lua_pushcfunction(script, luaopen_ffi);
	lua_pushstring(script, "ffi");
	lua_call(script, 1, 0);

	struct dstr folder_chunk = {};
	lua_folder_chunk(&folder_chunk, data->dir.text ? data->dir.text : "");
	bool ok =
	    run_chunk(data, script, startup_chunk.text, "Error executing startup script 1: %s") &&
	    run_chunk(data, script, folder_chunk.text, "Error executing startup script 2: %s");
	dstr_free(&folder_chunk);

	/* the UI thread waits for the load: bounded like a graphics call */
	const uint64_t saved_deadline = call_deadline;
	call_deadline = os_gettime_ns() + load_limit_ns;
	bounding_load = true;
	if (ok) {
		current_lua_script = data;
		data->script = script;
		add_lua_hook_functions(script);
		ok = run_file(data, script);
	}
	if (ok)
		call_entry_points(data, script);
	call_deadline = saved_deadline;
	bounding_load = false;
	if (!ok || data->runaway) {
		lua_settop(script, 0);
		/* what the code registered before it failed must not call into
		 * the closed state */
		if (data->script) {
			lua_kinds_take_back(data);
			lua_hooks_free(data);
		}
		unref_entry(script, &data->tick);
		unref_entry(script, &data->update);
		unref_entry(script, &data->get_properties);
		unref_entry(script, &data->save);
		data->script = nullptr;
		data->runaway = false;
		pthread_mutex_unlock(&data->mutex);
		lua_close(script);
		return false;
	}

	lua_settop(script, 0);
	pthread_mutex_unlock(&data->mutex);

	/* Joins the tick list once loaded, outside its own lock: the host tick
	 * takes the list's lock before a script's. */
	if (data->tick != LUA_REFNIL) {
		pthread_mutex_lock(&tick_mutex);
		data->next_tick = first_tick;
		data->prev_next_tick = &first_tick;
		if (first_tick)
			first_tick->prev_next_tick = &data->next_tick;
		first_tick = data;
		pthread_mutex_unlock(&tick_mutex);
	}
	return true;
}

void lua_script_teardown(struct lua_script_state *data)
{
	if (!data->base.loaded)
		return;

	pthread_mutex_lock(&data->mutex);
	script_hooks_mark_removed(data->first_hook);
	pthread_mutex_unlock(&data->mutex);

	if (data->prev_next_tick) {
		pthread_mutex_lock(&tick_mutex);
		*data->prev_next_tick = data->next_tick;
		if (data->next_tick)
			data->next_tick->prev_next_tick = data->prev_next_tick;
		data->next_tick = nullptr;
		data->prev_next_tick = nullptr;
		pthread_mutex_unlock(&tick_mutex);
	}

	pthread_mutex_lock(&data->mutex);
	lua_kinds_take_back(data);
	{
		running_script running(data);
		lua_State *script = data->script;
		lua_getglobal(script, "script_unload");
		if (lua_isfunction(script, -1))
			lua_pcall(script, 0, 0, 0);
		lua_settop(script, 0);
		lua_hooks_free(data);

		unref_entry(script, &data->tick);
		unref_entry(script, &data->update);
		unref_entry(script, &data->get_properties);
		unref_entry(script, &data->save);

		/* Closed under the lock: a trampoline waiting for it sees its
		 * hook removed before it would touch the state. */
		data->script = nullptr;
		lua_close(script);
	}
	data->base.loaded = false;
	pthread_mutex_unlock(&data->mutex);

	blog(LOG_INFO, "[vek-scripting]: Unloaded lua script: %s", data->base.file.text);
}

void load_and_update(struct lua_script_state *data)
{
	data->base.loaded = load_lua_script(data);
	if (!data->base.loaded)
		return;
	blog(LOG_INFO, "[vek-scripting]: Loaded lua script: %s", data->base.file.text);
	lua_script_update(&data->base, nullptr);
}

/* The host tick, on the graphics thread once per frame. */
void lua_tick(void *, float seconds)
{
	uint64_t frame_time = vek_get_video_frame_time();

	pthread_mutex_lock(&tick_mutex);
	for (struct lua_script_state *data = first_tick; data; data = data->next_tick) {
		running_script running(data);
		pthread_mutex_lock(&data->mutex);
		lua_rawgeti(data->script, LUA_REGISTRYINDEX, data->tick);
		lua_pushnumber(data->script, (double)seconds);
		std::string error;
		if (lua_call_quiet(data->script, 1, 0, &error)) {
			data->tick_failing = false;
		} else if (!data->tick_failing && !error.empty()) {
			/* once per failing spell: a tick fails again every frame */
			scripting_log_line(&data->base, LOG_WARNING,
					   "Failed to call tick for lua_tick: %s", error.c_str());
			data->tick_failing = true;
		}
		pthread_mutex_unlock(&data->mutex);
	}
	pthread_mutex_unlock(&tick_mutex);

	script_timers_run(&lua_timers, frame_time);
}

} // namespace

void lua_bound_calls(struct lua_script_state *data, lua_State *script)
{
	lua_pushlightuserdata(script, data);
	lua_setfield(script, LUA_REGISTRYINDEX, owner_key);
	/* compiled traces never call the count hook: a compiled endless loop
	 * could not be ended */
	luaJIT_setmode(script, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
	lua_sethook(script, runaway_hook, LUA_MASKCOUNT, runaway_check_count);
	lua_getglobal(script, "string");
	if (lua_istable(script, -1))
		lua_set_pattern_functions(script, -1, stop_if_overdue);
	lua_pop(script, 1);
}

bool lua_call_quiet(lua_State *script, int nargs, int nresults, std::string *error)
{
	const bool graphics = vek_in_task_thread(VEK_TASK_GRAPHICS);
	struct lua_script_state *owner = graphics ? owner_of(script) : nullptr;
	if (owner && owner->runaway) {
		lua_pop(script, nargs + 1);
		error->clear();
		return false;
	}
	/* the outermost call bounds the calls it makes into other scripts */
	const bool bounded = graphics && !call_deadline;
	const uint64_t start = bounded ? os_gettime_ns() : 0;
	if (bounded)
		call_deadline = start + graphics_call_limit_ns;

	const int status = lua_pcall(script, nargs, nresults, 0);

	if (bounded)
		call_deadline = 0;
	if (bounded && owner && !owner->runaway &&
	    scripting_note_graphics_call(&owner->base, &owner->overrun, start))
		owner->runaway = true;
	if (owner && owner->runaway)
		lua_sethook(script, runaway_hook, LUA_MASKCOUNT, runaway_check_count);
	if (status == 0)
		return true;
	const char *message = lua_tostring(script, -1);
	*error = message ? message : "";
	lua_pop(script, 1);
	return false;
}

bool lua_call_logged(lua_State *script, int nargs, int nresults, const char *name, const char *func)
{
	std::string error;
	if (lua_call_quiet(script, nargs, nresults, &error))
		return true;
	if (!error.empty())
		scripting_log_line(current_lua_script ? &current_lua_script->base : nullptr,
				   LOG_WARNING, "Failed to call %s for %s: %s", name, func,
				   error.c_str());
	return false;
}

bool lua_call_ref(lua_State *script, int ref, int nargs, int nresults, const char *name,
		  const char *func)
{
	if (ref == LUA_REFNIL || ref < 0) {
		lua_pop(script, nargs);
		return false;
	}
	lua_rawgeti(script, LUA_REGISTRYINDEX, ref);
	lua_insert(script, -nargs - 1);
	return lua_call_logged(script, nargs, nresults, name, func);
}

void scripting_search_folders(struct dstr *bin, struct dstr *data)
{
	Dl_info info = {};
	if (!dladdr(reinterpret_cast<void *>(&scripting_search_folders), &info) || !info.dli_fname)
		return;
	char *resolved = os_get_abs_path_ptr(info.dli_fname);
	/* the library lies in lib/ of the runnable tree; its parent is the root */
	std::string root = resolved ? resolved : info.dli_fname;
	bfree(resolved);
	for (int up = 0; up < 2; up++) {
		size_t slash = root.rfind('/');
		root.resize(slash == std::string::npos ? 0 : slash);
	}
	dstr_copy(bin, (root + "/bin").c_str());
	dstr_copy(data, (root + "/data/vek-scripting").c_str());
}

void lua_host_start(void)
{
	pthread_mutex_init(&tick_mutex, nullptr);
	first_tick = nullptr;
	script_timers_init(&lua_timers);
	format_startup_chunk();
	vek_add_tick_callback(lua_tick, nullptr);
}

void lua_host_stop(void)
{
	vek_remove_tick_callback(lua_tick, nullptr);
	dstr_free(&startup_chunk);
	script_timers_free(&lua_timers);
	pthread_mutex_destroy(&tick_mutex);
}

vek_script_t *lua_script_create(const char *path, vek_data_t *settings)
{
	auto *data = static_cast<struct lua_script_state *>(bmalloc(sizeof(lua_script_state)));
	memset(data, 0, sizeof(*data));
	data->base.type = VEK_SCRIPT_LANG_LUA;
	data->tick = data->update = data->get_properties = data->save = LUA_REFNIL;

	if (mutex_init_recursive(&data->mutex) != 0) {
		bfree(data);
		return nullptr;
	}

	scripting_split_path(&data->base, path, &data->dir);
	data->base.settings = vek_data_create();
	if (settings)
		vek_data_apply(data->base.settings, settings);

	load_and_update(data);
	return &data->base;
}

bool lua_script_reload(vek_script_t *script)
{
	auto *data = reinterpret_cast<struct lua_script_state *>(script);
	lua_script_teardown(data);
	scripting_defer_wait();
	load_and_update(data);
	return script->loaded;
}

void lua_script_destroy(vek_script_t *script)
{
	auto *data = reinterpret_cast<struct lua_script_state *>(script);
	lua_script_teardown(data);
	pthread_mutex_destroy(&data->mutex);
	dstr_free(&data->base.path);
	dstr_free(&data->base.file);
	dstr_free(&data->base.desc);
	dstr_free(&data->dir);
	dstr_free(&data->log_chunk);
	vek_data_release(data->base.settings);
	bfree(data);
}

void lua_script_update(vek_script_t *script, vek_data_t *settings)
{
	auto *data = reinterpret_cast<struct lua_script_state *>(script);
	if (!script->loaded || data->update == LUA_REFNIL)
		return;
	if (settings)
		vek_data_apply(script->settings, settings);

	script_call_scope call(script);
	running_script running(data);
	pthread_mutex_lock(&data->mutex);
	if (push_settings(data, "vek_lua_script_update"))
		lua_call_ref(data->script, data->update, 1, 0, "script_update",
			     "vek_lua_script_update");
	pthread_mutex_unlock(&data->mutex);
}

void lua_script_save(vek_script_t *script)
{
	auto *data = reinterpret_cast<struct lua_script_state *>(script);
	if (!script->loaded || data->save == LUA_REFNIL)
		return;

	script_call_scope call(script);
	running_script running(data);
	pthread_mutex_lock(&data->mutex);
	if (push_settings(data, "vek_lua_script_save"))
		lua_call_ref(data->script, data->save, 1, 0, "script_save", "vek_lua_script_save");
	pthread_mutex_unlock(&data->mutex);
}

vek_properties_t *lua_script_get_properties(vek_script_t *script)
{
	auto *data = reinterpret_cast<struct lua_script_state *>(script);
	if (!script->loaded || data->get_properties == LUA_REFNIL)
		return nullptr;

	vek_properties_t *props = nullptr;
	script_call_scope call(script);
	running_script running(data);
	pthread_mutex_lock(&data->mutex);
	lua_State *L = data->script;
	if (lua_call_ref(L, data->get_properties, 0, 1, "script_properties",
			 "vek_lua_script_get_properties")) {
		void *ptr = nullptr;
		if (ls_get_ptr(L, "vek_properties_t *", -1, &ptr, "vek_lua_script_get_properties",
			       __LINE__))
			props = static_cast<vek_properties_t *>(ptr);
		lua_pop(L, 1);
	}
	pthread_mutex_unlock(&data->mutex);
	return props;
}
