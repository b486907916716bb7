/*
 * Sets up a recursive pthread mutex by way of a short-lived attribute object.
 */
#include "mutex.h"
#include "base.h"

#include <cerrno>

int mutex_init_recursive(pthread_mutex_t *mutex)
{
	if (!mutex) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", "mutex_init_recursive", "mutex");
		return EINVAL;
	}

	pthread_mutexattr_t attr;
	int ret = pthread_mutexattr_init(&attr);
	if (ret)
		return ret;

	ret = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
	if (!ret)
		ret = pthread_mutex_init(mutex, &attr);

	// The mutex does not need the attributes once it is initialised.
	pthread_mutexattr_destroy(&attr);
	return ret;
}
