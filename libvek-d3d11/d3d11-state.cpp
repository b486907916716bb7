/* Pipeline state setters, the three native state caches, render targets and
 * the projection. Setters only record; the draw makes and binds. */

#include "d3d11-subsystem.hpp"

#include <graphics/vec4.h>

namespace
{

// The switch has no default, so a compiler can warn when an enumerator is left out. A value
// outside the enum falls through to ONE.
D3D11_BLEND ConvertGSBlendType(gs_blend_type type)
{
	switch (type) {
	case GS_BLEND_ZERO:
		return D3D11_BLEND_ZERO;
	case GS_BLEND_ONE:
		return D3D11_BLEND_ONE;
	case GS_BLEND_SRCCOLOR:
		return D3D11_BLEND_SRC_COLOR;
	case GS_BLEND_INVSRCCOLOR:
		return D3D11_BLEND_INV_SRC_COLOR;
	case GS_BLEND_SRCALPHA:
		return D3D11_BLEND_SRC_ALPHA;
	case GS_BLEND_INVSRCALPHA:
		return D3D11_BLEND_INV_SRC_ALPHA;
	case GS_BLEND_DSTCOLOR:
		return D3D11_BLEND_DEST_COLOR;
	case GS_BLEND_INVDSTCOLOR:
		return D3D11_BLEND_INV_DEST_COLOR;
	case GS_BLEND_DSTALPHA:
		return D3D11_BLEND_DEST_ALPHA;
	case GS_BLEND_INVDSTALPHA:
		return D3D11_BLEND_INV_DEST_ALPHA;
	case GS_BLEND_SRCALPHASAT:
		return D3D11_BLEND_SRC_ALPHA_SAT;
	}
	return D3D11_BLEND_ONE;
}

D3D11_BLEND_OP ConvertGSBlendOpType(gs_blend_op_type type)
{
	switch (type) {
	case GS_BLEND_OP_ADD:
		return D3D11_BLEND_OP_ADD;
	case GS_BLEND_OP_SUBTRACT:
		return D3D11_BLEND_OP_SUBTRACT;
	case GS_BLEND_OP_REVERSE_SUBTRACT:
		return D3D11_BLEND_OP_REV_SUBTRACT;
	case GS_BLEND_OP_MIN:
		return D3D11_BLEND_OP_MIN;
	case GS_BLEND_OP_MAX:
		return D3D11_BLEND_OP_MAX;
	}
	return D3D11_BLEND_OP_ADD;
}

// Used for depth and stencil tests alike. An unlisted value becomes NEVER, so such a test rejects
// every pixel.
D3D11_COMPARISON_FUNC ConvertGSDepthTest(gs_depth_test test)
{
	switch (test) {
	case GS_NEVER:
		return D3D11_COMPARISON_NEVER;
	case GS_LESS:
		return D3D11_COMPARISON_LESS;
	case GS_LEQUAL:
		return D3D11_COMPARISON_LESS_EQUAL;
	case GS_EQUAL:
		return D3D11_COMPARISON_EQUAL;
	case GS_GEQUAL:
		return D3D11_COMPARISON_GREATER_EQUAL;
	case GS_GREATER:
		return D3D11_COMPARISON_GREATER;
	case GS_NOTEQUAL:
		return D3D11_COMPARISON_NOT_EQUAL;
	case GS_ALWAYS:
		return D3D11_COMPARISON_ALWAYS;
	}
	return D3D11_COMPARISON_NEVER;
}

D3D11_STENCIL_OP ConvertGSStencilOp(gs_stencil_op_type op)
{
	switch (op) {
	case GS_KEEP:
		return D3D11_STENCIL_OP_KEEP;
	case GS_ZERO:
		return D3D11_STENCIL_OP_ZERO;
	case GS_REPLACE:
		return D3D11_STENCIL_OP_REPLACE;
	case GS_INCR:
		return D3D11_STENCIL_OP_INCR;
	case GS_DECR:
		return D3D11_STENCIL_OP_DECR;
	case GS_INVERT:
		return D3D11_STENCIL_OP_INVERT;
	}
	return D3D11_STENCIL_OP_KEEP;
}

D3D11_CULL_MODE ConvertGSCullMode(gs_cull_mode mode)
{
	switch (mode) {
	case GS_BACK:
		return D3D11_CULL_BACK;
	case GS_FRONT:
		return D3D11_CULL_FRONT;
	case GS_NEITHER:
		return D3D11_CULL_NONE;
	}
	return D3D11_CULL_BACK;
}

// Each field is assigned, since desc starts uninitialized. The depth-fail operation applies when
// the stencil test passes and the depth test does not.
D3D11_DEPTH_STENCILOP_DESC ConvertStencilSide(const StencilSide &side)
{
	D3D11_DEPTH_STENCILOP_DESC desc;
	desc.StencilFailOp = ConvertGSStencilOp(side.fail);
	desc.StencilDepthFailOp = ConvertGSStencilOp(side.zfail);
	desc.StencilPassOp = ConvertGSStencilOp(side.zpass);
	desc.StencilFunc = ConvertGSDepthTest(side.test);
	return desc;
}

/* The first entry with the key; null when none or it has no object. */
template <class Saved, class Key> Saved *find_saved(std::vector<Saved> &cache, const Key &key)
{
	// The result points into the vector and is good only until the next push_back, so callers copy
	// the state out at once.
	for (auto &saved : cache)
		if (saved.key == key)
			return saved.state ? &saved : nullptr;
	return nullptr;
}

// Raises changed on a difference but never lowers it; only the Update methods do that. Setting a
// value and then setting it back leaves the flag up, which costs one cache lookup and no new
// object.
template <class Value> void set_state(Value &field, Value value, bool &changed)
{
	if (field != value) {
		field = value;
		changed = true;
	}
}

} // namespace

