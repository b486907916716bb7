#pragma once
/* The tests' hold on a send queue's private fields: they set up a queue's
 * state and read what the queue made of it. */

#include <vek-send-queue.hpp>

#include <cstdint>
#include <mutex>

struct vek_send_queue_probe {
	static std::mutex &mutex(vek_send_queue &q) { return q.mutex; }
	/* With the lock held. */
	static vek_packet_queue &packets(vek_send_queue &q) { return q.packets; }
	static const vek_packet_queue &packets(const vek_send_queue &q) { return q.packets; }
	static int &min_drop_priority(vek_send_queue &q) { return q.min_drop_priority; }
	static int64_t &newest_video_dts_us(vek_send_queue &q) { return q.newest_video_dts_us; }
	static float &congestion(vek_send_queue &q) { return q.congestion; }
};
