#pragma once

/* Shared by the card module's tests: a core with audio (its thread held), the simulated driver
 * switched on, the module loaded from the runnable tree, and ways to read back what reached a
 * source. */

#include <gtest/gtest.h>

#include <audio_test.hpp>
#include <sdix-driver.hpp>
#include <sdix-sim.h>
#include <util/platform.h>
#include <vek-internal.h>

#include <condition_variable>
#include <cstdarg>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sdix_test
{

namespace sim = sdix_sim;

/* A small 59.94 mode; picture tests need no more. */
sim::Mode small_mode(const wchar_t *name = L"Small p59.94",
		     BMDDisplayMode code = bmdModeHD1080p5994, long width = 64, long height = 36);

/* A card with one small input and output mode, persistent id `pid`. */
sim::Device card(const wchar_t *name, int64_t pid);

/* Collects formatted log lines while alive. */
class LogLines
{
      public:
	LogLines();
	~LogLines();
	bool has(int level, const std::string &text);
	size_t count(const std::string &text);

      private:
	static void handler(int level, const char *format, va_list args, void *param);
	std::mutex mutex_;
	std::vector<std::pair<int, std::string>> lines_;
	log_handler_t old_handler_ = nullptr;
	void *old_param_ = nullptr;
};

struct QueuedFrame {
	enum video_format format;
	uint32_t width, height, linesize;
	bool full_range;
	uint64_t timestamp;
	float color_matrix[16];
	std::vector<uint8_t> plane;
	const uint8_t *pixel(uint32_t x, uint32_t y, uint32_t bpp) const
	{
		return plane.data() + (size_t)y * linesize + (size_t)x * bpp;
	}
};

struct TappedAudio {
	uint64_t timestamp;
	uint32_t frames;
	std::vector<std::vector<float>> channels;
};

class SdixCore : public ::testing::Test
{
      protected:
	void SetUp() override;
	void TearDown() override;

	/* Starts the core (no audio with SPEAKERS_UNKNOWN) and loads the
	 * module; false when the load failed. */
	bool start(bool installed = true, enum speaker_layout speakers = SPEAKERS_7POINT1);

	/* A source with those settings, `extra` applied over them. */
	vek_source_t *create(const char *json, const char *extra = nullptr);
	/* Settings of video sources apply at the next tick: the test ticks. */
	static void settle(vek_source_t *source);
	static void update(vek_source_t *source, const char *json);
	/* The frames queued on the source so far, oldest first. */
	static std::vector<QueuedFrame> frames(vek_source_t *source);
	/* Audio blocks as the core converted them (float planes). */
	std::vector<TappedAudio> audio();
	void tap(vek_source_t *source);
	std::vector<vek_source_cea_708> captions_meta();
	std::vector<std::vector<uint8_t>> captions();
	void listen_captions(vek_source_t *source);

	bool started = false;
	std::vector<vek_source_t *> sources;
	std::vector<vek_source_t *> filters;
	std::mutex tapMutex;
	std::vector<TappedAudio> tapped;
	std::vector<std::vector<uint8_t>> caption_data;
	std::vector<vek_source_cea_708> caption_meta;

      private:
	std::unique_ptr<audio_test::HeldClock> clock_;
	static struct audio_data *filter_audio(void *data, struct audio_data *audio);
	static void on_caption(void *param, vek_source_t *, const struct vek_source_cea_708 *c);
};

} // namespace sdix_test
