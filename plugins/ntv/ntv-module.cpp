/* The card module: card check, the registry, and the hand-over of the
 * registry to the output panel. */

#include "ntv-card-manager.hpp"
#include "ntv-driver.hpp"
#include "ntv-output.hpp"
#include "ntv-source.hpp"

#include <callback/calldata.h>
#include <vek-module.h>

VEK_DECLARE_MODULE()

VEK_MODULE_LOCALE_ENTRIES(ntv_lookup, "en-US")

const char *vek_module_description(void)
{
	return "ntv";
}

bool vek_module_load(void)
{
	if (!ntv_driver_open() || CNTV2DeviceScanner(true).GetNumDevices() == 0) {
		blog(LOG_WARNING, "No NTV devices found, skipping loading NTV plugin");
		/* The core unloads only a module that loaded. */
		vek_module_unload();
		return false;
	}
	ntv::CardManager::Instance().ScanCards();
	ntv::RegisterSource();
	ntv::RegisterOutput();
	return true;
}

/* The panel declares "void ntv_loaded(ptr card_manager)"; without it the
 * signal goes nowhere. */
void vek_module_post_load(void)
{
	calldata_t data = {};
	calldata_init(&data);
	calldata_set_ptr(&data, "card_manager", &ntv::CardManager::Instance());
	signal_handler_signal(vek_get_signal_handler(), "ntv_loaded", &data);
	calldata_free(&data);
}

void vek_module_unload(void)
{
	ntv::CardManager::Instance().RemoveAll();
	ntv_driver_close();
}
