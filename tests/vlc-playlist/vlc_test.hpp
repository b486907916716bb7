#pragma once

/* A core with audio (no video) and the VLC module loaded from the runnable
 * tree. The test stands in for the graphics thread: it ticks the source,
 * which picks its asynchronous frames as the real thread would. Clips are
 * made once per program with the ffmpeg tool. */

#include "tone_share.hpp"

#include <gtest/gtest.h>

#include <vek-internal.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vlc_test
{

namespace fs = std::filesystem;

/* Two seconds of the test pattern with a 1 kHz sine at 44.1 kHz. */
struct Clips {
	fs::path dir;
	std::string small; /* 160x120, titled "First Clip" */
	std::string large; /* 320x240, no metadata */
};
const Clips &clips();

struct FrameSeen {
	uint32_t width, height;
	uint64_t timestamp;
};

class VlcCore : public ::testing::Test
{
      protected:
	static constexpr uint32_t core_rate = 48000;

	void SetUp() override;
	void TearDown() override;

	/* A source of the kind with these playlist paths and settings. */
	vek_source_t *create(const std::vector<std::string> &paths, const std::string &extra);

	/* Ticks the source every 10 ms until the check holds; false when it
	 * never does (a dead pipeline, not a slow one). */
	bool wait_until(vek_source_t *source, const std::function<bool()> &check);
	/* One tick at the current time. */
	void tick(vek_source_t *source);

	/* The frame the source shows now, if any. */
	bool current_frame(vek_source_t *source, FrameSeen *out);

	std::vector<FrameSeen> frames();
	std::vector<float> samples();
	int media_ended();

	std::vector<vek_source_t *> sources;

      private:
	static void capture(void *param, vek_source_t *, const struct audio_data *data, bool);
	static void on_ended(void *param, calldata_t *);

	std::mutex mutex;
	std::vector<FrameSeen> seen;
	std::vector<float> audio;
	int ended = 0;
	uint64_t last_tick = 0;
};


} // namespace vlc_test
