/*
 * Tests the events, semaphores and thread names of util/threading.h. Return codes are compared as
 * plain numbers: for an event that is not signalled, try gives 11 and an expired timed wait gives
 * 138. Tests with a second thread make no assumption about who runs first, since a signal or post
 * made early is kept until a waiter takes it. They join their threads before the event or
 * semaphore is destroyed.
 */
#include <gtest/gtest.h>

#include <util/threading.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace
{

struct Event {
	os_event_t *ev = nullptr;
	// Takes an int and casts it, so that a test can also pass a value outside the enum.
	explicit Event(int type) { EXPECT_EQ(os_event_init(&ev, (enum os_event_type)type), 0); }
	~Event() { os_event_destroy(ev); }
};

} // namespace

TEST(Event, AutoResetIsConsumedByOneSuccessfulWait)
{
	Event e(OS_EVENT_TYPE_AUTO);
	EXPECT_EQ(os_event_try(e.ev), 11);
	EXPECT_EQ(os_event_signal(e.ev), 0);
	EXPECT_EQ(os_event_try(e.ev), 0);
	EXPECT_EQ(os_event_try(e.ev), 11);

	os_event_signal(e.ev);
	EXPECT_EQ(os_event_wait(e.ev), 0);
	// The wait above used up the signal, so even a zero limit expires.
	EXPECT_EQ(os_event_timedwait(e.ev, 0), 138);

	os_event_signal(e.ev);
	EXPECT_EQ(os_event_timedwait(e.ev, 0), 0);
	EXPECT_EQ(os_event_try(e.ev), 11);

	// A reset discards a signal nobody has taken yet.
	os_event_signal(e.ev);
	os_event_reset(e.ev);
	EXPECT_EQ(os_event_try(e.ev), 11);
}

TEST(Event, ManualResetStaysSignalledUntilReset)
{
	Event e(OS_EVENT_TYPE_MANUAL);
	os_event_signal(e.ev);
	EXPECT_EQ(os_event_try(e.ev), 0);
	EXPECT_EQ(os_event_wait(e.ev), 0);
	EXPECT_EQ(os_event_timedwait(e.ev, 10), 0);
	os_event_reset(e.ev);
	EXPECT_EQ(os_event_try(e.ev), 11);
	EXPECT_EQ(os_event_timedwait(e.ev, 1), 138);
}

TEST(Event, UnknownTypeMakesAnAutoResetEvent)
{
	Event e(5);
	os_event_signal(e.ev);
	// One signal satisfies one try and the next fails, which is what tells this event from a
	// manual one.
	EXPECT_EQ(os_event_try(e.ev), 0);
	EXPECT_EQ(os_event_try(e.ev), 11);
}

TEST(Event, NullHandlesGiveTheInvalidCode)
{
	EXPECT_EQ(os_event_signal(nullptr), 22);
	EXPECT_EQ(os_event_wait(nullptr), 22);
	EXPECT_EQ(os_event_timedwait(nullptr, 5), 22);
	EXPECT_EQ(os_event_try(nullptr), 22);
	os_event_reset(nullptr);
	os_event_destroy(nullptr);
	EXPECT_EQ(os_event_init(nullptr, OS_EVENT_TYPE_AUTO), -1);
}

/* A waiter blocked in a timed wait with a long limit is released by a signal
 * from another thread: the result, not the time taken, shows it. */
TEST(Event, SignalFromAnotherThreadEndsATimedWait)
{
	Event e(OS_EVENT_TYPE_AUTO);
	std::atomic<int> result{-1};
	std::thread waiter([&] { result = os_event_timedwait(e.ev, 60000); });
	os_event_signal(e.ev);
	waiter.join();
	EXPECT_EQ(result.load(), 0);
	EXPECT_EQ(os_event_try(e.ev), 11);
}

TEST(Event, AutoResetReleasesOneWaiterPerSignal)
{
	Event e(OS_EVENT_TYPE_AUTO);
	std::atomic<int> woken{0};
	auto wait = [&] {
		if (os_event_wait(e.ev) == 0)
			woken++;
	};
	std::thread a(wait), b(wait);

	// Either thread may take this signal. The other stays blocked, so the count must stop at 1
	// until the second signal, without which one of the joins would never return.
	os_event_signal(e.ev);
	while (woken.load() == 0)
		std::this_thread::yield();
	/* The one signal was taken by the waiter it released. */
	EXPECT_EQ(os_event_try(e.ev), 11);
	EXPECT_EQ(woken.load(), 1);

	os_event_signal(e.ev);
	a.join();
	b.join();
	EXPECT_EQ(woken.load(), 2);
	EXPECT_EQ(os_event_try(e.ev), 11);
}

TEST(Semaphore, CountsPostsAndWaits)
{
	os_sem_t *sem = nullptr;
	ASSERT_EQ(os_sem_init(&sem, 2), 0);
	EXPECT_EQ(os_sem_wait(sem), 0);
	EXPECT_EQ(os_sem_wait(sem), 0);

	/* The count is 0 now: a third wait only ends after a post. */
	std::atomic<bool> taken{false};
	std::thread waiter([&] { taken = os_sem_wait(sem) == 0; });
	EXPECT_EQ(os_sem_post(sem), 0);
	waiter.join();
	EXPECT_TRUE(taken.load());

	os_sem_destroy(sem);
}

TEST(Semaphore, RefusesNullHandlesANegativeStartAndOverflow)
{
	EXPECT_EQ(os_sem_post(nullptr), -1);
	EXPECT_EQ(os_sem_wait(nullptr), -1);
	os_sem_destroy(nullptr);

	os_sem_t *sem = nullptr;
	// A refused start value must leave the caller's pointer null.
	EXPECT_EQ(os_sem_init(&sem, -1), -1);
	EXPECT_EQ(sem, nullptr);

	// One below the largest 32-bit signed value: the first post reaches 2147483647 and the second
	// has no room, so it is refused.
	ASSERT_EQ(os_sem_init(&sem, 2147483646), 0);
	EXPECT_EQ(os_sem_post(sem), 0);
	EXPECT_EQ(os_sem_post(sem), -1);
	os_sem_destroy(sem);
}

TEST(ThreadName, IsSetAndCutOnACharacterBoundary)
{
	struct Case {
		const char *name;
		const char *expected;
	};
	// A name has room for 15 bytes and a terminator, so the second case is cut after
	// "tiny_tubular_ta". In the third, the two-byte letter would end at byte 16 and is dropped
	// whole, leaving 14.
	const Case cases[] = {
	    {"short", "short"},
	    {"tiny_tubular_task_thread", "tiny_tubular_ta"},
	    /* 14 ASCII bytes then a two-byte letter that would be split */
	    {"abcdefghijklmn\xc3\xa9xyz", "abcdefghijklmn"},
	};
	for (const Case &c : cases) {
		char name[16] = {};
		// Each case names a new thread, which reads its own name back before it ends, so the test
		// runner's thread keeps its name.
		std::thread t([&] {
			os_set_thread_name(c.name);
			pthread_getname_np(pthread_self(), name, sizeof(name));
		});
		t.join();
		EXPECT_STREQ(name, c.expected) << c.name;
	}
}
