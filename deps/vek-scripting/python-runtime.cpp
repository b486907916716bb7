/* The Python runtime: found and bound by name, started once, stopped with
 * the host. Runs on the UI thread. */

#include "python-runtime.hpp"
#include "python-venv.hpp"

#include <util/utf8.h>

#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <link.h>
#include <sys/stat.h>
#include <string>

struct python_api py = {};

namespace
{

int version_major = 0;
int version_minor = 0;
void *runtime_lib = nullptr;
bool runtime_started = false;
/* The interpreter ran past the import of vekpython: host stop finalises it. */
bool runtime_initialised = false;
/* The interpreter came up but the binding did not import, or the
 * interpreter was finalised: it is not started again in this process. */
bool runtime_spent = false;
/* Py_SetPythonHome and Py_SetProgramName keep the pointer. */
wchar_t home_w[1024];
/* The file of the runtime library loaded, as the loader resolved it. */
std::string runtime_file;
/* The virtual environment chosen as home (with its trailing "/"), empty
 * for an installation prefix: the interpreter finds its pyvenv.cfg from
 * the program name, as a venv's own python would. */
std::string venv_folder;
/* The home as the interpreter gets it: "/" separators, none at its end. */
std::string home_folder;

const char startup_text[] = "import sys\n"
			    "import os\n"
			    "import vekpython\n"
			    "class stdout_logger(object):\n"
			    "\tdef write(self, message):\n"
			    "\t\tvekpython.script_log_no_endl(vekpython.LOG_INFO, message)\n"
			    "\tdef flush(self):\n"
			    "\t\tpass\n"
			    "class stderr_logger(object):\n"
			    "\tdef write(self, message):\n"
			    "\t\tvekpython.script_log_no_endl(vekpython.LOG_ERROR, message)\n"
			    "\tdef flush(self):\n"
			    "\t\tpass\n"
			    "os.environ['PYTHONUNBUFFERED'] = '1'\n"
			    "sys.stdout = stdout_logger()\n"
			    "sys.stderr = stderr_logger()\n";

bool bind_symbols(void *lib, int minor)
{
#define VEK_PY_BIND(name, cond)                                                                    \
	if (cond) {                                                                                \
		void *sym = dlsym(lib, #name);                                                     \
		if (!sym) {                                                                        \
			blog(LOG_WARNING, "[Python] Failed to import: %s", #name);                 \
			return false;                                                              \
		}                                                                                  \
		py.name = reinterpret_cast<decltype(py.name)>(sym);                                \
	}
	VEK_PY_SYMBOLS(VEK_PY_BIND)
#undef VEK_PY_BIND
	return true;
}

void add_functions(PyObject *module, PyMethodDef *table)
{
	PyObject *dict = py.PyModule_GetDict(module);
	PyObject *name = py.PyModule_GetNameObject(module);
	if (!dict || !name) {
		py_decref(name);
		return;
	}
	for (PyMethodDef *def = table; def->ml_name; def++) {
		/* Called through the pointer: 3.9's headers make the name a
		 * macro for PyCMethod_New, which older runtimes lack. */
		PyObject *func = (py.PyCFunction_NewEx)(def, module, name);
		if (func) {
			py.PyDict_SetItemString(dict, def->ml_name, func);
			py.Py_DecRef(func);
		}
	}
	py.Py_DecRef(name);
}

void release_interpreter_lock()
{
	py.PyEval_ReleaseThread(py.PyGILState_GetThisThreadState());
}

/* Steps after the runtime is bound; the interpreter lock is held from
 * Py_Initialize until the end. */
bool start_interpreter()
{
	/* A venv has no standard library of its own: as a home it would
	 * leave the interpreter without one. */
	if (!venv_folder.empty()) {
		const std::string program = venv_folder + "bin/python3";
		os_utf8_to_wcs(program.c_str(), 0, home_w, sizeof(home_w) / sizeof(home_w[0]));
		py.Py_SetProgramName(home_w);
	} else if (!home_folder.empty()) {
		os_utf8_to_wcs(home_folder.c_str(), 0, home_w, sizeof(home_w) / sizeof(home_w[0]));
		py.Py_SetPythonHome(home_w);
	}
	py.Py_Initialize();
	if (!py.Py_IsInitialized())
		return false;
	if (version_major == 3 && version_minor < 7) {
		py.PyEval_InitThreads();
		if (!py.PyEval_ThreadsInitialized())
			return false;
	}
	wchar_t empty[] = L"";
	wchar_t *argv[] = {empty};
	py.PySys_SetArgv(1, argv);

	struct dstr bin = {}, data = {};
	scripting_search_folders(&bin, &data);
	add_to_python_path(data.text);
	dstr_free(&bin);
	dstr_free(&data);

	py_vekpython = py.PyImport_ImportModule("vekpython");
	if (py_error_in("vek_scripting_load_python") || !py_vekpython) {
		blog(LOG_WARNING, "[Python] Error importing vekpython.py', unloading vek-python");
		release_interpreter_lock();
		blog(LOG_WARNING, "[Python] Failed to load python plugin");
		runtime_spent = true;
		python_host_stop();
		return false;
	}

	runtime_started = py.PyRun_SimpleStringFlags(startup_text, nullptr) == 0;
	py_error_in("vek_scripting_load_python");

	add_functions(py_vekpython, python_host_functions);
	py_error_in("vek_scripting_load_python");
	add_functions(py_vekpython, python_frontend_functions);
	py_error_in("vek_scripting_load_python");

	release_interpreter_lock();
	runtime_initialised = true;
	if (!runtime_started)
		return false;
	python_bound_start();
	vek_add_tick_callback(python_tick, nullptr);
	return true;
}

/* pyvenv.cfg is a few lines; more than this is not one. */
std::string read_config(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::string text(16384, '\0');
	in.read(text.data(), (std::streamsize)text.size());
	text.resize((size_t)in.gcount());
	return text;
}

/* The home folder with forward slashes and one trailing slash; empty when none. */
std::string home_base(const char *home)
{
	std::string base = home ? home : "";
	for (char &c : base)
		if (c == '\\')
			c = '/';
	if (!base.empty())
		base += '/';
	return base;
}

/* A venv's runtime is the one of the installation it was made from; then
 * the venv is noted in venv_folder. */
std::string runtime_prefix(const std::string &base)
{
	if (base.empty())
		return base;
	const std::string config = base + "pyvenv.cfg";
	std::string venv_home;
	struct stat st;
	/* a pipe in its place would block the UI thread */
	if (stat(config.c_str(), &st) == 0 && S_ISREG(st.st_mode))
		venv_home = python_venv::home_of_config(read_config(config));
	if (venv_home.empty())
		return base;
	std::string prefix = python_venv::prefix_of_home(venv_home);
	if (prefix.back() != '/')
		prefix += '/';
	venv_folder = base;
	blog(LOG_INFO, "[Python] Virtual environment %s made from %s", base.c_str(),
	     venv_home.c_str());
	return prefix;
}

/* Each candidate is one of the prefix's library folders and one version's
 * file name: the folder's own name is never rewritten. No prefix: the
 * loader's search path. */
void *open_runtime(const std::string &prefix, int *found)
{
	static const int minors[] = {11, 10, 9, 8, 7, 6};
	for (int m : minors) {
		std::string file = "libpython3." + std::to_string(m) + ".so.1.0";
		void *lib = nullptr;
		if (prefix.empty()) {
			lib = dlopen(file.c_str(), RTLD_NOW | RTLD_GLOBAL);
		} else {
			for (const std::string &folder : python_venv::library_folders(prefix)) {
				std::string path = folder + file;
				if (os_file_exists(path.c_str()))
					lib = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
				if (lib)
					break;
			}
		}
		if (lib) {
			*found = m;
			return lib;
		}
	}
	return nullptr;
}

} // namespace

bool py_error_(const char *func, int line)
{
	if (!py.PyErr_Occurred())
		return false;
	blog(LOG_WARNING, "[Python] Python failure in %s:%d:", func, line);
	py.PyErr_Print();
	return true;
}

bool import_python_runtime(const char *home, int *major, int *minor)
{
	if (!major || !minor) {
		blog(LOG_DEBUG, "[Python] Invalid python_version pointer provided.");
		return false;
	}

	const std::string base = home_base(home);
	venv_folder.clear();
	home_folder = base;
	while (home_folder.size() > 1 && home_folder.back() == '/')
		home_folder.pop_back();
	const std::string prefix = runtime_prefix(base);

	int found = 0;
	void *lib = open_runtime(prefix, &found);
	if (!lib) {
		blog(LOG_WARNING, "[Python] Could not load library: %s", base.c_str());
		venv_folder.clear();
		return false;
	}

	*major = 3;
	*minor = found;
	if (!bind_symbols(lib, found)) {
		py = {};
		dlclose(lib);
		venv_folder.clear();
		return false;
	}
	runtime_lib = lib;
	struct link_map *map = nullptr;
	runtime_file =
	    dlinfo(lib, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name ? map->l_name : "";
	blog(LOG_INFO, "[Python] Runtime 3.%d from %s", found, runtime_file.c_str());
	return true;
}

void python_host_stop(void)
{
	/* Out of the core's list before its locks and the interpreter go:
	 * the graphics thread would take both. */
	if (runtime_initialised)
		vek_remove_tick_callback(python_tick, nullptr);
	python_bound_stop();
	python_host_stop_locks();
	if (runtime_initialised) {
		if (runtime_started && py.Py_IsInitialized()) {
			py.PyGILState_Ensure();
			py_swig_reset();
			py_decref(py_vekpython);
			py_vekpython = nullptr;
			py.Py_Finalize();
			runtime_spent = true;
		}
		runtime_initialised = false;
		runtime_started = false;
	}
	/* Texts of our own only: also after a start that failed. */
	python_host_free();
}

bool vek_scripting_load_python(const char *python_path)
{
	if (runtime_started)
		return true;
	if (runtime_spent || runtime_lib)
		return false;
	if (!import_python_runtime(python_path, &version_major, &version_minor))
		return false;
	return start_interpreter();
}

bool vek_scripting_python_loaded(void)
{
	return runtime_started;
}

bool vek_scripting_python_runtime_linked(void)
{
	return true;
}

void vek_scripting_python_version(char *version, size_t size)
{
	if (version && size)
		snprintf(version, size, "%d.%d", version_major, version_minor);
}

void vek_scripting_python_library(char *path, size_t size)
{
	if (path && size)
		snprintf(path, size, "%s", runtime_started ? runtime_file.c_str() : "");
}
