/* The capture code's events and its work queue. */

#include <win-events.h>
#include <work-queue.h>

#include <gtest/gtest.h>

#include <atomic>
#include <util/platform.h>

using namespace wasapi;

TEST(CaptureEvents, TheLowestSetAnswersAndOnlyItsAutoResetIsConsumed)
{
	Event manual(true), automatic(false), later(false);
	Event *set[] = {&manual, &automatic, &later};

	EXPECT_EQ(wait_any(set, 3, 0), wait_timeout);

	later.set();
	automatic.set();
	EXPECT_EQ(wait_any(set, 3, 0), 1);
	EXPECT_FALSE(automatic.is_set());
	EXPECT_TRUE(later.is_set());

	manual.set();
	EXPECT_EQ(wait_any(set, 3, 0), 0);
	EXPECT_EQ(wait_any(set, 3, wait_infinite), 0); /* stays set */
	manual.reset();
	EXPECT_EQ(wait_any(set, 3, 0), 2);
	EXPECT_EQ(wait_any(set, 3, 0), wait_timeout);

	/* several sets before one wait are one signal */
	automatic.set();
	automatic.set();
	EXPECT_EQ(wait_one(&automatic, 0), 0);
	EXPECT_EQ(wait_one(&automatic, 0), wait_timeout);
}

namespace
{

class Counting final : public WorkCallback
{
      public:
	explicit Counting(const void *owner) : owner_(owner) {}
	void Invoke() override { runs++; }
	const void *Owner() const override { return owner_; }
	std::atomic<int> runs{0};

      private:
	const void *owner_;
};

bool wait_runs(const Counting &c, int n)
{
	for (int i = 0; i < 1000 && c.runs < n; i++)
		os_sleep_ms(5);
	return c.runs == n;
}

} // namespace

TEST(CaptureWorkQueue, RunsPutAndWaitingItemsUntilCancelled)
{
	uint32_t id = 0;
	ASSERT_TRUE(work_queue_lock(&id));
	int owner_a, owner_b;
	Counting put(&owner_a), waiting(&owner_a), other(&owner_b);
	Event ready(false), never(false);

	EXPECT_TRUE(work_queue_put(id, &put));
	EXPECT_TRUE(wait_runs(put, 1));

	/* waiting twice is waiting once; the item runs once its event is set */
	EXPECT_TRUE(work_queue_put_waiting(id, &ready, &waiting));
	EXPECT_TRUE(work_queue_put_waiting(id, &ready, &waiting));
	EXPECT_TRUE(work_queue_put_waiting(id, &never, &other));
	ready.set();
	EXPECT_TRUE(wait_runs(waiting, 1));
	EXPECT_FALSE(ready.is_set()); /* consumed by the queue */

	/* a cancelled item never runs, even when its event is set afterwards */
	EXPECT_TRUE(work_queue_put_waiting(id, &ready, &waiting));
	work_queue_cancel(&owner_a);
	ready.set();
	EXPECT_TRUE(work_queue_put(id, &put));
	EXPECT_TRUE(wait_runs(put, 2));
	EXPECT_EQ(waiting.runs, 1);

	work_queue_cancel(&owner_b);
	work_queue_unlock(id);
	EXPECT_FALSE(work_queue_put(id, &put));
}
