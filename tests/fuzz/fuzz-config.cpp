/* Configuration files: the ini file read as the program reads it (marker,
 * line ends), then every section read back. */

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
	config_close(config);
	return 0;
}
