#pragma once

/* What the video tests share: a running core, video settings, a consumer of
 * raw frames and a clock the graphics thread can be paced by. */

#include <gtest/gtest.h>

#include <vek-internal.h>
#include <test-switches.hpp>
#include <media-io/video-frame.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <mutex>
#include <unistd.h>
#include <string>
#include <vector>

namespace video_test
{

/* Collects log lines as "level:text" while it lives. */
class LogCapture
{
      public:
	LogCapture()
	{
		base_get_log_handler(&old_handler_, &old_param_);
		base_set_log_handler(handler, this);
	}
	~LogCapture() { base_set_log_handler(old_handler_, old_param_); }

	size_t count(int level, const std::string &text)
	{
		std::lock_guard lock(mutex_);
		size_t n = 0;
		for (const std::string &line : lines_)
			if (line == std::to_string(level) + ":" + text)
				n++;
		return n;
	}

	std::vector<std::string> at(int level)
	{
		std::lock_guard lock(mutex_);
		std::vector<std::string> out;
		std::string prefix = std::to_string(level) + ":";
		for (const std::string &line : lines_)
			if (line.rfind(prefix, 0) == 0)
				out.push_back(line.substr(prefix.size()));
		return out;
	}

      private:
	static void handler(int level, const char *fmt, va_list args, void *param)
	{
		char buf[4096];
		vsnprintf(buf, sizeof(buf), fmt, args);
		auto *self = static_cast<LogCapture *>(param);
		std::lock_guard lock(self->mutex_);
		self->lines_.push_back(std::to_string(level) + ":" + buf);
	}

	std::mutex mutex_;
	std::vector<std::string> lines_;
	log_handler_t old_handler_ = nullptr;
	void *old_param_ = nullptr;
};

inline struct vek_video_info video_info(const char *module, uint32_t base_w, uint32_t base_h,
					uint32_t out_w, uint32_t out_h,
					enum video_format format = VIDEO_FORMAT_NV12)
{
	struct vek_video_info ovi = {};
	ovi.graphics_module = module;
	ovi.fps_num = 30;
	ovi.fps_den = 1;
	ovi.base_width = base_w;
	ovi.base_height = base_h;
	ovi.output_width = out_w;
	ovi.output_height = out_h;
	ovi.output_format = format;
	ovi.gpu_conversion = true;
	ovi.colorspace = VIDEO_CS_709;
	ovi.range = VIDEO_RANGE_PARTIAL;
	ovi.scale_type = VEK_SCALE_BICUBIC;
	return ovi;
}

/* One delivered frame, its planes copied out. */
struct Frame {
	uint64_t timestamp;
	std::vector<std::vector<uint8_t>> planes;
	std::vector<uint32_t> linesizes;
};

/* Receives raw frames of a known format and size; keeps the newest ones. */
class FrameSink
{
      public:
	FrameSink(enum video_format format, uint32_t width, uint32_t height, size_t keep = 8)
	    : format_(format), width_(width), height_(height), keep_(keep)
	{
	}

	static void callback(void *param, struct video_data *data)
	{
		static_cast<FrameSink *>(param)->receive(data);
	}

	/* Blocks until n frames in all arrived; false when they did not come
	 * within the wait (a dead pipeline, not a slow one). */
	bool wait_for(size_t n, std::chrono::seconds limit = std::chrono::seconds(60))
	{
		std::unique_lock lock(mutex_);
		return cond_.wait_for(lock, limit, [&] { return received_ >= n; });
	}

	/* Blocks until a frame stamped after ts arrived; false when none came
	 * within the wait. */
	bool wait_after(uint64_t ts, std::chrono::seconds limit = std::chrono::seconds(60))
	{
		std::unique_lock lock(mutex_);
		return cond_.wait_for(
		    lock, limit, [&] { return !timestamps_.empty() && timestamps_.back() > ts; });
	}

	size_t received()
	{
		std::lock_guard lock(mutex_);
		return received_;
	}

	std::vector<Frame> frames()
	{
		std::lock_guard lock(mutex_);
		return frames_;
	}

	std::vector<uint64_t> timestamps()
	{
		std::lock_guard lock(mutex_);
		return timestamps_;
	}

