/* Platform pieces of start-up: where modules and the core's data live, and
 * the apartment set-up that has no meaning here.
 *
 * The program, the core library and the modules sit in one runnable tree
 * (bin/, lib/, vek-plugins/, data/), so the default search folders are found
 * from the core library's own location rather than the working folder. */

#include "vek-internal.h"
#include "util/platform.h"

#include <dlfcn.h>
#include <string>

namespace
{

/* The folder above the one holding this library, or "" when unknown. */
std::string tree_root()
{
	Dl_info info = {};
	if (!dladdr(reinterpret_cast<void *>(&core_add_default_module_paths), &info) ||
	    !info.dli_fname)
		return {};

	std::string path = info.dli_fname;
	for (int i = 0; i < 2; i++) {
		size_t slash = path.rfind('/');
		if (slash == std::string::npos)
			return {};
		path.resize(slash);
	}
	return path.empty() ? "/" : path;
}

} // namespace

const char *module_file_extension(void)
{
	return ".so";
}

void core_add_default_module_paths(void)
{
	std::string root = tree_root();
	if (root.empty())
		return;
	if (root.back() != '/')
		root += '/';

	vek_add_module_path((root + "vek-plugins").c_str(),
			    (root + "data/vek-plugins/%module%").c_str());
}

char *find_libvek_data_file(const char *file)
{
	std::string root = tree_root();
	if (root.empty() || !file)
		return nullptr;
	if (root.back() != '/')
		root += '/';

	std::string path = root + "data/libvek/" + file;
	return os_file_exists(path.c_str()) ? bstrdup(path.c_str()) : nullptr;
}

/* There is no component apartment to enter; start-up only remembers that it
 * succeeded. */
bool com_initialize(void)
{
	return true;
}

void com_uninitialize(void) {}
