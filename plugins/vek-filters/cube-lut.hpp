#pragma once

/* The .cube LUT reader. The file is outside input: every size is checked
 * before use and the table grows only as rows are read. */

#include <util/c99defs.h>
#include <graphics/vec3.h>

#include <cstdint>
#include <vector>

namespace filters
{

/* Largest tables taken: a 3D table of 256 points a side is 128 MiB; a 1D
 * table wider than the widest texture has no texture to go into. */
inline constexpr uint32_t cube_max_3d_size = 256;
inline constexpr uint32_t cube_max_1d_size = 16384;

struct cube_table {
	uint32_t size = 0; /* points on a side (3D) or in the row (1D) */
	bool is_1d = false;
	struct vec3 domain_min = {};
	struct vec3 domain_max = {};
	/* Four half floats (red, green, blue, alpha 1.0) per entry, in file
	 * order: the first index runs fastest. */
	std::vector<uint16_t> texels;
};

/* IEEE 754 half precision, round to nearest even; a magnitude above 65504
 * becomes infinity and NaN keeps its sign as 0x7FFF. */
uint16_t float_to_half(float value);

/* Reads a .cube file; false (table cleared) when it gives no table. Logs a
 * warning for an invalid domain or a size out of range. Any thread. */
bool read_cube_file(const char *path, cube_table &table);

} // namespace filters
