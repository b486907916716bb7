/* The Python host: every ".py" script is a module of the one interpreter;
 * its entry points, the host tick, the module search path and the script
 * log. Every entry into Python code holds the interpreter lock. */

#include "python-runtime.hpp"

#include <util/darray.h>

#include <cstring>
#include <pthread.h>

// Runs scripts as modules of one embedded interpreter and carries the host's calls into their
// entry points. Creating a script derives its module name from the file name, then loading imports
// the module, attaches host attributes and calls or stores its entry points. Scripts with a tick
// function join a linked list that python_tick walks before it runs the timers. Unloading undoes
// this but keeps the module for a reload, and destroying also waits for running calls before
// freeing. python_host_start has to come before loading or ticking, as it sets up the mutex and
// the timers.
struct python_script_state *cur_python_script = nullptr;
struct script_hook *cur_python_hook = nullptr;

namespace
{

bool part_started = false;
/* Guards first_tick and every script's tick links; taken after the
 * interpreter lock, or alone. */
pthread_mutex_t tick_mutex;
struct python_script_state *first_tick = nullptr;

/* Folders already on the module search path; under the interpreter lock. */
DARRAY(char *) path_list;
/* Text of the script log waiting for its line end, shared by every
 * script; under the interpreter lock. */
struct dstr log_buffer = {};
bool log_guard = false;

/* Holds the interpreter lock for one entry. */
struct interpreter_lock {
	PyGILState_STATE state;
	interpreter_lock() : state(py.PyGILState_Ensure()) {}
	~interpreter_lock() { py.PyGILState_Release(state); }
	interpreter_lock(const interpreter_lock &) = delete;
	interpreter_lock &operator=(const interpreter_lock &) = delete;
};

/* Sets the running script for one entry; under the interpreter lock. */
struct running_script {
	// Read in the initialiser list before the body overwrites the global, so a nested entry gives
	// the outer script back when it ends.
	struct python_script_state *saved;
	python_call_count count;
	explicit running_script(struct python_script_state *data)
	    : saved(cur_python_script), count(data)
	{
		cur_python_script = data;
	}
	~running_script() { cur_python_script = saved; }
	running_script(const running_script &) = delete;
	running_script &operator=(const running_script &) = delete;
};

struct python_script_state *state_of(vek_script_t *script)
{
	// Works only while base is the first member of python_script_state, since the pointer is
	// reinterpreted without any offset.
	return reinterpret_cast<struct python_script_state *>(script);
}

// Returns a new one-element tuple the caller must release, or null. The tuple takes its own
// reference to the settings object, so the local one is dropped here.
PyObject *settings_args(struct python_script_state *data, const char *func)
{
	PyObject *settings = py_from_ptr("vek_data_t *", data->base.settings, func, __LINE__);
	if (!settings)
		return nullptr;
	PyObject *args = py.Py_BuildValue("(O)", settings);
	py.Py_DecRef(settings);
	return args;
}

/* Calls fn with the settings; a failure is logged with `name`. */
void call_with_settings(struct python_script_state *data, PyObject *fn, const char *name)
{
	PyObject *args = settings_args(data, name);
	if (args) {
		py_decref(py.PyObject_CallObject(fn, args));
		py.Py_DecRef(args);
	}
	// Outside the if, so that a failed conversion of the settings is reported as well as an
	// exception from fn.
	py_error_in(name);
}

/* The module's attribute, or null with the lookup error cleared. */
PyObject *attribute(PyObject *module, const char *name)
{
	// Entry points are optional. A missing one raises an exception that, if left pending, a later
	// py_error_in would blame on unrelated code. A non-null result is a new reference for the
	// caller to release.
	PyObject *attr = py.PyObject_GetAttrString(module, name);
	if (!attr)
		py.PyErr_Clear();
	return attr;
}

PyObject *script_path(PyObject *self, PyObject *)
{
	// self is the module bound in add_module_attributes, so each script reads its own folder
	// although they share one method definition.
	return py.PyObject_GetAttrString(self, "__script_dir__");
}

// Static because the interpreter keeps a pointer to the definition for as long as a function
// object made from it lives.
PyMethodDef script_path_def = {"script_path", script_path, METH_NOARGS, "Gets the script path"};

bool add_module_attributes(struct python_script_state *data, PyObject *module)
{
	// PyModule_AddObject takes over a reference only when it succeeds. The extra one keeps the
	// global py_vekpython valid, and the failure branch gives it back.
	Py_INCREF(py_vekpython);
	if (py.PyModule_AddObject(module, "vekpython", py_vekpython) != 0) {
		py.Py_DecRef(py_vekpython);
		py_error_in("load_python_script");
		return false;
	}
	if (py_error_in("load_python_script"))
		return false;
	if (py.PyModule_AddStringConstant(module, "__script_dir__", data->dir.text) != 0 ||
	    py_error_in("load_python_script"))
		return false;
	// With no destructor the capsule does not own data; python_script_destroy frees it.
	PyObject *capsule = py.PyCapsule_New(data, nullptr, nullptr);
	if (!capsule || py.PyModule_AddObject(module, "__script_data__", capsule) != 0) {
		py_decref(capsule);
		py_error_in("load_python_script");
		return false;
	}
	if (py_error_in("load_python_script"))
		return false;

	// The dictionary is borrowed and must not be released, while the function is a new reference
	// that the dictionary adds to, so ours is dropped. The parentheses round PyCFunction_NewEx
	// stop a macro of that name from expanding.
	PyObject *dict = py.PyModule_GetDict(module);
	PyObject *fn = dict ? (py.PyCFunction_NewEx)(&script_path_def, module, nullptr) : nullptr;
	if (fn) {
		py.PyDict_SetItemString(dict, "script_path", fn);
		py.Py_DecRef(fn);
	}
	return true;
}

void call_entry_points(struct python_script_state *data, PyObject *module)
{
	// These references are held until unload_python_script drops them. Null means the script lacks
	// that function, which the callers test for.
	data->update = attribute(module, "script_update");
	data->save = attribute(module, "script_save");
	data->get_properties = attribute(module, "script_properties");

	// Runs before script_load, which receives the same settings object and so sees the defaults
	// already set.
	if (PyObject *defaults = attribute(module, "script_defaults")) {
		call_with_settings(data, defaults, "get_defaults");
		py.Py_DecRef(defaults);
	}

	if (PyObject *describe = attribute(module, "script_description")) {
		PyObject *desc = py.PyObject_CallObject(describe, nullptr);
		py_error_in("load_python_script");
		if (desc && PyUnicode_Check(desc)) {
			// The bytes object owns the text, so the description is copied out before it is
			// released.
			PyObject *utf8 = py.PyUnicode_AsUTF8String(desc);
			if (utf8)
				dstr_copy(&data->base.desc, PyBytes_AS_STRING(utf8));
			py_decref(utf8);
			py.PyErr_Clear();
		}
		py_decref(desc);
		py.Py_DecRef(describe);
	}

	if (PyObject *tick = attribute(module, "script_tick")) {
		pthread_mutex_lock(&tick_mutex);
		data->tick = tick;
		data->tick_failing = false;
		// Inserts at the head. prev_next_tick holds the address of whichever pointer leads to this
		// script: adding B before A makes first_tick B, B's next A, and A's prev_next_tick the
		// address of B's next. Unlinking then needs no search and no special case for the head.
		data->next_tick = first_tick;
		data->prev_next_tick = &first_tick;
		if (first_tick)
			first_tick->prev_next_tick = &data->next_tick;
		first_tick = data;
		pthread_mutex_unlock(&tick_mutex);
	}

	if (PyObject *load = attribute(module, "script_load")) {
		call_with_settings(data, load, "load_python_script");
		py.Py_DecRef(load);
	}
}

void log_load_overrun(struct python_script_state *data, python_bound_call *bound)
{
	if (bound->ran_over())
		scripting_log_line(&data->base, LOG_ERROR,
				   "Script '%s' ran longer than %d s while loading and was stopped",
				   data->base.file.text,
				   (int)(python_load_limit_ns / 1000000000ULL));
}

/* Under the interpreter lock. */
bool load_python_script(struct python_script_state *data)
{
	running_script running(data);
	// python_tick skips scripts with this flag, so a reload has to clear it for the new code to
	// tick.
	data->runaway = false;
	data->overrun = {};
	/* the UI thread waits for the load */
	python_bound_call bound(python_load_limit_ns);

	PyObject *module;
	// A module kept from an earlier load is executed again; importing by name would just return
	// the cached module. If this fails, data->module stays as it was and the next attempt takes
	// the same branch.
	if (data->module) {
		module = py.PyImport_ReloadModule(data->module);
	} else {
		PyObject *name = py.PyUnicode_FromString(data->module_name.text);
		module = name ? py.PyImport_Import(name) : nullptr;
		py_decref(name);
	}
	if (!module) {
		py_error_in("load_python_script");
		log_load_overrun(data, &bound);
		return false;
	}
	if (!add_module_attributes(data, module)) {
		py.Py_DecRef(module);
		return false;
	}
	call_entry_points(data, module);
	log_load_overrun(data, &bound);

	// Both import paths return a new reference, even when a reload yields the same module object,
	// so the old one is released before the new one is stored.
	py_decref(data->module);
	data->module = module;
	return true;
}

void load_and_update(struct python_script_state *data)
{
	{
		interpreter_lock gil;
		if (!data->module)
			add_to_python_path(data->dir.text);
		data->base.loaded = load_python_script(data);
	}
	if (!data->base.loaded)
		return;
	blog(LOG_INFO, "[vek-scripting]: Loaded python script: %s", data->base.file.text);
	// Called after the block above has released the interpreter lock, as the update takes its own.
	// Null settings mean the stored ones are passed unchanged.
	python_script_update(&data->base, nullptr);
}

void drop(PyObject **obj)
{
	py_decref(*obj);
	*obj = nullptr;
}

// Stops new calls first, then drops the entry points, and runs script_unload last. The module
// reference stays, both for that lookup and for a later reload.
void unload_python_script(struct python_script_state *data)
{
	if (!data->base.loaded || !vek_scripting_python_loaded())
		return;

	{
		interpreter_lock gil;
		script_hooks_mark_removed(data->first_hook);
	}

	// Non-null only while the script is in the tick list. python_tick holds the mutex for its
	// whole walk, so unlinking waits for the walk to end, and the tick function is dropped only
	// afterwards.
	if (data->prev_next_tick) {
		pthread_mutex_lock(&tick_mutex);
		*data->prev_next_tick = data->next_tick;
		if (data->next_tick)
			data->next_tick->prev_next_tick = data->prev_next_tick;
		data->next_tick = nullptr;
		data->prev_next_tick = nullptr;
		pthread_mutex_unlock(&tick_mutex);
	}

	{
		interpreter_lock gil;
		drop(&data->tick);
		drop(&data->save);
		drop(&data->update);
		drop(&data->get_properties);
		python_hooks_detach(data);

		running_script running(data);
		if (PyObject *unload = attribute(data->module, "script_unload")) {
			py_decref(py.PyObject_CallObject(unload, nullptr));
			py_error_in("unload_python_script");
			py.Py_DecRef(unload);
		}
	}
	data->base.loaded = false;
	blog(LOG_INFO, "[vek-scripting]: Unloaded python script: %s", data->base.file.text);
}

} // namespace

