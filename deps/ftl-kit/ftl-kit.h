#pragma once

/* A minimal FTL ingest client: the TCP control connection (challenge answered
 * with an HMAC-SHA512 of the stream key, attribute lines, keep-alive pings),
 * H.264 and Opus over RTP/UDP with resends on NACK, a speed test and a queue
 * of status messages. It uses nothing of the core. */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes. The numbers are part of the interface: callers map them. */
typedef enum {
	FTL_SUCCESS = 0,
	FTL_BAD_PARAMETER = 1,
	FTL_NO_MEMORY = 2,
	FTL_NOT_CONNECTED = 3,
	FTL_CONNECT_ERROR = 4,
	FTL_DNS_FAILURE = 5,
	FTL_PROTOCOL_ERROR = 6,
	FTL_ALREADY_CONNECTED = 7,
	FTL_BAD_REQUEST = 8,
	FTL_INTERNAL_ERROR = 9,
	FTL_UNSUPPORTED_CODEC = 10,
	FTL_SOCKET_ERROR = 11,
	FTL_BAD_STREAM_KEY = 15,
	FTL_CHANNEL_IN_USE = 16,
	FTL_INGEST_SOCKET_CLOSED = 17,
	FTL_OLD_VERSION = 18,
	FTL_STATUS_TIMEOUT = 21,
	FTL_SPEED_TEST_FAILED = 22,
	FTL_STATUS_QUEUE_EMPTY = 24,
	FTL_NOT_INITIALIZED = 25,
	FTL_INGEST_SOCKET_TIMEOUT = 26,
	FTL_INGEST_SERVER_TERMINATE = 27,
	FTL_INGEST_NO_RESPONSE = 28,
	FTL_USER_DISCONNECT = 29,
} ftl_status_t;

typedef enum { FTL_AUDIO_NONE = 0, FTL_AUDIO_OPUS = 1 } ftl_audio_codec_t;
typedef enum { FTL_VIDEO_NONE = 0, FTL_VIDEO_H264 = 2 } ftl_video_codec_t;
typedef enum { FTL_AUDIO_DATA = 0, FTL_VIDEO_DATA = 1 } ftl_media_type_t;

/* Status message kinds. */
typedef enum {
	FTL_STATUS_NONE = 0,
	FTL_STATUS_LOG = 1,
	FTL_STATUS_EVENT = 2,
	FTL_STATUS_VIDEO_PACKETS = 3,
	FTL_STATUS_VIDEO_PACKETS_INSTANT = 4,
	FTL_STATUS_VIDEO = 6,
} ftl_status_types_t;

typedef enum { FTL_EVENT_CONNECTED = 1, FTL_EVENT_DISCONNECTED = 2 } ftl_event_type_t;

/* Why a session ended; the API request is the caller's own disconnect. */
typedef enum {
	FTL_REASON_NONE = 0,
	FTL_REASON_INGEST = 1,
	FTL_REASON_API_REQUEST = 2,
	FTL_REASON_CONNECTION_LOST = 3,
} ftl_event_reason_t;

typedef enum { FTL_LOG_ERROR = 1, FTL_LOG_WARN = 2, FTL_LOG_INFO = 3 } ftl_log_level_t;

#define FTL_LOG_TEXT_MAX 1024

typedef struct {
	int level;
	char text[FTL_LOG_TEXT_MAX];
} ftl_status_log_msg_t;

typedef struct {
	int type;       /* ftl_event_type_t */
	int reason;     /* ftl_event_reason_t */
	int error_code; /* ftl_status_t */
} ftl_status_event_msg_t;

typedef struct {
	int64_t period;        /* ms */
	int64_t sent;          /* packets in the period */
	int64_t nack_requests; /* packets asked for again, since the connect */
	int64_t lost;
	int64_t recovered;
} ftl_packet_stats_msg_t;

typedef struct {
	int64_t period; /* ms */
	int avg_xmit_delay, min_xmit_delay, max_xmit_delay;
	int avg_rtt, min_rtt, max_rtt;
} ftl_packet_stats_instant_msg_t;

typedef struct {
	int64_t period; /* ms */
	int64_t frames_queued, frames_sent;
	int64_t bytes_queued, bytes_sent;
	int queue_fullness;
	int max_frame_size;
} ftl_video_frame_stats_msg_t;

typedef struct {
	int type; /* ftl_status_types_t */
	union {
		ftl_status_log_msg_t log;
		ftl_status_event_msg_t event;
		ftl_packet_stats_msg_t pkt_stats;
		ftl_packet_stats_instant_msg_t ipkt_stats;
		ftl_video_frame_stats_msg_t video_stats;
	} msg;
} ftl_status_msg_t;

typedef struct {
	const char *ingest_hostname; /* host, or host:port ([v6]:port) */
	const char *stream_key;      /* "<channel id>-<secret>" */
	ftl_video_codec_t video_codec;
	ftl_audio_codec_t audio_codec;
	int peak_kbps;
	int fps_num, fps_den;
	const char *vendor_name;
	const char *vendor_version;
} ftl_ingest_params_t;

typedef struct {
	int64_t pkts_sent;
	int64_t lost_pkts;
	int starting_rtt; /* ms */
	int ending_rtt;
	int peak_kbps;
	int64_t bytes_sent;
	int duration_ms;
} speed_test_t;

typedef struct {
	void *priv;
} ftl_handle_t;

ftl_status_t ftl_init(void);
/* Copies what it needs of params; the handle is ready to connect. */
ftl_status_t ftl_ingest_create(ftl_handle_t *handle, const ftl_ingest_params_t *params);
ftl_status_t ftl_ingest_update_params(ftl_handle_t *handle, const ftl_ingest_params_t *params);
ftl_status_t ftl_ingest_connect(ftl_handle_t *handle);
ftl_status_t ftl_ingest_speed_test_ex(ftl_handle_t *handle, int speed_kbps, int duration_ms,
				      speed_test_t *results);
/* Returns the bytes put on the wire (0 when not connected). */
int ftl_ingest_send_media_dts(ftl_handle_t *handle, ftl_media_type_t media_type, int64_t dts_usec,
			      const uint8_t *data, int32_t len, int end_of_frame);
/* Waits up to ms_timeout for a status message. */
ftl_status_t ftl_ingest_get_status(ftl_handle_t *handle, ftl_status_msg_t *msg, int ms_timeout);
/* Any thread, without waiting: the connect in progress (or else the next
 * one) ends at once with FTL_USER_DISCONNECT. */
ftl_status_t ftl_ingest_cancel_connect(ftl_handle_t *handle);
ftl_status_t ftl_ingest_disconnect(ftl_handle_t *handle);
ftl_status_t ftl_ingest_destroy(ftl_handle_t *handle);
const char *ftl_status_code_to_string(ftl_status_t status);

#ifdef __cplusplus
}
#endif
