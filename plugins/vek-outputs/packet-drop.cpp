/* Frame dropping shared by the stream outputs' packet queues. */

#include "packet-drop.h"

// Thins a packet queue by priority and finds its first non-key video packet. Both work on the
// caller's deque in queue order.
int drop_queued_frames(std::deque<encoder_packet> &packets, int highest_priority)
{
	std::deque<encoder_packet> kept;
	int dropped = 0;
	for (encoder_packet &packet : packets) {
		if (packet.type == VEK_ENCODER_AUDIO || packet.drop_priority >= highest_priority) {
			// The copy carries the packet's reference along, so only dropped packets are released.
			kept.push_back(packet);
		} else {
			dropped++;
			vek_encoder_packet_release(&packet);
		}
	}
	packets.swap(kept);
	return dropped;
}

bool first_droppable_video(const std::deque<encoder_packet> &packets, struct encoder_packet *first)
{
	for (const encoder_packet &packet : packets) {
		if (packet.type == VEK_ENCODER_VIDEO && !packet.keyframe) {
			*first = packet;
			return true;
		}
	}
	return false;
}
