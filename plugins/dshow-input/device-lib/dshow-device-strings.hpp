#pragma once
/* Device paths, instance ids and names as drivers give them: any text at
 * all, read within bounds and cut to DeviceStringMax. */

#include <capture-graph.h>

namespace DShow
{

/* Characters of a name, path or id buffer, terminator included. */
constexpr size_t DeviceStringMax = 512;

/* "\\?\usb#vid_1234&...#{category}\x" gives "USB\VID_1234&..."; E_POINTER
 * for null arguments, E_FAIL for a path of another shape. `id` holds
 * DeviceStringMax characters. */
HRESULT DevicePathToInstanceId(const wchar_t *path, wchar_t *id);

/* Cards whose audio comes from a separate device of the same parent. */
bool IsListedVendorDevice(const wchar_t *instanceId);

bool AudioNameMatchesVideoName(const wchar_t *videoName, const wchar_t *audioName);

/* The family name in the card driver's device names. */
constexpr const wchar_t *SdixFamilyName = L"Sdix";

} // namespace DShow
