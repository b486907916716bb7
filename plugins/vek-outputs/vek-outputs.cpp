/* Entry of the output module. Linux sockets need no library start or stop. */

#include "flv-output.h"
#include "ftl-stream.h"
#include "null-output.h"
#include "outputs-common.h"
#include "rtmp-stream.h"
#include "webrtc-output.h"

#include <vek-module.h>

VEK_DECLARE_MODULE()

MODULE_EXPORT const char *vek_module_description(void);

void vek_module_set_locale(const char *locale)
{
	if (text_lookup_t *old = outputs_get_lookup())
		text_lookup_destroy(old);
	outputs_set_lookup(vek_module_load_locale(vek_current_module(), "en-US", locale));
}

void vek_module_free_locale(void)
{
	text_lookup_destroy(outputs_get_lookup());
	outputs_set_lookup(nullptr);
}

bool vek_module_get_string(const char *lookup_string, const char **translated_string)
{
	return text_lookup_getstr(outputs_get_lookup(), lookup_string, translated_string);
}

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
