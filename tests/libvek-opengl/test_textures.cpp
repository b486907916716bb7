/*
 * Checks the OpenGL back end's textures from the inside, calling its device functions directly and
 * looking at the fields and GL state they leave behind. The format table and the mip level count
 * are tested as plain functions. Textures are then created from data arrays or mapped, and their
 * content is read back with glGetTexImage or read_texture. Refused calls are checked by their
 * return values and by the exact log text, in call order. Raw GL bindings made here are reset to
 * 0, because the back end's own calls run in the same context.
 */
#include "gl_fixture.hpp"

#include <cmath>

TEST_F(GlTest, FormatTable)
{
	/* sRGB storage for the three 8-bit colour formats, linear for the
	 * UNORM ones. */
	EXPECT_EQ(gl_get_format_info(GS_RGBA).internal_format, (GLenum)GL_SRGB8_ALPHA8);
	// BGRX is stored without alpha, unlike its two neighbours.
	EXPECT_EQ(gl_get_format_info(GS_BGRX).internal_format, (GLenum)GL_SRGB8);
	EXPECT_EQ(gl_get_format_info(GS_BGRA).internal_format, (GLenum)GL_SRGB8_ALPHA8);
	EXPECT_EQ(gl_get_format_info(GS_RGBA_UNORM).internal_format, (GLenum)GL_RGBA);
	EXPECT_EQ(gl_get_format_info(GS_BGRA_UNORM).format, (GLenum)GL_BGRA);
	// The unit is bits per pixel: a DXT1 block is 8 bytes for 4x4 pixels, 64 / 16 = 4, and a DXT5
	// block is 16 bytes, which gives 8.
	EXPECT_EQ(gl_get_format_info(GS_DXT1).bpp, 4u);
	EXPECT_EQ(gl_get_format_info(GS_DXT5).bpp, 8u);
	EXPECT_EQ(gl_get_format_info(GS_UNKNOWN).internal_format, 0u);
	// A value outside the table must still give a defined entry, with zero for the internal format
	// and size.
	gl_format_info beyond = gl_get_format_info((gs_color_format)23);
	EXPECT_EQ(beyond.internal_format, 0u);
	EXPECT_EQ(beyond.type, (GLenum)GL_UNSIGNED_BYTE);
	EXPECT_EQ(beyond.bpp, 0u);
}

TEST_F(GlTest, LineSizesArePaddedToFour)
{
	// Rows round up to a multiple of four bytes: 33 * 1 = 33 becomes 36, 33 * 2 = 66 becomes 68, 3
	// * 2 = 6 becomes 8, and 640 * 4 = 2560 stays.
	struct {
		uint32_t width;
		gs_color_format format;
		uint32_t linesize;
	} cases[] = {{640, GS_BGRA, 2560}, {33, GS_R8, 36}, {33, GS_R16, 68}, {3, GS_R8G8, 8}};

	for (const auto &c : cases) {
		gs_texture_t *tex =
		    device_texture_create(device, c.width, 4, c.format, 1, nullptr, GS_DYNAMIC);
		ASSERT_NE(tex, nullptr);
		uint8_t *ptr = nullptr;
		uint32_t linesize = 0;
		ASSERT_TRUE(gs_texture_map(tex, &ptr, &linesize));
		EXPECT_EQ(linesize, c.linesize);
		gs_texture_unmap(tex);

		gs_stagesurface_t *stage = device_stagesurface_create(device, c.width, 4, c.format);
		GLint size = 0;
		glBindBuffer(GL_PIXEL_PACK_BUFFER, stage->pack_buffer);
		glGetBufferParameteriv(GL_PIXEL_PACK_BUFFER, GL_BUFFER_SIZE, &size);
		// While a pack buffer is bound, GL takes read-back pointers as offsets into it, so it
		// can't stay bound.
		glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
		// The buffer holds all four padded rows, for R8 at width 33 that is 36 * 4 = 144 bytes.
		EXPECT_EQ((uint32_t)size, c.linesize * 4);
		ASSERT_TRUE(gs_stagesurface_map(stage, &ptr, &linesize));
		EXPECT_EQ(linesize, c.linesize);
		gs_stagesurface_unmap(stage);

		gs_stagesurface_destroy(stage);
		gs_texture_destroy(tex);
	}
}

