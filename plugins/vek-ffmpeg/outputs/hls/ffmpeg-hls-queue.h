#pragma once

/* The HLS output's send queue and its frame dropping while the upload lags.
 * Packet delivery thread, `write_mutex` held. */

#include "outputs/common/ffmpeg-mux-shared.h"

/* Drops the queued video below `level` when the queue spans more than the
 * threshold: twice "keyint_sec", or 10 s without it. */
void hls_drop_check(ffmpeg_muxer_state *st, int level);

/* Appends a referenced packet, or refuses it (false: the caller keeps and
 * releases the reference). Audio is never refused. */
bool hls_queue_packet(ffmpeg_muxer_state *st, struct encoder_packet *packet);
