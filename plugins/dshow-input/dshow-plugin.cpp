/* The module entry: the device source kind, the library's log in the core's
 * log, and whether the virtual camera's filter is registered. */

#include "dshow-input.hpp"

#include <dshow-log.hpp>

#include <util/base.h>

VEK_DECLARE_MODULE()
VEK_MODULE_USE_DEFAULT_LOCALE("dshow-input", "en-US")

MODULE_EXPORT const char *vek_module_description(void)
{
	return "Windows DirectShow source/encoder";
}

namespace
{

/* {A3FCE0F5-3493-419F-958A-ABA1250EC20B} */
constexpr GUID CLSID_VirtualCam = {
    0xA3FCE0F5, 0x3493, 0x419F, {0x95, 0x8A, 0xAB, 0xA1, 0x25, 0x0E, 0xC2, 0x0B}};

void DShowModuleLogCallback(DShow::LogLevel level, const wchar_t *msg, void *)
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
	blog(vekLevel, "DShow: %s", dshow_input::Utf8(msg).c_str());
}

/* The store has one view, so a key either exists or not. */
bool VirtualCamRegistered()
{
	const GUID &g = CLSID_VirtualCam;
	wchar_t key[260];
	swprintf(key, 260, L"CLSID\\{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
		 g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
		 g.Data4[5], g.Data4[6], g.Data4[7]);
	DWORD size = 0;
	if (RegGetValueW(HKEY_CLASSES_ROOT, key, nullptr, RRF_RT_ANY, nullptr, nullptr, &size) ==
	    ERROR_SUCCESS)
		return true;
	wchar_t sub[260];
	return CgRegEnumSubKey(HKEY_CLASSES_ROOT, key, 0, sub, 260) == ERROR_SUCCESS;
}

} // namespace

bool vek_module_load(void)
{
	DShow::SetLibraryLogHandler(DShowModuleLogCallback, nullptr);
	dshow_input::RegisterDShowSource();

	vek_data_t *data = vek_data_create();
	vek_data_set_bool(data, "vcamEnabled", VirtualCamRegistered());
	vek_apply_private_data(data);
	vek_data_release(data);
	return true;
}
