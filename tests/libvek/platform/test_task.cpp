/*
 * Tests the task queue of util/task.h: order, the thread that runs the tasks, what wait reports,
 * and what destroy does with pending tasks. Tasks get a pointer to an Item, Chain or Log on the
 * test's stack and append what they saw to a Log, which the test reads once a wait or destroy has
 * returned. Where the result depends on tasks being still queued, a first task holds the worker at
 * a gate until the test, or a helper thread watching it, opens that gate.
 */
#include <gtest/gtest.h>

#include <util/task.h>
#include <util/threading.h>

#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// The mutex covers appends made by tasks; the tests read order and threads without it, which is
// sound only after the queue has been waited for or destroyed. The pointers stay null in tests
// that do not need them.
struct Log {
	std::mutex mutex;
	std::vector<int> order;
	std::vector<std::thread::id> threads;
	os_task_queue_t *queue = nullptr;
	os_event_t *gate = nullptr;
};

struct Item {
	Log *log;
	int value;
};

void record(void *param)
{
	auto *item = static_cast<Item *>(param);
	std::lock_guard lock(item->log->mutex);
	item->log->order.push_back(item->value);
	item->log->threads.push_back(std::this_thread::get_id());
}

/* Blocks the worker until the test opens the gate. */
void hold(void *param)
{
	os_event_wait(static_cast<Log *>(param)->gate);
}

/* Opens the gate once the given thread sleeps in the kernel: the only place
 * where os_task_queue_wait sleeps is its wait for the marker, so the marker is
 * queued behind the held tasks by then. */
std::thread open_gate_when_waiting(Log &log)
{
	// Taken here, not in the lambda, where it would name the helper thread. The function must
	// therefore be called by the thread that goes on to wait.
	const pid_t tid = gettid();
	return std::thread([&log, tid] {
		const std::string stat = "/proc/self/task/" + std::to_string(tid) + "/stat";
		for (;;) {
			std::ifstream f(stat);
			std::string line;
			std::getline(f, line);
			// The state letter follows the thread name, which is in parentheses and may itself
			// contain one. Searching from the end copes with that: in "12 (a) b) S 1" the last
			// parenthesis is the one after b, and two characters on stands S.
			size_t paren = line.rfind(')');
			if (paren != std::string::npos && paren + 2 < line.size() &&
			    line[paren + 2] == 'S')
				break;
			std::this_thread::yield();
		}
		os_event_signal(log.gate);
	});
}

} // namespace

TEST(TaskQueue, RunsTasksInOrderOnItsOwnThread)
{
	os_task_queue_t *tt = os_task_queue_create();
	ASSERT_NE(tt, nullptr);

	Log log;
	std::vector<Item> items;
	for (int i = 0; i < 50; i++)
		items.push_back({&log, i});
	// Queueing starts only after the vector is complete, because a later push_back could move the
	// items and leave the queued pointers dangling.
	for (Item &item : items)
		EXPECT_TRUE(os_task_queue_queue_task(tt, record, &item));

	/* Its value tells whether the worker still had tasks when the wait
	 * began, which is timing here: WaitReportsWhetherTasksRan holds the
	 * worker to pin it. */
	os_task_queue_wait(tt);
	ASSERT_EQ(log.order.size(), 50u);
	for (int i = 0; i < 50; i++)
		EXPECT_EQ(log.order[i], i);
	for (const auto &id : log.threads) {
		EXPECT_EQ(id, log.threads.front());
		EXPECT_NE(id, std::this_thread::get_id());
	}
	os_task_queue_destroy(tt);
}

TEST(TaskQueue, WaitReportsWhetherTasksRan)
{
	os_task_queue_t *tt = os_task_queue_create();
	ASSERT_NE(tt, nullptr);
	EXPECT_FALSE(os_task_queue_wait(tt));

	/* The worker is held, so the next task is still queued when the wait
	 * starts; the wait returns only after it ran. */
	Log log;
	ASSERT_EQ(os_event_init(&log.gate, OS_EVENT_TYPE_MANUAL), 0);
	Item item{&log, 1};
	os_task_queue_queue_task(tt, hold, &log);
	os_task_queue_queue_task(tt, record, &item);
	std::thread opener = open_gate_when_waiting(log);
	EXPECT_TRUE(os_task_queue_wait(tt));
	EXPECT_EQ(log.order.size(), 1u);
	opener.join();

	// The earlier wait emptied the queue and nothing was added since, so this one has no task to
	// report.
	EXPECT_FALSE(os_task_queue_wait(tt));
	os_task_queue_destroy(tt);
	os_event_destroy(log.gate);
}

