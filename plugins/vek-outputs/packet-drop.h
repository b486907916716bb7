#pragma once

/* Frame dropping shared by the stream outputs' packet queues. The caller
 * holds the mutex that guards the queue. */

#include <vek.h>

#include <deque>

/* Drops the queued video packets below highest_priority (audio stays);
 * returns how many went. */
int drop_queued_frames(std::deque<encoder_packet> &packets, int highest_priority);

/* The first queued video packet that is not a keyframe. */
bool first_droppable_video(const std::deque<encoder_packet> &packets, struct encoder_packet *first);
