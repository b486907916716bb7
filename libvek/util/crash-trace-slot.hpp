#pragma once

/* The hand-over of one thread's stack trace during a crash report: the
 * crashed thread asks a thread by id, that thread claims the request in its
 * signal handler, walks its stack and marks it done. Id and state share one
 * atomic word, so that a late answer of a thread asked before (and given up
 * on) can never claim the request meant for the next one. Lock-free and
 * async-signal-safe. */

#include <atomic>
#include <cstdint>
#include <sys/types.h>

namespace vek_crash
{

class trace_slot
{
      public:
	enum state : uint32_t { idle, requested, busy, done, cancelled };

	/* The crashed thread: asks the thread tid. */
	void request(pid_t tid) { word.store(pack(tid, requested)); }

	/* The crashed thread: back to idle when the signal could not be sent. */
	void reset() { word.store(pack(0, idle)); }

	/* The asked thread, in its signal handler: true when the request is
	 * its own and still open; it then owns the trace record. */
	bool claim(pid_t self)
	{
		uint64_t expected = pack(self, requested);
		return word.compare_exchange_strong(expected, pack(self, busy));
	}

	/* The asked thread, after writing the trace record. */
	void finish(pid_t self) { word.store(pack(self, done)); }

	/* The crashed thread: gives up on tid unless it has begun. */
	bool cancel(pid_t tid)
	{
		uint64_t expected = pack(tid, requested);
		return word.compare_exchange_strong(expected, pack(tid, cancelled));
	}

	/* The state of the request to tid; idle when the slot holds another. */
	state current(pid_t tid) const
	{
		uint64_t value = word.load();
		if ((pid_t)(uint32_t)(value >> 32) != tid)
			return idle;
		return (state)(uint32_t)value;
	}

      private:
	static uint64_t pack(pid_t tid, state s) { return (uint64_t)(uint32_t)tid << 32 | s; }

	std::atomic<uint64_t> word{0};
};

} // namespace vek_crash
