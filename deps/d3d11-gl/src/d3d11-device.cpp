/*
 * Creates the Direct3D 11 device over GL and answers its capability, state-object, adapter and
 * frame-latency calls. D3D11CreateDevice checks the request, picks a feature level and builds a
 * device, which builds its immediate context in turn. The context forwards its reference counting
 * to the device, so one count keeps both alive and a reference to either is enough. The three
 * state creators share one helper, which asks the device's enter first and so refuses once the
 * device is removed.
 */
#include "d3d11-objects.h"
#include "gl-thread.h"

#include <epoxy/gl.h>

#include <new>

namespace d3d11gl
{

device::device(IDXGIAdapter *adapter, D3D_FEATURE_LEVEL level)
    : immediate(new context(this)), adapter(adapter), level(level)
{
	// The device's own reference, given back in the destructor; D3D11CreateDevice drops its local
	// one right after construction.
	adapter->AddRef();
}

device::~device()
{
	// Deleted directly, since the context's Release would count down on the device that is already
	// being destroyed.
	delete immediate;
	adapter->Release();
}

HRESULT device::QueryInterface(REFIID riid, void **object)
{
	if (!object)
		return E_POINTER;
	// Both bases derive from IUnknown, so IUnknown is answered from the ID3D11Device1 side
	// whichever interface was asked: COM compares objects by that pointer.
	if (riid == IUnknown::iid || riid == ID3D11Device::iid || riid == ID3D11Device1::iid) {
		AddRef();
		*object = static_cast<ID3D11Device1 *>(this);
		return S_OK;
	}
	// The cast moves the pointer to the second base; handing out the first base's address here
	// would make callers use the wrong vtable.
	if (riid == IDXGIObject::iid || riid == IDXGIDevice::iid || riid == IDXGIDevice1::iid) {
		AddRef();
		*object = static_cast<IDXGIDevice1 *>(this);
		return S_OK;
	}
	*object = nullptr;
	return E_NOINTERFACE;
}

namespace
{

template <class Object, class Iface, class Desc>
HRESULT make_state(device *owner, const char *method, const Desc *desc, Iface **out)
{
	if (HRESULT hr = owner->enter(method); FAILED(hr))
		return hr;
	if (!desc || !out)
		return E_INVALIDARG;
	*out = new (std::nothrow) Object(owner, *desc);
	return *out ? S_OK : E_OUTOFMEMORY;
}

} // namespace

HRESULT device::CreateBlendState(const D3D11_BLEND_DESC *desc, ID3D11BlendState **state)
{
	return make_state<blend_state>(this, "CreateBlendState", desc, state);
}

HRESULT device::CreateRasterizerState(const D3D11_RASTERIZER_DESC *desc,
				      ID3D11RasterizerState **state)
{
	return make_state<rasterizer_state>(this, "CreateRasterizerState", desc, state);
}

HRESULT device::CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC *desc,
					ID3D11DepthStencilState **state)
{
	return make_state<depth_stencil_state>(this, "CreateDepthStencilState", desc, state);
}

HRESULT device::CheckFormatSupport(DXGI_FORMAT format, UINT *support)
{
	// Goes to test_enter directly, without the removed_reason check that enter adds.
	if (HRESULT hr = test_enter("CheckFormatSupport"); FAILED(hr))
		return hr;
	if (!support)
		return E_INVALIDARG;
	constexpr UINT colour = D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_TEXTURE3D |
				D3D11_FORMAT_SUPPORT_TEXTURECUBE |
				D3D11_FORMAT_SUPPORT_SHADER_SAMPLE | D3D11_FORMAT_SUPPORT_MIP |
				D3D11_FORMAT_SUPPORT_RENDER_TARGET | D3D11_FORMAT_SUPPORT_BLENDABLE;
	constexpr UINT depth = D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_DEPTH_STENCIL;
	switch (format) {
	case DXGI_FORMAT_NV12:
	case DXGI_FORMAT_P010:
		/* Two planes as two GL textures over one allocation. */
		*support = D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_RENDER_TARGET;
		return S_OK;
	case DXGI_FORMAT_R16G16B16A16_FLOAT:
	case DXGI_FORMAT_R10G10B10A2_UNORM:
	case DXGI_FORMAT_R8G8B8A8_UNORM:
	case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
	case DXGI_FORMAT_R32_FLOAT:
	case DXGI_FORMAT_R8G8_UNORM:
	case DXGI_FORMAT_R16_UNORM:
	case DXGI_FORMAT_R8_UNORM:
	case DXGI_FORMAT_A8_UNORM:
	case DXGI_FORMAT_B8G8R8A8_UNORM:
	case DXGI_FORMAT_B8G8R8X8_UNORM:
	case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
	case DXGI_FORMAT_B8G8R8X8_UNORM_SRGB:
		*support = colour;
		return S_OK;
	case DXGI_FORMAT_D32_FLOAT:
	case DXGI_FORMAT_D24_UNORM_S8_UINT:
	case DXGI_FORMAT_D16_UNORM:
		*support = depth;
		return S_OK;
	// An unlisted format gets both an empty mask and a failure code, so a caller testing either
	// one sees it.
	default:
		*support = 0;
		return E_FAIL;
	}
}

