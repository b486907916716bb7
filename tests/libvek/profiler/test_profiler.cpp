/*
 * Records sections on the fake clock and checks the call trees that snapshots return: how calls
 * merge and round, how mismatched ends are handled, when a thread stops recording, and how
 * periods, threads and root filtering behave. Time stands still unless a test advances it, so
 * single-threaded tests can expect exact durations. Sections are matched by the address of their
 * name, which is why a test passes one pointer to both start and end. The last test covers the
 * name store by itself.
 */
#include "profiler-fixture.h"

#include "../callback/log-capture.h"

#include <set>
#include <thread>
#include <vector>

using Times = std::map<uint64_t, uint64_t>;

TEST_F(ProfilerTest, NestedSectionsMergeIntoOneTreePerRoot)
{
	static const char *frame = "frame", *render = "render", *draw = "draw", *audio = "audio";

	// Each pass spends 100 + 250 + 250 = 600 µs in render and 40 or 41 in audio, so frame takes
	// 640 µs, then 641.
	for (int i = 0; i < 2; i++) {
		profile_start(frame);
		profile_start(render);
		advance_us(100);
		section(draw, 250);
		section(draw, 250);
		profile_end(render);
		section(audio, 40 + i); /* 40 then 41 µs */
		profile_end(frame);
	}

	snapshot();
	ASSERT_EQ(profiler_snapshot_num_roots(snap), 1u);
	profiler_snapshot_entry_t *root = find_entry_by_name(snap, frame);
	ASSERT_NE(root, nullptr);
	EXPECT_EQ(profiler_snapshot_entry_name(root), frame); /* the profiler's own pointer */
	EXPECT_EQ(times_of(profiler_snapshot_entry_times(root)), (Times{{640, 1}, {641, 1}}));
	EXPECT_EQ(profiler_snapshot_entry_overall_count(root), 2u);
	EXPECT_EQ(profiler_snapshot_entry_min_time(root), 640u);
	EXPECT_EQ(profiler_snapshot_entry_max_time(root), 641u);
	EXPECT_EQ(profiler_snapshot_entry_expected_time_between_calls(root), 0u);
	// An unregistered root still has a table of periods, but an empty one.
	EXPECT_EQ(profiler_snapshot_entry_times_between_calls(root)->num, 0u);

	/* children in first-seen order */
	ASSERT_EQ(profiler_snapshot_num_children(root), 2u);
	profiler_snapshot_entry_t *r = child_at(root, 0);
	profiler_snapshot_entry_t *a = child_at(root, 1);
	EXPECT_STREQ(profiler_snapshot_entry_name(r), "render");
	EXPECT_STREQ(profiler_snapshot_entry_name(a), "audio");
	EXPECT_EQ(times_of(profiler_snapshot_entry_times(r)), (Times{{600, 2}}));
	EXPECT_EQ(times_of(profiler_snapshot_entry_times(a)), (Times{{41, 1}, {40, 1}}));

	ASSERT_EQ(profiler_snapshot_num_children(r), 1u);
	profiler_snapshot_entry_t *d = child_at(r, 0);
	// Two draws in each of two renders end up in one entry.
	EXPECT_EQ(profiler_snapshot_entry_overall_count(d), 4u);
	EXPECT_EQ(times_of(profiler_snapshot_entry_times(d)), (Times{{250, 4}}));
	EXPECT_EQ(profiler_snapshot_num_children(d), 0u);

	/* null entries read as nothing */
	EXPECT_EQ(profiler_snapshot_entry_name(nullptr), nullptr);
	EXPECT_EQ(profiler_snapshot_entry_times(nullptr), nullptr);
	EXPECT_EQ(profiler_snapshot_entry_overall_count(nullptr), 0u);
	EXPECT_EQ(profiler_snapshot_num_children(nullptr), 0u);
	EXPECT_EQ(profiler_snapshot_num_roots(nullptr), 0u);
}

TEST_F(ProfilerTest, DurationsAreRoundedToMicroseconds)
{
	static const char *name = "rounding";
	const uint64_t durations_ns[] = {1499, 1500, 2499, 0};
	for (uint64_t ns : durations_ns) {
		profile_start(name);
		// advance_us moves in whole microseconds, so the clock is bumped directly. Halves round
		// up: 1499 gives 1, 1500 and 2499 give 2, and a section of no length still counts, as 0.
		fake_clock_ns += ns;
		profile_end(name);
	}
	snapshot();
	EXPECT_EQ(times_of(profiler_snapshot_entry_times(find_entry_by_name(snap, name))),
		  (Times{{0, 1}, {1, 1}, {2, 2}}));
}

