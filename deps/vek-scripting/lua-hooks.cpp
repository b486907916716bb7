/* The functions the Lua host puts into every state: print and error, and
 * the hook functions through which scripts hand functions to the core.
 * Each runs on the thread that runs script code, under the script's lock;
 * registrations that take a core lock go to the worker. */

#include "lua-host.hpp"

#include <vek-frontend-api.h>

#include <cstring>

namespace
{

struct script_timer_list timers;

struct lua_script_state *lua_hook_data(struct lua_hook *hook)
{
	return reinterpret_cast<struct lua_script_state *>(hook->base.script);
}

/* Enters a hook's script for one call: running script and hook set, the
 * script locked. `entered` is false when the hook was removed meanwhile
 * (its state may be closed by then). */
struct hook_entry {
	struct lua_hook *hook;
	struct lua_script_state *data;
	struct lua_script_state *saved_script;
	struct script_hook *saved_hook;
	int top = 0; /* the stack as found, to go back to on a failed push */
	bool entered;

	explicit hook_entry(struct lua_hook *h)
	    : hook(h), data(lua_hook_data(h)), saved_script(current_lua_script),
	      saved_hook(current_lua_hook)
	{
		current_lua_script = data;
		current_lua_hook = &h->base;
		pthread_mutex_lock(&data->mutex);
		entered = !script_hook_removed(&h->base);
		if (entered) {
			top = lua_gettop(hook->script);
			lua_rawgeti(hook->script, LUA_REGISTRYINDEX, hook->reg_idx);
		}
	}
	~hook_entry()
	{
		pthread_mutex_unlock(&data->mutex);
		current_lua_script = saved_script;
		current_lua_hook = saved_hook;
	}
	hook_entry(const hook_entry &) = delete;
	hook_entry &operator=(const hook_entry &) = delete;
};

struct lua_hook *add_lua_hook(lua_State *script, int fn_idx, size_t size)
{
	struct lua_script_state *data = current_lua_script;
	auto *hook = reinterpret_cast<struct lua_hook *>(
	    script_hook_add(&data->base, &data->first_hook, size));
	hook->script = script;
	lua_pushvalue(script, fn_idx);
	hook->reg_idx = luaL_ref(script, LUA_REGISTRYINDEX);
	return hook;
}

void remove_lua_hook(struct lua_hook *hook)
{
	if (hook->base.on_remove)
		hook->base.on_remove(&hook->base);
	if (hook->reg_idx != LUA_REFNIL)
		luaL_unref(hook->script, LUA_REGISTRYINDEX, hook->reg_idx);
	hook->reg_idx = LUA_REFNIL;
	script_hook_detach(&hook->base);
}

/* The running script's newest hook holding the function at fn_idx. */
template <typename Match>
struct lua_hook *find_lua_hook(lua_State *script, int fn_idx, Match matches)
{
	struct lua_script_state *data = current_lua_script;
	for (struct script_hook *h = data->first_hook; h; h = h->next) {
		auto *hook = reinterpret_cast<struct lua_hook *>(h);
		lua_rawgeti(script, LUA_REGISTRYINDEX, hook->reg_idx);
		bool same = lua_rawequal(script, -1, fn_idx);
		lua_pop(script, 1);
		if (same && matches(hook))
			return hook;
	}
	return nullptr;
}

struct lua_hook *find_lua_hook(lua_State *script, int fn_idx)
{
	return find_lua_hook(script, fn_idx, [](struct lua_hook *) { return true; });
}

/* Argument check of the one-function hook functions. */
bool one_function(lua_State *script, const char *name)
{
	if (lua_gettop(script) != 1) {
		blog(LOG_WARNING, "[Lua] Wrong number of parameters for %s", name);
		return false;
	}
	if (!lua_isfunction(script, 1)) {
		blog(LOG_WARNING, "[Lua] Wrong parameter type for parameter %d of %s", 1, name);
		return false;
	}
	return current_lua_script != nullptr;
}

void remove_by_function(lua_State *script)
{
	if (struct lua_hook *hook = find_lua_hook(script, 1))
		remove_lua_hook(hook);
}

/* ---- print and error ---- */

int log_first(lua_State *script, int level)
{
	if (lua_isstring(script, 1))
		scripting_log_line(current_lua_script ? &current_lua_script->base : nullptr, level,
				   "%s", lua_tostring(script, 1));
	return 0;
}

int lua_print(lua_State *script)
{
	return log_first(script, LOG_INFO);
}

int lua_error_line(lua_State *script)
{
	return log_first(script, LOG_ERROR);
}

/* ---- tick ---- */

/* Tick and main-render hooks: registered with the core by the worker, and
 * taken out of the core's list by their trampoline once removed. */
template <typename Fn> struct core_list {
	void (*add)(Fn fn, void *param);
	void (*remove)(Fn fn, void *param);
	Fn trampoline;
	const char *add_name;
	const char *remove_name;
};

void tick_trampoline(void *param, float seconds);
void render_trampoline(void *param, uint32_t cx, uint32_t cy);

using tick_fn = void (*)(void *, float);
using render_fn = void (*)(void *, uint32_t, uint32_t);
constexpr core_list<tick_fn> ticks = {vek_add_tick_callback, vek_remove_tick_callback,
				      tick_trampoline, "vek_lua_add_tick_callback",
				      "vek_lua_remove_tick_callback"};
constexpr core_list<render_fn> renders = {
    vek_add_main_render_callback, vek_remove_main_render_callback, render_trampoline,
    "vek_lua_add_main_render_callback", "vek_lua_remove_main_render_callback"};

template <typename Fn, const core_list<Fn> &list> struct core_hook {
	/* False when removed: the trampoline has taken itself out. */
	static bool live(void *param)
	{
		if (!script_hook_removed(static_cast<struct script_hook *>(param)))
			return true;
		list.remove(list.trampoline, param);
		return false;
	}
	static void unregister(struct script_hook *hook) { list.remove(list.trampoline, hook); }
	static void defer_add(void *param)
	{
		if (!script_hook_removed(static_cast<struct script_hook *>(param)))
			list.add(list.trampoline, param);
	}
	static int add(lua_State *script)
	{
		if (!one_function(script, list.add_name))
			return 0;
		struct lua_hook *hook = add_lua_hook(script, 1, sizeof(struct lua_hook));
		hook->base.unregister = unregister;
		scripting_defer_post(defer_add, hook);
		return 0;
	}
	static int remove(lua_State *script)
	{
		if (one_function(script, list.remove_name))
			remove_by_function(script);
		return 0;
	}
};

using tick_hook = core_hook<tick_fn, ticks>;
using render_hook = core_hook<render_fn, renders>;

void tick_trampoline(void *param, float seconds)
{
	if (!tick_hook::live(param))
		return;
	auto *hook = static_cast<struct lua_hook *>(param);
	hook_entry entry(hook);
	if (!entry.entered)
		return;
	lua_pushnumber(hook->script, (double)seconds);
	lua_call_logged(hook->script, 1, 0, "vek_lua_tick_callback", "vek_lua_tick_callback");
}

void render_trampoline(void *param, uint32_t cx, uint32_t cy)
{
	if (!render_hook::live(param))
		return;
	auto *hook = static_cast<struct lua_hook *>(param);
	hook_entry entry(hook);
	if (!entry.entered)
		return;
	lua_pushinteger(hook->script, (lua_Integer)cx);
	lua_pushinteger(hook->script, (lua_Integer)cy);
	lua_call_logged(hook->script, 2, 0, "vek_lua_main_render_callback",
			"vek_lua_main_render_callback");
}

/* ---- signals ---- */

void signal_trampoline(void *param, calldata_t *cd)
{
	auto *hook = static_cast<struct lua_hook *>(param);
	if (script_hook_removed(&hook->base)) {
		signal_handler_remove_current();
		return;
	}
	hook_entry entry(hook);
	if (!entry.entered)
		return;
	if (!ls_push_ptr(hook->script, "calldata_t *", cd, "calldata_signal_callback", __LINE__)) {
		lua_settop(hook->script, entry.top);
		return;
	}
	lua_call_logged(hook->script, 1, 0, "calldata_signal_callback", "calldata_signal_callback");
}

void global_signal_trampoline(void *param, const char *name, calldata_t *cd)
{
	auto *hook = static_cast<struct lua_hook *>(param);
	if (script_hook_removed(&hook->base)) {
		signal_handler_remove_current();
		return;
	}
	hook_entry entry(hook);
	if (!entry.entered)
		return;
	lua_pushstring(hook->script, name);
	if (!ls_push_ptr(hook->script, "calldata_t *", cd, "calldata_signal_callback_global",
			 __LINE__)) {
		lua_settop(hook->script, entry.top);
		return;
	}
	lua_call_logged(hook->script, 2, 0, "calldata_signal_callback_global",
			"calldata_signal_callback_global");
}

signal_handler_t *hook_handler(const struct script_hook *hook)
{
	return static_cast<signal_handler_t *>(calldata_ptr(&hook->extra, "handler"));
}

void defer_connect(void *param)
{
	auto *hook = static_cast<struct script_hook *>(param);
	if (!script_hook_removed(hook))
		signal_handler_connect(hook_handler(hook), calldata_string(&hook->extra, "signal"),
				       signal_trampoline, hook);
}

void defer_connect_global(void *param)
{
	auto *hook = static_cast<struct script_hook *>(param);
	if (!script_hook_removed(hook))
		signal_handler_connect_global(hook_handler(hook), global_signal_trampoline, hook);
}

/* The handler at 1, with `named` a signal name at 2, and the function after;
 * false when one of them is not (only a handler that does not convert is
 * logged). */
bool signal_args(lua_State *script, const char *func, bool named, signal_handler_t **handler)
{
	void *ptr = nullptr;
	if (!ls_get_ptr(script, "signal_handler_t *", 1, &ptr, func, __LINE__))
		return false;
	*handler = static_cast<signal_handler_t *>(ptr);
	if (named && !lua_isstring(script, 2))
		return false;
	return lua_isfunction(script, named ? 3 : 2) && current_lua_script;
}

/* Named: a signal of the handler, else every signal of it (global). */
int connect(lua_State *script, bool named, const char *func)
{
	signal_handler_t *handler;
	if (!signal_args(script, func, named, &handler))
		return 0;
	struct lua_hook *hook = add_lua_hook(script, named ? 3 : 2, sizeof(struct lua_hook));
	calldata_set_ptr(&hook->base.extra, "handler", handler);
	if (named)
		calldata_set_string(&hook->base.extra, "signal", lua_tostring(script, 2));
	scripting_defer_post(named ? defer_connect : defer_connect_global, hook);
	return 0;
}

/* The newest hook of the function with this handler (and signal name). */
int disconnect(lua_State *script, bool named, const char *func)
{
	signal_handler_t *handler;
	if (!signal_args(script, func, named, &handler))
		return 0;
	const char *signal = named ? lua_tostring(script, 2) : nullptr;
	struct lua_hook *hook = find_lua_hook(script, named ? 3 : 2, [&](struct lua_hook *h) {
		if (hook_handler(&h->base) != handler)
			return false;
		const char *stored = calldata_string(&h->base.extra, "signal");
		return !named || (stored && strcmp(stored, signal) == 0);
	});
	if (hook)
		remove_lua_hook(hook);
	return 0;
}

int connect_signal(lua_State *script)
{
	return connect(script, true, "vek_lua_signal_handler_connect");
}

int disconnect_signal(lua_State *script)
{
	return disconnect(script, true, "vek_lua_signal_handler_disconnect");
}

int connect_global(lua_State *script)
{
	return connect(script, false, "vek_lua_signal_handler_connect_global");
}

int disconnect_global(lua_State *script)
{
	return disconnect(script, false, "vek_lua_signal_handler_disconnect_global");
}

/* ---- hotkeys: the trampoline only posts; the call runs on the worker ---- */

void call_hotkey(struct lua_hook *hook, bool pressed)
{
	if (script_hook_removed(&hook->base))
		return;
	hook_entry entry(hook);
	if (!entry.entered)
		return;
	lua_pushboolean(hook->script, pressed);
	lua_call_logged(hook->script, 1, 0, "hotkey_pressed", "hotkey_pressed");
}

void hotkey_down(void *param)
{
	call_hotkey(static_cast<struct lua_hook *>(param), true);
}

void hotkey_up(void *param)
{
	call_hotkey(static_cast<struct lua_hook *>(param), false);
}

void hotkey_trampoline(void *param, vek_hotkey_id, vek_hotkey_t *, bool pressed)
{
	auto *hook = static_cast<struct lua_hook *>(param);
	if (!script_hook_removed(&hook->base))
		scripting_defer_post(pressed ? hotkey_down : hotkey_up, hook);
}

int hotkey_register_frontend(lua_State *script)
{
	if (!lua_isstring(script, 1) || !lua_isstring(script, 2) || !lua_isfunction(script, 3) ||
	    !current_lua_script)
		return 0;
	struct lua_hook *hook = add_lua_hook(script, 3, sizeof(struct lua_hook));
	hook->base.on_remove = script_hook_hotkey_on_remove;
	vek_hotkey_id id = vek_hotkey_register_frontend(
	    lua_tostring(script, 1), lua_tostring(script, 2), hotkey_trampoline, hook);
	calldata_set_int(&hook->base.extra, "id", (long long)id);
	if (id == VEK_INVALID_HOTKEY_ID)
		remove_lua_hook(hook);
	lua_pushinteger(script, id == VEK_INVALID_HOTKEY_ID ? -1 : (lua_Integer)id);
	return 1;
}

int hotkey_unregister(lua_State *script)
{
	if (one_function(script, "hotkey_unregister"))
		remove_by_function(script);
	return 0;
}

/* ---- property sheets: registered at once, called on the UI thread ---- */

bool result_true(lua_State *script)
{
	bool yes = lua_isboolean(script, -1) && lua_toboolean(script, -1);
	lua_pop(script, 1);
	return yes;
}

bool button_trampoline(vek_properties_t *props, vek_property_t *prop, void *param)
{
	auto *hook = static_cast<struct lua_hook *>(param);
	if (script_hook_removed(&hook->base))
		return false;
	hook_entry entry(hook);
	if (!entry.entered)
		return false;
	lua_State *script = hook->script;
	if (!ls_push_ptr(script, "vek_properties_t *", props, "button_prop_clicked", __LINE__) ||
	    !ls_push_ptr(script, "vek_property_t *", prop, "button_prop_clicked", __LINE__)) {
		lua_settop(script, entry.top);
		return false;
	}
	if (!lua_call_logged(script, 2, 1, "button_prop_clicked", "button_prop_clicked"))
		return false;
	return result_true(script);
}

bool modified_trampoline(void *param, vek_properties_t *props, vek_property_t *prop,
			 vek_data_t *settings)
{
	auto *hook = static_cast<struct lua_hook *>(param);
	if (script_hook_removed(&hook->base))
		return false;
	hook_entry entry(hook);
	if (!entry.entered)
		return false;
	lua_State *script = hook->script;
	if (!ls_push_ptr(script, "vek_properties_t *", props, "modified_callback", __LINE__) ||
	    !ls_push_ptr(script, "vek_property_t *", prop, "modified_callback", __LINE__) ||
	    !ls_push_ptr(script, "vek_data_t *", settings, "modified_callback", __LINE__)) {
		lua_settop(script, entry.top);
		return false;
	}
	if (!lua_call_logged(script, 3, 1, "modified_callback", "modified_callback"))
		return false;
	return result_true(script);
}

int properties_add_button(lua_State *script)
{
	void *props = nullptr;
	if (!ls_get_ptr(script, "vek_properties_t *", 1, &props, "properties_add_button", __LINE__))
		return 0;
	if (!lua_isstring(script, 2) || !lua_isstring(script, 3) || !lua_isfunction(script, 4) ||
	    !current_lua_script)
		return 0;
	struct lua_hook *hook = add_lua_hook(script, 4, sizeof(struct lua_hook));
	vek_property_t *prop = vek_properties_add_button2(
	    static_cast<vek_properties_t *>(props), lua_tostring(script, 2),
	    lua_tostring(script, 3), button_trampoline, hook);
	if (!prop) {
		remove_lua_hook(hook);
		return 0;
	}
	return ls_push_ptr(script, "vek_property_t *", prop, "properties_add_button", __LINE__) ? 1
												: 0;
}

int property_set_modified_callback(lua_State *script)
{
	void *prop = nullptr;
	if (!ls_get_ptr(script, "vek_property_t *", 1, &prop, "property_set_modified_callback",
			__LINE__))
		return 0;
	if (!lua_isfunction(script, 2) || !current_lua_script)
		return 0;
	struct lua_hook *hook = add_lua_hook(script, 2, sizeof(struct lua_hook));
	vek_property_set_modified_callback2(static_cast<vek_property_t *>(prop),
					    modified_trampoline, hook);
	return 0;
}

/* ---- timers ---- */

void defer_add_timer(void *param)
{
	auto *timer = static_cast<struct lua_timer_hook *>(param);
	if (!script_hook_removed(&timer->lua.base))
		script_timers_insert(&timers, &timer->timer);
}

int timer_add(lua_State *script)
{
	if (!lua_isfunction(script, 1) || !current_lua_script)
		return 0;
	int ms = (int)lua_tointeger(script, 2);
	uint64_t interval = (uint64_t)((int64_t)ms * 1000000);
	if (!interval)
		return 0;
	auto *timer = reinterpret_cast<struct lua_timer_hook *>(
	    add_lua_hook(script, 1, sizeof(struct lua_timer_hook)));
	timer->timer.hook = &timer->lua.base;
	timer->timer.interval = interval;
	timer->timer.last_ts = vek_get_video_frame_time();
	scripting_defer_post(defer_add_timer, timer);
	return 0;
}

int timer_remove(lua_State *script)
{
	if (lua_isfunction(script, 1) && current_lua_script)
		remove_by_function(script);
	return 0;
}

int remove_current_callback(lua_State *)
{
	if (current_lua_hook)
		remove_lua_hook(reinterpret_cast<struct lua_hook *>(current_lua_hook));
	return 0;
}

void call_timer(struct script_timer *entry_timer)
{
	auto *timer = reinterpret_cast<struct lua_timer_hook *>(entry_timer->hook);
	hook_entry entry(&timer->lua);
	if (!entry.entered)
		return;
	lua_call_logged(timer->lua.script, 0, 0, "timer_cb", "timer_call");
}

/* ---- front-end events and saves: registered by the worker, taken out of
 * the front end's list by their trampoline once removed ---- */

void frontend_event_trampoline(enum vek_frontend_event event, void *param)
{
	auto *hook = static_cast<struct lua_hook *>(param);
	if (script_hook_removed(&hook->base)) {
		vek_frontend_remove_event_callback(frontend_event_trampoline, hook);
		return;
	}
	hook_entry entry(hook);
	if (!entry.entered)
		return;
	lua_pushinteger(hook->script, (lua_Integer)event);
	lua_call_logged(hook->script, 1, 0, "frontend_event_callback", "frontend API");
}

void frontend_save_trampoline(vek_data_t *save_data, bool saving, void *param)
{
	auto *hook = static_cast<struct lua_hook *>(param);
	if (script_hook_removed(&hook->base)) {
		vek_frontend_remove_save_callback(frontend_save_trampoline, hook);
		return;
	}
	hook_entry entry(hook);
	if (!entry.entered)
		return;
	if (!ls_push_ptr(hook->script, "vek_data_t *", save_data, "frontend_save_callback",
			 __LINE__)) {
		lua_settop(hook->script, entry.top);
		return;
	}
	lua_pushboolean(hook->script, saving);
	lua_call_logged(hook->script, 2, 0, "frontend_save_callback", "frontend API");
}

void event_unregister(struct script_hook *hook)
{
	vek_frontend_remove_event_callback(frontend_event_trampoline, hook);
}

void save_unregister(struct script_hook *hook)
{
	vek_frontend_remove_save_callback(frontend_save_trampoline, hook);
}

void defer_add_event(void *param)
{
	if (!script_hook_removed(static_cast<struct script_hook *>(param)))
		vek_frontend_add_event_callback(frontend_event_trampoline, param);
}

void defer_add_save(void *param)
{
	if (!script_hook_removed(static_cast<struct script_hook *>(param)))
		vek_frontend_add_save_callback(frontend_save_trampoline, param);
}

int add_frontend_hook(lua_State *script, const char *name, void (*unregister)(script_hook *),
		      void (*defer_add)(void *))
{
	if (!one_function(script, name))
		return 0;
	struct lua_hook *hook = add_lua_hook(script, 1, sizeof(struct lua_hook));
	hook->base.unregister = unregister;
	scripting_defer_post(defer_add, hook);
	return 0;
}

} // namespace