HRESULT device::CheckFeatureSupport(D3D11_FEATURE feature, void *data, UINT size)
{
	if (HRESULT hr = test_enter("CheckFeatureSupport"); FAILED(hr))
		return hr;
	if (feature != D3D11_FEATURE_D3D11_OPTIONS)
		return E_INVALIDARG;
	// The size must match exactly because the whole structure is overwritten below.
	if (!data || size != sizeof(D3D11_FEATURE_DATA_D3D11_OPTIONS))
		return E_INVALIDARG;
	auto *options = static_cast<D3D11_FEATURE_DATA_D3D11_OPTIONS *>(data);
	*options = {};
	/* All devices share GL names. */
	options->ExtendedResourceSharing = true;
	return S_OK;
}

void device::GetImmediateContext(ID3D11DeviceContext **out)
{
	// Counted on the device, because the caller's later Release on the context lands there too.
	AddRef();
	*out = immediate;
}

HRESULT device::GetAdapter(IDXGIAdapter **out)
{
	if (!out)
		return E_INVALIDARG;
	adapter->AddRef();
	*out = adapter;
	return S_OK;
}

/* Presents are not queued ahead in this layer yet; the value is kept for
 * the swap chains to read. */
HRESULT device::SetMaximumFrameLatency(UINT max_latency)
{
	if (HRESULT hr = test_enter("SetMaximumFrameLatency"); FAILED(hr))
		return hr;
	if (max_latency > 16)
		return DXGI_ERROR_INVALID_CALL;
	// Zero restores the default of 3. So 16 is stored, 0 stores 3, and 17 was refused above with
	// the old value kept.
	max_frame_latency = max_latency ? max_latency : 3;
	return S_OK;
}

HRESULT device::GetMaximumFrameLatency(UINT *max_latency)
{
	if (!max_latency)
		return E_INVALIDARG;
	*max_latency = max_frame_latency;
	return S_OK;
}

} // namespace d3d11gl

using namespace d3d11gl;

HRESULT D3D11CreateDevice(IDXGIAdapter *adapter, D3D_DRIVER_TYPE driver_type, void *software,
			  UINT flags, const D3D_FEATURE_LEVEL *feature_levels,
			  UINT num_feature_levels, UINT sdk_version, ID3D11Device **out,
			  D3D_FEATURE_LEVEL *feature_level, ID3D11DeviceContext **out_context)
{
	// Cleared before the first check, so each failure below leaves null outputs.
	if (out)
		*out = nullptr;
	if (out_context)
		*out_context = nullptr;
	if (HRESULT hr = test_enter("D3D11CreateDevice"); FAILED(hr))
		return hr;
	if (sdk_version != D3D11_SDK_VERSION || software)
		return E_INVALIDARG;
	// A given adapter goes with UNKNOWN and a null one with HARDWARE; other pairings, such as a
	// software driver type, are refused.
	if (adapter ? driver_type != D3D_DRIVER_TYPE_UNKNOWN
		    : driver_type != D3D_DRIVER_TYPE_HARDWARE)
		return E_INVALIDARG;
	if (adapter && !adapter_record_of(adapter))
		return E_INVALIDARG;
	if (!gl_renderer().ok)
		return DXGI_ERROR_UNSUPPORTED;

	static const D3D_FEATURE_LEVEL defaults[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
						     D3D_FEATURE_LEVEL_10_0};
	if (!feature_levels) {
		feature_levels = defaults;
		num_feature_levels = 3;
	}
	/* GL 4.5 does all of 11_0 and nothing beyond. */
	D3D_FEATURE_LEVEL chosen = (D3D_FEATURE_LEVEL)0;
	// The caller's order decides, not the highest level: {11_1, 11_0, 10_1} gives 11_0, but {10_0,
	// 11_0} gives 10_0.
	for (UINT i = 0; i < num_feature_levels && !chosen; i++)
		if (feature_levels[i] <= D3D_FEATURE_LEVEL_11_0)
			chosen = feature_levels[i];
	if (!chosen)
		return E_INVALIDARG;
	if (feature_level)
		*feature_level = chosen;
	// With nowhere to put a device, the call is a probe: the level is reported and nothing is
	// created.
	if (!out && !out_context)
		return S_FALSE;

	IDXGIAdapter1 *own_adapter = nullptr;
	if (!adapter) {
		auto list = current_adapters();
		if (list.empty())
			return DXGI_ERROR_UNSUPPORTED;
		if (HRESULT hr = create_adapter(list[0], &own_adapter); FAILED(hr))
			return hr;
		adapter = own_adapter;
	}
	auto *made = new (std::nothrow) device(adapter, chosen);
	// Released whether or not the allocation worked; a device that was made holds its own
	// reference.
	if (own_adapter)
		own_adapter->Release();
	if (!made)
		return E_OUTOFMEMORY;
	// Must come before the Release below: when just the context is wanted, its reference is what
	// keeps the device alive after the creation reference is dropped.
	if (out_context)
		made->GetImmediateContext(out_context);
	if (out)
		*out = made;
	else
		made->Release();
	return S_OK;
}
