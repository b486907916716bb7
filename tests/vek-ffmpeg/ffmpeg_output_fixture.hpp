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

	/* "stop" comes from the end-capture thread after the active flag
	 * clears: wait for that thread too. */
	void wait_inactive(vek_output_t *out)
	{
		const auto until = std::chrono::steady_clock::now() + output_test::hang_guard;
		while ((vek_output_active(out) || flag_get(&out->end_data_capture_thread_active)) &&
		       std::chrono::steady_clock::now() < until)
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
};

} // namespace ffmpeg_output_test
