/* Stands in for the NVIDIA audio and video effects runtimes until they are
 * built: neither is ever available, so their kinds are not registered,
 * their methods are never initialised and unloading has nothing to
 * release. */

#include "filter-common.hpp"
#include "noise-suppress.hpp"

namespace filters
{

bool load_nvafx(void)
{
	blog(LOG_INFO, "[noise suppress]: NVIDIA RTX denoiser disabled, redistributable not found");
	return false;
}

void unload_nvafx(void) {}

bool nvafx_available(void)
{
	return false;
}

bool nvafx_init_effects(nvafx_effects **effects, const char *, float)
{
	*effects = nullptr;
	return false;
}

void nvafx_process(nvafx_effects *, float *const[], size_t, size_t) {}

void nvafx_release_effects(nvafx_effects *) {}

bool load_nvvfx(void)
{
	return false;
}

void unload_nvvfx(void) {}

} // namespace filters
