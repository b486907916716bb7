/* The data half of the RTMP stream output: queuing encoded packets on the
 * encoder threads, frame dropping, dynamic bitrate and the send thread. */

#include "rtmp-stream.h"
#include "flv-mux.h"

#include <util/platform.h>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

/* ------------------------------------------------------------------------- */
/* Dynamic bitrate */

/* dbr_mutex held. */
void rtmp_dbr_add_frame(struct rtmp_stream_state *stream, struct dbr_sample *back)
{
	stream->dbr_frames.push_back(*back);
	stream->dbr_data_size += back->size;

	const dbr_sample &front = stream->dbr_frames.front();
	const int64_t dur = (int64_t)(back->send_end - front.send_beg) / 1000000;

	if (dur >= MAX_ESTIMATE_DURATION_MS) {
		stream->dbr_data_size -= front.size;
		stream->dbr_frames.pop_front();
	}

	stream->dbr_est_bitrate =
	    dur >= MIN_ESTIMATE_DURATION_MS ? (long)(stream->dbr_data_size * 1000 / dur) : 0;
	stream->dbr_est_bitrate *= 8;
	stream->dbr_est_bitrate /= 1000;

	if (stream->dbr_est_bitrate) {
		stream->dbr_est_bitrate -= stream->audio_bitrate;
		if (stream->dbr_est_bitrate < 50)
			stream->dbr_est_bitrate = 50;
	}
}

/* The queue's mutex held; the core serialises encoder updates. */
void rtmp_dbr_set_bitrate(struct rtmp_stream_state *stream)
{
	vek_encoder_t *venc = vek_output_get_video_encoder(stream->output);
	vek_data_t *settings = vek_encoder_get_settings(venc);
	vek_data_set_int(settings, "bitrate", stream->dbr_cur_bitrate);
	vek_encoder_update(venc, settings);
	vek_data_release(settings);
}

/* The queue's mutex held: lowers or restores the bitrate; true when it
 * changed. */
static bool dbr_bitrate_lowered(struct rtmp_stream_state *stream)
{
	long prev_bitrate = stream->dbr_prev_bitrate;
	long est_bitrate = 0;
	long new_bitrate;

	if (stream->dbr_est_bitrate && stream->dbr_est_bitrate < stream->dbr_cur_bitrate) {
		stream->dbr_data_size = 0;
		stream->dbr_frames.clear();
		est_bitrate = stream->dbr_est_bitrate / 100 * 100;
		if (est_bitrate < 50)
			est_bitrate = 50;
	}

	if (est_bitrate) {
		new_bitrate = est_bitrate;
	} else if (prev_bitrate) {
		new_bitrate = prev_bitrate;
		rtmp_info("going back to prev bitrate");
	} else {
		return false;
	}

	if (new_bitrate == stream->dbr_cur_bitrate)
		return false;

	stream->dbr_prev_bitrate = 0;
	stream->dbr_cur_bitrate = new_bitrate;
	stream->dbr_inc_timeout = stream->now_ns() + DBR_INC_TIMER;
	rtmp_info("bitrate decreased to: %ld", stream->dbr_cur_bitrate);
	return true;
}

/* Applied under the queue's mutex, as the encoder threads apply theirs, so
 * the encoder ends at the rate last decided. */
void rtmp_dbr_restore(struct rtmp_stream_state *stream)
{
	if (!stream->dbr_enabled)
		return;
	const auto lock = stream->queue.lock();
	if (stream->dbr_cur_bitrate != stream->dbr_orig_bitrate) {
		stream->dbr_cur_bitrate = stream->dbr_orig_bitrate;
		stream->dbr_prev_bitrate = 0;
		stream->dbr_inc_timeout = 0;
		rtmp_dbr_set_bitrate(stream);
	}
}

