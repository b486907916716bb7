/*
 * Drives the core's task queues, shutdown, callbacks, output channels and graphics entry through
 * its C interface. Queued tasks report through a TaskRun on the test's stack, so a test has to
 * know that its task has ended, by a waiting call, an event or a shutdown, before that object goes
 * away. The source tests watch lifetimes through weak references, which expire once the last
 * strong one is released. State such as the UI handler or a stopped core is put back before the
 * test ends.
 */
#include "core_test.hpp"

#include <atomic>
#include <thread>
#include <vector>

using core_test::Core;
using core_test::LogCapture;
using core_test::make_source;

namespace
{

// thread is a plain field, so it may be read only once the task is known to have ended. A null
// done means that nobody waits on an event.
struct TaskRun {
	std::atomic<bool> ran{false};
	std::atomic<bool> on_destroy_thread{false};
	std::thread::id thread;
	os_event_t *done = nullptr;
};

void record_task(void *param)
{
	auto *run = static_cast<TaskRun *>(param);
	run->thread = std::this_thread::get_id();
	run->on_destroy_thread = vek_in_task_thread(VEK_TASK_DESTROY);
	run->ran = true;
	// Signalled last, so that a thread woken by it finds the fields above already written.
	if (run->done)
		os_event_signal(run->done);
}

} // namespace

TEST_F(Core, DestroyTasksRunOnTheWorker)
{
	EXPECT_FALSE(vek_in_task_thread(VEK_TASK_DESTROY));

	/* waiting: the task has run on the worker when the call returns */
	TaskRun waited;
	vek_queue_task(VEK_TASK_DESTROY, record_task, &waited, true);
	EXPECT_TRUE(waited.ran);
	EXPECT_TRUE(waited.on_destroy_thread);
	EXPECT_NE(waited.thread, std::this_thread::get_id());

	/* not waiting: it runs later, on the same worker */
	TaskRun later;
	// The event stays set once signalled, so the worker may finish before the wait below begins.
	ASSERT_EQ(os_event_init(&later.done, OS_EVENT_TYPE_MANUAL), 0);
	vek_queue_task(VEK_TASK_DESTROY, record_task, &later, false);
	EXPECT_EQ(os_event_wait(later.done), 0);
	EXPECT_TRUE(later.on_destroy_thread);
	EXPECT_EQ(later.thread, waited.thread);
	os_event_destroy(later.done);

	/* queued from the worker itself: runs at once */
	struct Nested {
		TaskRun inner;
		bool inner_ran_before_return = false;
	} nested;
	// The outer call waits, which keeps nested alive until the lambda has ended.
	vek_queue_task(
	    VEK_TASK_DESTROY,
	    [](void *param) {
		    auto *n = static_cast<Nested *>(param);
		    vek_queue_task(VEK_TASK_DESTROY, record_task, &n->inner, false);
		    // Sampled while the worker is still inside the outer task: an inner task that was
		    // merely appended to the queue could not have run yet.
		    n->inner_ran_before_return = n->inner.ran;
	    },
	    &nested, true);
	EXPECT_TRUE(nested.inner_ran_before_return);
}

TEST_F(Core, ShutdownDrainsTheDestroyQueue)
{
	TaskRun run;
	/* hold the worker so the task is still queued at shut-down */
	os_event_t *gate;
	ASSERT_EQ(os_event_init(&gate, OS_EVENT_TYPE_MANUAL), 0);
	vek_queue_task(
	    VEK_TASK_DESTROY, [](void *param) { os_event_wait(static_cast<os_event_t *>(param)); },
	    gate, false);
	vek_queue_task(VEK_TASK_DESTROY, record_task, &run, false);
	// Tasks run in order on one worker, so record_task cannot start while the task before it
	// blocks on the gate.
	EXPECT_FALSE(run.ran);

	// The gate is opened from another thread because this one may be blocked in vek_shutdown until
	// the queue is empty.
	std::thread opener([gate] { os_event_signal(gate); });
	vek_shutdown();
	opener.join();
	EXPECT_TRUE(run.ran);
	os_event_destroy(gate);

	// Leaves the core running again, as it was when the test began.
	ASSERT_TRUE(vek_startup(nullptr, nullptr, nullptr));
}

