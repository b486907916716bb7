/* Tasks handed to the UI, graphics, audio and destroy threads, and the
 * per-frame and raw-media callback lists. */

#include "vek-internal.h"

// Each thread has its own copy of these flags, all starting false, so a thread counts as a task
// thread only once its own copy has been set. The UI copy is set by mark_ui_thread_task, which
// therefore has to run on the UI thread itself.
thread_local bool is_audio_thread = false;
thread_local bool is_graphics_thread = false;
thread_local bool is_ui_thread = false;

namespace
{

struct task_info {
	vek_task_t task;
	void *param;
};

// Lives on the stack of the thread waiting in vek_queue_task. The pointer handed to the other
// thread stays valid because that caller does not return until event is signalled.
struct task_wait_info {
	vek_task_t task;
	void *param;
	os_event_t *event;
};

void task_wait_callback(void *param)
{
	auto *info = static_cast<struct task_wait_info *>(param);
	if (info->task)
		info->task(info->param);
	// Signalling comes last: once the waiter wakes it may return, and info goes with its stack
	// frame.
	os_event_signal(info->event);
}

void mark_ui_thread_task(void *)
{
	is_ui_thread = true;
}

void push_task(pthread_mutex_t *mutex, struct ring_buffer *tasks, vek_task_t task, void *param)
{
	// The pair is copied into the buffer by value, so this local may go away at once. Only the
	// pointer param is copied, so what it points to must live until the task has run.
	struct task_info info = {task, param};
	pthread_mutex_lock(mutex);
	ring_buffer_push_back(tasks, &info, sizeof(info));
	pthread_mutex_unlock(mutex);
}

/* Runs every queued task; tasks may queue more, which run in this pass. */
void run_tasks(pthread_mutex_t *mutex, struct ring_buffer *tasks)
{
	for (;;) {
		struct task_info info;

		pthread_mutex_lock(mutex);
		// size counts bytes, not tasks. With 16-byte entries, two queued tasks give 32, then 16,
		// then 0, and the third look ends the loop.
		bool have = tasks->size >= sizeof(info);
		if (have)
			ring_buffer_pop_front(tasks, &info, sizeof(info));
		pthread_mutex_unlock(mutex);

		if (!have)
			break;
		// Runs with the mutex released, so a task can push to this same queue without blocking on
		// its own lock.
		info.task(info.param);
	}
}

void signal_event_task(void *param)
{
	os_event_signal(static_cast<os_event_t *>(param));
}

} // namespace

void execute_graphics_tasks(void)
{
	if (vek)
		run_tasks(&vek->video.task_mutex, &vek->video.tasks);
}

void execute_audio_tasks(void)
{
	if (vek)
		run_tasks(&vek->audio.task_mutex, &vek->audio.tasks);
}

// The first three types read the calling thread's own flag and work even without a core. The
// destroy queue has no flag here and is asked directly, which needs vek.
bool vek_in_task_thread(enum vek_task_type type)
{
	switch (type) {
	case VEK_TASK_UI:
		return is_ui_thread;
	case VEK_TASK_GRAPHICS:
		return is_graphics_thread;
	case VEK_TASK_AUDIO:
		return is_audio_thread;
	case VEK_TASK_DESTROY:
		return vek && os_task_queue_inside(vek->destruction_task_thread);
	}
	return false;
}

