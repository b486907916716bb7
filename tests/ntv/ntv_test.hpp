#pragma once

/* Shared by the card module's tests: a core with simulated cards added
 * before the module loads, the registry the module hands out through
 * "ntv_loaded". */

#include <gtest/gtest.h>

#include <ntv-card-manager.hpp>
#include <ntv2-sim.h>
#include <video_test.hpp>
#include <vek.h>

#include <string>
#include <vector>

namespace ntv_test
{

namespace sim = ntv2_sim;

/* A card of `id` with a serial (none: unreadable) and `caps`' model texts. */
sim::Card card(NTV2DeviceID id, const char *model, std::optional<std::string> serial);

/* Log lines written while it lives ("level:text"). */
using LogLines = video_test::LogCapture;

/* Bit n of a register value. */
inline bool bit(ULWord value, int n)
{
	return (value >> n) & 1;
}

class NtvCore : public ::testing::Test
{
      protected:
	void SetUp() override;
	void TearDown() override;

	/* Starts the core, loads the module from the runnable tree and, when
	 * its load succeeded, runs post-load. */
	void load();
	/* Shuts the core down, which unloads the module. */
	void shutdown();

	/* What "ntv_loaded" handed over; null when it was not raised. */
	ntv::CardManager *manager = nullptr;
	int raised = 0;
	bool kept = false;

      private:
	static void on_loaded(void *param, calldata_t *data);
	bool started_ = false;
};

} // namespace ntv_test
