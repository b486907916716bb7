/* Entry of the streaming service module. */

#include "services-internal.h"

#include <vek-module.h>

VEK_DECLARE_MODULE()
VEK_MODULE_LOCALE_ENTRIES(services_lookup, "en-US")

MODULE_EXPORT const char *vek_module_description(void);

const char *vek_module_description(void)
{
	return "VEK core RTMP services";
}

/* Module thread (the UI thread). */
bool vek_module_load(void)
{
	services_set_module(vek_current_module());
	services_module_register();
	return true;
}

/* Runs after every service of these kinds was destroyed. */
void vek_module_unload(void)
{
	services_module_release();
	services_set_module(nullptr);
}
