/* The AV1 probe program: opens NVIDIA's encode runtime and an AV1 session at
 * interface 12.0 on a device of our graphics layer, and prints the answer as
 * ini text, section "0" with "supports_av1", or section "error" with
 * "string". Run apart from the program, so a runtime that crashes on the
 * newer interface takes only this process down. */

#include "encoders/nvenc/nvenc-interface.h"

#include <d3d11-gl/layer-d3d11.h>
#include <d3d11-gl/layer-dxgi.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

typedef NVENCSTATUS(NVENCAPI *max_version_t)(uint32_t *);
typedef NVENCSTATUS(NVENCAPI *create_instance_t)(NV_ENCODE_API_FUNCTION_LIST *);

int fail(const char *text)
{
	printf("[error]\nstring=%s\n", text);
	return 0;
}

int answer(bool supported)
{
	printf("[0]\nsupports_av1=%s\n", supported ? "true" : "false");
	return 0;
}

uint32_t v12(uint32_t packaged)
{
	return nvenc_struct_version(packaged, nvenc_interface_12_0);
}

/* Owns the device, its context and the session; releases them on return. */
struct probe {
	NV_ENCODE_API_FUNCTION_LIST nv = {};
	ID3D11Device *device = nullptr;
	ID3D11DeviceContext *context = nullptr;
	void *session = nullptr;

	~probe()
	{
		if (session)
			nv.nvEncDestroyEncoder(session);
		if (context)
			context->Release();
		if (device)
			device->Release();
	}

	int run()
	{
		void *lib = dlopen("libnvidia-encode.so.1", RTLD_NOW);
		if (!lib)
			return fail("Could not open the NVENC runtime");
		auto max_version = (max_version_t)dlsym(lib, "NvEncodeAPIGetMaxSupportedVersion");
		auto create = (create_instance_t)dlsym(lib, "NvEncodeAPICreateInstance");
		if (!max_version || !create)
			return fail("The NVENC runtime lacks its entry points");
		uint32_t version = 0;
		if (max_version(&version) != NV_ENC_SUCCESS)
			return fail("NvEncodeAPIGetMaxSupportedVersion failed");
		if (version < 0xC0)
			return answer(false);

		nv.version = v12(NV_ENCODE_API_FUNCTION_LIST_VER);
		if (create(&nv) != NV_ENC_SUCCESS)
			return fail("NvEncodeAPICreateInstance refused interface 12.0");

		IDXGIFactory1 *factory = nullptr;
		if (FAILED(CreateDXGIFactory1(IID_PPV_ARGS(&factory))))
			return fail("CreateDXGIFactory1 failed");
		IDXGIAdapter *adapter = nullptr;
		const HRESULT hr = factory->EnumAdapters(0, &adapter);
		factory->Release();
		if (FAILED(hr))
			return fail("No adapter");
		const HRESULT made =
		    D3D11CreateDevice(adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, nullptr, 0,
				      D3D11_SDK_VERSION, &device, nullptr, &context);
		adapter->Release();
		if (FAILED(made))
			return fail("D3D11CreateDevice failed");

		NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS params = {};
		params.version = v12(NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS_VER);
		params.device = device;
		params.deviceType = NV_ENC_DEVICE_TYPE_DIRECTX;
		params.apiVersion = nvenc_interface_12_0;
		if (nv.nvEncOpenEncodeSessionEx(&params, &session) != NV_ENC_SUCCESS) {
			session = nullptr;
			return fail("Could not open an encode session at interface 12.0");
		}

		uint32_t count = 0;
		if (nv.nvEncGetEncodeGUIDCount(session, &count) != NV_ENC_SUCCESS)
			return fail("nvEncGetEncodeGUIDCount failed");
		std::vector<GUID> guids(count);
		if (count &&
		    nv.nvEncGetEncodeGUIDs(session, guids.data(), count, &count) != NV_ENC_SUCCESS)
			return fail("nvEncGetEncodeGUIDs failed");
		bool av1 = false;
		for (uint32_t i = 0; i < count && i < guids.size(); i++)
			av1 = av1 || guids[i] == nvenc_codec_av1_guid;
		if (!av1)
			return answer(false);

		/* the AV1 configuration at 12.0 as our declarations lay it out */
		NV_ENC_PRESET_CONFIG preset = {};
		preset.version = v12(NV_ENC_PRESET_CONFIG_VER);
		preset.presetCfg.version = v12(NV_ENC_CONFIG_VER);
		if (nv.nvEncGetEncodePresetConfigEx(
			session, nvenc_codec_av1_guid, NV_ENC_PRESET_P5_GUID,
			NV_ENC_TUNING_INFO_HIGH_QUALITY, &preset) != NV_ENC_SUCCESS)
			return fail("The AV1 preset configuration was refused");
		return answer(true);
	}
};

} // namespace

int main()
{
	probe p;
	const int code = p.run();
	fflush(stdout);
	return code;
}
