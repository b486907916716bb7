/* Textures through the core's calls on each back end: every uncompressed
 * format written through a map and read back through a stage surface, the
 * stage copy's refusals, and a destroyed render target. */

#include "backend_fixture.hpp"

namespace
{

// PACKED32 treats a whole four-byte pixel as one element, so its format is listed with one
// channel.
enum elem_kind { U8, U16, HALF, F32, PACKED32 };

struct format_case {
	const char *name;
	gs_color_format format;
	elem_kind kind;
	uint32_t channels;
	bool no_alpha; /* stored without alpha: reads back 0xFF */
};

uint32_t elem_size(elem_kind kind)
{
	switch (kind) {
	case U8:
		return 1;
	case U16:
	case HALF:
		return 2;
	default:
		return 4;
	}
}

/* A value of the element kind that survives storage unchanged. */
void put_elem(uint8_t *dst, elem_kind kind, uint32_t seed)
{
	// Exact half floats: 0, 1, 0.5, 2, -1, 5 and 0.25. None is a NaN, an infinity or a denormal,
	// which a conversion might change.
	static const uint16_t halves[] = {0x0000, 0x3C00, 0x3800, 0x4000, 0xBC00, 0x4500, 0x3400};
	switch (kind) {
	case U8:
		*dst = (uint8_t)(seed * 37 + 11);
		break;
	case U16: {
		uint16_t v = (uint16_t)(seed * 4099 + 7);
		memcpy(dst, &v, 2);
		break;
	}
	case HALF:
		memcpy(dst, &halves[seed % 7], 2);
		break;
	case F32: {
		// Quarter steps from -3.0 to 4.0, all exact in a float, so a byte comparison is fair.
		float v = (float)(seed % 29) * 0.25f - 3.0f;
		memcpy(dst, &v, 4);
		break;
	}
	case PACKED32: {
		// The unsigned product wraps modulo 2^32 and spreads the seed over the packed fields,
		// where any bit pattern is a valid value.
		uint32_t v = seed * 2654435761u;
		memcpy(dst, &v, 4);
		break;
	}
	}
}

// Bytes per pixel are the element size times the channels: RGBA16F has 2 * 4 = 8, R10G10B10A2 has
// 4 * 1 = 4.
const format_case formats[] = {
    {"A8", GS_A8, U8, 1, false},
    {"R8", GS_R8, U8, 1, false},
    {"RGBA", GS_RGBA, U8, 4, false},
    {"BGRX", GS_BGRX, U8, 4, true},
    {"BGRA", GS_BGRA, U8, 4, false},
    {"R10G10B10A2", GS_R10G10B10A2, PACKED32, 1, false},
    {"RGBA16", GS_RGBA16, U16, 4, false},
    {"R16", GS_R16, U16, 1, false},
    {"RGBA16F", GS_RGBA16F, HALF, 4, false},
    {"RGBA32F", GS_RGBA32F, F32, 4, false},
    {"RG16F", GS_RG16F, HALF, 2, false},
    {"RG32F", GS_RG32F, F32, 2, false},
    {"R16F", GS_R16F, HALF, 1, false},
    {"R32F", GS_R32F, F32, 1, false},
    {"R8G8", GS_R8G8, U8, 2, false},
    {"RGBA_UNORM", GS_RGBA_UNORM, U8, 4, false},
    {"BGRX_UNORM", GS_BGRX_UNORM, U8, 4, true},
    {"BGRA_UNORM", GS_BGRA_UNORM, U8, 4, false},
    {"RG16", GS_RG16, U16, 2, false},
};

class GlFormats : public BackEndTest
{
};

TEST_P(GlFormats, DynamicUploadReadsBack)
{
	for (const format_case &c : formats) {
		SCOPED_TRACE(c.name);
		// The odd width makes a one-byte format's row 33 bytes, not a multiple of four, so a
		// mix-up of padded and packed row lengths shows.
		const uint32_t width = 33, height = 5;
		const uint32_t bpp = elem_size(c.kind) * c.channels;

		gs_texture_t *tex =
		    gs_texture_create(width, height, c.format, 1, nullptr, GS_DYNAMIC);
		ASSERT_NE(tex, nullptr);
		EXPECT_EQ(gs_texture_get_color_format(tex), c.format);

		uint8_t *ptr = nullptr;
		uint32_t linesize = 0;
		ASSERT_TRUE(gs_texture_map(tex, &ptr, &linesize));
		// The mapped rows may be longer than the pixels need, but never shorter.
		ASSERT_GE(linesize, bpp * width);

		// Holds the rows without padding, unlike the mapped memory and the read-back, which each
		// have their own line size.
		std::vector<uint8_t> expected((size_t)bpp * width * height, 0);
		for (uint32_t y = 0; y < height; y++) {
			for (uint32_t x = 0; x < width; x++) {
				for (uint32_t ch = 0; ch < c.channels; ch++) {
					// For RGBA16 at x 2, y 1, channel 3 the offset is (33 + 2) * 8 + 3 * 2 = 286.
					uint8_t *e = &expected[(y * width + x) * bpp +
							       ch * elem_size(c.kind)];
					// The seed changes with row, column and channel, so shifted or swapped data is
					// noticed. At x 2, y 1, channel 3 it is 131 + 14 + 3 = 148, which as U8 gives
					// 148 * 37 + 11 = 5487, stored as 0x6F.
					put_elem(e, c.kind, y * 131 + x * 7 + ch);
					// The X byte gets a value other than 0xFF, so a back end that keeps it can be
					// told from one that replaces it.
					if (c.no_alpha && ch == 3)
						*e = 0x5A;
				}
			}
			// Copied row by row because the destination advances by linesize and the source by
			// width * bpp.
			memcpy(ptr + (size_t)y * linesize, &expected[(size_t)y * width * bpp],
			       (size_t)width * bpp);
		}
		// The texture must be unmapped before the read-back, since the map is only the way in for
		// the data.
		gs_texture_unmap(tex);

		uint32_t stage_linesize = 0;
		std::vector<uint8_t> got = read_texture(tex, &stage_linesize);
		ASSERT_GE(stage_linesize, bpp * width);
		ASSERT_GE(got.size(), (size_t)stage_linesize * height);

		/* The unused byte of the X formats has no value of its own:
		 * OpenGL stores none and reads 0xFF, Direct3D 11 copies the
		 * byte as written. */
		if (c.no_alpha) {
			// On OpenGL the byte must be 0xFF. On Direct3D 11 the expected byte is taken from the
			// result itself, so the comparison below accepts any value there.
			for (uint32_t y = 0; y < height; y++)
				for (uint32_t x = 0; x < width; x++)
					expected[(y * width + x) * bpp + 3] =
					    on_opengl()
						? 0xFF
						: got[(size_t)y * stage_linesize + x * bpp + 3];
		}
		// Only the pixel bytes of each row are compared; the padding after them has no defined
		// content.
		for (uint32_t y = 0; y < height; y++)
			EXPECT_EQ(memcmp(&got[(size_t)y * stage_linesize],
					 &expected[(size_t)y * width * bpp], bpp * width),
				  0)
			    << "row " << y;

		gs_texture_destroy(tex);
	}
}

TEST_P(GlFormats, StageRefusalsComeInOrder)
{
	// Each case breaks one condition and keeps the others valid, so the reason logged can only be
	// the one listed.
	struct {
		const char *name;
		const char *message;
	} cases[] = {
	    {"NullSource", "Source texture is NULL"},
	    {"Cube", "Source texture must be a 2D texture"},
	    {"NullDestination", "Destination surface is NULL"},
	    {"Format", "Source and destination formats do not match"},
	    {"Size", "Source and destination must have the same dimensions"},
	};

	gs_texture_t *tex = gs_texture_create(64, 64, GS_RGBA, 1, nullptr, 0);
	gs_texture_t *cube = gs_cubetexture_create(64, GS_RGBA, 1, nullptr, 0);
	gs_stagesurface_t *same = gs_stagesurface_create(64, 64, GS_RGBA);
	gs_stagesurface_t *other_format = gs_stagesurface_create(64, 64, GS_BGRA);
	// Only the height differs from the source, 32 against 64; format and width match, which leaves
	// the size as the sole reason to refuse.
	gs_stagesurface_t *bigger = gs_stagesurface_create(64, 32, GS_RGBA);

	for (const auto &c : cases) {
		const std::string which = c.name;
		gs_texture_t *src = which == "NullSource" ? nullptr : which == "Cube" ? cube : tex;
		gs_stagesurface_t *dst = which == "NullDestination" ? nullptr
					 : which == "Format"        ? other_format
					 : which == "Size"          ? bigger
								    : same;

		/* The same reasons in each back end's own lines. */
		LogCapture log;
		gs_stage_texture(dst, src);
		// OpenGL logs the reason and then a second line naming the failed call, while Direct3D 11
		// puts both into one line. The exact match also catches extra messages.
		EXPECT_EQ(log.lines,
			  on_opengl()
			      ? std::string("100:") + c.message +
				    ";100:device_stage_texture (GL) failed;"
			      : std::string("100:device_copy_texture (D3D11): ") + c.message + ";")
		    << which;
	}

	gs_stagesurface_destroy(bigger);
	gs_stagesurface_destroy(other_format);
	gs_stagesurface_destroy(same);
	gs_cubetexture_destroy(cube);
	gs_texture_destroy(tex);
}

TEST_P(GlFormats, DestroyedRenderTargetLeavesNone)
{
	gs_texture_t *tex = gs_texture_create(8, 8, GS_RGBA, 1, nullptr, GS_RENDER_TARGET);
	begin_target(tex);
	clear(0, 0, 1, 1);
	// The texture is still the current target when it goes, so the core has to forget it or the
	// getter would hand out a dangling pointer.
	gs_texture_destroy(tex);
	EXPECT_EQ(gs_get_render_target(), nullptr);

	/* A new target (maybe at the same address) is drawn afresh. */
	gs_texture_t *again = gs_texture_create(8, 8, GS_RGBA, 1, nullptr, GS_RENDER_TARGET);
	begin_target(again);
	clear(1, 0, 0, 1);
	uint32_t ls = 0;
	std::vector<uint8_t> px = read_texture(again, &ls);
	// Red is the lowest byte, so opaque red reads 0xFF0000FF; the blue of the destroyed target
	// would read 0xFFFF0000.
	EXPECT_EQ(rgba_at(px, ls, 7, 7), 0xFF0000FFu);
	gs_texture_destroy(again);
}

TEST_P(GlFormats, GettersByTextureType)
{
	// Width and height differ so that swapped getters would fail.
	gs_texture_t *tex = gs_texture_create(12, 7, GS_BGRA, 1, nullptr, 0);
	gs_texture_t *cube = gs_cubetexture_create(8, GS_RGBA, 1, nullptr, 0);
	ASSERT_TRUE(tex && cube);

	EXPECT_EQ(gs_texture_get_width(tex), 12u);
	EXPECT_EQ(gs_texture_get_height(tex), 7u);
	EXPECT_EQ(gs_texture_get_color_format(tex), GS_BGRA);
	// What the object is depends on the back end, so only its presence is checked here.
	EXPECT_NE(gs_texture_get_obj(tex), nullptr);
	EXPECT_EQ(gs_get_texture_type(tex), GS_TEXTURE_2D);
	EXPECT_EQ(gs_cubetexture_get_size(cube), 8u);
	EXPECT_EQ(gs_cubetexture_get_color_format(cube), GS_RGBA);
	EXPECT_EQ(gs_get_texture_type(cube), GS_TEXTURE_CUBE);

	gs_cubetexture_destroy(cube);
	gs_texture_destroy(tex);
}

TEST_P(GlFormats, OnlyDynamicTexturesMap)
{
	gs_texture_t *tex = gs_texture_create(4, 4, GS_RGBA, 1, nullptr, 0);
	ASSERT_NE(tex, nullptr);
	uint8_t *ptr = nullptr;
	uint32_t linesize = 0;
	// The texture was created without GS_DYNAMIC. As the map fails, no unmap follows.
	EXPECT_FALSE(gs_texture_map(tex, &ptr, &linesize));
	gs_texture_destroy(tex);
}

} // namespace

VEK_ON_BOTH_BACK_ENDS(GlFormats);
