#pragma once

/* What a test program may change in the core and the modules. Only the
 * tests' static library (tests/support/test-switches.cpp) defines the hooks
 * below; in any other program the weak references stay null, so the shipped
 * libraries export no setter and read no variable that could turn these on. */

#include "util/name-lookup.h"
#include "util/platform.h"
#include "util/threading.h"

#include <atomic>

struct monitor_device;

/* Each replacement is null for the real thing. */
struct vek_test_switches {
	/* Keep the GPU conversion passes on a software renderer, where the core
	 * otherwise converts on the CPU. Cleared by vek_startup. */
	std::atomic<bool> keep_gpu_conversion_on_software;
	/* Fail the next source creation where its locks and state are made,
	 * so that tests reach the clean-up of a half-made source. */
	std::atomic<bool> fail_next_source_init;
	/* The clock output pause and delay boundaries are computed on. */
	std::atomic<uint64_t (*)(void)> core_clock;
	/* The reconnect thread's wait. */
	std::atomic<int (*)(os_event_t *event, uint32_t milliseconds)> event_wait;
	/* The time file names are made from. */
	std::atomic<os_time_func_t> filename_clock;
	/* The resolver behind os_getaddrinfo; a look-up keeps the one it
	 * started with. */
	std::atomic<const os_resolver_t *> resolver;
	/* The device every monitor opens from now on. */
	std::atomic<const struct monitor_device *> monitor_device;
};

/* The test programs' hooks. Only tests/support/test-switches.cpp defines
 * them; everywhere else they are weak references that stay null. */
#ifdef VEK_TEST_SWITCHES_PROVIDER
#define VEK_TEST_HOOK extern "C" __attribute__((visibility("default")))
#else
#define VEK_TEST_HOOK extern "C" __attribute__((weak, visibility("default")))
#endif

VEK_TEST_HOOK struct vek_test_switches *vek_test_switches(void);
/* The file a card module ("sdix", "ntv") opens in place of the vendor's
 * library, or null. Test programs export it to the modules they load. */
VEK_TEST_HOOK const char *vek_test_card_driver(const char *module);

#ifndef VEK_TEST_SWITCHES_PROVIDER
/* Null outside the tests. */
static inline struct vek_test_switches *test_switches(void)
{
	return vek_test_switches ? vek_test_switches() : nullptr;
}

/* Null outside the tests. */
static inline const char *test_card_driver_file(const char *module)
{
	return vek_test_card_driver ? vek_test_card_driver(module) : nullptr;
}
#endif
