#pragma once

/* A running core with the FFmpeg module, raw media fed frame by frame, and
 * waits on an output whose set-up runs on a thread of its own. */

#include "media_feed.hpp"

#include <util/platform.h>

#include <chrono>
#include <string>
#include <thread>
#include <unistd.h>

namespace ffmpeg_output_test
{

using namespace plugin_test;
using namespace media_feed;

struct OutputFeed : MediaFeed {
	std::string dir;

	void SetUp() override
	{
		MediaFeed::SetUp();
		ASSERT_TRUE(load_plugin("vek-ffmpeg"));
		dir = ::testing::TempDir() + "vek-ffout-" + std::to_string(getpid()) + "/";
		os_mkdirs(dir.c_str());
	}

	void TearDown() override
	{
		MediaFeed::TearDown();
		run_program({"rm", "-rf", dir}, &status_ignored);
	}

	int status_ignored = 0;

	void watch_stops(vek_output_t *out)
	{
		signal_handler_connect(vek_output_get_signal_handler(out), "stop",
				       StopWatch::on_stop, &stops);
	}

	/* Until data flows or the output stopped; true when it flows. */
	bool wait_started(vek_output_t *out)
	{
		const auto until = std::chrono::steady_clock::now() + output_test::hang_guard;
		while (std::chrono::steady_clock::now() < until) {
			if (vek_output_active(out))
				return true;
			if (!stops.copy().empty())
				return false;
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
		}
		return false;
	}

	/* The last stop code; 1 when none came. */
	long long wait_stop_code()
	{
		const auto until = std::chrono::steady_clock::now() + output_test::hang_guard;
		while (stops.copy().empty() && std::chrono::steady_clock::now() < until)
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
		const std::vector<long long> codes = stops.copy();
		return codes.empty() ? 1 : codes.back();
	}

	void wait_inactive(vek_output_t *out)
	{
		const auto until = std::chrono::steady_clock::now() + output_test::hang_guard;
		while (vek_output_active(out) && std::chrono::steady_clock::now() < until)
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
};

} // namespace ffmpeg_output_test
