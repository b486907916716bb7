/* Caption data packets from a capture card's ancillary data: the triplets
 * handed on stay within the packet. */

#include "fuzz-common.hpp"

#include <sdix-cdp.hpp>

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	/* A copy of exactly that size, so a read past it is caught. */
	std::vector<uint8_t> packet(data, data + size);
	std::vector<uint8_t> triplets;
	uint32_t count = 0;
	if (sdix_parse_cdp(packet.data(), (uint32_t)packet.size(), triplets, count)) {
		if (triplets.size() != (size_t)count * 3 || triplets.size() > size)
			abort();
	}
	return 0;
}