static void dbr_inc_bitrate(struct rtmp_stream_state *stream)
{
	stream->dbr_prev_bitrate = stream->dbr_cur_bitrate;
	stream->dbr_cur_bitrate += stream->dbr_inc_bitrate;

	if (stream->dbr_cur_bitrate >= stream->dbr_orig_bitrate) {
		stream->dbr_cur_bitrate = stream->dbr_orig_bitrate;
		rtmp_info("bitrate increased to: %ld, done", stream->dbr_cur_bitrate);
	} else if (stream->dbr_cur_bitrate < stream->dbr_orig_bitrate) {
		stream->dbr_inc_timeout = stream->now_ns() + DBR_INC_TIMER;
		rtmp_info("bitrate increased to: %ld, waiting", stream->dbr_cur_bitrate);
	}
}

/* ------------------------------------------------------------------------- */
/* Queuing (encoder threads, the queue's mutex held) */

static void rtmp_log_span(void *owner, int64_t span_usec)
{
	auto *stream = static_cast<rtmp_stream_state *>(owner);
	rtmp_debug("buffer_duration_usec: %lld", (long long)span_usec);
}

/* Dynamic bitrate makes room instead of dropping: a lower rate once the
 * queue holds DBR_TRIGGER_USEC, a step back up when the raise timer is due. */
static void dbr_check(struct rtmp_stream_state *stream)
{
	if (stream->dbr_inc_timeout && stream->now_ns() >= stream->dbr_inc_timeout) {
		stream->dbr_inc_timeout = 0;
		dbr_inc_bitrate(stream);
		rtmp_dbr_set_bitrate(stream);
	}

	int64_t buffer_duration_usec;
	if (!stream->queue.measure(RTMP_DROP_CHECK_PACKETS, stream->drop_limit_us,
				   &buffer_duration_usec) ||
	    (uint64_t)buffer_duration_usec < DBR_TRIGGER_USEC)
		return;
	pthread_mutex_lock(&stream->dbr_mutex);
	const bool bitrate_changed = dbr_bitrate_lowered(stream);
	pthread_mutex_unlock(&stream->dbr_mutex);
	if (bitrate_changed) {
		rtmp_debug("buffer_duration_msec: %lld", (long long)(buffer_duration_usec / 1000));
		rtmp_dbr_set_bitrate(stream);
	}
}

void rtmp_check_to_drop_frames(struct rtmp_stream_state *stream)
{
	/* the reconnect's queue is sent as it is */
	if (stream->silent_reconnect)
		return;
	if (stream->dbr_enabled) {
		dbr_check(stream);
		return;
	}
	stream->queue.drop_checks({RTMP_DROP_CHECK_PACKETS,
				   {stream->drop_limit_us, stream->pframe_drop_limit_us},
				   rtmp_log_span});
}

static bool rtmp_accepting(void *owner)
{
	return !rtmp_stream_disconnected(static_cast<rtmp_stream_state *>(owner));
}

static void rtmp_check_video(void *owner, vek_send_queue &)
{
	rtmp_check_to_drop_frames(static_cast<rtmp_stream_state *>(owner));
}

const struct vek_send_queue_kind rtmp_queue_kind = {rtmp_accepting, rtmp_check_video};

/* Encoder threads. */
void rtmp_stream_data(void *data, struct encoder_packet *packet)
{
	auto *stream = static_cast<rtmp_stream_state *>(data);
	if (rtmp_stream_disconnected(stream) || !rtmp_stream_active(stream))
		return;

	if (!packet) {
		stream->encode_error = true;
		stream->queue.wake();
		return;
	}

	if (packet->type == VEK_ENCODER_VIDEO && !stream->have_first_video) {
		stream->time_offset_ms =
		    (int32_t)(packet->dts * 1000 /
			      (packet->timebase_den ? packet->timebase_den : 1));
		stream->have_first_video = true;
	}
	stream->queue.push_avc(packet);
}

/* ------------------------------------------------------------------------- */
/* Sending (send thread) */

static bool socket_has_data(struct rtmp_stream_state *stream)
{
	if (stream->rtmp.m_nProtocol & RTMP_FEATURE_HTTP)
		return RTMP_TunnelHasData(&stream->rtmp);
	int bytes = 0;
	return stream->rtmp.m_sb.sb_socket >= 0 &&
	       ioctl(stream->rtmp.m_sb.sb_socket, FIONREAD, &bytes) == 0 && bytes > 0;
}

