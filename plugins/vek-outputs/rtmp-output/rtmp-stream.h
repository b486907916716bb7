#pragma once

/* The RTMP stream output: state shared by its connect, send and socket
 * threads (rtmp-stream.cpp, rtmp-send.cpp, rtmp-socket-loop.cpp). */

#include "outputs-common.h"
#include "rtmp.h"

#include <vek.h>
#include <vek-send-queue.hpp>
#include <util/dstr.h>
#include <util/threading.h>

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#define rtmp_do_log(level, format, ...)                                                            \
	blog(level, "[rtmp stream: '%s'] " format, vek_output_get_name(stream->output),            \
	     ##__VA_ARGS__)
#define rtmp_warn(format, ...) rtmp_do_log(LOG_WARNING, format, ##__VA_ARGS__)
#define rtmp_info(format, ...) rtmp_do_log(LOG_INFO, format, ##__VA_ARGS__)
#define rtmp_debug(format, ...) rtmp_do_log(LOG_DEBUG, format, ##__VA_ARGS__)

#define RTMP_DROP_CHECK_PACKETS 5
#define DBR_TRIGGER_USEC 200000ULL
#define DBR_INC_TIMER (30ULL * 1000000000ULL)
#define MIN_ESTIMATE_DURATION_MS 1000
#define MAX_ESTIMATE_DURATION_MS 2000
#define MIN_WRITE_BUFFER_SIZE 131072
/* connect, handshake and the replies up to publishing, as a whole */
#define RTMP_CONNECT_TIMEOUT_SEC 10
/* after a stop, how long a send may wait on a peer that takes nothing */
#define RTMP_STOP_STALL_MS 1000

struct dbr_sample {
	uint64_t send_beg;
	uint64_t send_end;
	size_t size;
};

/* Replaceable by tests: the ideal send backlog of a connected socket (0 when
 * unknown). */
typedef int (*rtmp_backlog_query_t)(int socket);

/* The send queue's intake (rtmp-send.cpp). */
extern const struct vek_send_queue_kind rtmp_queue_kind;

struct rtmp_stream_state {
	vek_output_t *output;

	/* The send queue with its drop levels, congestion and dropped frames;
	 * under its mutex too what queuing decides on the encoder threads: the
	 * dynamic bitrate's current and previous rates and its raise timer. */
	vek_send_queue queue{&rtmp_queue_kind, this};
	long dbr_cur_bitrate;
	long dbr_prev_bitrate;
	uint64_t dbr_inc_timeout;

	/* dbr_mutex: the window of sent frames and the estimate from it. */
	pthread_mutex_t dbr_mutex;
	std::deque<dbr_sample> dbr_frames;
	size_t dbr_data_size;
	long dbr_est_bitrate;

	/* Encoder threads: set before the first video packet is queued, read
	 * by the send thread after it takes one. */
	bool have_first_video;
	int32_t time_offset_ms;
	/* Send thread. */
	bool headers_sent;

	std::atomic_bool connecting;
	std::atomic_bool active;
	std::atomic_bool disconnected;
	std::atomic_bool encode_error;
	std::atomic_bool silent_reconnect;
	/* the start failed after the send thread began: it ends quietly */
	std::atomic_bool send_aborted;
	/* One "stop" for each start: whoever reports first (the connect
	 * thread, the send thread, stop or destroy) takes this. */
	std::atomic_bool stop_reported;
	std::atomic<uint64_t> total_bytes_sent;

	/* connect_mutex: the connect thread's handle, connect_joinable and the
	 * decision to start a connect thread once a stop was asked
	 * (cancel_connect). A thread is never detached: whoever clears a
	 * joinable flag joins that thread. */
	std::mutex connect_mutex;
	pthread_t connect_thread;
	bool connect_joinable;
	std::atomic_bool cancel_connect;
	/* the service's texts as they were at the start, under connect_mutex */
	struct outputs_start_snapshot start;
	/* eventfd, readable from a stop or destroy until the next start: ends
	 * the connect's waits at once */
	int cancel_fd;
	/* the connect thread's bound on connect, handshake and the replies up
	 * to the start of publishing */
	RTMPWaitLimit connect_limit;
	/* eventfd, readable from a forced stop or destroy until the next
	 * start: ends the send thread's socket waits at once */
	int abort_fd;
	/* The send thread's bound on its socket waits without the socket loop:
	 * abort_fd cancels; a stop (cancel_fd) sets the shutdown deadline and
	 * gives up on a peer that takes nothing for a second. A server message
	 * is read as a whole within the send time-out, after a stop within a
	 * second (its step deadline). */
	RTMPWaitLimit send_limit;
	pthread_t send_thread;
	std::atomic_bool send_joinable;
	/* metadata_mutex: metadata_written, false from the send thread's
	 * creation until the connect thread is done with the session (the
	 * metadata written or failed), true otherwise. The send thread waits
	 * for it on metadata_cv: after a silent reconnect packets are already
	 * queued, and both threads writing one session at once corrupts it. */
	std::mutex metadata_mutex;
	std::condition_variable metadata_cv;
	bool metadata_written = true;

	/* Set by start and stop before the threads that read them run. */
	int max_shutdown_time_sec;
	os_event_t *stop_event;
	uint64_t stop_time_us;
	uint64_t shutdown_deadline_ns;

	/* Settings, read by init_connect before the send thread starts. */
	struct dstr path, key, username, password, encoder_name, bind_ip;
	int64_t drop_limit_us;
	int64_t pframe_drop_limit_us;
	long audio_bitrate;
	long dbr_orig_bitrate;
	long dbr_inc_bitrate;
	bool dbr_enabled;
	bool new_socket_loop;
	bool low_latency_mode;

	/* The connect thread, then the send thread (and the socket thread
	 * through the custom send below). */
	RTMPSession rtmp;

	/* write_buf_mutex: the bytes the send thread queued for the socket
	 * thread to send, a ring of write_buf_size bytes holding write_buf_len
	 * from write_buf_head on (write_buf and its size change only while
	 * no socket thread runs). */
	pthread_mutex_t write_buf_mutex;
	uint8_t *write_buf;
	size_t write_buf_head;
	size_t write_buf_len;
	size_t write_buf_size;
	/* The socket thread's life: started by the connect thread, ended and
	 * joined by the send thread. */
	bool socket_thread_active;
	pthread_t socket_thread;
	os_event_t *buffer_space_available_event;
	int buffer_has_data_fd; /* eventfd */
	int socket_exit_fd;     /* eventfd, stays readable until reset */

	/* The clock every timed step reads (os_gettime_ns unless a test
	 * replaces it) and the backlog query of the socket loop. */
	uint64_t (*now_ns)(void);
	rtmp_backlog_query_t backlog_query;
};

/* rtmp-stream.cpp. No lock needed by any of these unless it names one. */
bool rtmp_stream_stopping(struct rtmp_stream_state *stream);
bool rtmp_stream_connecting(struct rtmp_stream_state *stream);
bool rtmp_stream_active(struct rtmp_stream_state *stream);
bool rtmp_stream_disconnected(struct rtmp_stream_state *stream);
/* Takes the queue's mutex; releases every queued packet. */
void rtmp_stream_free_packets(struct rtmp_stream_state *stream);
/* The start's one "stop": code through vek_output_signal_stop, or with end
 * set the end of capture. False when it was reported already. A loss the
 * core reconnects from is not the start's end: a stop during the wait
 * still reports. */
bool rtmp_stream_report_stop(struct rtmp_stream_state *stream, int code, bool end = false);
/* Joins the send thread if nobody has; never from the send thread. */
void rtmp_stream_join_send_thread(struct rtmp_stream_state *stream);
/* The output's last error text from the session's last error. */
void rtmp_set_output_error(struct rtmp_stream_state *stream);
/* Takes connect_mutex; false when a stop was asked or the thread did not
 * start. */
bool rtmp_stream_start_connect_thread(struct rtmp_stream_state *stream);
void *rtmp_stream_create(vek_data_t *settings, vek_output_t *output);
void rtmp_stream_destroy(void *data);
bool rtmp_stream_start(void *data);
void rtmp_stream_stop(void *data, uint64_t ts);
bool rtmp_init_connect(struct rtmp_stream_state *stream);
/* Dynamic bitrate as asked, unless the encoder cannot change its bitrate
 * or the output delays its packets. */
bool rtmp_dbr_usable(bool enabled, uint32_t encoder_caps, uint32_t delay_sec);
int rtmp_try_connect(struct rtmp_stream_state *stream);
extern const struct vek_output_info rtmp_output_info;

/* rtmp-send.cpp */
/* Encoder threads. The core keeps the packet; the queue holds its own
 * reference (or parsed copy). A null packet reports an encoder error. */
void rtmp_stream_data(void *data, struct encoder_packet *packet);
void *rtmp_send_thread(void *data);
/* The queue's mutex held (dbr_mutex is taken inside): before a video packet
 * is queued, the dynamic bitrate's raise and lowering or the frame drops. */
void rtmp_check_to_drop_frames(struct rtmp_stream_state *stream);
/* dbr_mutex held; the record is copied. */
void rtmp_dbr_add_frame(struct rtmp_stream_state *stream, struct dbr_sample *back);
void rtmp_dbr_set_bitrate(struct rtmp_stream_state *stream);
/* Send thread, at the end of a connection: back to the original bitrate. */
void rtmp_dbr_restore(struct rtmp_stream_state *stream);

/* rtmp-socket-loop.cpp */
size_t rtmp_write_buffer_size(long video_kbps, long audio_kbps, bool *low_latency_off);
/* The session's custom sends on the send thread: copy the bytes into the
 * write buffer (take write_buf_mutex), waiting for room for all of them. */
int rtmp_socket_queue_pieces(RTMPSockBuf *sb, const struct iovec *pieces, int count, void *arg);
int rtmp_socket_queue_data(RTMPSockBuf *sb, const char *data, int len, void *arg);
/* Takes write_buf_mutex: the bytes the write buffer holds. */
size_t rtmp_write_buffer_held(struct rtmp_stream_state *stream);
void *rtmp_socket_thread(void *data);
int rtmp_ideal_send_backlog(int socket);
/* One pass of the backlog handler: grows SO_SNDBUF to the ideal backlog. */
void rtmp_grow_send_buffer(struct rtmp_stream_state *stream);
