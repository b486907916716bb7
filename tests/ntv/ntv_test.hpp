#pragma once

/* Shared by the card module's tests: a core with simulated cards added
 * before the module loads, the registry the module hands out through
 * "ntv_loaded", and the log lines written meanwhile. */

#include <gtest/gtest.h>

#include <ntv-card-manager.hpp>
#include <ntv2-sim.h>
#include <vek.h>

#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

namespace ntv_test
{

namespace sim = ntv2_sim;

/* A card of `id` with a serial (none: unreadable) and `caps`' model texts. */
sim::Card card(NTV2DeviceID id, const char *model, std::optional<std::string> serial);

class LogLines
{
      public:
	LogLines();
	~LogLines();
	bool has(int level, const std::string &text);

      private:
	static void handler(int level, const char *format, va_list args, void *param);
	std::mutex mutex_;
	std::vector<std::pair<int, std::string>> lines_;
	log_handler_t old_handler_ = nullptr;
	void *old_param_ = nullptr;
};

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