int lua_frontend_add_event_callback(lua_State *script)
{
	return add_frontend_hook(script, "add_event_callback", event_unregister, defer_add_event);
}

int lua_frontend_add_save_callback(lua_State *script)
{
	return add_frontend_hook(script, "add_save_callback", save_unregister, defer_add_save);
}

int lua_frontend_remove_event_callback(lua_State *script)
{
	if (one_function(script, "remove_event_callback"))
		remove_by_function(script);
	return 0;
}

int lua_frontend_remove_save_callback(lua_State *script)
{
	if (one_function(script, "remove_save_callback"))
		remove_by_function(script);
	return 0;
}

void lua_timers_tick(uint64_t frame_time)
{
	script_timers_run(&timers, frame_time);
}

void lua_timers_start(void)
{
	script_timers_init(&timers, call_timer);
}

void lua_timers_stop(void)
{
	script_timers_free(&timers);
}

void lua_hooks_mark_removed(struct lua_script_state *data)
{
	for (struct script_hook *hook = data->first_hook; hook; hook = hook->next)
		__atomic_store_n(&hook->removed, true, __ATOMIC_RELEASE);
}

void lua_hooks_free(struct lua_script_state *data)
{
	while (data->first_hook)
		remove_lua_hook(reinterpret_cast<struct lua_hook *>(data->first_hook));
}

