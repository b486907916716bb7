#pragma once

/* What the NVENC tests share: the test runtime's controls and the graphics
 * layer's switches, both reached in the libraries the module loads. */

#include "nvenc-runtime/nvenc-test-runtime.h"

#include <dlfcn.h>

namespace nvenc_test
{

/* The layer's adapter switch and its not-found result. */
inline constexpr const char *layer_adapters = "D3D11GL_TEST_ADAPTERS";
inline constexpr int32_t layer_not_found = (int32_t)0x887A0002u;

/* The test runtime, loaded by path before the module loads it by name, so
 * both reach the same copy. */
struct NvRuntime {
	nvtest_reset_t reset = nullptr;
	nvtest_set_max_version_t set_max_version = nullptr;
	nvtest_set_cap_t set_cap = nullptr;
	nvtest_fail_t fail = nullptr;
	nvtest_calls_t calls = nullptr;
	nvtest_last_init_t last_init = nullptr;
	nvtest_last_reconfigure_t last_reconfigure = nullptr;
	void (*fail_cuda_init)(int) = nullptr;

	static NvRuntime &get()
	{
		static NvRuntime r;
		return r;
	}

      private:
	NvRuntime()
	{
		void *cuda = dlopen(NVENC_RUNTIME_DIR "/libcuda.so.1", RTLD_NOW);
		void *lib = dlopen(NVENC_RUNTIME_DIR "/libnvidia-encode.so.1", RTLD_NOW);
		if (!lib || !cuda)
			return;
		reset = (nvtest_reset_t)dlsym(lib, "nvtest_reset");
		set_max_version = (nvtest_set_max_version_t)dlsym(lib, "nvtest_set_max_version");
		set_cap = (nvtest_set_cap_t)dlsym(lib, "nvtest_set_cap");
		fail = (nvtest_fail_t)dlsym(lib, "nvtest_fail");
		calls = (nvtest_calls_t)dlsym(lib, "nvtest_calls");
		last_init = (nvtest_last_init_t)dlsym(lib, "nvtest_last_init");
		last_reconfigure = (nvtest_last_reconfigure_t)dlsym(lib, "nvtest_last_reconfigure");
		fail_cuda_init = (void (*)(int))dlsym(cuda, "cutest_fail_init");
	}
};

/* The graphics layer's switches, from the library the probe opens. */
struct Layer {
	unsigned (*calls)(const char *) = nullptr;
	void (*reset)() = nullptr;
	void (*fail_next)(const char *, int32_t) = nullptr;

	Layer()
	{
		void *lib = dlopen(LAYER_LIBRARY, RTLD_NOW);
		if (!lib)
			return;
		calls = (unsigned (*)(const char *))dlsym(lib, "d3d11gl_test_calls");
		reset = (void (*)())dlsym(lib, "d3d11gl_test_reset");
		fail_next = (void (*)(const char *, int32_t))dlsym(lib, "d3d11gl_test_fail_next");
	}
};

} // namespace nvenc_test