PyObject *py_vekpython = nullptr;

// Call with the interpreter lock held. A null or empty folder and one already added count as
// success. Folders are compared as exact text, so "a" and "a/" would be two entries.
bool add_to_python_path(const char *folder)
{
	if (!folder || !*folder)
		return true;
	for (size_t i = 0; i < path_list.num; i++)
		if (strcmp(path_list.array[i], folder) == 0)
			return true;

	if (py.PyRun_SimpleStringFlags("import sys", nullptr) != 0 ||
	    py_error_in("add_to_python_path"))
		return false;
	// A borrowed reference, so path is not released. The list takes its own reference to text,
	// which is why that one is.
	PyObject *path = py.PySys_GetObject("path");
	if (py_error_in("add_to_python_path") || !path)
		return false;
	PyObject *text = py.PyUnicode_FromString(folder);
	if (text)
		py.PyList_Append(path, text);
	py_decref(text);
	if (py_error_in("add_to_python_path"))
		return false;
	// path_list owns this copy until python_host_free.
	char *copy = bstrdup(folder);
	da_push_back(path_list, &copy);
	return true;
}

void python_host_start(void)
{
	da_init(path_list);
	pthread_mutex_init(&tick_mutex, nullptr);
	first_tick = nullptr;
	script_timers_init(&python_timers);
	part_started = true;
}

