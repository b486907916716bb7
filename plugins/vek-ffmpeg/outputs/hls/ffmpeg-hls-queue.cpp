/* The intake of the HLS output's send queue. Packet delivery thread, the
 * queue's mutex held. */

#include "ffmpeg-hls-queue.h"

namespace
{

bool hls_accepting(void *owner)
{
	auto *st = static_cast<hls_state *>(owner);
	return st->active && !st->finishing;
}

/* Both levels at one threshold, twice "keyint_sec" of queued video or 10 s
 * without it, whatever the queue's length. */
void hls_check_video(void *owner, vek_send_queue &queue)
{
	const int64_t keyint_sec = static_cast<hls_state *>(owner)->keyint_sec;
	const int64_t threshold = (keyint_sec ? keyint_sec * 2 : 10) * 1000000LL;
	queue.drop_checks({0, {threshold, threshold}, nullptr});
}

} // namespace

const struct vek_send_queue_kind hls_queue_kind = {hls_accepting, hls_check_video};