// Runs a task on the thread of the given type. UI tasks go to the installed handler, which also
// receives the wait request; the other types run inline, or are queued and, if asked, waited for.
// Without a core or a task the call does nothing.
void vek_queue_task(enum vek_task_type type, vek_task_t task, void *param, bool wait)
{
	if (!vek || !task)
		return;

	if (type == VEK_TASK_UI) {
		if (vek->ui_task_handler)
			vek->ui_task_handler(task, param, wait);
		else
			blog(LOG_ERROR, "UI task could not be queued, there's no UI task handler!");
		return;
	}

	// Unknown types must stop here, because the default branch of the last switch would send them
	// to the destroy queue.
	if (type != VEK_TASK_GRAPHICS && type != VEK_TASK_AUDIO && type != VEK_TASK_DESTROY)
		return;

	// Already on the target thread, the task runs at once, ahead of those still queued and
	// whatever wait says. Queueing and then waiting here would block the thread that has to drain
	// the queue.
	if (vek_in_task_thread(type)) {
		task(param);
		return;
	}

	if (wait) {
		struct task_wait_info info = {task, param, nullptr};
		if (os_event_init(&info.event, OS_EVENT_TYPE_MANUAL) != 0)
			return;
		// Queues the wrapper with wait off, so this second call goes straight to the switch below.
		// The wrapper runs the real task on the target thread and then signals the event.
		vek_queue_task(type, task_wait_callback, &info, false);
		os_event_wait(info.event);
		os_event_destroy(info.event);
		return;
	}

	switch (type) {
	case VEK_TASK_GRAPHICS:
		push_task(&vek->video.task_mutex, &vek->video.tasks, task, param);
		break;
	case VEK_TASK_AUDIO:
		push_task(&vek->audio.task_mutex, &vek->audio.tasks, task, param);
		break;
	default:
		os_task_queue_queue_task(vek->destruction_task_thread, task, param);
		break;
	}
}

void vek_set_ui_task_handler(vek_task_handler_t handler)
{
	if (!vek)
		return;

	vek->ui_task_handler = handler;
	// Sends a first task through the new handler to set is_ui_thread on whichever thread it runs
	// tasks on. Until that has run, vek_in_task_thread reports false for the UI type there.
	if (handler)
		handler(mark_ui_thread_task, nullptr, false);
	else
		blog(LOG_ERROR, "UI task could not be queued, there's no UI task handler!");
}

bool vek_wait_for_destroy_queue(void)
{
	if (!vek || !vek->video.thread_initialized || !vek->audio.audio)
		return false;

	os_event_t *done;
	// The event resets itself when a wait returns, so it can serve both waits below. With a manual
	// event the second wait would pass on the graphics signal, before the audio queue was reached.
	if (os_event_init(&done, OS_EVENT_TYPE_AUTO) != 0)
		return false;

	/* Destroy tasks may themselves have queued work for the graphics and
	 * audio threads: let one pass of each run first. */
	if (vek_in_task_thread(VEK_TASK_GRAPHICS))
		os_event_signal(done);
	else
		vek_queue_task(VEK_TASK_GRAPHICS, signal_event_task, done, false);
	// Tasks leave the queue in the order they entered, so once the signal arrives, the graphics
	// tasks queued before it have run too.
	os_event_wait(done);

	if (vek_in_task_thread(VEK_TASK_AUDIO))
		os_event_signal(done);
	else
		vek_queue_task(VEK_TASK_AUDIO, signal_event_task, done, false);
	os_event_wait(done);

	os_event_destroy(done);
	return os_task_queue_wait(vek->destruction_task_thread);
}

/* ------------------------------------------------------------------------- */
/* Tick and main-render callbacks: newest at the front, walked from the back,
 * so they run in the order they were added. */

namespace
{

template <typename List, typename Entry> void add_callback(List &list, const Entry &entry)
{
	pthread_mutex_lock(&vek->data.draw_callbacks_mutex);
	// Adding A, B, C leaves C, B, A in the list, which the walk from the back runs as A, B, C.
	// Duplicates are not filtered: a pair added twice is stored twice and takes two removals.
	da_insert(list, 0, &entry);
	pthread_mutex_unlock(&vek->data.draw_callbacks_mutex);
}

/* matches(entry) tells the pair to remove; only the first one goes. */
template <typename List, typename Match> void remove_callback(List &list, Match matches)
{
	pthread_mutex_lock(&vek->data.draw_callbacks_mutex);
	// The scan starts at the newest entry, so of two equal pairs the later one goes first.
	for (size_t i = 0; i < list.num; i++) {
		if (matches(list.array[i])) {
			da_erase(list, i);
			break;
		}
	}
	pthread_mutex_unlock(&vek->data.draw_callbacks_mutex);
}

} // namespace

