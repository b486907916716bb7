/* The RTMP stream output: creation, start, stop and the connection. The
 * caller of start, stop and destroy is the core or the UI thread; the
 * connect thread connects, the send thread (rtmp-send.cpp) sends. */

#include "rtmp-stream.h"
#include "flv-mux.h"
#include "net-if.h"

#include <util/name-lookup.h>
#include <util/platform.h>

#include <netdb.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#define OPT_DROP_THRESHOLD "drop_threshold_ms"
#define OPT_PFRAME_DROP_THRESHOLD "pframe_drop_threshold_ms"
#define OPT_MAX_SHUTDOWN_TIME_SEC "max_shutdown_time_sec"
#define OPT_BIND_IP "bind_ip"
#define OPT_NEWSOCKETLOOP_ENABLED "new_socket_loop_enabled"
#define OPT_LOWLATENCY_ENABLED "low_latency_mode_enabled"
#define OPT_DYN_BITRATE "dyn_bitrate"

bool rtmp_stream_stopping(struct rtmp_stream_state *stream)
{
	return os_event_try(stream->stop_event) != OS_EVENT_EAGAIN;
}

bool rtmp_stream_connecting(struct rtmp_stream_state *stream)
{
	return stream->connecting.load();
}

bool rtmp_stream_active(struct rtmp_stream_state *stream)
{
	return stream->active.load();
}

bool rtmp_stream_disconnected(struct rtmp_stream_state *stream)
{
	return stream->disconnected.load();
}

/* Any thread; takes the queue's mutex. */
void rtmp_stream_free_packets(struct rtmp_stream_state *stream)
{
	const size_t num = stream->queue.clear();
	if (num)
		rtmp_info("Freeing %d remaining packets", (int)num);
}

bool rtmp_stream_report_stop(struct rtmp_stream_state *stream, int code, bool end)
{
	if (stream->stop_reported.exchange(true))
		return false;
	if (end) {
		vek_output_end_data_capture(stream->output);
	} else {
		vek_output_signal_stop(stream->output, code);
		/* the core's next start of this run resets the flag; until then a
		 * stop must still be reported */
		if (code != VEK_OUTPUT_SUCCESS && vek_output_reconnecting(stream->output))
			stream->stop_reported = false;
	}
	return true;
}

/* Whoever clears the flag joins; the send thread never ends detached. */
void rtmp_stream_join_send_thread(struct rtmp_stream_state *stream)
{
	if (stream->send_joinable.exchange(false))
		pthread_join(stream->send_thread, nullptr);
}

namespace
{

const char *rtmp_stream_getname(void *)
{
	return outputs_module_text("RTMPStream");
}

void log_rtmp(int level, const char *format, va_list args)
{
	if (level > RTMP_LOGWARNING)
		return;
	char out[4096];
	vsnprintf(out, sizeof(out), format, args);
	blog(LOG_INFO, "%s", out);
}

void close_fd(int &fd)
{
	if (fd >= 0)
		close(fd);
	fd = -1;
}

void destroy_state(struct rtmp_stream_state *stream)
{
	RTMP_TLS_FreeContext(&stream->rtmp);
	rtmp_stream_free_packets(stream);
	dstr_free(&stream->path);
	dstr_free(&stream->key);
	dstr_free(&stream->username);
	dstr_free(&stream->password);
	dstr_free(&stream->encoder_name);
	dstr_free(&stream->bind_ip);
	os_event_destroy(stream->stop_event);
	os_event_destroy(stream->buffer_space_available_event);
	close_fd(stream->buffer_has_data_fd);
	close_fd(stream->socket_exit_fd);
	close_fd(stream->cancel_fd);
	close_fd(stream->abort_fd);
	pthread_mutex_destroy(&stream->write_buf_mutex);
	pthread_mutex_destroy(&stream->dbr_mutex);
	bfree(stream->write_buf);
	delete stream;
}

char *add_connect_extras(char **cursor, char *end)
{
	static const AMFText supports_go_away = {"supportsGoAway", 14};
	char *out = AMF_PutNamedBoolean(*cursor, end, &supports_go_away, 1);
	if (out)
		*cursor = out;
	return *cursor;
}

} // namespace