      private:
	void receive(struct video_data *data)
	{
		Frame frame{data->timestamp, {}, {}};
		for (size_t p = 0; p < planes(); p++) {
			size_t rows =
			    p > 0 &&
				    (format_ == VIDEO_FORMAT_I420 || format_ == VIDEO_FORMAT_NV12 ||
				     format_ == VIDEO_FORMAT_I010 || format_ == VIDEO_FORMAT_P010)
				? height_ / 2
				: height_;
			frame.planes.emplace_back(data->data[p],
						  data->data[p] + (size_t)data->linesize[p] * rows);
			frame.linesizes.push_back(data->linesize[p]);
		}

		std::lock_guard lock(mutex_);
		received_++;
		timestamps_.push_back(data->timestamp);
		frames_.push_back(std::move(frame));
		if (frames_.size() > keep_)
			frames_.erase(frames_.begin());
		cond_.notify_all();
	}

	size_t planes() const
	{
		switch (format_) {
		case VIDEO_FORMAT_I420:
		case VIDEO_FORMAT_I444:
		case VIDEO_FORMAT_I010:
			return 3;
		case VIDEO_FORMAT_NV12:
		case VIDEO_FORMAT_P010:
			return 2;
		default:
			return 1;
		}
	}

	enum video_format format_;
	uint32_t width_, height_;
	size_t keep_;
	std::mutex mutex_;
	std::condition_variable cond_;
	size_t received_ = 0;
	std::vector<uint64_t> timestamps_;
	std::vector<Frame> frames_;
};

/* Counts the graphics thread's frames through a tick callback. */
class FrameCounter
{
      public:
	FrameCounter() { vek_add_tick_callback(tick, this); }
	~FrameCounter() { vek_remove_tick_callback(tick, this); }

	size_t frames()
	{
		std::lock_guard lock(mutex_);
		return frames_;
	}

	/* Blocks until n more frames started. */
	bool wait_frames(size_t n)
	{
		std::unique_lock lock(mutex_);
		size_t target = frames_ + n;
		return cond_.wait_for(lock, std::chrono::seconds(60),
				      [&] { return frames_ >= target; });
	}

      private:
	static void tick(void *param, float)
	{
		auto *self = static_cast<FrameCounter *>(param);
		std::lock_guard lock(self->mutex_);
		self->frames_++;
		self->cond_.notify_all();
	}

	std::mutex mutex_;
	std::condition_variable cond_;
	size_t frames_ = 0;
};

/* Parks the graphics thread in its sleep until frames are allowed, so that
 * a test can work on the core's objects alone. */
struct GateClock {
	std::mutex mutex;
	std::condition_variable cond;
	uint64_t now;
	bool open = false;
	bool parked = false;

	explicit GateClock(uint64_t start) : now(start) {}

	static uint64_t now_fn(void *param)
	{
		auto *self = static_cast<GateClock *>(param);
		std::lock_guard lock(self->mutex);
		return self->now;
	}
	static bool sleep_fn(void *param, uint64_t target)
	{
		auto *self = static_cast<GateClock *>(param);
		std::unique_lock lock(self->mutex);
		self->parked = true;
		self->cond.notify_all();
		self->cond.wait(lock, [&] { return self->open; });
		self->parked = false;
		self->now = target;
		return true;
	}
	bool wait_parked()
	{
		std::unique_lock lock(mutex);
		return cond.wait_for(lock, std::chrono::seconds(60), [&] { return parked; });
	}
	void set_open(bool value)
	{
		std::lock_guard lock(mutex);
		open = value;
		cond.notify_all();
	}
	struct vek_video_clock clock() { return {now_fn, sleep_fn, this}; }
};

/* A running core for one test. The log capture outlives it: the log
 * handler may only change while no core thread logs. */
struct Core : ::testing::Test {
	void SetUp() override { ASSERT_TRUE(vek_startup("en-US", nullptr, nullptr)); }
	void TearDown() override { vek_shutdown(); }

	LogCapture log;
};

/* Shuts the parked core down in a child process, since a fault there is a
 * crash: the child ends well when the log then holds that info line once. */
inline void expect_shutdown_in_child(GateClock &gate, LogCapture &log, const std::string &line)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
	    {
		    gate.set_open(true);
		    vek_shutdown();
		    _exit(log.count(LOG_INFO, line) == 1 ? 0 : 3);
	    },
	    ::testing::ExitedWithCode(0), "");
}

/* Rec. 709 limited-range codes of an 8-bit sRGB-encoded colour. */
struct Yuv {
	int y, u, v;
};

inline Yuv rec709_limited(int r, int g, int b)
{
	double rf = r / 255.0, gf = g / 255.0, bf = b / 255.0;
	double y = 0.2126 * rf + 0.7152 * gf + 0.0722 * bf;
	double u = (bf - y) / 1.8556, v = (rf - y) / 1.5748;
	return {(int)(16.0 + 219.0 * y + 0.5), (int)(128.0 + 224.0 * u + 0.5),
		(int)(128.0 + 224.0 * v + 0.5)};
}

} // namespace video_test
