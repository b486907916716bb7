#pragma once

/* The HLS output's send queue and its frame dropping while the upload lags.
 * Packet delivery thread, `write_mutex` held. */

#include "outputs/common/ffmpeg-mux-shared.h"

/* The HLS output's state. */
struct hls_state : ffmpeg_muxer_state {
	/* The send queue: `packets` under `write_mutex`, one `write_sem` post
	 * per packet, `stop_event` ends the writer. */
	std::mutex write_mutex;
	vek_packet_queue packets;
	os_sem_t *write_sem = nullptr;
	os_event_t *stop_event = nullptr;
	int64_t keyint_sec = 0;
	std::atomic<int> dropped_frames{0};
	int min_priority = 0;
	int64_t last_dts_usec = 0;
	std::thread mux_thread;
	bool mux_thread_joinable = false;

	/* The writer writes what is queued before it ends (a stop that reached
	 * its time, not a failure or a destroy). */
	std::atomic<bool> finish_queue{false};
	/* How a start ends (ffmpeg-hls.cpp): whoever sets `finishing` first
	 * starts `finish_thread`, which alone then ends the writer and the
	 * process; `finish_mutex` guards `finish_thread`. The writer signals
	 * `writer_done` as it leaves. */
	std::atomic<bool> finishing{false};
	std::mutex finish_mutex;
	std::thread finish_thread;
	os_event_t *writer_done = nullptr;
};

/* Drops the queued video below `level` when the queue spans more than the
 * threshold: twice "keyint_sec", or 10 s without it. */
void hls_drop_check(hls_state *st, int level);

/* Appends a referenced packet, or refuses it (false: the caller keeps and
 * releases the reference). Audio is never refused. */
bool hls_queue_packet(hls_state *st, struct encoder_packet *packet);
