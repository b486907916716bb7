/*
 * Passes the capture library's log messages on to the core's log and looks up in the registry
 * whether the virtual camera's class is registered.
 */
#include "dshow-host.hpp"
#include "dshow-settings.hpp"

#include <util/base.h>

#include <cwchar>

namespace dshow_input
{

namespace
{

/* {A3FCE0F5-3493-419F-958A-ABA1250EC20B} */
constexpr GUID CLSID_VirtualCam = {
    0xA3FCE0F5, 0x3493, 0x419F, {0x95, 0x8A, 0xAB, 0xA1, 0x25, 0x0E, 0xC2, 0x0B}};

} // namespace

// Levels other than error, warning and info are logged as debug.
void LibraryLogToCore(DShow::LogLevel level, const wchar_t *msg, void *)
{
	int vekLevel;
	switch (level) {
	case DShow::LogLevel::Error:
		vekLevel = LOG_ERROR;
		break;
	case DShow::LogLevel::Warning:
		vekLevel = LOG_WARNING;
		break;
	case DShow::LogLevel::Info:
		vekLevel = LOG_INFO;
		break;
	default:
		vekLevel = LOG_DEBUG;
		break;
	}
	blog(vekLevel, "DShow: %s", Utf8(msg).c_str());
}

/* The store has one view, so a key either exists or not. */
bool VirtualCamRegistered()
{
	const GUID &g = CLSID_VirtualCam;
	wchar_t key[260];
	// Builds the usual text form of a GUID: the first two bytes of Data4 make the fourth group,
	// the other six the fifth.
	swprintf(key, 260, L"CLSID\\{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
		 g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
		 g.Data4[5], g.Data4[6], g.Data4[7]);
	// Asks just for the size of the key's default value; success is proof enough that the key
	// exists.
	DWORD size = 0;
	if (RegGetValueW(HKEY_CLASSES_ROOT, key, nullptr, RRF_RT_ANY, nullptr, nullptr, &size) ==
	    ERROR_SUCCESS)
		return true;
	wchar_t sub[260];
	// A key may lack a default value, so having a first subkey also counts as registered.
	return CgRegEnumSubKey(HKEY_CLASSES_ROOT, key, 0, sub, 260) == ERROR_SUCCESS;
}

} // namespace dshow_input
