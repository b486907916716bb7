/*
 * Lays out the snapshot tree: an entry owns its children and both time lists, with times in
 * microseconds, while its name is a borrowed pointer that freeing the entry leaves alone.
 */
#pragma once

/* Snapshot records shared by the profiler and its reports. */

#include "profiler.h"

struct profiler_snapshot_entry {
	const char *name;
	profiler_time_entries_t times;
	uint64_t min_time;
	uint64_t max_time;
	uint64_t overall_count;
	profiler_time_entries_t times_between_calls;
	uint64_t expected_time_between_calls;
	uint64_t min_time_between_calls;
	uint64_t max_time_between_calls;
	uint64_t overall_between_calls_count;
	DARRAY(struct profiler_snapshot_entry) children;
};

struct profiler_snapshot {
	DARRAY(profiler_snapshot_entry_t) roots;
};

void profiler_snapshot_entry_free(profiler_snapshot_entry_t *entry);