namespace
{

struct Chain {
	os_task_queue_t *queue;
	Log *log;
	Item next;
};

void queue_another(void *param)
{
	auto *chain = static_cast<Chain *>(param);
	os_task_queue_queue_task(chain->queue, record, &chain->next);
}

void note_inside(void *param)
{
	auto *log = static_cast<Log *>(param);
	std::lock_guard lock(log->mutex);
	log->order.push_back(os_task_queue_inside(log->queue) ? 1 : 0);
}

} // namespace

TEST(TaskQueue, TasksQueuedDuringAWaitRunBeforeItReturns)
{
	os_task_queue_t *tt = os_task_queue_create();
	ASSERT_NE(tt, nullptr);

	Log log;
	ASSERT_EQ(os_event_init(&log.gate, OS_EVENT_TYPE_MANUAL), 0);
	// The gate opens once the wait has queued its marker, so queue_another runs with the marker
	// already behind it and its record task lands after the marker. The wait must therefore go
	// round again: finding 99 in the log shows it did not stop at the first marker.
	Chain chain{tt, &log, {&log, 99}};
	os_task_queue_queue_task(tt, hold, &log);
	os_task_queue_queue_task(tt, queue_another, &chain);
	std::thread opener = open_gate_when_waiting(log);
	EXPECT_TRUE(os_task_queue_wait(tt));
	opener.join();
	ASSERT_EQ(log.order.size(), 1u);
	EXPECT_EQ(log.order[0], 99);

	os_task_queue_destroy(tt);
	os_event_destroy(log.gate);
}

TEST(TaskQueue, InsideIsTrueOnlyOnTheWorker)
{
	os_task_queue_t *tt = os_task_queue_create();
	os_task_queue_t *other = os_task_queue_create();
	ASSERT_NE(tt, nullptr);
	ASSERT_NE(other, nullptr);
	EXPECT_FALSE(os_task_queue_inside(tt));

	Log log;
	log.queue = tt;
	os_task_queue_queue_task(tt, note_inside, &log);
	os_task_queue_wait(tt);
	Log other_log;
	// The task runs on the worker of other but asks about tt, so the expected 0 shows that being
	// on some worker thread is not enough.
	other_log.queue = tt;
	os_task_queue_queue_task(other, note_inside, &other_log);
	os_task_queue_wait(other);

	ASSERT_EQ(log.order.size(), 1u);
	EXPECT_EQ(log.order[0], 1);
	ASSERT_EQ(other_log.order.size(), 1u);
	EXPECT_EQ(other_log.order[0], 0);

	os_task_queue_destroy(other);
	os_task_queue_destroy(tt);
}

TEST(TaskQueue, DestroyRunsPendingTasksFirst)
{
	os_task_queue_t *tt = os_task_queue_create();
	ASSERT_NE(tt, nullptr);

	Log log;
	ASSERT_EQ(os_event_init(&log.gate, OS_EVENT_TYPE_MANUAL), 0);
	std::vector<Item> items;
	for (int i = 0; i < 10; i++)
		items.push_back({&log, i});
	os_task_queue_queue_task(tt, hold, &log);
	for (Item &item : items)
		os_task_queue_queue_task(tt, record, &item);
	// The gate must open before destroy, which waits for the held task and the ten behind it. It
	// may be destroyed only after the queue, as hold still uses it until then.
	os_event_signal(log.gate);
	os_task_queue_destroy(tt);
	EXPECT_EQ(log.order.size(), 10u);
	os_event_destroy(log.gate);

	os_task_queue_destroy(nullptr);
	EXPECT_FALSE(os_task_queue_queue_task(nullptr, record, nullptr));
	EXPECT_FALSE(os_task_queue_wait(nullptr));
	EXPECT_FALSE(os_task_queue_inside(nullptr));
}
