/* The functions the Python host adds to vekpython: hooks through which
 * scripts hand functions to the core, the script log, enumerations and
 * list releases. Each runs under the interpreter lock its caller holds and
 * never gives it up; registrations that take a core lock go to the
 * worker. */

#include "python-runtime.hpp"
#include "script-hooks.hpp"

#include <vek-frontend-api.h>

#include <cstring>
#include <optional>
#include <pthread.h>

namespace
{

/* A timer hook. */
struct python_timer_hook {
	// Must stay the first member: timer_add casts the python_hook that add_python_hook returns to
	// this type, which works only while both start at the same address.
	struct python_hook hook;
	struct script_timer timer;
};

// Declared ahead because add_python_hook stores its address in new hooks, while the table can be
// filled only after the call functions below are defined.
extern const struct script_hook_calls python_calls;

// Compares the exact type: a def or a lambda passes, but bound methods, built-ins and other
// callable objects do not. The registrations that use it ignore such objects without an exception.
bool plain_function(PyObject *obj)
{
	return obj && Py_TYPE(obj) == py.PyFunction_Type;
}

// Needs a running script, so callers go through python_require_script first. The size lets a
// caller get a larger block that begins with a python_hook, as timer_add does.
struct python_hook *add_python_hook(PyObject *func, size_t size)
{
	struct python_script_state *data = cur_python_script;
	auto *hook = reinterpret_cast<struct python_hook *>(
	    script_hook_add(&data->base, &python_calls, &data->first_hook, size));
	// The hook owns a reference, so the function lives on even when the script drops its last name
	// for it. remove_python_hook gives it back.
	Py_INCREF(func);
	hook->func = func;
	return hook;
}

// A callback may remove its own hook while hook_entry is still on the stack, and the destructor of
// hook_entry then reads hook->base.script. The hook's memory must therefore outlast the detach.
// The cleared func also keeps later entries from calling it.
void remove_python_hook(struct python_hook *hook)
{
	if (hook->base.on_remove)
		hook->base.on_remove(&hook->base);
	py_decref(hook->func);
	hook->func = nullptr;
	script_hook_detach(&hook->base);
}

/* The running script's newest hook holding func that matches. */
template <typename Match> struct python_hook *find_python_hook(PyObject *func, Match matches)
{
	// Only the running script's list is searched, so one script cannot remove the hooks of
	// another, even with the same function object.
	for (struct script_hook *h = cur_python_script->first_hook; h; h = h->next) {
		auto *hook = reinterpret_cast<struct python_hook *>(h);
		if (hook->func == func && matches(hook))
			return hook;
	}
	return nullptr;
}

// The kind of hook plays no part: if f was added as a tick callback and then as a timer, the first
// removal by function takes the timer, the newer one, and a second removal takes the tick. One
// call removes at most one hook, and an unknown function is ignored.
void remove_by_function(PyObject *func)
{
	if (struct python_hook *hook =
		find_python_hook(func, [](struct python_hook *) { return true; }))
		remove_python_hook(hook);
}

/* Enters a hook's script for one call: the interpreter lock taken, running
 * script and hook set. `entered` is false when the hook was removed. */
struct hook_entry {
	/* first: it outlives the interpreter lock and may destroy the script */
	struct script_call_scope scope;
	struct python_hook *hook;
	PyGILState_STATE gil;
	// Calls can nest, for instance when a callback emits a signal that another script listens to.
	// The outer script and hook are kept here and put back when the inner call ends.
	struct python_script_state *saved_script;
	struct script_hook *saved_hook;
	bool entered;

