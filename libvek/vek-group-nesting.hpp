#pragma once

/* How deep the groups of a saved source array nest, read from the records
 * alone, before any of them loads. Not for plug-ins. */

#include "vek-data.h"

#include <string>
#include <vector>

/* Groups a collection may nest in one another; a deeper nest is loaded
 * empty as a whole. The tree walks reach further, so a scene holding the
 * deepest nest is still searched whole. */
constexpr int max_group_nesting = 100;

struct deep_groups {
	/* every group in a nest deeper than the limit, and every group
	 * inside one of those */
	std::vector<std::string> refused;
	/* the refused groups no other refused group holds */
	std::vector<std::string> outermost;
};

/* Scenes and groups are levels; a group with only other sources in it is
 * one level deep. A loop of holders counts each member once. */
deep_groups find_deep_groups(vek_data_array_t *records, int max_levels);
