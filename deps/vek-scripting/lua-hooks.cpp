/* The functions the Lua host puts into every state: print and error, and
 * the hook functions through which scripts hand functions to the core.
 * Each runs on the thread that runs script code, under the script's lock;
 * registrations that take a core lock go to the worker. */

#include "lua-host.hpp"

#include <vek-frontend-api.h>

#include <cstring>

namespace
{

// The cast holds only while `base` is the first member of lua_script_state, since the hook stores
// a pointer to that `base`.
struct lua_script_state *lua_hook_data(struct lua_hook *hook)
{
	return reinterpret_cast<struct lua_script_state *>(hook->base.script);
}

/* Enters a hook's script for one call: running script and hook set, the
 * script locked. `entered` is false when the hook was removed meanwhile
 * (its state may be closed by then). */
struct hook_entry {
	/* first: it outlives the lock and may destroy the script */
	struct script_call_scope call;
	struct lua_hook *hook;
	struct lua_script_state *data;
	// Entries can nest on one thread when a callback leads into another hook, so the outer script
	// and hook are kept here and put back by the destructor.
	struct lua_script_state *saved_script;
	struct script_hook *saved_hook;
	int top = 0; /* the stack as found, to go back to on a failed push */
	bool entered;

	explicit hook_entry(struct lua_hook *h)
	    : call(h->base.script), hook(h), data(lua_hook_data(h)),
	      saved_script(current_lua_script), saved_hook(current_lua_hook)
	{
		current_lua_script = data;
		current_lua_hook = &h->base;
		pthread_mutex_lock(&data->mutex);
		// Asked only once the lock is held: lua_script_teardown marks the hooks and closes the
		// state under the same mutex, so a hook found present here keeps an open state until the
		// destructor unlocks.
		entered = !script_hook_removed(&h->base);
		if (entered) {
			// Taken before the function is pushed, so going back to `top` drops the function along
			// with its arguments. With 3 values found, the function lands at 4 and lua_settop(3)
			// clears it.
			top = lua_gettop(hook->script);
			// Leaves the function on the stack; the caller pushes the arguments above it, and
			// lua_call_logged takes both off whether the call succeeds or fails.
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

// Declared ahead because add_lua_hook needs its address, while the table itself names functions
// defined further down.
extern const struct script_hook_calls lua_calls;

// Needs a running script, which callers check first, because current_lua_script is used here
// without a test. `size` may exceed lua_hook for a larger struct that begins with one, as the
// timers do.
struct lua_hook *add_lua_hook(lua_State *script, int fn_idx, size_t size)
{
	struct lua_script_state *data = current_lua_script;
	auto *hook = reinterpret_cast<struct lua_hook *>(
	    script_hook_add(&data->base, &lua_calls, &data->first_hook, size));
	hook->script = script;
	// luaL_ref pops what it stores, so a copy is pushed and the caller's arguments stay in place.
	// The registry reference keeps the function from being collected while the hook holds it.
	lua_pushvalue(script, fn_idx);
	hook->reg_idx = luaL_ref(script, LUA_REGISTRYINDEX);
	return hook;
}

// Must run with the state open and the script locked, as it changes the registry. The detach comes
// last because the steps before it still read the hook.
void remove_lua_hook(struct lua_hook *hook)
{
	if (hook->base.on_remove)
		hook->base.on_remove(&hook->base);
	if (hook->reg_idx != LUA_REFNIL)
		luaL_unref(hook->script, LUA_REGISTRYINDEX, hook->reg_idx);
	// luaL_unref frees the number for a later luaL_ref, so keeping it could release or find
	// another function's slot. A LUA_REFNIL reference reads back as nil, which equals no function.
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
		// The push moves the top, so fn_idx has to be counted from the bottom; a negative index
		// would now point at another value. The pop below keeps the stack level on each round.
		lua_rawgeti(script, LUA_REGISTRYINDEX, hook->reg_idx);
		// Functions compare by identity: a script has to pass the very value it registered, and a
		// second closure with the same source text does not match.
		bool same = lua_rawequal(script, -1, fn_idx);
		lua_pop(script, 1);
		if (same && matches(hook))
			return hook;
	}
	return nullptr;
}

// The match looks at the function alone; what the hook was registered for plays no part.
struct lua_hook *find_lua_hook(lua_State *script, int fn_idx)
{
	return find_lua_hook(script, fn_idx, [](struct lua_hook *) { return true; });
}

/* Argument check of the one-function hook functions. */
bool one_function(lua_State *script, const char *name)
{
	// The count is exact, so a call such as (f, nil) has two values and is refused.
	if (lua_gettop(script) != 1) {
		blog(LOG_WARNING, "[Lua] Wrong number of parameters for %s", name);
		return false;
	}
	if (!lua_isfunction(script, 1)) {
		blog(LOG_WARNING, "[Lua] Wrong parameter type for parameter %d of %s", 1, name);
		return false;
	}
	// Fails without a log line when no script is running on this thread; add_lua_hook and
	// find_lua_hook rely on this test.
	return current_lua_script != nullptr;
}

void remove_by_function(lua_State *script)
{
	if (struct lua_hook *hook = find_lua_hook(script, 1))
		remove_lua_hook(hook);
}

/* The removals of a hook by its one function. */
int remove_one(lua_State *script, const char *name)
{
	// A function that no hook holds is passed over silently, so removing twice does no harm.
	if (one_function(script, name))
		remove_by_function(script);
	return 0;
}

/* ---- print and error ---- */

int log_first(lua_State *script, int level)
{
	// lua_isstring also accepts numbers, so print(5) logs "5", while nil, booleans and tables log
	// nothing. Arguments after the first are ignored. The "%s" keeps percent signs in the script's
	// text from being read as a format.
	if (lua_isstring(script, 1))
		scripting_log_line(current_lua_script ? &current_lua_script->base : nullptr, level,
				   "%s", lua_tostring(script, 1));
	return 0;
}

int lua_print(lua_State *script)
{
	return log_first(script, LOG_INFO);
}

// Installed as the global `error`, it logs and returns, so the calling script goes on with its
// next statement instead of being unwound.
int lua_error_line(lua_State *script)
{
	return log_first(script, LOG_ERROR);
}

/* ---- tick and main render: registered by the worker ---- */

int add_core_hook(lua_State *script, const char *name, void (*add)(struct script_hook *))
{
	// The check comes first because it proves both things add_lua_hook takes for granted: a
	// function at index 1 and a running script.
	if (one_function(script, name))
		add(&add_lua_hook(script, 1, sizeof(struct lua_hook))->base);
	return 0;
}

int tick_add(lua_State *script)
{
	return add_core_hook(script, "vek_lua_add_tick_callback", script_hook_add_tick);
}

int render_add(lua_State *script)
{
	return add_core_hook(script, "vek_lua_add_main_render_callback", script_hook_add_render);
}

int tick_remove(lua_State *script)
{
	return remove_one(script, "vek_lua_remove_tick_callback");
}

int render_remove(lua_State *script)
{
	return remove_one(script, "vek_lua_remove_main_render_callback");
}

void call_tick(struct script_hook *base, float seconds)
{
	auto *hook = reinterpret_cast<struct lua_hook *>(base);
	hook_entry entry(hook);
	if (!entry.entered)
		return;
	lua_pushnumber(hook->script, (double)seconds);
	// The argument count must equal the values pushed since the hook was entered, because the call
	// finds the function just below them. One pushed number means 1.
	lua_call_logged(hook->script, 1, 0, "vek_lua_tick_callback", "vek_lua_tick_callback");
}

void call_render(struct script_hook *base, uint32_t cx, uint32_t cy)
{
	auto *hook = reinterpret_cast<struct lua_hook *>(base);
	hook_entry entry(hook);
	if (!entry.entered)
		return;
	lua_pushinteger(hook->script, (lua_Integer)cx);
	lua_pushinteger(hook->script, (lua_Integer)cy);
	lua_call_logged(hook->script, 2, 0, "vek_lua_main_render_callback",
			"vek_lua_main_render_callback");
}

/* ---- signals ---- */

void call_signal(struct script_hook *base, calldata_t *cd)
{
	auto *hook = reinterpret_cast<struct lua_hook *>(base);
	hook_entry entry(hook);
	if (!entry.entered)
		return;
	// A failed push leaves the function on the stack with no call to consume it, so the stack is
	// cut back by hand.
	if (!ls_push_ptr(hook->script, "calldata_t *", cd, "calldata_signal_callback", __LINE__)) {
		lua_settop(hook->script, entry.top);
		return;
	}
	lua_call_logged(hook->script, 1, 0, "calldata_signal_callback", "calldata_signal_callback");
}

void call_global_signal(struct script_hook *base, const char *name, calldata_t *cd)
{
	auto *hook = reinterpret_cast<struct lua_hook *>(base);
	hook_entry entry(hook);
	if (!entry.entered)
		return;
	// The name goes first and becomes the callback's first argument. If the pointer push then
	// fails, the reset drops both name and function.
	lua_pushstring(hook->script, name);
	if (!ls_push_ptr(hook->script, "calldata_t *", cd, "calldata_signal_callback_global",
			 __LINE__)) {
		lua_settop(hook->script, entry.top);
		return;
	}
	lua_call_logged(hook->script, 2, 0, "calldata_signal_callback_global",
			"calldata_signal_callback_global");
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
	// The function follows the last fixed argument: handler, name, function puts it at 3, handler,
	// function at 2. connect and disconnect use the same indexes.
	return lua_isfunction(script, named ? 3 : 2) && current_lua_script;
}

/* Named: a signal of the handler, else every signal of it (global). */
int connect(lua_State *script, bool named, const char *func)
{
	signal_handler_t *handler;
	if (!signal_args(script, func, named, &handler))
		return 0;
	struct lua_hook *hook = add_lua_hook(script, named ? 3 : 2, sizeof(struct lua_hook));
	// A null signal name is what selects the global connection; disconnect passes the same null to
	// find it again.
	script_hook_connect(&hook->base, handler, named ? lua_tostring(script, 2) : nullptr);
	return 0;
}

/* The newest hook of the function with this handler (and signal name). */
int disconnect(lua_State *script, bool named, const char *func)
{
	signal_handler_t *handler;
	if (!signal_args(script, func, named, &handler))
		return 0;
	const char *signal = named ? lua_tostring(script, 2) : nullptr;
	// Matching the signal too lets one function serve several: with f connected to "a" and then
	// "b", disconnecting "a" passes over the newer hook for "b".
	struct lua_hook *hook = find_lua_hook(script, named ? 3 : 2, [&](struct lua_hook *h) {
		return script_hook_on_signal(&h->base, handler, signal);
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

/* ---- hotkeys: called on the worker ---- */

void call_hotkey(struct script_hook *base, bool pressed)
{
	auto *hook = reinterpret_cast<struct lua_hook *>(base);
	hook_entry entry(hook);
	if (!entry.entered)
		return;
	lua_pushboolean(hook->script, pressed);
	lua_call_logged(hook->script, 1, 0, "hotkey_pressed", "hotkey_pressed");
}

int hotkey_register_frontend(lua_State *script)
{
	// Wrong arguments return no value at all, whereas a registration that fails returns -1, so a
	// script can tell the two apart.
	if (!lua_isstring(script, 1) || !lua_isstring(script, 2) || !lua_isfunction(script, 3) ||
	    !current_lua_script)
		return 0;
	struct lua_hook *hook = add_lua_hook(script, 3, sizeof(struct lua_hook));
	vek_hotkey_id id = script_hook_register_hotkey(&hook->base, lua_tostring(script, 1),
						       lua_tostring(script, 2));
	// Without an id nothing will call the hook, so it is removed at once rather than holding the
	// function until unload.
	if (id == VEK_INVALID_HOTKEY_ID)
		remove_lua_hook(hook);
	lua_pushinteger(script, id == VEK_INVALID_HOTKEY_ID ? -1 : (lua_Integer)id);
	return 1;
}

int hotkey_unregister(lua_State *script)
{
	return remove_one(script, "hotkey_unregister");
}

/* ---- property sheets: registered at once, called on the UI thread ---- */

bool result_true(lua_State *script)
{
	// Only a real boolean true counts; a callback that returns 1 or "yes" gives false. Expects
	// exactly one result on the stack and pops it.
	bool yes = lua_isboolean(script, -1) && lua_toboolean(script, -1);
	lua_pop(script, 1);
	return yes;
}

bool button_trampoline(vek_properties_t *props, vek_property_t *prop, void *param)
{
	auto *hook = static_cast<struct lua_hook *>(param);
	// An early way out before the script is entered. The hook may still be removed between here
	// and the lock, so the test inside hook_entry is the one that decides.
	if (script_hook_removed(&hook->base))
		return false;
	hook_entry entry(hook);
	if (!entry.entered)
		return false;
	// A local copy, because the callback may remove its own hook through remove_current_callback,
	// and the result is still read from the state afterwards.
	lua_State *script = hook->script;
	if (!ls_push_ptr(script, "vek_properties_t *", props, "button_prop_clicked", __LINE__) ||
	    !ls_push_ptr(script, "vek_property_t *", prop, "button_prop_clicked", __LINE__)) {
		lua_settop(script, entry.top);
		return false;
	}
	// A failed call leaves no result on the stack, so result_true must be reached only after a
	// successful one.
	if (!lua_call_logged(script, 2, 1, "button_prop_clicked", "button_prop_clicked"))
		return false;
	return result_true(script);
}

// Here `param` comes first, unlike in button_trampoline, where it is last.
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
	// The hook is made before the button because the button carries it as its callback parameter.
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

int timer_add(lua_State *script)
{
	if (!lua_isfunction(script, 1) || !current_lua_script)
		return 0;
	// A missing or non-numeric interval reads as 0, and the test below then returns before any
	// hook is made.
	int ms = (int)lua_tointeger(script, 2);
	// Milliseconds to nanoseconds, widened before multiplying: 5000 ms gives 5,000,000,000, which
	// does not fit in 32 bits.
	uint64_t interval = (uint64_t)((int64_t)ms * 1000000);
	if (!interval)
		return 0;
	// The casts between timer and hook need `lua` to be the first member of lua_timer_hook, and
	// the larger size makes room for the timer after it.
	auto *timer = reinterpret_cast<struct lua_timer_hook *>(
	    add_lua_hook(script, 1, sizeof(struct lua_timer_hook)));
	// lua_tick hands this list to script_timers_run once per frame, after it has released the tick
	// lock.
	script_timer_add(&lua_timers, &timer->timer, &timer->lua.base, interval);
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
	// Set by hook_entry for the length of a call, so outside a hook, such as while the script's
	// file is loading, this does nothing.
	if (current_lua_hook)
		remove_lua_hook(reinterpret_cast<struct lua_hook *>(current_lua_hook));
	return 0;
}

void call_timer(struct script_hook *base)
{
	auto *hook = reinterpret_cast<struct lua_hook *>(base);
	hook_entry entry(hook);
	if (!entry.entered)
		return;
	lua_call_logged(hook->script, 0, 0, "timer_cb", "timer_call");
}

/* ---- front-end events and saves: registered by the worker ---- */

void call_frontend_event(struct script_hook *base, enum vek_frontend_event event)
{
	auto *hook = reinterpret_cast<struct lua_hook *>(base);
	hook_entry entry(hook);
	if (!entry.entered)
		return;
	lua_pushinteger(hook->script, (lua_Integer)event);
	lua_call_logged(hook->script, 1, 0, "frontend_event_callback", "frontend API");
}

void call_frontend_save(struct script_hook *base, vek_data_t *save_data, bool saving)
{
	auto *hook = reinterpret_cast<struct lua_hook *>(base);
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

// Filled by position, so the order must follow the members of script_hook_calls.
const struct script_hook_calls lua_calls = {
    call_tick,   call_render,         call_signal,        call_global_signal,
    call_hotkey, call_frontend_event, call_frontend_save, call_timer,
};

} // namespace

// Set up by lua_host_start and freed by lua_host_stop; all Lua scripts share this one list.
struct script_timer_list lua_timers;

int lua_frontend_add_event_callback(lua_State *script)
{
	return add_core_hook(script, "add_event_callback", script_hook_add_frontend_event);
}

int lua_frontend_add_save_callback(lua_State *script)
{
	return add_core_hook(script, "add_save_callback", script_hook_add_frontend_save);
}

int lua_frontend_remove_event_callback(lua_State *script)
{
	return remove_one(script, "remove_event_callback");
}

int lua_frontend_remove_save_callback(lua_State *script)
{
	return remove_one(script, "remove_save_callback");
}

// Must run before lua_close, because each removal releases a registry reference. The head is read
// afresh each time, and the loop ends because every removal takes its hook off the list.
void lua_hooks_free(struct lua_script_state *data)
{
	while (data->first_hook)
		remove_lua_hook(reinterpret_cast<struct lua_hook *>(data->first_hook));
}

// load_lua_script calls this after the startup chunk has required "veklua" and before the script's
// file runs, so the file already sees these functions.
void add_lua_hook_functions(lua_State *script)
{
	lua_pushcfunction(script, lua_print);
	lua_setglobal(script, "print");
	lua_pushcfunction(script, lua_error_line);
	lua_setglobal(script, "error");

	static const luaL_Reg functions[] = {
	    {"timer_remove", timer_remove},
	    {"timer_add", timer_add},
	    {"vek_add_main_render_callback", render_add},
	    {"vek_remove_main_render_callback", render_remove},
	    {"vek_add_tick_callback", tick_add},
	    {"vek_remove_tick_callback", tick_remove},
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
			// lua_setfield pops the function, leaving the table on top again for the next entry. A
			// field of the same name already in the table is replaced.
			lua_setfield(script, -2, fn.name);
		}
		for (const luaL_Reg *table : {lua_utility_functions, lua_frontend_functions}) {
			// These tables end at an entry with a null name, unlike the array above, whose length
			// the compiler knows.
			for (const luaL_Reg *fn = table; fn->name; fn++) {
				lua_pushcfunction(script, fn->func);
				lua_setfield(script, -2, fn->name);
			}
		}
	}
	// Pops whatever lua_getglobal pushed, table or not, so the stack is level before the source
	// functions are added.
	lua_pop(script, 1);
	add_lua_source_functions(script);
}
