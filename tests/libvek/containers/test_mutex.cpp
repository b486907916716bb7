/*
 * Checks that mutex_init_recursive() makes a mutex its owner can lock again, and that it refuses
 * null with an error and a log line.
 */
#include <gtest/gtest.h>

#include <vek.h>

#include "log_capture.hpp"

#include <cerrno>

TEST(MutexInitRecursive, SameThreadLocksTwice)
{
	pthread_mutex_t mutex;
	ASSERT_EQ(mutex_init_recursive(&mutex), 0);
	ASSERT_EQ(pthread_mutex_lock(&mutex), 0);
	// A plain mutex would report EBUSY here; the recursive one counts a second lock, hence two
	// unlocks.
	EXPECT_EQ(pthread_mutex_trylock(&mutex), 0);
	EXPECT_EQ(pthread_mutex_unlock(&mutex), 0);
	EXPECT_EQ(pthread_mutex_unlock(&mutex), 0);
	/* a plain mutex would not know it is unlocked by now */
	EXPECT_EQ(pthread_mutex_unlock(&mutex), EPERM);
	EXPECT_EQ(pthread_mutex_destroy(&mutex), 0);
}

TEST(MutexInitRecursive, NullIsRefused)
{
	LogCapture log;
	EXPECT_EQ(mutex_init_recursive(nullptr), EINVAL);
	EXPECT_EQ(log.lines, "400:mutex_init_recursive: Null 'mutex' parameter;");
}
