/* The configuration and installation roots, apart from the rest of the user
 * folders: the log files need them, and the log handler builds without the
 * program's Qt library (so the ThreadSanitizer tree can test it alone). */

#include "app-core/launch-options.hpp"
#include "platform.hpp"
#include "app-core/user-dirs.hpp"

#include <util/bmem.h>
#include <util/platform.h>

#include <cstdio>

using namespace std;

string GetInstallRoot()
{
	char *bin = os_get_executable_path_ptr(nullptr);
	if (!bin)
		return "./";
	string root = string(bin) + "../";
	bfree(bin);
	return root;
}

/* Portable installations keep their configuration in the root's "config". */
static string portable_root()
{
	return GetInstallRoot() + "config";
}

int GetConfigPath(char *path, size_t size, const char *name)
{
	if (!LaunchOptions.portable)
		return os_get_config_path(path, size, name);

	string root = portable_root();
	int len;
	if (name && *name)
		len = snprintf(path, size, "%s/%s", root.c_str(), name);
	else
		len = snprintf(path, size, "%s", root.c_str());
	/* A cut path is no path. */
	return (len < 0 || (size_t)len >= size) ? -1 : len;
}

char *GetConfigPathAlloc(const char *name)
{
	if (!LaunchOptions.portable)
		return os_get_config_path_ptr(name);

	char path[512];
	int len = GetConfigPath(path, sizeof(path), name);
	if (len < 1)
		return nullptr;
	return (char *)bmemdup(path, (size_t)len + 1);
}