/* Reads what the server sent; 0x20 asks for a silent reconnect. Without
 * the socket loop the read as a whole gets the send time-out (a server
 * dripping a byte at a time would restart the socket's receive time-out at
 * every byte and hold the stream), and after a stop a second. */
static bool discard_recv_data(struct rtmp_stream_state *stream)
{
	RTMPWaitLimit *limit = stream->rtmp.m_sb.sb_limit;
	if (limit)
		limit->step_deadline_ns =
		    os_gettime_ns() + (uint64_t)stream->rtmp.m_nSendTimeoutSec * 1000000000ULL;
	RTMPPacket packet = {};
	const bool read = RTMP_ReadPacket(&stream->rtmp, &packet);
	const int error = read ? 0 : GetSockError();
	if (limit)
		limit->step_deadline_ns = 0;
	if (!read) {
		rtmp_do_log(LOG_ERROR, "RTMP_ReadPacket error: %d", error);
		if (!stream->rtmp.m_nLastError)
			stream->rtmp.m_nLastError = error;
		return false;
	}
	if (packet.m_body) {
		if (packet.m_packetType == 0x20)
			stream->silent_reconnect = true;
		RTMPPacket_Release(&packet);
	}
	return true;
}

/* A header's buffer is ours, any other packet holds a reference. */
static void release_packet(struct encoder_packet *packet, bool is_header)
{
	if (is_header)
		bfree(packet->data);
	else
		vek_encoder_packet_release(packet);
}

/* Send thread: the packet as one message from its own bytes, with what its
 * FLV tag carries around them: the data prefix, or for an additional track
 * the data tag's wrapping. *tag_size is what the tag would have taken, the
 * count the output reports. The packet stays the caller's. */
static int send_media(struct rtmp_stream_state *stream, const struct encoder_packet *packet,
		      bool is_header, size_t idx, size_t *tag_size)
{
	*tag_size = 0;
	if (!packet->data || !packet->size)
		return 0;
	uint8_t prefix[FLV_ADDITIONAL_PREFIX_MAX];
	struct iovec pieces[3] = {{prefix, 0},
				  {packet->data, packet->size},
				  {(void *)flv_additional_suffix, sizeof(flv_additional_suffix)}};
	int count = 2;
	uint8_t type =
	    packet->type == VEK_ENCODER_VIDEO ? RTMP_PACKET_TYPE_VIDEO : RTMP_PACKET_TYPE_AUDIO;
	if (idx > 0) {
		pieces[0].iov_len = flv_additional_data_prefix(packet, is_header, prefix);
		count = 3;
		type = RTMP_PACKET_TYPE_INFO;
	} else {
		pieces[0].iov_len = flv_packet_data_prefix(packet, is_header, prefix);
	}
	const uint32_t ts = flv_packet_tag_time(packet, stream->time_offset_ms, is_header);
	const int ret = RTMP_WriteMessage(&stream->rtmp, type, ts, pieces, count, 0);
	*tag_size = FLV_TAG_HEADER_SIZE + 4;
	for (int i = 0; i < count; i++)
		*tag_size += pieces[i].iov_len;
	return ret;
}

/* Send thread. Takes the packet: a header's buffer is freed, any other
 * packet's reference released, on success and on failure alike. */
static int rtmp_send_packet(struct rtmp_stream_state *stream, struct encoder_packet *packet,
			    bool is_header, size_t idx)
{
	if (!stream->new_socket_loop && socket_has_data(stream)) {
		if (!discard_recv_data(stream)) {
			release_packet(packet, is_header);
			return -1;
		}
	}

	size_t size;
	const int ret = send_media(stream, packet, is_header, idx, &size);
	release_packet(packet, is_header);

	stream->total_bytes_sent += size;
	return ret;
}

