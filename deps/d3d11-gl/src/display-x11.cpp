/* Monitors from XRandR, and the display calls answered from them. */

#include "display-internal.h"
#include "layer-internal.h"

#include <d3d11-gl/layer-swapchain.h>
#include <d3d11-gl/layer-test.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace d3d11gl
{
namespace
{

/* One handle value per monitor name for the life of the process. */
HMONITOR handle_of(const std::string &name)
{
	// Handles count up in the order names are first seen: 0x10000, then 0x10001. Entries are not
	// removed, so a monitor that goes away and returns under the same name gets its old handle.
	// None is null, which leaves null free to mean no monitor.
	static std::mutex mutex;
	static std::map<std::string, uintptr_t> handles;
	std::lock_guard<std::mutex> lock(mutex);
	auto it = handles.find(name);
	if (it == handles.end())
		it = handles.emplace(name, 0x10000 + handles.size()).first;
	return reinterpret_cast<HMONITOR>(it->second);
}

struct display_closer {
	void operator()(Display *d) const { XCloseDisplay(d); }
};
using display_ptr = std::unique_ptr<Display, display_closer>;

display_ptr open_display()
{
	if (!getenv("DISPLAY"))
		return nullptr;
	return display_ptr(XOpenDisplay(nullptr));
}

std::string edid_name_of(Display *dpy, RROutput output)
{
	// True looks the atom up without creating it. If it does not exist, no output can carry the
	// property.
	Atom edid_atom = XInternAtom(dpy, RR_PROPERTY_RANDR_EDID, True);
	if (edid_atom == None)
		return {};
	unsigned char *data = nullptr;
	Atom type;
	int format;
	unsigned long count = 0, after = 0;
	// The length counts 32-bit units, so 128 reads at most 512 bytes: the EDID base block and up
	// to three extension blocks. With format 8, count is in bytes.
	if (XRRGetOutputProperty(dpy, output, edid_atom, 0, 128, False, False, AnyPropertyType,
				 &type, &format, &count, &after, &data) != Success)
		return {};
	std::string name;
	if (data && format == 8)
		name = edid_monitor_name(data, count);
	XFree(data);
	return name;
}

/* The refresh of the mode the output's CRTC shows. */
UINT refresh_of(Display *dpy, XRRScreenResources *res, RROutput output)
{
	XRROutputInfo *info = XRRGetOutputInfo(dpy, res, output);
	if (!info)
		return 0;
	UINT hz = 0;
	if (info->crtc) {
		if (XRRCrtcInfo *crtc = XRRGetCrtcInfo(dpy, res, info->crtc)) {
			// The CRTC names its mode by id alone; the timings are in the screen's mode list.
			// Without a CRTC or a match the result stays 0.
			for (int m = 0; m < res->nmode; m++) {
				const XRRModeInfo &mode = res->modes[m];
				if (mode.id != crtc->mode)
					continue;
				const uint64_t dots = (uint64_t)mode.hTotal * mode.vTotal;
				// Adding half of dots rounds to the nearest Hz. A 148352000 Hz clock over 2200 x
				// 1125 dots is 59.94 and gives 60, where plain division would give 59. Zero totals
				// give 0 and avoid a division by zero.
				hz = dots ? (UINT)((mode.dotClock + dots / 2) / dots) : 0;
			}
			XRRFreeCrtcInfo(crtc);
		}
	}
	XRRFreeOutputInfo(info);
	return hz;
}

/* RandR turns counter-clockwise, DXGI clockwise; reflections have no
 * DXGI form and are left out. */
DXGI_MODE_ROTATION dxgi_rotation(unsigned randr)
{
	// The mask keeps the four rotation bits and drops the reflections above them: RR_Rotate_90
	// with RR_Reflect_X is 18, and 18 & 0xF is 2, RR_Rotate_90 again.
	switch (randr & 0xF) {
	case RR_Rotate_90:
		return DXGI_MODE_ROTATION_ROTATE270;
	case RR_Rotate_180:
		return DXGI_MODE_ROTATION_ROTATE180;
	case RR_Rotate_270:
		return DXGI_MODE_ROTATION_ROTATE90;
	default:
		return DXGI_MODE_ROTATION_IDENTITY;
	}
}

/* The rotation of the CRTC that shows the output; RR_Rotate_0 when none. */
unsigned crtc_rotation_of(Display *dpy, XRRScreenResources *res, RROutput output)
{
	XRROutputInfo *info = XRRGetOutputInfo(dpy, res, output);
	if (!info)
		return RR_Rotate_0;
	unsigned rotation = RR_Rotate_0;
	if (info->crtc) {
		if (XRRCrtcInfo *crtc = XRRGetCrtcInfo(dpy, res, info->crtc)) {
			rotation = crtc->rotation;
			XRRFreeCrtcInfo(crtc);
		}
	}
	XRRFreeOutputInfo(info);
	return rotation;
}

DISPLAYCONFIG_VIDEO_OUTPUT_TECHNOLOGY technology_of(const std::string &name)
{
	// rfind from position 0 can match only at the start, so these are prefix tests. Case counts,
	// and "DP" does not match "eDP-1".
	if (name.rfind("eDP", 0) == 0)
		return DISPLAYCONFIG_OUTPUT_TECHNOLOGY_DISPLAYPORT_EMBEDDED;
	if (name.rfind("LVDS", 0) == 0 || name.rfind("DSI", 0) == 0)
		return DISPLAYCONFIG_OUTPUT_TECHNOLOGY_INTERNAL;
	if (name.rfind("HDMI", 0) == 0)
		return DISPLAYCONFIG_OUTPUT_TECHNOLOGY_HDMI;
	if (name.rfind("DP", 0) == 0)
		return DISPLAYCONFIG_OUTPUT_TECHNOLOGY_DISPLAYPORT_EXTERNAL;
	return DISPLAYCONFIG_OUTPUT_TECHNOLOGY_OTHER;
}

std::wstring widen(const std::string &text)
{
	return utf8_to_wide(text.data(), text.size());
}

void copy_wide(wchar_t *dst, size_t capacity, const std::string &text)
{
	const std::wstring wide = widen(text);
	// One place is kept for the terminator: a capacity of 32 holds at most 31 characters, and
	// longer names are cut. The capacity must be at least 1.
	const size_t n = std::min(wide.size(), capacity - 1);
	wmemcpy(dst, wide.data(), n);
	dst[n] = 0;
}

// Scans the screen anew on each call, so the handle of a monitor that has gone finds nothing, and
// *out is then left as it was.
bool find_monitor(HMONITOR handle, monitor_record *out)
{
	for (auto &m : x_monitors())
		if (m.handle == handle) {
			*out = m;
			return true;
		}
	return false;
}

} // namespace

// Positions in this list serve as ids in QueryDisplayConfig and DisplayConfigGetDeviceInfo, while
// handles follow the name. Records hold copies, so nothing points into the connection, which
// closes on return.
std::vector<monitor_record> x_monitors()
{
	std::vector<monitor_record> list;
	display_ptr dpy = open_display();
	if (!dpy)
		return list;
	int event_base, error_base;
	if (!XRRQueryExtension(dpy.get(), &event_base, &error_base))
		return list;
	Window root = DefaultRootWindow(dpy.get());
	// The Current form returns what the server already knows and does not make it probe the
	// outputs again, which can be slow. When it gives null, refresh and rotation keep their
	// defaults and the RandR name serves as the friendly name.
	XRRScreenResources *res = XRRGetScreenResourcesCurrent(dpy.get(), root);
	int count = 0;
	// True leaves out monitors that are not active.
	XRRMonitorInfo *monitors = XRRGetMonitors(dpy.get(), root, True, &count);
	for (int i = 0; monitors && i < count; i++) {
		const XRRMonitorInfo &info = monitors[i];
		monitor_record rec;
		if (char *name = XGetAtomName(dpy.get(), info.name)) {
			rec.name = name;
			XFree(name);
		}
		// Right and bottom are exclusive: a 1920 wide monitor at x 1920 spans 1920 to 3840.
		rec.rect = {info.x, info.y, info.x + info.width, info.y + info.height};
		rec.primary = info.primary;
		// A RandR monitor may be made of several outputs; the first one stands for all of them.
		if (res && info.noutput > 0) {
			rec.friendly_name = edid_name_of(dpy.get(), info.outputs[0]);
			rec.refresh = refresh_of(dpy.get(), res, info.outputs[0]);
			rec.rotation =
			    dxgi_rotation(crtc_rotation_of(dpy.get(), res, info.outputs[0]));
		}
		// Needs the name read above, and comes after the CRTC's rotation so that the test value
		// wins.
		if (unsigned rotation = output_test_rotation(rec.name))
			rec.rotation = dxgi_rotation(rotation);
		rec.name_from_edid = !rec.friendly_name.empty();
		if (!rec.name_from_edid)
			rec.friendly_name = rec.name;
		rec.technology = technology_of(rec.name);
		rec.handle = handle_of(rec.name);
		list.push_back(std::move(rec));
	}
	if (monitors)
		XRRFreeMonitors(monitors);
	if (res)
		XRRFreeScreenResources(res);
	return list;
}

namespace
{

// A DXGI output over a monitor record copied at creation. Its rectangle, rotation and name do not
// follow later changes of the screen; the HDR mode does, as GetDesc1 asks for it by name on each
// call.
class output final : public IDXGIOutput6
{
      public:
	explicit output(const monitor_record &monitor) : monitor(monitor) {}

	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		if (!object)
			return E_POINTER;
		if (riid == IUnknown::iid || riid == IDXGIObject::iid || riid == IDXGIOutput::iid ||
		    riid == IDXGIOutput1::iid || riid == IDXGIOutput5::iid ||
		    riid == IDXGIOutput6::iid) {
			AddRef();
			*object = static_cast<IDXGIOutput6 *>(this);
			return S_OK;
		}
		*object = nullptr;
		return E_NOINTERFACE;
	}

	HRESULT GetDesc(DXGI_OUTPUT_DESC *desc) override
	{
		if (!desc)
			return E_INVALIDARG;
		*desc = {};
		copy_wide(desc->DeviceName, 32, monitor.name);
		desc->DesktopCoordinates = monitor.rect;
		desc->AttachedToDesktop = true;
		desc->Rotation = monitor.rotation;
		desc->Monitor = monitor.handle;
		return S_OK;
	}

	HRESULT DuplicateOutput(IUnknown *device, IDXGIOutputDuplication **out) override
	{
		return create_duplication(monitor, device, out);
	}

	HRESULT DuplicateOutput1(IUnknown *device, UINT flags, UINT count,
				 const DXGI_FORMAT *formats, IDXGIOutputDuplication **out) override
	{
		if (flags || !formats)
			return E_INVALIDARG;
		// The caller lists the formats it accepts. B8G8R8A8 is the one offered, so it may stand
		// anywhere in the list, and an empty list is unsupported.
		for (UINT i = 0; i < count; i++)
			if (formats[i] == DXGI_FORMAT_B8G8R8A8_UNORM)
				return create_duplication(monitor, device, out);
		return DXGI_ERROR_UNSUPPORTED;
	}

	HRESULT GetDesc1(DXGI_OUTPUT_DESC1 *desc) override
	{
		if (HRESULT hr = test_enter("GetDesc1"); FAILED(hr))
			return hr;
		if (!desc)
			return E_INVALIDARG;
		*desc = {};
		// Fills the base part that both descriptions share. The luminance fields stay at the zeros
		// set above.
		GetDesc(desc);
		desc->BitsPerColor = 8;
		/* X11 is SDR, and tells no luminance; the test switch stands in
		 * for an HDR mode. */
		desc->ColorSpace = DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709;
		if (output_is_hdr(monitor.name)) {
			desc->BitsPerColor = 10;
			desc->ColorSpace = DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020;
		}
		return S_OK;
	}

	D3D11GL_REFCOUNTED;

      private:
	const monitor_record monitor;
};

} // namespace

