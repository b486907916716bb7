#pragma once

/* The Python runtime, bound by name at run time. Python's headers give the
 * types only; every call goes through `py`, whose entry points are filled
 * when a runtime library is found (the library is linked with -z defs, so a
 * direct call does not build). Nothing here may be called before
 * vek_scripting_python_loaded() is true, and only under the interpreter
 * lock, except where a function says otherwise. */

#include "scripting-internal.hpp"
#include "script-hooks.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <Python.h>
#pragma GCC diagnostic pop

/* name, and the minors of 3 for which the runtime must export it. */
#define VEK_PY_SYMBOLS(X)                                                                          \
	X(PyType_Ready, true)                                                                      \
	X(PyObject_GenericGetAttr, true)                                                           \
	X(PyObject_IsTrue, true)                                                                   \
	X(Py_DecRef, true)                                                                         \
	X(PyObject_Malloc, true)                                                                   \
	X(PyObject_Free, true)                                                                     \
	X(PyObject_Init, true)                                                                     \
	X(PyUnicode_FromFormat, true)                                                              \
	X(PyUnicode_Concat, true)                                                                  \
	X(PyLong_FromVoidPtr, true)                                                                \
	X(PyLong_FromLong, true)                                                                   \
	X(PyBool_FromLong, true)                                                                   \
	X(PyGILState_Ensure, true)                                                                 \
	X(PyGILState_GetThisThreadState, true)                                                     \
	X(PyErr_SetString, true)                                                                   \
	X(PyErr_Occurred, true)                                                                    \
	X(PyErr_Fetch, true)                                                                       \
	X(PyErr_Restore, true)                                                                     \
	X(PyErr_WriteUnraisable, true)                                                             \
	X(PyArg_UnpackTuple, true)                                                                 \
	X(Py_BuildValue, true)                                                                     \
	X(PyRun_SimpleStringFlags, true)                                                           \
	X(PyErr_Print, true)                                                                       \
	X(Py_SetPythonHome, true)                                                                  \
	X(Py_SetProgramName, true)                                                                 \
	X(Py_Initialize, true)                                                                     \
	X(Py_Finalize, true)                                                                       \
	X(Py_IsInitialized, true)                                                                  \
	X(PyEval_InitThreads, minor < 7)                                                           \
	X(PyEval_ThreadsInitialized, minor < 7)                                                    \
	X(PyEval_ReleaseThread, true)                                                              \
	X(PySys_SetArgv, true)                                                                     \
	X(PyImport_ImportModule, true)                                                             \
	X(PyObject_CallFunctionObjArgs, true)                                                      \
	X(_Py_NotImplementedStruct, true)                                                          \
	X(PyExc_TypeError, true)                                                                   \
	X(PyExc_RuntimeError, true)                                                                \
	X(PyObject_GetAttr, true)                                                                  \
	X(PyUnicode_FromString, true)                                                              \
	X(PyDict_New, true)                                                                        \
	X(PyDict_GetItemString, true)                                                              \
	X(PyDict_SetItemString, true)                                                              \
	X(PyCFunction_NewEx, true)                                                                 \
	X(PyCMethod_New, minor > 8)                                                                \
	X(PyModule_GetDict, true)                                                                  \
	X(PyModule_GetNameObject, true)                                                            \
	X(PyModule_AddObject, true)                                                                \
	X(PyModule_AddStringConstant, true)                                                        \
	X(PyImport_Import, true)                                                                   \
	X(PyObject_CallObject, true)                                                               \
	X(_Py_FalseStruct, true)                                                                   \
	X(_Py_TrueStruct, true)                                                                    \
	X(PyGILState_Release, true)                                                                \
	X(PyList_Append, true)                                                                     \
	X(PySys_GetObject, true)                                                                   \
	X(PyImport_ReloadModule, true)                                                             \
	X(PyObject_GetAttrString, true)                                                            \
	X(PyCapsule_New, true)                                                                     \
	X(PyCapsule_GetPointer, true)                                                              \
	X(PyArg_ParseTuple, true)                                                                  \
	X(PyFunction_Type, true)                                                                   \
	X(PyObject_SetAttr, true)                                                                  \
	X(_PyObject_New, true)                                                                     \
	X(PyCapsule_Import, true)                                                                  \
	X(PyErr_Clear, true)                                                                       \
	X(PyObject_Call, true)                                                                     \
	X(PyList_New, true)                                                                        \
	X(PyList_Size, true)                                                                       \
	X(PyList_GetItem, true)                                                                    \
	X(PyUnicode_AsUTF8String, true)                                                            \
	X(PyLong_FromUnsignedLongLong, true)                                                       \
	X(PyArg_VaParse, true)                                                                     \
	X(_Py_NoneStruct, true)                                                                    \
	X(PyTuple_New, true)                                                                       \
	X(PyType_GetFlags, minor > 8)                                                              \
	X(PyThreadState_SetAsyncExc, true)                                                         \
	X(PyGILState_Check, true)                                                                  \
	X(PyEval_SaveThread, true)                                                                 \
	X(PyEval_RestoreThread, true)                                                              \
	X(PyExc_KeyboardInterrupt, true)

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
/* One entry point per symbol; for the data symbols, the object's address. */
struct python_api {
#define VEK_PY_ENTRY(name, cond) decltype(&::name) name;
	VEK_PY_SYMBOLS(VEK_PY_ENTRY)
#undef VEK_PY_ENTRY
};
#pragma GCC diagnostic pop