void *rtmp_stream_create(vek_data_t *, vek_output_t *output)
{
	auto *stream = new rtmp_stream_state{};
	stream->output = output;
	stream->now_ns = os_gettime_ns;
	stream->backlog_query = rtmp_ideal_send_backlog;
	stream->buffer_has_data_fd = -1;
	stream->socket_exit_fd = -1;
	stream->cancel_fd = -1;
	stream->abort_fd = -1;
	stream->rtmp.m_sb.sb_socket = -1;

	RTMP_LogSetHandler(log_rtmp);
	RTMP_LogSetThreshold(RTMP_LOGWARNING);

	pthread_mutex_init(&stream->write_buf_mutex, nullptr);
	pthread_mutex_init(&stream->dbr_mutex, nullptr);
	if (!stream->queue.ready() || os_event_init(&stream->stop_event, OS_EVENT_TYPE_MANUAL) != 0)
		goto fail;
	if (os_event_init(&stream->buffer_space_available_event, OS_EVENT_TYPE_AUTO) != 0) {
		rtmp_warn("Failed to initialize write buffer event");
		goto fail;
	}
	stream->buffer_has_data_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
	if (stream->buffer_has_data_fd < 0) {
		rtmp_warn("Failed to initialize data buffer event");
		goto fail;
	}
	stream->socket_exit_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
	if (stream->socket_exit_fd < 0) {
		rtmp_warn("Failed to initialize socket exit event");
		goto fail;
	}
	stream->cancel_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
	if (stream->cancel_fd < 0)
		goto fail;
	stream->abort_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
	if (stream->abort_fd < 0)
		goto fail;
	return stream;

fail:
	destroy_state(stream);
	return nullptr;
}

namespace
{

/* Stop or destroy (the caller's thread): no connect thread starts any more,
 * and the running one's waits end at once. */
void cancel_connect(struct rtmp_stream_state *stream)
{
	std::lock_guard lock(stream->connect_mutex);
	stream->cancel_connect = true;
	const uint64_t one = 1;
	if (write(stream->cancel_fd, &one, sizeof(one)) < 0)
		rtmp_warn("Could not cancel the connect");
}

void join_connect_thread(struct rtmp_stream_state *stream)
{
	outputs_take_and_join(stream->connect_mutex, stream->connect_thread,
			      stream->connect_joinable);
}

/* Forced stop or destroy: the send thread's socket waits end at once. */
void abort_sending(struct rtmp_stream_state *stream)
{
	const uint64_t one = 1;
	if (write(stream->abort_fd, &one, sizeof(one)) < 0)
		rtmp_warn("Could not abort the send");
}

void drain_eventfd(int fd)
{
	uint64_t drain;
	while (read(fd, &drain, sizeof(drain)) > 0) {
	}
}

} // namespace

void rtmp_stream_destroy(void *data)
{
	auto *stream = static_cast<rtmp_stream_state *>(data);

	const bool was_stopping = rtmp_stream_stopping(stream);
	cancel_connect(stream);
	join_connect_thread(stream);
	if (rtmp_stream_active(stream)) {
		stream->stop_time_us = 0;
		os_event_signal(stream->stop_event);
		os_event_signal(stream->buffer_space_available_event);
		stream->queue.wake();
		if (!was_stopping)
			rtmp_stream_report_stop(stream, VEK_OUTPUT_SUCCESS, true);
	}
	/* a graceful stop still draining ends now too */
	abort_sending(stream);
	rtmp_stream_join_send_thread(stream);
	destroy_state(stream);
}

namespace
{

void *connect_thread(void *data);

} // namespace

/* The caller's thread at start, the send thread for a silent reconnect.
 * False once a stop or destroy cancelled the connects. */
bool rtmp_stream_start_connect_thread(struct rtmp_stream_state *stream)
{
	std::lock_guard lock(stream->connect_mutex);
	if (stream->cancel_connect)
		return false;
	/* the previous one has ended or is returning */
	if (stream->connect_joinable)
		pthread_join(stream->connect_thread, nullptr);
	stream->connect_joinable = false;
	stream->connecting = true;
	if (pthread_create(&stream->connect_thread, nullptr, connect_thread, stream) != 0) {
		stream->connecting = false;
		return false;
	}
	stream->connect_joinable = true;
	return true;
}

