/* The module entry: the device source kind, the library's log in the core's
 * log, the virtual camera output, and whether the virtual camera can be
 * opened by other programs (its filter registered, or a PipeWire daemon). */

#include "dshow-host.hpp"
#include "dshow-input.hpp"
#include "vcam-pipewire.hpp"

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
	/* The PipeWire node reaches other programs without the filter's
	 * registration. */
	vek_data_set_bool(data, "vcamEnabled",
			  dshow_input::VirtualCamRegistered() || vcam_pipewire_socket_present());
	vek_apply_private_data(data);
	vek_data_release(data);
	return true;
}
