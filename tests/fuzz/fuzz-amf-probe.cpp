/* The AMD adapter probe's answer, ini text from an outside process: one
 * table entry per section, and the flags agree with the entries. */

#include "fuzz-common.hpp"

#include <amf-module.h>

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string text = fuzz::text(data, size);
	amf_adapters.clear();
	bool avc = false, hevc = false;
	std::string failure;
	const bool usable = amf_read_probe_output(text, &avc, &hevc, &failure);

	bool any_avc = false, any_hevc = false;
	for (const auto &entry : amf_adapters) {
		any_avc |= entry.second.supports_avc;
		any_hevc |= entry.second.supports_hevc;
	}
	if (any_avc != avc || any_hevc != hevc)
		abort();
	if (usable != (avc || hevc))
		abort();
	return 0;
}
