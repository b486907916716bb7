/* The core's clock for pause boundaries: the system's monotonic clock unless
 * a test sets another. */

#include "vek-internal.h"
#include "util/platform.h"

namespace
{

uint64_t (*clock_now)(void) = nullptr;

} // namespace

uint64_t core_clock_now(void)
{
	uint64_t (*now)(void) = __atomic_load_n(&clock_now, __ATOMIC_SEQ_CST);
	return now ? now() : os_gettime_ns();
}

void core_set_clock(uint64_t (*now)(void))
{
	__atomic_store_n(&clock_now, now, __ATOMIC_SEQ_CST);
}

namespace
{

int (*event_wait)(os_event_t *event, uint32_t milliseconds) = nullptr;

} // namespace

int core_event_timedwait(os_event_t *event, uint32_t milliseconds)
{
	int (*wait)(os_event_t *, uint32_t) = __atomic_load_n(&event_wait, __ATOMIC_SEQ_CST);
	return wait ? wait(event, milliseconds) : os_event_timedwait(event, milliseconds);
}

void core_set_event_wait(int (*wait)(os_event_t *event, uint32_t milliseconds))
{
	__atomic_store_n(&event_wait, wait, __ATOMIC_SEQ_CST);
}
