/* The nesting of scenes and groups in a saved source array, read before a
 * collection loads: any array ends, and what it refuses holds together. */

#include "fuzz-common.hpp"

#include <vek-group-nesting.hpp>

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string text = fuzz::text(data, size);
	vek_data_t *file = vek_data_create_from_json(text.c_str());
	if (!file)
		return 0;
	vek_data_array_t *sources = vek_data_get_array(file, "sources");

	/* a small limit, so that short inputs reach the refusal */
	const deep_groups found = find_deep_groups(sources, 3);
	for (const std::string &name : found.outermost)
		if (std::find(found.refused.begin(), found.refused.end(), name) ==
		    found.refused.end()) {
			fprintf(stderr, "outermost group '%s' is not refused\n", name.c_str());
			abort();
		}
	if (found.outermost.empty() != found.refused.empty())
		abort();

	vek_data_array_release(sources);
	vek_data_release(file);
	return 0;
}
