/* Where the core and plug-ins find data files. The list of extra data
 * folders belongs to the process and outlives the core. */

#include "vek-internal.h"
#include "util/platform.h"

#include <mutex>
#include <string>
#include <vector>

namespace
{

std::mutex data_paths_mutex;
std::vector<std::string> data_paths;

} // namespace

void vek_add_data_path(const char *path)
{
	if (!path)
		return;
	std::lock_guard lock(data_paths_mutex);
	data_paths.emplace_back(path);
}

bool vek_remove_data_path(const char *path)
{
	if (!path)
		return false;
	std::lock_guard lock(data_paths_mutex);
	// Folders are compared as exact text and one entry goes per call, so a path added twice must
	// be removed twice.
	for (auto it = data_paths.begin(); it != data_paths.end(); ++it) {
		if (*it == path) {
			data_paths.erase(it);
			return true;
		}
	}
	return false;
}

char *vek_find_data_file(const char *file)
{
	if (!file)
		return nullptr;

	char *own = find_libvek_data_file(file);
	if (own)
		return own;

	// The lock covers the whole search, as another thread could otherwise change the list under
	// the loop.
	std::lock_guard lock(data_paths_mutex);
	for (const std::string &dir : data_paths) {
		// Folder and file are joined with no separator: "data" and "a.png" give "dataa.png", so a
		// folder needs its own closing slash.
		std::string path = dir + file;
		if (os_file_exists(path.c_str()))
			return bstrdup(path.c_str());
	}
	return nullptr;
}

gs_effect_t *core_load_effect_cached(gs_effect_t **effect, const char *file)
{
	if (!effect)
		return nullptr;

	// While the pointer is still null, another call tries to load again.
	if (!*effect) {
		char *path = vek_find_data_file(file);
		if (path) {
			*effect = gs_effect_create_from_file(path, nullptr);
			bfree(path);
		}
	}
	return *effect;
}
