/* The system's own H.264 and AAC encoders have no counterpart here: the
 * module loads and registers no kind, so the ids of this family ("mf_aac"
 * among them) stay unregistered. */

#include <vek-module.h>

VEK_DECLARE_MODULE()

bool vek_module_load(void)
{
	return true;
}

void vek_module_unload(void) {}

const char *vek_module_description(void)
{
	return "Windows Media Foundations H.264/AAC encoder";
}
