#include "threading.h"
#include "bmem.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <semaphore.h>

/* An event is a flag guarded by a mutex, with a condition variable on the
 * monotonic clock so that wall-clock jumps do not stretch timed waits. */
struct os_event_data {
	pthread_mutex_t mutex;
	pthread_cond_t cond;
	bool signalled;
	bool manual;
};

int os_event_init(os_event_t **event, enum os_event_type type)
{
	if (!event)
		return -1;

	auto *data = static_cast<os_event_data *>(bmalloc(sizeof(os_event_data)));
	data->signalled = false;
	data->manual = type == OS_EVENT_TYPE_MANUAL;

	pthread_condattr_t attr;
	if (pthread_condattr_init(&attr) != 0) {
		bfree(data);
		return -1;
	}
	bool ok = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 &&
		  pthread_cond_init(&data->cond, &attr) == 0;
	pthread_condattr_destroy(&attr);
	if (!ok) {
		bfree(data);
		return -1;
	}
	if (pthread_mutex_init(&data->mutex, nullptr) != 0) {
		pthread_cond_destroy(&data->cond);
		bfree(data);
		return -1;
	}

	*event = data;
	return 0;
}

void os_event_destroy(os_event_t *event)
{
	if (!event)
		return;
	pthread_mutex_destroy(&event->mutex);
	pthread_cond_destroy(&event->cond);
	bfree(event);
}

/* Called with the mutex held once the event is seen signalled. */
static inline void consume(os_event_t *event)
{
	if (!event->manual)
		event->signalled = false;
}

int os_event_wait(os_event_t *event)
{
	if (!event)
		return OS_EVENT_EINVAL;

	pthread_mutex_lock(&event->mutex);
	int code = 0;
	while (!event->signalled) {
		if (pthread_cond_wait(&event->cond, &event->mutex) != 0) {
			code = OS_EVENT_EINVAL;
			break;
		}
	}
	if (code == 0)
		consume(event);
	pthread_mutex_unlock(&event->mutex);
	return code;
}

static struct timespec deadline_after_ms(uint32_t ms)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	ts.tv_sec += ms / 1000;
	ts.tv_nsec += (long)(ms % 1000) * 1000000L;
	if (ts.tv_nsec >= 1000000000L) {
		ts.tv_sec += 1;
		ts.tv_nsec -= 1000000000L;
	}
	return ts;
}

int os_event_timedwait(os_event_t *event, uint32_t milliseconds)
{
	if (!event)
		return OS_EVENT_EINVAL;

	/* All bits set means "no limit", as for the system wait it stands for. */
	if (milliseconds == UINT32_MAX)
		return os_event_wait(event);

	const struct timespec deadline = deadline_after_ms(milliseconds);

	pthread_mutex_lock(&event->mutex);
	int code = 0;
	while (!event->signalled) {
		int ret = pthread_cond_timedwait(&event->cond, &event->mutex, &deadline);
		if (ret == ETIMEDOUT) {
			code = event->signalled ? 0 : OS_EVENT_ETIMEDOUT;
			break;
		}
		if (ret != 0) {
			code = OS_EVENT_EINVAL;
			break;
		}
	}
	if (code == 0)
		consume(event);
	pthread_mutex_unlock(&event->mutex);
	return code;
}

int os_event_try(os_event_t *event)
{
	if (!event)
		return OS_EVENT_EINVAL;

	pthread_mutex_lock(&event->mutex);
	int code = event->signalled ? 0 : OS_EVENT_EAGAIN;
	if (code == 0)
		consume(event);
	pthread_mutex_unlock(&event->mutex);
	return code;
}

int os_event_signal(os_event_t *event)
{
	if (!event)
		return OS_EVENT_EINVAL;

	pthread_mutex_lock(&event->mutex);
	event->signalled = true;
	/* An auto-reset event releases one waiter per signal. */
	int ret = event->manual ? pthread_cond_broadcast(&event->cond)
				: pthread_cond_signal(&event->cond);
	pthread_mutex_unlock(&event->mutex);
	return ret == 0 ? 0 : OS_EVENT_EINVAL;
}

void os_event_reset(os_event_t *event)
{
	if (!event)
		return;
	pthread_mutex_lock(&event->mutex);
	event->signalled = false;
	pthread_mutex_unlock(&event->mutex);
}

struct os_sem_data {
	sem_t sem;
};

int os_sem_init(os_sem_t **sem, int value)
{
	/* A negative start count is refused, as by the system semaphore. */
	if (!sem || value < 0)
		return -1;

	auto *data = static_cast<os_sem_data *>(bmalloc(sizeof(os_sem_data)));
	if (sem_init(&data->sem, 0, (unsigned int)value) != 0) {
		bfree(data);
		return -1;
	}
	*sem = data;
	return 0;
}

void os_sem_destroy(os_sem_t *sem)
{
	if (!sem)
		return;
	sem_destroy(&sem->sem);
	bfree(sem);
}

int os_sem_post(os_sem_t *sem)
{
	if (!sem)
		return -1;
	/* sem_post refuses with EOVERFLOW past SEM_VALUE_MAX (INT_MAX here). */
	return sem_post(&sem->sem) == 0 ? 0 : -1;
}

int os_sem_wait(os_sem_t *sem)
{
	if (!sem)
		return -1;
	int ret;
	do {
		ret = sem_wait(&sem->sem);
	} while (ret != 0 && errno == EINTR);
	return ret == 0 ? 0 : -1;
}

/* The kernel keeps at most 15 bytes of a thread name; cut on a character
 * boundary so that the stored name stays valid UTF-8. */
void os_set_thread_name(const char *name)
{
	if (!name)
		return;

	char buf[16];
	size_t len = strnlen(name, sizeof(buf));
	if (len >= sizeof(buf)) {
		len = sizeof(buf) - 1;
		while (len > 0 && ((unsigned char)name[len] & 0xC0) == 0x80)
			len--;
	}
	memcpy(buf, name, len);
	buf[len] = 0;
	pthread_setname_np(pthread_self(), buf);
}