	// Members are set up in the order they are declared, so the script's scope is entered before
	// the interpreter lock is taken. On the way out the destructor's body releases the lock first
	// and the scope ends last.
	explicit hook_entry(struct python_hook *h)
	    : scope(h->base.script), hook(h), gil(py.PyGILState_Ensure())
	{
		saved_script = cur_python_script;
		saved_hook = cur_python_hook;
		cur_python_script = reinterpret_cast<struct python_script_state *>(h->base.script);
		cur_python_hook = &h->base;
		// Tested only now that the lock is held, because the hook may have been removed while this
		// thread waited for it.
		entered = !script_hook_removed(&h->base) && h->func;
		/* counted under the interpreter lock, as a destroy marks the hooks
		 * removed under it before it waits for the count */
		if (entered)
			__atomic_add_fetch(&running()->calls_running, 1, __ATOMIC_ACQ_REL);
	}
	~hook_entry()
	{
		// Counts down only what the constructor counted up, and before the interpreter lock is
		// released.
		if (entered)
			__atomic_sub_fetch(&running()->calls_running, 1, __ATOMIC_ACQ_REL);
		cur_python_script = saved_script;
		cur_python_hook = saved_hook;
		py.PyGILState_Release(gil);
	}
	hook_entry(const hook_entry &) = delete;
	hook_entry &operator=(const hook_entry &) = delete;

	struct python_script_state *running() const
	{
		return reinterpret_cast<struct python_script_state *>(hook->base.script);
	}

