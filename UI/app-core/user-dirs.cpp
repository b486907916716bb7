/*
 * Builds the program's folder tree, moves files lying loose in the basic folder into it, and finds
 * profiles and scene collections by the name stored inside them. Each migration runs only while
 * its new folder is absent and makes that folder itself, so both must come before
 * CreateProfileDirectories, which would otherwise leave them nothing to do. The lookups go through
 * find_entry, which lists a folder and hands each fitting path to a check that opens the file.
 */
#include "app-core/user-dirs.hpp"
#include "app-core/launch-options.hpp"
#include "platform.hpp"
#include "widgets/qt-wrappers.hpp"
#include "vek-app.hpp"

#include <util/bmem.h>
#include <util/config-file.h>
#include <util/dstr.h>
#include <util/platform.h>
#include <vek-data.h>

#include <cstdio>
#include <cstring>

using namespace std;

// Stops at the first failure; folders made before it stay.
static bool make_dirs(const char *const *names, size_t count)
{
	char path[512];
	for (size_t i = 0; i < count; i++) {
		if (GetConfigPath(path, sizeof(path), names[i]) <= 0)
			return false;
		if (os_mkdirs(path) == -1) {
			ShowErrorBox(nullptr, "Failed to create directory %s", path);
			return false;
		}
	}
	return true;
}

bool CreateUserDirectories()
{
	static const char *const names[] = {
	    "Devud/basic",   "Devud/logs",    "Devud/profiler_data",
	    "Devud/crashes", "Devud/updates", "Devud/plugin_config",
	};
	return make_dirs(names, sizeof(names) / sizeof(names[0]));
}

bool CreateProfileDirectories()
{
	static const char *const names[] = {"Devud/basic/profiles", "Devud/basic/scenes"};
	return make_dirs(names, sizeof(names) / sizeof(names[0]));
}

void MigrateLegacyProfile()
{
	char basic[512];
	char profiles[512];
	if (GetConfigPath(basic, sizeof(basic), "Devud/basic") <= 0 || !os_file_exists(basic))
		return;
	if (GetConfigPath(profiles, sizeof(profiles), "Devud/basic/profiles") <= 0 ||
	    os_file_exists(profiles))
		return;
	if (os_mkdir(profiles) == -1)
		return;

	string target = string(profiles) + "/" + TranslateKey("Untitled");
	if (os_mkdir(target.c_str()) == -1)
		return;

	os_glob_t *glob;
	if (os_glob((string(basic) + "/*.*").c_str(), 0, &glob) != 0)
		return;

	for (size_t i = 0; i < glob->count; i++) {
		const char *path = glob->entries[i].path;
		if (glob->entries[i].directory)
			continue;
		const char *file = strrchr(path, '/');
		// scenes.json is left for MigrateLegacySceneCollection. file keeps its slash, so target +
		// "/basic.ini" is a complete path.
		if (!file || astrcmpi(file + 1, "scenes.json") == 0)
			continue;
		os_rename(path, (target + file).c_str());
	}
	os_globfree(glob);
}

void MigrateLegacySceneCollection()
{
	char basic[512];
	char scenes[512];
	if (GetConfigPath(basic, sizeof(basic), "Devud/basic") <= 0 || !os_file_exists(basic))
		return;
	if (GetConfigPath(scenes, sizeof(scenes), "Devud/basic/scenes") <= 0 ||
	    os_file_exists(scenes))
		return;
	// The folder is made even when there is no old file to move, so this migration does not run
	// again.
	if (os_mkdir(scenes) == -1)
		return;

	string from = string(basic) + "/scenes.json";
	string to = string(scenes) + "/" + TranslateKey("Untitled") + ".json";
	if (os_file_exists(from.c_str()))
		os_rename(from.c_str(), to.c_str());
}

static string last_component(string path)
{
	// Both kinds of slash count as separators; a path without one comes back whole.
	for (char &c : path) {
		if (c == '\\')
			c = '/';
	}
	size_t slash = path.rfind('/');
	return slash == string::npos ? path : path.substr(slash + 1);
}

/* The first entry of the listing, of the kind wanted, that matches; empty
 * when none does or the folder cannot be listed. */
template <typename Match>
static string find_entry(const char *folder, const char *pattern, bool directories, Match match)
{
	char dir[512];
	if (GetConfigPath(dir, sizeof(dir), folder) <= 0)
		return string();

	os_glob_t *glob;
	if (os_glob((string(dir) + pattern).c_str(), 0, &glob) != 0)
		return string();

	string found;
	// Ends at the first match, so of several entries with the same name the first one listed wins
	// and no further files are opened.
	for (size_t i = 0; i < glob->count && found.empty(); i++) {
		if (glob->entries[i].directory == directories && match(glob->entries[i].path))
			found = glob->entries[i].path;
	}
	os_globfree(glob);
	return found;
}

string FindProfileDirByName(const char *name)
{
	// The folder's name need not be the profile's name, so the check reads Name from each
	// basic.ini and ignores case. The result is the folder's name without its path.
	string found = find_entry("Devud/basic/profiles", "/*", true, [name](const char *path) {
		config_t *config = nullptr;
		bool match = false;
		if (config_open(&config, (string(path) + "/basic.ini").c_str(),
				CONFIG_OPEN_EXISTING) == CONFIG_SUCCESS) {
			const char *profile = config_get_string(config, "General", "Name");
			match = profile && astrcmpi(profile, name) == 0;
		}
		config_close(config);
		return match;
	});
	return found.empty() ? string() : last_component(found);
}

string FindSceneCollectionFileByName(const char *name)
{
	string found = find_entry("Devud/basic/scenes", "/*.json", false, [name](const char *path) {
		vek_data_t *data = vek_data_create_from_json_file_safe(path, "bak");
		const char *collection = vek_data_get_string(data, "name");
		bool match = collection && astrcmpi(collection, name) == 0;
		vek_data_release(data);
		return match;
	});
	// Covers the empty result too, so the cut below cannot underflow: ".../scenes/Main.json" loses
	// its last 5 characters and gives "Main".
	if (found.size() < 5)
		return string();
	found.resize(found.size() - 5);
	return last_component(found);
}
