#pragma once

/* The Lua host's records and what its files share. Every call into a
 * script's state holds the script's recursive lock. */

#include "scripting-internal.hpp"
#include "script-hooks.hpp"
#include "script-paths.hpp"

#include <luajit-2.1/lua.hpp>
#include <pthread.h>

#include <string>

struct lua_script_state {
	vek_script_t base;
	struct dstr dir;       /* folder, with its trailing "/" */
	struct dstr log_chunk; /* scratch text of the script log */
	pthread_mutex_t mutex; /* recursive; guards script and first_hook */
	lua_State *script;     /* null while not loaded */
	struct script_hook *first_hook;
	/* registry references of the entry points; LUA_REFNIL (-1) for none */
	int update;
	int get_properties;
	int save;
	int tick;
	/* the last script_tick failed: its error is logged once until it succeeds */
	bool tick_failing;
	/* a call from the graphics thread ran past its bound: the graphics
	 * thread calls the script no more until it is loaded again */
	bool runaway;
	/* the graphics thread's calls' time over the frame; under the lock */
	struct script_overrun overrun;
	/* tick list links, guarded by the tick list's mutex */
	struct lua_script_state *next_tick;
	struct lua_script_state **prev_next_tick;
};

/* A Lua hook: the script's state and the function's registry reference. */
struct lua_hook {
	struct script_hook base;
	lua_State *script;
	int reg_idx;
};

/* A timer hook. */
struct lua_timer_hook {
	struct lua_hook lua;
	struct script_timer timer;
};

/* The script and hook whose code runs on this thread; every entry into a
 * script saves and restores them. */
extern thread_local struct lua_script_state *current_lua_script;
extern thread_local struct script_hook *current_lua_hook;

/* The utility and front-end functions of veklua (lua-utils.cpp,
 * lua-frontend.cpp), null-terminated. */
extern const luaL_Reg lua_utility_functions[];
extern const luaL_Reg lua_frontend_functions[];
/* The front-end callback functions, hooks of the running script. */
int lua_frontend_add_event_callback(lua_State *script);
int lua_frontend_add_save_callback(lua_State *script);
int lua_frontend_remove_event_callback(lua_State *script);
int lua_frontend_remove_save_callback(lua_State *script);

/* Source kinds of scripts (lua-source.cpp): veklua.vek_register_source,
 * and the unload of a script's kinds (disabled, their sources' data and
 * functions released), taken without the script's lock. */
void add_lua_source_functions(lua_State *script);
void lua_kinds_take_back(struct lua_script_state *data);

/* Ties the state to its script and sets the hook that ends a graphics
 * thread call running past its bound; the string library's pattern
 * functions give way to ones that look at the same bound. */
void lua_bound_calls(struct lua_script_state *data, lua_State *script);

/* Puts the host's functions into the state (veklua and _G). */
void add_lua_hook_functions(lua_State *script);
/* Detaches every hook of the script and drops its references; under its
 * lock, with its state still open. */
void lua_hooks_free(struct lua_script_state *data);
/* The Lua timers: run on the graphics thread once per frame, the list's
 * mutex taken before a script's lock. */
extern struct script_timer_list lua_timers;

/* Calls the function below its nargs arguments. On the graphics thread
 * the outermost call is bounded in time. On failure the error message, or
 * the empty text when the call was not made, goes to *error. */
bool lua_call_quiet(lua_State *script, int nargs, int nresults, std::string *error);
/* lua_call_quiet that logs "Failed to call %s for %s: %s" with the two names
 * on failure. False on failure. */
bool lua_call_logged(lua_State *script, int nargs, int nresults, const char *name,
		     const char *func);
/* Calls the function by registry reference (-1: nothing, false). */
bool lua_call_ref(lua_State *script, int ref, int nargs, int nresults, const char *name,
		  const char *func);

/* Typed values through the binding's type table. */
bool ls_get_ptr(lua_State *script, const char *type, int idx, void **out, const char *func,
		int line, const char *ns = "");
bool ls_push_ptr(lua_State *script, const char *type, void *ptr, const char *func, int line);
