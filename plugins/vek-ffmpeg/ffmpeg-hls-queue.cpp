/* Frame dropping of the HLS output's send queue. */

#include "ffmpeg-hls-queue.h"

// Measures the backlog from the first queued video packet that is not a keyframe up to
// last_dts_usec. With keyint_sec 2 the limit is 4,000,000 microseconds; with 0 it is ten seconds.
void hls_drop_check(ffmpeg_muxer_state *st, int level)
{
	const int64_t threshold = (st->keyint_sec ? st->keyint_sec * 2 : 10) * 1000000LL;
	const struct encoder_packet *oldest = nullptr;
	for (const struct encoder_packet &p : st->packets) {
		if (p.type == VEK_ENCODER_VIDEO && !p.keyframe) {
			oldest = &p;
			break;
		}
	}
	if (!oldest || st->last_dts_usec - oldest->dts_usec <= threshold)
		return;

	std::deque<struct encoder_packet> kept;
	int dropped = 0;
	for (struct encoder_packet &p : st->packets) {
		if (p.type == VEK_ENCODER_AUDIO || p.drop_priority >= level) {
			kept.push_back(p);
		} else {
			vek_encoder_packet_release(&p);
			dropped++;
		}
	}
	st->packets.swap(kept);
	st->dropped_frames += dropped;
	// Left raised, this makes hls_queue_packet refuse video until a packet of at least this
	// priority arrives, since later frames may depend on dropped ones.
	if (st->min_priority < level)
		st->min_priority = level;
}

bool hls_queue_packet(ffmpeg_muxer_state *st, struct encoder_packet *packet)
{
	if (packet->type == VEK_ENCODER_VIDEO) {
		// The second, harsher pass measures again, so it drops only if the first left too much.
		hls_drop_check(st, VEK_NAL_PRIORITY_HIGH);
		hls_drop_check(st, VEK_NAL_PRIORITY_HIGHEST);
		if (packet->drop_priority < st->min_priority) {
			st->dropped_frames++;
			return false;
		}
		st->min_priority = 0;
		st->last_dts_usec = packet->dts_usec;
	}
	st->packets.push_back(*packet);
	return true;
}
