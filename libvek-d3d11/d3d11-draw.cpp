/* Binding shaders, textures, samplers and buffers, and the draw. Each
 * binding reaches the layer only when it changes. */

#include "d3d11-subsystem.hpp"

#include <graphics/matrix4.h>

// Collects the vertex streams that the shader reads, in fixed order: point, normal, color,
// tangent, then one per texture unit. Returns how many slots of both arrays were filled. With
// normals and two texture units but no colors or tangents, the slots are 0 point, 1 normal, 2 and
// 3 texture coordinates, and the result is 4. The caller's arrays must have room for that many.
uint32_t gs_vertex_buffer::MakeStreamList(const gs_vertex_shader *shader, ID3D11Buffer **buffers,
					  UINT *strides) const
{
	uint32_t n = 0;
	auto push = [&](const com_ptr<ID3D11Buffer> &buffer, UINT stride, const char *name) {
		if (!buffer) {
			blog(LOG_ERROR, "This vertex shader requires a %s buffer", name);
			return;
		}
		buffers[n] = buffer.get();
		strides[n++] = stride;
	};
	push(vertexBuffer, sizeof(vec3), "point");
	if (shader->hasNormals)
		push(normalBuffer, sizeof(vec3), "normal");
	if (shader->hasColors)
		push(colorBuffer, sizeof(uint32_t), "color");
	if (shader->hasTangents)
		push(tangentBuffer, sizeof(vec3), "tangent");
	// Checked before the loop, which would otherwise index past the end of uvBuffers. The streams
	// gathered so far are still returned.
	if (uvBuffers.size() < shader->nTexUnits) {
		blog(LOG_ERROR, "This vertex shader requires at least %u texture buffers.",
		     (unsigned)shader->nTexUnits);
		return n;
	}
	for (uint32_t i = 0; i < shader->nTexUnits; i++) {
		buffers[n] = uvBuffers[i].get();
		strides[n++] = (UINT)uvSizes[i];
	}
	return n;
}

