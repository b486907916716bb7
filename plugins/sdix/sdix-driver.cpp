/*
 * Loads the card driver library at run time and hands out a table of its entry points. Opening
 * fills a local table and publishes it only when every name is bound, so a failed open leaves
 * nothing behind. The module handle doubles as the open flag that opening, closing and the table
 * getter test.
 */
#include "sdix-driver.hpp"
#include "sdix.hpp"

#include <util/platform.h>
#include <vek-test-switches.h>

namespace
{

void *sdix_driver_module = nullptr;
SdixDriverApi sdix_driver_api = {};

} // namespace

bool sdix_driver_open()
{
	if (sdix_driver_module)
		return true;
	const char *file = test_card_driver_file("sdix");
	if (!file || !*file)
		file = kSdixDriverLibrary;
	void *module = os_dlopen(file);
	if (!module) {
		blog(LOG_INFO, "%s: No card driver '%s'", kSdixLog, file);
		return false;
	}
	SdixDriverApi api = {};
	const struct {
		const char *name;
		void **slot;
	} table[] = {
	    {"SdixCreateInstance", reinterpret_cast<void **>(&api.CreateInstance)},
	};
	for (const auto &entry : table) {
		*entry.slot = os_dlsym(module, entry.name);
		if (!*entry.slot) {
			blog(LOG_WARNING, "%s: The card driver '%s' lacks '%s'", kSdixLog, file,
			     entry.name);
			os_dlclose(module);
			return false;
		}
	}
	sdix_driver_api = api;
	sdix_driver_module = module;
	return true;
}

void sdix_driver_close()
{
	if (!sdix_driver_module)
		return;
	// The table is cleared first because its pointers lead into the library about to be unloaded.
	sdix_driver_api = {};
	os_dlclose(sdix_driver_module);
	sdix_driver_module = nullptr;
}

const SdixDriverApi *sdix_driver()
{
	return sdix_driver_module ? &sdix_driver_api : nullptr;
}
