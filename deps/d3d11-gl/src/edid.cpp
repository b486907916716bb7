/*
 * Finds the monitor's name in an EDID's first 128 bytes; a short block, wrong header or missing
 * name gives an empty string.
 */
#include "display-internal.h"

#include <cstring>

namespace d3d11gl
{

std::string edid_monitor_name(const uint8_t *edid, size_t size)
{
	static const uint8_t header[8] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
	if (size < 128 || memcmp(edid, header, 8) != 0)
		return {};
	/* Four 18-byte descriptors; the monitor name is tagged 0xFC. */
	for (size_t at = 54; at + 18 <= 126; at += 18) {
		const uint8_t *d = edid + at;
		if (d[0] || d[1] || d[2] || d[3] != 0xFC)
			continue;
		std::string name;
		// Bytes 5 to 17 hold at most 13 characters, ended early by 0x0A.
		for (size_t i = 5; i < 18 && d[i] != 0x0A; i++)
			name += (d[i] >= 0x20 && d[i] < 0x7F) ? (char)d[i] : '?';
		while (!name.empty() && name.back() == ' ')
			name.pop_back();
		return name;
	}
	return {};
}

} // namespace d3d11gl
