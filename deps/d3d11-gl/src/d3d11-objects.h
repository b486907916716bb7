#pragma once

/* The layer's device, immediate context and state objects, for the files
 * that implement them. */

#include "layer-internal.h"

#include <mutex>

namespace d3d11gl
{

class context;
class buffer_object;
class input_layout;
struct program_record;

/* The slot holds a reference of the object (or none) and lets go of the
 * one before. */
template <class T> void rebind(T *&slot, T *object)
{
	if (object)
		object->AddRef();
	if (slot)
		slot->Release();
	slot = object;
}

class device final : public ID3D11Device1, public IDXGIDevice1
{
      public:
	device(IDXGIAdapter *adapter, D3D_FEATURE_LEVEL level);
	~device();

	/* Both bases' members. */
	HRESULT QueryInterface(REFIID riid, void **object) override;
	D3D11GL_REFCOUNTED;

	HRESULT CreateBlendState(const D3D11_BLEND_DESC *desc, ID3D11BlendState **state) override;
	HRESULT CreateRasterizerState(const D3D11_RASTERIZER_DESC *desc,
				      ID3D11RasterizerState **state) override;
	HRESULT CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC *desc,
					ID3D11DepthStencilState **state) override;
	HRESULT CheckFormatSupport(DXGI_FORMAT format, UINT *support) override;
	HRESULT CheckFeatureSupport(D3D11_FEATURE feature, void *data, UINT size) override;
	D3D_FEATURE_LEVEL GetFeatureLevel() override { return level; }
	void GetImmediateContext(ID3D11DeviceContext **context) override;
	HRESULT GetDeviceRemovedReason() override { return removed_reason; }
	HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC *desc,
				const D3D11_SUBRESOURCE_DATA *data,
				ID3D11Texture2D **texture) override;
	HRESULT CreateTexture3D(const D3D11_TEXTURE3D_DESC *desc,
				const D3D11_SUBRESOURCE_DATA *data,
				ID3D11Texture3D **texture) override;
	HRESULT CreateBuffer(const D3D11_BUFFER_DESC *desc, const D3D11_SUBRESOURCE_DATA *data,
			     ID3D11Buffer **buffer) override;
	HRESULT CreateShaderResourceView(ID3D11Resource *resource,
					 const D3D11_SHADER_RESOURCE_VIEW_DESC *desc,
					 ID3D11ShaderResourceView **view) override;
	HRESULT CreateRenderTargetView(ID3D11Resource *resource,
				       const D3D11_RENDER_TARGET_VIEW_DESC *desc,
				       ID3D11RenderTargetView **view) override;
	HRESULT CreateDepthStencilView(ID3D11Resource *resource,
				       const D3D11_DEPTH_STENCIL_VIEW_DESC *desc,
				       ID3D11DepthStencilView **view) override;
	HRESULT CreateSamplerState(const D3D11_SAMPLER_DESC *desc,
				   ID3D11SamplerState **state) override;
	HRESULT OpenSharedResource(HANDLE handle, REFIID riid, void **resource) override;
	HRESULT OpenSharedResource1(HANDLE handle, REFIID riid, void **resource) override;
	HRESULT CreateVertexShader(const void *code, SIZE_T size, ID3D11ClassLinkage *linkage,
				   ID3D11VertexShader **shader) override;
	HRESULT CreatePixelShader(const void *code, SIZE_T size, ID3D11ClassLinkage *linkage,
				  ID3D11PixelShader **shader) override;
	HRESULT CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC *elements, UINT count,
				  const void *code, SIZE_T size,
				  ID3D11InputLayout **layout) override;
	HRESULT CreateQuery(const D3D11_QUERY_DESC *desc, ID3D11Query **query) override;

	HRESULT GetAdapter(IDXGIAdapter **adapter) override;
	HRESULT SetMaximumFrameLatency(UINT max_latency) override;
	HRESULT GetMaximumFrameLatency(UINT *max_latency) override;

	/* Made with the device; both live and die together. */
	context *const immediate;

	/* Set once by the test switch; never cleared. Any thread. */
	std::atomic<HRESULT> removed_reason{S_OK};
	bool removed() const { return removed_reason != S_OK; }
	/* A creation's start: DXGI_ERROR_DEVICE_REMOVED once removed, else the
	 * test switches' answer. */
	HRESULT enter(const char *method)
	{
		return removed() ? DXGI_ERROR_DEVICE_REMOVED : test_enter(method);
	}

      private:
	IDXGIAdapter *const adapter;
	const D3D_FEATURE_LEVEL level;
	std::atomic<UINT> max_frame_latency{3};
};

