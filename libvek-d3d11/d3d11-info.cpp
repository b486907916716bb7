/* The adapter report written before a device is made, the adapter list and
 * the adapter count. */

#include "d3d11-subsystem.hpp"

#include <d3d11-gl/layer-display.h>

#include <cinttypes>
#include <cwchar>

namespace
{

// Both ids have to match; another device of the same vendor is still listed.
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

// Names the two color spaces expected of a desktop, SDR and HDR10. Any other is logged with its
// number, so it can still be told from the report.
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

/* The active paths; retried while the configuration grows under us. */
bool get_paths(std::vector<DISPLAYCONFIG_PATH_INFO> &paths, bool retry)
{
	for (;;) {
		UINT num_paths = 0, num_modes = 0;
		// The sizes can be out of date by the time of the query. If a display is added in between,
		// the query reports too small a buffer, and with retry set both steps run again with new
		// sizes.
		if (GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &num_paths, &num_modes) !=
		    ERROR_SUCCESS)
			return false;
		paths.resize(num_paths);
		std::vector<DISPLAYCONFIG_MODE_INFO> modes(num_modes);
		LONG result = QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &num_paths, paths.data(),
						 &num_modes, modes.data(), nullptr);
		if (result == ERROR_INSUFFICIENT_BUFFER && retry)
			continue;
		if (result != ERROR_SUCCESS)
			return false;
		// The query writes back how many paths it really filled. If room was made for 3 and 2 came
		// back, the empty third is cut off here.
		paths.resize(num_paths);
		return true;
	}
}

// Tells whether a display path starts at the GDI device of that name, which ties a monitor handle
// to the display configuration. The header carries the request: its type, the structure's size and
// the source's ids must be set before the call. A failed lookup counts as no match.
bool source_name_matches(const DISPLAYCONFIG_PATH_INFO &path, const wchar_t *gdi_name)
{
	DISPLAYCONFIG_SOURCE_DEVICE_NAME source{};
	source.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
	source.header.size = sizeof(source);
	source.header.adapterId = path.sourceInfo.adapterId;
	source.header.id = path.sourceInfo.id;
	return DisplayConfigGetDeviceInfo(&source.header) == ERROR_SUCCESS &&
	       wcscmp(gdi_name, source.viewGdiDeviceName) == 0;
}

// Finds the target description, which holds the monitor's readable name. The first matching path
// decides, even if its lookup fails, and a configuration that changes during the query is not
// retried.
bool GetMonitorTarget(const MONITORINFOEXW &info, DISPLAYCONFIG_TARGET_DEVICE_NAME &target)
{
	std::vector<DISPLAYCONFIG_PATH_INFO> paths;
	if (!get_paths(paths, false))
		return false;
	for (const auto &path : paths) {
		if (!source_name_matches(path, info.szDevice))
			continue;
		target = {};
		target.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME;
		target.header.size = sizeof(target);
		target.header.adapterId = path.targetInfo.adapterId;
		target.header.id = path.targetInfo.id;
		return DisplayConfigGetDeviceInfo(&target.header) == ERROR_SUCCESS;
	}
	return false;
}

// Finds the display path for a monitor. A cloned desktop has several paths with one source name,
// so the search goes on after a match in case a built-in panel follows. E_FAIL means the paths
// could not be read, E_INVALIDARG that none matched; path_out is written only on success.
HRESULT GetPathFromMonitor(const MONITORINFOEXW &info, DISPLAYCONFIG_PATH_INFO &path_out)
{
	std::vector<DISPLAYCONFIG_PATH_INFO> paths;
	if (!get_paths(paths, true))
		return E_FAIL;
	bool found = false;
	for (const auto &path : paths) {
		if (!source_name_matches(path, info.szDevice))
			continue;
		const auto tech = path.targetInfo.outputTechnology;
		/* A built-in panel wins over an earlier match. */
		if (!found || tech == DISPLAYCONFIG_OUTPUT_TECHNOLOGY_INTERNAL ||
		    tech == DISPLAYCONFIG_OUTPUT_TECHNOLOGY_DISPLAYPORT_EMBEDDED ||
		    tech == DISPLAYCONFIG_OUTPUT_TECHNOLOGY_UDI_EMBEDDED) {
			path_out = path;
			found = true;
		}
	}
	return found ? S_OK : E_INVALIDARG;
}

// Brightness of SDR white on the monitor in nits, or 0 when it cannot be found out.
ULONG GetSdrWhiteNits(HMONITOR monitor)
{
	MONITORINFOEXW info{};
	info.cbSize = sizeof(info);
	if (!GetMonitorInfoW(monitor, &info))
		return 0;
	DISPLAYCONFIG_PATH_INFO path;
	if (FAILED(GetPathFromMonitor(info, path)))
		return 0;
	DISPLAYCONFIG_SDR_WHITE_LEVEL level{};
	level.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SDR_WHITE_LEVEL;
	level.header.size = sizeof(level);
	level.header.adapterId = path.targetInfo.adapterId;
	level.header.id = path.targetInfo.id;
	if (DisplayConfigGetDeviceInfo(&level.header) != ERROR_SUCCESS)
		return 0;
	// Windows gives the level in thousandths of 80 nits: 1000 is 80 nits, and 2500 gives 2500 * 80
	// / 1000 = 200. The multiplication comes first so that integer division loses less.
	return level.SDRWhiteLevel * 80 / 1000;
}

