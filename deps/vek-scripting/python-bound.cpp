/* Bounds on Python calls: a watchdog thread raises KeyboardInterrupt in a
 * call that ran past its bound, with the interpreter's own asynchronous
 * exception, and again while the script goes on (a script's handlers of
 * Exception do not catch it; a bare except may, once each time). Python
 * gives the interpreter lock up between instructions, so the watchdog
 * gets it from a looping script; code that never gives it up cannot be
 * interrupted. */

#include "python-runtime.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

namespace
{

/* How often a call past its bound is told again, and the longest the
 * watchdog sleeps while calls come. */
constexpr uint64_t repeat_ns = 100000000ULL;
/* Without a call for this long the watchdog sleeps until the next one
 * wakes it. Waking it for every call cost a system call and a thread
 * switch per script tick. */
constexpr uint64_t idle_after_ns = 1000000000ULL;

/* Guards the running bounded calls and the stop flag; taken after the
 * interpreter lock, never around it. */
std::mutex bound_mutex;
std::condition_variable bound_cond;
std::vector<python_bound_call *> running;
std::thread watchdog;
bool stopping = false;
uint64_t last_call = 0; /* the newest call's start */
bool idle_wait = false; /* the watchdog sleeps until a call wakes it */

/* The calls due now; their next look moved on. */
std::vector<python_bound_call *> take_due(uint64_t now, uint64_t *next)
{
	std::vector<python_bound_call *> due;
	*next = UINT64_MAX;
	for (python_bound_call *call : running) {
		if (call->deadline <= now) {
			due.push_back(call);
			call->due = true;
			call->deadline = now + repeat_ns;
		}
		*next = std::min(*next, call->deadline);
	}
	return due;
}

void watch()
{
	os_set_thread_name("scripting: python bound");
	std::unique_lock lock(bound_mutex);
	while (!stopping) {
		uint64_t next;
		const uint64_t now = os_gettime_ns();
		if (take_due(now, &next).empty()) {
			if (next == UINT64_MAX && now - last_call > idle_after_ns) {
				idle_wait = true;
				bound_cond.wait(lock);
				idle_wait = false;
			} else {
				const uint64_t until = std::min(next, now + repeat_ns);
				bound_cond.wait_for(lock, std::chrono::nanoseconds(until - now));
			}
			continue;
		}
		lock.unlock();
		/* the looping thread lets the interpreter lock go within its
		 * switch interval */
		PyGILState_STATE gil = py.PyGILState_Ensure();
		lock.lock();
		/* only calls still running: an exception set after the call
		 * ended would hit whatever runs next on that thread */
		for (python_bound_call *call : running) {
			if (!call->due)
				continue;
			py.PyThreadState_SetAsyncExc(call->thread, *py.PyExc_KeyboardInterrupt);
			call->due = false;
			call->told = true;
		}
		lock.unlock();
		py.PyGILState_Release(gil);
		lock.lock();
	}
}

} // namespace

bool python_call_stopped(struct python_script_state *data, python_bound_call *call)
{
	if (!call || !call->ran_over())
		return false;
	if (!data || data->runaway)
		return true;
	data->runaway = true;
	scripting_log_line(&data->base, LOG_ERROR,
			   "Script '%s' ran longer than %d s on the graphics thread and was "
			   "stopped; the graphics thread calls it no more until it is reloaded",
			   data->base.file.text, (int)(python_graphics_limit_ns / 1000000000ULL));
	return true;
}

void python_graphics_call_ended(struct python_script_state *data, python_bound_call *call,
				uint64_t start)
{
	if (!python_call_stopped(data, call) && !data->runaway &&
	    scripting_note_graphics_call(&data->base, &data->overrun, start))
		data->runaway = true;
}

python_bound_call::python_bound_call(uint64_t limit_ns)
    : thread((unsigned long)pthread_self()), deadline(os_gettime_ns() + limit_ns)
{
	std::lock_guard lock(bound_mutex);
	running.push_back(this);
	last_call = deadline - limit_ns;
	/* otherwise the watchdog looks within repeat_ns */
	if (idle_wait)
		bound_cond.notify_all();
}

python_bound_call::~python_bound_call()
{
	std::lock_guard lock(bound_mutex);
	std::erase(running, this);
	/* one that came too late for the call must not reach the next one */
	if (told)
		py.PyThreadState_SetAsyncExc(thread, nullptr);
}

bool python_bound_call::ran_over()
{
	std::lock_guard lock(bound_mutex);
	return told;
}

void python_bound_start(void)
{
	std::lock_guard lock(bound_mutex);
	stopping = false;
	watchdog = std::thread(watch);
}

void python_bound_stop(void)
{
	{
		std::lock_guard lock(bound_mutex);
		if (!watchdog.joinable())
			return;
		stopping = true;
		bound_cond.notify_all();
	}
	watchdog.join();
}
