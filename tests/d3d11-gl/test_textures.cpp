/* The Direct3D 11 layer's resources on llvmpipe: textures of every stored
 * format read back through staging, views and clears, maps, region copies,
 * two-plane textures, shared handles and keyed mutexes, device contexts,
 * buffers and samplers. */

#include <d3d11-gl/layer-d3d11.h>
#include <d3d11-gl/layer-gdi.h>
#include <d3d11-gl/layer-test.h>

#include <d3d11-resources.h>
#include <gl-thread.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace
{

// Owns one COM reference and releases it at the end of its scope. It is passed by reference, as in
// make_shared, since each instance releases what its p points to.
template <class T> struct com_ref {
	T *p = nullptr;
	~com_ref() { reset(); }
	void reset()
	{
		// Clearing p afterwards lets reset run early and the destructor run again without a second
		// release.
		if (p)
			p->Release();
		p = nullptr;
	}
	// Hands out the raw slot for calls that return an object through a pointer. It does not
	// release what p holds, so the reference has to be empty or reset before it is filled again.
	T **operator&() { return &p; }
	T *operator->() { return p; }
	operator T *() { return p; }
};

// Gives each test its own device and context, made after the layer's test state is reset. The
// helpers create textures, read them back as plain bytes and share them, so most tests come down
// to comparing byte vectors.
class D3D11GlResources : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		unsetenv("DISPLAY");
		d3d11gl_test_reset();
		dev = make_device(&ctx);
	}
	void TearDown() override
	{
		// Either pointer may still be null here, because make_device only records a failed
		// creation and carries on.
		if (ctx)
			ctx->Release();
		if (dev)
			dev->Release();
	}

	// The caller owns both references. Tests store the result straight into com_ref's p, which
	// takes it over without adding another. It uses EXPECT because ASSERT cannot return from a
	// function that has a return value; a failure yields null.
	static ID3D11Device *make_device(ID3D11DeviceContext **context)
	{
		ID3D11Device *made = nullptr;
		EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr,
					    0, D3D11_SDK_VERSION, &made, nullptr, context),
			  S_OK);
		return made;
	}

	// Fields not set here are zero, so there is no CPU access unless a test adds it. Passing 0 for
	// levels asks for the full mip chain.
	static D3D11_TEXTURE2D_DESC desc_2d(UINT w, UINT h, DXGI_FORMAT format, UINT bind,
					    UINT levels = 1, UINT array = 1, UINT misc = 0)
	{
		D3D11_TEXTURE2D_DESC d{};
		d.Width = w;
		d.Height = h;
		d.MipLevels = levels;
		d.ArraySize = array;
		d.Format = format;
		d.SampleDesc = {1, 0};
		d.Usage = D3D11_USAGE_DEFAULT;
		d.BindFlags = bind;
		d.MiscFlags = misc;
		return d;
	}

	/* Stages a 2D texture whole, in `format`, and hands back the tight
	 * rows of one subresource. */
	std::vector<uint8_t> stage(ID3D11Texture2D *tex, DXGI_FORMAT format, UINT sub = 0,
				   ID3D11Device *on = nullptr, ID3D11DeviceContext *with = nullptr)
	{
		// The device and context go together: a texture opened on a second device must be staged
		// with that device's own pair, not with the fixture's.
		on = on ? on : dev;
		with = with ? with : ctx;
		D3D11_TEXTURE2D_DESC d;
		tex->GetDesc(&d);
		// Size, mip count and array size stay as they are, because CopyResource needs both
		// textures to match. Only the format may differ, and only within one family, which is how
		// a typeless texture gets a typed copy to read.
		d.Format = format;
		d.Usage = D3D11_USAGE_STAGING;
		// A staging texture cannot be bound to the pipeline, so the source's bind flags would make
		// the creation fail.
		d.BindFlags = 0;
		d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
		// The cube flag is kept so that the copy has the same six-face shape. Flags for sharing or
		// device contexts do not belong on a staging copy.
		d.MiscFlags &= D3D11_RESOURCE_MISC_TEXTURECUBE;
		com_ref<ID3D11Texture2D> staging;
		EXPECT_EQ(on->CreateTexture2D(&d, nullptr, &staging), S_OK);
		if (!staging.p)
			return {};
		with->CopyResource(staging, tex);
		D3D11_MAPPED_SUBRESOURCE mapped;
		EXPECT_EQ(with->Map(staging, sub, D3D11_MAP_READ, 0, &mapped), S_OK);
		// For a 2D texture DepthPitch is the size of the whole subresource, so it serves as the
		// length. A 4x4 texture of four-byte pixels gives 64 bytes; callers check such sizes and
		// thereby rely on rows without padding.
		std::vector<uint8_t> out((uint8_t *)mapped.pData,
					 (uint8_t *)mapped.pData + mapped.DepthPitch);
		with->Unmap(staging, sub);
		return out;
	}

	/* A BGRA render target made with `misc`, and its shared handle. */
	HANDLE make_shared(UINT misc, com_ref<ID3D11Texture2D> &tex)
	{
		// The caller's tex keeps the texture alive, and the handle opens it only that long. If any
		// step fails the handle stays null, which callers assert against.
		auto d = desc_2d(4, 4, DXGI_FORMAT_B8G8R8A8_UNORM,
				 D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, 1, 1, misc);
		EXPECT_EQ(dev->CreateTexture2D(&d, nullptr, &tex), S_OK);
		com_ref<IDXGIResource> resource;
		HANDLE handle = nullptr;
		if (tex.p && tex->QueryInterface(IID_PPV_ARGS(&resource)) == S_OK) {
			EXPECT_EQ(resource->GetSharedHandle(&handle), S_OK);
		}
		return handle;
	}

	ID3D11Device *dev = nullptr;
	ID3D11DeviceContext *ctx = nullptr;
};

