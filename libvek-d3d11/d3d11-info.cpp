/* The adapter report written before a device is made, the adapter list and
 * the adapter count. */

#include "d3d11-subsystem.hpp"

#include <cinttypes>

namespace
{

bool is_basic_render_driver(const DXGI_ADAPTER_DESC &desc)
{
	return desc.VendorId == basic_render_vendor && desc.DeviceId == basic_render_device;
}

void make_factory(com_ptr<IDXGIFactory1> &factory)
{
	HRESULT hr = CreateDXGIFactory1(IID_PPV_ARGS(factory.assign()));
	if (FAILED(hr))
		throw HRError("Failed to create DXGIFactory", hr);
}

const char *color_space_name(DXGI_COLOR_SPACE_TYPE space)
{
	switch (space) {
	case DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709:
		return "RGB_FULL_G22_NONE_P709";
	case DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020:
		return "RGB_FULL_G2084_NONE_P2020";
	default:
		blog(LOG_WARNING, "Unexpected DXGI_COLOR_SPACE_TYPE: %u", (unsigned)space);
		return "Unknown";
	}
}

void LogAdapterMonitors(IDXGIAdapter1 *adapter)
{
	com_ptr<IDXGIOutput> output;
	for (UINT i = 0; SUCCEEDED(adapter->EnumOutputs(i, output.assign())); i++) {
		DXGI_OUTPUT_DESC desc;
		if (FAILED(output->GetDesc(&desc)))
			continue;

		DXGI_COLOR_SPACE_TYPE space = DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709;
		float minLum = 0.f, maxLum = 0.f, maxFullFrameLum = 0.f;
		com_ptr<IDXGIOutput6> output6;
		if (SUCCEEDED(output->QueryInterface(IID_PPV_ARGS(output6.assign())))) {
			DXGI_OUTPUT_DESC1 desc1;
			HRESULT hr = output6->GetDesc1(&desc1);
			if (SUCCEEDED(hr)) {
				space = desc1.ColorSpace;
				minLum = desc1.MinLuminance;
				maxLum = desc1.MaxLuminance;
				maxFullFrameLum = desc1.MaxFullFrameLuminance;
			} else {
				blog(LOG_WARNING, "IDXGIOutput6::GetDesc1 failed: 0x%08lX",
				     (unsigned long)(uint32_t)hr);
			}
		}

		/* X11 is SDR: no SDR white level to find; the monitor's name and
		 * refresh rate come with the display calls. */
		const RECT &rect = desc.DesktopCoordinates;
		blog(LOG_INFO,
		     "\t  output %u:\n"
		     "\t    name=%ls\n"
		     "\t    pos={%d, %d}\n"
		     "\t    size={%d, %d}\n"
		     "\t    attached=%s\n"
		     "\t    refresh=%u\n"
		     "\t    space=%s\n"
		     "\t    sdr_white_nits=%lu\n"
		     "\t    nit_range=[min=%f, max=%f, max_full_frame=%f]",
		     i, L"", rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
		     desc.AttachedToDesktop ? "true" : "false", 0u, color_space_name(space), 0ul,
		     minLum, maxLum, maxFullFrameLum);
	}
}

} // namespace

void LogD3DAdapters()
{
	blog(LOG_INFO, "Available Video Adapters: ");

	com_ptr<IDXGIFactory1> factory;
	make_factory(factory);

	com_ptr<IDXGIAdapter1> adapter;
	for (UINT i = 0; SUCCEEDED(factory->EnumAdapters1(i, adapter.assign())); i++) {
		DXGI_ADAPTER_DESC desc;
		if (FAILED(adapter->GetDesc(&desc)) || is_basic_render_driver(desc))
			continue;

		const std::string name = wide_text_utf8(desc.Description, 512);
		blog(LOG_INFO, "\tAdapter %u: %s", i, name.c_str());
		/* 64-bit: a machine's shared memory passes 4 GiB. */
		blog(LOG_INFO, "\t  Dedicated VRAM: %" PRIu64, (uint64_t)desc.DedicatedVideoMemory);
		blog(LOG_INFO, "\t  Shared VRAM:    %" PRIu64, (uint64_t)desc.SharedSystemMemory);
		blog(LOG_INFO, "\t  PCI ID:         %x:%x", desc.VendorId, desc.DeviceId);

		LARGE_INTEGER umd;
		HRESULT hr = adapter->CheckInterfaceSupport(IDXGIDevice::iid, &umd);
		if (SUCCEEDED(hr)) {
			const uint64_t v = (uint64_t)umd.QuadPart;
			blog(LOG_INFO, "\t  Driver Version: %hu.%hu.%hu.%hu",
			     (unsigned short)(v >> 48), (unsigned short)(v >> 32),
			     (unsigned short)(v >> 16), (unsigned short)v);
		} else {
			blog(LOG_INFO, "\t  Driver Version: Unknown (0x%X)", (unsigned)hr);
		}

		LogAdapterMonitors(adapter.get());
	}
}

bool device_enum_adapters(bool (*callback)(void *param, const char *name, uint32_t id), void *param)
{
	try {
		com_ptr<IDXGIFactory1> factory;
		make_factory(factory);

		com_ptr<IDXGIAdapter1> adapter;
		for (UINT i = 0; SUCCEEDED(factory->EnumAdapters1(i, adapter.assign())); i++) {
			DXGI_ADAPTER_DESC desc;
			if (FAILED(adapter->GetDesc(&desc)) || is_basic_render_driver(desc))
				continue;
			const std::string name = wide_text_utf8(desc.Description, 512);
			if (!callback(param, name.c_str(), i))
				break;
		}
		return true;
	} catch (const HRError &error) {
		blog(LOG_WARNING, "Failed enumerating devices: %s (%08lX)", error.str,
		     (unsigned long)(uint32_t)error.hr);
		return false;
	}
}

uint32_t gs_get_adapter_count(void)
{
	com_ptr<IDXGIFactory1> factory;
	if (FAILED(CreateDXGIFactory1(IID_PPV_ARGS(factory.assign()))))
		return 0;

	uint32_t count = 0;
	com_ptr<IDXGIAdapter1> adapter;
	for (UINT i = 0; SUCCEEDED(factory->EnumAdapters1(i, adapter.assign())); i++) {
		DXGI_ADAPTER_DESC desc;
		if (FAILED(adapter->GetDesc(&desc)))
			continue;
		/* Either id alone leaves an adapter out of the count. */
		if (desc.VendorId != basic_render_vendor && desc.DeviceId != basic_render_device)
			count++;
	}
	return count;
}