void add_lua_hook_functions(lua_State *script)
{
	lua_pushcfunction(script, lua_print);
	lua_setglobal(script, "print");
	lua_pushcfunction(script, lua_error_line);
	lua_setglobal(script, "error");

	static const luaL_Reg functions[] = {
	    {"timer_remove", timer_remove},
	    {"timer_add", timer_add},
	    {"vek_add_main_render_callback", render_hook::add},
	    {"vek_remove_main_render_callback", render_hook::remove},
	    {"vek_add_tick_callback", tick_hook::add},
	    {"vek_remove_tick_callback", tick_hook::remove},
	    {"signal_handler_connect", connect_signal},
	    {"signal_handler_disconnect", disconnect_signal},
	    {"signal_handler_connect_global", connect_global},
	    {"signal_handler_disconnect_global", disconnect_global},
	    {"vek_hotkey_unregister", hotkey_unregister},
	    {"vek_hotkey_register_frontend", hotkey_register_frontend},
	    {"vek_properties_add_button", properties_add_button},
	    {"vek_property_set_modified_callback", property_set_modified_callback},
	    {"remove_current_callback", remove_current_callback},
	};
	lua_getglobal(script, "veklua");
	if (lua_istable(script, -1)) {
		for (const luaL_Reg &fn : functions) {
			lua_pushcfunction(script, fn.func);
			lua_setfield(script, -2, fn.name);
		}
		for (const luaL_Reg *table : {lua_utility_functions, lua_frontend_functions}) {
			for (const luaL_Reg *fn = table; fn->name; fn++) {
				lua_pushcfunction(script, fn->func);
				lua_setfield(script, -2, fn->name);
			}
		}
	}
	lua_pop(script, 1);
	add_lua_source_functions(script);
}
