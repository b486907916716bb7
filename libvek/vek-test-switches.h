#pragma once

/* What a test program may change in the core. Only the tests' static library
 * (tests/support/test-switches.cpp) defines vek_test_switches; in any other
 * program the weak reference stays null, so the shipped core exports no
 * setter and reads no variable that could turn these on. */

#include <atomic>

struct vek_test_switches {
	/* Keep the GPU conversion passes on a software renderer, where the core
	 * otherwise converts on the CPU. Cleared by vek_startup. */
	std::atomic<bool> keep_gpu_conversion_on_software;
	/* Fail the next source creation where its locks and state are made,
	 * so that tests reach the clean-up of a half-made source. */
	std::atomic<bool> fail_next_source_init;
};

#ifdef VEK_BUILDING_CORE
extern "C" __attribute__((weak, visibility("default"))) struct vek_test_switches *
vek_test_switches(void);

/* Null outside the tests. */
static inline struct vek_test_switches *test_switches(void)
{
	return vek_test_switches ? vek_test_switches() : nullptr;
}
#else
extern "C" __attribute__((visibility("default"))) struct vek_test_switches *vek_test_switches(void);
#endif
