#pragma once

/* Wait objects and thread naming. Threads and mutexes themselves come from
 * POSIX threads. */

#include "c99defs.h"

#include <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the event calls. They are part of the interface and are not
 * this system's errno values (a timeout is 138 here, not ETIMEDOUT). */
#define OS_EVENT_EINVAL 22
#define OS_EVENT_ETIMEDOUT 138
#define OS_EVENT_EAGAIN 11

struct os_event_data;
typedef struct os_event_data os_event_t;

enum os_event_type {
	OS_EVENT_TYPE_AUTO = 0,
	OS_EVENT_TYPE_MANUAL = 1,
};

EXPORT int os_event_init(os_event_t **event, enum os_event_type type);
EXPORT void os_event_destroy(os_event_t *event);
EXPORT int os_event_wait(os_event_t *event);
EXPORT int os_event_timedwait(os_event_t *event, uint32_t milliseconds);
EXPORT int os_event_try(os_event_t *event);
EXPORT int os_event_signal(os_event_t *event);
EXPORT void os_event_reset(os_event_t *event);

struct os_sem_data;
typedef struct os_sem_data os_sem_t;

EXPORT int os_sem_init(os_sem_t **sem, int value);
EXPORT void os_sem_destroy(os_sem_t *sem);
EXPORT int os_sem_post(os_sem_t *sem);
EXPORT int os_sem_wait(os_sem_t *sem);

EXPORT void os_set_thread_name(const char *name);

#ifdef __cplusplus
}
#endif