void python_host_stop_locks(void)
{
	// Makes a second call, or a call without a start, do nothing, so the mutex is never destroyed
	// twice.
	if (!part_started)
		return;
	pthread_mutex_destroy(&tick_mutex);
	script_timers_free(&python_timers);
	part_started = false;
}

void python_host_free(void)
{
	for (size_t i = 0; i < path_list.num; i++)
		bfree(path_list.array[i]);
	da_free(path_list);
	dstr_free(&log_buffer);
}

void python_tick(void *, float seconds)
{
	uint64_t frame_time = vek_get_video_frame_time();

	// A short look taken alone, so frames without ticking scripts skip the interpreter lock. The
	// mutex is released again because the interpreter lock must be taken first. If the list
	// empties in between, the loop below simply runs zero times.
	pthread_mutex_lock(&tick_mutex);
	bool ticking = first_tick != nullptr;
	pthread_mutex_unlock(&tick_mutex);

	if (ticking) {
		interpreter_lock gil;
		// One argument tuple serves every script in this frame.
		PyObject *args = py.Py_BuildValue("(f)", (double)seconds);
		pthread_mutex_lock(&tick_mutex);
		for (struct python_script_state *data = first_tick; data; data = data->next_tick) {
			if (data->runaway)
				continue;
			running_script running(data);
			python_bound_call bound(python_graphics_limit_ns);
			const uint64_t start = os_gettime_ns();
			// For example, a tick failing in frames 1 to 3 is logged in frame 1 only; a success in
			// frame 4 resets the flag, so a failure in frame 5 is logged again.
			py_decref(py.PyObject_CallObject(data->tick, args));
			python_graphics_call_ended(data, &bound, start);
			/* once per failing spell: a tick fails again every frame */
			if (!py.PyErr_Occurred())
				data->tick_failing = false;
			else if (data->tick_failing)
				py.PyErr_Clear();
			else
				data->tick_failing = py_error_in("python_tick");
		}
		pthread_mutex_unlock(&tick_mutex);
		py_decref(args);
	}

	// Runs even when no script ticks, and after both locks are released.
	script_timers_run(&python_timers, frame_time);
}

