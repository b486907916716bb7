/* The adapter probe's answer: ini text printed by an outside process, read
 * into the adapter table. */

#include "amf-module.h"

#include <util/config-file.h>

std::map<uint32_t, amf_adapter_support> amf_adapters;

// Section names must be the adapter numbers counting up from 0, since each is looked up by its
// index as text. The flags gather over all adapters: one with AVC and another with HEVC set both.
bool amf_read_probe_output(const std::string &text, bool *avc, bool *hevc, std::string *failure)
{
	*avc = *hevc = false;
	config_t *config = nullptr;
	if (config_open_string(&config, text.c_str()) != CONFIG_SUCCESS) {
		*failure = "Failed to open config string";
		return false;
	}
	bool usable = false;
	// A reported error wins: the adapter table is left as it was. The text is copied into failure
	// before config_close frees the config.
	if (const char *error = config_get_string(config, "error", "string")) {
		*failure = error;
	} else {
		const size_t count = config_num_sections(config);
		for (size_t i = 0; i < count; i++) {
			const std::string section = std::to_string(i);
			amf_adapter_support &entry = amf_adapters[(uint32_t)i];
			entry.is_amd = config_get_bool(config, section.c_str(), "is_amd");
			entry.supports_avc =
			    config_get_bool(config, section.c_str(), "supports_avc");
			entry.supports_hevc =
			    config_get_bool(config, section.c_str(), "supports_hevc");
			*avc |= entry.supports_avc;
			*hevc |= entry.supports_hevc;
		}
		usable = *avc || *hevc;
		if (!usable)
			*failure = "Neither AVC nor HEVC are supported by any devices";
	}
	config_close(config);
	return usable;
}
