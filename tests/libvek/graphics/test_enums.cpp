/*
 * Pins the numeric values of the graphics constants and the memory layout of the math types, so
 * that a renumbering or a moved member fails a test. The first test gathers name, actual value and
 * expected value into a table and checks it in one loop. The second compares sizes, alignments and
 * offsets directly. The tests share no state and create no device, so their order does not matter.
 */
#include <graphics/graphics.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace
{

// One table row. Both numbers are held as long so that constants of different enum types fit one
// vector and are compared as plain integers.
struct EnumCase {
	const char *name;
	long value;
	long expected;
};

// The # operator takes the argument's spelling before any expansion, so a failure shows the
// constant's name. CASE(GS_BGRA, 5) becomes {"GS_BGRA", (long)(GS_BGRA), 5}.
#define CASE(constant, expected)                                                                   \
	{                                                                                          \
#constant, (long)(constant), expected                                              \
	}

TEST(GraphicsEnums, FixedValues)
{
	// Numbering starts afresh for each group, so equal values in different groups are no clash.
	// The texture and clear flags are single bits that can be combined, such as GS_DYNAMIC |
	// GS_SHARED_TEX = 0x22, and GS_STENCIL_BOTH is FRONT | BACK = 3. Only listed constants are
	// checked; a new one needs its own row.
	const std::vector<EnumCase> cases = {
	    CASE(GS_UNKNOWN, 0),
	    CASE(GS_A8, 1),
	    CASE(GS_R8, 2),
	    CASE(GS_RGBA, 3),
	    CASE(GS_BGRX, 4),
	    CASE(GS_BGRA, 5),
	    CASE(GS_R10G10B10A2, 6),
	    CASE(GS_RGBA16, 7),
	    CASE(GS_R16, 8),
	    CASE(GS_RGBA16F, 9),
	    CASE(GS_RGBA32F, 10),
	    CASE(GS_RG16F, 11),
	    CASE(GS_RG32F, 12),
	    CASE(GS_R16F, 13),
	    CASE(GS_R32F, 14),
	    CASE(GS_DXT1, 15),
	    CASE(GS_DXT3, 16),
	    CASE(GS_DXT5, 17),
	    CASE(GS_R8G8, 18),
	    CASE(GS_RGBA_UNORM, 19),
	    CASE(GS_BGRX_UNORM, 20),
	    CASE(GS_BGRA_UNORM, 21),
	    CASE(GS_RG16, 22),

	    CASE(GS_ZS_NONE, 0),
	    CASE(GS_Z16, 1),
	    CASE(GS_Z24_S8, 2),
	    CASE(GS_Z32F, 3),
	    CASE(GS_Z32F_S8X24, 4),

	    CASE(GS_UNSIGNED_SHORT, 0),
	    CASE(GS_UNSIGNED_LONG, 1),

	    CASE(GS_TEXTURE_2D, 0),
	    CASE(GS_TEXTURE_3D, 1),
	    CASE(GS_TEXTURE_CUBE, 2),

	    CASE(GS_BUILD_MIPMAPS, 0x1),
	    CASE(GS_DYNAMIC, 0x2),
	    CASE(GS_RENDER_TARGET, 0x4),
	    CASE(GS_STORAGE_ONLY, 0x8),
	    CASE(GS_DUP_BUFFER, 0x10),
	    CASE(GS_SHARED_TEX, 0x20),
	    CASE(GS_SHARED_KM_TEX, 0x40),

	    CASE(GS_POINTS, 0),
	    CASE(GS_LINES, 1),
	    CASE(GS_LINESTRIP, 2),
	    CASE(GS_TRIS, 3),
	    CASE(GS_TRISTRIP, 4),

	    CASE(GS_BLEND_ZERO, 0),
	    CASE(GS_BLEND_ONE, 1),
	    CASE(GS_BLEND_SRCCOLOR, 2),
	    CASE(GS_BLEND_INVSRCCOLOR, 3),
	    CASE(GS_BLEND_SRCALPHA, 4),
	    CASE(GS_BLEND_INVSRCALPHA, 5),
	    CASE(GS_BLEND_DSTCOLOR, 6),
	    CASE(GS_BLEND_INVDSTCOLOR, 7),
	    CASE(GS_BLEND_DSTALPHA, 8),
	    CASE(GS_BLEND_INVDSTALPHA, 9),
	    CASE(GS_BLEND_SRCALPHASAT, 10),

	    CASE(GS_BLEND_OP_ADD, 0),
	    CASE(GS_BLEND_OP_SUBTRACT, 1),
	    CASE(GS_BLEND_OP_REVERSE_SUBTRACT, 2),
	    CASE(GS_BLEND_OP_MIN, 3),
	    CASE(GS_BLEND_OP_MAX, 4),

	    CASE(GS_NEVER, 0),
	    CASE(GS_LESS, 1),
	    CASE(GS_LEQUAL, 2),
	    CASE(GS_EQUAL, 3),
	    CASE(GS_GEQUAL, 4),
	    CASE(GS_GREATER, 5),
	    CASE(GS_NOTEQUAL, 6),
	    CASE(GS_ALWAYS, 7),

	    CASE(GS_STENCIL_FRONT, 1),
	    CASE(GS_STENCIL_BACK, 2),
	    CASE(GS_STENCIL_BOTH, 3),

	    CASE(GS_KEEP, 0),
	    CASE(GS_ZERO, 1),
	    CASE(GS_REPLACE, 2),
	    CASE(GS_INCR, 3),
	    CASE(GS_DECR, 4),
	    CASE(GS_INVERT, 5),

	    CASE(GS_BACK, 0),
	    CASE(GS_FRONT, 1),
	    CASE(GS_NEITHER, 2),

	    CASE(GS_CS_SRGB, 0),
	    CASE(GS_CS_SRGB_16F, 1),
	    CASE(GS_CS_709_EXTENDED, 2),
	    CASE(GS_CS_709_SCRGB, 3),

	    CASE(GS_DEVICE_OPENGL, 1),
	    CASE(GS_DEVICE_DIRECT3D_11, 2),

	    CASE(GS_CLEAR_COLOR, 1),
	    CASE(GS_CLEAR_DEPTH, 2),
	    CASE(GS_CLEAR_STENCIL, 4),

	    CASE(GS_SHADER_PARAM_UNKNOWN, 0),
	    CASE(GS_SHADER_PARAM_BOOL, 1),
	    CASE(GS_SHADER_PARAM_FLOAT, 2),
	    CASE(GS_SHADER_PARAM_INT, 3),
	    CASE(GS_SHADER_PARAM_STRING, 4),
	    CASE(GS_SHADER_PARAM_VEC2, 5),
	    CASE(GS_SHADER_PARAM_VEC3, 6),
	    CASE(GS_SHADER_PARAM_VEC4, 7),
	    CASE(GS_SHADER_PARAM_INT2, 8),
	    CASE(GS_SHADER_PARAM_INT3, 9),
	    CASE(GS_SHADER_PARAM_INT4, 10),
	    CASE(GS_SHADER_PARAM_MATRIX4X4, 11),
	    CASE(GS_SHADER_PARAM_TEXTURE, 12),

	    CASE(GS_FILTER_POINT, 0),
	    CASE(GS_FILTER_LINEAR, 1),
	    CASE(GS_FILTER_ANISOTROPIC, 2),
	    CASE(GS_FILTER_MIN_MAG_POINT_MIP_LINEAR, 3),
	    CASE(GS_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT, 4),
	    CASE(GS_FILTER_MIN_POINT_MAG_MIP_LINEAR, 5),
	    CASE(GS_FILTER_MIN_LINEAR_MAG_MIP_POINT, 6),
	    CASE(GS_FILTER_MIN_LINEAR_MAG_POINT_MIP_LINEAR, 7),
	    CASE(GS_FILTER_MIN_MAG_LINEAR_MIP_POINT, 8),

	    CASE(GS_ADDRESS_CLAMP, 0),
	    CASE(GS_ADDRESS_WRAP, 1),
	    CASE(GS_ADDRESS_MIRROR, 2),
	    CASE(GS_ADDRESS_BORDER, 3),
	    CASE(GS_ADDRESS_MIRRORONCE, 4),
	};

	// EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports every
	// wrong constant.
	for (const auto &c : cases)
		EXPECT_EQ(c.value, c.expected) << c.name;
}

/* The math types are handed to back ends and shaders as raw memory. */
TEST(GraphicsEnums, MathTypeLayout)
{
	EXPECT_EQ(sizeof(vec2), 8u);
	// A vec3 takes four float lanes, not three: the spare w makes it 16 bytes instead of 12.
	EXPECT_EQ(sizeof(vec3), 16u);
	// Aligned SSE loads and stores fault on addresses that are not multiples of 16.
	EXPECT_EQ(alignof(vec3), 16u);
	EXPECT_EQ(sizeof(vec4), 16u);
	EXPECT_EQ(alignof(vec4), 16u);
	EXPECT_EQ(sizeof(quat), 16u);
	EXPECT_EQ(sizeof(axisang), 16u);
	// Even the 3x4 form fills 64 bytes: three 16-byte axes plus the translation t.
	EXPECT_EQ(sizeof(matrix3), 64u);
	EXPECT_EQ(sizeof(matrix4), 64u);
	// Three 16-byte rows come before t, hence 3 x 16 = 48.
	EXPECT_EQ(offsetof(matrix4, t), 48u);
	EXPECT_EQ(offsetof(matrix3, t), 48u);
	// The padded vec3 ahead of it puts dist at 16, not 12.
	EXPECT_EQ(offsetof(plane, dist), 16u);
	EXPECT_EQ(offsetof(bounds, max), 16u);
	EXPECT_EQ(offsetof(quat, w), 12u);
	EXPECT_EQ(sizeof(gs_rect), 16u);
}

} // namespace
