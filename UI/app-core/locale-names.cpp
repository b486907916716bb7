/*
 * Lists the sections of locale.ini as pairs of section name and "Name" value; errors are thrown as
 * string literals, so a caller has to catch const char *.
 */
#include "app-core/locale-names.hpp"

#include <util/config-file.h>

using namespace std;

LocaleList GetLocaleNames()
{
	string path;
	if (!FindDataFilePath(path, "locale.ini"))
		throw "Could not find locale.ini path";

	config_t *ini = nullptr;
	if (config_open(&ini, path.c_str(), CONFIG_OPEN_EXISTING) != CONFIG_SUCCESS)
		throw "Could not open locale.ini";

	LocaleList names;
	size_t count = config_num_sections(ini);
	for (size_t i = 0; i < count; i++) {
		const char *code = config_get_section(ini, i);
		const char *name = config_get_string(ini, code, "Name");
		// A section without a name stays in the list with an empty one.
		names.emplace_back(code, name ? name : "");
	}
	config_close(ini);
	return names;
}