namespace
{
/* Guards hdr_outputs and rotated_outputs; any thread. */
std::mutex switch_mutex;
// Both maps are filled by the test switches alone. In a build without those they stay empty, and
// the lookups answer SDR and no rotation override.
std::map<std::string, bool> hdr_outputs;
std::map<std::string, unsigned> rotated_outputs;
std::atomic<unsigned> mode_generation{0};
} // namespace

bool output_is_hdr(const std::string &name)
{
	std::lock_guard<std::mutex> lock(switch_mutex);
	auto it = hdr_outputs.find(name);
	return it != hdr_outputs.end() && it->second;
}

unsigned output_test_rotation(const std::string &name)
{
	std::lock_guard<std::mutex> lock(switch_mutex);
	auto it = rotated_outputs.find(name);
	return it != rotated_outputs.end() ? it->second : 0;
}

unsigned display_generation()
{
	return mode_generation;
}

HRESULT create_output(const monitor_record &monitor, IDXGIOutput **out)
{
	*out = new (std::nothrow) output(monitor);
	return *out ? S_OK : E_OUTOFMEMORY;
}

} // namespace d3d11gl

using namespace d3d11gl;

// Picks the monitor that shares the largest area with the window. A window over x 1800 to 2200,
// 600 high, on two 1920 wide monitors side by side covers 120 x 600 of the left and 280 x 600 of
// the right, so the right one wins. If nothing overlaps, flags decide between null, the nearest
// monitor and the primary one.
HMONITOR MonitorFromWindow(HWND window, DWORD flags)
{
	const auto monitors = x_monitors();
	display_ptr dpy = open_display();
	RECT win = {};
	bool have_window = false;
	XWindowAttributes attrs;
	const Window xid = (Window) reinterpret_cast<uintptr_t>(window);
	if (dpy && xid && XGetWindowAttributes(dpy.get(), xid, &attrs)) {
		int x = 0, y = 0;
		Window child;
		// The window's own position is relative to its parent, which may be a window manager's
		// frame; monitor rectangles are in root coordinates, so the origin is translated.
		XTranslateCoordinates(dpy.get(), xid, attrs.root, 0, 0, &x, &y, &child);
		win = {x, y, x + attrs.width, y + attrs.height};
		have_window = true;
	}

	const monitor_record *best = nullptr;
	int64_t best_area = 0;
	for (const auto &m : monitors) {
		const int64_t w =
		    std::min(win.right, m.rect.right) - std::max(win.left, m.rect.left);
		const int64_t h =
		    std::min(win.bottom, m.rect.bottom) - std::max(win.top, m.rect.top);
		// Both sides must be positive: two negative ones would multiply to a positive area. On a
		// tie the earlier monitor stays.
		if (have_window && w > 0 && h > 0 && w * h > best_area) {
			best_area = w * h;
			best = &m;
		}
	}
	if (best)
		return best->handle;
	if (flags == MONITOR_DEFAULTTONULL || monitors.empty())
		return nullptr;
	if (flags == MONITOR_DEFAULTTONEAREST && have_window) {
		int64_t best_distance = INT64_MAX;
		for (const auto &m : monitors) {
			// The gap along each axis, 0 where the two ranges meet or overlap. A window starting
			// at x 4000 beside a monitor ending at 3840 has dx 160; with dy 0 the squared distance
			// is 25600. Squares order the same as distances, so no root is needed.
			const int64_t dx = std::max<int64_t>(
			    {0, m.rect.left - win.right, win.left - m.rect.right});
			const int64_t dy = std::max<int64_t>(
			    {0, m.rect.top - win.bottom, win.top - m.rect.bottom});
			if (dx * dx + dy * dy < best_distance) {
				best_distance = dx * dx + dy * dy;
				best = &m;
			}
		}
		// best is set by now: the list is not empty, and the first distance is below INT64_MAX.
		return best->handle;
	}
	// Also reached for the nearest flag when there is no window to measure from. If no monitor is
	// marked primary, the first one is returned.
	for (const auto &m : monitors)
		if (m.primary)
			return m.handle;
	return monitors.front().handle;
}