extern struct python_api py;

/* The objects behind the data symbols. */
#define PY_NONE (py._Py_NoneStruct)
#define PY_TRUE (reinterpret_cast<PyObject *>(py._Py_TrueStruct))
#define PY_FALSE (reinterpret_cast<PyObject *>(py._Py_FalseStruct))

static inline void py_decref(PyObject *obj)
{
	if (obj)
		py.Py_DecRef(obj);
}

static inline PyObject *py_none(void)
{
	Py_INCREF(PY_NONE);
	return PY_NONE;
}

/* "[Python] Python failure in %s:%d:" and the printed error (which the
 * start-up text routes to the script log) when an error is pending; true
 * when one was. */
bool py_error_(const char *func, int line);
#define py_error() py_error_(__func__, __LINE__)
#define py_error_in(name) py_error_(name, __LINE__)

/* Finds and binds the runtime: 3.11, then 3.10 down to 3.6, in the lib/
 * and multiarch library folders of home (or, for a venv, of the
 * installation its pyvenv.cfg names), or through the dynamic loader when
 * home is empty. Logs and fails
 * as the loader's messages say. UI thread. */
bool import_python_runtime(const char *home, int *major, int *minor);

/* The binding module, from its import to host stop. */
extern PyObject *py_vekpython;

/* Python host (python-host.cpp), shared with the runtime and hooks. */
/* Under the interpreter lock; false only after a pending error. */
bool add_to_python_path(const char *folder);
/* The host tick: script ticks, then timers. Graphics thread. */
void python_tick(void *param, float seconds);
/* The functions added to vekpython, null-terminated: the host's own
 * (python-hooks.cpp) and the front end's (python-frontend.cpp). */
extern PyMethodDef python_host_functions[];
extern PyMethodDef python_frontend_functions[];
/* script_log (line_end) and script_log_no_endl: the line-buffered log. */
PyObject *python_script_log(PyObject *args, bool line_end);
/* Frees the search-path list and the log buffer; at host stop. */
void python_host_free(void);
/* Destroys the tick and timer locks once, when the part was started. */
void python_host_stop_locks(void);

/* One call into Python bounded in time, made and ended under the
 * interpreter lock on the calling thread: past its bound the watchdog
 * raises KeyboardInterrupt in it, and again every 100 ms until it returns. */
struct python_bound_call {
	unsigned long thread;
	uint64_t deadline; /* the watchdog's next look; under its mutex */
	bool due = false;  /* an exception is to be raised; under its mutex */
	bool told = false; /* one was; under its mutex */
	explicit python_bound_call(uint64_t limit_ns);
	~python_bound_call();
	/* Whether the call was told to stop. */
	bool ran_over();
	python_bound_call(const python_bound_call &) = delete;
	python_bound_call &operator=(const python_bound_call &) = delete;
};
/* The bound of a call from the graphics thread, and of a script's load. */
constexpr uint64_t python_graphics_limit_ns = 2000000000ULL;
constexpr uint64_t python_load_limit_ns = 5000000000ULL;
/* After a graphics thread call: whether it was stopped; the first time
 * the script is marked runaway and that is logged. Null call: false. */
