/* Stands in for the NVIDIA video-effects runtime until it is built: it is
 * never available, so its kind is not registered and unloading has
 * nothing to release. */

#include "filter-common.hpp"

namespace filters
{

bool load_nvvfx(void)
{
	return false;
}

void unload_nvvfx(void) {}

} // namespace filters