// Appends text to the shared buffer and hands out each complete line. The level and script passed
// on are those of the call that completes the line, even if earlier pieces came from another.
PyObject *python_script_log(PyObject *args, bool line_end)
{
	int level;
	const char *text;
	if (!py.PyArg_ParseTuple(args, "is:py_script_log_internal", &level, &text))
		return nullptr;
	/* A line logged while a line is being handed out (the log callback
	 * printing) would reorder the buffer. */
	if (log_guard)
		return py_none();
	log_guard = true;

	if (*text)
		dstr_cat(&log_buffer, text);
	if (line_end)
		dstr_cat(&log_buffer, "\n");

	vek_script_t *script = cur_python_script ? &cur_python_script->base : nullptr;
	size_t start = 0;
	// With "a\nb" buffered, "a" is logged and start becomes 2; no further line end is found, so
	// the first two characters are removed and "b" waits. With "a\n", start reaches the length and
	// the buffer is freed.
	while (log_buffer.text && start < log_buffer.length) {
		char *end = strchr(log_buffer.text + start, '\n');
		if (!end)
			break;
		*end = 0;
		// The text goes through "%s" so that percent signs in it are not read as formatting.
		scripting_log_line(script, level, "%s", log_buffer.text + start);
		start = (size_t)(end - log_buffer.text) + 1;
	}
	if (start >= log_buffer.length)
		dstr_free(&log_buffer);
	else if (start)
		dstr_remove(&log_buffer, 0, start);

	log_guard = false;
	return py_none();
}

vek_script_t *python_script_create(const char *path, vek_data_t *settings)
{
	auto *data =
	    static_cast<struct python_script_state *>(bmalloc(sizeof(struct python_script_state)));
	// Later code relies on the zeroes: null entry points, module and tick links mean absent, and
	// the dstr members start out empty.
	memset(data, 0, sizeof(*data));
	data->base.type = VEK_SCRIPT_LANG_PYTHON;

	struct dstr fixed = {};
	dstr_copy(&fixed, path);
	dstr_replace(&fixed, "\\", "/");
	scripting_split_path(&data->base, fixed.text, &data->dir);
	dstr_free(&fixed);

	data->base.settings = vek_data_create();
	if (settings)
		vek_data_apply(data->base.settings, settings);

	/* Only the final ".py" goes: a name that still holds a dot would import
	 * the module of its first part, another file or a library's. */
	const char *file = data->base.file.text;
	size_t len = strlen(file);
	// "tool.py" has 7 characters, so 4 are copied, giving "tool". "a.b.py" gives "a.b" and is
	// refused below, as is a name of three characters or fewer, which leaves nothing.
	dstr_ncopy(&data->module_name, file, len > 3 ? len - 3 : 0);
	if (!data->module_name.text || strchr(data->module_name.text, '.') ||
	    !*data->module_name.text) {
		blog(LOG_WARNING,
		     "[vek-scripting]: Python script '%s' not loaded: its module name holds a dot",
		     file);
		// The empty name makes python_script_reload skip this script for good. The caller still
		// gets a valid, unloaded script to destroy.
		dstr_free(&data->module_name);
		return &data->base;
	}

	// Without a running interpreter the script is returned unloaded but keeps its module name, so
	// a later reload can load it.
	if (vek_scripting_python_loaded())
		load_and_update(data);
	return &data->base;
}

