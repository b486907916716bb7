/*
 * Maps four-character codes to video formats and supplies the 4x4 matrix that turns YUV samples
 * into RGB, with the sample range that goes with it. The matrices are computed once for three
 * colour spaces, nine bit depths and two ranges, and later calls read them from one static table.
 * Both exported parameter functions end in get_parameters, which substitutes colour spaces, picks
 * a table entry and copies it out. They differ in the bit depth they ask for: one takes it from
 * the colour space, the other from the format.
 */
#include "video-io.h"
#include "../graphics/matrix3.h"
#include "../graphics/vec3.h"

#include <array>
#include <cstring>

namespace
{

// The first character lands in the lowest byte, so "UYVY" becomes 0x59565955. Going through
// uint8_t keeps a negative char from spreading its sign over the higher bytes, and the array type
// rejects a literal that is not four characters long at compile time.
constexpr uint32_t make_fourcc(const char (&s)[5])
{
	return (uint32_t)(uint8_t)s[0] | (uint32_t)(uint8_t)s[1] << 8 |
	       (uint32_t)(uint8_t)s[2] << 16 | (uint32_t)(uint8_t)s[3] << 24;
}

struct fourcc_entry {
	uint32_t fourcc;
	enum video_format format;
};

constexpr fourcc_entry fourcc_table[] = {
    {make_fourcc("UYVY"), VIDEO_FORMAT_UYVY}, {make_fourcc("HDYC"), VIDEO_FORMAT_UYVY},
    {make_fourcc("UYNV"), VIDEO_FORMAT_UYVY}, {make_fourcc("UYNY"), VIDEO_FORMAT_UYVY},
    {make_fourcc("uyv1"), VIDEO_FORMAT_UYVY}, {make_fourcc("2Vuy"), VIDEO_FORMAT_UYVY},
    {make_fourcc("2vuy"), VIDEO_FORMAT_UYVY}, {make_fourcc("YUY2"), VIDEO_FORMAT_YUY2},
    {make_fourcc("Y422"), VIDEO_FORMAT_YUY2}, {make_fourcc("V422"), VIDEO_FORMAT_YUY2},
    {make_fourcc("VYUY"), VIDEO_FORMAT_YUY2}, {make_fourcc("YUNV"), VIDEO_FORMAT_YUY2},
    {make_fourcc("yuv2"), VIDEO_FORMAT_YUY2}, {make_fourcc("yuvs"), VIDEO_FORMAT_YUY2},
    {make_fourcc("YVYU"), VIDEO_FORMAT_YVYU}, {make_fourcc("Y800"), VIDEO_FORMAT_Y800},
};

constexpr size_t bit_depths = 9; /* 8 to 16 bits */

struct bit_depth_limits {
	std::array<float, 3> range_min;
	std::array<float, 3> range_max;
	std::array<float, 3> black_partial;
	std::array<float, 3> black_full;
	float range_max_value; /* m = 256s - 1 */
	std::array<float, 3> range_min_norm;
	std::array<float, 3> range_max_norm;
};

struct color_row {
	enum video_colorspace color_space;
	float kb, kr;
	std::array<std::array<float, 16>, bit_depths> partial;
	std::array<std::array<float, 16>, bit_depths> full;
};

struct tables {
	std::array<bit_depth_limits, bit_depths> limits;
	std::array<color_row, 3> rows;
};

// k is the bit depth minus 8 and s scales the 8-bit limits up to it. For 10 bits, k = 2 and s = 4:
// luma runs from 64 to 940, the largest code is 1023, and the normalised luma minimum is 64 /
// 1023, about 0.063.
bit_depth_limits make_limits(size_t k)
{
	const float s = (float)(1u << k);
	bit_depth_limits l{};
	l.range_min = {16 * s, 16 * s, 16 * s};
	l.range_max = {235 * s, 240 * s, 240 * s};
	l.black_partial = {16 * s, 128 * s, 128 * s};
	l.black_full = {0, 128 * s, 128 * s};
	l.range_max_value = 256 * s - 1;
	for (size_t i = 0; i < 3; i++) {
		l.range_min_norm[i] = l.range_min[i] / l.range_max_value;
		l.range_max_norm[i] = l.range_max[i] / l.range_max_value;
	}
	return l;
}

std::array<float, 16> make_matrix(float kb, float kr, float m, const std::array<float, 3> &mn,
				  const std::array<float, 3> &mx, const std::array<float, 3> &black)
{
	// Limited range at 8 bits gives 255 / 219, about 1.164, for luma. Chroma swings to both sides
	// of its centre, so half its span counts: 255 / 112, about 2.277. Full range gives 1 and 2.
	const float yscale = m / (mx[0] - mn[0]);
	const float uscale = m / ((mx[1] - mn[1]) / 2);
	const float vscale = m / ((mx[2] - mn[2]) / 2);
	const float kg = 1 - kb - kr;

	struct matrix3 color_matrix;
	vec3_set(&color_matrix.x, yscale, 0, vscale * (1 - kr));
	// Green has no difference signal of its own; its row comes from solving Y = kr R + kg G + kb B
	// for G, hence the division by kg, which must not be zero.
	vec3_set(&color_matrix.y, yscale, uscale * (kb - 1) * kb / kg, vscale * (kr - 1) * kr / kg);
	vec3_set(&color_matrix.z, yscale, uscale * (1 - kb), 0);
	vec3_zero(&color_matrix.t);

	struct vec3 offsets, multiplied;
	// Black has to come off before the scaling. Passing the negated black levels through the
	// coefficients turns that into a constant fourth column, about -0.973 for red with 8-bit
	// limited 709.
	vec3_set(&offsets, -black[0] / m, -black[1] / m, -black[2] / m);
	vec3_rotate(&multiplied, &offsets, &color_matrix);

	const struct vec3 *rows[3] = {&color_matrix.x, &color_matrix.y, &color_matrix.z};
	const float offset_col[3] = {multiplied.x, multiplied.y, multiplied.z};
	std::array<float, 16> out{};
	for (size_t row = 0; row < 3; row++) {
		out[row * 4 + 0] = rows[row]->x;
		out[row * 4 + 1] = rows[row]->y;
		out[row * 4 + 2] = rows[row]->z;
		out[row * 4 + 3] = offset_col[row];
	}
	out[15] = 1;
	return out;
}

tables build_tables()
{
	tables t{};
	for (size_t k = 0; k < bit_depths; k++)
		t.limits[k] = make_limits(k);

	t.rows[0] = {VIDEO_CS_601, 0.114f, 0.299f, {}, {}};
	t.rows[1] = {VIDEO_CS_709, 0.0722f, 0.2126f, {}, {}};
	t.rows[2] = {VIDEO_CS_2100_PQ, 0.0593f, 0.2627f, {}, {}};

	for (color_row &row : t.rows) {
		for (size_t k = 0; k < bit_depths; k++) {
			const bit_depth_limits &l = t.limits[k];
			const float m = l.range_max_value;
			row.partial[k] = make_matrix(row.kb, row.kr, m, l.range_min, l.range_max,
						     l.black_partial);
			row.full[k] =
			    make_matrix(row.kb, row.kr, m, {0, 0, 0}, {m, m, m}, l.black_full);
		}
	}
	return t;
}

/* Built once on first use; the values never change afterwards. */
const tables &get_tables()
{
	static const tables t = build_tables();
	return t;
}

// Returns false with the outputs untouched when matrix is null or the colour space has no row;
// range_min and range_max may each be null.
bool get_parameters(enum video_colorspace color_space, enum video_range_type range, int bits,
		    float matrix[16], float range_min[3], float range_max[3])
{
	if (!matrix)
		return false;

	switch (color_space) {
	case VIDEO_CS_DEFAULT:
	case VIDEO_CS_SRGB:
		color_space = VIDEO_CS_709;
		break;
	// HLG and PQ differ in their transfer curve, not in their luma weights, so one row serves
	// both.
	case VIDEO_CS_2100_HLG:
		color_space = VIDEO_CS_2100_PQ;
		break;
	default:
		break;
	}

	const tables &t = get_tables();
	const color_row *row = nullptr;
	for (const color_row &r : t.rows) {
		if (r.color_space == color_space) {
			row = &r;
			break;
		}
	}
	if (!row)
		return false;

	// Clamping keeps the index within the nine entries: a depth of 0 reads as 8 bits, and 12 bits
	// gives index 4.
	if (bits < 8)
		bits = 8;
	if (bits > 16)
		bits = 16;
	const size_t index = (size_t)bits - 8;
	// Any value other than VIDEO_RANGE_FULL selects the limited tables.
	const bool full = range == VIDEO_RANGE_FULL;
	const bit_depth_limits &l = t.limits[index];

	memcpy(matrix, full ? row->full[index].data() : row->partial[index].data(),
	       sizeof(float) * 16);

	if (range_min) {
		for (size_t i = 0; i < 3; i++)
			range_min[i] = full ? 0.0f : l.range_min_norm[i];
	}
	if (range_max) {
		for (size_t i = 0; i < 3; i++)
			range_max[i] = full ? 1.0f : l.range_max_norm[i];
	}
	return true;
}

} // namespace

// The comparison is exact, letter case included; an unlisted code gives VIDEO_FORMAT_NONE.
enum video_format video_format_from_fourcc(uint32_t fourcc)
{
	for (const fourcc_entry &e : fourcc_table) {
		if (e.fourcc == fourcc)
			return e.format;
	}
	return VIDEO_FORMAT_NONE;
}

bool video_format_get_parameters(enum video_colorspace color_space, enum video_range_type range,
				 float matrix[16], float range_min[3], float range_max[3])
{
	const bool hdr = color_space == VIDEO_CS_2100_PQ || color_space == VIDEO_CS_2100_HLG;
	return get_parameters(color_space, range, hdr ? 10 : 8, matrix, range_min, range_max);
}

bool video_format_get_parameters_for_format(enum video_colorspace color_space,
					    enum video_range_type range, enum video_format format,
					    float matrix[16], float range_min[3],
					    float range_max[3])
{
	return get_parameters(color_space, range, video_format_get_bit_depth(format), matrix,
			      range_min, range_max);
}
