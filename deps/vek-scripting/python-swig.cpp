/* Typed objects of the Python binding: the binding's SWIG type table, read
 * from the capsule it publishes, and objects carrying a pointer and its
 * type. Everything here runs under the interpreter lock. */

#include "python-runtime.hpp"

#define SWIG_TYPE_TABLE vekpython
#include "swiglabels.swg"
#include "swigrun.swg"

#include <cstring>

namespace
{

/* The binding's object layouts; SWIG's runtime recognises an object by its
 * type's name and reads these fields. */
struct swig_py_object {
	PyObject_HEAD void *ptr;
	swig_type_info *ty;
	int own;
	PyObject *next;
};

struct swig_py_client_data {
	PyObject *klass;
	PyObject *newraw;
	PyObject *newargs;
	PyObject *destroy;
	int delargs;
	int implicitconv;
	PyTypeObject *pytype;
};

swig_module_info *type_table = nullptr;
PyObject *this_name = nullptr;
PyTypeObject pointer_type = {PyVarObject_HEAD_INIT(nullptr, 0)};
bool pointer_type_ready = false;

const char capsule_name[] =
    "swig_runtime_data" SWIG_RUNTIME_VERSION ".type_pointer_capsule" SWIG_TYPE_TABLE_NAME;

/* A failed fetch is cleared; the next conversion tries again. */
swig_type_info *find_type(const char *type)
{
	if (!type_table) {
		type_table = static_cast<swig_module_info *>(py.PyCapsule_Import(capsule_name, 0));
		if (!type_table) {
			py.PyErr_Clear();
			return nullptr;
		}
	}
	return SWIG_TypeQueryModule(type_table, type_table, type);
}

void pointer_dealloc(PyObject *self)
{
	auto *sobj = reinterpret_cast<swig_py_object *>(self);
	py_decref(sobj->next);
	py.PyObject_Free(self);
}

bool is_pointer_object(PyObject *obj)
{
	return strcmp(Py_TYPE(obj)->tp_name, "SwigPyObject") == 0;
}

/* The pointer object of a binding object: itself, or its "this". */
swig_py_object *pointer_object(PyObject *obj)
{
	for (int depth = 0; obj && depth < 4; depth++) {
		if (is_pointer_object(obj))
			return reinterpret_cast<swig_py_object *>(obj);
		if (!this_name)
			this_name = py.PyUnicode_FromString("this");
		PyObject *inner = this_name ? py.PyObject_GetAttr(obj, this_name) : nullptr;
		if (!inner) {
			py.PyErr_Clear();
			return nullptr;
		}
		/* The owner keeps its "this" alive. */
		py.Py_DecRef(inner);
		obj = inner;
	}
	return nullptr;
}

PyObject *new_pointer_object(swig_type_info *info, void *ptr)
{
	if (!pointer_type_ready) {
		pointer_type.tp_name = "SwigPyObject";
		pointer_type.tp_basicsize = sizeof(swig_py_object);
		pointer_type.tp_dealloc = pointer_dealloc;
		pointer_type.tp_getattro = py.PyObject_GenericGetAttr;
		pointer_type.tp_flags = Py_TPFLAGS_DEFAULT;
		pointer_type.tp_doc = "Swig object carries a C/C++ instance pointer";
		if (py.PyType_Ready(&pointer_type) < 0)
			return nullptr;
		pointer_type_ready = true;
	}
	auto *sobj = reinterpret_cast<swig_py_object *>(py._PyObject_New(&pointer_type));
	if (!sobj)
		return nullptr;
	sobj->ptr = ptr;
	sobj->ty = info;
	sobj->own = 0;
	sobj->next = nullptr;

	auto *client = static_cast<swig_py_client_data *>(info->clientdata);
	if (!client || !client->newraw)
		return reinterpret_cast<PyObject *>(sobj);
	/* A class of the binding: its proxy, holding the pointer object. */
	PyObject *inst = py.PyObject_Call(client->newraw, client->newargs, nullptr);
	if (!this_name)
		this_name = py.PyUnicode_FromString("this");
	if (inst && py.PyObject_SetAttr(inst, this_name, reinterpret_cast<PyObject *>(sobj)) < 0) {
		py.Py_DecRef(inst);
		inst = nullptr;
	}
	py.Py_DecRef(reinterpret_cast<PyObject *>(sobj));
	if (!inst)
		py.PyErr_Clear();
	return inst;
}

} // namespace

bool py_to_ptr(PyObject *obj, const char *type, void **out, const char *func, int line)
{
	swig_type_info *info = find_type(type);
	if (!info) {
		blog(LOG_WARNING, "[Python] %s:%d: SWIG could not find type: %s%s%s", func, line,
		     "", "", type);
		return false;
	}
	if (obj == PY_NONE) {
		*out = nullptr;
		return true;
	}
	swig_py_object *sobj = obj ? pointer_object(obj) : nullptr;
	swig_cast_info *cast = nullptr;
	if (sobj && sobj->ty != info)
		cast = SWIG_TypeCheckStruct(sobj->ty, info);
	if (!sobj || (sobj->ty != info && !cast)) {
		blog(LOG_WARNING,
		     "[Python] %s:%d: SWIG failed to convert python object to vek object: %s%s%s",
		     func, line, "", "", type);
		return false;
	}
	int new_memory = 0;
	*out = cast ? SWIG_TypeCast(cast, sobj->ptr, &new_memory) : sobj->ptr;
	return true;
}

PyObject *py_from_ptr(const char *type, void *ptr, const char *func, int line)
{
	swig_type_info *info = find_type(type);
	if (!info) {
		blog(LOG_WARNING, "[Python] %s:%d: SWIG could not find type: %s%s%s", func, line,
		     "", "", type);
		return nullptr;
	}
	if (!ptr)
		return py_none();
	PyObject *obj = new_pointer_object(info, ptr);
	if (!obj) {
		blog(LOG_WARNING,
		     "[Python] %s:%d: SWIG failed to convert vek object to python object: %s%s%s",
		     func, line, "", "", type);
		return nullptr;
	}
	return obj;
}

void py_swig_reset(void)
{
	py_decref(this_name);
	this_name = nullptr;
	type_table = nullptr;
}
