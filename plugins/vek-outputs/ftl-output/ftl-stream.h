#pragma once

/* The FTL stream output: state shared by its connect, send and status
 * threads (ftl-stream.cpp, ftl-send.cpp). */

#include "outputs-common.h"

#include <ftl-kit.h>

#include <vek.h>
#include <vek-send-queue.hpp>
#include <util/dstr.h>
#include <util/threading.h>

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

#define ftl_log(level, format, ...)                                                                \
	blog(level, "[ftl stream: '%s'] " format, vek_output_get_name(stream->output),             \
	     ##__VA_ARGS__)
#define ftl_warn(format, ...) ftl_log(LOG_WARNING, format, ##__VA_ARGS__)
#define ftl_info(format, ...) ftl_log(LOG_INFO, format, ##__VA_ARGS__)
#define ftl_debug(format, ...) ftl_log(LOG_DEBUG, format, ##__VA_ARGS__)

#define FTL_MAX_NALUS 100

struct ftl_nalu {
	const uint8_t *data;
	int len;
	bool end_of_frame;
};

/* The send queue's intake (ftl-send.cpp). */
extern const struct vek_send_queue_kind ftl_queue_kind;

struct ftl_stream_state {
	vek_output_t *output;

	/* The send queue with its drop levels, congestion and dropped frames
	 * (also fed by the status thread's NACK counts, without the mutex). */
	vek_send_queue queue{&ftl_queue_kind, this};
	bool headers_sent; /* send thread */

	std::atomic_bool connecting;
	std::atomic_bool active;
	std::atomic_bool disconnected;
	std::atomic_bool encode_error;
	/* One "stop" for each start: the connect thread's failure or the
	 * stop's, whichever comes first. */
	std::atomic_bool stop_reported;
	/* connect_mutex: the connect thread's handle and connect_joinable, the
	 * creation of ftl_handle (handle_created) against a cancel, and
	 * cancel_connect. Whoever clears connect_joinable joins. */
	std::mutex connect_mutex;
	bool connect_joinable;
	std::atomic_bool cancel_connect;
	/* the service's texts as they were at the start, under connect_mutex */
	struct outputs_start_snapshot start;
	pthread_t connect_thread;
	pthread_t status_thread;
	pthread_t send_thread;
	/* the send and status threads are never detached: each that ran is
	 * joined before the next connect and at destroy */
	bool send_thread_started;
	bool status_thread_started;

	int max_shutdown_time_sec;
	os_event_t *stop_event;
	uint64_t stop_time_us;
	uint64_t shutdown_deadline_ns;

	struct dstr path, key, username, password, bind_ip;

	int64_t drop_limit_us;
	int64_t pframe_drop_limit_us;

	std::atomic<uint64_t> total_bytes_sent;
	int64_t nack_count_seen; /* status thread */

	ftl_handle_t ftl_handle;
	bool handle_created;
	ftl_ingest_params_t params;
	int peak_kbps;
	uint32_t scale_width, scale_height;

	/* send thread */
	struct ftl_nalu nalus[FTL_MAX_NALUS];
	int nalu_count;

	uint64_t (*now_ns)(void);
};

/* What the status thread does after a message. */
enum ftl_status_next { FTL_STATUS_NEXT_CONTINUE, FTL_STATUS_NEXT_LEAVE, FTL_STATUS_NEXT_END };

/* ftl-stream.cpp */
bool ftl_stopping(struct ftl_stream_state *stream);
/* Any thread: raises the start's one "stop" with code; false when it was
 * already raised. */
bool ftl_report_stop(struct ftl_stream_state *stream, int code);
/* Takes the queue's mutex; releases every queued packet. */
void ftl_free_packets(struct ftl_stream_state *stream);
void *ftl_stream_create(vek_data_t *settings, vek_output_t *output);
void ftl_stream_destroy(void *data);
/* The service URL without a leading "ftl://" (exact case). */
const char *ftl_ingest_path(const char *url);
/* 0 or the output's stop code of a failed connect status. */
int ftl_connect_stop_code(ftl_status_t status);
extern const struct vek_output_info ftl_output_info;

/* ftl-send.cpp */
/* Encoder threads. The core keeps the packet; the queue holds its own
 * reference (or parsed copy). A null packet reports an encoder error. */
void ftl_stream_data(void *data, struct encoder_packet *packet);
void *ftl_send_thread(void *data);
void *ftl_status_thread(void *data);
enum ftl_status_next ftl_handle_status(struct ftl_stream_state *stream,
				       const ftl_status_msg_t *msg);
/* Send thread. Sends one video or audio packet through the kit; returns
 * the bytes sent. Takes the packet: a header's buffer is freed, any other
 * packet's reference released, whatever the outcome. */
int ftl_send_packet(struct ftl_stream_state *stream, struct encoder_packet *packet, bool is_header);
