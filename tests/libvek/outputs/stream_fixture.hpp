#pragma once

/* Streams of the test kind "test_stream", with the core's clock and its
 * reconnect wait driven by the test: time moves only when the test sets it,
 * and a wait ends when the test releases it or its event is signalled.
 * Declare the DrivenTime before the outputs it serves and release them
 * first. */

#include "output_fixture.hpp"

#include <gtest/gtest.h>
#include <test-switches.hpp>

#include <cerrno>

namespace output_test
{

class DrivenTime
{
      public:
	DrivenTime()
	{
		instance() = this;
		core_set_clock(now_cb);
		core_set_event_wait(wait_cb);
	}

	~DrivenTime()
	{
		core_set_event_wait(nullptr);
		core_set_clock(nullptr);
		release(1000);
		instance() = nullptr;
	}

	std::atomic<uint64_t> now{1000000000ULL};

	void advance_ms(uint64_t ms) { now += ms * 1000000ULL; }

	/* Waits until n waits have begun; their lengths in ms. */
	std::vector<uint32_t> waits_begun(size_t n)
	{
		std::unique_lock lock(mutex_);
		EXPECT_TRUE(cv_.wait_for(lock, hang_guard, [&] { return waits_.size() >= n; }))
		    << "no reconnect wait";
		return waits_;
	}

	std::vector<uint32_t> waits()
	{
		std::lock_guard lock(mutex_);
		return waits_;
	}

	/* Lets n waits time out. */
	void release(int n = 1)
	{
		std::lock_guard lock(mutex_);
		released_ += n;
		cv_.notify_all();
	}

      private:
	static DrivenTime *&instance()
	{
		static DrivenTime *current = nullptr;
		return current;
	}

	static uint64_t now_cb(void) { return instance()->now.load(); }

	static int wait_cb(os_event_t *event, uint32_t ms)
	{
		DrivenTime &t = *instance();
		std::unique_lock lock(t.mutex_);
		t.waits_.push_back(ms);
		const size_t mine = t.waits_.size();
		t.cv_.notify_all();
		for (;;) {
			if (os_event_try(event) == 0)
				return 0;
			/* what os_event_timedwait answers when the time is up */
			if (t.released_ >= static_cast<int>(mine))
				return OS_EVENT_ETIMEDOUT;
			t.cv_.wait_for(lock, std::chrono::milliseconds(1));
		}
	}

	std::mutex mutex_;
	std::condition_variable cv_;
	std::vector<uint32_t> waits_;
	int released_ = 0;
};

/* The code of the last "stop" signal, -100 without one. */
inline long long last_stop_code(Recording &rec)
{
	long long code = -100;
	for (const Signal &s : rec.signals_copy())
		if (s.name == "stop")
			code = s.code;
	return code;
}

struct Stream : Media {
	vek_encoder_t *venc = nullptr;

	vek_output_t *stream(const char *name, const char *id = "test_stream")
	{
		/* every frame a keyframe: each reaches the output */
		venc = video_encoder("v", R"({"lead":0,"keyint":1})");
		vek_output_t *out = output(name, id);
		vek_output_set_video_encoder(out, venc);
		return out;
	}

	/* After a disconnect: the end-capture thread is done, so that a retry
	 * can begin capture again ("active" reads true while reconnecting). */
	static void wait_capture_ended(vek_output_t *out)
	{
		const auto until = std::chrono::steady_clock::now() + hang_guard;
		while (flag_get(&out->active)) {
			ASSERT_LT(std::chrono::steady_clock::now(), until)
			    << "capture does not end";
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	}

	/* "reconnect_success" comes just before the flag clears. */
	static void wait_reconnected(vek_output_t *out)
	{
		const auto until = std::chrono::steady_clock::now() + hang_guard;
		while (vek_output_reconnecting(out)) {
			ASSERT_LT(std::chrono::steady_clock::now(), until) << "stays reconnecting";
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	}

	/* Stops and waits for the count-th "deactivate" and the end. */
	void stop_run(vek_output_t *out, size_t count)
	{
		vek_output_stop(out);
		ASSERT_TRUE(recording(vek_output_get_name(out))->wait_signal("deactivate", count));
		wait_inactive(out);
	}

	void finish(vek_output_t *out)
	{
		vek_output_release(out);
		vek_encoder_release(venc);
	}
};

} // namespace output_test
