/* Textures, staging surfaces, depth buffers, buffers, samplers and the
 * textures that cross devices, through the back end's entry points. */

#include "d3d11_fixture.hpp"

#include <d3d11-gl/layer-gdi.h>
#include <graphics/vec3.h>

#include <cstring>
#include <vector>

namespace
{

// Gives the tests below a ready device and a common way to look at pixels. SetUp runs the base
// fixture first and then create(), so a test body can use `device` from its first line. read_back
// goes through a staging surface the caller made, because a staging surface is what the CPU can
// map, and returns tightly packed rows that compare directly with a vector of expected bytes.
class D3D11Textures : public D3D11Test
{
      protected:
	void SetUp() override
	{
		D3D11Test::SetUp();
		create();
	}

	/* Stages a 2D texture and hands back `rows` rows of `bytes` each. */
	std::vector<uint8_t> read_back(gs_texture_t *tex, gs_stagesurface_t *surface,
				       uint32_t rows, uint32_t bytes)
	{
		// The copy has to come before the map, since mapping only exposes what the surface already
		// holds. The surface must match the texture in size and format, or the copy is refused and
		// older contents come back.
		device_stage_texture(device, surface, tex);
		uint8_t *data = nullptr;
		uint32_t linesize = 0;
		EXPECT_TRUE(gs_stagesurface_map(surface, &data, &linesize));
		std::vector<uint8_t> out;
		// The map check above does not stop the test, so a failed map reaches this point with
		// `data` still null. The empty vector then fails the caller's comparison instead of
		// reading through a null pointer.
		if (!data)
			return out;
		// Source rows start `linesize` bytes apart, which may be more than `bytes`. Only the first
		// `bytes` of each row are taken, so padding never enters the comparison.
		for (uint32_t row = 0; row < rows; row++)
			out.insert(out.end(), data + row * linesize, data + row * linesize + bytes);
		gs_stagesurface_unmap(surface);
		return out;
	}
};

/* Bytes that differ by row and column, so a flipped or shifted copy shows. */
std::vector<uint8_t> asym_bytes(size_t size, unsigned seed)
{
	std::vector<uint8_t> out(size);
	// Integer division makes i / 16 step once every 16 bytes, which shifts the pattern from one
	// such row to the next. With seed 1, byte 0 is 13, byte 1 is 42, and byte 16 is (464 + 13 + 7)
	// & 63 = 36. The mask keeps values within 0 to 63, and the seed tells one level or picture
	// from another.
	for (size_t i = 0; i < size; i++)
		out[i] = (uint8_t)((i * 29 + seed * 13 + i / 16 * 7) & 0x3F);
	return out;
}

// Asks the view object itself for its format, so the check covers what was really created and not
// only what the conversion functions return.
DXGI_FORMAT view_format(const com_ptr<ID3D11ShaderResourceView> &view)
{
	D3D11_SHADER_RESOURCE_VIEW_DESC desc;
	view->GetDesc(&desc);
	return desc.Format;
}

TEST_F(D3D11Textures, FormatTableThroughTheLayer)
{
	// Row f holds the expected formats for gs_color_format value f, so the rows must stay in the
	// enum's order. Where `view` and `linear` differ, the resource is typeless: that is what lets
	// one texture carry both a UNORM and an sRGB view.
	const struct {
		DXGI_FORMAT resource, view, linear;
	} table[] = {
	    {DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_UNKNOWN},
	    {DXGI_FORMAT_A8_UNORM, DXGI_FORMAT_A8_UNORM, DXGI_FORMAT_A8_UNORM},
	    {DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8_UNORM},
	    {DXGI_FORMAT_R8G8B8A8_TYPELESS, DXGI_FORMAT_R8G8B8A8_UNORM,
	     DXGI_FORMAT_R8G8B8A8_UNORM_SRGB},
	    {DXGI_FORMAT_B8G8R8X8_TYPELESS, DXGI_FORMAT_B8G8R8X8_UNORM,
	     DXGI_FORMAT_B8G8R8X8_UNORM_SRGB},
	    {DXGI_FORMAT_B8G8R8A8_TYPELESS, DXGI_FORMAT_B8G8R8A8_UNORM,
	     DXGI_FORMAT_B8G8R8A8_UNORM_SRGB},
	    {DXGI_FORMAT_R10G10B10A2_UNORM, DXGI_FORMAT_R10G10B10A2_UNORM,
	     DXGI_FORMAT_R10G10B10A2_UNORM},
	    {DXGI_FORMAT_R16G16B16A16_UNORM, DXGI_FORMAT_R16G16B16A16_UNORM,
	     DXGI_FORMAT_R16G16B16A16_UNORM},
	    {DXGI_FORMAT_R16_UNORM, DXGI_FORMAT_R16_UNORM, DXGI_FORMAT_R16_UNORM},
	    {DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT,
	     DXGI_FORMAT_R16G16B16A16_FLOAT},
	    {DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT,
	     DXGI_FORMAT_R32G32B32A32_FLOAT},
	    {DXGI_FORMAT_R16G16_FLOAT, DXGI_FORMAT_R16G16_FLOAT, DXGI_FORMAT_R16G16_FLOAT},
	    {DXGI_FORMAT_R32G32_FLOAT, DXGI_FORMAT_R32G32_FLOAT, DXGI_FORMAT_R32G32_FLOAT},
	    {DXGI_FORMAT_R16_FLOAT, DXGI_FORMAT_R16_FLOAT, DXGI_FORMAT_R16_FLOAT},
	    {DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32_FLOAT},
	    {DXGI_FORMAT_BC1_UNORM, DXGI_FORMAT_BC1_UNORM, DXGI_FORMAT_BC1_UNORM},
	    {DXGI_FORMAT_BC2_UNORM, DXGI_FORMAT_BC2_UNORM, DXGI_FORMAT_BC2_UNORM},
	    {DXGI_FORMAT_BC3_UNORM, DXGI_FORMAT_BC3_UNORM, DXGI_FORMAT_BC3_UNORM},
	    {DXGI_FORMAT_R8G8_UNORM, DXGI_FORMAT_R8G8_UNORM, DXGI_FORMAT_R8G8_UNORM},
	    {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM},
	    {DXGI_FORMAT_B8G8R8X8_UNORM, DXGI_FORMAT_B8G8R8X8_UNORM, DXGI_FORMAT_B8G8R8X8_UNORM},
	    {DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM},
	    {DXGI_FORMAT_R16G16_UNORM, DXGI_FORMAT_R16G16_UNORM, DXGI_FORMAT_R16G16_UNORM},
	};
	// The bound is the number of rows in the table and has to change together with it.
	for (int f = 0; f < 23; f++) {
		SCOPED_TRACE(f);
		auto format = (gs_color_format)f;
		EXPECT_EQ(ConvertGSTextureFormatResource(format), table[f].resource);
		EXPECT_EQ(ConvertGSTextureFormatView(format), table[f].view);
		EXPECT_EQ(ConvertGSTextureFormatViewLinear(format), table[f].linear);
		// Row 0 is the unknown format, which cannot make a texture; its failure is checked after
		// the loop.
		if (!f)
			continue;
		// The way back works from the resource format alone. Each resource format stands in just
		// one row, so a typeless one and its UNORM sibling lead to different gs_color_format
		// values.
		EXPECT_EQ(ConvertDXGITextureFormat(table[f].resource), format);
		gs_texture_t *tex = device_texture_create(device, 8, 8, format, 1, nullptr, 0);
		ASSERT_NE(tex, nullptr);
		auto *t = static_cast<gs_texture_2d *>(tex);
		D3D11_TEXTURE2D_DESC desc;
		t->texture->GetDesc(&desc);
		EXPECT_EQ(desc.Format, table[f].resource);
		EXPECT_EQ(view_format(t->shaderRes), table[f].view);
		EXPECT_EQ(view_format(t->shaderResLinear), table[f].linear);
		/* One view object serves both when the formats agree. */
		EXPECT_EQ(t->shaderRes.get() == t->shaderResLinear.get(),
			  table[f].view == table[f].linear);
		gs_texture_destroy(tex);
	}
	// The sRGB format appears in the table only as a linear view, never as a resource, so it has
	// no way back. The next check uses 23, one past the last row, to reach the conversion's
	// fallback.
	EXPECT_EQ(ConvertDXGITextureFormat(DXGI_FORMAT_R8G8B8A8_UNORM_SRGB), GS_UNKNOWN);
	EXPECT_EQ(ConvertGSTextureFormatResource((gs_color_format)23), DXGI_FORMAT_UNKNOWN);
	D3D11LogCapture log;
	// The message is matched by prefix up to the opening bracket, so whatever follows the bracket
	// is left out of the comparison.
	EXPECT_EQ(device_texture_create(device, 8, 8, GS_UNKNOWN, 1, nullptr, 0), nullptr);
	EXPECT_TRUE(log.has_prefix(LOG_ERROR, "device_texture_create (D3D11): Failed to create 2D "
					      "texture ("))
	    << log.lines;
}

TEST_F(D3D11Textures, LevelsAndKeptData)
{
	gs_texture_t *chain =
	    device_texture_create(device, 256, 128, GS_RGBA, 0, nullptr, GS_BUILD_MIPMAPS);
	ASSERT_NE(chain, nullptr);
	D3D11_TEXTURE2D_DESC desc;
	static_cast<gs_texture_2d *>(chain)->texture->GetDesc(&desc);
	// A level count of 0 asks for the full chain. The longer side decides its length: 256 halves
	// eight times to reach 1, which with the top level makes 9.
	EXPECT_EQ(desc.MipLevels, 9u);
	// In a Direct3D view description, -1 means every level from the most detailed one down, so the
	// view needs no count of its own.
	EXPECT_EQ(static_cast<gs_texture_2d *>(chain)->viewDesc.Texture2D.MipLevels, (UINT)-1);
	gs_texture_destroy(chain);

	/* Level count 0 with data: one entry per level of the full chain. */
	auto l0 = asym_bytes(32, 1), l1 = asym_bytes(8, 2), l2 = asym_bytes(2, 3),
	     l3 = asym_bytes(1, 4);
	// One byte per pixel gives 8x4 = 32, 4x2 = 8, 2x1 = 2 and 1x1 = 1 bytes. A side that reaches 1
	// stays there while the other goes on halving, hence four levels.
	const uint8_t *levels[] = {l0.data(), l1.data(), l2.data(), l3.data()};
	gs_texture_t *tex = device_texture_create(device, 8, 4, GS_R8, 0, levels, 0);
	ASSERT_NE(tex, nullptr);
	auto *t = static_cast<gs_texture_2d *>(tex);
	ASSERT_EQ(t->srd.size(), 4u);
	// Pitches are bytes per row at each level's own width: 8, 4, 2 and 1.
	const UINT pitches[] = {8, 4, 2, 1};
	for (size_t i = 0; i < 4; i++)
		EXPECT_EQ(t->srd[i].SysMemPitch, pitches[i]);
	// The texture keeps its own copy of the uploaded levels, and each copy has exactly its level's
	// size, since vector comparison also checks the length.
	EXPECT_EQ(t->data[1], l1);
	gs_texture_destroy(tex);

	/* Data for fewer levels than the native chain: the rest is zeroed. */
	tex = device_texture_create(device, 8, 4, GS_R8, 2, levels, GS_BUILD_MIPMAPS);
	ASSERT_NE(tex, nullptr);
	t = static_cast<gs_texture_2d *>(tex);
	// Two levels are declared, yet the mipmap flag makes a four-level chain, and each level needs
	// an entry. `levels` still points at l2, whose bytes are 39 and 4, so the zeros expected in
	// data[2] also show that the third pointer was not used.
	ASSERT_EQ(t->srd.size(), 4u);
	EXPECT_EQ(t->data[1], l1);
	EXPECT_EQ(t->data[2], std::vector<uint8_t>(2, 0));
	gs_texture_destroy(tex);
}

TEST_F(D3D11Textures, QueriesAndMaps)
{
	// `flat` and `still` differ only in GS_DYNAMIC, so the different outcome of mapping them below
	// comes from that flag.
	gs_texture_t *flat = device_texture_create(device, 4, 2, GS_BGRA, 1, nullptr, GS_DYNAMIC);
	gs_texture_t *still = device_texture_create(device, 4, 2, GS_BGRA, 1, nullptr, 0);
	gs_texture_t *cube = device_cubetexture_create(device, 8, GS_RGBA, 1, nullptr, 0);
	gs_texture_t *volume = device_voltexture_create(device, 4, 4, 2, GS_R8, 1, nullptr, 0);
	ASSERT_TRUE(flat && still && cube && volume);

	EXPECT_EQ(device_get_texture_type(cube), GS_TEXTURE_CUBE);
	EXPECT_EQ(device_get_texture_type(volume), GS_TEXTURE_3D);
	EXPECT_EQ(gs_texture_get_width(flat), 4u);
	EXPECT_EQ(gs_texture_get_height(flat), 2u);
	EXPECT_EQ(gs_texture_get_color_format(flat), GS_BGRA);
	EXPECT_NE(gs_texture_get_obj(flat), nullptr);
	EXPECT_EQ(gs_cubetexture_get_size(cube), 8u);
	EXPECT_EQ(gs_cubetexture_get_color_format(cube), GS_RGBA);
	/* Getters of the wrong type give 0. */
	EXPECT_EQ(gs_texture_get_width(cube), 0u);
	EXPECT_EQ(gs_texture_get_color_format(volume), GS_UNKNOWN);
	EXPECT_EQ(gs_texture_get_obj(cube), nullptr);
	EXPECT_EQ(gs_cubetexture_get_size(flat), 0u);
	EXPECT_EQ(gs_voltexture_get_width(volume), 0u);
	EXPECT_EQ(gs_voltexture_get_depth(volume), 0u);
	EXPECT_EQ(gs_voltexture_get_color_format(volume), GS_UNKNOWN);

	uint8_t *ptr = nullptr;
	uint32_t linesize = 0;
	// Mapping is for dynamic 2D textures: `still` lacks the flag and `cube` is of another type.
	// Both must report false, not hand out a pointer.
	EXPECT_FALSE(gs_texture_map(still, &ptr, &linesize));
	EXPECT_FALSE(gs_texture_map(cube, &ptr, &linesize));
	ASSERT_TRUE(gs_texture_map(flat, &ptr, &linesize));
	// A row is 4 pixels of 4 bytes, so 16 is the least the layer may report. It may report more,
	// which is why the rows are copied one at a time.
	ASSERT_GE(linesize, 16u);
	auto picture = asym_bytes(32, 6);
	for (int row = 0; row < 2; row++)
		memcpy(ptr + row * linesize, &picture[row * 16], 16);
	// The texture must be unmapped before it is staged: the written bytes reach it at unmap, and
	// Direct3D does not allow a copy from a mapped resource.
	gs_texture_unmap(flat);
	gs_stagesurface_t *surface = device_stagesurface_create(device, 4, 2, GS_BGRA);
	ASSERT_NE(surface, nullptr);
	EXPECT_EQ(read_back(flat, surface, 2, 16), picture);

	gs_stagesurface_destroy(surface);
	gs_voltexture_destroy(volume);
	gs_cubetexture_destroy(cube);
	gs_texture_destroy(still);
	gs_texture_destroy(flat);
}

TEST_F(D3D11Textures, CubeRenderTargetHasTwelveViews)
{
	gs_texture_t *cube =
	    device_cubetexture_create(device, 4, GS_BGRA, 1, nullptr, GS_RENDER_TARGET);
	ASSERT_NE(cube, nullptr);
	auto *t = static_cast<gs_texture_2d *>(cube);
	// Each face has a plain and a linear view, which makes the twelve. The ASSERT guards the
	// GetDesc calls below, which would go through a null pointer if a view were absent.
	for (UINT face = 0; face < 6; face++) {
		ASSERT_TRUE(t->renderTarget[face] && t->renderTargetLinear[face]);
		EXPECT_NE(t->renderTarget[face].get(), t->renderTargetLinear[face].get());
		D3D11_RENDER_TARGET_VIEW_DESC plain, linear;
		t->renderTarget[face]->GetDesc(&plain);
		t->renderTargetLinear[face]->GetDesc(&linear);
		// The two views read the same typeless memory in different ways: one writes values as they
		// are, the other encodes them to sRGB.
		EXPECT_EQ(plain.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
		EXPECT_EQ(linear.Format, DXGI_FORMAT_B8G8R8A8_UNORM_SRGB);
		// A cube is an array of six slices in Direct3D, so each view must cover exactly one slice
		// and start at its own face. A wrong start would draw one face's image onto another.
		EXPECT_EQ(plain.Texture2DArray.FirstArraySlice, face);
		EXPECT_EQ(plain.Texture2DArray.ArraySize, 1u);
	}
	gs_cubetexture_destroy(cube);
}

TEST_F(D3D11Textures, UploadCopyRegionAndReadBack)
{
	auto picture = asym_bytes(8 * 8 * 4, 7);
	const uint8_t *levels[] = {picture.data()};
	gs_texture_t *src = device_texture_create(device, 8, 8, GS_RGBA_UNORM, 1, levels, 0);
	// The target starts as known zeros, so the comparison also proves that pixels around the
	// copied region stay untouched.
	auto zeros = std::vector<uint8_t>(8 * 8 * 4, 0);
	const uint8_t *blank[] = {zeros.data()};
	gs_texture_t *target = device_texture_create(device, 8, 8, GS_RGBA, 1, blank, GS_RENDER_TARGET);
	gs_texture_t *bgra = device_texture_create(device, 8, 8, GS_BGRA, 1, nullptr, 0);
	gs_texture_t *narrow = device_texture_create(device, 6, 8, GS_RGBA, 1, nullptr, 0);
	gs_stagesurface_t *surface = device_stagesurface_create(device, 8, 8, GS_RGBA);
	ASSERT_TRUE(src && target && bgra && narrow && surface);

	// Takes 3 columns and 2 rows from (2, 3) in the source and puts them at (4, 1) in the target.
	// All the numbers are chosen so that swapping x with y, or source with destination, gives a
	// different picture.
	device_copy_texture_region(device, target, 4, 1, src, 2, 3, 3, 2);
	auto expected = zeros;
	// The same copy done by hand: a row is 8 * 4 = 32 bytes and three pixels are 12. The first row
	// goes from byte 3 * 32 + 8 = 104 to byte 1 * 32 + 16 = 48.
	for (int row = 0; row < 2; row++)
		memcpy(&expected[(1 + row) * 32 + 4 * 4], &picture[(3 + row) * 32 + 2 * 4], 12);
	EXPECT_EQ(read_back(target, surface, 8, 32), expected);

	{
		D3D11LogCapture log;
		device_copy_texture(device, bgra, src);
		EXPECT_TRUE(log.has(LOG_ERROR, "device_copy_texture (D3D11): Source and destination "
					       "formats do not match"));
		// A source size of 0 by 0 stands for the whole extent from the source position. That is 8
		// columns placed at x = 2, which would end at 10 in a texture 6 wide.
		device_copy_texture_region(device, narrow, 2, 0, src, 0, 0, 0, 0);
		EXPECT_TRUE(log.has(LOG_ERROR, "device_copy_texture (D3D11): Destination texture "
					       "region is not big enough to hold the source region"));
	}

	/* The whole texture, RGBA_UNORM into RGBA: one copy class. */
	device_copy_texture(device, target, src);
	EXPECT_EQ(read_back(target, surface, 8, 32), picture);

	gs_stagesurface_destroy(surface);
	gs_texture_destroy(narrow);
	gs_texture_destroy(bgra);
	gs_texture_destroy(target);
	gs_texture_destroy(src);
}

/* Copies that must not land: each leaves the target as it was. */
TEST_F(D3D11Textures, CopiesOutsideEitherTextureAreRefused)
{
	// The blank picture serves both as the target's first contents and as the expected result
	// after each refused copy.
	auto zeros = std::vector<uint8_t>(120 * 100 * 4, 0);
	const uint8_t *blank[] = {zeros.data()};
	auto picture = asym_bytes(100 * 100 * 4, 3);
	const uint8_t *levels[] = {picture.data()};
	gs_texture_t *src = device_texture_create(device, 100, 100, GS_RGBA, 1, levels, 0);
	gs_texture_t *target = device_texture_create(device, 120, 100, GS_RGBA, 1, blank, 0);
	gs_stagesurface_t *surface = device_stagesurface_create(device, 120, 100, GS_RGBA);
	ASSERT_TRUE(src && target && surface);

	// `logged` tells whether the destination message is expected. The first case would end at
	// column 150 of 120. In the next two, 32-bit subtraction would mislead: 120 - 0xfffffff0 wraps
	// to 136, which looks like ample room for 8. In the last two the source is at fault, with 96 +
	// 8 = 104 past 100 columns and row 200 past 100 rows, so the destination message must be
	// absent.
	const struct {
		const char *what;
		uint32_t dst_x, dst_y, src_x, src_y, src_w, src_h;
		bool logged;
	} cases[] = {
	    {"100x100 at (50, 0) of a 120-wide target", 50, 0, 0, 0, 100, 100, true},
	    {"a position past the edge", 0xfffffff0u, 0, 0, 0, 8, 8, true},
	    {"a row past the edge", 0, 0xfffffff0u, 0, 0, 8, 8, true},
	    {"a source box past the source", 0, 0, 96, 0, 8, 8, false},
	    {"a source offset past the source", 0, 0, 0, 200, 0, 0, false},
	};
	for (const auto &c : cases) {
		D3D11LogCapture log;
		device_copy_texture_region(device, target, c.dst_x, c.dst_y, src, c.src_x, c.src_y,
					   c.src_w, c.src_h);
		// Comparing with `logged` checks both directions: the message must appear when the
		// destination is too small and must not when only the source range is bad.
		EXPECT_EQ(log.has(LOG_ERROR, "device_copy_texture (D3D11): Destination texture "
					     "region is not big enough to hold the source region"),
			  c.logged)
		    << c.what;
		// All 100 rows of 120 * 4 = 480 bytes are read, so a stray write anywhere is seen. The
		// target is shared by the cases, so one that lands also makes later cases fail.
		EXPECT_EQ(read_back(target, surface, 100, 120 * 4), zeros) << c.what;
	}

	gs_stagesurface_destroy(surface);
	gs_texture_destroy(target);
	gs_texture_destroy(src);
}

TEST_F(D3D11Textures, Dxt1SizesByBlocks)
{
	/* 8x8, 4x4 and 2x2: two blocks a row, then one, then one holding the
	 * 2x2 level. */
	auto l0 = asym_bytes(32, 1), l1 = asym_bytes(8, 2), l2 = asym_bytes(8, 3);
	// A DXT1 block covers 4x4 pixels in 8 bytes. The levels are thus 2x2 blocks = 32 bytes, one
	// block = 8, and again 8, because a 2x2 level still takes a whole block.
	const uint8_t *levels[] = {l0.data(), l1.data(), l2.data()};
	gs_texture_t *tex = device_texture_create(device, 8, 8, GS_DXT1, 3, levels, 0);
	ASSERT_NE(tex, nullptr);
	auto *t = static_cast<gs_texture_2d *>(tex);
	ASSERT_EQ(t->data.size(), 3u);
	EXPECT_EQ(t->data[2], l2);
	// The pitch of a compressed level is counted per row of blocks, not per row of pixels: 2 * 8 =
	// 16 for the top level and 8 for the two that are one block wide.
	EXPECT_EQ(t->srd[0].SysMemPitch, 16u);
	EXPECT_EQ(t->srd[1].SysMemPitch, 8u);
	EXPECT_EQ(t->srd[2].SysMemPitch, 8u);

	gs_texture_destroy(tex);

	/* A 2x2 texture is one whole block, uploaded and staged. */
	const uint8_t *small[] = {l2.data()};
	tex = device_texture_create(device, 2, 2, GS_DXT1, 1, small, 0);
	gs_stagesurface_t *surface = device_stagesurface_create(device, 2, 2, GS_DXT1);
	ASSERT_TRUE(tex && surface);
	// One row of 8 bytes is read although the texture is 2 pixels high, since a mapped row here is
	// a row of blocks.
	EXPECT_EQ(read_back(tex, surface, 1, 8), l2);
	gs_stagesurface_destroy(surface);
	gs_texture_destroy(tex);
}

TEST_F(D3D11Textures, StageSurfacesAndDepthBuffers)
{
	gs_stagesurface_t *bgra = device_stagesurface_create(device, 4, 4, GS_BGRA);
	gs_stagesurface_t *rgba = device_stagesurface_create(device, 4, 4, GS_RGBA);
	gs_stagesurface_t *p010 = device_stagesurface_create_p010(device, 4, 4);
	gs_stagesurface_t *nv12 = device_stagesurface_create_nv12(device, 4, 4);
	ASSERT_TRUE(bgra && rgba && p010 && nv12);
	// The staging surface takes the concrete UNORM format, while a GS_BGRA texture is typeless.
	// The read-back of bgra_tex below shows that the pair can still be copied.
	EXPECT_EQ(bgra->dxgiFormat, DXGI_FORMAT_B8G8R8A8_UNORM);
	// No gs_color_format describes a two-plane surface, so it reports GS_UNKNOWN but keeps its
	// real width.
	EXPECT_EQ(gs_stagesurface_get_color_format(p010), GS_UNKNOWN);
	EXPECT_EQ(gs_stagesurface_get_width(p010), 4u);

	auto picture = asym_bytes(64, 8);
	const uint8_t *levels[] = {picture.data()};
	gs_texture_t *bgra_tex = device_texture_create(device, 4, 4, GS_BGRA, 1, levels, 0);
	gs_texture_t *bgrx_tex = device_texture_create(device, 4, 4, GS_BGRX, 1, levels, 0);
	gs_texture_t *wide = device_texture_create(device, 8, 4, GS_BGRA, 1, nullptr, 0);
	ASSERT_TRUE(bgra_tex && bgrx_tex && wide);
	EXPECT_EQ(read_back(bgra_tex, bgra, 4, 16), picture);
	{
		D3D11LogCapture log;
		device_stage_texture(device, rgba, bgrx_tex);
		EXPECT_TRUE(log.has(LOG_ERROR, "device_copy_texture (D3D11): Source and destination "
					       "formats do not match"));
		// The formats agree here, so the size check is the one that answers: 8 columns against 4.
		device_stage_texture(device, bgra, wide);
		EXPECT_TRUE(log.has(LOG_ERROR, "device_copy_texture (D3D11): Source and destination "
					       "must have the same dimensions"));
		/* Any source of its size passes a two-plane surface's checks. */
		size_t before = log.lines.size();
		// The log's size is compared, not one message, so any new line at all would fail the
		// check.
		device_stage_texture(device, nv12, bgrx_tex);
		EXPECT_EQ(log.lines.size(), before) << log.lines;
	}

	gs_zstencil_t *zs = device_zstencil_create(device, 4, 4, GS_Z24_S8);
	ASSERT_NE(zs, nullptr);
	D3D11_TEXTURE2D_DESC desc;
	zs->texture->GetDesc(&desc);
	EXPECT_EQ(desc.Format, DXGI_FORMAT_D24_UNORM_S8_UINT);
	D3D11_DEPTH_STENCIL_VIEW_DESC vd;
	zs->view->GetDesc(&vd);
	EXPECT_EQ(vd.ViewDimension, D3D11_DSV_DIMENSION_TEXTURE2D);
	{
		D3D11LogCapture log;
		// The cast passes a value for which creation must fail. The result has to be null with the
		// failure logged, not a half-made object.
		EXPECT_EQ(device_zstencil_create(device, 4, 4, (gs_zstencil_format)7), nullptr);
		EXPECT_TRUE(log.has_prefix(LOG_ERROR, "device_zstencil_create (D3D11): Failed to "
						      "create depth stencil texture ("));
	}

	gs_zstencil_destroy(zs);
	gs_texture_destroy(wide);
	gs_texture_destroy(bgrx_tex);
	gs_texture_destroy(bgra_tex);
	gs_stagesurface_destroy(nv12);
	gs_stagesurface_destroy(p010);
	gs_stagesurface_destroy(rgba);
	gs_stagesurface_destroy(bgra);
}

// Memory comes from bmalloc, which does not clear it, and has to be given back with bfree.
// Clearing matters for the record, whose fields not set by make_record must read as null or 0.
void *zeroed(size_t size)
{
	void *p = bmalloc(size);
	memset(p, 0, size);
	return p;
}

/* A record the way the graphics front hands it over: from its allocator. */
gs_vertexbuffer_data *make_record(size_t num, size_t tex_width)
{
	auto *vbd = (gs_vertexbuffer_data *)zeroed(sizeof(gs_vertexbuffer_data));
	vbd->num = num;
	vbd->points = (vec3 *)zeroed(sizeof(vec3) * num);
	// Vertex i sits at (i, 2i, 0), so each vertex has its own position and a shifted copy can be
	// told apart.
	for (size_t i = 0; i < num; i++)
		vec3_set(&vbd->points[i], (float)i, (float)(i * 2), 0);
	vbd->num_tex = 1;
	vbd->tvarray = (gs_texcoord_array *)zeroed(sizeof(gs_texcoord_array));
	vbd->tvarray[0].width = tex_width;
	// One float per component and vertex: width 2 with 4 vertices takes 8 floats. The width is a
	// parameter so that a test can also ask for one that creation rejects.
	vbd->tvarray[0].array = zeroed(sizeof(float) * tex_width * num);
	return vbd;
}

/* What the layer's dynamic buffer holds: a write-discard map hands back the
 * memory it uploads at unmap. */
std::vector<float> buffer_floats(gs_device_t *device, ID3D11Buffer *buffer, size_t count)
{
	D3D11_MAPPED_SUBRESOURCE map;
	EXPECT_EQ(device->context->Map(buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &map), S_OK);
	// `count` is in floats and must not exceed the buffer. A vec3 fills 16 bytes, so four vertices
	// are 16 floats and vertex i begins at index 4 * i. The values are copied out before Unmap,
	// after which the pointer must not be used.
	std::vector<float> out((float *)map.pData, (float *)map.pData + count);
	device->context->Unmap(buffer, 0);
	return out;
}

TEST_F(D3D11Textures, VertexAndIndexBuffers)
{
	{
		D3D11LogCapture log;
		// A texture coordinate width of 3 is refused, while the otherwise equal record of width 2
		// below is accepted.
		EXPECT_EQ(device_vertexbuffer_create(device, make_record(4, 3), 0), nullptr);
		EXPECT_TRUE(log.has(LOG_ERROR, "device_vertexbuffer_create (D3D11): Invalid texture "
					       "vertex size specified"));
	}

	gs_vertexbuffer_t *still = device_vertexbuffer_create(device, make_record(4, 2), 0);
	auto *indices = (uint16_t *)zeroed(6 * sizeof(uint16_t));
	gs_indexbuffer_t *ib = device_indexbuffer_create(device, GS_UNSIGNED_SHORT, indices, 6, 0);
	ASSERT_TRUE(still && ib);
	EXPECT_EQ(gs_indexbuffer_get_num_indices(ib), 6u);
	EXPECT_EQ(gs_indexbuffer_get_type(ib), GS_UNSIGNED_SHORT);
	{
		D3D11LogCapture log;
		// Flushing a buffer made without GS_DYNAMIC is reported for vertices. The index buffer's
		// flush further down is expected to add nothing to the log.
		gs_vertexbuffer_flush(still);
		EXPECT_TRUE(log.has(LOG_ERROR, "gs_vertexbuffer_flush: vertex buffer is not dynamic"));
		size_t before = log.lines.size();
		gs_indexbuffer_flush(ib);
		EXPECT_EQ(log.lines.size(), before);
	}

	gs_vertexbuffer_t *vb = device_vertexbuffer_create(device, make_record(4, 2), GS_DYNAMIC);
	ASSERT_NE(vb, nullptr);
	/* A longer record copies the buffer's own count. */
	gs_vertexbuffer_data *longer = make_record(8, 2);
	for (size_t i = 0; i < 8; i++)
		vec3_set(&longer->points[i], 100.0f + i, 0, 0);
	gs_vertexbuffer_flush_direct(vb, longer);
	// The buffer was created for 4 vertices, so only x values 100 to 103 of the eight may arrive.
	// Index 12 is the x of vertex 3, the last one that fits.
	auto points = buffer_floats(device, vb->vertexBuffer.get(), 16);
	EXPECT_EQ(points[0], 100.0f);
	EXPECT_EQ(points[12], 103.0f);

	/* A shorter record, and an own record edited past the created count:
	 * only what both hold is copied (the sanitizer sees any overrun). */
	gs_vertexbuffer_data *shorter = make_record(2, 2);
	for (size_t i = 0; i < 2; i++)
		vec3_set(&shorter->points[i], 200.0f + i, 0, 0);
	// The buffer's own record now claims 64 vertices while its arrays and the GPU buffer hold 4.
	// The copy length must therefore come from the created count and the incoming record, not from
	// this field.
	gs_vertexbuffer_get_data(vb)->num = 64;
	gs_vertexbuffer_flush_direct(vb, shorter);
	points = buffer_floats(device, vb->vertexBuffer.get(), 16);
	// Vertex 1 comes from the shorter record, while vertex 2 at index 8 keeps 102 from the earlier
	// flush, because only two vertices were copied.
	EXPECT_EQ(points[4], 201.0f);
	EXPECT_EQ(points[8], 102.0f);
	// Puts the true count back before the buffer is used or destroyed again.
	gs_vertexbuffer_get_data(vb)->num = 4;

	// These two records were only passed to flush_direct, so the test still owns them. The inner
	// arrays go first, as their pointers are stored in the record and in tvarray.
	for (gs_vertexbuffer_data *record : {longer, shorter}) {
		bfree(record->points);
		bfree(record->tvarray[0].array);
		bfree(record->tvarray);
		bfree(record);
	}
	gs_vertexbuffer_destroy(vb);
	gs_indexbuffer_destroy(ib);
	gs_vertexbuffer_destroy(still);
}

TEST_F(D3D11Textures, SamplerStates)
{
	// U, V and W each get a different address mode, so a mix-up between the axes would show in the
	// checks below.
	gs_sampler_info info{GS_FILTER_LINEAR, GS_ADDRESS_BORDER, GS_ADDRESS_MIRRORONCE,
			     GS_ADDRESS_CLAMP, 4, 0xFF0000FF};
	gs_samplerstate_t *sampler = device_samplerstate_create(device, &info);
	ASSERT_NE(sampler, nullptr);
	D3D11_SAMPLER_DESC sd;
	sampler->state->GetDesc(&sd);
	EXPECT_EQ(sd.Filter, D3D11_FILTER_MIN_MAG_MIP_LINEAR);
	EXPECT_EQ(sd.AddressU, D3D11_TEXTURE_ADDRESS_BORDER);
	EXPECT_EQ(sd.AddressV, D3D11_TEXTURE_ADDRESS_MIRROR_ONCE);
	EXPECT_EQ(sd.AddressW, D3D11_TEXTURE_ADDRESS_CLAMP);
	EXPECT_EQ(sd.MaxAnisotropy, 4u);
	// Each colour byte is scaled to the range 0 to 1: 0xFF becomes 255 / 255 = 1 and 0x00 becomes
	// 0.
	const FLOAT border[4] = {1.0f, 0.0f, 0.0f, 1.0f};
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(sd.BorderColor[i], border[i]);

	// Values the conversion does not know fall back to a usable state: point filtering here, and
	// wrapping for address modes below.
	EXPECT_EQ(ConvertGSFilter((gs_sample_filter)42), D3D11_FILTER_MIN_MAG_MIP_POINT);
	EXPECT_EQ(ConvertGSFilter(GS_FILTER_MIN_LINEAR_MAG_POINT_MIP_LINEAR),
		  D3D11_FILTER_MIN_LINEAR_MAG_POINT_MIP_LINEAR);
	EXPECT_EQ(ConvertGSAddressMode((gs_address_mode)9), D3D11_TEXTURE_ADDRESS_WRAP);

	// The sampler is put in two separate units, so destroying it has to search them all and not
	// stop at the first match. A unit left set would point at a freed object.
	device->curSamplers[0] = sampler;
	device->curSamplers[3] = sampler;
	gs_samplerstate_destroy(sampler);
	for (auto *unit : device->curSamplers)
		EXPECT_EQ(unit, nullptr);
}

TEST_F(D3D11Textures, SharedTexturesAndKeyedMutexes)
{
	gs_texture_t *km =
	    device_texture_create(device, 4, 4, GS_BGRA, 1, nullptr, GS_SHARED_KM_TEX);
	gs_texture_t *cube = device_cubetexture_create(device, 4, GS_BGRA, 1, nullptr, GS_SHARED_TEX);
	gs_texture_t *plain_unorm =
	    device_texture_create(device, 4, 4, GS_BGRA_UNORM, 1, nullptr, GS_SHARED_TEX);
	gs_texture_t *plain_typeless =
	    device_texture_create(device, 4, 4, GS_BGRA, 1, nullptr, GS_SHARED_TEX);
	ASSERT_TRUE(km && cube && plain_unorm && plain_typeless);

	auto *held = static_cast<gs_texture_2d *>(km);
	// A keyed-mutex texture is held by its creator from the start. Acquiring it again therefore
	// succeeds at once, and others have to wait for a release.
	EXPECT_TRUE(held->acquired);
	EXPECT_EQ(device_texture_acquire_sync(km, 0, 0), 0);
	EXPECT_NE(device_texture_get_shared_handle(km), GS_INVALID_HANDLE);
	EXPECT_EQ(device_texture_get_shared_handle(cube), GS_INVALID_HANDLE);
	// The cube gives neither a handle nor a mutex, and -1 sets that case apart from 0 for success
	// and from the timeout result further down.
	EXPECT_EQ(device_texture_acquire_sync(cube, 0, 0), -1);
	EXPECT_EQ(device_texture_release_sync(km, 1), 0);
	EXPECT_FALSE(held->acquired);
	// Releasing a texture that is not held also gives 0 and changes nothing: key 1 from the first
	// release is still the one the second device acquires.
	EXPECT_EQ(device_texture_release_sync(km, 1), 0);

	/* A second device takes the key; the first times out. */
	gs_device_t *second = nullptr;
	ASSERT_EQ(device_create(&second, 0), GS_SUCCESS);
	gs_texture_t *opened = device_texture_open_shared(second, device_texture_get_shared_handle(km));
	ASSERT_NE(opened, nullptr);
	// Opening does not take the mutex; the second device has to acquire it with the key last
	// released.
	EXPECT_FALSE(static_cast<gs_texture_2d *>(opened)->acquired);
	EXPECT_EQ(device_texture_acquire_sync(opened, 1, 0), 0);
	// The second device holds the texture, so a wait of 0 ms runs out at once and gives 138. The
	// failed attempt must not mark the texture as acquired.
	EXPECT_EQ(device_texture_acquire_sync(km, 1, 0), 138);
	EXPECT_FALSE(held->acquired);
	// The key passed at release is the one the next caller must ask for: releasing with 0 lets the
	// first device in with 0.
	EXPECT_EQ(device_texture_release_sync(opened, 0), 0);
	EXPECT_EQ(device_texture_acquire_sync(km, 0, 0), 0);

	// The opening device has only the handle, so it must work out the format from the resource. A
	// UNORM resource gives one shared view, a typeless one gives separate plain and sRGB views.
	struct {
		gs_texture_t *tex;
		gs_color_format format;
		DXGI_FORMAT linear;
		bool one_view;
	} opens[] = {
	    {plain_unorm, GS_BGRA_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM, true},
	    {plain_typeless, GS_BGRA, DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, false},
	};
	for (const auto &c : opens) {
		SCOPED_TRACE(c.format);
		gs_texture_t *o =
		    device_texture_open_nt_shared(second, device_texture_get_shared_handle(c.tex));
		ASSERT_NE(o, nullptr);
		auto *t = static_cast<gs_texture_2d *>(o);
		EXPECT_EQ(gs_texture_get_color_format(o), c.format);
		EXPECT_EQ(view_format(t->shaderResLinear), c.linear);
		EXPECT_EQ(t->shaderRes.get() == t->shaderResLinear.get(), c.one_view);
		gs_texture_destroy(o);
	}
	{
		D3D11LogCapture log;
		EXPECT_EQ(device_texture_open_shared(second, 0x7FFFFFF0u), nullptr);
		EXPECT_TRUE(log.has_prefix(LOG_ERROR, "gs_texture_open_shared (D3D11): Failed to "
						      "open shared 2D texture ("));
	}

	/* A holder destroyed while it holds the mutex leaves it to the next
	 * caller, whatever key that one waits for: taken, not refused. */
	{
		gs_texture_t *left =
		    device_texture_create(device, 4, 4, GS_BGRA, 1, nullptr, GS_SHARED_KM_TEX);
		ASSERT_NE(left, nullptr);
		gs_texture_t *taker =
		    device_texture_open_shared(second, device_texture_get_shared_handle(left));
		ASSERT_NE(taker, nullptr);
		// `left` has held its mutex since creation and never releases it, so no key was ever
		// handed on.
		gs_texture_destroy(left);
		D3D11LogCapture log;
		EXPECT_EQ(device_texture_acquire_sync(taker, 5, 1000), 0);
		EXPECT_TRUE(static_cast<gs_texture_2d *>(taker)->acquired);
		EXPECT_TRUE(log.has_prefix(LOG_WARNING, "device_texture_acquire_sync (D3D11): the "
							"texture's last holder went away"));
		// After the takeover the usual key rule holds again: released with 6, the texture refuses
		// key 5 and accepts 6.
		EXPECT_EQ(device_texture_release_sync(taker, 6), 0);
		EXPECT_EQ(device_texture_acquire_sync(taker, 5, 0), 138);
		EXPECT_EQ(device_texture_acquire_sync(taker, 6, 0), 0);
		gs_texture_destroy(taker);
	}

	/* Wrapping takes a reference of its own. */
	gs_texture_t *wrapped = device_texture_wrap_obj(device, gs_texture_get_obj(plain_unorm));
	ASSERT_NE(wrapped, nullptr);
	// The wrapper stands for the same native object, but it does not carry over the shared handle.
	// Destroying it gives up only its own reference, so plain_unorm stays valid until its own
	// destroy below.
	EXPECT_EQ(gs_texture_get_obj(wrapped), gs_texture_get_obj(plain_unorm));
	EXPECT_EQ(device_texture_get_shared_handle(wrapped), GS_INVALID_HANDLE);
	gs_texture_destroy(wrapped);

	// `opened` belongs to the second device and is destroyed before that device.
	gs_texture_destroy(opened);
	device_destroy(second);
	gs_texture_destroy(plain_typeless);
	gs_texture_destroy(plain_unorm);
	gs_cubetexture_destroy(cube);
	gs_texture_destroy(km);
}

TEST_F(D3D11Textures, TwoPlanePairs)
{
	// The values 1 and 2 are markers, not textures, and are never dereferenced. Finding them
	// unchanged after the refused call proves that a failure leaves the caller's pointers alone.
	gs_texture_t *y = (gs_texture_t *)1, *uv = (gs_texture_t *)2;
	device->nv12Supported = false;
	EXPECT_FALSE(device_texture_create_nv12(device, &y, &uv, 1920, 1080, GS_RENDER_TARGET));
	EXPECT_EQ(y, (gs_texture_t *)1);
	EXPECT_EQ(uv, (gs_texture_t *)2);

	/* Until the probe can render, the record's flags stand in for it. */
	device->nv12Supported = true;
	device->p010Supported = true;
	// `bytes` is the size of one component: 1 for NV12 and 2 for P010. The offsets and the
	// full-scale value below are derived from it.
	struct {
		bool p010;
		gs_color_format luma, chroma;
		uint32_t bytes;
	} cases[] = {{false, GS_R8, GS_R8G8, 1}, {true, GS_R16, GS_RG16, 2}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.p010);
		bool made = c.p010 ? device_texture_create_p010(device, &y, &uv, 1920, 1080,
								 GS_RENDER_TARGET)
				   : device_texture_create_nv12(device, &y, &uv, 1920, 1080,
								 GS_RENDER_TARGET);
		ASSERT_TRUE(made);
		EXPECT_EQ(gs_texture_get_color_format(y), c.luma);
		EXPECT_EQ(gs_texture_get_color_format(uv), c.chroma);
		EXPECT_EQ(gs_texture_get_width(y), 1920u);
		// Chroma has half the luma resolution in each direction, so 1080 rows become 540.
		EXPECT_EQ(gs_texture_get_height(uv), 540u);
		auto *luma = static_cast<gs_texture_2d *>(y);
		auto *chroma = static_cast<gs_texture_2d *>(uv);
		// Two gs_texture_2d objects stand for the planes of one native texture. Only the views
		// differ, which is how the clears below reach each plane separately.
		EXPECT_EQ(luma->pairedTexture, chroma);
		EXPECT_TRUE(chroma->chroma);
		EXPECT_EQ(luma->texture.get(), chroma->texture.get());

		// Three different values, so that swapped planes or swapped chroma components are noticed.
		const FLOAT luma_value[4] = {0.25f, 0, 0, 0}, chroma_value[4] = {0.5f, 0.75f, 0, 0};
		device->context->ClearRenderTargetView(luma->renderTarget[0].get(), luma_value);
		device->context->ClearRenderTargetView(chroma->renderTarget[0].get(),
						       chroma_value);
		gs_stagesurface_t *surface =
		    c.p010 ? device_stagesurface_create_p010(device, 1920, 1080)
			   : device_stagesurface_create_nv12(device, 1920, 1080);
		ASSERT_NE(surface, nullptr);
		// Staging the luma texture alone must bring both planes across, since they share one
		// resource.
		device_stage_texture(device, surface, y);
		uint8_t *data = nullptr;
		uint32_t linesize = 0;
		ASSERT_TRUE(gs_stagesurface_map(surface, &data, &linesize));
		// Reads one component at a byte offset. Two-byte components are little-endian, and the
		// shift binds tighter than the OR: bytes 0xFF and 0x3F give 0x3FFF.
		auto value = [&](size_t at) {
			return c.bytes == 1 ? data[at] : data[at] | data[at + 1] << 8;
		};
		const unsigned full = c.bytes == 1 ? 255 : 65535;
		// The chroma plane follows directly after 1080 luma rows and uses the same row pitch.
		size_t chroma_at = (size_t)linesize * 1080;
		// Checks the last luma pixel, then the first chroma component, then the second component
		// of the last pair, so both planes must be filled to their ends. In 8 bits the expected
		// values are 63, 127 and 191; in 16 bits 16383, 32767 and 49151. The tolerance of 1
		// absorbs rounding, as 0.25 * 255 = 63.75 may be stored as 64.
		EXPECT_NEAR(value(linesize * 1079 + 1919 * c.bytes), full / 4, 1);
		EXPECT_NEAR(value(chroma_at), full / 2, 1);
		EXPECT_NEAR(value(chroma_at + linesize * 539 + 959 * 2 * c.bytes + c.bytes),
			    full * 3 / 4, 1);
		gs_stagesurface_unmap(surface);
		gs_stagesurface_destroy(surface);
		gs_texture_destroy(uv);
		gs_texture_destroy(y);
	}
}

TEST_F(D3D11Textures, GdiTextures)
{
	EXPECT_TRUE(device_gdi_texture_available());
	EXPECT_TRUE(device_shared_texture_available());
	gs_texture_t *gdi = device_texture_create_gdi(device, 4, 2);
	gs_texture_t *plain = device_texture_create(device, 4, 2, GS_BGRA, 1, nullptr, 0);
	// The surface uses GS_BGRA_UNORM to match the format that a GDI texture reports.
	gs_stagesurface_t *surface = device_stagesurface_create(device, 4, 2, GS_BGRA_UNORM);
	ASSERT_TRUE(gdi && plain && surface);
	EXPECT_EQ(gs_texture_get_color_format(gdi), GS_BGRA_UNORM);
	{
		D3D11LogCapture log;
		EXPECT_EQ(gs_texture_get_dc(plain), nullptr);
		EXPECT_TRUE(log.has(LOG_ERROR,
				    "gs_texture_get_dc (D3D11): Texture is not GDI compatible"));
		// The release has no result to check, so the log is the only sign that it was refused.
		gs_texture_release_dc(plain);
		EXPECT_TRUE(log.has(LOG_ERROR,
				    "gs_texture_release_dc (D3D11): Texture is not GDI compatible"));
	}

	void *dc = gs_texture_get_dc(gdi);
	ASSERT_NE(dc, nullptr);
	layer_dc_bitmap bitmap{};
	ASSERT_TRUE(d3d11gl_dc_bitmap((HDC)dc, &bitmap));
	// The exact pitch matters because both rows are written with a single 32-byte memcpy, which
	// assumes no padding between them.
	ASSERT_EQ(bitmap.pitch, 16u);
	auto picture = asym_bytes(32, 9);
	memcpy(bitmap.bits, picture.data(), 32);
	// The pixels are written while the DC is out and read only after it is released, which hands
	// the bitmap's contents back to the texture.
	gs_texture_release_dc(gdi);
	EXPECT_EQ(read_back(gdi, surface, 2, 16), picture);

	gs_stagesurface_destroy(surface);
	gs_texture_destroy(plain);
	gs_texture_destroy(gdi);
}

} // namespace
