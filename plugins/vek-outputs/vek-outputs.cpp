/* Entry of the output module. Linux sockets need no library start or stop. */

#include "flv-output.h"
#include "ftl-stream.h"
#include "null-output.h"
#include "outputs-common.h"
#include "rtmp-stream.h"
#include "webrtc-output.h"

#include <vek-module.h>

VEK_DECLARE_MODULE()
VEK_MODULE_LOCALE_ENTRIES(outputs_lookup, "en-US")

MODULE_EXPORT const char *vek_module_description(void);

const char *vek_module_description(void)
{
	return "VEK core RTMP/FLV/null/FTL/WebRTC outputs";
}

/* Module thread. */
bool vek_module_load(void)
{
	vek_register_output(&rtmp_output_info);
	vek_register_output(&null_output_info);
	vek_register_output(&flv_output_info);
	vek_register_output(&orvex_output_info);
	vek_register_output(&webrtc_custom_output_info);
	vek_register_output(&ftl_output_info);
	return true;
}

void vek_module_unload(void) {}
