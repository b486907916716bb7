#include "graphics-module.h"
#include "../util/platform.h"

#include <dlfcn.h>
#include <link.h>
#include <string>

namespace
{

/* Folder of the shared library this code lives in. */
std::string core_library_dir()
{
	Dl_info info = {};
	if (!dladdr(reinterpret_cast<void *>(&gs_module_open), &info) || !info.dli_fname)
		return {};

	std::string path = info.dli_fname;
	size_t slash = path.rfind('/');
	if (slash == std::string::npos)
		return {};
	return path.substr(0, slash);
}

} // namespace

void *gs_module_open(const char *module)
{
	if (!module)
		return nullptr;

	/* Back ends sit beside the core library, as they sit beside the
	 * program elsewhere; a bare name not found there goes to the loader's
	 * own search. */
	std::string path = module;
	if (path.find('/') == std::string::npos) {
		std::string dir = core_library_dir();
		if (!dir.empty()) {
			std::string local = dir + "/" + path;
			std::string file = local;
			if (file.find(".so") == std::string::npos)
				file += ".so";
			if (os_file_exists(file.c_str()))
				path = local;
		}
	}

	return os_dlopen(path.c_str());
}

void *gs_module_sym(void *module, const char *name)
{
	void *sym = os_dlsym(module, name);
	if (!sym)
		return nullptr;

	/* dlsym also searches the libraries the module depends on, among them
	 * this core library, whose front functions share names with entry
	 * points (gs_get_adapter_count, gs_texture_is_rect ...). Only the
	 * module's own definitions count, or an absent optional entry point
	 * would bind the front function that calls it. */
	struct link_map *own = nullptr;
	struct link_map *holder = nullptr;
	Dl_info info;
	if (dlinfo(module, RTLD_DI_LINKMAP, &own) != 0 ||
	    !dladdr1(sym, &info, reinterpret_cast<void **>(&holder), RTLD_DL_LINKMAP) ||
	    holder != own)
		return nullptr;
	return sym;
}

void gs_module_close(void *module)
{
	os_dlclose(module);
}