// Logs one block for each output of the adapter. Only the basic description is required; whatever
// else cannot be read keeps its default, so an empty name, a refresh of 0 or zero luminance means
// unknown.
void LogAdapterMonitors(IDXGIAdapter1 *adapter)
{
	com_ptr<IDXGIOutput> output;
	for (UINT i = 0; SUCCEEDED(adapter->EnumOutputs(i, output.assign())); i++) {
		DXGI_OUTPUT_DESC desc;
		if (FAILED(output->GetDesc(&desc)))
			continue;

		std::wstring friendly_name;
		unsigned refresh = 0;
		MONITORINFOEXW info{};
		info.cbSize = sizeof(info);
		if (GetMonitorInfoW(desc.Monitor, &info)) {
			DISPLAYCONFIG_TARGET_DEVICE_NAME target;
			if (GetMonitorTarget(info, target))
				friendly_name = target.monitorFriendlyDeviceName;
			DEVMODEW mode{};
			mode.dmSize = sizeof(mode);
			if (EnumDisplaySettingsW(info.szDevice, ENUM_CURRENT_SETTINGS, &mode))
				refresh = mode.dmDisplayFrequency;
		}

		// Defaults for systems without IDXGIOutput6: plain SDR and no luminance range.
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

		const RECT &rect = desc.DesktopCoordinates;
		// The arguments are worked out before the block is written, so a warning about an
		// unexpected color space appears above it in the log.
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
		     i, friendly_name.c_str(), rect.left, rect.top, rect.right - rect.left,
		     rect.bottom - rect.top, desc.AttachedToDesktop ? "true" : "false", refresh,
		     color_space_name(space), (unsigned long)GetSdrWhiteNits(desc.Monitor), minLum,
		     maxLum, maxFullFrameLum);
	}
}

/* Every adapter of a new factory whose description reads, but the basic
 * render driver, until `visit` answers false. Throws without a factory. */
template <class Visit> void for_each_listed_adapter(Visit &&visit)
{
	com_ptr<IDXGIFactory1> factory;
	make_factory(factory);

	com_ptr<IDXGIAdapter1> adapter;
	// The index also counts the adapters skipped below, so it stays a valid EnumAdapters1 index.
	// With the basic render driver at 1, the visited ids are 0 and 2.
	for (UINT i = 0; SUCCEEDED(factory->EnumAdapters1(i, adapter.assign())); i++) {
		DXGI_ADAPTER_DESC desc;
		// The description is examined only if reading it succeeded.
		if (FAILED(adapter->GetDesc(&desc)) || is_basic_render_driver(desc))
			continue;
		// The name is a temporary string, gone when visit returns; a visitor that needs it longer
		// has to copy it.
		if (!visit(i, adapter.get(), desc, wide_text_utf8(desc.Description, 512)))
			break;
	}
}

} // namespace

// Lets the HRError through when no factory can be made, so the caller has to catch it.
void LogD3DAdapters()
{
	blog(LOG_INFO, "Available Video Adapters: ");

	for_each_listed_adapter([](UINT i, IDXGIAdapter1 *adapter, const DXGI_ADAPTER_DESC &desc,
				   const std::string &name) {
		blog(LOG_INFO, "\tAdapter %u: %s", i, name.c_str());
		/* 64-bit: a machine's shared memory passes 4 GiB. */
		blog(LOG_INFO, "\t  Dedicated VRAM: %" PRIu64, (uint64_t)desc.DedicatedVideoMemory);
		blog(LOG_INFO, "\t  Shared VRAM:    %" PRIu64, (uint64_t)desc.SharedSystemMemory);
		blog(LOG_INFO, "\t  PCI ID:         %x:%x", desc.VendorId, desc.DeviceId);

		// Asking about IDXGIDevice is the usual way to get the user-mode driver's version. It
		// comes as four 16-bit parts in one 64-bit number, highest first: 0x001F000F00101234
		// prints as 31.15.16.4660.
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

		LogAdapterMonitors(adapter);
		return true;
	});
}

// The callback ends the listing by returning false, and the result is still true; only a missing
// factory gives false. The id passed is the adapter's DXGI index, while the name is valid only
// during the call.
bool device_enum_adapters(bool (*callback)(void *param, const char *name, uint32_t id), void *param)
{
	try {
		for_each_listed_adapter(
		    [&](UINT i, IDXGIAdapter1 *, const DXGI_ADAPTER_DESC &,
			const std::string &name) { return callback(param, name.c_str(), i); });
		return true;
	} catch (const HRError &error) {
		blog(LOG_WARNING, "Failed enumerating devices: %s (%08lX)", error.str,
		     (unsigned long)(uint32_t)error.hr);
		return false;
	}
}

// Makes its own factory without make_factory, so a failure gives 0 rather than an exception.
// Adapters whose description cannot be read are not counted.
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