TEST_F(ProfilerTest, EndWithAnEqualTextAtAnotherAddressLeavesTheSectionOpen)
{
	LogCapture log;
	static const char name[] = "section";
	// The string keeps its own buffer: same text, different address.
	std::string copy = name;

	profile_start(name);
	advance_us(10);
	profile_end(copy.c_str());
	auto errors = log.at_most(LOG_ERROR);
	ASSERT_EQ(errors.size(), 1u);
	char expected[256];
	snprintf(expected, sizeof(expected),
		 "Called profile end with mismatching name: start(\"section\"[%p]) <-> "
		 "end(\"section\"[%p])",
		 (const void *)name, (const void *)copy.c_str());
	EXPECT_EQ(errors[0], expected);

	// A root shows up in a snapshot only once it has finished.
	snapshot();
	EXPECT_EQ(profiler_snapshot_num_roots(snap), 0u);

	// The rejected end left the start time alone, so the section lasts 10 + 5 = 15 µs.
	advance_us(5);
	profile_end(name);
	snapshot();
	EXPECT_EQ(times_of(profiler_snapshot_entry_times(find_entry_by_name(snap, name))),
		  (Times{{15, 1}}));
}

TEST_F(ProfilerTest, EndingAnOuterSectionClosesTheInnerOnes)
{
	LogCapture log;
	static const char *a = "A", *b = "B", *c = "C";

	profile_start(a);
	advance_us(1);
	profile_start(b);
	advance_us(2);
	profile_start(c);
	advance_us(3);
	// C is innermost here, so ending A closes C, B and A at the same moment: C lasted 3 µs, B 2 +
	// 3 = 5 and A 1 + 2 + 3 = 6. The whole unwinding logs a single error.
	profile_end(a);

	EXPECT_EQ(log.at_most(LOG_ERROR).size(), 1u);
	snapshot();
	profiler_snapshot_entry_t *root = find_entry_by_name(snap, a);
	ASSERT_NE(root, nullptr);
	EXPECT_EQ(times_of(profiler_snapshot_entry_times(root)), (Times{{6, 1}}));
	profiler_snapshot_entry_t *eb = child_at(root, 0);
	ASSERT_NE(eb, nullptr);
	EXPECT_EQ(times_of(profiler_snapshot_entry_times(eb)), (Times{{5, 1}}));
	EXPECT_EQ(times_of(profiler_snapshot_entry_times(child_at(eb, 0))), (Times{{3, 1}}));

	/* nothing is left open */
	profile_end(a);
	EXPECT_TRUE(log.contains("Called profile end with no active profile"));
}

TEST_F(ProfilerTest, StoppedProfilerStopsTheThreadUntilReenabled)
{
	static const char *name = "work";
	section(name, 10);

	profiler_stop();
	section(name, 20); /* finishes an outermost call: the thread stops */
	profiler_start();
	section(name, 30); /* still off for this thread */
	profile_reenable_thread();
	section(name, 40);

	snapshot();
	EXPECT_EQ(times_of(profiler_snapshot_entry_times(find_entry_by_name(snap, name))),
		  (Times{{10, 1}, {40, 1}}));

	/* a root registered while stopped turns the thread off as well */
	profiler_stop();
	profile_register_root("late_root", 1000);
	profiler_start();
	section(name, 50);
	snapshot();
	// Still the 10 and 40 µs calls: the 50 µs one is dropped, as nothing turned the thread back on
	// after the restart.
	EXPECT_EQ(profiler_snapshot_entry_overall_count(find_entry_by_name(snap, name)), 2u);
	EXPECT_EQ(find_entry_by_name(snap, "late_root"), nullptr);
}

TEST_F(ProfilerTest, RegisteredRootRecordsTimeBetweenCalls)
{
	static const char *tick = "tick";
	// The period is given in nanoseconds and reported in rounded microseconds, here 16667.
	profile_register_root(tick, 16666667);

	section(tick, 1000);
	snapshot();
	profiler_snapshot_entry_t *e = find_entry_by_name(snap, tick);
	EXPECT_EQ(profiler_snapshot_entry_expected_time_between_calls(e), 16667u);
	/* the first call has no predecessor */
	EXPECT_EQ(profiler_snapshot_entry_times_between_calls(e)->num, 0u);
	EXPECT_EQ(profiler_snapshot_entry_overall_between_calls_count(e), 0u);

	advance_us(15600); /* next start 16.6 ms after the first */
	section(tick, 1000);
	// Periods run from start to start: 1000 + 15600 = 16600, then 1000 + 16000 = 17000.
	advance_us(16000);
	section(tick, 1000);
	snapshot();
	// Taking the new snapshot freed the old entry.
	e = find_entry_by_name(snap, tick);
	EXPECT_EQ(times_of(profiler_snapshot_entry_times_between_calls(e)),
		  (Times{{17000, 1}, {16600, 1}}));
	EXPECT_EQ(profiler_snapshot_entry_overall_between_calls_count(e), 2u);
	EXPECT_EQ(profiler_snapshot_entry_min_time_between_calls(e), 16600u);
	EXPECT_EQ(profiler_snapshot_entry_max_time_between_calls(e), 17000u);
}

