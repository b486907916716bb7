/* Reads .cube files: header lines up to the first row of three numbers,
 * then one entry per such row, lines between them skipped. */

#include "cube-lut.hpp"
#include "filter-common.hpp"

#include <util/file-loader.hpp>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace filters
{

// Works on the raw bits in three ranges: NaN and overflow return at once, normal halves are
// re-biased, and small values are shifted into subnormals; the last two share the rounding step at
// the end.
uint16_t float_to_half(float value)
{
	uint32_t bits;
	memcpy(&bits, &value, sizeof(bits));
	const auto sign = static_cast<uint16_t>((bits >> 16) & 0x8000);
	const uint32_t magnitude = bits & 0x7FFFFFFF;

	// NaN must be tested first, since its bits also exceed the overflow bound below.
	if (magnitude > 0x7F800000)
		return sign | 0x7FFF;
	if (magnitude > 0x477FE000) /* above 65504 */
		return sign | 0x7C00;

	uint32_t half, rest, midpoint;
	if (magnitude >= 0x38800000) { /* a normal half */
		// Subtracts 112 from the exponent, the difference between the two biases (127 and 15). For
		// 1.0, 0x3F800000 becomes 0x07800000, and shifting by 13 gives 0x3C00.
		const uint32_t rebased = magnitude - 0x38000000;
		half = rebased >> 13;
		rest = rebased & 0x1FFF;
		midpoint = 0x1000;
	} else {
		const uint32_t exponent = magnitude >> 23;
		if (exponent < 102) /* below a quarter of the smallest half */
			return sign;
		const uint32_t mantissa = (magnitude & 0x7FFFFF) | 0x800000;
		// The shift runs from 14 to 24 here. 2^-24 has exponent 103, so 0x800000 >> 23 gives 1,
		// the smallest half.
		const uint32_t shift = 126 - exponent;
		half = mantissa >> shift;
		rest = mantissa & ((1u << shift) - 1);
		midpoint = 1u << (shift - 1);
	}
	// A carry out of the mantissa moves into the exponent, which is the right result: 0x03FF
	// rounds up to 0x0400, the smallest normal half.
	if (rest > midpoint || (rest == midpoint && (half & 1)))
		half++;
	return static_cast<uint16_t>(sign | half);
}

namespace
{

struct file_closer {
	void operator()(FILE *file) const { fclose(file); }
};

// A failed scan may already have overwritten part of rgb, so the values count only when this
// returns true.
bool scan_row(const char *line, float rgb[3])
{
	return sscanf(line, "%f %f %f", &rgb[0], &rgb[1], &rgb[2]) == 3;
}

void append_entry(std::vector<uint16_t> &texels, const float rgb[3])
{
	for (int i = 0; i < 3; i++)
		texels.push_back(float_to_half(srgb_channel_to_linear(rgb[i])));
	texels.push_back(0x3C00);
}

bool read_table(FILE *file, cube_table &table)
{
	char line[256];
	float rgb[3];
	bool have_row = false;
	unsigned size_1d = 0, size_3d = 0;
	vec3_set(&table.domain_min, 0.0f, 0.0f, 0.0f);
	vec3_set(&table.domain_max, 1.0f, 1.0f, 1.0f);

	while (fgets(line, sizeof(line), file)) {
		struct vec3 &lo = table.domain_min, &hi = table.domain_max;
		if (scan_row(line, rgb)) {
			// This row is already consumed from the file; rgb holds it until it is appended as the
			// first entry.
			have_row = true;
			break;
		}
		if (sscanf(line, "DOMAIN_MIN %f %f %f", &lo.x, &lo.y, &lo.z) == 3 ||
		    sscanf(line, "DOMAIN_MAX %f %f %f", &hi.x, &hi.y, &hi.z) == 3 ||
		    sscanf(line, "LUT_1D_SIZE %u", &size_1d) == 1 ||
		    sscanf(line, "LUT_3D_SIZE %u", &size_3d) == 1)
			continue;
	}

	const struct vec3 &lo = table.domain_min, &hi = table.domain_max;
	// Written as negated comparisons so that a NaN bound is rejected too.
	if (!(lo.x < hi.x) || !(lo.y < hi.y) || !(lo.z < hi.z)) {
		blog(LOG_WARNING, "Invalid CUBE LUT domain: [%f, %f], [%f, %f], [%f, %f]", lo.x,
		     hi.x, lo.y, hi.y, lo.z, hi.z);
		return false;
	}
	if (!have_row || (!size_1d && !size_3d))
		return false;

	// A file that gives both sizes is read as 1D.
	table.is_1d = size_1d != 0;
	table.size = table.is_1d ? size_1d : size_3d;
	const uint32_t limit = table.is_1d ? cube_max_1d_size : cube_max_3d_size;
	if (table.size < 2 || table.size > limit) {
		blog(LOG_WARNING, "CUBE LUT %s size %u is out of range (2 to %u)",
		     table.is_1d ? "1D" : "3D", table.size, limit);
		return false;
	}

	const uint64_t n = table.size;
	const uint64_t entries = table.is_1d ? n : n * n * n;
	append_entry(table.texels, rgb);
	for (uint64_t filled = 1; filled < entries;) {
		if (!fgets(line, sizeof(line), file))
			return false;
		if (scan_row(line, rgb)) {
			append_entry(table.texels, rgb);
			filled++;
		}
	}
	return true;
}

} // namespace

bool read_cube_file(const char *path, cube_table &table)
{
	table = cube_table{};
	/* a pipe named as the file would block the reader */
	vek_files::file_status status;
	const int fd = vek_files::open_regular(path, &status);
	std::unique_ptr<FILE, file_closer> file(fd >= 0 ? fdopen(fd, "rb") : nullptr);
	if (!file) {
		// When fdopen fails nothing owns the descriptor yet; after it succeeds, fclose closes it.
		if (fd >= 0)
			close(fd);
		return false;
	}

	bool ok = false;
	try {
		ok = read_table(file.get(), table);
	} catch (const std::bad_alloc &) {
		ok = false;
	}
	if (!ok)
		table = cube_table{};
	return ok;
}

} // namespace filters