/* A device child of one interface. It holds no reference to its device
 * (the context binding it would make a cycle): it must be released before
 * the device's last reference. */
template <class Iface> class child_object : public Iface
{
      public:
	explicit child_object(ID3D11Device *owner) : owner(owner) {}
	virtual ~child_object() = default;

	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		if (!object)
			return E_POINTER;
		if (riid == IUnknown::iid || riid == ID3D11DeviceChild::iid || riid == Iface::iid) {
			this->AddRef();
			*object = static_cast<Iface *>(this);
			return S_OK;
		}
		*object = nullptr;
		return E_NOINTERFACE;
	}
	D3D11GL_REFCOUNTED;

	void GetDevice(ID3D11Device **out) override
	{
		owner->AddRef();
		*out = owner;
	}

      protected:
	ID3D11Device *const owner;
};

/* A state object keeps the description it was made from. */
template <class Iface, class Desc> class state_object final : public child_object<Iface>
{
      public:
	state_object(ID3D11Device *owner, const Desc &desc) : child_object<Iface>(owner), desc(desc)
	{
	}
	void GetDesc(Desc *out) override { *out = desc; }

      private:
	const Desc desc;
};

using blend_state = state_object<ID3D11BlendState, D3D11_BLEND_DESC>;
using rasterizer_state = state_object<ID3D11RasterizerState, D3D11_RASTERIZER_DESC>;
using depth_stencil_state = state_object<ID3D11DepthStencilState, D3D11_DEPTH_STENCIL_DESC>;

/* Records what is bound; the draw sends it to GL. Any thread may call: the
 * mutex serialises callers, as Direct3D's own immediate context needs its
 * callers to do. */
class context final : public ID3D11DeviceContext
{
      public:
	explicit context(device *owner) : owner(owner) {}
	~context();

	HRESULT QueryInterface(REFIID riid, void **object) override;
	/* The device's count: the context lives as long as its device. */
	ULONG AddRef() override { return owner->AddRef(); }
	ULONG Release() override { return owner->Release(); }

