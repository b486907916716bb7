/* Creates a device and prints the result, the compiler library found and the
 * log: run by the compiler-search tests with a library path of their own. */

#include "d3d11-subsystem.hpp"

#include <d3d11-gl/layer-test.h>

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

static void print_log(int level, const char *fmt, va_list args, void *)
{
	printf("%d:", level);
	vprintf(fmt, args);
	printf("\n");
}

int main()
{
	unsetenv("DISPLAY");
	/* On the basic render driver creation does not draw its NV12 probe:
	 * the child is about the compiler search, and the driver's compiled
	 * shaders would outlive its library's unloading at exit, where the
	 * sanitizer can no longer name them. */
	setenv(D3D11GL_TEST_ADAPTERS, "Basic Render Driver|0x1414|0x8c|0|0", 1);
	base_set_log_handler(print_log, nullptr);
	gs_device_t *device = nullptr;
	const int result = device_create(&device, 0);
	printf("result=%d\n", result);
	if (device) {
		Dl_info info{};
		if (dladdr((void *)device->d3dCompile, &info) && info.dli_fname)
			printf("compiler=%s\n", info.dli_fname);
	}
	printf("48 loaded=%d\n", dlopen("libd3dcompiler_48.so", RTLD_NOW | RTLD_NOLOAD) != nullptr);
	device_destroy(device);
	fflush(stdout);
	return 0;
}