// Turns the recorded blendState into a native object and binds it. The recorded values are the
// cache key, so each combination is created once and found again later. The raster and
// depth-stencil versions work the same way.
void gs_device::UpdateBlendState()
{
	if (!blendStateChanged)
		return;

	ID3D11BlendState *state;
	if (SavedBlendState *saved = find_saved(blendStates, blendState)) {
		state = saved->state;
	} else {
		SavedBlendState made{blendState, nullptr, {}};
		D3D11_BLEND_DESC &bd = made.desc;
		// The zeroed descriptor leaves IndependentBlendEnable off, so D3D11 applies the first
		// entry to all targets; the rest get the same values.
		for (auto &rt : bd.RenderTarget) {
			rt.BlendEnable = blendState.blendEnabled;
			rt.SrcBlend = ConvertGSBlendType(blendState.srcFactorC);
			rt.DestBlend = ConvertGSBlendType(blendState.destFactorC);
			rt.BlendOp = ConvertGSBlendOpType(blendState.op);
			rt.SrcBlendAlpha = ConvertGSBlendType(blendState.srcFactorA);
			rt.DestBlendAlpha = ConvertGSBlendType(blendState.destFactorA);
			// Color and alpha have separate factors but share one operation.
			rt.BlendOpAlpha = rt.BlendOp;
			// Each enabled channel adds its bit: red 1, green 2, blue 4, alpha 8. All four give
			// 15, and color without alpha gives 7.
			rt.RenderTargetWriteMask =
			    (blendState.redEnabled ? D3D11_COLOR_WRITE_ENABLE_RED : 0) |
			    (blendState.greenEnabled ? D3D11_COLOR_WRITE_ENABLE_GREEN : 0) |
			    (blendState.blueEnabled ? D3D11_COLOR_WRITE_ENABLE_BLUE : 0) |
			    (blendState.alphaEnabled ? D3D11_COLOR_WRITE_ENABLE_ALPHA : 0);
		}
		HRESULT hr = device->CreateBlendState(&bd, &made.state);
		if (FAILED(hr))
			throw HRError("Failed to create blend state", hr);
		// Stored only after creation succeeded, so a failure leaves no entry behind. The entry
		// keeps the pointer that later lookups hand out.
		blendStates.push_back(made);
		state = made.state;
	}

	// The dirty flag says a setter ran, not that the result differs, so the object is compared
	// with the bound one before the context is called.
	if (state != curBlendState) {
		// The constant factor has no effect on these states, as ConvertGSBlendType never yields a
		// blend-factor mode. The full sample mask lets every sample through.
		const float factor[4] = {1.0f, 1.0f, 1.0f, 1.0f};
		context->OMSetBlendState(state, factor, 0xFFFFFFFF);
		curBlendState = state;
	}
	// Cleared last: if creation throws, the flag stays up and the next update tries again.
	blendStateChanged = false;
}

