/* .cube LUT files: read as the LUT filter reads them; a table that comes
 * back is within the size limits, full, and has alpha 1.0 everywhere. */

#include "fuzz-common.hpp"

#include "cube-lut.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string path = fuzz::write_file("lut.cube", data, size);
	filters::cube_table table;
	if (!filters::read_cube_file(path.c_str(), table)) {
		if (!table.texels.empty())
			abort();
		return 0;
	}

	const uint64_t n = table.size;
	const uint64_t limit = table.is_1d ? filters::cube_max_1d_size : filters::cube_max_3d_size;
	if (n < 2 || n > limit)
		abort();
	const uint64_t entries = table.is_1d ? n : n * n * n;
	if (table.texels.size() != entries * 4)
		abort();
	for (uint64_t i = 3; i < table.texels.size(); i += 4)
		if (table.texels[i] != 0x3C00)
			abort();
	const struct vec3 &lo = table.domain_min, &hi = table.domain_max;
	if (!(lo.x < hi.x && lo.y < hi.y && lo.z < hi.z))
		abort();
	return 0;
}
