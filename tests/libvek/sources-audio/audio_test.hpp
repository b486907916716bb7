#pragma once

/* Shared by the source audio tests: a core whose audio thread is held at
 * its first tick, so that the tests run the tick themselves with chosen
 * times, and sources of test kinds pushing blocks of known values. */

#include <gtest/gtest.h>

#include <util/platform.h>
#include <vek-internal.h>

#include <condition_variable>
#include <cstdarg>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace audio_test
{

constexpr uint32_t rate = 48000;
constexpr size_t frames_per_tick = AUDIO_OUTPUT_FRAMES;

inline uint64_t frames_ns(uint64_t frames)
{
	return (uint64_t)((unsigned __int128)frames * 1000000000u / rate);
}

/* The first time at which the frame index (from a start) reaches frames. */
inline uint64_t frames_ns_up(uint64_t frames)
{
	return (uint64_t)(((unsigned __int128)frames * 1000000000u + rate - 1) / rate);
}

inline uint64_t ticks_ns(uint64_t ticks)
{
	return frames_ns(ticks * frames_per_tick);
}

/* Holds the audio thread in its first wait until released; afterwards it
 * paces on the system clock. One per audio output. */
class HeldClock
{
      public:
	HeldClock() : clock_{now, sleep_to, this} {}

	const audio_output_clock *clock() const { return &clock_; }

	void release()
	{
		std::lock_guard lock(mutex_);
		released_ = true;
		cond_.notify_all();
	}

      private:
	static uint64_t now(void *) { return os_gettime_ns(); }
	static void sleep_to(void *param, uint64_t time_ns)
	{
		auto *self = static_cast<HeldClock *>(param);
		{
			std::unique_lock lock(self->mutex_);
			self->cond_.wait(lock, [&] { return self->released_; });
		}
		os_sleepto_ns(time_ns);
	}

	audio_output_clock clock_;
	std::mutex mutex_;
	std::condition_variable cond_;
	bool released_ = false;
};

/* Collects log lines while alive. */
class LogCapture
{
      public:
	LogCapture()
	{
		base_get_log_handler(&old_handler_, &old_param_);
		base_set_log_handler(handler, this);
	}
	~LogCapture() { base_set_log_handler(old_handler_, old_param_); }

	bool has(int level, const std::string &text)
	{
		std::lock_guard lock(mutex_);
		for (const auto &line : lines_)
			if (line.first == level && line.second == text)
				return true;
		return false;
	}

	bool has_prefix(int level, const std::string &prefix)
	{
		std::lock_guard lock(mutex_);
		for (const auto &line : lines_)
			if (line.first == level && line.second.rfind(prefix, 0) == 0)
				return true;
		return false;
	}

      private:
	static void handler(int level, const char *format, va_list args, void *param)
	{
		char buf[1024];
		vsnprintf(buf, sizeof(buf), format, args);
		auto *self = static_cast<LogCapture *>(param);
		std::lock_guard lock(self->mutex_);
		self->lines_.emplace_back(level, buf);
	}

	std::mutex mutex_;
	std::vector<std::pair<int, std::string>> lines_;
	log_handler_t old_handler_ = nullptr;
	void *old_param_ = nullptr;
};

/* The six tracks of one tick, channel by channel. */
struct Tick {
	bool delivered = false;
	uint64_t timestamp = 0;
	float tracks[MAX_AUDIO_MIXES][MAX_AUDIO_CHANNELS][AUDIO_OUTPUT_FRAMES] = {};

	float at(size_t track, size_t channel, size_t frame) const
	{
		return tracks[track][channel][frame];
	}
};

/* Kinds: "audio_input" (pushes what the test hands it), "audio_submix"
 * (the same, as a submix), "audio_composite" (an audio kind rendering
 * composite_value into the tracks asked for, at composite_ts) and
 * "composite" (the same as a composite kind, like a scene). */
void register_audio_kinds();
extern float composite_value;
extern uint64_t composite_ts;

class AudioCore : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		ASSERT_TRUE(vek_startup("en-US", "/tmp/vek-source-audio-test", nullptr));
		register_audio_kinds();
		ASSERT_TRUE(reset_audio(SPEAKERS_STEREO));
		base = os_gettime_ns();
	}

	void TearDown() override
	{
		for (vek_source_t *s : sources)
			vek_source_release(s);
		if (!clocks.empty())
			clocks.back()->release();
		vek_shutdown();
	}

	bool reset_audio(enum speaker_layout speakers, uint32_t max_ms = 0, bool fixed = false)
	{
		if (!clocks.empty())
			clocks.back()->release();
		clocks.push_back(std::make_unique<HeldClock>());
		struct vek_audio_info2 oai = {};
		oai.samples_per_sec = rate;
		oai.speakers = speakers;
		oai.max_buffering_ms = max_ms;
		oai.fixed_buffering = fixed;
		return vek_reset_audio_with_clock(&oai, clocks.back()->clock());
	}

	vek_source_t *make(const char *id = "audio_input", const char *name = "input")
	{
		vek_source_t *s = vek_source_create(id, name, nullptr, nullptr);
		EXPECT_NE(s, nullptr);
		sources.push_back(s);
		return s;
	}

	/* A block of constant values, one per channel, as float planar. */
	static void push(vek_source_t *source, uint64_t ts, const std::vector<float> &values,
			 uint32_t frames = AUDIO_OUTPUT_FRAMES)
	{
		std::vector<std::vector<float>> planes;
		for (float v : values)
			planes.emplace_back(frames, v);
		struct vek_source_audio audio = {};
		for (size_t ch = 0; ch < planes.size(); ch++)
			audio.data[ch] = reinterpret_cast<const uint8_t *>(planes[ch].data());
		audio.frames = frames;
		audio.format = AUDIO_FORMAT_FLOAT_PLANAR;
		audio.speakers = (enum speaker_layout)values.size();
		audio.samples_per_sec = rate;
		audio.timestamp = ts;
		vek_source_output_audio(source, &audio);
	}

	/* Runs the core's tick number index of a run that began at origin;
	 * like the audio output, each tick ends where the next one starts. */
	std::unique_ptr<Tick> tick_at(uint64_t origin, uint64_t index, uint32_t mixers = 0x3F)
	{
		auto result = std::make_unique<Tick>();
		struct audio_output_data mixes[MAX_AUDIO_MIXES] = {};
		const size_t channels = audio_output_get_channels(vek_get_audio());
		for (size_t m = 0; m < MAX_AUDIO_MIXES; m++)
			for (size_t ch = 0; ch < channels; ch++)
				mixes[m].data[ch] = result->tracks[m][ch];
		result->delivered = core_audio_render_tick(nullptr, origin + ticks_ns(index),
							   origin + ticks_ns(index + 1),
							   &result->timestamp, mixers, mixes);
		return result;
	}

	std::unique_ptr<Tick> tick(uint64_t start, uint32_t mixers = 0x3F)
	{
		return tick_at(start, 0, mixers);
	}

	uint64_t base = 0;
	std::vector<vek_source_t *> sources;
	std::vector<std::unique_ptr<HeldClock>> clocks;
};

} // namespace audio_test
