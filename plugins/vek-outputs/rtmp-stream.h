#pragma once

/* The RTMP stream output: state shared by its connect, send and socket
 * threads (rtmp-stream.cpp, rtmp-send.cpp, rtmp-socket-loop.cpp). */

#include "rtmp.h"

#include <vek.h>
#include <vek-packet-queue.hpp>
#include <util/dstr.h>
#include <util/threading.h>

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

#define do_log(level, format, ...)                                                                 \
	blog(level, "[rtmp stream: '%s'] " format, vek_output_get_name(stream->output),            \
	     ##__VA_ARGS__)
#define warn(format, ...) do_log(LOG_WARNING, format, ##__VA_ARGS__)
#define info(format, ...) do_log(LOG_INFO, format, ##__VA_ARGS__)
#define debug(format, ...) do_log(LOG_DEBUG, format, ##__VA_ARGS__)

#define RTMP_DROP_CHECK_PACKETS 5
#define DBR_TRIGGER_USEC 200000ULL
#define DBR_INC_TIMER (30ULL * 1000000000ULL)
#define MIN_ESTIMATE_DURATION_MS 1000
#define MAX_ESTIMATE_DURATION_MS 2000
#define MIN_WRITE_BUFFER_SIZE 131072
/* connect, handshake and the replies up to publishing, as a whole */
#define RTMP_CONNECT_TIMEOUT_SEC 10

struct dbr_frame {
	uint64_t send_beg;
	uint64_t send_end;
	size_t size;
};

/* Replaceable by tests: the ideal send backlog of a connected socket (0 when
 * unknown). */
typedef int (*rtmp_backlog_query_t)(int socket);

struct rtmp_stream_state {
	vek_output_t *output;

	/* packets_mutex: packets, min_drop_priority, dropped_frames,
	 * newest_video_dts_us and the congestion updates made while queuing */
	pthread_mutex_t packets_mutex;
	vek_packet_queue packets;
	bool headers_sent;
	bool have_first_video;
	int32_t time_offset_ms;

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
	/* connect_mutex: the connect thread's handle, connect_joinable and the
	 * decision to start a connect thread once a stop was asked
	 * (cancel_connect). A thread is never detached: whoever clears a
	 * joinable flag joins that thread. */
	std::mutex connect_mutex;
	pthread_t connect_thread;
	bool connect_joinable;
	std::atomic_bool cancel_connect;
	/* eventfd, readable from a stop or destroy until the next start: ends
	 * the connect's waits at once */
	int cancel_fd;
	/* the connect thread's bound on connect, handshake and the replies up
	 * to the start of publishing */
	RTMPWaitLimit connect_limit;
	pthread_t send_thread;
	std::atomic_bool send_joinable;
	/* Held by the connect thread from the send thread's creation until the
	 * metadata is written: after a silent reconnect packets are already
	 * queued, and both threads writing one session at once corrupts it. */
	std::mutex metadata_mutex;

	int max_shutdown_time_sec;
	os_sem_t *send_sem;
	os_event_t *stop_event;
	uint64_t stop_time_us;
	uint64_t shutdown_deadline_ns;

	struct dstr path, key, username, password, encoder_name, bind_ip;

	int64_t drop_limit_us;
	int64_t pframe_drop_limit_us;
	int min_drop_priority;
	float congestion;
	int64_t newest_video_dts_us;

	std::atomic<uint64_t> total_bytes_sent;
	std::atomic_int dropped_frames;

	/* dbr_mutex: dbr_frames, the window bytes, current, previous and
	 * estimated bitrates */
	pthread_mutex_t dbr_mutex;
	std::deque<dbr_frame> dbr_frames;
	size_t dbr_data_size;
	uint64_t dbr_inc_timeout;
	long audio_bitrate;
	long dbr_est_bitrate;
	long dbr_orig_bitrate;
	long dbr_prev_bitrate;
	long dbr_cur_bitrate;
	long dbr_inc_bitrate;
	bool dbr_enabled;

	RTMPSession rtmp;

	/* socket loop */
	bool new_socket_loop;
	bool low_latency_mode;
	bool socket_thread_active;
	pthread_t socket_thread;
	uint8_t *write_buf;
	size_t write_buf_len;
	size_t write_buf_size;
	pthread_mutex_t write_buf_mutex;
	os_event_t *buffer_space_available_event;
	int buffer_has_data_fd; /* eventfd */
	int socket_exit_fd;     /* eventfd, stays readable until reset */

	/* The clock every timed step reads (os_gettime_ns unless a test
	 * replaces it) and the backlog query of the socket loop. */
	uint64_t (*now_ns)(void);
	rtmp_backlog_query_t backlog_query;
};

const char *outputs_module_text(const char *key);

/* Takes the duty to join a thread whose handle and joinable flag mutex
 * guards (clearing the flag), then joins it outside the lock. */
inline void take_and_join(std::mutex &mutex, const pthread_t &thread, bool &joinable)
{
	pthread_t taken;
	bool join;
	{
		std::lock_guard lock(mutex);
		join = joinable;
		joinable = false;
		taken = thread;
	}
	if (join)
		pthread_join(taken, nullptr);
}

/* rtmp-stream.cpp */
bool stopping(struct rtmp_stream_state *stream);
bool connecting(struct rtmp_stream_state *stream);
bool active(struct rtmp_stream_state *stream);
bool disconnected(struct rtmp_stream_state *stream);
void free_packets(struct rtmp_stream_state *stream);
/* The start's one "stop": code through vek_output_signal_stop, or with end
 * set the end of capture. False when it was reported already. */
bool report_stop(struct rtmp_stream_state *stream, int code, bool end = false);
void join_send_thread(struct rtmp_stream_state *stream);
void set_output_error(struct rtmp_stream_state *stream);
bool start_connect_thread(struct rtmp_stream_state *stream);
void *rtmp_stream_create(vek_data_t *settings, vek_output_t *output);
void rtmp_stream_destroy(void *data);
bool rtmp_stream_start(void *data);
void rtmp_stream_stop(void *data, uint64_t ts);
bool init_connect(struct rtmp_stream_state *stream);
/* The p-frame drop threshold in ms: at least 200 ms above the drop one. */
int64_t pframe_drop_threshold_ms(int64_t drop_ms, int64_t pframe_ms);
/* Dynamic bitrate as asked, unless the encoder cannot change its bitrate
 * or the output delays its packets. */
bool dbr_usable(bool enabled, uint32_t encoder_caps, uint32_t delay_sec);
int try_connect(struct rtmp_stream_state *stream);
extern const struct vek_output_info rtmp_output_info;

/* rtmp-send.cpp */
void rtmp_stream_data(void *data, struct encoder_packet *packet);
void *send_thread(void *data);
void check_to_drop_frames(struct rtmp_stream_state *stream, bool pframes);
void drop_frames(struct rtmp_stream_state *stream, const char *name, int highest_priority,
		 bool pframes);
void dbr_add_frame(struct rtmp_stream_state *stream, struct dbr_frame *back);
void dbr_set_bitrate(struct rtmp_stream_state *stream);
bool add_video_packet(struct rtmp_stream_state *stream, struct encoder_packet *packet);

/* rtmp-socket-loop.cpp */
size_t rtmp_write_buffer_size(long video_kbps, long audio_kbps, bool *low_latency_off);
int socket_queue_data(RTMPSockBuf *sb, const char *data, int len, void *arg);
void *socket_thread_windows(void *data);
int rtmp_ideal_send_backlog(int socket);
/* One pass of the backlog handler: grows SO_SNDBUF to the ideal backlog. */
void rtmp_grow_send_buffer(struct rtmp_stream_state *stream);

/* null-output.cpp */
extern const struct vek_output_info null_output_info;

/* outputs-module-state.cpp: set by the module entry on the module thread */
void outputs_set_lookup(text_lookup_t *lookup);
text_lookup_t *outputs_get_lookup(void);
