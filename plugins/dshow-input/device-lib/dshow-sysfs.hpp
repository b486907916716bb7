#pragma once
/* Instance ids of the devices behind capture nodes and sound cards, read
 * from sysfs: the stand-in for the system's device tree when pairing a
 * separate audio device with its video device. Any thread; the root is set
 * before devices are listed. */

#include <capture-graph.h>

namespace DShow
{

/* The sysfs mount ("/sys" unless a test points elsewhere; null restores). */
void SetSysfsRoot(const char *root);

/* The parent of a USB or PCI instance id ("USB\VID_..&PID_..&MI_00\1-2"
 * gives "USB\VID_..&PID_..\1-2"); E_FAIL when the device is not found,
 * its ids differ, or the parent is on neither bus. `parent` holds
 * DeviceStringMax characters. */
HRESULT ParentInstanceId(const wchar_t *id, wchar_t *parent);

/* The instance id of the USB or PCI device nearest above a sysfs device
 * path as the sound server reports it ("/devices/.../sound/card1"). */
HRESULT SysfsPathToInstanceId(const wchar_t *sysfsPath, wchar_t *id);

} // namespace DShow