	/* Calls the function with args (dropped); the result, or null after
	 * logging the error with name. */
	PyObject *call(PyObject *args, const char *name)
	{
		auto *data = reinterpret_cast<struct python_script_state *>(hook->base.script);
		std::optional<python_bound_call> bound;
		// Only calls on the graphics thread are bounded. Hotkey, property and other callbacks on
		// other threads may run as long as they like and are not refused for a runaway script.
		if (vek_in_task_thread(VEK_TASK_GRAPHICS)) {
			if (data->runaway) {
				// args belongs to this method on every path, so it is dropped even when the
				// function is not called.
				py_decref(args);
				return nullptr;
			}
			// From here until this method returns the watchdog can interrupt the call. The bound
			// is still alive when python_graphics_call_ended asks it whether the call was stopped.
			bound.emplace(python_graphics_limit_ns);
		}
		const uint64_t start = os_gettime_ns();
		// args is null when the caller's Py_BuildValue failed; the call is skipped and that
		// exception is reported below under the same name.
		PyObject *result = args ? py.PyObject_CallObject(hook->func, args) : nullptr;
		py_decref(args);
		// May mark the script as runaway, either because the watchdog stopped this call or because
		// of the time noted since start. Later graphics calls are then refused above.
		if (bound)
			python_graphics_call_ended(data, &*bound, start);
		if (py_error_in(name)) {
			py_decref(result);
			return nullptr;
		}
		return result;
	}
};

/* ---- tick ---- */

void call_tick(struct script_hook *base, float seconds)
{
	// The entry comes first because it takes the interpreter lock, which building the argument
	// needs. A removed hook is skipped, and whatever the function returns is dropped.
	hook_entry entry(reinterpret_cast<struct python_hook *>(base));
	if (entry.entered)
		py_decref(entry.call(py.Py_BuildValue("(f)", (double)seconds),
				     "vek_python_tick_callback"));
}

PyObject *add_tick_callback(PyObject *, PyObject *args)
{
	if (!python_require_script())
		return nullptr;
	PyObject *func;
	if (!py.PyArg_ParseTuple(args, "O:vek_python_add_tick_callback", &func))
		return nullptr;
	// Anything but a plain function is ignored and None returned, so the script sees no error.
	if (!plain_function(func))
		return py_none();
	script_hook_add_tick(&add_python_hook(func, sizeof(struct python_hook))->base);
	return py_none();
}

/* The one-function removals: tick, timer, hotkey. */
PyObject *remove_function(PyObject *args, const char *format, bool plain)
{
	// The format names the calling function for Python's argument errors. plain is false only for
	// timers, since timer_add takes any object and its removal has to accept the same.
	if (!python_require_script())
		return nullptr;
	PyObject *func;
	if (!py.PyArg_ParseTuple(args, format, &func))
		return nullptr;
	if (!plain || plain_function(func))
		remove_by_function(func);
	return py_none();
}

PyObject *remove_tick_callback(PyObject *, PyObject *args)
{
	return remove_function(args, "O:vek_python_remove_tick_callback", true);
}

/* ---- signals ---- */

void call_signal(struct script_hook *base, calldata_t *cd)
{
	hook_entry entry(reinterpret_cast<struct python_hook *>(base));
	if (!entry.entered)
		return;
	PyObject *arg = py_from_ptr("calldata_t *", cd, "calldata_signal_callback", __LINE__);
	// Returning early is enough: the destructor of entry restores the running script and hook and
	// releases the lock.
	if (!arg)
		return;
	// "(O)" adds a reference of its own for the tuple, which call drops along with it. The one
	// from py_from_ptr is still held and is dropped on the next line.
	py_decref(entry.call(py.Py_BuildValue("(O)", arg), "calldata_signal_callback"));
	py.Py_DecRef(arg);
}

void call_global_signal(struct script_hook *base, const char *name, calldata_t *cd)
{
	hook_entry entry(reinterpret_cast<struct python_hook *>(base));
	if (!entry.entered)
		return;
	PyObject *arg =
	    py_from_ptr("calldata_t *", cd, "calldata_signal_callback_global", __LINE__);
	if (!arg)
		return;
	py_decref(
	    entry.call(py.Py_BuildValue("(sO)", name, arg), "calldata_signal_callback_global"));
	py.Py_DecRef(arg);
}

/* Named: "OsO" handler, signal, function; global: "OO". Null with an
 * exception raised; *func null when nothing is to be done. */
bool signal_args(PyObject *args, bool named, const char *format, const char *func_name,
		 signal_handler_t **handler, const char **signal, PyObject **func)
{
	if (!python_require_script())
		return false;
	PyObject *py_handler;
	*signal = nullptr;
	bool parsed = named ? py.PyArg_ParseTuple(args, format, &py_handler, signal, func)
			    : py.PyArg_ParseTuple(args, format, &py_handler, func);
	if (!parsed)
		return false;
	void *ptr = nullptr;
	// A handler that does not convert or a function that is not plain is no exception: func is
	// cleared, true is returned, and the caller answers None without touching any hook.
	if (!py_to_ptr(py_handler, "signal_handler_t *", &ptr, func_name, __LINE__) ||
	    !plain_function(*func))
		*func = nullptr;
	*handler = static_cast<signal_handler_t *>(ptr);
	return true;
}

PyObject *connect(PyObject *args, bool named, const char *format, const char *name)
{
	signal_handler_t *handler;
	const char *signal;
	PyObject *func;
	if (!signal_args(args, named, format, name, &handler, &signal, &func))
		return nullptr;
	// A null signal stands for the handler's global signal, whose callback gets the signal's name
	// as an extra first argument.
	if (func)
		script_hook_connect(&add_python_hook(func, sizeof(struct python_hook))->base,
				    handler, named ? signal : nullptr);
	return py_none();
}

PyObject *disconnect(PyObject *args, bool named, const char *format, const char *name)
{
	signal_handler_t *handler;
	const char *signal;
	PyObject *func;
	if (!signal_args(args, named, format, name, &handler, &signal, &func))
		return nullptr;
	if (!func)
		return py_none();
	// Handler and signal must match as well as the function. With f connected to "show" and "hide"
	// of one handler, disconnecting "hide" leaves the "show" hook in place.
	struct python_hook *hook = find_python_hook(func, [&](struct python_hook *h) {
		return script_hook_on_signal(&h->base, handler, named ? signal : nullptr);
	});
	if (hook)
		remove_python_hook(hook);
	return py_none();
}

PyObject *connect_signal(PyObject *, PyObject *args)
{
	return connect(args, true, "OsO:vek_python_signal_handler_connect",
		       "vek_python_signal_handler_connect");
}

PyObject *disconnect_signal(PyObject *, PyObject *args)
{
	return disconnect(args, true, "OsO:vek_python_signal_handler_disconnect",
			  "vek_python_signal_handler_disconnect");
}

PyObject *connect_global(PyObject *, PyObject *args)
{
	return connect(args, false, "OO:vek_python_signal_handler_connect_global",
		       "vek_python_signal_handler_connect_global");
}

PyObject *disconnect_global(PyObject *, PyObject *args)
{
	return disconnect(args, false, "OO:vek_python_signal_handler_disconnect_global",
			  "vek_python_signal_handler_disconnect_global");
}

/* ---- hotkeys: called on the worker ---- */

void call_hotkey(struct script_hook *base, bool pressed)
{
	hook_entry entry(reinterpret_cast<struct python_hook *>(base));
	// "O" adds its own reference to the shared True or False object, so dropping the tuple keeps
	// their counts balanced.
	if (entry.entered)
		py_decref(entry.call(py.Py_BuildValue("(O)", pressed ? PY_TRUE : PY_FALSE),
				     "hotkey_pressed"));
}

PyObject *hotkey_register_frontend(PyObject *, PyObject *args)
{
	if (!python_require_script())
		return nullptr;
	const char *name, *description;
	PyObject *func;
	if (!py.PyArg_ParseTuple(args, "ssO:hotkey_register_frontend", &name, &description, &func))
		return nullptr;
	// Stays the answer when the function is not plain or the registration fails, so the script
	// gets this id as a number instead of an exception.
	vek_hotkey_id id = VEK_INVALID_HOTKEY_ID;
	if (plain_function(func)) {
		// The hook has to exist before the registration that refers to it. When no id comes back,
		// it is removed again so that no hook without a hotkey stays in the list.
		struct python_hook *hook = add_python_hook(func, sizeof(struct python_hook));
		id = script_hook_register_hotkey(&hook->base, name, description);
		if (id == VEK_INVALID_HOTKEY_ID)
			remove_python_hook(hook);
	}
	return py.PyLong_FromUnsignedLongLong((unsigned long long)id);
}

PyObject *hotkey_unregister(PyObject *, PyObject *args)
{
	// The hotkey is found by its function, not by the id that the registration returned.
	return remove_function(args, "O:hotkey_unregister", true);
}

/* ---- property sheets: registered at once, called on the UI thread ---- */

bool call_bool(hook_entry &entry, PyObject *args, const char *name)
{
	PyObject *result = entry.call(args, name);
	// Only the True object itself counts as yes. A function returning 1 or a non-empty list gives
	// false, and so does one that failed, whose result is null.
	bool yes = result == PY_TRUE;
	py_decref(result);
	return yes;
}

bool button_trampoline(vek_properties_t *props, vek_property_t *prop, void *param)
{
	auto *hook = static_cast<struct python_hook *>(param);
	// Tested before hook_entry, whose constructor already makes use of the hook's script. The
	// entry tests again under the interpreter lock, for a removal that happens in between.
	if (script_hook_removed(&hook->base))
		return false;
	hook_entry entry(hook);
	if (!entry.entered)
		return false;
	// Each object is wrapped only if the one before it was, so after a failure the function is not
	// called and the answer is false. The wrappers made so far are still dropped at the end.
	PyObject *py_props =
	    py_from_ptr("vek_properties_t *", props, "button_prop_clicked", __LINE__);
	PyObject *py_prop =
	    py_props ? py_from_ptr("vek_property_t *", prop, "button_prop_clicked", __LINE__)
		     : nullptr;
	bool yes = py_prop && call_bool(entry, py.Py_BuildValue("(OO)", py_props, py_prop),
					"button_prop_clicked");
	py_decref(py_props);
	py_decref(py_prop);
	return yes;
}

bool modified_trampoline(void *param, vek_properties_t *props, vek_property_t *prop,
			 vek_data_t *settings)
{
	auto *hook = static_cast<struct python_hook *>(param);
	if (script_hook_removed(&hook->base))
		return false;
	hook_entry entry(hook);
	if (!entry.entered)
		return false;
	PyObject *py_props =
	    py_from_ptr("vek_properties_t *", props, "modified_callback", __LINE__);
	PyObject *py_prop =
	    py_props ? py_from_ptr("vek_property_t *", prop, "modified_callback", __LINE__)
		     : nullptr;
	PyObject *py_settings =
	    py_prop ? py_from_ptr("vek_data_t *", settings, "modified_callback", __LINE__)
		    : nullptr;
	// py_settings is set only when all three objects were wrapped, so testing it alone is enough.
	bool yes = py_settings &&
		   call_bool(entry, py.Py_BuildValue("(OOO)", py_props, py_prop, py_settings),
			     "modified_callback");
	py_decref(py_props);
	py_decref(py_prop);
	py_decref(py_settings);
	return yes;
}

PyObject *properties_add_button(PyObject *, PyObject *args)
{
	if (!python_require_script())
		return nullptr;
	PyObject *py_props, *func;
	const char *name, *text;
	if (!py.PyArg_ParseTuple(args, "OssO:properties_add_button", &py_props, &name, &text,
				 &func))
		return nullptr;
	void *props = nullptr;
	if (!py_to_ptr(py_props, "vek_properties_t *", &props, "properties_add_button", __LINE__) ||
	    !plain_function(func))
		return py_none();
	// Made before the button because it is the parameter that button_trampoline gets back on each
	// click.
	struct python_hook *hook = add_python_hook(func, sizeof(struct python_hook));
	vek_property_t *prop = vek_properties_add_button2(static_cast<vek_properties_t *>(props),
							  name, text, button_trampoline, hook);
	if (!prop) {
		// Without a button nothing can call the hook, so it is taken back together with its
		// reference to the function.
		remove_python_hook(hook);
		return py_none();
	}
	PyObject *result = py_from_ptr("vek_property_t *", prop, "properties_add_button", __LINE__);
	// When only the wrapping fails, the button and its hook stay and the script gets None.
	return result ? result : py_none();
}

PyObject *property_set_modified_callback(PyObject *, PyObject *args)
{
	if (!python_require_script())
		return nullptr;
	PyObject *py_prop, *func;
	if (!py.PyArg_ParseTuple(args, "OO:property_set_modified_callback", &py_prop, &func))
		return nullptr;
	void *prop = nullptr;
	if (!py_to_ptr(py_prop, "vek_property_t *", &prop, "property_set_modified_callback",
		       __LINE__) ||
	    !plain_function(func))
		return py_none();
	// The property keeps this pointer as the callback's parameter, so modified_trampoline tests
	// for a removed hook before using it.
	struct python_hook *hook = add_python_hook(func, sizeof(struct python_hook));
	vek_property_set_modified_callback2(static_cast<vek_property_t *>(prop),
					    modified_trampoline, hook);
	return py_none();
}

/* ---- timers ---- */

/* Any object and any interval: 0 runs the timer on every frame. */
PyObject *timer_add(PyObject *, PyObject *args)
{
	if (!python_require_script())
		return nullptr;
	PyObject *func;
	int ms;
	if (!py.PyArg_ParseTuple(args, "Oi:timer_add", &func, &ms))
		return nullptr;
	// The larger size makes room for the timer behind the hook; the cast relies on hook being the
	// first member.
	auto *timer = reinterpret_cast<struct python_timer_hook *>(
	    add_python_hook(func, sizeof(struct python_timer_hook)));
	// Milliseconds become nanoseconds in 64 bits: 5000 ms is 5000000000 ns, which would already
	// overflow a 32-bit int.
	script_timer_add(&python_timers, &timer->timer, &timer->hook.base,
			 (uint64_t)((int64_t)ms * 1000000));
	return py_none();
}

PyObject *timer_remove(PyObject *, PyObject *args)
{
	return remove_function(args, "O:timer_remove", false);
}

PyObject *remove_current_callback(PyObject *, PyObject *)
{
	// The current hook is set by hook_entry for the length of a call. With none set there is
	// nothing to remove, and None is returned without an error.
	if (cur_python_hook)
		remove_python_hook(reinterpret_cast<struct python_hook *>(cur_python_hook));
	return py_none();
}

void call_timer(struct script_hook *base)
{
	hook_entry entry(reinterpret_cast<struct python_hook *>(base));
	if (entry.entered)
		py_decref(entry.call(py.PyTuple_New(0), "timer_call"));
}

/* ---- the script log ---- */

PyObject *script_log_no_endl(PyObject *, PyObject *args)
{
	return python_script_log(args, false);
}

PyObject *script_log(PyObject *, PyObject *args)
{
	return python_script_log(args, true);
}

/* ---- call data, enumerations and their releases ---- */

PyObject *calldata_object(PyObject *args, const char *format, const char *name, const char *type)
{
	PyObject *py_cd;
	const char *param;
	if (!py.PyArg_ParseTuple(args, format, &py_cd, &param))
		return nullptr;
	void *cd = nullptr;
	if (!py_to_ptr(py_cd, "calldata_t *", &cd, name, __LINE__))
		return py_none();
	void *ptr = nullptr;
	// The stored value is itself a pointer, so its bytes are copied into ptr. A name that is not
	// found gives a null pointer. No reference is added, so the script must not release the result
	// as if it owned it.
	if (cd && !calldata_get_data(static_cast<calldata_t *>(cd), param, &ptr, sizeof(ptr)))
		ptr = nullptr;
	PyObject *result = py_from_ptr(type, ptr, name, __LINE__);
	return result ? result : py_none();
}

PyObject *calldata_source(PyObject *, PyObject *args)
{
	return calldata_object(args, "Os:calldata_source", "calldata_source", "vek_source_t *");
}

PyObject *calldata_sceneitem(PyObject *, PyObject *args)
{
	return calldata_object(args, "Os:calldata_sceneitem", "calldata_sceneitem",
			       "vek_sceneitem_t *");
}

/* Releases each element of the list that converts to type. */
PyObject *list_release(PyObject *args, const char *format, const char *name, const char *type,
		       void (*release)(void *))
{
	PyObject *list;
	if (!py.PyArg_ParseTuple(args, format, &list))
		return nullptr;
	// None is accepted quietly, so a script can pass on the result of an enumeration that gave
	// None.
	if (list == PY_NONE)
		return py_none();
	Py_ssize_t count = py.PyList_Size(list);
	if (count < 0) {
		// PyList_Size answers -1 with an exception set for an object that is not a list. It is
		// cleared so that None can be returned.
		py.PyErr_Clear();
		return py_none();
	}
	for (Py_ssize_t i = 0; i < count; i++) {
		void *ptr = nullptr;
		// PyList_GetItem lends its reference, so the element is not dropped here. Elements that do
		// not convert are skipped and the rest still released. The list keeps its wrappers, so
		// releasing it a second time would give back references it no longer holds.
		if (py_to_ptr(py.PyList_GetItem(list, i), type, &ptr, name, __LINE__) && ptr)
			release(ptr);
	}
	return py_none();
}

PyObject *source_list_release(PyObject *, PyObject *args)
{
	return list_release(
	    args, "O:source_list_release", "source_list_release", "vek_source_t *",
	    [](void *ptr) { vek_source_release(static_cast<vek_source_t *>(ptr)); });
}

PyObject *sceneitem_list_release(PyObject *, PyObject *args)
{
	return list_release(
	    args, "O:sceneitem_list_release", "sceneitem_list_release", "vek_sceneitem_t *",
	    [](void *ptr) { vek_sceneitem_release(static_cast<vek_sceneitem_t *>(ptr)); });
}

/* Wrapped first: an object that cannot be wrapped is skipped without a
 * reference taken. */
bool enum_sources_proc(void *param, vek_source_t *source)
{
	PyObject *obj = py_from_ptr("vek_source_t *", source, "enum_sources_proc", __LINE__);
	if (obj) {
		vek_source_get_ref(source);
		py.PyList_Append(static_cast<PyObject *>(param), obj);
		py.Py_DecRef(obj);
	}
	// The answer is true even when a source could not be wrapped, so one failure does not cut the
	// list short.
	return true;
}

bool enum_items_proc(vek_scene_t *, vek_sceneitem_t *item, void *param)
{
	PyObject *obj = py_from_ptr("vek_sceneitem_t *", item, "enum_items_proc", __LINE__);
	if (obj) {
		// Each item in the list carries one reference, which the script gives back through
		// sceneitem_list_release.
		vek_sceneitem_addref(item);
		py.PyList_Append(static_cast<PyObject *>(param), obj);
		py.Py_DecRef(obj);
	}
	return true;
}

PyObject *enum_sources(PyObject *, PyObject *)
{
	PyObject *list = py.PyList_New(0);
	// The list is passed as the bare parameter and stays owned here while the sources are added.
	// If it could not be made, null is returned with Python's exception raised.
	if (list)
		vek_enum_sources(enum_sources_proc, list);
	return list;
}

PyObject *scene_enum_items(PyObject *, PyObject *args)
{
	PyObject *py_scene;
	if (!py.PyArg_ParseTuple(args, "O:scene_enum_items", &py_scene))
		return nullptr;
	void *scene = nullptr;
	// An object of another type gives None, while one that converts to a null pointer gives an
	// empty list.
	if (!py_to_ptr(py_scene, "vek_scene_t *", &scene, "scene_enum_items", __LINE__))
		return py_none();
	PyObject *list = py.PyList_New(0);
	if (list && scene)
		vek_scene_enum_items(static_cast<vek_scene_t *>(scene), enum_items_proc, list);
	return list;
}

PyObject *group_enum_items(PyObject *, PyObject *args)
{
	PyObject *py_group;
	if (!py.PyArg_ParseTuple(args, "O:sceneitem_group_enum_items", &py_group))
		return nullptr;
	void *group = nullptr;
	if (!py_to_ptr(py_group, "vek_sceneitem_t *", &group, "sceneitem_group_enum_items",
		       __LINE__))
		return py_none();
	// Filled by the same enum_items_proc as a scene's list, so its items are released in the same
	// way.
	PyObject *list = py.PyList_New(0);
	if (list && group)
		vek_sceneitem_group_enum_items(static_cast<vek_sceneitem_t *>(group),
					       enum_items_proc, list);
	return list;
}

/* ---- front-end events and saves: registered by the worker ---- */

void call_frontend_event(struct script_hook *base, enum vek_frontend_event event)
{
	// The event reaches the script as a plain int.
	hook_entry entry(reinterpret_cast<struct python_hook *>(base));
	if (entry.entered)
		py_decref(
		    entry.call(py.Py_BuildValue("(i)", (int)event), "frontend_event_callback"));
}

void call_frontend_save(struct script_hook *base, vek_data_t *save_data, bool saving)
{
	hook_entry entry(reinterpret_cast<struct python_hook *>(base));
	if (!entry.entered)
		return;
	PyObject *data = py_from_ptr("vek_data_t *", save_data, "frontend_save_callback", __LINE__);
	// Without a wrapper for the save data the function is not called at all, neither for saving
	// nor for loading.
	if (!data)
		return;
	/* "p" is a format of parsing only: the flag goes as the bool object. */
	py_decref(entry.call(py.Py_BuildValue("(OO)", data, saving ? PY_TRUE : PY_FALSE),
			     "frontend_save_callback"));
	py.Py_DecRef(data);
}

/* No main render: Python scripts have none. */
const struct script_hook_calls python_calls = {
    call_tick,          nullptr,     call_signal,
    call_global_signal, call_hotkey, call_frontend_event,
    call_frontend_save, call_timer,
};

// add decides which front-end registration the new hook gets; the rest is the same for events and
// saves.
PyObject *add_frontend_hook(PyObject *args, const char *format, void (*add)(struct script_hook *))
{
	if (!python_require_script())
		return nullptr;
	PyObject *func;
	if (!py.PyArg_ParseTuple(args, format, &func))
		return nullptr;
	if (plain_function(func))
		add(&add_python_hook(func, sizeof(struct python_hook))->base);
	return py_none();
}

} // namespace

