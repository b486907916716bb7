#pragma once

/* The decoder-specific information (AudioSpecificConfig) inside an MPEG-4
 * elementary stream descriptor, as the converter hands out its cookie. */

#include <cstddef>
#include <cstdint>
#include <vector>

/* Replaces out with the information; false (out empty) when the cookie is
 * not such a descriptor or ends before what it announces. Never reads past
 * size bytes. */
bool ca_parse_cookie(const uint8_t *cookie, size_t size, std::vector<uint8_t> &out);
