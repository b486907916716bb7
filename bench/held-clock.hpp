#pragma once
/* A clock for the core's graphics thread that holds it in its first sleep
 * until released, so that only the bench ticks and draws. Install it with
 * vek_video_set_clock before the video reset; release it before shutdown. */

#include <util/platform.h>
#include <vek-internal.h>

#include <condition_variable>
#include <mutex>

struct HeldClock {
	std::mutex mutex;
	std::condition_variable cond;
	bool released = false;

	static uint64_t now(void *) { return os_gettime_ns(); }
	static bool sleep_to(void *param, uint64_t)
	{
		auto *self = static_cast<HeldClock *>(param);
		std::unique_lock lock(self->mutex);
		self->cond.wait(lock, [&] { return self->released; });
		return true;
	}
	void release()
	{
		std::lock_guard lock(mutex);
		released = true;
		cond.notify_all();
	}
	struct vek_video_clock clock() { return {now, sleep_to, this}; }
};
