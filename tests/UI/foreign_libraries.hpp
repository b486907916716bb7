#pragma once

/* Libraries that keep allocations until exit (Mesa's EGL and software
 * drivers, libvlc) are unloaded with the graphics back end and the plug-ins
 * before the leak check runs; their allocations then belong to no library
 * that tests/lsan.supp could name. Held here, they stay loaded and named. */

#include <dlfcn.h>

#include <initializer_list>

inline void KeepForeignLibrariesLoaded()
{
	for (const char *lib : {"libEGL_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so",
				"libvlccore.so.9", "libvlc.so.5"})
		dlopen(lib, RTLD_NOW | RTLD_NODELETE);
}