BOOL GetClientRect(HWND window, RECT *rect)
{
	display_ptr dpy = open_display();
	// The handle's value is used as the X window id. X gives the size without the border, and the
	// origin is 0, 0 because client coordinates are relative to the window.
	const Window xid = (Window) reinterpret_cast<uintptr_t>(window);
	XWindowAttributes attrs;
	if (!rect || !dpy || !xid || !XGetWindowAttributes(dpy.get(), xid, &attrs))
		return false;
	*rect = {0, 0, attrs.width, attrs.height};
	return true;
}

#ifdef D3D11GL_TEST_SWITCHES
void d3d11gl_test_set_output_hdr(const char *monitor_name, bool hdr)
{
	{
		std::lock_guard<std::mutex> lock(switch_mutex);
		hdr_outputs[monitor_name] = hdr;
	}
	// Raised after the map holds the new value, so a thread that sees the new number also finds
	// the new mode.
	mode_generation++;
}

void d3d11gl_test_set_output_rotation(const char *monitor_name, unsigned randr_rotation)
{
	{
		std::lock_guard<std::mutex> lock(switch_mutex);
		rotated_outputs[monitor_name] = randr_rotation;
	}
	mode_generation++;
}
#endif

BOOL GetMonitorInfoW(HMONITOR handle, MONITORINFO *info)
{
	// The caller sets cbSize to tell which of the two structs it passed. The device name below is
	// written for the larger one alone, as the smaller has no room for it.
	if (!info ||
	    (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEXW)))
		return false;
	monitor_record m;
	if (!find_monitor(handle, &m))
		return false;
	info->rcMonitor = m.rect;
	// The work area is given as the whole monitor; panels and docks are not taken off.
	info->rcWork = m.rect;
	info->dwFlags = m.primary ? MONITORINFOF_PRIMARY : 0;
	if (info->cbSize == sizeof(MONITORINFOEXW))
		copy_wide(static_cast<MONITORINFOEXW *>(info)->szDevice, 32, m.name);
	return true;
}