bool rtmp_stream_start(void *data)
{
	auto *stream = static_cast<rtmp_stream_state *>(data);
	if (!stream->silent_reconnect) {
		if (!vek_output_can_begin_data_capture(stream->output, 0))
			return false;
		if (!vek_output_initialize_encoders(stream->output, 0))
			return false;
	}
	{
		std::lock_guard lock(stream->connect_mutex);
		stream->cancel_connect = false;
		drain_eventfd(stream->cancel_fd);
		drain_eventfd(stream->abort_fd);
		/* read on the caller's thread, which owns the service now */
		stream->start.take(stream->output, nullptr);
	}
	stream->stop_reported = false;
	return rtmp_stream_start_connect_thread(stream);
}

void rtmp_stream_stop(void *data, uint64_t ts)
{
	auto *stream = static_cast<rtmp_stream_state *>(data);

	if (rtmp_stream_stopping(stream) && ts != 0)
		return;
	/* a connect, even of a silent reconnect, ends now instead of going
	 * live after the stop */
	cancel_connect(stream);
	join_connect_thread(stream);

	stream->stop_time_us = ts / 1000ULL;
	if (ts) {
		stream->shutdown_deadline_ns =
		    ts + (uint64_t)stream->max_shutdown_time_sec * 1000000000ULL;
		/* a send that waits on the socket ends there too (cancel_fd
		 * woke it) */
		__atomic_store_n(&stream->send_limit.deadline_ns, stream->shutdown_deadline_ns,
				 __ATOMIC_RELEASE);
	}

	if (rtmp_stream_active(stream)) {
		os_event_signal(stream->stop_event);
		/* a write waiting for room in the socket loop's buffer */
		os_event_signal(stream->buffer_space_available_event);
		if (stream->stop_time_us == 0)
			stream->queue.wake();
	} else {
		rtmp_stream_report_stop(stream, VEK_OUTPUT_SUCCESS);
	}
	/* after the stop event: the send it ends is then seen as stopped, not
	 * as a lost connection */
	if (!ts)
		abort_sending(stream);
}

void rtmp_set_output_error(struct rtmp_stream_state *stream)
{
	const char *msg = nullptr;
	switch (stream->rtmp.m_nLastError) {
	case RTMP_EACCES:
		msg = outputs_module_text("PermissionDenied");
		break;
	case RTMP_EADDRNOTAVAIL:
		msg = outputs_module_text("AddressNotAvailable");
		break;
	case RTMP_ECONNABORTED:
		msg = outputs_module_text("ConnectionAborted");
		break;
	case RTMP_ECONNRESET:
		msg = outputs_module_text("ConnectionReset");
		break;
	case RTMP_ETIMEDOUT:
		msg = outputs_module_text("ConnectionTimedOut");
		break;
	case RTMP_HOST_NOT_FOUND:
		msg = outputs_module_text("HostNotFound");
		break;
	case RTMP_NO_DATA:
		msg = outputs_module_text("NoData");
		break;
	case -0x2700:
		msg = outputs_module_text("SSLCertVerifyFailed");
		break;
	case -0x7680:
		msg = "Failed to load root certificates for a secure TLS connection.";
		break;
	}
	if (msg)
		vek_output_set_last_error(stream->output, msg);
}

bool rtmp_dbr_usable(bool enabled, uint32_t encoder_caps, uint32_t delay_sec)
{
	return enabled && (encoder_caps & VEK_ENCODER_CAP_DYN_BITRATE) != 0 && delay_sec == 0;
}

