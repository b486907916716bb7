// Linked into every test program labelled "gl".
//
// Each graphics device loads Mesa's software driver and unloads it again on
// destruction. When one process makes a second device after the first is
// gone, the leak checker's thread walk at exit trips over the thread-local
// blocks of the unloaded copy and kills a test program whose cases all
// passed. Holding the driver for the whole process keeps one copy.
#include <dlfcn.h>

namespace {
[[maybe_unused]] const bool gl_driver_resident = [] {
#ifdef VEK_TEST_GL_DRIVER
	// Not finding it only brings the failure back; the tests still run.
	return dlopen(VEK_TEST_GL_DRIVER, RTLD_NOW | RTLD_NODELETE) != nullptr;
#else
	return false;
#endif
}();
} // namespace