BOOL EnumDisplaySettingsW(const wchar_t *device_name, DWORD mode, DEVMODEW *out)
{
	// Only the current mode is answered. A caller that counts through mode numbers gets false at
	// once, which ends its loop.
	if (!device_name || !out || mode != ENUM_CURRENT_SETTINGS)
		return false;
	for (const auto &m : x_monitors()) {
		if (widen(m.name) != device_name)
			continue;
		*out = {};
		copy_wide(out->dmDeviceName, 32, m.name);
		out->dmSize = sizeof(*out);
		out->dmPelsWidth = (DWORD)(m.rect.right - m.rect.left);
		out->dmPelsHeight = (DWORD)(m.rect.bottom - m.rect.top);
		out->dmDisplayFrequency = m.refresh;
		return true;
	}
	return false;
}

LONG GetDisplayConfigBufferSizes(UINT flags, UINT *num_paths, UINT *num_modes)
{
	if (!num_paths || !num_modes || flags != QDC_ONLY_ACTIVE_PATHS)
		return ERROR_INVALID_PARAMETER;
	*num_paths = (UINT)x_monitors().size();
	*num_modes = 0;
	return ERROR_SUCCESS;
}

/* Path i joins source i and target i: one monitor each. */
LONG QueryDisplayConfig(UINT flags, UINT *num_paths, DISPLAYCONFIG_PATH_INFO *paths,
			UINT *num_modes, DISPLAYCONFIG_MODE_INFO *modes, void *topology)
{
	if (!num_paths || !num_modes || !paths || flags != QDC_ONLY_ACTIVE_PATHS || topology)
		return ERROR_INVALID_PARAMETER;
	const auto monitors = x_monitors();
	// The caller sized its array from an earlier scan, and a monitor may have been added since. It
	// then has to ask for the sizes again; nothing has been written yet.
	if (*num_paths < monitors.size())
		return ERROR_INSUFFICIENT_BUFFER;
	for (size_t i = 0; i < monitors.size(); i++) {
		paths[i] = {};
		paths[i].sourceInfo.id = (UINT)i;
		paths[i].targetInfo.id = (UINT)i;
		paths[i].targetInfo.outputTechnology = monitors[i].technology;
	}
	*num_paths = (UINT)monitors.size();
	*num_modes = 0;
	(void)modes;
	return ERROR_SUCCESS;
}

