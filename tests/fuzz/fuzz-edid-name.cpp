/* The Direct3D 11 layer's reading of a monitor's EDID block, which the X
 * server passes on from the monitor. */

#include "fuzz-common.hpp"

#include <display-internal.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string name = d3d11gl::edid_monitor_name(data, size);
	if (name.size() > 13)
		abort();
	return 0;
}