	void GetDevice(ID3D11Device **out) override;
	void RSSetViewports(UINT count, const D3D11_VIEWPORT *viewports) override;
	void RSGetViewports(UINT *count, D3D11_VIEWPORT *viewports) override;
	void RSSetScissorRects(UINT count, const D3D11_RECT *rects) override;
	void RSGetScissorRects(UINT *count, D3D11_RECT *rects) override;
	void RSSetState(ID3D11RasterizerState *state) override;
	void RSGetState(ID3D11RasterizerState **state) override;
	void OMSetBlendState(ID3D11BlendState *state, const FLOAT blend_factor[4],
			     UINT sample_mask) override;
	void OMGetBlendState(ID3D11BlendState **state, FLOAT blend_factor[4],
			     UINT *sample_mask) override;
	void OMSetDepthStencilState(ID3D11DepthStencilState *state, UINT stencil_ref) override;
	void OMGetDepthStencilState(ID3D11DepthStencilState **state, UINT *stencil_ref) override;
	void ClearState() override;
	void Flush() override;
	HRESULT Map(ID3D11Resource *resource, UINT subresource, D3D11_MAP type, UINT flags,
		    D3D11_MAPPED_SUBRESOURCE *mapped) override;
	void Unmap(ID3D11Resource *resource, UINT subresource) override;
	void CopyResource(ID3D11Resource *dst, ID3D11Resource *src) override;
	void CopySubresourceRegion(ID3D11Resource *dst, UINT dst_subresource, UINT x, UINT y,
				   UINT z, ID3D11Resource *src, UINT src_subresource,
				   const D3D11_BOX *box) override;
	void ClearRenderTargetView(ID3D11RenderTargetView *view, const FLOAT colour[4]) override;
	void ClearDepthStencilView(ID3D11DepthStencilView *view, UINT flags, FLOAT depth,
				   UINT8 stencil) override;
	void IASetInputLayout(ID3D11InputLayout *layout) override;
	void IASetVertexBuffers(UINT first, UINT count, ID3D11Buffer *const *buffers,
				const UINT *strides, const UINT *offsets) override;
	void IASetIndexBuffer(ID3D11Buffer *buffer, DXGI_FORMAT format, UINT offset) override;
	void IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) override;
	void VSSetShader(ID3D11VertexShader *shader, ID3D11ClassInstance *const *instances,
			 UINT num_instances) override;
	void PSSetShader(ID3D11PixelShader *shader, ID3D11ClassInstance *const *instances,
			 UINT num_instances) override;
	void VSSetConstantBuffers(UINT first, UINT count, ID3D11Buffer *const *buffers) override;
	void PSSetConstantBuffers(UINT first, UINT count, ID3D11Buffer *const *buffers) override;
	void VSSetShaderResources(UINT first, UINT count,
				  ID3D11ShaderResourceView *const *views) override;
	void PSSetShaderResources(UINT first, UINT count,
				  ID3D11ShaderResourceView *const *views) override;
	void VSSetSamplers(UINT first, UINT count, ID3D11SamplerState *const *samplers) override;
	void PSSetSamplers(UINT first, UINT count, ID3D11SamplerState *const *samplers) override;
	void OMSetRenderTargets(UINT count, ID3D11RenderTargetView *const *views,
				ID3D11DepthStencilView *depth) override;
	void Draw(UINT vertex_count, UINT start_vertex) override;
	void DrawIndexed(UINT index_count, UINT start_index, INT base_vertex) override;
	void Begin(ID3D11Asynchronous *query) override;
	void End(ID3D11Asynchronous *query) override;
	HRESULT GetData(ID3D11Asynchronous *query, void *data, UINT size, UINT flags) override;

      private:
	device *const owner;

	/* Guards everything below, and serialises the maps and copies. Bound
	 * state objects hold a reference. */
	std::mutex mutex;
	UINT num_viewports = 0;
	D3D11_VIEWPORT viewports[D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE] = {};
	UINT num_scissors = 0;
	D3D11_RECT scissors[D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE] = {};
	ID3D11RasterizerState *rasterizer = nullptr;
	ID3D11BlendState *blend = nullptr;
	FLOAT blend_factor[4] = {1.0f, 1.0f, 1.0f, 1.0f};
	UINT sample_mask = 0xFFFFFFFF;
	ID3D11DepthStencilState *depth_stencil = nullptr;
	UINT stencil_ref = 0;

	/* The pipeline's bindings, per stage where a stage has its own (0
	 * vertex, 1 pixel); each bound object holds a reference. */
	static constexpr UINT max_resources = 16;
	ID3D11InputLayout *layout = nullptr;
	ID3D11Buffer *vertex_buffers[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
	UINT strides[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
	UINT offsets[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
	ID3D11Buffer *index_buffer = nullptr;
	DXGI_FORMAT index_format = DXGI_FORMAT_UNKNOWN;
	UINT index_offset = 0;
	D3D11_PRIMITIVE_TOPOLOGY topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
	ID3D11VertexShader *vs = nullptr;
	ID3D11PixelShader *ps = nullptr;
	ID3D11Buffer *constant_buffers[2][D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT] = {};
	ID3D11ShaderResourceView *resources[2][max_resources] = {};
	ID3D11SamplerState *samplers[2][D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT] = {};
	ID3D11RenderTargetView *target = nullptr;
	ID3D11DepthStencilView *depth_target = nullptr;

	/* GL thread: the framebuffer and vertex array the draws use, made at
	 * the first draw, and the vertex inputs enabled on it. */
	unsigned draw_framebuffer = 0;
	unsigned draw_vertex_array = 0;
	uint32_t enabled_inputs = 0;

	void release_bindings();
	/* Caller holds the mutex; start is the first vertex or index. */
	void draw(UINT count, UINT start, INT base_vertex, bool indexed);
	/* GL thread, inside a draw. */
	void upload_constants(program_record &rec);
	void bind_texture_units(const program_record &rec);
	void bind_vertex_inputs(input_layout *il, buffer_object *ib);
};

} // namespace d3d11gl
