#pragma once

/* CEA-708 caption data packets as cards embed them in ancillary data. */

#include <cstdint>
#include <vector>

/* The cc_data triplets of a caption packet: false when the packet carries
 * no active caption service. Never reads past `size`; a count beyond the
 * packet gives the whole triplets it holds. */
bool sdix_parse_cdp(const uint8_t *data, uint32_t size, std::vector<uint8_t> &triplets,
		    uint32_t &count);
