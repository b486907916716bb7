/* Frame dropping of the HLS output's send queue. */

#include "ffmpeg-hls-queue.h"

void hls_drop_check(hls_state *st, int level)
{
	const int64_t threshold = (st->keyint_sec ? st->keyint_sec * 2 : 10) * 1000000LL;
	int64_t span;
	if (!vek_packet_queue_buffered_usec(st->packets, st->last_dts_usec, &span) ||
	    span <= threshold)
		return;

	st->dropped_frames += vek_packet_queue_drop_below(st->packets, level);
	if (st->min_priority < level)
		st->min_priority = level;
}

bool hls_queue_packet(hls_state *st, struct encoder_packet *packet)
{
	if (packet->type == VEK_ENCODER_VIDEO) {
		hls_drop_check(st, VEK_NAL_PRIORITY_HIGH);
		hls_drop_check(st, VEK_NAL_PRIORITY_HIGHEST);
		if (!vek_packet_queue_push_video(st->packets, *packet, &st->min_priority,
						 &st->last_dts_usec)) {
			st->dropped_frames++;
			return false;
		}
		return true;
	}
	st->packets.push_back(*packet);
	return true;
}