bool python_script_reload(vek_script_t *script)
{
	struct python_script_state *data = state_of(script);
	// Does nothing for a script that is not loaded, so a reload also serves to retry one whose
	// load failed.
	unload_python_script(data);
	scripting_defer_wait();
	if (vek_scripting_python_loaded() && !script->loaded && data->module_name.text)
		load_and_update(data);
	return script->loaded;
}

/* Until no other thread runs the script's code; the interpreter lock, if
 * this thread holds it, is let go meanwhile so that those calls can end.
 * Their hooks are marked removed first, so no new call begins. */
void wait_for_other_calls(struct python_script_state *data)
{
	while (__atomic_load_n(&data->calls_running, __ATOMIC_ACQUIRE) > 0) {
		const bool held = vek_scripting_python_loaded() && py.PyGILState_Check();
		PyThreadState *state = held ? py.PyEval_SaveThread() : nullptr;
		os_sleep_ms(1);
		if (state)
			py.PyEval_RestoreThread(state);
	}
}

void python_script_destroy(vek_script_t *script)
{
	struct python_script_state *data = state_of(script);
	unload_python_script(data);
	// Has to come before the module and data are released, since a call still running on another
	// thread uses both.
	wait_for_other_calls(data);
	if (vek_scripting_python_loaded() && data->module) {
		interpreter_lock gil;
		drop(&data->module);
	}
	dstr_free(&data->base.path);
	dstr_free(&data->base.file);
	dstr_free(&data->base.desc);
	dstr_free(&data->dir);
	dstr_free(&data->module_name);
	vek_data_release(data->base.settings);
	bfree(data);
}

void python_script_update(vek_script_t *script, vek_data_t *settings)
{
	struct python_script_state *data = state_of(script);
	if (!script->loaded || !vek_scripting_python_loaded() || !data->update)
		return;
	if (settings)
		vek_data_apply(script->settings, settings);

	// Locals are destroyed in reverse order: the running script is restored, then the interpreter
	// lock is released, and the call scope ends last.
	script_call_scope call(script);
	interpreter_lock gil;
	running_script running(data);
	PyObject *args = settings_args(data, "vek_python_script_update");
	if (args) {
		py_decref(py.PyObject_CallObject(data->update, args));
		py.Py_DecRef(args);
		py_error_in("vek_python_script_update");
	}
}

void python_script_save(vek_script_t *script)
{
	struct python_script_state *data = state_of(script);
	if (!script->loaded || !vek_scripting_python_loaded() || !data->save)
		return;

	script_call_scope call(script);
	interpreter_lock gil;
	running_script running(data);
	PyObject *args = settings_args(data, "vek_python_script_save");
	if (args) {
		py_decref(py.PyObject_CallObject(data->save, args));
		py.Py_DecRef(args);
		py_error_in("vek_python_script_save");
	}
}

vek_properties_t *python_script_get_properties(vek_script_t *script)
{
	struct python_script_state *data = state_of(script);
	// Null tells the caller there are no properties, whether the script is unloaded, has no
	// script_properties, or fails below.
	if (!script->loaded || !vek_scripting_python_loaded() || !data->get_properties)
		return nullptr;

	script_call_scope call(script);
	interpreter_lock gil;
	running_script running(data);
	PyObject *result = py.PyObject_CallObject(data->get_properties, nullptr);
	if (py_error_in("vek_python_script_get_properties") || !result) {
		py_decref(result);
		return nullptr;
	}
	// The native pointer is read out while result still holds the wrapper, which is released only
	// afterwards. A failed conversion yields null.
	void *props = nullptr;
	if (!py_to_ptr(result, "vek_properties_t *", &props, "vek_python_script_get_properties",
		       __LINE__))
		props = nullptr;
	py.Py_DecRef(result);
	return static_cast<vek_properties_t *>(props);
}
