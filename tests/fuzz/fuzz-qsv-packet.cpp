/* The Quick Sync kinds' rewrite of the slice reference bits in the packets
 * the SDK runtime writes: only those bits of slice headers may change. */

#include "fuzz-common.hpp"

#include <qsv-nal.h>

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	const uint8_t bits = data[0];
	std::vector<uint8_t> packet(data + 1, data + size);
	const std::vector<uint8_t> before = packet;
	qsv_set_slice_ref_bits(packet.data(), packet.size(), bits);
	for (size_t i = 0; i < packet.size(); i++)
		if ((packet[i] ^ before[i]) & ~0x60)
			abort();
	return 0;
}