void vek_add_tick_callback(void (*tick)(void *param, float seconds), void *param)
{
	if (vek)
		add_callback(vek->data.tick_callbacks, tick_callback{tick, param});
}

void vek_remove_tick_callback(void (*tick)(void *param, float seconds), void *param)
{
	if (vek)
		remove_callback(vek->data.tick_callbacks, [&](const tick_callback &cb) {
			// Function and param must both match, so one function can be registered for several
			// objects and removed for just one of them.
			return cb.tick == tick && cb.param == param;
		});
}

void vek_add_main_render_callback(void (*draw)(void *param, uint32_t cx, uint32_t cy), void *param)
{
	if (vek)
		add_callback(vek->data.draw_callbacks, draw_callback{draw, param});
}

void vek_remove_main_render_callback(void (*draw)(void *param, uint32_t cx, uint32_t cy),
				     void *param)
{
	if (vek)
		remove_callback(vek->data.draw_callbacks, [&](const draw_callback &cb) {
			return cb.draw == draw && cb.param == param;
		});
}

/* ------------------------------------------------------------------------- */
/* Raw media */

struct vek_core_video_mix *get_mix_for_video(video_t *video)
{
	// Gives null for a null video, and also for an output that belongs to no listed mix, so
	// callers check before touching the count.
	if (!vek || !video)
		return nullptr;

	struct vek_core_video_mix *found = nullptr;
	pthread_mutex_lock(&vek->video.mixes_mutex);
	for (size_t i = 0; i < vek->video.mixes.num; i++) {
		if (vek->video.mixes.array[i]->video == video) {
			found = vek->video.mixes.array[i];
			break;
		}
	}
	pthread_mutex_unlock(&vek->video.mixes_mutex);
	return found;
}

/* The mix counts connected consumers only: a failed connect or a stop of
 * a consumer that was never connected leaves the count alone, so video
 * resets are not refused for consumers that do not exist. */
bool raw_video_start(video_t *video, const struct video_scale_info *conversion,
		     void (*callback)(void *param, struct video_data *frame), void *param)
{
	if (!video_output_connect(video, conversion, callback, param))
		return false;
	// An output without a mix still counts as a successful start; the consumer is connected and
	// merely not counted.
	struct vek_core_video_mix *mix = get_mix_for_video(video);
	if (mix)
		__atomic_add_fetch(&mix->raw_active, 1, __ATOMIC_SEQ_CST);
	return true;
}

void raw_video_stop(video_t *video, void (*callback)(void *param, struct video_data *frame),
		    void *param)
{
	if (!video_output_remove_input(video, callback, param))
		return;
	// Mirrors raw_video_start: the count drops only after an input was really removed, so each
	// decrement answers an earlier connect.
	struct vek_core_video_mix *mix = get_mix_for_video(video);
	if (mix)
		__atomic_sub_fetch(&mix->raw_active, 1, __ATOMIC_SEQ_CST);
}

bool vek_add_raw_video_callback(const struct video_scale_info *conversion,
				void (*callback)(void *param, struct video_data *frame),
				void *param)
{
	return raw_video_start(vek_get_video(), conversion, callback, param);
}

void vek_remove_raw_video_callback(void (*callback)(void *param, struct video_data *frame),
				   void *param)
{
	// The output is looked up afresh here, so the removal finds the callback only if vek_get_video
	// still returns the output it was added to.
	raw_video_stop(vek_get_video(), callback, param);
}

bool vek_add_raw_audio_callback(size_t mix_idx, const struct audio_convert_info *conversion,
				audio_output_callback_t callback, void *param)
{
	if (!vek)
		return false;
	// Connects straight to the audio output and, unlike raw video, keeps no consumer count.
	// Removal has to name the same mix_idx, callback and param.
	return audio_output_connect(vek->audio.audio, mix_idx, conversion, callback, param);
}

void vek_remove_raw_audio_callback(size_t mix_idx, audio_output_callback_t callback, void *param)
{
	if (vek)
		audio_output_disconnect(vek->audio.audio, mix_idx, callback, param);
}