// Returns the index of the last mip level, one less than their number, or -1 if the query wrote
// nothing. It leaves the target unbound.
static GLint max_level(gs_texture_t *tex)
{
	GLint level = -1;
	glBindTexture(tex->gl_target, tex->texture);
	glGetTexParameteriv(tex->gl_target, GL_TEXTURE_MAX_LEVEL, &level);
	glBindTexture(tex->gl_target, 0);
	return level;
}

TEST_F(GlTest, MipLevels)
{
	// The largest dimension decides: 1920 halves ten times before reaching 1, which makes 11
	// levels. In the last case that dimension is the depth, 64, which gives 7.
	EXPECT_EQ(gs_get_total_levels(1920, 1080, 1), 11u);
	EXPECT_EQ(gs_get_total_levels(256, 256, 1), 9u);
	EXPECT_EQ(gs_get_total_levels(1, 1, 1), 1u);
	EXPECT_EQ(gs_get_total_levels(4, 4, 64), 7u);

	// A level count of 0 asks for the full chain: nine levels for 256, so the last index is 8.
	gs_texture_t *full = device_texture_create(device, 256, 256, GS_RGBA, 0, nullptr, 0);
	EXPECT_EQ(max_level(full), 8);
	gs_texture_destroy(full);

	/* Given levels, each from its own entry of the data array. */
	std::vector<uint8_t> level0(4 * 4 * 4, 0x11), level1(2 * 2 * 4, 0x22), level2(4, 0x33);
	// The levels are 4x4, 2x2 and 1x1 at four bytes a pixel, so 64, 16 and 4 bytes. Each has its
	// own fill value to show which entry it came from.
	const uint8_t *data[] = {level0.data(), level1.data(), level2.data()};
	gs_texture_t *tex = device_texture_create(device, 4, 4, GS_RGBA_UNORM, 3, data, 0);
	ASSERT_NE(tex, nullptr);
	EXPECT_EQ(max_level(tex), 2);
	glBindTexture(GL_TEXTURE_2D, tex->texture);
	// Exactly one 2x2 level; the 1x1 read further down overwrites only the first four bytes.
	uint8_t got[16] = {};
	glGetTexImage(GL_TEXTURE_2D, 1, GL_RGBA, GL_UNSIGNED_BYTE, got);
	EXPECT_EQ(got[0], 0x22);
	EXPECT_EQ(got[15], 0x22);
	glGetTexImage(GL_TEXTURE_2D, 2, GL_RGBA, GL_UNSIGNED_BYTE, got);
	EXPECT_EQ(got[0], 0x33);
	glBindTexture(GL_TEXTURE_2D, 0);
	gs_texture_destroy(tex);

	/* Storage-only: one level, no unpack buffer even when dynamic. */
	gs_texture_t *storage = device_texture_create(device, 64, 64, GS_RGBA, 0, nullptr,
						      GS_STORAGE_ONLY | GS_DYNAMIC);
	ASSERT_NE(storage, nullptr);
	// The same count of 0 that gave a full chain above gives a single level here.
	EXPECT_EQ(max_level(storage), 0);
	EXPECT_EQ(storage->unpack_buffer, 0u);
	gs_texture_destroy(storage);
}

TEST_F(GlTest, CompressedTextureDecodes)
{
	if (!epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc"))
		GTEST_SKIP() << "driver without S3TC";

	/* One DXT1 block: both end colours pure red, every index 0. */
	const uint8_t block[8] = {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};
	// DXT1 end colours are little-endian 5:6:5 values: the bytes 00 F8 make 0xF800, full red with
	// no green or blue. Index 0 picks the first end colour for each of the 16 pixels.
	const uint8_t *data[] = {block};
	gs_texture_t *tex = device_texture_create(device, 4, 4, GS_DXT1, 1, data, 0);
	ASSERT_NE(tex, nullptr);

	uint8_t got[4 * 16] = {};
	glBindTexture(GL_TEXTURE_2D, tex->texture);
	glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, got);
	glBindTexture(GL_TEXTURE_2D, 0);
	for (int i = 0; i < 16; i++) {
		EXPECT_EQ(got[i * 4 + 0], 0xFF);
		EXPECT_EQ(got[i * 4 + 1], 0x00);
	}
	gs_texture_destroy(tex);
}

