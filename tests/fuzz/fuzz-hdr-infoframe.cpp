/* The HDMI InfoFrame a capture card reports for its input: a claimed length
 * that runs past the 32 bytes read must be refused, never followed. */

#include "fuzz-common.hpp"

#include <dshow-vendor.hpp>

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	/* a heap copy of exactly 32 bytes, so a read past it is caught */
	auto *frame = static_cast<uint8_t *>(malloc(32));
	memset(frame, 0, 32);
	memcpy(frame, data, size < 32 ? size : 32);
	bool hdr = true;
	const bool valid = DShow::ParseHdrInfoFrame(frame, hdr);
	if (!valid && hdr)
		abort();
	if (valid && hdr && (frame[0] & 0x7F) != 7)
		abort();
	free(frame);
	return 0;
}
