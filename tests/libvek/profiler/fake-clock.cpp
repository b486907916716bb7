/*
 * Serves os_gettime_ns from a counter that tests move by hand.
 */
#include "fake-clock.h"

#include <util/c99defs.h>

std::atomic<uint64_t> fake_clock_ns{1000000000};

extern "C" EXPORT uint64_t os_gettime_ns(void)
{
	return fake_clock_ns.load();
}
