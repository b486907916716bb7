#pragma once

/* The replay ring: whole packets in arrival order, trimmed by size and time
 * from its front, always from one video keyframe to the next once trimming
 * has begun. A ring over a limit with two keyframes or fewer keeps only the
 * packets from its newest keyframe on. Packet delivery thread only. */

#include "outputs/common/ffmpeg-mux-shared.h"

/* The replay buffer's state. */
struct replay_state : ffmpeg_muxer_state {
	/* The ring: its packets, the time of its first one, its limits and its
	 * keyframes; `cur_size` counts its bytes. */
	vek_packet_queue packets;
	int64_t cur_time = 0;
	int64_t max_size = 0;
	int64_t max_time = 0;
	int keyframes = 0;
	/* the ring was trimmed to its newest keyframe since it was last emptied */
	bool short_ring_logged = false;

	std::atomic<int64_t> save_ts{0};
	vek_hotkey_id hotkey = VEK_INVALID_HOTKEY_ID;
	std::atomic<bool> muxing{false};
	/* Guards `path` between the packet thread, which names a save, and
	 * "get_last_replay" callers. */
	std::mutex path_mutex;
	std::vector<struct encoder_packet> mux_packets;
	std::thread mux_thread;
	bool mux_thread_joinable = false;
	/* Saves that wait for the save thread, which writes them in turn;
	 * `path_in_progress` is set while the file at `path` is still being
	 * written. Both under `path_mutex`. */
	std::deque<mux_queued_save> save_queue;
	bool path_in_progress = false;
};

/* Trims for the packet, then appends a new reference to it. */
void replay_ring_push(replay_state *st, struct encoder_packet *packet);
/* Releases every packet and zeroes the counters. */
void replay_ring_release(replay_state *st);
