/*
 * Declares a Win32-style way to ask about monitors on an X screen, in two families of calls.
 * MonitorFromWindow turns a window into an HMONITOR, which GetMonitorInfoW describes and whose
 * device name can be handed to EnumDisplaySettingsW. The display-configuration calls go in order:
 * GetDisplayConfigBufferSizes gives the counts for the arrays, QueryDisplayConfig fills them, and
 * an adapterId and id taken from a path then go into the header of a DisplayConfigGetDeviceInfo
 * request.
 */
#pragma once

/* Monitors and the display configuration, answered from the X screen's RandR
 * monitors: one path per monitor, named from its EDID, else by its RandR
 * name. X11 is SDR: no monitor has an SDR white level. */

#include "layer-dxgi.h"

typedef uint32_t DWORD;
typedef int32_t LONG;
/* An X window id. */
typedef struct layer_window *HWND;

/* The handle carries the id's number in a pointer type and points at nothing, so it must not be
   dereferenced. The step through uintptr_t widens the 32-bit id to pointer size first. */
inline HWND layer_hwnd_of(uint32_t xid)
{
	return reinterpret_cast<HWND>(static_cast<uintptr_t>(xid));
}

inline constexpr DWORD MONITOR_DEFAULTTONULL = 0;
inline constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 1;
inline constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;
inline constexpr DWORD MONITORINFOF_PRIMARY = 1;
/* All bits set, 0xFFFFFFFF, so it cannot be mistaken for a small mode index. */
inline constexpr DWORD ENUM_CURRENT_SETTINGS = (DWORD)-1;

inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_NOT_SUPPORTED = 50;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_INSUFFICIENT_BUFFER = 122;

struct MONITORINFO {
	/* The caller sets this before the call, as it is how GetMonitorInfoW can tell how much room
	   lies behind the pointer. */
	DWORD cbSize;
	RECT rcMonitor;
	RECT rcWork;
	DWORD dwFlags;
};

/* Deriving from MONITORINFO keeps the common fields in front, so a pointer to this record can be
   passed where MONITORINFO is expected. */
struct MONITORINFOEXW : MONITORINFO {
	wchar_t szDevice[32];
};

struct DEVMODEW {
	wchar_t dmDeviceName[32];
	DWORD dmSize;
	DWORD dmPelsWidth;
	DWORD dmPelsHeight;
	DWORD dmDisplayFrequency;
};

inline constexpr UINT QDC_ONLY_ACTIVE_PATHS = 2;

/* The unsigned 32-bit base is needed for 0x80000000 and 0xFFFFFFFF, which a signed 32-bit base
   could not hold. */
enum DISPLAYCONFIG_VIDEO_OUTPUT_TECHNOLOGY : uint32_t {
	DISPLAYCONFIG_OUTPUT_TECHNOLOGY_OTHER = 0xFFFFFFFF,
	DISPLAYCONFIG_OUTPUT_TECHNOLOGY_HDMI = 5,
	DISPLAYCONFIG_OUTPUT_TECHNOLOGY_DISPLAYPORT_EXTERNAL = 10,
	DISPLAYCONFIG_OUTPUT_TECHNOLOGY_DISPLAYPORT_EMBEDDED = 11,
	DISPLAYCONFIG_OUTPUT_TECHNOLOGY_UDI_EMBEDDED = 13,
	DISPLAYCONFIG_OUTPUT_TECHNOLOGY_INTERNAL = 0x80000000,
};

struct DISPLAYCONFIG_PATH_SOURCE_INFO {
	LUID adapterId;
	UINT id;
	UINT modeInfoIdx;
	UINT statusFlags;
};

struct DISPLAYCONFIG_PATH_TARGET_INFO {
	LUID adapterId;
	UINT id;
	UINT modeInfoIdx;
	DISPLAYCONFIG_VIDEO_OUTPUT_TECHNOLOGY outputTechnology;
	UINT statusFlags;
};

struct DISPLAYCONFIG_PATH_INFO {
	DISPLAYCONFIG_PATH_SOURCE_INFO sourceInfo;
	DISPLAYCONFIG_PATH_TARGET_INFO targetInfo;
	UINT flags;
};

/* No modes are reported: the paths carry what the callers read. */
struct DISPLAYCONFIG_MODE_INFO {
	UINT infoType;
	UINT id;
	LUID adapterId;
};

enum DISPLAYCONFIG_DEVICE_INFO_TYPE : uint32_t {
	DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME = 1,
	DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME = 2,
	DISPLAYCONFIG_DEVICE_INFO_GET_SDR_WHITE_LEVEL = 11,
};

/* Stands first in each request record below. DisplayConfigGetDeviceInfo receives only a pointer to
   it, so type and size have to say which record follows. */
struct DISPLAYCONFIG_DEVICE_INFO_HEADER {
	DISPLAYCONFIG_DEVICE_INFO_TYPE type;
	UINT size;
	LUID adapterId;
	UINT id;
};

struct DISPLAYCONFIG_SOURCE_DEVICE_NAME {
	DISPLAYCONFIG_DEVICE_INFO_HEADER header;
	wchar_t viewGdiDeviceName[32];
};

struct DISPLAYCONFIG_TARGET_DEVICE_NAME {
	DISPLAYCONFIG_DEVICE_INFO_HEADER header;
	UINT flags; /* 1: the friendly name came from the EDID */
	DISPLAYCONFIG_VIDEO_OUTPUT_TECHNOLOGY outputTechnology;
	wchar_t monitorFriendlyDeviceName[64];
};

struct DISPLAYCONFIG_SDR_WHITE_LEVEL {
	DISPLAYCONFIG_DEVICE_INFO_HEADER header;
	UINT SDRWhiteLevel;
};

extern "C" {
D3D11GL_EXPORT HMONITOR MonitorFromWindow(HWND window, DWORD flags);
/* cbSize names the record: MONITORINFO or MONITORINFOEXW. */
D3D11GL_EXPORT BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO *info);
D3D11GL_EXPORT BOOL EnumDisplaySettingsW(const wchar_t *device_name, DWORD mode,
					 DEVMODEW *mode_out);
D3D11GL_EXPORT LONG GetDisplayConfigBufferSizes(UINT flags, UINT *num_paths, UINT *num_modes);
D3D11GL_EXPORT LONG QueryDisplayConfig(UINT flags, UINT *num_paths, DISPLAYCONFIG_PATH_INFO *paths,
				       UINT *num_modes, DISPLAYCONFIG_MODE_INFO *modes,
				       void *topology);
D3D11GL_EXPORT LONG DisplayConfigGetDeviceInfo(DISPLAYCONFIG_DEVICE_INFO_HEADER *request);
}
