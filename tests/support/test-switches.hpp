#pragma once

#include <util/name-lookup.h>
#include <util/platform.h>
#include <util/threading.h>

#include <cstdint>
#include <string>

struct monitor_device;

/* The core's test switches, which only test programs have: they link
 * tests/support/test-switches.cpp, which the shipped core reaches through a
 * weak reference. */

/* Keeps the GPU conversion passes on a software renderer, where the core
 * otherwise converts on the CPU; vek_startup clears it. UI thread, before
 * video reset. */
void vek_video_keep_gpu_conversion_on_software(bool keep);
/* Makes the next source creation fail where its locks and state are made,
 * so that tests reach the clean-up of a half-made source. */
void source_fail_next_init(void);
/* Names the file a card module ("sdix", "ntv") opens in place of the
 * vendor's library (copied); null: the vendor's. Set it while the module's
 * driver is closed. */
void test_set_card_driver(const char *module, const char *file);
/* The file named for the module; empty when none. */
std::string test_card_driver(const char *module);
/* The clock output pause and delay boundaries are computed on; null
 * restores the system clock. */
void core_set_clock(uint64_t (*now)(void));
/* The reconnect thread's wait; null restores os_event_timedwait. */
void core_set_event_wait(int (*wait)(os_event_t *event, uint32_t milliseconds));
/* Fixes the time file names are made from; null restores the system clock.
 * Returns the previous function. */
os_time_func_t os_set_filename_clock(os_time_func_t func);
/* The resolver behind os_getaddrinfo and os_freeaddrinfo; null restores
 * getaddrinfo and freeaddrinfo. A look-up keeps the resolver it started
 * with; swap it only while the caller holds no answer. */
void os_set_resolver(const os_resolver_t *resolver);
/* Replaces the device every monitor opens from now on (null restores
 * PulseAudio). */
void audio_monitor_set_device(const struct monitor_device *device);
