/* The deferred-call queue: registrations that must not run on the thread
 * that executes script code (it may hold a core lock that the registration
 * takes) go to one worker thread, which runs them in the order posted. */

#include "scripting-internal.hpp"
#include "scripting-defer.hpp"

#include <pthread.h>

namespace
{

struct deferred_call {
	void (*fn)(void *data);
	void *data;
};
static_assert(sizeof(deferred_call) == 16, "deferred_call is two words");

/* mutex guards calls and stopping; the semaphore counts posts. The worker
 * runs each call with no lock held. */
pthread_mutex_t defer_mutex;
struct ring_buffer calls;
bool stopping = false;
os_sem_t *defer_sem = nullptr;
pthread_t worker;

void *defer_worker(void *)
{
	os_set_thread_name("scripting: defer");
	for (;;) {
		if (os_sem_wait(defer_sem) != 0)
			break;

		pthread_mutex_lock(&defer_mutex);
		if (stopping) {
			pthread_mutex_unlock(&defer_mutex);
			break;
		}
		deferred_call call = {};
		bool have = calls.size >= sizeof(call);
		if (have) {
			ring_buffer_pop_front(&calls, &call, sizeof(call));
			if (!calls.size)
				calls.start_pos = calls.end_pos = 0;
		}
		pthread_mutex_unlock(&defer_mutex);

		if (have)
			call.fn(call.data);
	}
	return nullptr;
}

} // namespace

bool scripting_defer_start(void)
{
	ring_buffer_init(&calls);
	stopping = false;
	if (pthread_mutex_init(&defer_mutex, nullptr) != 0)
		return false;
	if (os_sem_init(&defer_sem, 0) != 0) {
		pthread_mutex_destroy(&defer_mutex);
		return false;
	}
	if (pthread_create(&worker, nullptr, defer_worker, nullptr) != 0) {
		os_sem_destroy(defer_sem);
		defer_sem = nullptr;
		pthread_mutex_destroy(&defer_mutex);
		return false;
	}
	return true;
}

void scripting_defer_stop(void)
{
	pthread_mutex_lock(&defer_mutex);
	stopping = true;
	ring_buffer_free(&calls);
	pthread_mutex_unlock(&defer_mutex);
	os_sem_post(defer_sem);
	pthread_join(worker, nullptr);
	pthread_mutex_destroy(&defer_mutex);
	os_sem_destroy(defer_sem);
	defer_sem = nullptr;
}

void scripting_defer_post(void (*fn)(void *data), void *data)
{
	deferred_call call = {fn, data};
	pthread_mutex_lock(&defer_mutex);
	if (!stopping)
		ring_buffer_push_back(&calls, &call, sizeof(call));
	pthread_mutex_unlock(&defer_mutex);
	os_sem_post(defer_sem);
}

static void signal_event(void *event)
{
	os_event_signal(static_cast<os_event_t *>(event));
}

void scripting_defer_wait(void)
{
	os_event_t *event = nullptr;
	if (os_event_init(&event, OS_EVENT_TYPE_AUTO) != 0)
		return;
	scripting_defer_post(signal_event, event);
	os_event_wait(event);
	os_event_destroy(event);
}