// Only the cull mode and the scissor switch vary; the rest of the descriptor is constant.
void gs_device::UpdateRasterState()
{
	if (!rasterStateChanged)
		return;

	ID3D11RasterizerState *state;
	if (SavedRasterState *saved = find_saved(rasterStates, rasterState)) {
		state = saved->state;
	} else {
		SavedRasterState made{rasterState, nullptr, {}};
		D3D11_RASTERIZER_DESC &rd = made.desc;
		rd.FillMode = D3D11_FILL_SOLID;
		rd.CullMode = ConvertGSCullMode(rasterState.cullMode);
		// Counter-clockwise triangles face front, so GS_BACK removes the clockwise ones.
		rd.FrontCounterClockwise = true;
		rd.DepthBias = 0;
		rd.DepthBiasClamp = 0.0f;
		rd.SlopeScaledDepthBias = 0.0f;
		// Has to be set by hand, since the descriptor starts zeroed and zero would turn depth
		// clipping off.
		rd.DepthClipEnable = true;
		rd.ScissorEnable = rasterState.scissorEnabled;
		rd.MultisampleEnable = false;
		rd.AntialiasedLineEnable = false;
		HRESULT hr = device->CreateRasterizerState(&rd, &made.state);
		if (FAILED(hr))
			throw HRError("Failed to create rasterizer state", hr);
		rasterStates.push_back(made);
		state = made.state;
	}

	if (state != curRasterState) {
		context->RSSetState(state);
		curRasterState = state;
	}
	rasterStateChanged = false;
}

void gs_device::UpdateZStencilState()
{
	if (!zstencilStateChanged)
		return;

	ID3D11DepthStencilState *state;
	if (SavedZStencilState *saved = find_saved(zstencilStates, zstencilState)) {
		state = saved->state;
	} else {
		SavedZStencilState made{zstencilState, nullptr, {}};
		D3D11_DEPTH_STENCIL_DESC &dsd = made.desc;
		dsd.DepthEnable = zstencilState.depthEnabled;
		// D3D11 writes depth only while DepthEnable is also set, so enabling writes alone does
		// nothing.
		dsd.DepthWriteMask = zstencilState.depthWriteEnabled ? D3D11_DEPTH_WRITE_MASK_ALL
								     : D3D11_DEPTH_WRITE_MASK_ZERO;
		dsd.DepthFunc = ConvertGSDepthTest(zstencilState.depthFunc);
		dsd.StencilEnable = zstencilState.stencilEnabled;
		dsd.StencilReadMask = 0xFF;
		// A write mask of 0 keeps the stencil test running while its operations change no bits.
		dsd.StencilWriteMask = zstencilState.stencilWriteEnabled ? 0xFF : 0;
		dsd.FrontFace = ConvertStencilSide(zstencilState.stencilFront);
		dsd.BackFace = ConvertStencilSide(zstencilState.stencilBack);
		HRESULT hr = device->CreateDepthStencilState(&dsd, &made.state);
		if (FAILED(hr))
			throw HRError("Failed to create depth stencil state", hr);
		zstencilStates.push_back(made);
		state = made.state;
	}

	if (state != curDepthStencilState) {
		// The stencil reference is fixed at 0: tests compare against 0, and GS_REPLACE writes 0.
		context->OMSetDepthStencilState(state, 0);
		curDepthStencilState = state;
	}
	zstencilStateChanged = false;
}

/* ------------------------------------------------------------------------- */
/* Setters */

void device_set_cull_mode(gs_device_t *device, enum gs_cull_mode mode)
{
	set_state(device->rasterState.cullMode, mode, device->rasterStateChanged);
}

enum gs_cull_mode device_get_cull_mode(const gs_device_t *device)
{
	return device->rasterState.cullMode;
}