bool python_call_stopped(struct python_script_state *data, python_bound_call *call);
/* After a graphics thread call that began at start (os_gettime_ns): the
 * bound, then the frame overrun; either marks the script runaway. */
void python_graphics_call_ended(struct python_script_state *data, python_bound_call *call,
				uint64_t start);
/* The watchdog thread: started with the interpreter, stopped (joined)
 * before it is finalised, without the interpreter lock held. */
void python_bound_start(void);
void python_bound_stop(void);

/* A Python script; the record the exports of vek-scripting.h point at. */
struct python_script_state {
	vek_script_t base;
	struct dstr dir;         /* folder, with its trailing "/" */
	struct dstr module_name; /* the file name without its final ".py" */
	PyObject *module;        /* kept across unloads; a reload re-imports it */
	/* entry points, null when absent; dropped at unload */
	PyObject *save;
	PyObject *update;
	PyObject *get_properties;
	struct script_hook *first_hook; /* under the interpreter lock */
	PyObject *tick;
	/* the last script_tick failed: its error is printed once until it
	 * succeeds (under the interpreter lock) */
	bool tick_failing;
	/* a call from the graphics thread ran past its bound: the graphics
	 * thread calls the script no more until it is loaded again (under
	 * the interpreter lock) */
	bool runaway;
	/* the graphics thread's calls' time over the frame (under the
	 * interpreter lock) */
	struct script_overrun overrun;
	/* calls of the script's code running on any thread (atomic): the
	 * interpreter lock is let go mid-call, so another thread's destroy
	 * waits for them before the record goes */
	int calls_running;
	/* tick list links, guarded by the tick list's mutex */
	struct python_script_state *next_tick;
	struct python_script_state **prev_next_tick;
};

/* A Python hook: the function, kept until the host stops. */
struct python_hook {
	struct script_hook base;
	PyObject *func;
};

/* The script whose code runs and the hook being called; read and written
 * only under the interpreter lock. */
extern struct python_script_state *cur_python_script;
extern struct script_hook *cur_python_hook;

/* Typed objects through the binding's type table (python-swig.cpp). */
bool py_to_ptr(PyObject *obj, const char *type, void **out, const char *func, int line);
/* A new reference; null (after the conversion message) on failure. Null
 * ptr gives None. */
PyObject *py_from_ptr(const char *type, void *ptr, const char *func, int line);
/* Drops the host's own object type; at host stop, before finalising. */
void py_swig_reset(void);

/* Hooks (python-hooks.cpp). */
/* The Python timers: run on the graphics thread once per frame, the list's
 * mutex taken before the interpreter lock. */
extern struct script_timer_list python_timers;
/* Detaches every hook of the script (their function references stay).
 * Under the interpreter lock. */
void python_hooks_detach(struct python_script_state *data);
/* The front-end callback functions, hooks of the running script. */
PyObject *python_frontend_add_event_callback(PyObject *self, PyObject *args);
PyObject *python_frontend_add_save_callback(PyObject *self, PyObject *args);
PyObject *python_frontend_remove_event_callback(PyObject *self, PyObject *args);
PyObject *python_frontend_remove_save_callback(PyObject *self, PyObject *args);
/* RuntimeError "No active script, report this to Zarvik" when no script
 * runs; false then. */
bool python_require_script(void);

/* Counts one running call of data's code for as long as it lives. */
struct python_call_count {
	struct python_script_state *data;
	explicit python_call_count(struct python_script_state *d) : data(d)
	{
		if (data)
			__atomic_add_fetch(&data->calls_running, 1, __ATOMIC_ACQ_REL);
	}
	~python_call_count()
	{
		if (data)
			__atomic_sub_fetch(&data->calls_running, 1, __ATOMIC_ACQ_REL);
	}
	python_call_count(const python_call_count &) = delete;
	python_call_count &operator=(const python_call_count &) = delete;
};
