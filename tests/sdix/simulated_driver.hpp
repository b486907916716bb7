#pragma once

/* The simulated driver installed, and named to the card module as its
 * driver, or neither. Call it before the module loads. */

#include <sdix-sim.h>
#include <test-switches.hpp>

inline void install_simulated_driver(bool installed)
{
	sdix_sim::install(installed);
	test_set_card_driver("sdix", installed ? sdix_sim::driver_file() : nullptr);
}
