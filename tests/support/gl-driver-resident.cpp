// Linked into every test program labelled "gl".
//
// Each graphics device loads Mesa's software driver, the EGL vendor library
// and the GL dispatch libraries, and unloads them again on destruction. When
// one process makes a second device after the first is gone, the leak
// checker's thread walk at exit trips over the thread-local blocks of the
// unloaded copies and kills a test program whose cases all passed. Holding
// every one of them that has thread-local storage for the whole process keeps
// one copy of each.
#include <dlfcn.h>

#include <initializer_list>

namespace {
[[maybe_unused]] const bool gl_driver_resident = [] {
	// Not finding one only brings the failure back; the tests still run.
	bool all = true;
	for (const char *lib : {
#ifdef VEK_TEST_GL_DRIVER
		 VEK_TEST_GL_DRIVER,
#endif
		 "libEGL_mesa.so.0", "libGLdispatch.so.0", "libglapi.so.0"})
		all = dlopen(lib, RTLD_NOW | RTLD_NODELETE) != nullptr && all;
	return all;
}();
} // namespace
