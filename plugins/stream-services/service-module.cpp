/* Entry of the streaming service module. */

#include "services-internal.h"

#include <vek-module.h>

VEK_DECLARE_MODULE()

MODULE_EXPORT const char *vek_module_description(void);

void vek_module_set_locale(const char *locale)
{
	if (text_lookup_t *old = services_get_lookup())
		text_lookup_destroy(old);
	services_set_lookup(vek_module_load_locale(vek_current_module(), "en-US", locale));
}

void vek_module_free_locale(void)
{
	text_lookup_destroy(services_get_lookup());
	services_set_lookup(nullptr);
}

bool vek_module_get_string(const char *lookup_string, const char **translated_string)
{
	return text_lookup_getstr(services_get_lookup(), lookup_string, translated_string);
}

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
