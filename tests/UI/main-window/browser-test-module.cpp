/* The tests' browser module "vek-browser": only what the front end asks of
 * it, mapping a cookie store's name to a folder under
 * $VEK_TEST_COOKIE_ROOT. */

#include "main-window/browser-panel.hpp"

#include <util/bmem.h>
#include <util/dstr.h>
#include <vek-module.h>

#include <cstdlib>

VEK_DECLARE_MODULE()

namespace
{

char *GetCookiePath(void *, const char *storeName)
{
	const char *root = getenv("VEK_TEST_COOKIE_ROOT");
	if (!root)
		return nullptr;
	struct dstr path = {};
	dstr_printf(&path, "%s/%s", root, storeName);
	return path.text;
}

vek_browser_qcef browser = {nullptr, GetCookiePath};

} // namespace

extern "C" EXPORT vek_browser_qcef *vek_browser_create_qcef(void)
{
	return &browser;
}

bool vek_module_load(void)
{
	return true;
}
