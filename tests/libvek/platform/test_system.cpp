/*
 * Checks the clock, sleep, processor, memory and CPU usage calls of util/platform.h against the
 * running system. Timing varies between machines, so the sleep tests assert only lower bounds,
 * read from os_gettime_ns, the same clock their targets are built from. The CPU test puts a busy
 * loop between start and query, so the reading covers work the test did itself. The Windows
 * queries get structs filled with nonzero values, so that zeros afterwards prove the call wrote
 * them.
 */
#include <gtest/gtest.h>

#include <util/bmem.h>
#include <util/platform.h>

#include <cstring>

TEST(Time, ClockIsMonotonicNanoseconds)
{
	// The system clock is read between the two calls, so a <= mono <= b holds only if both count
	// nanoseconds from the same origin. For example, tv_sec 5 and tv_nsec 7 give 5000000007.
	uint64_t a = os_gettime_ns();
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	uint64_t b = os_gettime_ns();
	uint64_t mono = (uint64_t)ts.tv_sec * 1000000000ULL + (uint64_t)ts.tv_nsec;
	EXPECT_LE(a, mono);
	EXPECT_LE(mono, b);
}

/* Sleeping to a time is checked by its result and by the clock having reached
 * the target; how far past it woke is only logged. */
TEST(Time, SleepToReachesTheTarget)
{
	const uint64_t target = os_gettime_ns() + 3000000;
	EXPECT_TRUE(os_sleepto_ns(target));
	const uint64_t woke = os_gettime_ns();
	EXPECT_GE(woke, target);
	printf("os_sleepto_ns woke %.3f ms after its target\n", (woke - target) / 1e6);

	const uint64_t half_ms = os_gettime_ns() + 500000;
	EXPECT_TRUE(os_sleepto_ns(half_ms));
	EXPECT_GE(os_gettime_ns(), half_ms);

	// A target already in the past gives false, and 0 is the extreme case of that.
	EXPECT_FALSE(os_sleepto_ns(os_gettime_ns() - 1));
	EXPECT_FALSE(os_sleepto_ns(0));
}

/* The last half millisecond is slept as a whole millisecond. */
TEST(Time, CoarseSleepToReachesTheTarget)
{
	const uint64_t target = os_gettime_ns() + 2500000;
	EXPECT_TRUE(os_sleepto_ns_fast(target));
	const uint64_t woke = os_gettime_ns();
	EXPECT_GE(woke, target);
	printf("os_sleepto_ns_fast woke %.3f ms after its target\n", (woke - target) / 1e6);

	EXPECT_FALSE(os_sleepto_ns_fast(os_gettime_ns() - 1000000));
}

TEST(Time, SleepMs)
{
	uint64_t before = os_gettime_ns();
	os_sleep_ms(2);
	uint64_t after = os_gettime_ns();
	EXPECT_GE(after - before, 2000000u);
	os_sleep_ms(0);
}

TEST(System, ProcessorAndMemoryFigures)
{
	int physical = os_get_physical_cores();
	int logical = os_get_logical_cores();
	EXPECT_GT(physical, 0);
	EXPECT_GE(logical, physical);
	EXPECT_EQ(os_get_logical_cores(), logical);

	EXPECT_GT(os_get_sys_free_size(), 0u);

	os_proc_memory_usage_t usage = {};
	ASSERT_TRUE(os_get_proc_memory_usage(&usage));
	EXPECT_GT(usage.resident_size, 0u);
	EXPECT_GE(usage.virtual_size, usage.resident_size);
	EXPECT_GT(os_get_proc_resident_size(), 0u);
	EXPECT_GT(os_get_proc_virtual_size(), 0u);
	EXPECT_FALSE(os_get_proc_memory_usage(nullptr));
}

TEST(System, CpuUsageOfTheProcess)
{
	os_cpu_usage_info_t *info = os_cpu_usage_info_start();
	ASSERT_NE(info, nullptr);

	/* Burn processor time until the process clock has moved on. */
	struct timespec start, now;
	// Process time, unlike wall time, stands still while the process is not scheduled, so the loop
	// ends only after 20 ms of real work even on a loaded machine.
	clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
	// Without volatile the compiler could drop the additions, as their sum is not used.
	volatile uint64_t sink = 0;
	do {
		for (int i = 0; i < 100000; i++)
			sink = sink + (uint64_t)i;
		clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
	} while ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) <
		 20000000L);

	double usage = os_cpu_usage_info_query(info);
	EXPECT_GT(usage, 0.0);
	// The work runs on one thread, so 100 percent is the expected ceiling; the factor leaves 5
	// percent for measuring error.
	EXPECT_LE(usage, 100.0 * 1.05);
	os_cpu_usage_info_destroy(info);

	EXPECT_EQ(os_cpu_usage_info_query(nullptr), 0.0);
	os_cpu_usage_info_destroy(nullptr);
}

/* Windows versions and registry values do not exist here: the calls give
 * their "not found" results. */
TEST(System, WindowsOnlyQueriesFindNothing)
{
	struct win_version_info ver = {1, 2, 3, 4};
	get_win_ver(&ver);
	EXPECT_EQ(ver.major, 0);
	EXPECT_EQ(ver.minor, 0);
	EXPECT_EQ(ver.build, 0);
	EXPECT_EQ(ver.revision, 0);
	get_win_ver(nullptr);
	EXPECT_EQ(get_win_ver_int(), 0u);

	struct win_version_info dll = {9, 9, 9, 9};
	EXPECT_FALSE(get_dll_ver(L"ntoskrnl.exe", &dll));

	struct reg_dword reg = {7, 7, 7};
	EXPECT_EQ(get_reg_dword(nullptr, L"SOFTWARE", L"UBR", &reg), 0u);
	EXPECT_EQ(reg.status, 2u);
	EXPECT_EQ(reg.size, 0u);
	EXPECT_EQ(reg.value, 0u);

	EXPECT_STREQ(win_release_id, "unavailable");
}
