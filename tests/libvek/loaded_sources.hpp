#pragma once

/* Loads a saved array of sources as the program does and keeps a reference
 * to each source loaded; the caller releases them. */

#include <vek.h>

#include <vector>

inline std::vector<vek_source_t *> load_sources_kept(vek_data_array_t *array)
{
	std::vector<vek_source_t *> kept;
	vek_load_sources(
	    array,
	    [](void *param, vek_source_t *source) {
		    static_cast<std::vector<vek_source_t *> *>(param)->push_back(
			vek_source_get_ref(source));
	    },
	    &kept);
	return kept;
}
