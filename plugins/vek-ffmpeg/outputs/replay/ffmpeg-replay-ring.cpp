#include "ffmpeg-replay-ring.h"

namespace
{

bool ring_keyframe(const struct encoder_packet &p)
{
	return p.type == VEK_ENCODER_VIDEO && p.keyframe;
}

void pop_front(replay_state *st)
{
	struct encoder_packet &p = st->packets.front();
	if (ring_keyframe(p))
		st->keyframes--;
	st->cur_size -= (int64_t)p.size;
	vek_encoder_packet_release(&p);
	st->packets.pop_front();
	st->cur_time = st->packets.empty() ? 0 : st->packets.front().dts_usec;
	if (st->packets.empty())
		st->cur_size = 0;
}

/* Removes the first packet, and after a keyframe everything up to the next
 * keyframe, so the ring keeps starting at one. */
void purge(replay_state *st)
{
	const bool was_key = ring_keyframe(st->packets.front());
	pop_front(st);
	if (was_key)
		while (!st->packets.empty() && !ring_keyframe(st->packets.front()))
			pop_front(st);
}

/* With two keyframes or fewer the ring cannot purge a whole group and keep
 * one; over a limit it keeps the newest group alone instead of growing. */
void trim_to_newest_keyframe(replay_state *st)
{
	size_t newest = 0;
	for (size_t i = 0; i < st->packets.size(); i++)
		if (ring_keyframe(st->packets[i]))
			newest = i;
	if (newest == 0)
		return;
	if (!st->short_ring_logged) {
		blog(LOG_WARNING,
		     "[ffmpeg muxer: '%s'] Replay buffer exceeds its limits with two keyframes or "
		     "fewer; trimming to the newest keyframe",
		     st->output ? vek_output_get_name(st->output) : "");
		st->short_ring_logged = true;
	}
	while (newest-- > 0)
		pop_front(st);
}

void trim(replay_state *st, const struct encoder_packet *incoming)
{
	if (st->packets.empty())
		return;
	if (st->keyframes <= 2) {
		if ((st->max_size && st->cur_size + (int64_t)incoming->size > st->max_size) ||
		    incoming->dts_usec - st->cur_time > st->max_time)
			trim_to_newest_keyframe(st);
		return;
	}
	if (st->max_size)
		while (!st->packets.empty() &&
		       st->cur_size + (int64_t)incoming->size > st->max_size)
			purge(st);
	if (st->packets.empty() || st->keyframes <= 2)
		return;
	while (!st->packets.empty() && incoming->dts_usec - st->cur_time > st->max_time)
		purge(st);
}

} // namespace

void replay_ring_release(replay_state *st)
{
	for (struct encoder_packet &p : st->packets)
		vek_encoder_packet_release(&p);
	st->packets.clear();
	st->cur_size = 0;
	st->cur_time = 0;
	st->keyframes = 0;
	st->short_ring_logged = false;
}

void replay_ring_push(replay_state *st, struct encoder_packet *packet)
{
	struct encoder_packet p;
	vek_encoder_packet_ref(&p, packet);
	trim(st, &p);
	if (st->packets.empty())
		st->cur_time = p.dts_usec;
	st->cur_size += (int64_t)p.size;
	st->packets.push_back(p);
	if (ring_keyframe(p))
		st->keyframes++;
}