TEST_F(Core, WaitingForTheDestroyQueueNeedsVideoAndAudio)
{
	/* without a graphics thread there is nothing to synchronise with */
	EXPECT_FALSE(vek_wait_for_destroy_queue());
}

TEST_F(Core, UiTasksGoThroughTheHandler)
{
	LogCapture log;
	TaskRun run;
	vek_queue_task(VEK_TASK_UI, record_task, &run, false);
	EXPECT_FALSE(run.ran);
	EXPECT_TRUE(log.has(LOG_ERROR, "UI task could not be queued, there's no UI task handler!"));

	/* the handler runs tasks here, on this thread */
	static std::vector<bool> waits;
	// The vector is static because the handler's lambda converts to a plain function pointer and
	// so can capture nothing. A static keeps its entries if the test is repeated in one process,
	// hence the clear.
	waits.clear();
	vek_set_ui_task_handler([](vek_task_t task, void *param, bool wait) {
		waits.push_back(wait);
		task(param);
	});
	/* installing it marked this thread as the UI thread */
	EXPECT_TRUE(vek_in_task_thread(VEK_TASK_UI));
	// Installing the handler already sent one task through it, so the task queued next adds the
	// second entry, waits[1].
	ASSERT_EQ(waits.size(), 1u);

	vek_queue_task(VEK_TASK_UI, record_task, &run, true);
	EXPECT_TRUE(run.ran);
	ASSERT_EQ(waits.size(), 2u);
	EXPECT_TRUE(waits[1]);

	vek_set_ui_task_handler(nullptr);
	// The first message came from queueing before a handler was set, the second from clearing the
	// handler, which queues a task too.
	EXPECT_EQ(log.count("there's no UI task handler!"), 2u);

	/* the marks belong to threads: another thread is none of them */
	bool elsewhere = true;
	std::thread([&elsewhere] { elsewhere = vek_in_task_thread(VEK_TASK_UI); }).join();
	EXPECT_FALSE(elsewhere);
	EXPECT_FALSE(vek_in_task_thread(VEK_TASK_GRAPHICS));
}

TEST_F(Core, TickAndRenderCallbacksRunInOrderAdded)
{
	auto tick_a = [](void *, float) {};
	auto tick_b = [](void *, float) {};
	void (*a)(void *, float) = tick_a;
	void (*b)(void *, float) = tick_b;
	int p1 = 0, p2 = 0;

	vek_add_tick_callback(a, &p1);
	vek_add_tick_callback(b, &p1);
	vek_add_tick_callback(a, &p2);

	/* callers walk from the last element to the first */
	auto &ticks = vek->data.tick_callbacks;
	// New entries go in at the front: the three calls leave (a, p2), (b, p1), (a, p1) at indices 0
	// to 2, so a walk from 2 down to 0 follows the order of adding.
	ASSERT_EQ(ticks.num, 3u);
	EXPECT_TRUE(ticks.array[2].tick == a && ticks.array[2].param == &p1);
	EXPECT_TRUE(ticks.array[1].tick == b && ticks.array[1].param == &p1);
	EXPECT_TRUE(ticks.array[0].tick == a && ticks.array[0].param == &p2);

	/* removal takes the pair equal in both members */
	vek_remove_tick_callback(a, &p2);
	// Matches no entry, since b was added with p1 only; the count therefore drops from 3 to 2, not
	// to 1.
	vek_remove_tick_callback(b, &p2);
	ASSERT_EQ(ticks.num, 2u);
	EXPECT_TRUE(ticks.array[0].tick == b);

	auto draw_fn = [](void *, uint32_t, uint32_t) {};
	void (*draw)(void *, uint32_t, uint32_t) = draw_fn;
	vek_add_main_render_callback(draw, &p1);
	vek_add_main_render_callback(draw, &p2);
	ASSERT_EQ(vek->data.draw_callbacks.num, 2u);
	EXPECT_EQ(vek->data.draw_callbacks.array[1].param, &p1);
	vek_remove_main_render_callback(draw, &p1);
	ASSERT_EQ(vek->data.draw_callbacks.num, 1u);
	EXPECT_EQ(vek->data.draw_callbacks.array[0].param, &p2);
}

