/* Configuration files: the ini file read as the program reads it (marker,
 * line ends), every section read back, then saved: what was saved must load
 * and save again to the same text, or settings would change on each start. */

#include "fuzz-common.hpp"

#include <util/config-file.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string path = fuzz::write_file("config.ini", data, size);
	config_t *config = nullptr;
	if (config_open(&config, path.c_str(), CONFIG_OPEN_EXISTING) != CONFIG_SUCCESS)
		return 0;

	for (size_t i = 0; i < config_num_sections(config); i++) {
		const char *section = config_get_section(config, i);
		if (!section)
			abort();
		for (const char *name : {"a", "b", "Name", ""}) {
			(void)config_get_string(config, section, name);
			(void)config_get_int(config, section, name);
			(void)config_get_uint(config, section, name);
			(void)config_get_bool(config, section, name);
			(void)config_get_double(config, section, name);
		}
	}

	if (config_save(config) != CONFIG_SUCCESS)
		abort();
	config_close(config);
	const std::string saved = fuzz::read_file(path);

	if (config_open(&config, path.c_str(), CONFIG_OPEN_EXISTING) != CONFIG_SUCCESS ||
	    config_save(config) != CONFIG_SUCCESS)
		abort();
	config_close(config);
	const std::string again = fuzz::read_file(path);
	if (again != saved) {
		fprintf(stderr, "first save:\n%s\nsecond save:\n%s\n", saved.c_str(),
			again.c_str());
		abort();
	}
	return 0;
}
