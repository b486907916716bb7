/* Creates a device and prints the result, the compiler library found and the
 * log: run by the compiler-search tests with a library path of their own. */

#include "d3d11-subsystem.hpp"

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
