#include <gtest/gtest.h>

#include <callback/proc.h>
#include <callback/signal.h>

#include "log-capture.h"

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <pthread.h>

/* This executable replaces pthread_mutex_init so that a chosen call fails;
 * the core resolves it here (the executable exports its symbols). */

namespace
{

std::atomic<int> countdown{-1};

/* the n-th mutex creation from now (0 = the next one) fails */
void fail_mutex_init(int n)
{
	countdown = n;
}

} // namespace

extern "C" int pthread_mutex_init(pthread_mutex_t *mutex, const pthread_mutexattr_t *attr)
{
	using init_fn = int (*)(pthread_mutex_t *, const pthread_mutexattr_t *);
	static init_fn real = (init_fn)dlsym(RTLD_NEXT, "pthread_mutex_init");

	if (countdown.load() >= 0 && countdown.fetch_sub(1) == 0)
		return EAGAIN;
	return real(mutex, attr);
}

TEST(SignalFaults, SignalWhoseLockCannotBeMadeIsNotAdded)
{
	LogCapture log;
	signal_handler_t *handler = signal_handler_create();
	ASSERT_NE(handler, nullptr);

	fail_mutex_init(0);
	EXPECT_FALSE(signal_handler_add(handler, "void test(int n)"));
	EXPECT_TRUE(log.contains("Could not create signal"));

	signal_handler_connect(
	    handler, "test", [](void *, calldata_t *) {}, nullptr);
	EXPECT_TRUE(log.contains("signal_handler_connect: signal 'test' not found"));

	/* nothing half-made stays behind: the name can be declared again */
	EXPECT_TRUE(signal_handler_add(handler, "void test(int n)"));
	signal_handler_destroy(handler);
}

TEST(SignalFaults, HandlersWhoseLocksCannotBeMadeAreNotCreated)
{
	LogCapture log;
	fail_mutex_init(0);
	EXPECT_EQ(signal_handler_create(), nullptr);
	EXPECT_TRUE(log.contains("Couldn't create signal handler mutex!"));

	fail_mutex_init(1);
	EXPECT_EQ(signal_handler_create(), nullptr);
	EXPECT_TRUE(log.contains("Couldn't create signal handler global callbacks mutex!"));

	fail_mutex_init(0);
	EXPECT_EQ(proc_handler_create(), nullptr);
	EXPECT_TRUE(log.contains("Couldn't create proc_handler mutex"));
	countdown = -1;
}