bool rtmp_init_connect(struct rtmp_stream_state *stream)
{
	rtmp_stream_join_send_thread(stream);
	/* a stop of the previous session may have been left set */
	os_event_reset(stream->stop_event);
	rtmp_stream_free_packets(stream);

	if (!outputs_begin_session(stream))
		return false;
	stream->have_first_video = false;

	dstr_depad(&stream->path);
	dstr_depad(&stream->key);

	vek_data_t *settings = vek_output_get_settings(stream->output);
	const int64_t drop_p = vek_data_get_int(settings, OPT_DROP_THRESHOLD);
	const int64_t drop_b = vek_data_get_int(settings, OPT_PFRAME_DROP_THRESHOLD);
	stream->max_shutdown_time_sec = (int)vek_data_get_int(settings, OPT_MAX_SHUTDOWN_TIME_SEC);

	vek_encoder_t *venc = vek_output_get_video_encoder(stream->output);
	vek_encoder_t *aenc = vek_output_get_audio_encoder(stream->output, 0);
	vek_data_t *vsettings = vek_encoder_get_settings(venc);
	vek_data_t *asettings = vek_encoder_get_settings(aenc);

	pthread_mutex_lock(&stream->dbr_mutex);
	stream->dbr_frames.clear();
	stream->audio_bitrate = (long)vek_data_get_int(asettings, "bitrate");
	stream->dbr_data_size = 0;
	stream->dbr_orig_bitrate = (long)vek_data_get_int(vsettings, "bitrate");
	stream->dbr_est_bitrate = 0;
	stream->dbr_inc_bitrate = stream->dbr_orig_bitrate / 10;
	stream->dbr_enabled = vek_data_get_bool(settings, OPT_DYN_BITRATE);
	pthread_mutex_unlock(&stream->dbr_mutex);
	{
		const auto lock = stream->queue.lock();
		stream->dbr_cur_bitrate = stream->dbr_orig_bitrate;
		stream->dbr_inc_timeout = 0;
		stream->dbr_prev_bitrate = 0;
	}

	stream->dbr_enabled = rtmp_dbr_usable(stream->dbr_enabled, vek_encoder_get_caps(venc),
					      vek_output_get_delay(stream->output));
	if (stream->dbr_enabled)
		rtmp_info("Dynamic bitrate enabled.  Dropped frames begone!");

	vek_data_release(vsettings);
	vek_data_release(asettings);

	stream->drop_limit_us = drop_p * 1000;
	stream->pframe_drop_limit_us = outputs_pframe_drop_threshold_ms(drop_p, drop_b) * 1000;

	dstr_copy(&stream->bind_ip, vek_data_get_string(settings, OPT_BIND_IP));
	stream->new_socket_loop = vek_data_get_bool(settings, OPT_NEWSOCKETLOOP_ENABLED);
	stream->low_latency_mode = vek_data_get_bool(settings, OPT_LOWLATENCY_ENABLED);

	/* the loop would read raw bytes out of a TLS stream: any case of the
	 * scheme means TLS to the library */
	if (stream->new_socket_loop && stream->path.text &&
	    strncasecmp(stream->path.text, "rtmps://", 8) == 0) {
		rtmp_warn("Disabling network optimizations, not compatible with RTMPS");
		stream->new_socket_loop = false;
	}

	vek_data_release(settings);
	return true;
}

