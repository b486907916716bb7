/* The NVENC runtime library and its version query, shared by the probe and
 * the encoders. */

#include "nvenc.h"

#include "nvenc-interface.h"

#include <mutex>

namespace
{

/* Process-wide, set on the module-load thread before any encoder exists;
 * the mutex only orders the resolve against a later caller. */
std::mutex runtime_mutex;
void *runtime_library = nullptr;
bool max_version_resolved = false;
NVENCSTATUS(NVENCAPI *max_version_fn)(uint32_t *) = nullptr;
bool create_instance_resolved = false;
void *create_instance_fn = nullptr;

} // namespace

bool nvenc_runtime_load()
{
	std::lock_guard lock(runtime_mutex);
	if (!runtime_library)
		runtime_library = os_dlopen("libnvidia-encode.so.1");
	return runtime_library != nullptr;
}

uint32_t nvenc_max_supported_version()
{
	std::unique_lock lock(runtime_mutex);
	if (!max_version_resolved) {
		max_version_resolved = true;
		max_version_fn = reinterpret_cast<decltype(max_version_fn)>(
		    os_dlsym(runtime_library, "NvEncodeAPIGetMaxSupportedVersion"));
		if (!max_version_fn)
			blog(LOG_ERROR, "[zarvik-nvenc] Could not load function: %s",
			     "NvEncodeAPIGetMaxSupportedVersion");
	}
	auto fn = max_version_fn;
	lock.unlock();
	if (!fn)
		return 0;
	uint32_t version = 0;
	return fn(&version) == NV_ENC_SUCCESS ? version : 0;
}

void *nvenc_create_instance_entry()
{
	std::lock_guard lock(runtime_mutex);
	if (!create_instance_resolved) {
		create_instance_resolved = true;
		create_instance_fn = os_dlsym(runtime_library, "NvEncodeAPICreateInstance");
		if (!create_instance_fn)
			blog(LOG_ERROR, "[zarvik-nvenc] Could not load function: %s",
			     "NvEncodeAPICreateInstance");
	}
	return create_instance_fn;
}
