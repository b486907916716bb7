#pragma once

/* The core's own count of frame intervals and of those it missed, taken at
 * every frame the graphics thread renders: whether video kept ticking while
 * a source worked, told in frames rather than in the test's own times. */

#include <vek.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace frame_pace
{

/* What a test of long work may ask of the video on a shared machine, in
 * intervals at 30 frames a second: work held on the graphics thread, the
 * fault such a test guards against, stops the video for many seconds, while
 * a busy machine's slower drawing only stretches the figures, which the
 * text benchmark measures. */
constexpr uint32_t shown_within = 300; /* ten seconds */
constexpr uint32_t stall_at_most = 90; /* three seconds */

struct Sample {
	uint32_t total, lagged;
};

/* Records a sample at each rendered frame while attached. */
class Recorder
{
      public:
	Recorder() { vek_add_main_render_callback(&Recorder::rendered, this); }
	~Recorder() { vek_remove_main_render_callback(&Recorder::rendered, this); }
	Recorder(const Recorder &) = delete;
	Recorder &operator=(const Recorder &) = delete;

	std::vector<Sample> samples()
	{
		std::lock_guard lock(mutex_);
		return samples_;
	}

	/* The most intervals between two frames rendered one after the other:
	 * work held on the graphics thread stops the video for its whole
	 * length, while drawing that is merely slow on a busy machine only
	 * spaces the frames out. */
	uint32_t longest_stall()
	{
		const std::vector<Sample> s = samples();
		uint32_t longest = 0;
		for (size_t i = 1; i < s.size(); i++)
			longest = std::max(longest, s[i].total - s[i - 1].total);
		return longest;
	}

      private:
	static void rendered(void *param, uint32_t, uint32_t)
	{
		auto *self = static_cast<Recorder *>(param);
		std::lock_guard lock(self->mutex_);
		self->samples_.push_back({vek_get_total_frames(), vek_get_lagged_frames()});
	}

	std::mutex mutex_;
	std::vector<Sample> samples_;
};

/* Waits until done() holds, checking every few milliseconds, while at most
 * `intervals` frame intervals pass (the core counts the missed ones too);
 * the intervals waited, or none when it never held. */
inline std::optional<uint32_t> wait_frames(uint32_t intervals, const std::function<bool()> &done)
{
	const uint32_t start = vek_get_total_frames();
	for (;;) {
		if (done())
			return vek_get_total_frames() - start;
		if (vek_get_total_frames() - start > intervals)
			return std::nullopt;
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
}

/* Lets `intervals` frame intervals pass. */
inline void pass_frames(uint32_t intervals)
{
	const uint32_t start = vek_get_total_frames();
	while (vek_get_total_frames() - start < intervals)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

} // namespace frame_pace
