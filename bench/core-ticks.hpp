#pragma once
/* Runs the core's tick callbacks as the graphics thread does, one frame
 * of frame_ns on, for benches of what ticks (the script hosts). */

#include <vek-internal.h>

namespace bench
{

inline void run_core_ticks(uint64_t frame_ns)
{
	__atomic_add_fetch(&vek->video.video_time, frame_ns, __ATOMIC_RELAXED);
	pthread_mutex_lock(&vek->data.draw_callbacks_mutex);
	for (size_t i = vek->data.tick_callbacks.num; i > 0; i--) {
		struct tick_callback *cb = &vek->data.tick_callbacks.array[i - 1];
		cb->tick(cb->param, (float)frame_ns / 1e9f);
	}
	pthread_mutex_unlock(&vek->data.draw_callbacks_mutex);
}

} // namespace bench
