/* Stands in for the NVIDIA audio and video effects runtimes until they are
 * built: neither is ever available, so their kinds are not registered and
 * unloading has nothing to release. */

#include "filter-common.hpp"

namespace filters
{

bool load_nvafx(void)
{
	blog(LOG_INFO, "[noise suppress]: NVIDIA RTX denoiser disabled, redistributable not found");
	return false;
}

void unload_nvafx(void) {}

bool load_nvvfx(void)
{
	return false;
}

void unload_nvvfx(void) {}

} // namespace filters
