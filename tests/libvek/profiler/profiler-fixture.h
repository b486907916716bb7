/*
 * Starts and frees the profiler around each test, records sections of chosen length on the fake
 * clock and turns snapshot entries into values that tests can compare. A test profiles, calls
 * snapshot() and then looks up entries in the result, which stay usable until the next snapshot()
 * or TearDown.
 */
#pragma once

#include <gtest/gtest.h>

#include <util/profiler.h>

#include "fake-clock.h"

#include <cstring>
#include <map>
#include <string>

struct ProfilerTest : ::testing::Test {
	profiler_snapshot_t *snap = nullptr;

	void SetUp() override
	{
		profiler_start();
		/* Starting alone does not revive a thread that an earlier test left switched off. */
		profile_reenable_thread();
	}
	void TearDown() override
	{
		profile_snapshot_free(snap);
		profiler_free();
	}

	profiler_snapshot_t *snapshot()
	{
		/* Frees the previous snapshot, so entries found earlier must be looked up again. */
		profile_snapshot_free(snap);
		snap = profile_snapshot_create();
		return snap;
	}

	/* one finished section of the given length, on the fake clock */
	static void section(const char *name, uint64_t us)
	{
		profile_start(name);
		advance_us(us);
		profile_end(name);
	}
};

inline profiler_snapshot_entry_t *find_entry_by_name(profiler_snapshot_t *snap, const char *name)
{
	struct Find {
		const char *name;
		profiler_snapshot_entry_t *found;
	} f{name, nullptr};
	profiler_snapshot_enumerate_roots(
	    snap,
	    [](void *ctx, profiler_snapshot_entry_t *e) {
		    auto *f = static_cast<Find *>(ctx);
		    if (strcmp(profiler_snapshot_entry_name(e), f->name) != 0)
			    return true;
		    f->found = e;
		    return false;
	    },
	    &f);
	return f.found;
}

inline profiler_snapshot_entry_t *child_at(profiler_snapshot_entry_t *entry, size_t idx)
{
	struct At {
		size_t idx;
		profiler_snapshot_entry_t *found;
	} a{idx, nullptr};
	profiler_snapshot_enumerate_children(
	    entry,
	    [](void *ctx, profiler_snapshot_entry_t *e) {
		    auto *a = static_cast<At *>(ctx);
		    /* With idx 1, the first child compares 1 and leaves 0, and the second matches. */
		    if (a->idx-- == 0) {
			    a->found = e;
			    return false;
		    }
		    return true;
	    },
	    &a);
	return a.found;
}

/* duration (µs) -> count, checking the longest-first order on the way */
inline std::map<uint64_t, uint64_t> times_of(const profiler_time_entries_t *times)
{
	std::map<uint64_t, uint64_t> out;
	for (size_t i = 0; i < times->num; i++) {
		/* The map sorts its keys, so order is checked here; the strict comparison also rejects
		   repeated durations. */
		if (i) {
			EXPECT_GT(times->array[i - 1].time_delta, times->array[i].time_delta);
		}
		out[times->array[i].time_delta] = times->array[i].count;
	}
	return out;
}
