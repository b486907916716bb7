/* Asks AMD's runtime, adapter by adapter of our graphics layer, whether it
 * can make each encoder, and prints the answers as ini text. It runs apart
 * from the program because the runtime is outside code: if it crashes here,
 * the program only goes without AMD's encoder. */

#include "encoders/amf/amf-interfaces.h"

#include <d3d11-gl/layer-d3d11.h>
#include <d3d11-gl/layer-dxgi.h>

#include <dlfcn.h>

#include <cstdio>

using namespace amf;

namespace
{

constexpr UINT amd_vendor = 0x1002;

int fail(const char *text)
{
	printf("[error]\nstring=%s\n", text);
	return 0;
}

bool can_make(AMFFactory *factory, AMFContext *context, const wchar_t *id)
{
	AMFPtr<AMFComponent> component;
	return factory->CreateComponent(context, id, component.out()) == AMF_OK && component;
}

void ask_components(AMFFactory *factory, AMFContext *context, bool *avc, bool *hevc)
{
	*avc = can_make(factory, context, L"AMFVideoEncoderVCE_AVC");
	*hevc = can_make(factory, context, L"AMFVideoEncoderHW_HEVC");
	context->Terminate();
}

void probe_adapter(AMFFactory *factory, UINT index, IDXGIAdapter1 *adapter)
{
	DXGI_ADAPTER_DESC desc = {};
	adapter->GetDesc(&desc);
	printf("[%u]\n", index);
	printf("is_amd=%s\n", desc.VendorId == amd_vendor ? "true" : "false");

	bool avc = false, hevc = false;
	ID3D11Device *device = nullptr;
	if (desc.VendorId == amd_vendor &&
	    SUCCEEDED(D3D11CreateDevice(adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, nullptr, 0,
					D3D11_SDK_VERSION, &device, nullptr, nullptr))) {
		AMFPtr<AMFContext> context;
		if (factory->CreateContext(context.out()) == AMF_OK &&
		    context->InitDX11(device, AMF_DX11_1) == AMF_OK)
			ask_components(factory, context.get(), &avc, &hevc);
		device->Release();
	}
	/* The Linux runtime has no Direct3D 11: its encoders run on its own
	 * Vulkan context, from host memory. */
	if (desc.VendorId == amd_vendor && !avc && !hevc) {
		AMFPtr<AMFContext> context;
		if (factory->CreateContext(context.out()) == AMF_OK &&
		    context->InitVulkan(nullptr) == AMF_OK)
			ask_components(factory, context.get(), &avc, &hevc);
	}
	printf("supports_avc=%s\n", avc ? "true" : "false");
	printf("supports_hevc=%s\n", hevc ? "true" : "false");
}

} // namespace

int main()
{
	void *lib = dlopen("libamfrt64.so.1", RTLD_NOW | RTLD_LOCAL);
	if (!lib)
		return fail("AMF library failed to load");
	auto init = reinterpret_cast<AMFInit_Fn>(dlsym(lib, "AMFInit"));
	if (!init)
		return fail("Failed to get AMFInit address");
	AMFFactory *factory = nullptr;
	if (init(AMF_REQUESTED_VERSION, &factory) != AMF_OK || !factory)
		return fail("AMFInit failed");

	IDXGIFactory1 *dxgi = nullptr;
	if (FAILED(CreateDXGIFactory1(IID_PPV_ARGS(&dxgi))))
		return fail("CreateDXGIFactory1 failed");
	IDXGIAdapter1 *adapter = nullptr;
	for (UINT i = 0; SUCCEEDED(dxgi->EnumAdapters1(i, &adapter)); i++) {
		probe_adapter(factory, i, adapter);
		adapter->Release();
	}
	dxgi->Release();
	return 0;
}