struct script_timer_list python_timers;

// This and the next three lie outside the unnamed namespace because the function table in
// python-frontend.cpp refers to them.
PyObject *python_frontend_add_event_callback(PyObject *, PyObject *args)
{
	return add_frontend_hook(args, "O:add_event_callback", script_hook_add_frontend_event);
}

PyObject *python_frontend_add_save_callback(PyObject *, PyObject *args)
{
	return add_frontend_hook(args, "O:add_save_callback", script_hook_add_frontend_save);
}

PyObject *python_frontend_remove_event_callback(PyObject *, PyObject *args)
{
	return remove_function(args, "O:remove_event_callback", true);
}

PyObject *python_frontend_remove_save_callback(PyObject *, PyObject *args)
{
	return remove_function(args, "O:remove_save_callback", true);
}

bool python_require_script(void)
{
	if (cur_python_script)
		return true;
	// The exception is set here, so a caller only has to return null. It must be asked before
	// cur_python_script is used, as add_python_hook and find_python_hook do not test it.
	py.PyErr_SetString(*py.PyExc_RuntimeError, "No active script, report this to Zarvik");
	return false;
}

// The first name in each entry is the one scripts call. It can differ from the name in the
// argument errors, which comes from the format string: vek_add_tick_callback reports itself as
// vek_python_add_tick_callback.
PyMethodDef python_host_functions[] = {
    {"script_log_no_endl", script_log_no_endl, METH_VARARGS, nullptr},
    {"script_log", script_log, METH_VARARGS, nullptr},
    {"timer_remove", timer_remove, METH_VARARGS, nullptr},
    {"timer_add", timer_add, METH_VARARGS, nullptr},
    {"calldata_source", calldata_source, METH_VARARGS, nullptr},
    {"calldata_sceneitem", calldata_sceneitem, METH_VARARGS, nullptr},
    {"source_list_release", source_list_release, METH_VARARGS, nullptr},
    {"sceneitem_list_release", sceneitem_list_release, METH_VARARGS, nullptr},
    {"vek_enum_sources", enum_sources, METH_VARARGS, nullptr},
    {"vek_scene_enum_items", scene_enum_items, METH_VARARGS, nullptr},
    {"vek_sceneitem_group_enum_items", group_enum_items, METH_VARARGS, nullptr},
    {"vek_remove_tick_callback", remove_tick_callback, METH_VARARGS, nullptr},
    {"vek_add_tick_callback", add_tick_callback, METH_VARARGS, nullptr},
    {"signal_handler_disconnect", disconnect_signal, METH_VARARGS, nullptr},
    {"signal_handler_connect", connect_signal, METH_VARARGS, nullptr},
    {"signal_handler_disconnect_global", disconnect_global, METH_VARARGS, nullptr},
    {"signal_handler_connect_global", connect_global, METH_VARARGS, nullptr},
    {"vek_hotkey_unregister", hotkey_unregister, METH_VARARGS, nullptr},
    {"vek_hotkey_register_frontend", hotkey_register_frontend, METH_VARARGS, nullptr},
    {"vek_properties_add_button", properties_add_button, METH_VARARGS, nullptr},
    {"vek_property_set_modified_callback", property_set_modified_callback, METH_VARARGS, nullptr},
    {"remove_current_callback", remove_current_callback, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

void python_hooks_detach(struct python_script_state *data)
{
	// The loop ends only because script_hook_detach takes the hook off the list, which makes
	// first_hook the next one. Unlike remove_python_hook, this leaves the functions' references
	// alone.
	while (struct script_hook *hook = data->first_hook) {
		if (hook->on_remove)
			hook->on_remove(hook);
		script_hook_detach(hook);
	}
}