namespace
{

void log_interface(struct rtmp_stream_state *stream)
{
	RTMPSession *r = &stream->rtmp;
	if (!r->m_hostname.str || r->m_hostname.len >= 255)
		return;
	const int bind_family = r->m_nBindAddrLen ? r->m_bindAddr.ss_family : AF_UNSPEC;
	if (bind_family != AF_UNSPEC && bind_family != AF_INET)
		return;

	char host[256];
	snprintf(host, sizeof(host), "%.*s", r->m_hostname.len, r->m_hostname.str);
	struct addrinfo hints = {};
	hints.ai_family = bind_family == AF_INET ? AF_INET : AF_UNSPEC;
	hints.ai_socktype = SOCK_STREAM;
	struct addrinfo *result = nullptr;
	char port[16];
	snprintf(port, sizeof(port), "%u", r->m_nPort ? r->m_nPort : 1935);
	if (os_getaddrinfo(host, port, &hints, &result, stream->connect_limit.cancel_fd,
			   stream->connect_limit.deadline_ns) != 0 ||
	    !result)
		return;

	struct net_if_route route = {};
	const bool found =
	    net_if_route_to(result->ai_addr, result->ai_addrlen,
			    r->m_nBindAddrLen ? (const struct sockaddr *)&r->m_bindAddr : nullptr,
			    (socklen_t)r->m_nBindAddrLen, &route);
	os_freeaddrinfo(result);
	if (!found)
		return;

	char type[32];
	if (route.type == NET_IF_TYPE_ETHERNET)
		snprintf(type, sizeof(type), "ethernet");
	else if (route.type == NET_IF_TYPE_WIRELESS)
		snprintf(type, sizeof(type), "802.11");
	else
		snprintf(type, sizeof(type), "type %lu", route.type);
	rtmp_info("Interface: %s (%s, %lu mbps)", route.description, type,
		  (unsigned long)(route.speed_bps / 1000000));
}

/* The session's publisher texts, bind address, stream name and chunking;
 * the texts stay the stream's. */
void apply_session_settings(struct rtmp_stream_state *stream)
{
	dstr_copy(&stream->encoder_name, "FMLE/3.0 (compatible; FMSc/1.0)");
	RTMPSession *r = &stream->rtmp;
	auto set_text = [](AMFText *text, struct dstr *from) {
		text->str = from->text;
		text->len = (int)from->length;
	};
	if (!dstr_is_empty(&stream->username))
		set_text(&r->m_pubUser, &stream->username);
	if (!dstr_is_empty(&stream->password))
		set_text(&r->m_pubPasswd, &stream->password);
	set_text(&r->m_flashVer, &stream->encoder_name);
	r->m_swfUrl = r->m_tcUrl;
	r->m_pfnConnectExtras = add_connect_extras;

	if (dstr_is_empty(&stream->bind_ip) || dstr_cmp(&stream->bind_ip, "default") == 0) {
		memset(&r->m_bindAddr, 0, sizeof(r->m_bindAddr));
		r->m_nBindAddrLen = 0;
	} else {
		int len = 0;
		if (bind_address_parse(&r->m_bindAddr, &len, stream->bind_ip.text)) {
			r->m_nBindAddrLen = len;
			rtmp_info("Binding to IPv%d", len == sizeof(sockaddr_in6) ? 6 : 4);
		}
	}

	RTMP_AddPublishStream(r, stream->key.text ? stream->key.text : "");
	r->m_nOutChunkSize = 4096;
	r->m_bSendChunkSizeInfo = true;
	r->m_bUseNagle = true;
}

int rtmp_init_send(struct rtmp_stream_state *stream);

} // namespace

int rtmp_try_connect(struct rtmp_stream_state *stream)
{
	if (dstr_is_empty(&stream->path)) {
		rtmp_warn("URL is empty");
		return VEK_OUTPUT_BAD_PATH;
	}

	rtmp_info("Connecting to RTMP URL %s...", stream->path.text);

	RTMP_TLS_FreeContext(&stream->rtmp);
	RTMP_InitSession(&stream->rtmp);
	if (!RTMP_ApplyURL(&stream->rtmp, stream->path.text))
		return VEK_OUTPUT_BAD_PATH;
	RTMP_EnablePublishing(&stream->rtmp);

	apply_session_settings(stream);
	RTMPSession *r = &stream->rtmp;

	/* a stop cancels every wait up to publishing, name look-ups included;
	 * none outlasts the deadline */
	stream->connect_limit.cancel_fd = stream->cancel_fd;
	stream->connect_limit.deadline_ns =
	    os_gettime_ns() + (uint64_t)RTMP_CONNECT_TIMEOUT_SEC * 1000000000ULL;
	stream->connect_limit.wake_fd = -1;
	r->m_sb.sb_limit = &stream->connect_limit;

	log_interface(stream);

	if (!RTMP_Connect(r, nullptr)) {
		r->m_sb.sb_limit = nullptr;
		rtmp_set_output_error(stream);
		/* one that failed before its socket (at a look-up) still holds
		 * the stream's key, which the next set-up would drop unfreed */
		RTMP_CloseSession(r);
		return VEK_OUTPUT_CONNECT_FAILED;
	}
	const bool published = RTMP_AwaitPublishStart(r, 0);
	r->m_sb.sb_limit = nullptr;
	if (!published) {
		rtmp_set_output_error(stream);
		RTMP_CloseSession(r);
		return VEK_OUTPUT_INVALID_STREAM;
	}

	rtmp_info("Connection to %s successful", stream->path.text);
	/* The socket loop's thread drives its own non-blocking socket. Without
	 * it every send and read-back waits within the stop's bounds: a
	 * forced stop or destroy ends them at once, a stop once the peer takes
	 * nothing for a second or its shutdown time is spent. */
	stream->send_limit.cancel_fd = stream->abort_fd;
	__atomic_store_n(&stream->send_limit.deadline_ns, 0, __ATOMIC_RELEASE);
	stream->send_limit.wake_fd = stream->cancel_fd;
	stream->send_limit.hurry_ms = RTMP_STOP_STALL_MS;
	r->m_sb.sb_limit = stream->new_socket_loop ? nullptr : &stream->send_limit;
	return rtmp_init_send(stream);
}