/* Bytes that are finite numbers in every float format: no byte above 0x3F. */
std::vector<uint8_t> pattern(size_t size, unsigned seed)
{
	// With the top byte at most 0x3F, the exponent of a half or a float can never be all ones, so
	// no NaN or infinity arises. The i / 7 term breaks the period of 64 that i * 37 alone would
	// have: byte 64 differs from byte 0 by 9, so misplaced rows show up.
	std::vector<uint8_t> out(size);
	for (size_t i = 0; i < size; i++)
		out[i] = (uint8_t)((i * 37 + seed * 11 + i / 7) & 0x3F);
	return out;
}

TEST_F(D3D11GlResources, EveryFormatReadsBackByteForByte)
{
	// The first format makes the texture and the second reads it back. They differ just for the
	// typeless entries, which are staged in a typed format of the same family.
	struct {
		DXGI_FORMAT resource;
		DXGI_FORMAT staging;
		UINT bytes; /* per pixel, or per 4x4 block */
		bool block;
	} cases[] = {
	    {DXGI_FORMAT_A8_UNORM, DXGI_FORMAT_A8_UNORM, 1, false},
	    {DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8_UNORM, 1, false},
	    {DXGI_FORMAT_R8G8B8A8_TYPELESS, DXGI_FORMAT_R8G8B8A8_UNORM, 4, false},
	    {DXGI_FORMAT_B8G8R8X8_TYPELESS, DXGI_FORMAT_B8G8R8X8_UNORM, 4, false},
	    {DXGI_FORMAT_B8G8R8A8_TYPELESS, DXGI_FORMAT_B8G8R8A8_UNORM, 4, false},
	    {DXGI_FORMAT_R10G10B10A2_UNORM, DXGI_FORMAT_R10G10B10A2_UNORM, 4, false},
	    {DXGI_FORMAT_R16G16B16A16_UNORM, DXGI_FORMAT_R16G16B16A16_UNORM, 8, false},
	    {DXGI_FORMAT_R16_UNORM, DXGI_FORMAT_R16_UNORM, 2, false},
	    {DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT, 8, false},
	    {DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT, 16, false},
	    {DXGI_FORMAT_R16G16_FLOAT, DXGI_FORMAT_R16G16_FLOAT, 4, false},
	    {DXGI_FORMAT_R32G32_FLOAT, DXGI_FORMAT_R32G32_FLOAT, 8, false},
	    {DXGI_FORMAT_R16_FLOAT, DXGI_FORMAT_R16_FLOAT, 2, false},
	    {DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32_FLOAT, 4, false},
	    {DXGI_FORMAT_BC1_UNORM, DXGI_FORMAT_BC1_UNORM, 8, true},
	    {DXGI_FORMAT_BC2_UNORM, DXGI_FORMAT_BC2_UNORM, 16, true},
	    {DXGI_FORMAT_BC3_UNORM, DXGI_FORMAT_BC3_UNORM, 16, true},
	    {DXGI_FORMAT_R8G8_UNORM, DXGI_FORMAT_R8G8_UNORM, 2, false},
	    {DXGI_FORMAT_R16G16_UNORM, DXGI_FORMAT_R16G16_UNORM, 4, false},
	};
	/* 8x8 with its full chain: 8, 4, 2 and 1 pixels, the last two within
	 * one block. */
	constexpr UINT size = 8, levels = 4;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.resource);
		// The descriptions in init point into these inner vectors. Growing the outer vector moves
		// them, but their heap buffers stay where they are, so the pointers hold until the texture
		// is made.
		std::vector<std::vector<uint8_t>> data;
		D3D11_SUBRESOURCE_DATA init[levels];
		for (UINT l = 0; l < levels; l++) {
			UINT w = std::max(1u, size >> l);
			// Compressed levels are counted in blocks, rounded up: widths 8, 4, 2 and 1 give 2, 1,
			// 1 and 1 blocks. BC1 at level 0 thus has a pitch of 16 bytes and two rows, 32 bytes
			// in all.
			UINT wide = c.block ? (w + 3) / 4 : w;
			UINT pitch = wide * c.bytes;
			// The levels are square, so wide is also the number of rows. The seed mixes level and
			// format, so that a level read from the wrong place does not match.
			data.push_back(pattern((size_t)pitch * wide, l + c.resource));
			init[l] = {data.back().data(), pitch, 0};
		}
		// A level count of 0 asks for the full chain, and creation then reads one init entry per
		// level. The description read back has to give the real count, 4, and not the 0 passed in.
		auto d = desc_2d(size, size, c.resource, D3D11_BIND_SHADER_RESOURCE, 0);
		com_ref<ID3D11Texture2D> tex;
		ASSERT_EQ(dev->CreateTexture2D(&d, init, &tex), S_OK);
		D3D11_TEXTURE2D_DESC made;
		tex->GetDesc(&made);
		EXPECT_EQ(made.MipLevels, levels);
		for (UINT l = 0; l < levels; l++)
			EXPECT_EQ(stage(tex, c.staging, l), data[l]) << "level " << l;
	}
}