TEST_F(GlTest, VolumeAndCubeTexturesTakeTheirData)
{
	std::vector<uint8_t> voxels(4 * 2 * 2);
	// Sixteen distinct values from 0 to 225, none wrapping in a byte, so a misplaced row or slice
	// shows.
	for (size_t i = 0; i < voxels.size(); i++)
		voxels[i] = (uint8_t)(i * 15);
	const uint8_t *vol_data[] = {voxels.data()};
	gs_texture_t *vol =
	    device_voltexture_create(device, 4, 2, 2, GS_R8, 1, vol_data, GS_RENDER_TARGET);
	ASSERT_NE(vol, nullptr);
	EXPECT_EQ(device_get_texture_type(vol), GS_TEXTURE_3D);
	// The render target flag was passed at creation but isn't taken up for a volume texture.
	EXPECT_FALSE(vol->is_render_target);

	// Rows are four bytes wide, which fits GL's default pack alignment, so the data comes back
	// without padding and compares whole.
	std::vector<uint8_t> got(voxels.size());
	glBindTexture(GL_TEXTURE_3D, vol->texture);
	glGetTexImage(GL_TEXTURE_3D, 0, GL_RED, GL_UNSIGNED_BYTE, got.data());
	glBindTexture(GL_TEXTURE_3D, 0);
	EXPECT_EQ(got, voxels);

	/* Faces in order, each with its own level. */
	std::vector<std::vector<uint8_t>> faces;
	std::vector<const uint8_t *> face_data;
	for (int f = 0; f < 6; f++)
		faces.emplace_back(2 * 2 * 4, (uint8_t)(f * 40));
	// The array has one entry per face and level; with a single level that is six pointers, which
	// must stay valid during the create call.
	for (auto &f : faces)
		face_data.push_back(f.data());
	gs_texture_t *cube =
	    device_cubetexture_create(device, 2, GS_RGBA_UNORM, 1, face_data.data(), 0);
	ASSERT_NE(cube, nullptr);
	EXPECT_EQ(device_get_texture_type(cube), GS_TEXTURE_CUBE);
	EXPECT_EQ(gs_cubetexture_get_color_format(cube), GS_RGBA_UNORM);
	glBindTexture(GL_TEXTURE_CUBE_MAP, cube->texture);
	for (int f = 0; f < 6; f++) {
		uint8_t px[16] = {};
		// GL numbers the six face targets consecutively from positive X, and fill values 0 to 200
		// in steps of 40 tell the faces apart.
		glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
		EXPECT_EQ(px[0], f * 40) << "face " << f;
	}
	glBindTexture(GL_TEXTURE_CUBE_MAP, 0);

	gs_cubetexture_destroy(cube);
	gs_voltexture_destroy(vol);
}