static bool send_audio_header(struct rtmp_stream_state *stream, size_t idx, bool *next)
{
	vek_encoder_t *aencoder = vek_output_get_audio_encoder(stream->output, idx);
	uint8_t *header;

	struct encoder_packet packet = {};
	packet.type = VEK_ENCODER_AUDIO;
	packet.timebase_den = 1;

	if (!aencoder) {
		*next = false;
		return true;
	}
	if (!vek_encoder_get_extra_data(aencoder, &header, &packet.size))
		return false;
	packet.data = static_cast<uint8_t *>(bmemdup(header, packet.size));
	return rtmp_send_packet(stream, &packet, true, idx) >= 0;
}

static bool send_video_header(struct rtmp_stream_state *stream)
{
	vek_encoder_t *vencoder = vek_output_get_video_encoder(stream->output);
	uint8_t *header;
	size_t size;

	struct encoder_packet packet = {};
	packet.type = VEK_ENCODER_VIDEO;
	packet.timebase_den = 1;
	packet.keyframe = true;

	if (!vek_encoder_get_extra_data(vencoder, &header, &size))
		return false;
	packet.size = vek_parse_avc_header(&packet.data, header, size);
	return rtmp_send_packet(stream, &packet, true, 0) >= 0;
}

static bool send_headers(struct rtmp_stream_state *stream)
{
	stream->headers_sent = true;
	size_t i = 0;
	bool next = true;

	if (!send_audio_header(stream, i++, &next))
		return false;
	if (!send_video_header(stream))
		return false;
	while (next) {
		if (!send_audio_header(stream, i++, &next))
			return false;
	}
	return true;
}

static bool can_shutdown_stream(struct rtmp_stream_state *stream, struct encoder_packet *packet)
{
	const uint64_t cur_time = stream->now_ns();
	const bool timeout = cur_time >= stream->shutdown_deadline_ns;
	if (timeout)
		rtmp_info("Stream shutdown timeout reached (%d second(s))",
			  stream->max_shutdown_time_sec);
	return timeout || (uint64_t)packet->sys_dts_usec >= stream->stop_time_us;
}

static int socket_send_buffer(struct rtmp_stream_state *stream)
{
	int size = 0;
	socklen_t len = sizeof(size);
	/* the socket loop's thread may close it meanwhile */
	const int fd = __atomic_load_n(&stream->rtmp.m_sb.sb_socket, __ATOMIC_ACQUIRE);
	if (fd >= 0)
		getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &len);
	return size;
}

static void end_socket_thread(struct rtmp_stream_state *stream)
{
	const uint64_t one = 1;
	if (write(stream->socket_exit_fd, &one, sizeof(one)) < 0 ||
	    write(stream->buffer_has_data_fd, &one, sizeof(one)) < 0)
		rtmp_warn("Could not wake the socket thread");
	pthread_join(stream->socket_thread, nullptr);
	stream->socket_thread_active = false;
	stream->rtmp.m_bCustomSend = false;
}

/* Send thread. Takes the packet: sent, released, or back at the front of
 * the queue. False ends the send loop. */
static bool send_queued_packet(void *owner, struct encoder_packet *packet)
{
	auto *stream = static_cast<rtmp_stream_state *>(owner);
	if (rtmp_stream_stopping(stream) && can_shutdown_stream(stream, packet)) {
		vek_encoder_packet_release(packet);
		return false;
	}
	if (!stream->headers_sent && !send_headers(stream)) {
		stream->disconnected = true;
		vek_encoder_packet_release(packet);
		return false;
	}

	/* the new connection starts at a keyframe */
	if (stream->silent_reconnect && packet->type == VEK_ENCODER_VIDEO && packet->keyframe) {
		stream->queue.put_back(packet);
		return false;
	}

	struct dbr_sample dbr_sample = {};
	dbr_sample.send_beg = stream->dbr_enabled ? stream->now_ns() : 0;
	dbr_sample.size = packet->size;
	if (rtmp_send_packet(stream, packet, false, packet->track_idx) < 0) {
		stream->disconnected = true;
		return false;
	}
	if (stream->dbr_enabled) {
		dbr_sample.send_end = stream->now_ns();
		pthread_mutex_lock(&stream->dbr_mutex);
		rtmp_dbr_add_frame(stream, &dbr_sample);
		pthread_mutex_unlock(&stream->dbr_mutex);
	}
	return true;
}

