/* Whether NVIDIA's encoder is there, decided once at module load: the
 * library encoders, the adapters the graphics layer lists, and the runtime's
 * interface version. */

#include "nvenc.h"

#include <d3d11-gl/layer-dxgi.h>

#include <dlfcn.h>

#include <string>

static const AVCodec *find_encoder(const char *name)
{
	return avcodec_find_encoder_by_name(name);
}

const AVCodec *(*nvenc_find_encoder)(const char *name) = find_encoder;
const char *nvenc_dxgi_library = "libvek-d3d11-gl.so";

namespace
{

typedef HRESULT (*create_factory1_t)(REFIID riid, void **factory);

/* Adapters that report NVIDIA yet never run the encoder. */
constexpr uint32_t excluded_devices[] = {
    0x1298, 0x1140, 0x1293, 0x1290, 0x0FE1, 0x0FDF, 0x1294, 0x1292, 0x0FE2, 0x0FE3, 0x1140,
    0x0FED, 0x1340, 0x1393, 0x1341, 0x1398, 0x1390, 0x1344, 0x1299, 0x134F, 0x134E, 0x1349,
    0x1346, 0x179C, 0x139C, 0x1347, 0x134D, 0x134B, 0x1399, 0x1348, 0x1D01, 0x0FC5, 0x174E,
    0x174D, 0x1D10, 0x1D12, 0x1D11, 0x1D13, 0x1D52, 0x1C94, 0x1F97, 0x137B, 0x1D33, 0x137A,
};

constexpr uint32_t nvidia_vendor = 0x10DE;

bool excluded(uint32_t device_id)
{
	for (uint32_t id : excluded_devices)
		if (id == device_id)
			return true;
	return false;
}

/* The layer's factory entry, found once per library name: an already
 * loaded layer first, as the program's back end may have it open. The
 * library stays loaded for the process. */
create_factory1_t dxgi_factory_entry()
{
	static std::string looked;
	static create_factory1_t entry = nullptr;
	if (looked == nvenc_dxgi_library)
		return entry;
	looked = nvenc_dxgi_library;
	entry = nullptr;
	void *lib = dlopen(nvenc_dxgi_library, RTLD_NOW | RTLD_NOLOAD);
	if (!lib)
		lib = os_dlopen(nvenc_dxgi_library);
	if (lib)
		entry = reinterpret_cast<create_factory1_t>(dlsym(lib, "CreateDXGIFactory1"));
	return entry;
}

enum class adapter_check { qualifies, none, no_factory };

adapter_check check_adapters()
{
	create_factory1_t create = dxgi_factory_entry();
	if (!create)
		return adapter_check::no_factory;
	IDXGIFactory1 *factory = nullptr;
	if (FAILED(create(IID_PPV_ARGS(&factory))) || !factory)
		return adapter_check::no_factory;

	adapter_check result = adapter_check::none;
	IDXGIAdapter1 *adapter = nullptr;
	for (UINT i = 0; SUCCEEDED(factory->EnumAdapters1(i, &adapter)); i++) {
		DXGI_ADAPTER_DESC desc = {};
		const bool read = SUCCEEDED(adapter->GetDesc(&desc));
		adapter->Release();
		if (read && desc.VendorId == nvidia_vendor && !excluded(desc.DeviceId)) {
			result = adapter_check::qualifies;
			break;
		}
	}
	factory->Release();
	return result;
}

bool probe(bool *h264, bool *hevc, bool *av1)
{
	*h264 = nvenc_find_encoder("h264_nvenc") || nvenc_find_encoder("nvenc_h264");
	*hevc = nvenc_find_encoder("hevc_nvenc") || nvenc_find_encoder("nvenc_hevc");
	*av1 = false;
	if (!*h264 && !*hevc)
		return false;

	/* No layer at all leaves the decision to the runtime; a listing
	 * without adapter 0 or without a usable NVIDIA adapter ends it. */
	if (check_adapters() == adapter_check::none)
		return false;

	if (!nvenc_runtime_load())
		return false;
	*av1 = nvenc_max_supported_version() >= 192;
	return true;
}

} // namespace

bool nvenc_supported(bool *h264, bool *hevc, bool *av1)
{
	profile_start("nvenc_check");
	const bool ok = probe(h264, hevc, av1);
	profile_end("nvenc_check");
	return ok;
}

void nvenc_register()
{
	bool h264 = false, hevc = false, av1 = false;
	if (!nvenc_supported(&h264, &hevc, &av1))
		return;
	blog(LOG_INFO, "NVENC supported");
	/* The system version here is 0: the runtime opens its sessions on CUDA
	 * devices, not Direct3D ones, so the library kinds are the ones listed. */
	const bool native = nvenc_system_version() > 0x601;
	if (native)
		nvenc_native_register(h264, hevc, av1);
	ffmpeg_nvenc_register(h264, hevc, !native);
}
