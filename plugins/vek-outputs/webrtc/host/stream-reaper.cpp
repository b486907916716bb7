/*
 * Runs posted tasks one after another on a single detached thread, started by the first post. The
 * mutex guards the queue and both flags, and drain waits on them until no work is left.
 */
#include "stream-reaper.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace stream_reaper
{
namespace
{

struct Reaper {
	std::mutex mutex;
	std::condition_variable wake, idle;
	std::deque<std::function<void()>> tasks;
	bool busy = false;
	bool started = false;

	void run()
	{
		pthread_setname_np(pthread_self(), "webrtc-owner");
		std::unique_lock<std::mutex> lock(mutex);
		for (;;) {
			wake.wait(lock, [this] { return !tasks.empty(); });
			std::function<void()> task = std::move(tasks.front());
			tasks.pop_front();
			busy = true;
			// Unlocked while the task runs, so the task itself may post another one.
			lock.unlock();
			task();
			// Destroys the task's captures before busy is cleared, so drain also waits for their
			// destructors.
			task = nullptr;
			lock.lock();
			busy = false;
			if (tasks.empty())
				idle.notify_all();
		}
	}
};

/* Never destroyed: the thread is detached and may still wait at exit. */
Reaper &reaper()
{
	static Reaper *r = new Reaper;
	return *r;
}

} // namespace

void post(std::function<void()> task)
{
	Reaper &r = reaper();
	std::lock_guard<std::mutex> lock(r.mutex);
	if (!r.started) {
		r.started = true;
		std::thread([&r] { r.run(); }).detach();
	}
	r.tasks.push_back(std::move(task));
	r.wake.notify_one();
}

void drain()
{
	Reaper &r = reaper();
	std::unique_lock<std::mutex> lock(r.mutex);
	r.idle.wait(lock, [&r] { return r.tasks.empty() && !r.busy; });
}

} // namespace stream_reaper