void device_enable_blending(gs_device_t *device, bool enable)
{
	set_state(device->blendState.blendEnabled, enable, device->blendStateChanged);
}

void device_enable_depth_test(gs_device_t *device, bool enable)
{
	set_state(device->zstencilState.depthEnabled, enable, device->zstencilStateChanged);
}

void device_enable_stencil_test(gs_device_t *device, bool enable)
{
	set_state(device->zstencilState.stencilEnabled, enable, device->zstencilStateChanged);
}

void device_enable_stencil_write(gs_device_t *device, bool enable)
{
	set_state(device->zstencilState.stencilWriteEnabled, enable, device->zstencilStateChanged);
}

void device_enable_color(gs_device_t *device, bool red, bool green, bool blue, bool alpha)
{
	BlendState &bs = device->blendState;
	// Compares all four channels before writing, so a repeated call leaves the flag alone.
	if (bs.redEnabled == red && bs.greenEnabled == green && bs.blueEnabled == blue &&
	    bs.alphaEnabled == alpha)
		return;
	bs.redEnabled = red;
	bs.greenEnabled = green;
	bs.blueEnabled = blue;
	bs.alphaEnabled = alpha;
	device->blendStateChanged = true;
}

void device_blend_function(gs_device_t *device, enum gs_blend_type src, enum gs_blend_type dest)
{
	// Uses the same pair of factors for color and alpha.
	device_blend_function_separate(device, src, dest, src, dest);
}

void device_blend_function_separate(gs_device_t *device, enum gs_blend_type src_c,
				    enum gs_blend_type dest_c, enum gs_blend_type src_a,
				    enum gs_blend_type dest_a)
{
	BlendState &bs = device->blendState;
	if (bs.srcFactorC == src_c && bs.destFactorC == dest_c && bs.srcFactorA == src_a &&
	    bs.destFactorA == dest_a)
		return;
	bs.srcFactorC = src_c;
	bs.destFactorC = dest_c;
	bs.srcFactorA = src_a;
	bs.destFactorA = dest_a;
	device->blendStateChanged = true;
}

void device_blend_op(gs_device_t *device, enum gs_blend_op_type op)
{
	set_state(device->blendState.op, op, device->blendStateChanged);
}

void device_depth_function(gs_device_t *device, enum gs_depth_test test)
{
	set_state(device->zstencilState.depthFunc, test, device->zstencilStateChanged);
}

void device_stencil_function(gs_device_t *device, enum gs_stencil_side side,
			     enum gs_depth_test test)
{
	ZStencilState &zs = device->zstencilState;
	// The side is read as a bit mask, so a value holding both bits updates front and back in one
	// call.
	if (side & GS_STENCIL_FRONT)
		set_state(zs.stencilFront.test, test, device->zstencilStateChanged);
	if (side & GS_STENCIL_BACK)
		set_state(zs.stencilBack.test, test, device->zstencilStateChanged);
}

static void update_stencil_ops(StencilSide &side, gs_stencil_op_type fail, gs_stencil_op_type zfail,
			       gs_stencil_op_type zpass, bool &changed)
{
	if (side.fail == fail && side.zfail == zfail && side.zpass == zpass)
		return;
	side.fail = fail;
	side.zfail = zfail;
	side.zpass = zpass;
	changed = true;
}

void device_stencil_op(gs_device_t *device, enum gs_stencil_side side, enum gs_stencil_op_type fail,
		       enum gs_stencil_op_type zfail, enum gs_stencil_op_type zpass)
{
	ZStencilState &zs = device->zstencilState;
	if (side & GS_STENCIL_FRONT)
		update_stencil_ops(zs.stencilFront, fail, zfail, zpass,
				   device->zstencilStateChanged);
	if (side & GS_STENCIL_BACK)
		update_stencil_ops(zs.stencilBack, fail, zfail, zpass,
				   device->zstencilStateChanged);
}

