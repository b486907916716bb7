/* The VLC playlist module: libvlc is loaded by name when the module loads
 * and every entry point is bound; the source kind exists only when all of
 * them are there. Load and unload run on the UI thread. */

#include "vlc-library.h"

#include <string>

VEK_DECLARE_MODULE()
VEK_MODULE_USE_DEFAULT_LOCALE("vlc-playlist", "en-US")

libvlc_api vlc = {};
libvlc_instance_t *vlc_instance = nullptr;
uint64_t vlc_time_start = 0;

namespace
{

void *libvlc_module = nullptr;
/* Debian's run-time name of libvlc; tests name a missing one. */
std::string library_name = "libvlc.so.5";

bool bind_entry_points(void)
{
#define VLC_BIND(name)                                                                             \
	vlc.name = reinterpret_cast<decltype(vlc.name)>(os_dlsym(libvlc_module, #name));           \
	if (!vlc.name) {                                                                           \
		blog(LOG_WARNING,                                                                  \
		     "[vlc-playlist]: Could not func VLC function %s, VLC loading failed", #name); \
		return false;                                                                      \
	}
	VLC_ENTRY_POINTS(VLC_BIND)
#undef VLC_BIND
	return true;
}

} // namespace

/* Before the module loads; tests only. */
extern "C" EXPORT void vlc_playlist_set_library_name(const char *name)
{
	library_name = name ? name : "";
}

bool vlc_instance_ready(void)
{
	if (vlc_instance)
		return true;
	vlc_instance = vlc.libvlc_new(0, nullptr);
	if (!vlc_instance) {
		blog(LOG_INFO, "[vlc-playlist]: Couldn't create libvlc instance");
		return false;
	}
	vlc_time_start = (uint64_t)vlc.libvlc_clock() * 1000;
	return true;
}

uint64_t vlc_now_ns(void)
{
	return (uint64_t)vlc.libvlc_clock() * 1000 - vlc_time_start;
}

const char *vek_module_description(void)
{
	return "VLC playlist source";
}

bool vek_module_load(void)
{
	libvlc_module = os_dlopen(library_name.c_str());
	if (!libvlc_module) {
		blog(LOG_INFO, "[vlc-playlist]: Couldn't find VLC installation, VLC video source "
			       "disabled");
		return true;
	}
	if (!bind_entry_points()) {
		vlc = {};
		return true;
	}

	blog(LOG_INFO, "[vlc-playlist]: VLC %s found, VLC video source enabled",
	     vlc.libvlc_get_version());
	register_vlc_source();
	return true;
}

void vek_module_unload(void)
{
	if (vlc_instance)
		vlc.libvlc_release(vlc_instance);
	vlc_instance = nullptr;
	vlc = {};
	os_dlclose(libvlc_module);
	libvlc_module = nullptr;
}