namespace
{

/* A start that fails after the send thread began: end that thread without
 * a stop of its own (the connect thread reports the failure), or a later
 * stop or destroy would wait for it forever. */
int abort_send(struct rtmp_stream_state *stream, int code)
{
	stream->send_aborted = true;
	stream->stop_time_us = 0;
	os_event_signal(stream->stop_event);
	stream->queue.wake();
	rtmp_stream_join_send_thread(stream);
	stream->send_aborted = false;
	return code;
}

/* The write buffer's size from the encoders' bitrates; low latency mode
 * goes off without a video bitrate. */
size_t socket_loop_buffer_size(struct rtmp_stream_state *stream)
{
	vek_encoder_t *venc = vek_output_get_video_encoder(stream->output);
	vek_encoder_t *aenc = vek_output_get_audio_encoder(stream->output, 0);
	vek_data_t *vsettings = vek_encoder_get_settings(venc);
	vek_data_t *asettings = vek_encoder_get_settings(aenc);
	bool low_latency_off = false;
	const size_t size =
	    rtmp_write_buffer_size((long)vek_data_get_int(vsettings, "bitrate"),
				   (long)vek_data_get_int(asettings, "bitrate"), &low_latency_off);
	vek_data_release(vsettings);
	vek_data_release(asettings);
	if (low_latency_off) {
		rtmp_warn("Video encoder didn't return a valid bitrate, new network code may "
			  "function poorly. Low latency mode disabled.");
		stream->low_latency_mode = false;
	}
	return size;
}

/* Connect thread, metadata_mutex held: a non-blocking socket, a fresh
 * write buffer and the socket thread, which library sends go to from now
 * on. Returns an output code. */
int start_socket_loop(struct rtmp_stream_state *stream)
{
	const int on = 1;
	if (ioctl(stream->rtmp.m_sb.sb_socket, FIONBIO, &on) != 0) {
		stream->rtmp.m_nLastError = GetSockError();
		rtmp_warn("Failed to set non-blocking socket");
		return VEK_OUTPUT_ERROR;
	}

	drain_eventfd(stream->socket_exit_fd);

	rtmp_info("New socket loop enabled by user");
	if (stream->low_latency_mode)
		rtmp_info("Low latency mode enabled by user");

	const size_t size = socket_loop_buffer_size(stream);
	pthread_mutex_lock(&stream->write_buf_mutex);
	bfree(stream->write_buf);
	stream->write_buf_size = size;
	stream->write_buf_head = 0;
	stream->write_buf_len = 0;
	stream->write_buf = static_cast<uint8_t *>(bmalloc(size));
	pthread_mutex_unlock(&stream->write_buf_mutex);

	if (pthread_create(&stream->socket_thread, nullptr, rtmp_socket_thread, stream) != 0) {
		rtmp_warn("Failed to create socket thread");
		return VEK_OUTPUT_ERROR;
	}
	stream->socket_thread_active = true;
	stream->rtmp.m_pfnCustomSend = rtmp_socket_queue_data;
	stream->rtmp.m_pfnCustomSendPieces = rtmp_socket_queue_pieces;
	stream->rtmp.m_pCustomSendParam = stream;
	stream->rtmp.m_bCustomSend = true;
	return VEK_OUTPUT_SUCCESS;
}

/* Connect thread, metadata_mutex held: the metadata tags before any
 * packet. Returns an output code. */
int send_metadata(struct rtmp_stream_state *stream)
{
	uint8_t *buf;
	size_t size;
	flv_metadata_tag(stream->output, &buf, &size, false);
	int ret = RTMP_Write(&stream->rtmp, (const char *)buf, (int)size, 0);
	bfree(buf);
	if (ret < 0) {
		rtmp_warn("Disconnected while attempting to send metadata");
		rtmp_set_output_error(stream);
		return VEK_OUTPUT_DISCONNECTED;
	}

	if (vek_output_get_audio_encoder(stream->output, 1)) {
		flv_additional_metadata_tag(&buf, &size);
		ret = RTMP_Write(&stream->rtmp, (const char *)buf, (int)size, 0);
		bfree(buf);
		if (ret < 0) {
			rtmp_warn("Disconnected while attempting to send additional metadata");
			return VEK_OUTPUT_DISCONNECTED;
		}
	}
	if (vek_output_get_audio_encoder(stream->output, 2)) {
		rtmp_warn("Additional audio streams not supported");
		return VEK_OUTPUT_DISCONNECTED;
	}
	return VEK_OUTPUT_SUCCESS;
}

/* Connect thread: the send thread, the socket loop when enabled and the
 * metadata. A failure after the send thread started ends it (abort_send)
 * in one place. */
int rtmp_init_send(struct rtmp_stream_state *stream)
{
	if (!stream->silent_reconnect) {
		stream->queue.renew_wakeups();
	}

	/* after a silent reconnect the thread that started this one */
	rtmp_stream_join_send_thread(stream);
	std::unique_lock metadata_lock(stream->metadata_mutex);
	stream->metadata_written = false;
	if (pthread_create(&stream->send_thread, nullptr, rtmp_send_thread, stream) != 0) {
		RTMP_CloseSession(&stream->rtmp);
		rtmp_warn("Failed to create send thread");
		return VEK_OUTPUT_ERROR;
	}
	stream->send_joinable = true;

	int code = stream->new_socket_loop ? start_socket_loop(stream) : VEK_OUTPUT_SUCCESS;
	if (code == VEK_OUTPUT_SUCCESS) {
		stream->active = true;
		code = send_metadata(stream);
	}
	stream->metadata_written = true;
	metadata_lock.unlock();
	stream->metadata_cv.notify_all();
	if (code != VEK_OUTPUT_SUCCESS)
		return abort_send(stream, code);

	if (!stream->silent_reconnect)
		vek_output_begin_data_capture(stream->output, 0);
	return VEK_OUTPUT_SUCCESS;
}

void *connect_thread(void *data)
{
	auto *stream = static_cast<rtmp_stream_state *>(data);
	os_set_thread_name("rtmp-stream: connect_thread");

	if (!stream->silent_reconnect) {
		if (!rtmp_init_connect(stream)) {
			rtmp_stream_report_stop(stream, VEK_OUTPUT_BAD_PATH);
			stream->silent_reconnect = false;
			stream->connecting = false;
			return nullptr;
		}
	} else {
		/* the new connection's timestamps start at 0 */
		const auto lock = stream->queue.lock();
		if (const encoder_packet *first = stream->queue.front_locked())
			stream->time_offset_ms =
			    (int32_t)(first->dts * 1000 /
				      (first->timebase_den ? first->timebase_den : 1));
	}

	const int ret = rtmp_try_connect(stream);
	if (ret != VEK_OUTPUT_SUCCESS) {
		if (stream->silent_reconnect) {
			/* capture ends with the report below, or with the stop's */
			rtmp_stream_free_packets(stream);
			stream->active = false;
		}
		/* cancelled: the stop that cancelled reports */
		if (!stream->cancel_connect)
			rtmp_stream_report_stop(stream, ret);
		rtmp_info("Connection to %s failed: %d", dstr_text(&stream->path), ret);
	}

	stream->silent_reconnect = false;
	stream->connecting = false;
	return nullptr;
}

void rtmp_stream_defaults(vek_data_t *defaults)
{
	vek_data_set_default_int(defaults, OPT_DROP_THRESHOLD, 700);
	vek_data_set_default_int(defaults, OPT_PFRAME_DROP_THRESHOLD, 900);
	vek_data_set_default_int(defaults, OPT_MAX_SHUTDOWN_TIME_SEC, 30);
	vek_data_set_default_string(defaults, OPT_BIND_IP, "default");
	vek_data_set_default_bool(defaults, OPT_NEWSOCKETLOOP_ENABLED, false);
	vek_data_set_default_bool(defaults, OPT_LOWLATENCY_ENABLED, false);
}

vek_properties_t *rtmp_stream_properties(void *)
{
	vek_properties_t *props = vek_properties_create();
	vek_property_t *p = vek_properties_add_int(props, OPT_DROP_THRESHOLD,
						   outputs_module_text("RTMPStream.DropThreshold"),
						   200, 10000, 100);
	vek_property_int_set_suffix(p, " ms");

	p = vek_properties_add_list(props, OPT_BIND_IP, outputs_module_text("RTMPStream.BindIP"),
				    VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_STRING);
	vek_property_list_add_string(p, outputs_module_text("Default"), "default");
	struct bind_address_list addresses = {};
	bind_address_list(&addresses);
	for (size_t i = 0; i < addresses.items.num; i++)
		vek_property_list_add_string(p, addresses.items.array[i].name,
					     addresses.items.array[i].addr);
	bind_address_list_free(&addresses);

	vek_properties_add_bool(props, OPT_NEWSOCKETLOOP_ENABLED,
				outputs_module_text("RTMPStream.NewSocketLoop"));
	vek_properties_add_bool(props, OPT_LOWLATENCY_ENABLED,
				outputs_module_text("RTMPStream.LowLatencyMode"));
	return props;
}

uint64_t rtmp_stream_total_bytes_sent(void *data)
{
	return static_cast<rtmp_stream_state *>(data)->total_bytes_sent;
}

int rtmp_stream_dropped_frames(void *data)
{
	return (int)static_cast<rtmp_stream_state *>(data)->queue.dropped();
}

float rtmp_stream_congestion(void *data)
{
	auto *stream = static_cast<rtmp_stream_state *>(data);
	if (stream->new_socket_loop) {
		pthread_mutex_lock(&stream->write_buf_mutex);
		const float c = stream->write_buf_size
				    ? (float)stream->write_buf_len / (float)stream->write_buf_size
				    : 0.0f;
		pthread_mutex_unlock(&stream->write_buf_mutex);
		return c;
	}
	return stream->queue.congestion_level();
}

int rtmp_stream_connect_time(void *data)
{
	return static_cast<rtmp_stream_state *>(data)->rtmp.m_nConnectTimeMs;
}

struct vek_output_info make_rtmp_output_info()
{
	struct vek_output_info info = {};
	info.id = "rtmp_output";
	info.flags = VEK_OUTPUT_VIDEO | VEK_OUTPUT_AUDIO | VEK_OUTPUT_ENCODED | VEK_OUTPUT_SERVICE |
		     VEK_OUTPUT_MULTI_TRACK;
	info.encoded_video_codecs = "h264";
	info.encoded_audio_codecs = "aac";
	info.get_name = rtmp_stream_getname;
	info.create = rtmp_stream_create;
	info.destroy = rtmp_stream_destroy;
	info.start = rtmp_stream_start;
	info.stop = rtmp_stream_stop;
	info.encoded_packet = rtmp_stream_data;
	info.get_defaults = rtmp_stream_defaults;
	info.get_properties = rtmp_stream_properties;
	info.get_total_bytes = rtmp_stream_total_bytes_sent;
	info.get_congestion = rtmp_stream_congestion;
	info.get_connect_time_ms = rtmp_stream_connect_time;
	info.get_dropped_frames = rtmp_stream_dropped_frames;
	return info;
}

} // namespace

const struct vek_output_info rtmp_output_info = make_rtmp_output_info();