LONG DisplayConfigGetDeviceInfo(DISPLAYCONFIG_DEVICE_INFO_HEADER *request)
{
	if (!request)
		return ERROR_INVALID_PARAMETER;
	// The id is a position in a list read anew here, so it fits the paths from QueryDisplayConfig
	// as long as the monitors have not changed in between. Source and target ids share the same
	// numbering.
	const auto monitors = x_monitors();
	if (request->id >= monitors.size())
		return ERROR_INVALID_PARAMETER;
	const monitor_record &m = monitors[request->id];
	switch (request->type) {
	case DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME: {
		// The header is the start of a larger struct, and its size field has to match before the
		// cast, or the name would be written past the caller's memory.
		if (request->size != sizeof(DISPLAYCONFIG_SOURCE_DEVICE_NAME))
			return ERROR_INVALID_PARAMETER;
		auto *source = reinterpret_cast<DISPLAYCONFIG_SOURCE_DEVICE_NAME *>(request);
		copy_wide(source->viewGdiDeviceName, 32, m.name);
		return ERROR_SUCCESS;
	}
	case DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME: {
		if (request->size != sizeof(DISPLAYCONFIG_TARGET_DEVICE_NAME))
			return ERROR_INVALID_PARAMETER;
		auto *target = reinterpret_cast<DISPLAYCONFIG_TARGET_DEVICE_NAME *>(request);
		// Set when the friendly name came from the EDID; with 0, the name given below is the RandR
		// one.
		target->flags = m.name_from_edid ? 1 : 0;
		target->outputTechnology = m.technology;
		copy_wide(target->monitorFriendlyDeviceName, 64, m.friendly_name);
		return ERROR_SUCCESS;
	}
	default:
		/* The SDR white level too: X11 has none. */
		return ERROR_NOT_SUPPORTED;
	}
}
