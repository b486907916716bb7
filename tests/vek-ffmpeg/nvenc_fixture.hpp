#pragma once

/* What the NVENC tests share: the test runtime's controls and the graphics
 * layer's switches, both reached in the libraries the module loads. */

#include "nvenc-runtime/nvenc-test-runtime.h"

#include <vek.h>

#include <dlfcn.h>

#include <string>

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

/* A video encoder named "nv" of the kind, on the video given. */
inline vek_encoder_t *video_encoder(video_t *video, const char *id, const char *json)
{
	vek_data_t *settings = vek_data_create_from_json(json);
	vek_encoder_t *encoder = vek_video_encoder_create(id, "nv", settings, nullptr);
	vek_data_release(settings);
	vek_encoder_set_video(encoder, video);
	return encoder;
}

inline bool registered(const char *id)
{
	return vek_encoder_get_display_name(id) != nullptr;
}

inline size_t count_of(const std::string &text, const std::string &what)
{
	size_t n = 0;
	for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
		n++;
	return n;
}

} // namespace nvenc_test