namespace
{

// Shared by the plain and the sRGB load. Both the texture and the view are compared, because one
// texture can be bound through either of its views, and switching between them has to reach the
// context. A null texture comes with a null view and empties the slot. A unit out of range is
// ignored.
void bind_texture_view(gs_device_t *device, gs_texture_t *tex, int unit,
		       ID3D11ShaderResourceView *view)
{
	if (unit < 0 || unit >= GS_MAX_TEXTURE_UNITS_D3D11 ||
	    (device->curTextures[unit] == tex && device->curTextureViews[unit] == view))
		return;
	device->curTextures[unit] = tex;
	device->curTextureViews[unit] = view;
	device->context->PSSetShaderResources((UINT)unit, 1, &view);
}

// Clears the cached slots together with the real ones. If only the context were cleared,
// bind_texture_view would take a reloaded texture for one still bound and skip it.
void empty_texture_slots(gs_device_t *device)
{
	ID3D11ShaderResourceView *views[GS_MAX_TEXTURE_UNITS_D3D11] = {};
	for (auto &slot : device->curTextures)
		slot = nullptr;
	for (auto &slot : device->curTextureViews)
		slot = nullptr;
	device->context->PSSetShaderResources(0, GS_MAX_TEXTURE_UNITS_D3D11, views);
}

// An unknown mode falls back to points. None of the results is 0, the undefined topology, so a
// curTopology of 0 makes the next draw set one.
D3D11_PRIMITIVE_TOPOLOGY topology_of(gs_draw_mode mode)
{
	switch (mode) {
	case GS_POINTS:
		return D3D11_PRIMITIVE_TOPOLOGY_POINTLIST;
	case GS_LINES:
		return D3D11_PRIMITIVE_TOPOLOGY_LINELIST;
	case GS_LINESTRIP:
		return D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP;
	case GS_TRIS:
		return D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
	case GS_TRISTRIP:
		return D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP;
	}
	return D3D11_PRIMITIVE_TOPOLOGY_POINTLIST;
}

/* The current target's view for its side; none for textures made without
 * render-target views (a swap chain whose resize failed too). */
ID3D11RenderTargetView *target_view(gs_device_t *device)
{
	// The cast relies on a render target being a 2D or cube texture; a cube uses sides 0 to 5, one
	// view each.
	gs_texture *tex = device->curRenderTarget;
	if (!tex)
		return nullptr;
	auto *tex2d = static_cast<gs_texture_2d *>(tex);
	const int side = device->curRenderSide;
	if (side < 0 || side >= 6)
		return nullptr;
	// The view must match the framebuffer's sRGB setting: the linear one converts on write and
	// blends in linear light, where the format has an sRGB form.
	return device->curFramebufferSrgb ? tex2d->renderTargetLinear[side].get()
					  : tex2d->renderTarget[side].get();
}

/* Step 2 of the draw: false when the target has no view, so the draw is
 * skipped and the target stays invalid for the next one to try again. */
bool update_render_target(gs_device_t *device)
{
	if (!device->curFramebufferInvalidate)
		return true;
	ID3D11RenderTargetView *view = target_view(device);
	if (!view) {
		blog(LOG_ERROR, "device_draw (D3D11): texture is not a render target");
		return false;
	}
	// A null depth view is valid here; the draw then runs without depth or stencil.
	ID3D11DepthStencilView *zs =
	    device->curZStencilBuffer ? device->curZStencilBuffer->view.get() : nullptr;
	device->context->OMSetRenderTargets(1, &view, zs);
	device->curFramebufferInvalidate = false;
	return true;
}

// Binds the vertex streams late, at the draw, because which buffers go in which slot depends on
// both the vertex buffer and the shader. Either one changing rebuilds the list.
void send_input_buffers(gs_device_t *device)
{
	gs_vertex_buffer *vb = device->curVertexBuffer;
	auto *vs = static_cast<gs_vertex_shader *>(device->curVertexShader);
	if (device->lastVertexBuffer == vb && device->lastVertexShader == vs)
		return;
	ID3D11Buffer *buffers[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
	UINT strides[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
	UINT offsets[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
	uint32_t count = 0;
	// A shader without a vertex buffer gets null buffers in the slots it expects, which pushes out
	// what an earlier draw left there. The count is capped at the size of the arrays.
	if (vs && vb)
		count = vb->MakeStreamList(vs, buffers, strides);
	else if (vs)
		count = std::min<uint32_t>(vs->NumBuffersExpected(),
					   D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT);
	device->context->IASetVertexBuffers(0, count, buffers, strides, offsets);
	device->lastVertexBuffer = vb;
	device->lastVertexShader = vs;
}

// Computes view times projection for this draw and hands it to the vertex shader, if that has such
// a parameter. It only sets the parameter, so it has to run before UploadParams. The view matrix
// is fetched anew each time, so the sign flips below do not add up over several draws.
void update_view_proj(gs_device_t *device)
{
	gs_matrix_get(&device->curViewMatrix);
	/* The core's matrices look down -z; Direct3D's down +z. */
	device->curViewMatrix.x.z = -device->curViewMatrix.x.z;
	device->curViewMatrix.y.z = -device->curViewMatrix.y.z;
	device->curViewMatrix.z.z = -device->curViewMatrix.z.z;
	device->curViewMatrix.t.z = -device->curViewMatrix.t.z;
	matrix4_mul(&device->curViewProjMatrix, &device->curViewMatrix, &device->curProjMatrix);
	// Transposed after the multiply, since shader constants are laid out by columns by default.
	matrix4_transpose(&device->curViewProjMatrix, &device->curViewProjMatrix);
	auto *vs = static_cast<gs_vertex_shader *>(device->curVertexShader);
	if (vs->viewProj)
		gs_shader_set_matrix4(vs->viewProj, &device->curViewProjMatrix);
}

} // namespace

void device_load_texture(gs_device_t *device, gs_texture_t *tex, int unit)
{
	bind_texture_view(device, tex, unit, tex ? tex->shaderRes.get() : nullptr);
}

// Binds the view that decodes sRGB to linear when sampled. Where a texture has no separate sRGB
// format, make_views lets both views be the same object, and this matches a plain load.
void device_load_texture_srgb(gs_device_t *device, gs_texture_t *tex, int unit)
{
	bind_texture_view(device, tex, unit, tex ? tex->shaderResLinear.get() : nullptr);
}

// Null puts the slot back to Direct3D's default sampler. A pixel shader load can replace what is
// set here, so samplers are loaded after the shader.
void device_load_samplerstate(gs_device_t *device, gs_samplerstate_t *samplerstate, int unit)
{
	if (unit < 0 || unit >= GS_MAX_TEXTURE_UNITS_D3D11 ||
	    device->curSamplers[unit] == samplerstate)
		return;
	ID3D11SamplerState *state = samplerstate ? samplerstate->state.get() : nullptr;
	device->curSamplers[unit] = samplerstate;
	device->context->PSSetSamplers((UINT)unit, 1, &state);
}

void device_load_vertexshader(gs_device_t *device, gs_shader_t *vertshader)
{
	if (device->curVertexShader == vertshader)
		return;
	// The type is checked before the cast below. On a mismatch the shader loaded earlier stays
	// current.
	if (vertshader && vertshader->type != GS_SHADER_VERTEX) {
		blog(LOG_ERROR, "device_load_vertexshader (D3D11): "
				"Specified shader is not a vertex shader");
		return;
	}
	auto *vs = static_cast<gs_vertex_shader *>(vertshader);
	ID3D11Buffer *constants = vs ? vs->constants.get() : nullptr;
	// The input layout and the constant buffer belong to the shader and change with it. Null
	// unbinds all three.
	device->curVertexShader = vs;
	device->context->VSSetShader(vs ? vs->shader.get() : nullptr, nullptr, 0);
	device->context->IASetInputLayout(vs ? vs->layout.get() : nullptr);
	device->context->VSSetConstantBuffers(0, 1, &constants);
}

// Switching the pixel shader also empties the texture slots and binds the new shader's own
// samplers, so textures have to be loaded after it. Loading the current shader again returns early
// and leaves the textures alone.
void device_load_pixelshader(gs_device_t *device, gs_shader_t *pixelshader)
{
	if (device->curPixelShader == pixelshader)
		return;
	if (pixelshader && pixelshader->type != GS_SHADER_PIXEL) {
		blog(LOG_ERROR, "device_load_pixelshader (D3D11): "
				"Specified shader is not a pixel shader");
		return;
	}
	auto *ps = static_cast<gs_pixel_shader *>(pixelshader);
	ID3D11SamplerState *states[GS_MAX_TEXTURE_UNITS_D3D11] = {};
	if (ps)
		for (size_t i = 0; i < ps->samplers.size() && i < GS_MAX_TEXTURE_UNITS_D3D11; i++)
			states[i] = ps->samplers[i].sampler->state.get();
	empty_texture_slots(device);
	ID3D11Buffer *constants = ps ? ps->constants.get() : nullptr;
	device->curPixelShader = ps;
	device->context->PSSetShader(ps ? ps->shader.get() : nullptr, nullptr, 0);
	device->context->PSSetConstantBuffers(0, 1, &constants);
	device->context->PSSetSamplers(0, GS_MAX_TEXTURE_UNITS_D3D11, states);
	// Forgets cached samplers that the shader's own have just replaced. If slot 0 had sampler A
	// cached and the shader bound B, keeping A would make the next load of A return early with B
	// still in place.
	for (int i = 0; i < GS_MAX_TEXTURE_UNITS_D3D11; i++)
		if (device->curSamplers[i] && device->curSamplers[i]->state.get() != states[i])
			device->curSamplers[i] = nullptr;
}

gs_shader_t *device_get_vertex_shader(const gs_device_t *device)
{
	return device->curVertexShader;
}

gs_shader_t *device_get_pixel_shader(const gs_device_t *device)
{
	return device->curPixelShader;
}

// Only remembers the buffer; send_input_buffers binds it once the shader is known.
void device_load_vertexbuffer(gs_device_t *device, gs_vertexbuffer_t *vertbuffer)
{
	device->curVertexBuffer = vertbuffer;
}

void device_load_indexbuffer(gs_device_t *device, gs_indexbuffer_t *indexbuffer)
{
	if (device->curIndexBuffer == indexbuffer)
		return;
	device->curIndexBuffer = indexbuffer;
	// A 2-byte index size selects 16-bit indices, anything else 32-bit. With a null buffer the
	// format has no effect.
	const DXGI_FORMAT format = indexbuffer && indexbuffer->indexSize == 2
				       ? DXGI_FORMAT_R16_UINT
				       : DXGI_FORMAT_R32_UINT;
	device->context->IASetIndexBuffer(indexbuffer ? indexbuffer->indexBuffer.get() : nullptr,
					  format, 0);
}

// Direct3D 11 does not allow a resource to be bound for reading and writing at once, so textures
// left from earlier drawing are dropped before a new target is used.
void device_begin_scene(gs_device_t *device)
{
	empty_texture_slots(device);
}

// Checks the bindings, brings the pipeline state up to date and issues the draw. A num_verts of 0
// means the whole buffer: with 6 indices loaded it becomes DrawIndexed(6, start_vert, 0). An error
// is logged and the draw skipped; nothing is thrown to the caller.
void device_draw(gs_device_t *device, enum gs_draw_mode draw_mode, uint32_t start_vert,
		 uint32_t num_verts)
{
	try {
		if (!device->curVertexShader)
			throw "No vertex shader specified";
		if (!device->curPixelShader)
			throw "No pixel shader specified";
		// A draw without a vertex buffer is allowed when the caller gives the count, as for a
		// shader that makes its vertices from their ids.
		if (!device->curVertexBuffer && num_verts == 0)
			throw "No vertex buffer specified";
		if (!device->curSwapChain && !device->curRenderTarget)
			throw "No render target or swap chain to render to";
		if (!update_render_target(device))
			return;

		// The effect's values and the view-projection matrix must both be in the shader parameters
		// before the two UploadParams calls, which send them to the GPU.
		if (gs_effect_t *effect = gs_get_effect())
			gs_effect_update_params(effect);
		send_input_buffers(device);
		device->UpdateBlendState();
		device->UpdateRasterState();
		device->UpdateZStencilState();
		update_view_proj(device);
		device->curVertexShader->UploadParams();
		device->curPixelShader->UploadParams();
	} catch (const char *error) {
		blog(LOG_ERROR, "device_draw (D3D11): %s", error);
		return;
	} catch (const HRError &error) {
		log_hr_error(device, "device_draw", error);
		return;
	}

	const D3D11_PRIMITIVE_TOPOLOGY topology = topology_of(draw_mode);
	if (device->curTopology != (uint32_t)topology) {
		device->context->IASetPrimitiveTopology(topology);
		device->curTopology = topology;
	}
	if (device->curIndexBuffer) {
		if (num_verts == 0)
			num_verts = (uint32_t)device->curIndexBuffer->num;
		// With an index buffer, start_vert counts indices, not vertices, and no base vertex is
		// added.
		device->context->DrawIndexed(num_verts, start_vert, 0);
	} else {
		if (num_verts == 0)
			num_verts = (uint32_t)device->curVertexBuffer->numVerts;
		device->context->Draw(num_verts, start_vert);
	}
}

// Clears the current target and depth buffer directly through their views, so no shader has to be
// loaded and a pending target change does not matter.
void device_clear(gs_device_t *device, uint32_t clear_flags, const struct vec4 *color, float depth,
		  uint8_t stencil)
{
	if ((clear_flags & GS_CLEAR_COLOR) != 0 && device->curRenderTarget) {
		/* A target without a view for the side has nothing to clear. */
		if (ID3D11RenderTargetView *view = target_view(device))
			device->context->ClearRenderTargetView(view, color->ptr);
	}
	gs_zstencil_buffer *zs = device->curZStencilBuffer;
	if (zs && zs->view && (clear_flags & (GS_CLEAR_DEPTH | GS_CLEAR_STENCIL)) != 0) {
		// Depth and stencil share one call; the value whose flag is missing is ignored.
		UINT flags = 0;
		if (clear_flags & GS_CLEAR_DEPTH)
			flags |= D3D11_CLEAR_DEPTH;
		if (clear_flags & GS_CLEAR_STENCIL)
			flags |= D3D11_CLEAR_STENCIL;
		device->context->ClearDepthStencilView(zs->view.get(), flags, depth, stencil);
	}
}

// Submits the queued commands without waiting for the GPU to finish them.
void device_flush(gs_device_t *device)
{
	device->context->Flush();
}
