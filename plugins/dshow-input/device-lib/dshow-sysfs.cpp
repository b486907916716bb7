/*
 * Forwards the sysfs root and instance id lookups, passing DeviceStringMax as the capacity each
 * caller's output buffer must have.
 */
#include "dshow-sysfs.hpp"
#include "dshow-device-strings.hpp"

namespace DShow
{

void SetSysfsRoot(const char *root)
{
	CgSetSysfsRoot(root);
}

HRESULT ParentInstanceId(const wchar_t *id, wchar_t *parent)
{
	return CgParentInstanceId(id, parent, DeviceStringMax);
}

HRESULT SysfsPathToInstanceId(const wchar_t *sysfsPath, wchar_t *id)
{
	return CgSysfsPathInstanceId(sysfsPath, id, DeviceStringMax);
}

} // namespace DShow
