/*
 * Keeps the switches that tests set and that vek_test_switches hands out as one shared struct,
 * zeroed at the start so that an untouched switch is null or false. The setters write a single
 * field of it. The card drivers' files are kept apart in a map under its own lock, as a test's
 * thread and a loading thread both use it.
 */
#define VEK_TEST_SWITCHES_PROVIDER
#include "test-switches.hpp"

#include <vek-test-switches.h>

#include <map>
#include <mutex>
#include <string>

namespace
{

struct vek_test_switches switches = {};

/* Set on a test's thread, read on the thread that loads a module. */
std::mutex card_drivers_lock;
std::map<std::string, std::string> card_drivers;

} // namespace

extern "C" struct vek_test_switches *vek_test_switches(void)
{
	return &switches;
}

extern "C" const char *vek_test_card_driver(const char *module)
{
	std::lock_guard lock(card_drivers_lock);
	auto it = card_drivers.find(module);
	// The pointer outlives the lock: it stays good until this module's entry is set again or
	// erased.
	return it == card_drivers.end() ? nullptr : it->second.c_str();
}

void vek_video_keep_gpu_conversion_on_software(bool keep)
{
	switches.keep_gpu_conversion_on_software = keep;
}

void source_fail_next_init(void)
{
	switches.fail_next_source_init = true;
}

void test_set_card_driver(const char *module, const char *file)
{
	std::lock_guard lock(card_drivers_lock);
	if (file)
		card_drivers[module] = file;
	else
		card_drivers.erase(module);
}

std::string test_card_driver(const char *module)
{
	const char *file = vek_test_card_driver(module);
	return file ? file : "";
}

void core_set_clock(uint64_t (*now)(void))
{
	switches.core_clock = now;
}

void core_set_event_wait(int (*wait)(os_event_t *event, uint32_t milliseconds))
{
	switches.event_wait = wait;
}

os_time_func_t os_set_filename_clock(os_time_func_t func)
{
	// Swaps in one step, so the caller can put the previous clock back.
	return switches.filename_clock.exchange(func);
}

void os_set_resolver(const os_resolver_t *resolver)
{
	switches.resolver = resolver;
}

void audio_monitor_set_device(const struct monitor_device *device)
{
	switches.monitor_device = device;
}
