/* The card module: driver check, discovery, and the two kinds. */

#include "sdix.hpp"
#include "sdix-driver.hpp"

// Brings the card support up and down for the host. Loading opens the driver, tests it with an
// iterator, logs the API version, starts the one discovery object and only then registers the
// source and output kinds. When a step fails, the load runs the unload itself, so the unload has
// to cope with a start that got only part of the way.
VEK_DECLARE_MODULE()
VEK_MODULE_USE_DEFAULT_LOCALE("sdix", "en-US")

SdixDeviceDiscovery *sdix_discovery = nullptr;

const char *vek_module_description(void)
{
	return "Blackmagic Sdix source";
}

namespace
{

bool sdix_start()
{
	IDeckLinkIterator *iterator = sdix_driver_open() ? sdix_create_iterator() : nullptr;
	if (!iterator) {
		blog(LOG_WARNING, "A Sdix iterator could not be created.  The Sdix drivers may "
				  "not be installed");
		return false;
	}
	IDeckLinkAPIInformation *info = nullptr;
	if (iterator->QueryInterface(IID_IDeckLinkAPIInformation, (void **)&info) == S_OK) {
		const wchar_t *version = nullptr;
		std::string installed;
		if (info->GetString(BMDDeckLinkAPIVersion, &version) == S_OK)
			installed = sdix_utf8(version);
		blog(LOG_INFO, "Sdix API Compiled version %s", "11.6");
		blog(LOG_INFO, "Sdix API Installed version %s", installed.c_str());
		info->Release();
	}
	iterator->Release();

	sdix_discovery = new SdixDeviceDiscovery();
	if (!sdix_discovery->Init())
		return false;
	register_sdix_source();
	register_sdix_output();
	return true;
}

} // namespace

bool vek_module_load(void)
{
	if (sdix_start())
		return true;
	/* The core unloads only a module that loaded: release what the start got. */
	vek_module_unload();
	return false;
}

void vek_module_unload(void)
{
	// Null when the start failed before discovery was created.
	if (sdix_discovery) {
		delete sdix_discovery;
		sdix_discovery = nullptr;
	}
	sdix_driver_close();
}
