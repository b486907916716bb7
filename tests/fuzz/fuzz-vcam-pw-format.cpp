/* What a PipeWire reader of the virtual camera's node sends: the format
 * param it settled on, a pod of its making. */

#include "fuzz-common.hpp"

#include <vcam-pipewire.hpp>

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	/* pods arrive on 8-byte words */
	std::vector<uint64_t> words((size + 7) / 8);
	if (size)
		memcpy(words.data(), data, size);
	VcamPwFormat format = {};
	if (vcam_pw_parse_format(words.data(), size, &format) && format.pixel != VcamPixel::NV12 &&
	    format.pixel != VcamPixel::I420 && format.pixel != VcamPixel::YUY2)
		abort();
	return 0;
}