/* A stop without a time ends the stream at once. */
static bool leaving_at_once(void *owner)
{
	auto *stream = static_cast<rtmp_stream_state *>(owner);
	return rtmp_stream_stopping(stream) && stream->stop_time_us == 0;
}

static const struct vek_send_loop rtmp_send_loop = {leaving_at_once, send_queued_packet};

/* Send thread: why the stream ended, then the connection closed. */
static void close_connection(struct rtmp_stream_state *stream, bool encode_error)
{
	if (rtmp_stream_disconnected(stream))
		rtmp_info("Disconnected from %s", dstr_text(&stream->path));
	else if (encode_error)
		rtmp_info("Encoder error, disconnecting");
	else if (stream->silent_reconnect)
		rtmp_info("Silent reconnect signal received from server");
	else
		rtmp_info("User stopped the stream");

	rtmp_info("Socket send buffer is %d bytes", socket_send_buffer(stream));

	if (stream->new_socket_loop && stream->socket_thread_active)
		end_socket_thread(stream);

	rtmp_set_output_error(stream);

	if (stream->silent_reconnect) {
		RTMPSockBuf_Release(&stream->rtmp.m_sb);
		stream->rtmp.m_sb.sb_socket = -1;
	}
	RTMP_CloseSession(&stream->rtmp);

	rtmp_dbr_restore(stream);
}

/* Send thread, after the connection closed: starts the next connect of a
 * silent reconnect or reports the stop, then resets for the next start. An
 * aborted start belongs to its connect thread, which reports. */
static void finish_send(struct rtmp_stream_state *stream, bool encode_error)
{
	const bool aborted = stream->send_aborted;
	if (stream->silent_reconnect && !aborted && !stream->cancel_connect &&
	    !rtmp_stream_stopping(stream)) {
		stream->headers_sent = false;
		if (rtmp_stream_start_connect_thread(stream))
			return;
		rtmp_warn("Failed to create connect thread");
	}
	const bool reconnect_dropped = stream->silent_reconnect && !aborted;
	if (reconnect_dropped)
		stream->silent_reconnect = false;

	/* the stop may have found the stream still active and left the
	 * report to us */
	int code = VEK_OUTPUT_SUCCESS;
	const bool stopping = rtmp_stream_stopping(stream);
	if (reconnect_dropped)
		code = stopping || stream->cancel_connect ? VEK_OUTPUT_SUCCESS
							  : VEK_OUTPUT_DISCONNECTED;
	else if (!stopping)
		code = VEK_OUTPUT_DISCONNECTED;
	else if (encode_error)
		code = VEK_OUTPUT_ENCODE_ERROR;
	const bool end_capture = !reconnect_dropped && stopping && !encode_error;

	if (!aborted || !stream->silent_reconnect) {
		rtmp_stream_free_packets(stream);
		os_event_reset(stream->stop_event);
		stream->active = false;
	}
	stream->headers_sent = false;

	/* After active is cleared: a stop from now on reports itself unless
	 * this report came first, never both. */
	if (!aborted)
		rtmp_stream_report_stop(stream, code, end_capture);
}

/* Created by the connect thread once connected; joined through
 * rtmp_stream_join_send_thread by whoever clears send_joinable. Ends after a stop, a
 * failed send, an encoder error or a silent reconnect. */
void *rtmp_send_thread(void *data)
{
	auto *stream = static_cast<rtmp_stream_state *>(data);
	os_set_thread_name("rtmp-stream: send_thread");
	{
		/* the metadata goes first */
		std::unique_lock lock(stream->metadata_mutex);
		stream->metadata_cv.wait(lock, [stream] { return stream->metadata_written; });
	}

	rtmp_info("Socket send buffer is %d bytes", socket_send_buffer(stream));
	stream->queue.run(rtmp_send_loop);

	const bool encode_error = stream->encode_error;
	close_connection(stream, encode_error);
	finish_send(stream, encode_error);
	return nullptr;
}
