/* Invariant: every queued item's callback and event outlive it, which
 * work_queue_cancel guarantees before an owner frees them. */

#include "work-queue.h"

#include <util/threading.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace wasapi
{

namespace
{

constexpr uint32_t capture_queue_id = 1;
constexpr size_t max_waiting = 15;

struct WaitingItem {
	Event *event;
	WorkCallback *callback;
};

struct Queue {
	/* Guards everything below. */
	std::mutex mutex;
	std::condition_variable idle;
	int locks = 0;
	std::thread thread;
	bool stopping = false;
	std::deque<WorkCallback *> ready;
	std::vector<WaitingItem> waiting;
	const void *running_owner = nullptr;
	/* Bumped by a cancel; the thread echoes it when it takes a fresh look,
	 * after which it polls no cancelled event. */
	uint64_t generation = 0;
	uint64_t seen_generation = 0;
	/* Wakes the thread to look at its lists again. */
	Event wake{false};
};

Queue &queue()
{
	static Queue q;
	return q;
}

void serve()
{
	os_set_thread_name("wasapi-audio: work queue");
	Queue &q = queue();
	std::unique_lock lock(q.mutex);
	while (!q.stopping) {
		q.seen_generation = q.generation;
		q.idle.notify_all();
		if (!q.ready.empty()) {
			WorkCallback *cb = q.ready.front();
			q.ready.pop_front();
			q.running_owner = cb->Owner();
			lock.unlock();
			cb->Invoke();
			lock.lock();
			q.running_owner = nullptr;
			continue;
		}

		Event *events[max_waiting + 1] = {&q.wake};
		size_t count = 1;
		for (const WaitingItem &item : q.waiting)
			events[count++] = item.event;
		std::vector<WaitingItem> snapshot = q.waiting;
		lock.unlock();
		const int index = wait_any(events, count, wait_infinite);
		lock.lock();
		if (index <= 0)
			continue;
		const WaitingItem fired = snapshot[(size_t)index - 1];
		auto it =
		    std::find_if(q.waiting.begin(), q.waiting.end(), [&](const WaitingItem &w) {
			    return w.event == fired.event && w.callback == fired.callback;
		    });
		/* cancelled while we waited: the event may belong to a freed
		 * owner already */
		if (it == q.waiting.end())
			continue;
		q.waiting.erase(it);
		q.ready.push_back(fired.callback);
	}
}

} // namespace

bool work_queue_lock(uint32_t *queue_id)
{
	Queue &q = queue();
	std::lock_guard lock(q.mutex);
	if (q.locks == 0) {
		if (!q.wake.valid())
			return false;
		q.stopping = false;
		try {
			q.thread = std::thread(serve);
		} catch (...) {
			return false;
		}
	}
	q.locks++;
	*queue_id = capture_queue_id;
	return true;
}

void work_queue_unlock(uint32_t queue_id)
{
	Queue &q = queue();
	std::thread ending;
	{
		std::lock_guard lock(q.mutex);
		if (queue_id != capture_queue_id || q.locks == 0 || --q.locks > 0)
			return;
		q.stopping = true;
		q.ready.clear();
		q.waiting.clear();
		ending = std::move(q.thread);
	}
	q.wake.set();
	ending.join();
	q.wake.reset();
}

bool work_queue_put(uint32_t queue_id, WorkCallback *callback)
{
	Queue &q = queue();
	{
		std::lock_guard lock(q.mutex);
		if (queue_id != capture_queue_id || q.locks == 0)
			return false;
		q.ready.push_back(callback);
	}
	q.wake.set();
	return true;
}

bool work_queue_put_waiting(uint32_t queue_id, Event *event, WorkCallback *callback)
{
	Queue &q = queue();
	{
		std::lock_guard lock(q.mutex);
		if (queue_id != capture_queue_id || q.locks == 0)
			return false;
		/* an item waits once: putting it again while it waits changes nothing */
		for (const WaitingItem &w : q.waiting)
			if (w.event == event && w.callback == callback)
				return true;
		if (q.waiting.size() >= max_waiting)
			return false;
		q.waiting.push_back({event, callback});
	}
	q.wake.set();
	return true;
}

void work_queue_cancel(const void *owner)
{
	Queue &q = queue();
	std::unique_lock lock(q.mutex);
	q.ready.erase(std::remove_if(q.ready.begin(), q.ready.end(),
				     [&](WorkCallback *cb) { return cb->Owner() == owner; }),
		      q.ready.end());
	q.waiting.erase(
	    std::remove_if(q.waiting.begin(), q.waiting.end(),
			   [&](const WaitingItem &w) { return w.callback->Owner() == owner; }),
	    q.waiting.end());
	if (q.locks == 0)
		return;
	const uint64_t generation = ++q.generation;
	q.wake.set();
	q.idle.wait(lock,
		    [&] { return q.running_owner != owner && q.seen_generation >= generation; });
}

} // namespace wasapi
