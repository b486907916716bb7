/* Binds the NVIDIA audio-effects runtime and the CUDA driver once, on the
 * thread that loads modules, before any filter exists. The runtime counts
 * as available only when every entry point bound and a test effect could
 * be made and destroyed. */

#include "filter-common.hpp"
#include "noise-suppress.hpp"

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace filters
{

namespace
{

// Loading opens both libraries, fills `bound` through a table of symbol names, then starts CUDA
// and tries out one effect. Each failing step ends in unload_nvafx and a false return. nvafx()
// hands out `bound` only after that trial has succeeded. The handles, `bound` and `available` have
// no lock, so loading must finish before other threads ask for the API.
constexpr const char *audiofx_library = "libnv_audiofx.so";
constexpr const char *cuda_library = "libcuda.so.1";

void *audiofx_handle = nullptr;
void *cuda_handle = nullptr;
nvafx_api bound = {};
bool available = false;
std::mutex init_mutex;

/* Every entry point the runtime must export, in binding order; those the
 * filters call land in `bound`. */
struct entry_point {
	bool cuda;
	const char *name;
	void **slot;
};
// Views a typed function pointer as the void pointer dlsym returns, so one table can fill members
// of different signatures.
template <typename T> void **slot(T &fn)
{
	return reinterpret_cast<void **>(&fn);
}
// A null slot still makes the symbol mandatory; its address is just not kept. cuInit is the
// exception, picked out by name while binding.
const entry_point entry_points[] = {
    {false, "NvAFX_GetEffectList", nullptr},
    {false, "NvAFX_CreateEffect", slot(bound.create_effect)},
    {false, "NvAFX_CreateChainedEffect", nullptr},
    {false, "NvAFX_DestroyEffect", slot(bound.destroy_effect)},
    {false, "NvAFX_SetU32", slot(bound.set_u32)},
    {false, "NvAFX_SetU32List", nullptr},
    {false, "NvAFX_SetString", slot(bound.set_string)},
    {false, "NvAFX_SetStringList", nullptr},
    {false, "NvAFX_SetFloat", slot(bound.set_float)},
    {false, "NvAFX_SetFloatList", nullptr},
    {false, "NvAFX_GetU32", slot(bound.get_u32)},
    {false, "NvAFX_GetString", nullptr},
    {false, "NvAFX_GetStringList", nullptr},
    {false, "NvAFX_GetFloat", nullptr},
    {false, "NvAFX_GetFloatList", nullptr},
    {false, "NvAFX_Load", slot(bound.load)},
    {false, "NvAFX_GetSupportedDevices", nullptr},
    {false, "NvAFX_Run", slot(bound.run)},
    {false, "NvAFX_Reset", nullptr},
    {true, "cuCtxGetCurrent", slot(bound.ctx_get_current)},
    {true, "cuCtxPopCurrent", slot(bound.ctx_pop_current)},
    {true, "cuInit", nullptr},
};

bool disabled_by_cuda(int status)
{
	blog(LOG_ERROR, "[noise suppress]: NVIDIA RTX AUDIO FX disabled, CUDA error %i", status);
	unload_nvafx();
	return false;
}

bool not_found(void)
{
	blog(LOG_INFO, "[noise suppress]: NVIDIA RTX denoiser disabled, redistributable not found");
	unload_nvafx();
	return false;
}

} // namespace

const nvafx_api *nvafx(void)
{
	return available ? &bound : nullptr;
}

std::mutex &nvafx_init_mutex(void)
{
	return init_mutex;
}

// Works on a half-finished load and when repeated, since closed handles go back to null. Pointers
// from nvafx() lose their targets here, so no filter may still be using them.
void unload_nvafx(void)
{
	available = false;
	bound = {};
	if (audiofx_handle)
		dlclose(audiofx_handle);
	if (cuda_handle)
		dlclose(cuda_handle);
	audiofx_handle = cuda_handle = nullptr;
}

bool load_nvafx(void)
{
	const char *sdk = getenv("NVAFX_SDK_DIR");
	const size_t length = sdk ? strlen(sdk) : 0;
	// An unset variable counts as length 0 and leaves here, so the string below is never built
	// from null.
	if (length < 1 || length > 258)
		return not_found();

	/* from the SDK folder first, as the runtime's own search would */
	const std::string in_sdk = std::string(sdk) + "/" + audiofx_library;
	audiofx_handle = dlopen(in_sdk.c_str(), RTLD_NOW | RTLD_LOCAL);
	if (!audiofx_handle)
		audiofx_handle = dlopen(audiofx_library, RTLD_NOW | RTLD_LOCAL);
	// The driver is opened only once the runtime was found; if it is missing, not_found closes the
	// runtime again.
	if (audiofx_handle)
		cuda_handle = dlopen(cuda_library, RTLD_NOW | RTLD_LOCAL);
	if (!audiofx_handle || !cuda_handle)
		return not_found();

	void *cu_init = nullptr;
	for (const entry_point &entry : entry_points) {
		errno = 0;
		void *fn = dlsym(entry.cuda ? cuda_handle : audiofx_handle, entry.name);
		if (!fn) {
			const unsigned long code = (unsigned long)errno;
			printf("[noise suppress]: Couldn't load %s from %s: %lu (0x%lx)\n",
			       entry.name, entry.cuda ? cuda_library : audiofx_library, code, code);
			fflush(stdout);
			unload_nvafx();
			return false;
		}
		if (entry.slot)
			*entry.slot = fn;
		else if (strcmp(entry.name, "cuInit") == 0)
			cu_init = fn;
	}

	// CUDA requires cuInit before its other calls, so it precedes the context query.
	int status = reinterpret_cast<int (*)(unsigned)>(cu_init)(0);
	if (status)
		return disabled_by_cuda(status);
	void *before = nullptr, *after = nullptr;
	if ((status = bound.ctx_get_current(&before)))
		return disabled_by_cuda(status);
	nvafx_handle test = nullptr;
	const int created = bound.create_effect("denoiser", &test);
	// Creating the effect can leave a new CUDA context current on this thread. If `before` was
	// null and `after` is not, one pop restores the loading thread's state.
	if (!(status = bound.ctx_get_current(&after)) && after != before)
		status = bound.ctx_pop_current(nullptr);
	if (status) {
		// Destroy first: unloading clears the pointer this call goes through.
		if (created == 0)
			bound.destroy_effect(test);
		return disabled_by_cuda(status);
	}
	if (created == 11) {
		blog(LOG_INFO, "[noise suppress]: NVIDIA RTX AUDIO FX disabled: unsupported GPU");
		unload_nvafx();
		return false;
	}
	// `status` is 0 here, so after a failed creation the message below reports `created`,
	// otherwise the destroy error.
	if (created == 0)
		status = bound.destroy_effect(test);
	if (created || status) {
		blog(LOG_ERROR, "[noise suppress]: NVIDIA RTX AUDIO FX disabled, error %i",
		     created ? created : status);
		unload_nvafx();
		return false;
	}
	available = true;
	blog(LOG_INFO, "[noise suppress]: NVIDIA RTX AUDIO FX enabled");
	return true;
}

} // namespace filters