TEST_F(GlTest, GettersByTextureType)
{
	gs_texture_t *tex = device_texture_create(device, 12, 7, GS_BGRA, 1, nullptr, 0);
	gs_texture_t *cube = device_cubetexture_create(device, 8, GS_RGBA, 1, nullptr, 0);
	gs_texture_t *vol = device_voltexture_create(device, 64, 64, 64, GS_R8, 1, nullptr, 0);
	ASSERT_TRUE(tex && cube && vol);

	EXPECT_EQ(gs_texture_get_width(tex), 12u);
	EXPECT_EQ(gs_texture_get_height(tex), 7u);
	// The returned object is a pointer to the GL texture name, not the name itself.
	EXPECT_EQ(*(GLuint *)gs_texture_get_obj(tex), tex->texture);
	EXPECT_FALSE(gs_texture_is_rect(tex));
	EXPECT_FALSE(gs_texture_is_rect(vol));
	// The volume getters report 0 and GS_UNKNOWN even for this 64x64x64 GS_R8 texture, so callers
	// can't learn its size from them.
	EXPECT_EQ(gs_voltexture_get_width(vol), 0u);
	EXPECT_EQ(gs_voltexture_get_height(vol), 0u);
	EXPECT_EQ(gs_voltexture_get_depth(vol), 0u);
	EXPECT_EQ(gs_voltexture_get_color_format(vol), GS_UNKNOWN);

	// Capturing starts only now, so the text below holds just the messages of the wrong-type
	// calls.
	LogCapture log;
	EXPECT_EQ(gs_texture_get_width(cube), 0u);
	EXPECT_EQ(gs_texture_get_height(cube), 0u);
	EXPECT_EQ(gs_cubetexture_get_size(tex), 0u);
	EXPECT_EQ(gs_texture_get_obj(cube), nullptr);
	EXPECT_FALSE(gs_texture_is_rect(cube));
	// The size getters log one line each, while gs_texture_get_obj and gs_texture_is_rect add a
	// second, general line.
	EXPECT_EQ(log.lines, "100:gs_texture_get_width (GL) failed:  Not a 2D texture;"
			     "100:gs_texture_get_height (GL) failed:  Not a 2D texture;"
			     "100:gs_cubetexture_get_size (GL) failed:  Not a cubemap texture;"
			     "100:gs_texture_get_obj (GL) failed:  Not a 2D texture;"
			     "100:gs_texture_get_obj (GL) failed;"
			     "100:gs_texture_is_rect (GL) failed:  Not a 2D texture;"
			     "100:gs_texture_is_rect (GL) failed;");

	gs_voltexture_destroy(vol);
	gs_cubetexture_destroy(cube);
	gs_texture_destroy(tex);
}

TEST_F(GlTest, MapRefusals)
{
	gs_texture_t *tex = device_texture_create(device, 4, 4, GS_RGBA, 1, nullptr, 0);
	gs_texture_t *cube = device_cubetexture_create(device, 4, GS_RGBA, 1, nullptr, 0);
	uint8_t *ptr = nullptr;
	uint32_t linesize = 0;

	LogCapture log;
	EXPECT_FALSE(gs_texture_map(tex, &ptr, &linesize));
	// The cube isn't dynamic either, yet the log names only its type: the type is checked before
	// the dynamic flag.
	EXPECT_FALSE(gs_texture_map(cube, &ptr, &linesize));
	gs_texture_unmap(cube);
	EXPECT_EQ(log.lines, "100:Texture is not dynamic;"
			     "100:gs_texture_map (GL) failed;"
			     "100:gs_texture_map (GL) failed:  Not a 2D texture;"
			     "100:gs_texture_map (GL) failed;"
			     "100:gs_texture_unmap (GL) failed:  Not a 2D texture;"
			     "100:gs_texture_unmap (GL) failed;");

	gs_cubetexture_destroy(cube);
	gs_texture_destroy(tex);
}

TEST_F(GlTest, DestroyingTheRenderTargetFallsBackToTheWindow)
{
	gs_texture_t *tex =
	    device_texture_create(device, 8, 8, GS_RGBA, 1, nullptr, GS_RENDER_TARGET);
	begin_target(tex);
	// Makes sure a framebuffer is in use, or the null check after the destroy would prove nothing.
	ASSERT_NE(device->cur_fbo, nullptr);

	gs_texture_destroy(tex);
	EXPECT_EQ(device_get_render_target(device), nullptr);
	EXPECT_EQ(device->cur_fbo, nullptr);

	/* A new target (maybe at the same address) attaches afresh. */
	gs_texture_t *again =
	    device_texture_create(device, 8, 8, GS_RGBA, 1, nullptr, GS_RENDER_TARGET);
	begin_target(again);
	clear(1, 0, 0, 1);
	uint32_t ls = 0;
	std::vector<uint8_t> px = read_texture(again, &ls);
	// The last pixel of the new target must be opaque red, with red in the lowest byte; a leftover
	// attachment to the old texture would leave it unset.
	EXPECT_EQ(rgba_at(px, ls, 7, 7), 0xFF0000FFu);
	gs_texture_destroy(again);
}
