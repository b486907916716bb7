#pragma once

#include <atomic>
#include <cstdint>

/* The profiler reads this clock: the test executable defines os_gettime_ns
 * and the core resolves it here (see CMakeLists.txt). */
extern std::atomic<uint64_t> fake_clock_ns;

inline void advance_us(uint64_t us)
{
	fake_clock_ns += us * 1000;
}
