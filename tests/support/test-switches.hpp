#pragma once

#include <string>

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
