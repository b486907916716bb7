/* The core's clock for pause boundaries and the reconnect thread's wait:
 * the system's unless a test program replaces them. */

#include "vek-internal.h"
#include "vek-test-switches.h"
#include "util/platform.h"

uint64_t core_clock_now(void)
{
	const struct vek_test_switches *test = test_switches();
	uint64_t (*now)(void) = test ? test->core_clock.load() : nullptr;
	return now ? now() : os_gettime_ns();
}

int core_event_timedwait(os_event_t *event, uint32_t milliseconds)
{
	const struct vek_test_switches *test = test_switches();
	int (*wait)(os_event_t *, uint32_t) = test ? test->event_wait.load() : nullptr;
	return wait ? wait(event, milliseconds) : os_event_timedwait(event, milliseconds);
}
