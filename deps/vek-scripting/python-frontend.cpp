/* The front-end functions of vekpython: scenes, transitions, collections
 * and profiles through the front-end API, converted to Python objects. Each
 * runs under the interpreter lock its caller holds, which the UI thread
 * takes for the scripts' event callbacks. None of these calls waits for the
 * UI thread (see lua-frontend.cpp), so the lock is kept across them. */

#include "python-runtime.hpp"

#include <vek-frontend-api.h>

namespace
{

/* A list of str; texts that do not decode are left out. The array is
 * freed. */
PyObject *names_list(char **names)
{
	// When the list cannot be made, the loop is skipped, the array is still freed, and null goes
	// back with Python's exception raised. A null array gives an empty list.
	PyObject *list = py.PyList_New(0);
	for (size_t i = 0; list && names && names[i]; i++) {
		PyObject *text = py.PyUnicode_FromString(names[i]);
		if (!text) {
			// The error must be cleared before going on: returning a list with an exception still
			// set makes Python raise a SystemError.
			py.PyErr_Clear();
			continue;
		}
		py.PyList_Append(list, text);
		// PyList_Append takes its own reference, so the one from PyUnicode_FromString is dropped
		// here.
		py.Py_DecRef(text);
	}
	bfree(names);
	return list;
}

/* A list of the sources, whose references pass to the script; one that
 * cannot be wrapped is released. */
PyObject *sources_list(void (*get)(struct vek_frontend_source_list *), const char *func)
{
	struct vek_frontend_source_list list = {};
	get(&list);
	PyObject *result = py.PyList_New(0);
	// Without a result list the loop still runs, with obj null each time, so every source fetched
	// is released before null is returned.
	for (size_t i = 0; i < list.sources.num; i++) {
		vek_source_t *source = list.sources.array[i];
		PyObject *obj =
		    result ? py_from_ptr("vek_source_t *", source, func, __LINE__) : nullptr;
		if (obj) {
			py.PyList_Append(result, obj);
			// Only the wrapper's reference is dropped here. The source's own reference stays with
			// the script, which gives it back through source_list_release.
			py.Py_DecRef(obj);
		} else {
			vek_source_release(source);
		}
	}
	// Frees the array's storage only; by now each source was either handed over or released.
	da_free(list.sources);
	return result;
}

/* The source with its reference, or None after the conversion message
 * (also for no source) with the reference given back. */
PyObject *current_source(vek_source_t *source, const char *func)
{
	PyObject *obj = source ? py_from_ptr("vek_source_t *", source, func, __LINE__) : nullptr;
	if (obj)
		return obj;
	// A null source never reaches py_from_ptr, so the message for that case is written here.
	if (!source)
		blog(LOG_WARNING,
		     "[Python] %s:%d: SWIG failed to convert vek object to python object: %s%s%s",
		     func, __LINE__, "", "", "vek_source_t *");
	vek_source_release(source);
	return py_none();
}

PyObject *text_object(char *text)
{
	// PyUnicode_FromString copies the text, so it can be freed at once. No text gives an empty
	// str. Unlike in names_list, a text that does not decode returns null and leaves the exception
	// for the script.
	PyObject *obj = py.PyUnicode_FromString(text ? text : "");
	bfree(text);
	return obj;
}

// The part of format after the colon is the name Python puts in its argument errors. A wrong
// number of arguments raises an exception, while an object of the wrong type only skips the call
// to set and returns None.
PyObject *set_source(PyObject *args, const char *format, const char *func,
		     void (*set)(vek_source_t *))
{
	PyObject *obj;
	if (!py.PyArg_ParseTuple(args, format, &obj))
		return nullptr;
	void *ptr = nullptr;
	if (py_to_ptr(obj, "vek_source_t *", &ptr, func, __LINE__))
		set(static_cast<vek_source_t *>(ptr));
	return py_none();
}

PyObject *set_text(PyObject *args, const char *format, void (*set)(const char *))
{
	// The "s" format lends a pointer into the str object: it is not freed here and holds only
	// while args lives. None, or a str with a null character inside, raises an exception before
	// set is called.
	const char *text;
	if (!py.PyArg_ParseTuple(args, format, &text))
		return nullptr;
	set(text);
	return py_none();
}

PyObject *get_scene_names(PyObject *, PyObject *)
{
	return names_list(vek_frontend_get_scene_names());
}

PyObject *get_scenes(PyObject *, PyObject *)
{
	return sources_list(vek_frontend_get_scenes, "get_scenes");
}

PyObject *get_current_scene(PyObject *, PyObject *)
{
	return current_source(vek_frontend_get_current_scene(), "get_current_scene");
}

PyObject *set_current_scene(PyObject *, PyObject *args)
{
	return set_source(args, "O:set_current_scene", "set_current_scene",
			  vek_frontend_set_current_scene);
}

PyObject *get_transitions(PyObject *, PyObject *)
{
	return sources_list(vek_frontend_get_transitions, "get_transitions");
}

PyObject *get_current_transition(PyObject *, PyObject *)
{
	return current_source(vek_frontend_get_current_transition(), "get_current_transition");
}

PyObject *set_current_transition(PyObject *, PyObject *args)
{
	return set_source(args, "O:set_current_transition", "set_current_transition",
			  vek_frontend_set_current_transition);
}

PyObject *set_transition_duration(PyObject *, PyObject *args)
{
	// The "i" format raises an exception for a number outside the range of int; one within it is
	// passed on unchanged, negative values included.
	int ms;
	if (!py.PyArg_ParseTuple(args, "i:set_transition_duration", &ms))
		return nullptr;
	vek_frontend_set_transition_duration(ms);
	return py_none();
}

PyObject *get_transition_duration(PyObject *, PyObject *)
{
	return py.PyLong_FromLong(vek_frontend_get_transition_duration());
}

PyObject *get_scene_collections(PyObject *, PyObject *)
{
	return names_list(vek_frontend_get_scene_collections());
}

PyObject *get_current_scene_collection(PyObject *, PyObject *)
{
	return text_object(vek_frontend_get_current_scene_collection());
}

PyObject *set_current_scene_collection(PyObject *, PyObject *args)
{
	return set_text(args, "s:set_current_scene_collection",
			vek_frontend_set_current_scene_collection);
}

PyObject *get_profiles(PyObject *, PyObject *)
{
	return names_list(vek_frontend_get_profiles());
}

PyObject *get_current_profile(PyObject *, PyObject *)
{
	return text_object(vek_frontend_get_current_profile());
}

PyObject *set_current_profile(PyObject *, PyObject *args)
{
	return set_text(args, "s:set_current_profile", vek_frontend_set_current_profile);
}

} // namespace

