/* Pipeline state setters, the native state caches, render targets and the
 * projection. */

#include "d3d11_fixture.hpp"

#include <functional>

namespace
{

// Fixture for the tests below: a fresh device on one named adapter, with the three dirty flags
// lowered before the test body starts. The records and the native caches are then as creation left
// them, which the cache test relies on when it reads entry 0.
class D3D11State : public D3D11Test
{
      protected:
	void SetUp() override
	{
		D3D11Test::SetUp();
		/* The basic render driver skips the NV12 probe, whose draws would
		 * leave their states in the records and the caches. */
		setenv(D3D11GL_TEST_ADAPTERS, "Basic Render Driver|0x1414|0x8c|0|0", 1);
		// The adapter list has to be in the environment before the device is made, so this comes
		// after setenv.
		create();
		clear_flags();
	}
	// Lowers the dirty marks and nothing else: the records keep their values, so a setter called
	// afterwards still compares against what the last call left.
	void clear_flags()
	{
		device->blendStateChanged = false;
		device->zstencilStateChanged = false;
		device->rasterStateChanged = false;
	}
};

// The rows run in order on one device and build on one another. An "again" row repeats the values
// of the row before it and expects no flag, so moving or inserting a row can change what its
// neighbours should expect.
TEST_F(D3D11State, Setters)
{
	enum flag { none, blend, zstencil, raster };
	struct {
		const char *what;
		std::function<void(gs_device_t *)> set;
		// The one record the call must mark as changed; none means that the values were already
		// there.
		flag changed;
		std::function<bool(const gs_device_t *)> holds;
	} cases[] = {
	    {"blend function 4, 5",
	     [](gs_device_t *d) {
		     device_blend_function(d, GS_BLEND_SRCALPHA, GS_BLEND_INVSRCALPHA);
	     },
	     blend,
	     [](const gs_device_t *d) {
		     // The two-factor form writes the same pair for colour and alpha. At creation the
		     // alpha source factor is one (NativeStatesMadeOncePerKey reads it back), so it is the
		     // copy into alpha that makes this first call a change.
		     return d->blendState.srcFactorA == GS_BLEND_SRCALPHA &&
			    d->blendState.destFactorA == GS_BLEND_INVSRCALPHA &&
			    d->blendState.srcFactorC == GS_BLEND_SRCALPHA;
	     }},
	    {"blend function 4, 5 again",
	     [](gs_device_t *d) {
		     device_blend_function(d, GS_BLEND_SRCALPHA, GS_BLEND_INVSRCALPHA);
	     },
	     none, [](const gs_device_t *) { return true; }},
	    {"blend function separate, one factor differs",
	     [](gs_device_t *d) {
		     // Three of the four factors equal what the rows above left. The alpha source alone
		     // goes from SRCALPHA to ONE, and one difference must be enough to raise the flag.
		     device_blend_function_separate(d, GS_BLEND_SRCALPHA, GS_BLEND_INVSRCALPHA,
						    GS_BLEND_ONE, GS_BLEND_INVSRCALPHA);
	     },
	     blend, [](const gs_device_t *d) { return d->blendState.srcFactorA == GS_BLEND_ONE; }},
	    {"colour writes",
	     [](gs_device_t *d) { device_enable_color(d, true, false, true, true); }, blend,
	     [](const gs_device_t *d) {
		     return d->blendState.redEnabled && !d->blendState.greenEnabled;
	     }},
	    {"colour writes again",
	     [](gs_device_t *d) { device_enable_color(d, true, false, true, true); }, none,
	     [](const gs_device_t *) { return true; }},
	    {"blend op", [](gs_device_t *d) { device_blend_op(d, GS_BLEND_OP_MAX); }, blend,
	     [](const gs_device_t *d) { return d->blendState.op == GS_BLEND_OP_MAX; }},
	    {"blending off", [](gs_device_t *d) { device_enable_blending(d, false); }, blend,
	     [](const gs_device_t *d) { return !d->blendState.blendEnabled; }},
	    {"stencil function, both sides",
	     [](gs_device_t *d) { device_stencil_function(d, GS_STENCIL_BOTH, GS_EQUAL); },
	     zstencil,
	     [](const gs_device_t *d) {
		     return d->zstencilState.stencilFront.test == GS_EQUAL &&
			    d->zstencilState.stencilBack.test == GS_EQUAL;
	     }},
	    {"stencil function, no side",
	     [](gs_device_t *d) { device_stencil_function(d, (gs_stencil_side)0, GS_NEVER); }, none,
	     [](const gs_device_t *d) {
		     // A side value of 0 selects neither face, so GS_NEVER lands nowhere and both faces
		     // keep the GS_EQUAL of the row above.
		     return d->zstencilState.stencilFront.test == GS_EQUAL &&
			    d->zstencilState.stencilBack.test == GS_EQUAL;
	     }},
	    {"stencil ops, back side",
	     [](gs_device_t *d) {
		     device_stencil_op(d, GS_STENCIL_BACK, GS_ZERO, GS_INCR, GS_INVERT);
	     },
	     zstencil,
	     [](const gs_device_t *d) {
		     // The last operation given is the one for a pass. The front face still has the
		     // GS_KEEP it was created with, so the side is respected.
		     return d->zstencilState.stencilBack.zpass == GS_INVERT &&
			    d->zstencilState.stencilFront.zpass == GS_KEEP;
	     }},
	    {"depth function", [](gs_device_t *d) { device_depth_function(d, GS_GEQUAL); },
	     zstencil,
	     [](const gs_device_t *d) { return d->zstencilState.depthFunc == GS_GEQUAL; }},
	    {"depth test on again", [](gs_device_t *d) { device_enable_depth_test(d, true); }, none,
	     [](const gs_device_t *) { return true; }},
	    {"stencil test", [](gs_device_t *d) { device_enable_stencil_test(d, true); }, zstencil,
	     [](const gs_device_t *d) { return d->zstencilState.stencilEnabled; }},
	    {"stencil write off", [](gs_device_t *d) { device_enable_stencil_write(d, false); },
	     zstencil, [](const gs_device_t *d) { return !d->zstencilState.stencilWriteEnabled; }},
	    {"cull mode", [](gs_device_t *d) { device_set_cull_mode(d, GS_NEITHER); }, raster,
	     [](const gs_device_t *d) { return device_get_cull_mode(d) == GS_NEITHER; }},
	    {"cull mode again", [](gs_device_t *d) { device_set_cull_mode(d, GS_NEITHER); }, none,
	     [](const gs_device_t *) { return true; }},
	    {"scissor rectangle",
	     [](gs_device_t *d) {
		     // The rectangle is position and size, the native one is edges: x 2 with width 10
		     // gives right 12, y 3 with height 20 gives bottom 23. The next row reads those edges
		     // back.
		     const gs_rect r = {2, 3, 10, 20};
		     device_set_scissor_rect(d, &r);
	     },
	     raster, [](const gs_device_t *d) { return d->rasterState.scissorEnabled; }},
	    /* Off, and the native rectangle stays as it was. */
	    {"no scissor rectangle", [](gs_device_t *d) { device_set_scissor_rect(d, nullptr); },
	     raster,
	     [](const gs_device_t *d) {
		     D3D11_RECT r{};
		     // On input the count is the room in r, on output the number of rectangles bound;
		     // still 1 means the native rectangle was not removed.
		     UINT n = 1;
		     d->context->RSGetScissorRects(&n, &r);
		     return !d->rasterState.scissorEnabled && n == 1 && r.left == 2 && r.top == 3 &&
			    r.right == 12 && r.bottom == 23;
	     }},
	};
	for (const auto &c : cases) {
		// Nothing in this loop calls the Update methods that lower the flags, so without this a
		// flag raised by one row would still be up in the next and the none rows would fail.
		clear_flags();
		c.set(device);
		// All three flags are compared in each row, so a setter that marks the wrong record fails
		// as well as one that marks nothing.
		EXPECT_EQ(device->blendStateChanged, c.changed == blend) << c.what;
		EXPECT_EQ(device->zstencilStateChanged, c.changed == zstencil) << c.what;
		EXPECT_EQ(device->rasterStateChanged, c.changed == raster) << c.what;
		EXPECT_TRUE(c.holds(device)) << c.what;
	}
}

// The setters only edit a record and raise its flag. The Update methods turn the record into a
// native state, taking it from the cache when an equal one was made before, and lower the flag.
// This test follows that path for the blend, depth-stencil and rasterizer states.
TEST_F(D3D11State, NativeStatesMadeOncePerKey)
{
	// Starts the call counts afresh, so that the CreateBlendState count below belongs to the loop.
	d3d11gl_test_reset();
	/* A (the record at creation), B, A. */
	device->blendStateChanged = true;
	// Enabling in the first pass changes nothing in the record, so the flag raised by hand is what
	// makes that update do its work. Pass one makes entry 0, pass two makes entry 1, pass three
	// finds entry 0 again: three updates, two creations.
	for (bool enabled : {true, false, true}) {
		device_enable_blending(device, enabled);
		device->UpdateBlendState();
		EXPECT_FALSE(device->blendStateChanged);
	}
	EXPECT_EQ(d3d11gl_test_calls("CreateBlendState"), 2u);
	ASSERT_EQ(device->blendStates.size(), 2u);
	EXPECT_EQ(device->curBlendState, device->blendStates[0].state);

	/* What is bound, with the description the Parts' conversions give. */
	com_ptr<ID3D11BlendState> bound;
	float factor[4];
	UINT mask = 0;
	device->context->OMGetBlendState(bound.assign(), factor, &mask);
	EXPECT_EQ(bound.get(), device->curBlendState);
	EXPECT_EQ(mask, 0xFFFFFFFFu);
	D3D11_BLEND_DESC desc;
	bound->GetDesc(&desc);
	// The record has one set of factors, and the conversion must copy it to all the render target
	// slots of the description, not just to the first.
	for (const auto &rt : desc.RenderTarget) {
		EXPECT_TRUE(rt.BlendEnable);
		EXPECT_EQ(rt.SrcBlend, D3D11_BLEND_SRC_ALPHA);
		EXPECT_EQ(rt.DestBlend, D3D11_BLEND_INV_SRC_ALPHA);
		EXPECT_EQ(rt.SrcBlendAlpha, D3D11_BLEND_ONE);
		EXPECT_EQ(rt.BlendOp, D3D11_BLEND_OP_ADD);
		// 15 is red 1, green 2, blue 4 and alpha 8 together: all channels are written.
		EXPECT_EQ(rt.RenderTargetWriteMask, 15);
	}

	// Two setters before one update give a single native state holding both changes. The three
	// operations are for stencil fail, depth fail and pass, in that order, and are checked in that
	// order below.
	device_stencil_op(device, GS_STENCIL_FRONT, GS_ZERO, GS_DECR, GS_REPLACE);
	device_enable_depth_test(device, false);
	device->UpdateZStencilState();
	D3D11_DEPTH_STENCIL_DESC dsd = device->zstencilStates.at(0).desc;
	EXPECT_FALSE(dsd.DepthEnable);
	// Turning the depth test off does not touch the write mask, which is a separate field of the
	// description.
	EXPECT_EQ(dsd.DepthWriteMask, D3D11_DEPTH_WRITE_MASK_ALL);
	EXPECT_EQ(dsd.DepthFunc, D3D11_COMPARISON_LESS);
	EXPECT_EQ(dsd.StencilWriteMask, 0xFF);
	EXPECT_EQ(dsd.FrontFace.StencilFailOp, D3D11_STENCIL_OP_ZERO);
	EXPECT_EQ(dsd.FrontFace.StencilDepthFailOp, D3D11_STENCIL_OP_DECR);
	EXPECT_EQ(dsd.FrontFace.StencilPassOp, D3D11_STENCIL_OP_REPLACE);
	EXPECT_EQ(dsd.BackFace.StencilFunc, D3D11_COMPARISON_ALWAYS);

	device_set_cull_mode(device, GS_FRONT);
	device->UpdateRasterState();
	D3D11_RASTERIZER_DESC rd = device->rasterStates.at(0).desc;
	EXPECT_EQ(rd.CullMode, D3D11_CULL_FRONT);
	// Front faces wind counter-clockwise, the opposite of the D3D11 default, so this field has to
	// be set explicitly in the conversion.
	EXPECT_TRUE(rd.FrontCounterClockwise);
	EXPECT_TRUE(rd.DepthClipEnable);

	/* A failed creation leaves the flag set for the next draw. */
	device_set_cull_mode(device, GS_BACK);
	// The cache holds only the GS_FRONT state so far, so GS_BACK must go through a creation and
	// meets the armed failure. With a cull mode already cached, no creation would take place.
	d3d11gl_test_fail_next("CreateRasterizerState", E_OUTOFMEMORY);
	try {
		device->UpdateRasterState();
		ADD_FAILURE() << "no HRError";
	} catch (const HRError &error) {
		EXPECT_STREQ(error.str, "Failed to create rasterizer state");
		EXPECT_EQ(error.hr, E_OUTOFMEMORY);
	}
	EXPECT_TRUE(device->rasterStateChanged);
	// The raised flag makes this call try again. Two entries afterwards, front and back, show that
	// the failed attempt left none behind.
	device->UpdateRasterState();
	EXPECT_EQ(device->rasterStates.size(), 2u);
}

// The matrices are compared bit by bit with memcmp, so the expected formulas must round exactly as
// the device's do. Rewriting one in an algebraically equal form can change the last bit and fail
// the test.
TEST_F(D3D11State, Projections)
{
	const float l = -2, r = 6, t = 1, b = 5, n = 0.5f, f = 10;
	device_ortho(device, l, r, t, b, n, f);
	// With these numbers x scales by 2 / 8 = 0.25 and shifts by 4 / -8 = -0.5, so x = -2 maps to
	// -1 and x = 6 to 1. For y, 1 maps to 1 and 5 to -1. Depth runs from 0 at n to 1 at f, the D3D
	// range.
	const matrix4 ortho = {{2 / (r - l), 0, 0, 0},
			       {0, 2 / (t - b), 0, 0},
			       {0, 0, 1 / (f - n), 0},
			       {(l + r) / (l - r), (t + b) / (b - t), n / (n - f), 1}};
	EXPECT_EQ(memcmp(&device->curProjMatrix, &ortho, sizeof(ortho)), 0);

	// Saves the orthographic matrix; the frustum then replaces the current one, and the pop brings
	// the saved one back.
	device_projection_push(device);
	device_frustum(device, l, r, t, b, n, f);
	// The 1 at the end of the third row copies z into w for the perspective divide. At z = 10
	// depth is (10 * 10 - 5) / 9.5 = 10, divided by w = 10 gives 1; at z = 0.5 it is 0.
	const matrix4 frustum = {{2 * n / (r - l), 0, 0, 0},
				 {0, 2 * n / (t - b), 0, 0},
				 {(l + r) / (l - r), (t + b) / (b - t), f / (f - n), 1},
				 {0, 0, -n * f / (f - n), 0}};
	EXPECT_EQ(memcmp(&device->curProjMatrix, &frustum, sizeof(frustum)), 0);

	device_projection_pop(device);
	EXPECT_EQ(memcmp(&device->curProjMatrix, &ortho, sizeof(ortho)), 0);
	/* Nothing left to pop: the projection stays. */
	device_projection_pop(device);
	EXPECT_EQ(memcmp(&device->curProjMatrix, &ortho, sizeof(ortho)), 0);

	device_set_viewport(device, 4, 8, 320, 180);
	gs_rect vp;
	device_get_viewport(device, &vp);
	EXPECT_EQ(vp.x, 4);
	EXPECT_EQ(vp.cy, 180);
	D3D11_VIEWPORT native{};
	UINT count = 1;
	device->context->RSGetViewports(&count, &native);
	EXPECT_EQ(native.TopLeftY, 8.0f);
	EXPECT_EQ(native.MaxDepth, 1.0f);
}

TEST_F(D3D11State, RenderTargets)
{
	gs_texture_t *tex = device_texture_create(device, 4, 4, GS_RGBA, 1, nullptr, GS_RENDER_TARGET);
	gs_texture_t *cube =
	    device_cubetexture_create(device, 4, GS_RGBA, 1, nullptr, GS_RENDER_TARGET);
	// Made only to be refused: a volume texture is no valid 2D render target.
	gs_texture_t *volume = device_voltexture_create(device, 4, 4, 4, GS_R8, 1, nullptr, 0);
	gs_zstencil_t *zs = device_zstencil_create(device, 4, 4, GS_Z24_S8);
	ASSERT_TRUE(tex && cube && volume && zs);

	device_set_render_target(device, tex, zs);
	EXPECT_EQ(device_get_render_target(device), tex);
	EXPECT_EQ(device_get_zstencil_target(device), zs);

	/* The same target again: only the colour space changes. */
	device->curFramebufferInvalidate = false;
	device_set_render_target_with_color_space(device, tex, zs, GS_CS_709_EXTENDED);
	EXPECT_EQ(device_get_color_space(device), GS_CS_709_EXTENDED);
	EXPECT_FALSE(device->curFramebufferInvalidate);

	{
		D3D11LogCapture log;
		device_set_render_target(device, volume, nullptr);
		EXPECT_TRUE(log.has(LOG_ERROR, "device_set_render_target_internal (D3D11): "
					       "texture is not a 2D texture"));
		device_set_cube_render_target(device, tex, 1, nullptr);
		EXPECT_TRUE(log.has(LOG_ERROR, "device_set_cube_render_target (D3D11): "
					       "texture is not a cube texture"));
	}
	// Both refused calls must leave the earlier binding alone, so the target is still tex.
	EXPECT_EQ(device_get_render_target(device), tex);

	device_set_cube_render_target(device, cube, 3, zs);
	EXPECT_EQ(device->curRenderSide, 3);
	// The setter without a colour space argument goes back to sRGB, dropping the extended space
	// set above.
	EXPECT_EQ(device_get_color_space(device), GS_CS_SRGB);
	EXPECT_TRUE(device->curFramebufferInvalidate);

	/* A swap chain's own target stands for null, and is reported as null. */
	auto *swap = new gs_swap_chain(device);
	device->curSwapChain = swap;
	device_set_render_target(device, nullptr, nullptr);
	EXPECT_EQ(device->curRenderTarget, &swap->target);
	EXPECT_EQ(device->curZStencilBuffer, &swap->zs);
	// The cube call left side 3; binding a plain target resets it.
	EXPECT_EQ(device->curRenderSide, 0);
	EXPECT_EQ(device_get_render_target(device), nullptr);
	EXPECT_EQ(device_get_zstencil_target(device), nullptr);

	device->curFramebufferInvalidate = false;
	device_enable_framebuffer_srgb(device, true);
	EXPECT_TRUE(device_framebuffer_srgb_enabled(device));
	EXPECT_TRUE(device->curFramebufferInvalidate);

	// The current target and depth buffer point into swap, so the device must let go of them
	// before the delete.
	device->curSwapChain = nullptr;
	device->curRenderTarget = nullptr;
	device->curZStencilBuffer = nullptr;
	delete swap;
	gs_zstencil_destroy(zs);
	gs_voltexture_destroy(volume);
	gs_cubetexture_destroy(cube);
	gs_texture_destroy(tex);
}

} // namespace