TEST_F(ProfilerTest, HistogramGrowthKeepsEveryCallCountedOnce)
{
	/* distinct durations force growth from one slot to 16 and onwards;
	 * snapshots taken in between migrate tables at other moments */
	static const char *name = "many";
	Times expected;
	for (uint64_t round = 0; round < 3; round++) {
		for (uint64_t d = 0; d < 700; d++) {
			// 7919 and 5003 share no factor, so 700 values of d give 700 different remainders: 0,
			// 2916, 829 and so on. The second and third rounds hit the same durations again, so
			// each ends with a count of 3.
			uint64_t us = (d * 7919) % 5003; /* scattered, distinct */
			section(name, us);
			expected[us]++;
			// Recording goes on after each snapshot, so taking one must neither reset nor lose
			// counts.
			if (d == 5 || d == 16 || d == 300)
				snapshot();
		}
	}

	snapshot();
	profiler_snapshot_entry_t *e = find_entry_by_name(snap, name);
	EXPECT_EQ(times_of(profiler_snapshot_entry_times(e)), expected);
	EXPECT_EQ(profiler_snapshot_entry_overall_count(e), 2100u);
}

TEST_F(ProfilerTest, ThreadsKeepTheirOwnCallTrees)
{
	static const char *root = "worker", *one = "one", *two = "two";
	auto work = [](const char *child, int n) {
		// Recording is switched per thread, so the fixture's call does not cover the workers.
		profile_reenable_thread();
		for (int i = 0; i < n; i++) {
			profile_start(root);
			section(child, 1);
			profile_end(root);
		}
	};

	std::thread t1(work, one, 300), t2(work, two, 200);
	t1.join();
	t2.join();

	snapshot();
	profiler_snapshot_entry_t *e = find_entry_by_name(snap, root);
	// Both threads advance the one clock, so a section may include time added by the other; the
	// counts are certain, the durations are not. The 300 + 200 calls merge under one root.
	EXPECT_EQ(profiler_snapshot_entry_overall_count(e), 500u);
	ASSERT_EQ(profiler_snapshot_num_children(e), 2u);
	// Which child comes first depends on thread timing, so they are compared by name.
	std::map<std::string, uint64_t> counts;
	for (size_t i = 0; i < 2; i++)
		counts[profiler_snapshot_entry_name(child_at(e, i))] =
		    profiler_snapshot_entry_overall_count(child_at(e, i));
	EXPECT_EQ(counts, (std::map<std::string, uint64_t>{{"one", 300}, {"two", 200}}));

	/* a thread that ends with a section open frees it on exit (LSan) */
	std::thread([] {
		profile_start("left open");
		profile_start("inner");
	}).join();
}

TEST_F(ProfilerTest, FilterRootsRemovesAndStops)
{
	for (const char *name : {"keep1", "drop1", "keep2", "drop2", "drop3"})
		section(name, 1);
	snapshot();

	struct Ctx {
		int visits = 0;
		int stop_after;
	} ctx{0, 4};
	profiler_snapshot_filter_roots(
	    snap,
	    [](void *data, const char *name, bool *remove) {
		    auto *c = static_cast<Ctx *>(data);
		    *remove = strncmp(name, "drop", 4) == 0;
		    // A visit that returns false still has its removal carried out. drop3 matches too but
		    // stays, as the walk ends before reaching it.
		    return ++c->visits < c->stop_after;
	    },
	    &ctx);

	/* four visits: keep1, drop1 (removed, index visited again), keep2,
	 * drop2 (removed, then the walk stops) */
	EXPECT_EQ(ctx.visits, 4);
	std::vector<std::string> names;
	profiler_snapshot_enumerate_roots(
	    snap,
	    [](void *data, profiler_snapshot_entry_t *e) {
		    static_cast<std::vector<std::string> *>(data)->push_back(
			profiler_snapshot_entry_name(e));
		    return true;
	    },
	    &names);
	EXPECT_EQ(names, (std::vector<std::string>{"keep1", "keep2", "drop3"}));
}

TEST(ProfilerNames, StoreGivesANewTextForEveryCall)
{
	profiler_name_store_t *store = profiler_name_store_create();
	ASSERT_NE(store, nullptr);
	const char *a = profile_store_name(store, "source %d", 1);
	// Since sections are matched by address, two users of the same text must not share one
	// pointer.
	const char *b = profile_store_name(store, "source %d", 1);
	const char *e1 = profile_store_name(store, "%s", "");
	const char *e2 = profile_store_name(store, "%s", "");
	EXPECT_STREQ(a, "source 1");
	EXPECT_STREQ(b, "source 1");
	EXPECT_STREQ(e1, "");
	// Holding void pointers makes the set compare addresses; as text there would be only two
	// values.
	std::set<const void *> distinct{a, b, e1, e2};
	EXPECT_EQ(distinct.size(), 4u);
	EXPECT_EQ(profile_store_name(nullptr, "x"), nullptr);
	profiler_name_store_free(store);
	profiler_name_store_free(nullptr);
}
