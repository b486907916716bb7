/* The module entry: the device source kind, the library's log in the core's
 * log, the virtual camera output, and whether the virtual camera's filter is
 * registered. */

#include "dshow-host.hpp"
#include "dshow-input.hpp"

#include <util/base.h>

VEK_DECLARE_MODULE()
VEK_MODULE_USE_DEFAULT_LOCALE("dshow-input", "en-US")

MODULE_EXPORT const char *vek_module_description(void)
{
	return "Windows DirectShow source/encoder";
}

bool vek_module_load(void)
{
	DShow::SetLibraryLogHandler(dshow_input::LibraryLogToCore, nullptr);
	dshow_input::RegisterDShowSource();
	dshow_input::RegisterDShowEncoders();
	dshow_input::RegisterVirtualCamOutput();

	vek_data_t *data = vek_data_create();
	vek_data_set_bool(data, "vcamEnabled", dshow_input::VirtualCamRegistered());
	vek_apply_private_data(data);
	vek_data_release(data);
	return true;
}