TEST_F(Core, RawCallbacksNeedVideoAndAudio)
{
	auto video_cb = [](void *, struct video_data *) {};
	auto audio_cb = [](void *, size_t, struct audio_data *) {};
	EXPECT_FALSE(vek_add_raw_video_callback(nullptr, video_cb, nullptr));
	vek_remove_raw_video_callback(video_cb, nullptr);
	EXPECT_FALSE(vek_add_raw_audio_callback(0, nullptr, audio_cb, nullptr));

	struct vek_audio_info oai = {48000, SPEAKERS_STEREO};
	ASSERT_TRUE(vek_reset_audio(&oai));
	// This connection is what puts the audio output in use; the reset below is refused until it is
	// removed.
	EXPECT_TRUE(vek_add_raw_audio_callback(1, nullptr, audio_cb, nullptr));

	/* audio in use is not reset */
	audio_t *audio = vek_get_audio();
	struct vek_audio_info other = {44100, SPEAKERS_MONO};
	EXPECT_FALSE(vek_reset_audio(&other));
	EXPECT_EQ(vek_get_audio(), audio);

	vek_remove_raw_audio_callback(1, audio_cb, nullptr);
	EXPECT_TRUE(vek_reset_audio(&other));
}

TEST_F(Core, OutputChannels)
{
	vek_source_t *source = make_source("program");

	// Channel 64 is out of range and must take no reference, or the weak reference below would not
	// expire.
	vek_set_output_source(64, source);
	EXPECT_EQ(vek_get_output_source(64), nullptr);

	vek_set_output_source(0, source);
	// The getter returns a new reference, which the caller has to release.
	vek_source_t *got = vek_get_output_source(0);
	EXPECT_EQ(got, source);
	vek_source_release(got);

	/* the channel holds its own reference */
	vek_weak_source_t *weak = vek_source_get_weak_source(source);
	vek_source_release(source);
	EXPECT_FALSE(vek_weak_source_expired(weak));

	vek_set_output_source(0, nullptr);
	EXPECT_TRUE(vek_weak_source_expired(weak));
	EXPECT_EQ(vek_get_output_source(0), nullptr);
	vek_weak_source_release(weak);
}

TEST_F(Core, ChannelChangeHandlerMayReplaceTheSource)
{
	vek_source_t *asked = make_source("asked");
	vek_source_t *replacement = make_source("replacement");

	struct Change {
		vek_source_t *replacement;
		long long channel = -1;
		// Starts as a non-null dummy that is never dereferenced, so a null afterwards proves that
		// the handler stored it.
		vek_source_t *prev = reinterpret_cast<vek_source_t *>(1);
	} change{replacement};

	auto handler = [](void *param, calldata_t *cd) {
		auto *c = static_cast<Change *>(param);
		c->channel = calldata_int(cd, "channel");
		c->prev = static_cast<vek_source_t *>(calldata_ptr(cd, "prev_source"));
		// Writing "source" back into the call data is how a handler substitutes the source that
		// the channel will hold.
		calldata_set_ptr(cd, "source", c->replacement);
	};
	signal_handler_connect(vek_get_signal_handler(), "channel_change", handler, &change);
	vek_set_output_source(5, asked);
	// Must come before channel 5 is cleared below: a handler still connected would put the
	// replacement back in place of null.
	signal_handler_disconnect(vek_get_signal_handler(), "channel_change", handler, &change);

	EXPECT_EQ(change.channel, 5);
	EXPECT_EQ(change.prev, nullptr);
	vek_source_t *got = vek_get_output_source(5);
	EXPECT_EQ(got, replacement);
	vek_source_release(got);

	/* the asked source is not held; the replacement is */
	vek_weak_source_t *weak_asked = vek_source_get_weak_source(asked);
	vek_weak_source_t *weak_replacement = vek_source_get_weak_source(replacement);
	vek_source_release(asked);
	vek_source_release(replacement);
	EXPECT_TRUE(vek_weak_source_expired(weak_asked));
	EXPECT_FALSE(vek_weak_source_expired(weak_replacement));

	vek_set_output_source(5, nullptr);
	EXPECT_TRUE(vek_weak_source_expired(weak_replacement));
	vek_weak_source_release(weak_asked);
	vek_weak_source_release(weak_replacement);
}

TEST_F(Core, GraphicsEntryWithoutGraphicsDoesNothing)
{
	vek_enter_graphics();
	vek_leave_graphics();
	vek_render_main_view();
	EXPECT_EQ(gs_get_context(), nullptr);
}