TEST_F(D3D11GlResources, ClearThroughSrgbViewStoresEncoded)
{
	// The typeless format lets one texture carry both a plain and an sRGB view, so the same clear
	// colour can be compared through each.
	auto d = desc_2d(4, 4, DXGI_FORMAT_B8G8R8A8_TYPELESS,
			 D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
	com_ref<ID3D11Texture2D> tex;
	ASSERT_EQ(dev->CreateTexture2D(&d, nullptr, &tex), S_OK);
	D3D11_RENDER_TARGET_VIEW_DESC plain{DXGI_FORMAT_B8G8R8A8_UNORM,
					    D3D11_RTV_DIMENSION_TEXTURE2D, {}};
	D3D11_RENDER_TARGET_VIEW_DESC srgb{DXGI_FORMAT_B8G8R8A8_UNORM_SRGB,
					   D3D11_RTV_DIMENSION_TEXTURE2D, {}};
	com_ref<ID3D11RenderTargetView> plain_view, srgb_view;
	ASSERT_EQ(dev->CreateRenderTargetView(tex, &plain, &plain_view), S_OK);
	ASSERT_EQ(dev->CreateRenderTargetView(tex, &srgb, &srgb_view), S_OK);
	/* No view of the typeless format itself. */
	com_ref<ID3D11RenderTargetView> typeless;
	// Without a description the view would take the texture's own format, which here has no type
	// to write with.
	EXPECT_EQ(dev->CreateRenderTargetView(tex, nullptr, &typeless), E_INVALIDARG);

	const FLOAT colour[4] = {0.5f, 0.25f, 1.0f, 0.5f};
	ctx->ClearRenderTargetView(srgb_view, colour);
	auto encoded = stage(tex, DXGI_FORMAT_B8G8R8A8_UNORM);
	ASSERT_EQ(encoded.size(), 64u);
	/* B, G, R, A in memory; alpha is never encoded. */
	EXPECT_EQ(encoded[0], 255);
	// The sRGB curve takes 0.25 to about 0.537, which is 137 of 255, and 0.5 to about 0.735, which
	// is 188. The tolerance of 1 allows for rounding.
	EXPECT_NEAR(encoded[1], 137, 1);
	EXPECT_NEAR(encoded[2], 188, 1);
	EXPECT_NEAR(encoded[3], 128, 1);

	ctx->ClearRenderTargetView(plain_view, colour);
	auto linear = stage(tex, DXGI_FORMAT_B8G8R8A8_UNORM);
	ASSERT_EQ(linear.size(), 64u);
	EXPECT_EQ(linear[0], 255);
	// Through the plain view the values are only scaled: 0.25 * 255 is 63.75 and 0.5 * 255 is
	// 127.5, which may round either way.
	EXPECT_NEAR(linear[1], 64, 1);
	EXPECT_NEAR(linear[2], 128, 1);
	// Byte 63 is the alpha of the last of 16 pixels, so the clear has reached the far corner.
	EXPECT_NEAR(linear[63], 128, 1);
}

TEST_F(D3D11GlResources, ViewsSampleA8AsAlphaAndXAsOne)
{
	// The expected swizzles show how the formats are stored: A8 sits in a red channel that the
	// view moves to alpha, and the unused byte of an X8 format must sample as one whatever it
	// holds.
	struct {
		DXGI_FORMAT resource, view;
		GLint swizzle[4];
	} cases[] = {
	    {DXGI_FORMAT_A8_UNORM, DXGI_FORMAT_A8_UNORM, {GL_ZERO, GL_ZERO, GL_ZERO, GL_RED}},
	    {DXGI_FORMAT_B8G8R8X8_TYPELESS, DXGI_FORMAT_B8G8R8X8_UNORM_SRGB,
	     {GL_RED, GL_GREEN, GL_BLUE, GL_ONE}},
	    {DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM,
	     {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.resource);
		auto d = desc_2d(4, 4, c.resource, D3D11_BIND_SHADER_RESOURCE);
		com_ref<ID3D11Texture2D> tex;
		ASSERT_EQ(dev->CreateTexture2D(&d, nullptr, &tex), S_OK);
		D3D11_SHADER_RESOURCE_VIEW_DESC v{c.view, D3D11_SRV_DIMENSION_TEXTURE2D, {}};
		v.Texture2D = {0, 1};
		com_ref<ID3D11ShaderResourceView> srv;
		ASSERT_EQ(dev->CreateShaderResourceView(tex, &v, &srv), S_OK);
		// The cast reaches the layer's own object behind the interface, which holds the GL name of
		// the view's texture.
		GLuint name = static_cast<d3d11gl::shader_resource_view *>(srv.p)->texture;
		GLint swizzle[4] = {}, format = 0;
		// GL calls go through gl_run. The lambda writes to locals by reference and they are read
		// right after, so the work has to be finished when gl_run returns.
		ASSERT_TRUE(d3d11gl::gl_run([&] {
			glGetTextureParameteriv(name, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
			glGetTextureLevelParameteriv(name, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
		}));
		for (int i = 0; i < 4; i++)
			EXPECT_EQ(swizzle[i], c.swizzle[i]) << i;
		// The level must report the view's format, not the resource's: the typeless texture is
		// seen here as sRGB.
		EXPECT_EQ(format, (GLint)d3d11gl::find_format(c.view)->internal);
	}
}

TEST_F(D3D11GlResources, CubeFacesAndVolumeSlices)
{
	// A cube is an array of six slices with the cube flag set. Rendering addresses one face as a
	// slice of that array, while the default shader view below covers the cube as a whole.
	auto d = desc_2d(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM,
			 D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, 1, 6,
			 D3D11_RESOURCE_MISC_TEXTURECUBE);
	com_ref<ID3D11Texture2D> cube;
	ASSERT_EQ(dev->CreateTexture2D(&d, nullptr, &cube), S_OK);
	for (UINT face = 0; face < 6; face++) {
		D3D11_RENDER_TARGET_VIEW_DESC v{DXGI_FORMAT_R8G8B8A8_UNORM,
						D3D11_RTV_DIMENSION_TEXTURE2DARRAY, {}};
		// These are mip 0, first slice face, and one slice, so a clear must leave the other five
		// faces alone.
		v.Texture2DArray = {0, face, 1};
		com_ref<ID3D11RenderTargetView> rtv;
		ASSERT_EQ(dev->CreateRenderTargetView(cube, &v, &rtv), S_OK);
		// Each face gets its own colour in steps of 51: face 2 has red 0.4, stored as 102, and
		// green 0.6, stored as 153. The products are whole numbers, so the checks below need no
		// tolerance.
		const FLOAT colour[4] = {face / 5.0f, 1.0f - face / 5.0f, 0, 1};
		ctx->ClearRenderTargetView(rtv, colour);
	}
	com_ref<ID3D11ShaderResourceView> srv;
	EXPECT_EQ(dev->CreateShaderResourceView(cube, nullptr, &srv), S_OK);
	for (UINT face = 0; face < 6; face++) {
		// With a single mip level the subresource index equals the face number.
		auto rows = stage(cube, DXGI_FORMAT_R8G8B8A8_UNORM, face);
		ASSERT_EQ(rows.size(), 64u);
		EXPECT_EQ(rows[0], face * 51) << "face " << face;
		EXPECT_EQ(rows[61], 255 - face * 51) << "face " << face;
	}

	/* A 4x4x4 volume whose slices differ; a box of slices 1 and 2 lands at
	 * the front of another volume. */
	std::vector<uint8_t> voxels = pattern(64, 3);
	D3D11_SUBRESOURCE_DATA init{voxels.data(), 4, 16};
	D3D11_TEXTURE3D_DESC vd{4, 4, 4, 1, DXGI_FORMAT_R8_UNORM, D3D11_USAGE_DEFAULT,
				D3D11_BIND_SHADER_RESOURCE, 0, 0};
	com_ref<ID3D11Texture3D> volume;
	ASSERT_EQ(dev->CreateTexture3D(&vd, &init, &volume), S_OK);
	vd.Usage = D3D11_USAGE_STAGING;
	vd.BindFlags = 0;
	vd.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
	com_ref<ID3D11Texture3D> staging;
	ASSERT_EQ(dev->CreateTexture3D(&vd, nullptr, &staging), S_OK);
	// The order is left, top, front, right, bottom, back, with the last three exclusive. Front 1
	// and back 3 select slices 1 and 2, which are bytes 16 to 47 of the voxels at 16 bytes a
	// slice.
	const D3D11_BOX box{0, 0, 1, 4, 4, 3};
	ctx->CopySubresourceRegion(staging, 0, 0, 0, 0, volume, 0, &box);
	D3D11_MAPPED_SUBRESOURCE mapped;
	ASSERT_EQ(ctx->Map(staging, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
	// Tight pitches are checked first, because the comparisons below treat the mapped memory as
	// one run of 64 bytes.
	EXPECT_EQ(mapped.RowPitch, 4u);
	EXPECT_EQ(mapped.DepthPitch, 16u);
	auto *got = (const uint8_t *)mapped.pData;
	EXPECT_EQ(std::vector<uint8_t>(got, got + 32),
		  std::vector<uint8_t>(voxels.begin() + 16, voxels.begin() + 48));
	// The copy does not touch slices 2 and 3 of the destination; a staging volume made without
	// data is expected to read as zero there.
	EXPECT_EQ(std::vector<uint8_t>(got + 32, got + 64), std::vector<uint8_t>(32, 0));
	ctx->Unmap(staging, 0);
}

TEST_F(D3D11GlResources, DynamicTexturesMapWithWriteDiscard)
{
	auto d = desc_2d(4, 2, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_BIND_SHADER_RESOURCE);
	d.Usage = D3D11_USAGE_DYNAMIC;
	d.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
	com_ref<ID3D11Texture2D> tex;
	ASSERT_EQ(dev->CreateTexture2D(&d, nullptr, &tex), S_OK);
	D3D11_MAPPED_SUBRESOURCE mapped;
	// A dynamic texture is for writing by the CPU, so mapping it for reading is refused.
	EXPECT_EQ(ctx->Map(tex, 0, D3D11_MAP_READ, 0, &mapped), E_INVALIDARG);
	ASSERT_EQ(ctx->Map(tex, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), S_OK);
	// The driver's rows may be wider than the 16 bytes of four pixels, so the picture is copied
	// row by row at the mapped pitch.
	ASSERT_GE(mapped.RowPitch, 16u);
	auto picture = pattern(32, 9);
	for (UINT row = 0; row < 2; row++)
		memcpy((uint8_t *)mapped.pData + row * mapped.RowPitch, &picture[row * 16], 16);
	ctx->Unmap(tex, 0);
	EXPECT_EQ(stage(tex, DXGI_FORMAT_B8G8R8A8_UNORM), picture);

	/* Default textures do not map; a dynamic one has one level. */
	auto still = desc_2d(4, 2, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_BIND_SHADER_RESOURCE);
	com_ref<ID3D11Texture2D> fixed;
	ASSERT_EQ(dev->CreateTexture2D(&still, nullptr, &fixed), S_OK);
	EXPECT_EQ(ctx->Map(fixed, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), E_INVALIDARG);
	// d still describes the dynamic texture from above, so the second level is the only thing that
	// can be refused.
	d.MipLevels = 2;
	com_ref<ID3D11Texture2D> chain;
	EXPECT_EQ(dev->CreateTexture2D(&d, nullptr, &chain), E_INVALIDARG);
}

TEST_F(D3D11GlResources, CopySubresourceRegionBoxes)
{
	auto picture = pattern(8 * 8 * 4, 5);
	D3D11_SUBRESOURCE_DATA init{picture.data(), 32, 0};
	auto d = desc_2d(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE);
	com_ref<ID3D11Texture2D> src;
	ASSERT_EQ(dev->CreateTexture2D(&d, &init, &src), S_OK);

	// The first box is 3x3 and ends exactly at row and column 7 of the 8x8 target. Moved to x = 6
	// it would need column 9, and the whole copy must then be dropped, not clipped.
	struct {
		D3D11_BOX box;
		UINT x, y;
		bool copied;
	} cases[] = {
	    {{2, 1, 0, 5, 4, 1}, 4, 4, true},
	    {{0, 0, 0, 8, 1, 1}, 0, 7, true},
	    {{2, 1, 0, 5, 4, 1}, 6, 4, false}, /* past the destination's right */
	    {{2, 1, 0, 9, 4, 1}, 0, 0, false}, /* past the source's right */
	    {{3, 1, 0, 3, 4, 1}, 0, 0, false}, /* empty */
	};
	for (const auto &c : cases) {
		// Packs the case into one number for failure messages: the first one reads 2 * 1000 + 5 *
		// 100 + 4 * 10 + 4 = 2544.
		SCOPED_TRACE(c.box.left * 1000 + c.box.right * 100 + c.x * 10 + c.y);
		auto zero = desc_2d(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE);
		com_ref<ID3D11Texture2D> dst;
		ASSERT_EQ(dev->CreateTexture2D(&zero, nullptr, &dst), S_OK);
		/* Zeroed, as a texture made without data is not. */
		std::vector<uint8_t> expected(8 * 8 * 4, 0);
		// This borrows the bytes of expected while they are still zero. The blank texture has to
		// be created before the expected copy is written into them below.
		D3D11_SUBRESOURCE_DATA zeros{expected.data(), 32, 0};
		com_ref<ID3D11Texture2D> blank;
		ASSERT_EQ(dev->CreateTexture2D(&zero, &zeros, &blank), S_OK);
		ctx->CopyResource(dst, blank);
		ctx->CopySubresourceRegion(dst, 0, c.x, c.y, 0, src, 0, &c.box);
		// CopySubresourceRegion returns nothing, so a refused copy shows only in the content:
		// expected then stays all zero. For the first case, source row 1 starts at byte 40 and
		// lands at byte 144, 12 bytes long.
		if (c.copied)
			for (UINT row = c.box.top; row < c.box.bottom; row++)
				memcpy(&expected[(c.y + row - c.box.top) * 32 + c.x * 4],
				       &picture[row * 32 + c.box.left * 4],
				       (c.box.right - c.box.left) * 4);
		EXPECT_EQ(stage(dst, DXGI_FORMAT_R8G8B8A8_UNORM), expected);
	}
}

TEST_F(D3D11GlResources, DepthClearsReadBack)
{
	// All cases clear depth to 0.25 and stencil to 7. In 16 bits that is 0.25 * 65535, rounded to
	// 0x4000, and as a float its bits are 0x3E800000. In the 8-byte format the stencil is the low
	// byte of the second word.
	struct {
		DXGI_FORMAT format;
		UINT bytes;
		uint64_t expected;
	} cases[] = {
	    {DXGI_FORMAT_D16_UNORM, 2, 0x4000},
	    /* Depth in the low 24 bits, stencil above. */
	    {DXGI_FORMAT_D24_UNORM_S8_UINT, 4, 0x07400000},
	    {DXGI_FORMAT_D32_FLOAT, 4, 0x3E800000},
	    {DXGI_FORMAT_D32_FLOAT_S8X24_UINT, 8, 0x000000073E800000ull},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.format);
		auto d = desc_2d(4, 4, c.format, D3D11_BIND_DEPTH_STENCIL);
		com_ref<ID3D11Texture2D> tex;
		ASSERT_EQ(dev->CreateTexture2D(&d, nullptr, &tex), S_OK);
		com_ref<ID3D11DepthStencilView> dsv;
		ASSERT_EQ(dev->CreateDepthStencilView(tex, nullptr, &dsv), S_OK);
		// Both flags are passed for all formats; those without stencil must ignore the second one
		// and still clear their depth.
		ctx->ClearDepthStencilView(dsv, D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 0.25f, 7);
		auto rows = stage(tex, c.format);
		ASSERT_EQ(rows.size(), 16u * c.bytes);
		// Starting from zero matters, because only 2, 4 or 8 bytes are copied in. On a
		// little-endian machine they fill the low end, so the result compares directly with the
		// number in the table.
		uint64_t first = 0, last = 0;
		memcpy(&first, rows.data(), c.bytes);
		memcpy(&last, rows.data() + 15 * c.bytes, c.bytes);
		// The 24-bit depth is allowed to be off by 2, so depth and stencil are taken apart and
		// checked separately. The other formats must match exactly.
		if (c.format == DXGI_FORMAT_D24_UNORM_S8_UINT) {
			EXPECT_EQ(first >> 24, 7u);
			EXPECT_NEAR((double)(first & 0xFFFFFF), 0x400000, 2);
		} else {
			EXPECT_EQ(first, c.expected);
		}
		// The first and last pixels being equal shows that the clear did not stop short of the far
		// corner.
		EXPECT_EQ(last, first);
	}
}

TEST_F(D3D11GlResources, TwoPlaneClearsAndStagingLayout)
{
	// A view's format selects the plane: one channel for luma, two for chroma. bytes is the size
	// of one sample.
	struct {
		DXGI_FORMAT format, luma, chroma;
		UINT bytes;
	} cases[] = {
	    {DXGI_FORMAT_NV12, DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8G8_UNORM, 1},
	    {DXGI_FORMAT_P010, DXGI_FORMAT_R16_UNORM, DXGI_FORMAT_R16G16_UNORM, 2},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.format);
		auto d = desc_2d(8, 4, c.format,
				 D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
		com_ref<ID3D11Texture2D> tex;
		ASSERT_EQ(dev->CreateTexture2D(&d, nullptr, &tex), S_OK);
		D3D11_RENDER_TARGET_VIEW_DESC lv{c.luma, D3D11_RTV_DIMENSION_TEXTURE2D, {}};
		D3D11_RENDER_TARGET_VIEW_DESC cv{c.chroma, D3D11_RTV_DIMENSION_TEXTURE2D, {}};
		// This format fits neither plane, so no view can be made of it.
		D3D11_RENDER_TARGET_VIEW_DESC wrong{DXGI_FORMAT_R8G8B8A8_UNORM,
						    D3D11_RTV_DIMENSION_TEXTURE2D, {}};
		com_ref<ID3D11RenderTargetView> luma, chroma, none;
		ASSERT_EQ(dev->CreateRenderTargetView(tex, &lv, &luma), S_OK);
		ASSERT_EQ(dev->CreateRenderTargetView(tex, &cv, &chroma), S_OK);
		EXPECT_EQ(dev->CreateRenderTargetView(tex, &wrong, &none), E_INVALIDARG);
		const FLOAT y[4] = {0.25f, 0, 0, 0}, uv[4] = {0.5f, 0.75f, 0, 0};
		ctx->ClearRenderTargetView(luma, y);
		ctx->ClearRenderTargetView(chroma, uv);

		auto rows = stage(tex, c.format);
		UINT pitch = 8 * c.bytes;
		// Eight by four pixels take four rows of luma and, at half height, two of chroma. The
		// chroma rows have the same pitch, as half as many pairs hold two samples each. That makes
		// 48 bytes for NV12 and 96 for P010.
		ASSERT_EQ(rows.size(), (size_t)pitch * 6);
		// Reads one sample at a byte offset, putting the two bytes of a P010 sample together with
		// the low one first.
		auto value = [&](size_t at) {
			return c.bytes == 1 ? rows[at] : rows[at] | rows[at + 1] << 8;
		};
		const unsigned full = c.bytes == 1 ? 255 : 65535;
		EXPECT_NEAR(value(0), full / 4, 1);
		// This offset is the last luma sample, just before the chroma begins, so it shows that
		// clearing the chroma did not spill upwards.
		EXPECT_NEAR(value(pitch * 4 - c.bytes), full / 4, 1);
		/* Chroma at pitch x height: U then V per pair. */
		EXPECT_NEAR(value(pitch * 4), full / 2, 1);
		EXPECT_NEAR(value(pitch * 4 + c.bytes), full * 3 / 4, 1);
		EXPECT_NEAR(value(rows.size() - c.bytes), full * 3 / 4, 1);
	}
}

TEST_F(D3D11GlResources, SharedTextureOpensOnSecondDevice)
{
	com_ref<ID3D11Texture2D> tex;
	HANDLE handle = make_shared(D3D11_RESOURCE_MISC_SHARED, tex);
	ASSERT_NE(handle, nullptr);
	// The handle has to survive being kept in 32 bits, as callers may store it in a uint32_t.
	EXPECT_LT((uintptr_t)handle, 0xFFFFFFFFu);
	com_ref<IDXGIKeyedMutex> no_mutex;
	// Plain sharing comes without a keyed mutex, and asking for one must fail cleanly.
	EXPECT_EQ(tex->QueryInterface(IID_PPV_ARGS(&no_mutex)), E_NOINTERFACE);

	com_ref<ID3D11DeviceContext> other_ctx;
	com_ref<ID3D11Device> other;
	other.p = make_device(&other_ctx);
	ASSERT_NE(other.p, nullptr);
	com_ref<ID3D11Texture2D> opened;
	ASSERT_EQ(other->OpenSharedResource(handle, IID_PPV_ARGS(&opened)), S_OK);
	// An opened texture belongs to the device that opened it, not to the one that made it.
	// GetDevice adds a reference, which owner gives back.
	com_ref<ID3D11Device> owner;
	opened->GetDevice(&owner);
	EXPECT_EQ(owner.p, other.p);

	com_ref<ID3D11RenderTargetView> rtv;
	ASSERT_EQ(dev->CreateRenderTargetView(tex, nullptr, &rtv), S_OK);
	const FLOAT colour[4] = {1, 0, 0, 1};
	ctx->ClearRenderTargetView(rtv, colour);
	// The clear was made on the first device and is read through the second, with no flush between
	// them. Red in BGRA order is 0, 0, 255, 255.
	auto rows = stage(opened, DXGI_FORMAT_B8G8R8A8_UNORM, 0, other, other_ctx);
	ASSERT_EQ(rows.size(), 64u);
	EXPECT_EQ(rows[0], 0);
	EXPECT_EQ(rows[2], 255);
	EXPECT_EQ(rows[63], 255);

	/* Unknown handles, and a handle whose texture is gone. */
	com_ref<ID3D11Texture2D> nothing;
	EXPECT_EQ(other->OpenSharedResource((HANDLE)(uintptr_t)0x7FFFFFF0u,
					    IID_PPV_ARGS(&nothing)),
		  E_INVALIDARG);
	// All references have to go before the texture does: the view keeps its texture alive, and so
	// does the opened copy. After that the old handle must be refused like an unknown one.
	rtv.reset();
	tex.reset();
	opened.reset();
	EXPECT_EQ(other->OpenSharedResource(handle, IID_PPV_ARGS(&nothing)), E_INVALIDARG);
}

TEST_F(D3D11GlResources, KeyedMutexAcrossThreads)
{
	com_ref<ID3D11Texture2D> tex;
	HANDLE handle = make_shared(D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX, tex);
	ASSERT_NE(handle, nullptr);
	com_ref<ID3D11DeviceContext> other_ctx;
	com_ref<ID3D11Device> other;
	other.p = make_device(&other_ctx);
	com_ref<IDXGIKeyedMutex> mine, theirs;
	ASSERT_EQ(tex->QueryInterface(IID_PPV_ARGS(&mine)), S_OK);
	// Opening asks for the mutex interface directly, so theirs alone keeps the second device's
	// texture alive.
	ASSERT_EQ(other->OpenSharedResource(handle, IID_PPV_ARGS(&theirs)), S_OK);

	// A new keyed mutex is free under key 0, and a timeout of 0 only tries without waiting.
	ASSERT_EQ(mine->AcquireSync(0, 0), S_OK);
	/* Only the holder releases. */
	EXPECT_EQ(theirs->ReleaseSync(1), E_FAIL);
	HRESULT second_acquire = E_FAIL;
	std::thread waiter([&] {
		/* Bounded generously: the release below frees it at once. */
		second_acquire = theirs->AcquireSync(1, 60000);
	});
	// It does not matter whether the thread is already waiting at this point: key 1 is there for
	// it before or after the release. The result is read only after join, so the two threads never
	// use it together.
	ASSERT_EQ(mine->ReleaseSync(1), S_OK);
	waiter.join();
	EXPECT_EQ(second_acquire, S_OK);
	/* Held by the second device: the first times out. */
	EXPECT_EQ(mine->AcquireSync(1, 0), WAIT_TIMEOUT_RESULT);
	// Neither the key it was taken with nor another one helps while the mutex is held. This call
	// also goes through a short real wait, where the one above only tries.
	EXPECT_EQ(mine->AcquireSync(0, 1), WAIT_TIMEOUT_RESULT);
	ASSERT_EQ(theirs->ReleaseSync(0), S_OK);
	EXPECT_EQ(mine->AcquireSync(0, 0), S_OK);
	EXPECT_EQ(mine->ReleaseSync(0), S_OK);
}

/* A holder that goes away without releasing hands the mutex on: the next
 * caller gets it whatever key it waits for, with the abandoned result, and
 * the turns go on from the key it releases with. */
TEST_F(D3D11GlResources, KeyedMutexOfAHolderThatWentAwayIsHandedOn)
{
	com_ref<ID3D11Texture2D> tex;
	HANDLE handle = make_shared(D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX, tex);
	ASSERT_NE(handle, nullptr);
	com_ref<ID3D11DeviceContext> other_ctx;
	com_ref<ID3D11Device> other;
	other.p = make_device(&other_ctx);
	com_ref<IDXGIKeyedMutex> mine, theirs;
	ASSERT_EQ(tex->QueryInterface(IID_PPV_ARGS(&mine)), S_OK);
	ASSERT_EQ(other->OpenSharedResource(handle, IID_PPV_ARGS(&theirs)), S_OK);

	// The holder opens the texture a second time on the same device, so that it can go away while
	// theirs lives on.
	com_ref<ID3D11Texture2D> holder_tex;
	com_ref<IDXGIKeyedMutex> holder;
	ASSERT_EQ(other->OpenSharedResource(handle, IID_PPV_ARGS(&holder_tex)), S_OK);
	ASSERT_EQ(holder_tex->QueryInterface(IID_PPV_ARGS(&holder)), S_OK);
	ASSERT_EQ(holder->AcquireSync(0, 0), S_OK);
	/* A bounded wait while it is held times out as the real one does. */
	EXPECT_EQ(theirs->AcquireSync(1, 30), WAIT_TIMEOUT_RESULT);

	HRESULT next = E_FAIL;
	std::thread waiter([&] {
		/* Waits for the key the holder would have released with. */
		next = theirs->AcquireSync(1, 60000);
	});
	// Both references keep the opened texture alive, so the mutex counts as abandoned only once
	// the second is gone. The waiter gets the same result whether it began to wait before or after
	// that.
	holder.reset();
	holder_tex.reset();
	waiter.join();
	EXPECT_EQ(next, WAIT_ABANDONED_RESULT);
	/* Held by the waiter now; the turns go on as usual. */
	EXPECT_EQ(mine->AcquireSync(2, 0), WAIT_TIMEOUT_RESULT);
	ASSERT_EQ(theirs->ReleaseSync(2), S_OK);
	EXPECT_EQ(mine->AcquireSync(2, 0), S_OK);
	EXPECT_EQ(mine->ReleaseSync(0), S_OK);
	EXPECT_EQ(theirs->AcquireSync(0, 0), S_OK);
	EXPECT_EQ(theirs->ReleaseSync(0), S_OK);
}

TEST_F(D3D11GlResources, DeviceContextBitmapRoundTrip)
{
	auto picture = pattern(4 * 2 * 4, 2);
	D3D11_SUBRESOURCE_DATA init{picture.data(), 16, 0};
	auto d = desc_2d(4, 2, DXGI_FORMAT_B8G8R8A8_UNORM,
			 D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, 1, 1,
			 D3D11_RESOURCE_MISC_GDI_COMPATIBLE);
	com_ref<ID3D11Texture2D> tex;
	ASSERT_EQ(dev->CreateTexture2D(&d, &init, &tex), S_OK);
	com_ref<IDXGISurface1> surface;
	ASSERT_EQ(tex->QueryInterface(IID_PPV_ARGS(&surface)), S_OK);

	HDC dc = nullptr;
	// Passing false for discard keeps the content, so the bitmap has to start out as the picture.
	ASSERT_EQ(surface->GetDC(false, &dc), S_OK);
	HDC again = nullptr;
	// A surface gives out one device context at a time; a second request fails until the first is
	// released.
	EXPECT_EQ(surface->GetDC(false, &again), DXGI_ERROR_INVALID_CALL);
	layer_dc_bitmap bitmap{};
	ASSERT_TRUE(d3d11gl_dc_bitmap(dc, &bitmap));
	ASSERT_EQ(bitmap.width, 4u);
	ASSERT_EQ(bitmap.height, 2u);
	ASSERT_EQ(bitmap.pitch, 16u);
	EXPECT_EQ(std::vector<uint8_t>(bitmap.bits, bitmap.bits + 32), picture);
	/* The top row blue, the bottom one keeps the picture. */
	for (UINT x = 0; x < 4; x++) {
		// Blue is written in BGRA order, both into the bitmap and into the expected picture, so
		// the later comparison covers the changed row and the untouched one.
		const uint8_t blue[4] = {255, 0, 0, 255};
		memcpy(bitmap.bits + x * 4, blue, 4);
		memcpy(&picture[x * 4], blue, 4);
	}
	// Without a dirty rectangle the whole surface counts as changed. The release is what brings
	// the bitmap's bytes back to the texture, and afterwards dc no longer leads to a bitmap, so
	// bitmap.bits must not be used.
	ASSERT_EQ(surface->ReleaseDC(nullptr), S_OK);
	EXPECT_FALSE(d3d11gl_dc_bitmap(dc, &bitmap));
	EXPECT_EQ(stage(tex, DXGI_FORMAT_B8G8R8A8_UNORM), picture);

	/* Only BGRA render targets made for it have a device context. */
	auto plain = desc_2d(4, 2, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET, 1, 1,
			     D3D11_RESOURCE_MISC_GDI_COMPATIBLE);
	com_ref<ID3D11Texture2D> refused;
	EXPECT_EQ(dev->CreateTexture2D(&plain, nullptr, &refused), E_INVALIDARG);
}

TEST_F(D3D11GlResources, BuffersAndSamplers)
{
	D3D11_BUFFER_DESC bd{64, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER,
			     D3D11_CPU_ACCESS_WRITE, 0, 0};
	com_ref<ID3D11Buffer> buffer;
	ASSERT_EQ(dev->CreateBuffer(&bd, nullptr, &buffer), S_OK);
	D3D11_MAPPED_SUBRESOURCE mapped;
	ASSERT_EQ(ctx->Map(buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), S_OK);
	auto bytes = pattern(64, 4);
	memcpy(mapped.pData, bytes.data(), 64);
	ctx->Unmap(buffer, 0);
	std::vector<uint8_t> stored(64);
	// The stored bytes are read from the GL buffer itself, since a buffer that is only writable
	// cannot be mapped for reading.
	GLuint name = static_cast<d3d11gl::buffer_object *>(buffer.p)->name;
	ASSERT_TRUE(d3d11gl::gl_run([&] { glGetNamedBufferSubData(name, 0, 64, stored.data()); }));
	EXPECT_EQ(stored, bytes);

	D3D11_BUFFER_DESC still{64, D3D11_USAGE_DEFAULT, D3D11_BIND_INDEX_BUFFER, 0, 0, 0};
	com_ref<ID3D11Buffer> fixed, odd;
	ASSERT_EQ(dev->CreateBuffer(&still, nullptr, &fixed), S_OK);
	EXPECT_EQ(ctx->Map(fixed, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), E_INVALIDARG);
	// The size of a constant buffer must be a multiple of 16, which 20 is not.
	D3D11_BUFFER_DESC constants{20, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
	EXPECT_EQ(dev->CreateBuffer(&constants, nullptr, &odd), E_INVALIDARG);

	// Minification and magnification differ, and so do the three address modes, so a mix-up
	// between them shows in the values read back. U goes to GL's S and V to T; the mode for W is
	// not read back.
	D3D11_SAMPLER_DESC sd{D3D11_FILTER_MIN_LINEAR_MAG_POINT_MIP_LINEAR,
			      D3D11_TEXTURE_ADDRESS_BORDER,
			      D3D11_TEXTURE_ADDRESS_MIRROR,
			      D3D11_TEXTURE_ADDRESS_CLAMP,
			      0,
			      1,
			      D3D11_COMPARISON_ALWAYS,
			      {1, 0, 0, 1},
			      0,
			      1000};
	com_ref<ID3D11SamplerState> sampler;
	ASSERT_EQ(dev->CreateSamplerState(&sd, &sampler), S_OK);
	GLuint s = static_cast<d3d11gl::sampler_object *>(sampler.p)->name;
	GLint mag = 0, min = 0, wrap_s = 0, wrap_t = 0;
	GLfloat border[4] = {};
	ASSERT_TRUE(d3d11gl::gl_run([&] {
		glGetSamplerParameteriv(s, GL_TEXTURE_MAG_FILTER, &mag);
		glGetSamplerParameteriv(s, GL_TEXTURE_MIN_FILTER, &min);
		glGetSamplerParameteriv(s, GL_TEXTURE_WRAP_S, &wrap_s);
		glGetSamplerParameteriv(s, GL_TEXTURE_WRAP_T, &wrap_t);
		glGetSamplerParameterfv(s, GL_TEXTURE_BORDER_COLOR, border);
	}));
	EXPECT_EQ(mag, GL_NEAREST);
	EXPECT_EQ(min, GL_LINEAR_MIPMAP_LINEAR);
	EXPECT_EQ(wrap_s, GL_CLAMP_TO_BORDER);
	EXPECT_EQ(wrap_t, GL_MIRRORED_REPEAT);
	EXPECT_EQ(border[0], 1.0f);
	EXPECT_EQ(border[1], 0.0f);

	D3D11_SAMPLER_DESC unknown = sd;
	// This value is none of the defined filters, and it must be refused instead of mapped to a
	// near one.
	unknown.Filter = (D3D11_FILTER)0x2;
	com_ref<ID3D11SamplerState> refused;
	EXPECT_EQ(dev->CreateSamplerState(&unknown, &refused), E_INVALIDARG);
	// The description is restored first, so that only the address mode is wrong this time; the
	// defined modes are 1 to 5.
	unknown = sd;
	unknown.AddressU = (D3D11_TEXTURE_ADDRESS_MODE)9;
	EXPECT_EQ(dev->CreateSamplerState(&unknown, &refused), E_INVALIDARG);
}

} // namespace
