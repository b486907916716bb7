#pragma once

/* The replay ring: whole packets in arrival order, trimmed by size and time
 * from its front, always from one video keyframe to the next once trimming
 * has begun. A ring over a limit with two keyframes or fewer keeps only the
 * packets from its newest keyframe on. Packet delivery thread only. */

#include "outputs/common/ffmpeg-mux-shared.h"

/* Trims for the packet, then appends a new reference to it. */
void replay_ring_push(ffmpeg_muxer_state *st, struct encoder_packet *packet);
/* Releases every packet and zeroes the counters. */
void replay_ring_release(ffmpeg_muxer_state *st);
