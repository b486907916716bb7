/*
 * Runs queued callbacks on one worker thread per queue. Queuing appends a record under the mutex
 * and then posts the semaphore; the worker takes one post per round, removes one record and runs
 * it. Waiting and destroying use the same path through two special records, wait_marker and
 * stop_task.
 */
#include "task.h"
#include "threading.h"
#include "bmem.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <new>
#include <pthread.h>

namespace
{

struct task_record {
	os_task_t func;
	void *param;
};

std::atomic<int32_t> next_queue_id{1};

thread_local int32_t current_queue_id = 0;
// Set by stop_task on the worker itself, so it needs no lock and ends only that thread's loop.
thread_local bool exit_thread = false;

void wait_marker(void *param);
void stop_task(void *param)
{
	(void)param;
	exit_thread = true;
}

} // namespace

struct os_task_queue {
	pthread_t thread;
	os_sem_t *sem = nullptr;
	int32_t id = 0;
	// True from the queuing of a wait marker until the worker takes it; guarded by the mutex.
	bool waiting = false;
	bool tasks_processed = false;
	os_event_t *wait_event = nullptr;
	std::mutex mutex;
	std::deque<task_record> tasks;
};

namespace
{

void wait_marker(void *param)
{
	auto *tt = static_cast<os_task_queue_t *>(param);
	os_event_signal(tt->wait_event);
}

/* The wait marker and the stop task only run once nothing else is queued:
 * when one comes up first, it goes to the back and the next task runs in its
 * place. Its own semaphore post is taken by a later round. */
task_record next_task(os_task_queue_t *tt)
{
	task_record task = tt->tasks.front();
	tt->tasks.pop_front();

	// The order matters: with the marker first and the stop task behind it, both are deferred in
	// turn and the marker runs first, so the waiter is released before the thread ends.
	for (os_task_t deferred : {wait_marker, stop_task}) {
		if (task.func == deferred && !tt->tasks.empty()) {
			tt->tasks.push_back(task);
			task = tt->tasks.front();
			tt->tasks.pop_front();
		}
	}
	return task;
}

void *worker(void *param)
{
	auto *tt = static_cast<os_task_queue_t *>(param);
	os_set_thread_name("tiny_tubular_task_thread");
	current_queue_id = tt->id;

	while (!exit_thread) {
		if (os_sem_wait(tt->sem) != 0)
			break;

		task_record task;
		{
			// The lock covers only the taking of the record. The task runs unlocked, so it may
			// queue further tasks here.
			std::lock_guard lock(tt->mutex);
			if (tt->tasks.empty())
				continue;
			task = next_task(tt);
			if (tt->waiting) {
				if (task.func == wait_marker)
					tt->waiting = false;
				else
					tt->tasks_processed = true;
			}
		}
		task.func(task.param);
	}
	return nullptr;
}

void free_queue(os_task_queue_t *tt)
{
	os_event_destroy(tt->wait_event);
	os_sem_destroy(tt->sem);
	tt->~os_task_queue();
	bfree(tt);
}

} // namespace

os_task_queue_t *os_task_queue_create(void)
{
	void *mem = bmalloc(sizeof(os_task_queue));
	// bmalloc gives raw memory, while the mutex and deque need their constructors; free_queue
	// therefore calls the destructor by hand before bfree.
	auto *tt = new (mem) os_task_queue();
	/* 0 marks threads that are no queue's worker. */
	do {
		tt->id = ++next_queue_id;
	} while (tt->id == 0);

	// The thread starts last because the worker uses the semaphore and id at once. On failure no
	// worker exists, so nothing has to be joined.
	if (os_sem_init(&tt->sem, 0) != 0 ||
	    os_event_init(&tt->wait_event, OS_EVENT_TYPE_AUTO) != 0 ||
	    pthread_create(&tt->thread, nullptr, worker, tt) != 0) {
		free_queue(tt);
		return nullptr;
	}
	return tt;
}

bool os_task_queue_queue_task(os_task_queue_t *tt, os_task_t task, void *param)
{
	if (!tt)
		return false;
	{
		std::lock_guard lock(tt->mutex);
		tt->tasks.push_back({task, param});
	}
	// Posted after the record is stored, so the woken worker finds it.
	os_sem_post(tt->sem);
	return true;
}

// Must not be called from the queue's own worker, which would block before reaching the marker.
// The result tells whether a task was taken during the wait; one already running does not count.
bool os_task_queue_wait(os_task_queue_t *tt)
{
	if (!tt)
		return false;
	{
		std::lock_guard lock(tt->mutex);
		tt->tasks.push_back({wait_marker, tt});
		tt->waiting = true;
		tt->tasks_processed = false;
	}
	os_sem_post(tt->sem);
	os_event_wait(tt->wait_event);

	std::lock_guard lock(tt->mutex);
	return tt->tasks_processed;
}

bool os_task_queue_inside(os_task_queue_t *tt)
{
	return tt && current_queue_id == tt->id;
}

void os_task_queue_destroy(os_task_queue_t *tt)
{
	if (!tt)
		return;
	// Tasks queued earlier still run before the stop task, and the join ensures the worker has
	// finished with the queue before it is freed.
	os_task_queue_queue_task(tt, stop_task, nullptr);
	pthread_join(tt->thread, nullptr);
	free_queue(tt);
}
