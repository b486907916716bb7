/* Entry of the tools module: the text table and the order in which the
 * tools join the Tools menu and leave again. */

#include "tools-module.hpp"

#include "frontend-present.hpp"

VEK_DECLARE_MODULE()
VEK_MODULE_USE_DEFAULT_LOCALE("ui-tools", "en-US")

bool vek_module_load(void)
{
	if (!frontend_present("ui-tools"))
		return false;
	InstallCaptions();
	InstallSceneSwitcher();
	InstallOutputTimer();
	InstallScriptsTool();
	return true;
}

void vek_module_unload(void)
{
	RemoveCaptions();
	RemoveSceneSwitcher();
	RemoveScriptsTool();
}