// Unlike the cached states, the viewport goes to the context at once. The integer copy is what
// device_get_viewport returns. The depth range of 0 to 1 matches what device_ortho and
// device_frustum produce.
void device_set_viewport(gs_device_t *device, int x, int y, int width, int height)
{
	D3D11_VIEWPORT vp = {(float)x, (float)y, (float)width, (float)height, 0.0f, 1.0f};
	device->context->RSSetViewports(1, &vp);
	device->viewport = {x, y, width, height};
}

void device_get_viewport(const gs_device_t *device, struct gs_rect *rect)
{
	*rect = device->viewport;
}

/* Without a rectangle the native one stays as it was: disabled, unused. */
void device_set_scissor_rect(gs_device_t *device, const struct gs_rect *rect)
{
	device->rasterState.scissorEnabled = rect != nullptr;
	if (rect) {
		// D3D11 takes edges, not sizes: x 10 with cx 100 becomes left 10 and right 110, the right
		// edge being exclusive.
		D3D11_RECT d3drect = {rect->x, rect->y, rect->x + rect->cx, rect->y + rect->cy};
		device->context->RSSetScissorRects(1, &d3drect);
	}
	// Raised even when the switch did not change; the update then finds the cached state and has
	// nothing to bind.
	device->rasterStateChanged = true;
}

// Maps left and right to -1 and 1, top and bottom to 1 and -1, and zNear and zFar to 0 and 1. The
// translation sits in the t row, as for row vectors. No two opposite bounds may be equal, because
// their differences are divisors.
void device_ortho(gs_device_t *device, float left, float right, float top, float bottom,
		  float zNear, float zFar)
{
	matrix4 &dst = device->curProjMatrix;
	const float rml = right - left;
	const float bmt = bottom - top;
	const float fmn = zFar - zNear;

	vec4_zero(&dst.x);
	vec4_zero(&dst.y);
	vec4_zero(&dst.z);
	vec4_zero(&dst.t);
	// With left 0 and right 1920 the scale is 2/1920 and the offset -1, so x 0 lands on -1, 960 on
	// 0 and 1920 on 1.
	dst.x.x = 2.0f / rml;
	dst.t.x = (left + right) / -rml;
	// The scale is negated because y grows downward here when bottom exceeds top, and upward in
	// clip space. With top 0 and bottom 1080, y 0 gives 1 and y 1080 gives -1.
	dst.y.y = 2.0f / -bmt;
	dst.t.y = (bottom + top) / bmt;
	dst.z.z = 1.0f / fmn;
	dst.t.z = zNear / -fmn;
	dst.t.w = 1.0f;
}

// The perspective counterpart of device_ortho; the bounds are those of the window at zNear. The
// off-center terms sit in the z row, so they grow with depth and survive the division by w.
void device_frustum(gs_device_t *device, float left, float right, float top, float bottom,
		    float zNear, float zFar)
{
	matrix4 &dst = device->curProjMatrix;
	const float rml = right - left;
	const float bmt = bottom - top;
	const float fmn = zFar - zNear;
	const float nearx2 = 2.0f * zNear;

	vec4_zero(&dst.x);
	vec4_zero(&dst.y);
	vec4_zero(&dst.z);
	vec4_zero(&dst.t);
	dst.x.x = nearx2 / rml;
	dst.z.x = (left + right) / -rml;
	dst.y.y = nearx2 / -bmt;
	dst.z.y = (bottom + top) / bmt;
	// With zNear 1 and zFar 101, z.z is 1.01 and t.z is -1.01: depth 1 gives 0, and depth 101
	// gives 101, which is 1 after dividing by w.
	dst.z.z = zFar / fmn;
	// Copies view depth into w for the perspective divide; t.w therefore stays 0, unlike in
	// device_ortho.
	dst.z.w = 1.0f;
	dst.t.z = -(zNear * zFar) / fmn;
}

void device_get_projection(const gs_device_t *device, struct matrix4 *dst)
{
	*dst = device->curProjMatrix;
}

void device_projection_push(gs_device_t *device)
{
	// Saves a copy and leaves the current matrix in use, so a caller may change it and get it back
	// with a pop.
	device->projStack.push_back(device->curProjMatrix);
}

void device_projection_pop(gs_device_t *device)
{
	// A pop without a matching push keeps the current projection.
	if (device->projStack.empty())
		return;
	device->curProjMatrix = device->projStack.back();
	device->projStack.pop_back();
}

