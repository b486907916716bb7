#pragma once

/* The HLS output's state and its send queue, which drops video while the
 * upload lags. */

#include "outputs/common/ffmpeg-mux-shared.h"

#include <vek-send-queue.hpp>

/* The send queue's intake (ffmpeg-hls-queue.cpp). */
extern const struct vek_send_queue_kind hls_queue_kind;

/* The HLS output's state. */
struct hls_state : ffmpeg_muxer_state {
	/* Packets from the packet delivery thread to the writer; `stop_event`
	 * ends the writer. */
	vek_send_queue queue{&hls_queue_kind, this};
	os_event_t *stop_event = nullptr;
	int64_t keyint_sec = 0;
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