// The getters are METH_VARARGS too and ignore their tuple, so surplus arguments raise no error.
// The save and event callback functions at the end create or remove hooks and are defined in
// python-hooks.cpp. The empty entry ends the table.
PyMethodDef python_frontend_functions[] = {
    {"vek_frontend_get_scene_names", get_scene_names, METH_VARARGS, nullptr},
    {"vek_frontend_get_scenes", get_scenes, METH_VARARGS, nullptr},
    {"vek_frontend_get_current_scene", get_current_scene, METH_VARARGS, nullptr},
    {"vek_frontend_set_current_scene", set_current_scene, METH_VARARGS, nullptr},
    {"vek_frontend_get_transitions", get_transitions, METH_VARARGS, nullptr},
    {"vek_frontend_get_current_transition", get_current_transition, METH_VARARGS, nullptr},
    {"vek_frontend_set_current_transition", set_current_transition, METH_VARARGS, nullptr},
    {"vek_frontend_set_transition_duration", set_transition_duration, METH_VARARGS, nullptr},
    {"vek_frontend_get_transition_duration", get_transition_duration, METH_VARARGS, nullptr},
    {"vek_frontend_get_scene_collections", get_scene_collections, METH_VARARGS, nullptr},
    {"vek_frontend_get_current_scene_collection", get_current_scene_collection, METH_VARARGS,
     nullptr},
    {"vek_frontend_set_current_scene_collection", set_current_scene_collection, METH_VARARGS,
     nullptr},
    {"vek_frontend_get_profiles", get_profiles, METH_VARARGS, nullptr},
    {"vek_frontend_get_current_profile", get_current_profile, METH_VARARGS, nullptr},
    {"vek_frontend_set_current_profile", set_current_profile, METH_VARARGS, nullptr},
    {"vek_frontend_remove_save_callback", python_frontend_remove_save_callback, METH_VARARGS,
     nullptr},
    {"vek_frontend_add_save_callback", python_frontend_add_save_callback, METH_VARARGS, nullptr},
    {"vek_frontend_remove_event_callback", python_frontend_remove_event_callback, METH_VARARGS,
     nullptr},
    {"vek_frontend_add_event_callback", python_frontend_add_event_callback, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};
