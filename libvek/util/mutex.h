#pragma once

#include "c99defs.h"

#include <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Initialises mutex as a recursive mutex. Returns 0 or the error code of the
 * first step that failed. */
EXPORT int mutex_init_recursive(pthread_mutex_t *mutex);

#ifdef __cplusplus
}
#endif