/* ------------------------------------------------------------------------- */
/* Render targets */

void device_enable_framebuffer_srgb(gs_device_t *device, bool enable)
{
	if (device->curFramebufferSrgb != enable) {
		device->curFramebufferSrgb = enable;
		device->curFramebufferInvalidate = true;
	}
}

bool device_framebuffer_srgb_enabled(gs_device_t *device)
{
	return device->curFramebufferSrgb;
}

// Records the targets for the next draw. With a swap chain loaded, a null texture or depth buffer
// means the swap chain's own; without one, null stays null.
static void device_set_render_target_internal(gs_device_t *device, gs_texture_t *tex,
					      gs_zstencil_t *zstencil, enum gs_color_space space)
{
	if (device->curSwapChain) {
		if (!tex)
			tex = &device->curSwapChain->target;
		if (!zstencil)
			zstencil = &device->curSwapChain->zs;
	}

	// A new color space on unchanged targets is just recorded; the framebuffer need not be set up
	// again for it.
	if (device->curRenderTarget == tex && device->curZStencilBuffer == zstencil)
		device->curColorSpace = space;

	if (tex && tex->type != GS_TEXTURE_2D) {
		blog(LOG_ERROR,
		     "device_set_render_target_internal (D3D11): texture is not a 2D texture");
		return;
	}

	// The side is compared too, so coming back from a cube face other than 0 counts as a change.
	if (device->curRenderTarget != tex || device->curZStencilBuffer != zstencil ||
	    device->curRenderSide != 0) {
		device->curRenderTarget = tex;
		device->curZStencilBuffer = zstencil;
		device->curRenderSide = 0;
		device->curColorSpace = space;
		device->curFramebufferInvalidate = true;
	}
}

void device_set_render_target(gs_device_t *device, gs_texture_t *tex, gs_zstencil_t *zstencil)
{
	device_set_render_target_internal(device, tex, zstencil, GS_CS_SRGB);
}

void device_set_render_target_with_color_space(gs_device_t *device, gs_texture_t *tex,
					       gs_zstencil_t *zstencil, enum gs_color_space space)
{
	device_set_render_target_internal(device, tex, zstencil, space);
}

void device_set_cube_render_target(gs_device_t *device, gs_texture_t *cubetex, int side,
				   gs_zstencil_t *zstencil)
{
	if (device->curSwapChain) {
		if (!cubetex) {
			cubetex = &device->curSwapChain->target;
			side = 0;
		}
		if (!zstencil)
			zstencil = &device->curSwapChain->zs;
	}

	if (device->curRenderTarget == cubetex && device->curRenderSide == side &&
	    device->curZStencilBuffer == zstencil)
		return;

	if (cubetex && cubetex->type != GS_TEXTURE_CUBE) {
		blog(LOG_ERROR,
		     "device_set_cube_render_target (D3D11): texture is not a cube texture");
		return;
	}

	// Another face of the same cube also gets here, since the side is part of the comparison
	// above, and it needs the framebuffer set up anew.
	device->curRenderTarget = cubetex;
	device->curZStencilBuffer = zstencil;
	device->curRenderSide = side;
	// This entry point takes no color space, so changing to a cube face resets it to sRGB.
	device->curColorSpace = GS_CS_SRGB;
	device->curFramebufferInvalidate = true;
}

// The swap chain's own target is reported as null, the same value that selects it in
// device_set_render_target. A caller can thus save the result and pass it back later to restore
// the target.
gs_texture_t *device_get_render_target(const gs_device_t *device)
{
	if (device->curSwapChain && device->curRenderTarget == &device->curSwapChain->target)
		return nullptr;
	return device->curRenderTarget;
}

gs_zstencil_t *device_get_zstencil_target(const gs_device_t *device)
{
	// Follows the same rule for the depth buffer, so the saved pair can be restored together.
	if (device->curSwapChain && device->curZStencilBuffer == &device->curSwapChain->zs)
		return nullptr;
	return device->curZStencilBuffer;
}

enum gs_color_space device_get_color_space(gs_device_t *device)
{
	return device->curColorSpace;
}
