#pragma once

/* An output's queue of encoded packets waiting to be sent, and the frame
 * dropping the stream outputs do when the peer falls behind.
 *
 * Invariant: every queued record holds its own reference to its buffer. A
 * record pushed belongs to the queue; one taken off the front belongs to the
 * caller; the helpers below release what they drop or clear. Audio is never
 * dropped.
 *
 * No locking of its own: the stream outputs hold it in their send queue
 * (vek-send-queue.hpp), whose mutex is held around every call here; the
 * replay ring is its packet thread's alone. Header only, so no C++ crosses
 * the library's C interface. */

#include "vek-encoder.h"
#include "vek-nal.h"

#include <cstdint>
#include <deque>

using vek_packet_queue = std::deque<encoder_packet>;

/* Releases every queued packet (none is the caller's afterwards); returns
 * how many there were. */
inline size_t vek_packet_queue_clear(vek_packet_queue &queue)
{
	const size_t count = queue.size();
	for (encoder_packet &packet : queue)
		vek_encoder_packet_release(&packet);
	queue.clear();
	return count;
}

/* Releases the queued video below `priority` (a vek_nal_priority); returns
 * how many went. What stays is still the queue's. */
inline int vek_packet_queue_drop_below(vek_packet_queue &queue, int priority)
{
	vek_packet_queue kept;
	int dropped = 0;
	for (encoder_packet &packet : queue) {
		if (packet.type == VEK_ENCODER_AUDIO || packet.drop_priority >= priority) {
			kept.push_back(packet);
		} else {
			vek_encoder_packet_release(&packet);
			dropped++;
		}
	}
	queue.swap(kept);
	return dropped;
}

/* The oldest queued video packet that is not a keyframe, or null; the
 * queue's still, valid until the queue next changes. */
inline const encoder_packet *vek_packet_queue_oldest_droppable(const vek_packet_queue &queue)
{
	for (const encoder_packet &packet : queue)
		if (packet.type == VEK_ENCODER_VIDEO && !packet.keyframe)
			return &packet;
	return nullptr;
}

/* How far the newest queued video (its dts in microseconds) runs ahead of
 * the oldest droppable packet; false, and *span untouched, when nothing can
 * be dropped. */
inline bool vek_packet_queue_buffered_usec(const vek_packet_queue &queue,
					   int64_t newest_video_dts_usec, int64_t *span)
{
	const encoder_packet *oldest = vek_packet_queue_oldest_droppable(queue);
	if (!oldest)
		return false;
	*span = newest_video_dts_usec - oldest->dts_usec;
	return true;
}

/* Queues a video packet unless it lies below *min_drop_priority, the level
 * frames were last dropped at: those depend on what went. A packet queued
 * lifts that level and becomes the newest video. True: the queue owns the
 * packet; false: the caller still does. */
inline bool vek_packet_queue_push_video(vek_packet_queue &queue, const encoder_packet &packet,
					int *min_drop_priority, int64_t *newest_video_dts_usec)
{
	if (packet.drop_priority < *min_drop_priority)
		return false;
	*min_drop_priority = 0;
	*newest_video_dts_usec = packet.dts_usec;
	queue.push_back(packet);
	return true;
}
