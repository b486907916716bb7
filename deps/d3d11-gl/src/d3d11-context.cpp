/*
 * Keeps the pipeline state of a device context: viewports, scissor rectangles, and the rasterizer,
 * blend and depth-stencil states with their extra values. Setters here only record values under
 * the mutex and make no GL call, and getters read them back under the same mutex. ClearState
 * returns everything to defaults, and the destructor uses it to let go of what is still bound.
 */
#include "d3d11-objects.h"
#include "gl-thread.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>

namespace d3d11gl
{

namespace
{

// The caller gets its own reference and must release it. Call this with the mutex held, so that
// the bound object cannot be replaced between reading the pointer and AddRef. With nothing bound,
// the caller receives null.
template <class T> void hand_out(T *bound, T **out)
{
	if (!out)
		return;
	if (bound)
		bound->AddRef();
	*out = bound;
}

} // namespace

context::~context()
{
	// ClearState locks the mutex itself, so it must not be called with the mutex already held.
	ClearState();
	// The framebuffer name stands for both objects: the vertex array is deleted only if the
	// framebuffer exists, so the two must be created together.
	if (draw_framebuffer)
		gl_run([this] {
			glDeleteFramebuffers(1, &draw_framebuffer);
			glDeleteVertexArrays(1, &draw_vertex_array);
		});
}

HRESULT context::QueryInterface(REFIID riid, void **object)
{
	if (!object)
		return E_POINTER;
	if (riid == IUnknown::iid || riid == ID3D11DeviceChild::iid ||
	    riid == ID3D11DeviceContext::iid) {
		AddRef();
		*object = static_cast<ID3D11DeviceContext *>(this);
		return S_OK;
	}
	*object = nullptr;
	return E_NOINTERFACE;
}

void context::GetDevice(ID3D11Device **out)
{
	owner->AddRef();
	*out = owner;
}

void context::RSSetViewports(UINT count, const D3D11_VIEWPORT *vps)
{
	std::lock_guard<std::mutex> lock(mutex);
	// Extra entries are dropped to fit the fixed array: of 20 viewports, the first 16 are kept.
	num_viewports =
	    std::min<UINT>(count, D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE);
	if (num_viewports && vps)
		memcpy(viewports, vps, num_viewports * sizeof(*vps));
}

void context::RSGetViewports(UINT *count, D3D11_VIEWPORT *vps)
{
	std::lock_guard<std::mutex> lock(mutex);
	// On entry the count is the room in the caller's array, so it must be read before it is
	// overwritten. With 3 viewports bound and room for 1, one is copied and the count becomes 3.
	// Entries beyond the bound ones are left untouched.
	if (vps)
		memcpy(vps, viewports, std::min(*count, num_viewports) * sizeof(*vps));
	*count = num_viewports;
}

void context::RSSetScissorRects(UINT count, const D3D11_RECT *rects)
{
	std::lock_guard<std::mutex> lock(mutex);
	num_scissors =
	    std::min<UINT>(count, D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE);
	if (num_scissors && rects)
		memcpy(scissors, rects, num_scissors * sizeof(*rects));
}

void context::RSGetScissorRects(UINT *count, D3D11_RECT *rects)
{
	std::lock_guard<std::mutex> lock(mutex);
	if (rects)
		memcpy(rects, scissors, std::min(*count, num_scissors) * sizeof(*rects));
	*count = num_scissors;
}

void context::RSSetState(ID3D11RasterizerState *state)
{
	std::lock_guard<std::mutex> lock(mutex);
	rebind(rasterizer, state);
}

void context::RSGetState(ID3D11RasterizerState **state)
{
	std::lock_guard<std::mutex> lock(mutex);
	hand_out(rasterizer, state);
}

void context::OMSetBlendState(ID3D11BlendState *state, const FLOAT factor[4], UINT mask)
{
	std::lock_guard<std::mutex> lock(mutex);
	rebind(blend, state);
	// A null factor means 1 in all four channels, the same default that ClearState sets.
	for (int i = 0; i < 4; i++)
		blend_factor[i] = factor ? factor[i] : 1.0f;
	sample_mask = mask;
}

void context::OMGetBlendState(ID3D11BlendState **state, FLOAT factor[4], UINT *mask)
{
	std::lock_guard<std::mutex> lock(mutex);
	hand_out(blend, state);
	if (factor)
		memcpy(factor, blend_factor, sizeof(blend_factor));
	if (mask)
		*mask = sample_mask;
}

void context::OMSetDepthStencilState(ID3D11DepthStencilState *state, UINT ref)
{
	std::lock_guard<std::mutex> lock(mutex);
	rebind(depth_stencil, state);
	stencil_ref = ref;
}

void context::OMGetDepthStencilState(ID3D11DepthStencilState **state, UINT *ref)
{
	std::lock_guard<std::mutex> lock(mutex);
	hand_out(depth_stencil, state);
	if (ref)
		*ref = stencil_ref;
}

void context::ClearState()
{
	std::lock_guard<std::mutex> lock(mutex);
	rebind(rasterizer, (ID3D11RasterizerState *)nullptr);
	rebind(blend, (ID3D11BlendState *)nullptr);
	rebind(depth_stencil, (ID3D11DepthStencilState *)nullptr);
	num_viewports = 0;
	num_scissors = 0;
	std::fill(std::begin(blend_factor), std::end(blend_factor), 1.0f);
	sample_mask = 0xFFFFFFFF;
	stencil_ref = 0;
	// Runs with the mutex held, so release_bindings must not lock it again.
	release_bindings();
}

void context::Flush()
{
	// Submits the queued GL commands without waiting for the GPU to finish them.
	gl_run([] { glFlush(); });
}

} // namespace d3d11gl
