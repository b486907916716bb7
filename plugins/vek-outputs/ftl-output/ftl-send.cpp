/* The data half of the FTL stream output: queuing encoded packets on the
 * encoder threads with frame dropping, the send thread that hands NAL units
 * and Opus packets to the kit, and the status thread that reads the kit's
 * messages. */

#include "ftl-stream.h"

#include <cstdio>

#define FTL_DROP_CHECK_PACKETS 5

/* ------------------------------------------------------------------------- */
/* Queuing (encoder threads) */

static void ftl_log_span(void *owner, int64_t span_usec)
{
	auto *stream = static_cast<ftl_stream_state *>(owner);
	ftl_debug("buffer_duration_usec: %lld", (long long)span_usec);
}

/* The queue's mutex held. */
static bool ftl_accepting(void *owner)
{
	return !static_cast<ftl_stream_state *>(owner)->disconnected;
}

static void ftl_check_video(void *owner, vek_send_queue &queue)
{
	auto *stream = static_cast<ftl_stream_state *>(owner);
	queue.drop_checks({FTL_DROP_CHECK_PACKETS,
			   {stream->drop_limit_us, stream->pframe_drop_limit_us},
			   ftl_log_span});
}

const struct vek_send_queue_kind ftl_queue_kind = {ftl_accepting, ftl_check_video};

void ftl_stream_data(void *data, struct encoder_packet *packet)
{
	auto *stream = static_cast<ftl_stream_state *>(data);
	if (stream->disconnected || !stream->active)
		return;

	if (!packet) {
		stream->encode_error = true;
		stream->queue.wake();
		return;
	}
	stream->queue.push_avc(packet);
}

/* ------------------------------------------------------------------------- */
/* Sending (send thread) */

static bool ftl_nalu_sent(const uint8_t *nal)
{
	const int type = nal[0] & 0x1f;
	const int ref_idc = (nal[0] >> 5) & 0x3;
	/* SEI, access unit delimiter and filler that nothing refers to */
	return !((type == 6 || type == 9 || type == 12) && ref_idc == 0);
}

/* The units of a packet of 4-byte big-endian lengths, into stream->nalus. */
static void ftl_split_nalus(struct ftl_stream_state *stream, const uint8_t *data, size_t size)
{
	stream->nalu_count = 0;
	size_t at = 0;
	bool full = false;
	while (at + 4 <= size) {
		const uint32_t len = (uint32_t)data[at] << 24 | (uint32_t)data[at + 1] << 16 |
				     (uint32_t)data[at + 2] << 8 | data[at + 3];
		at += 4;
		const size_t left = size - at;
		if (len > left) {
			ftl_info("ERROR: got len of %d but packet only has %d left", (int)len,
				 (int)left);
			break;
		}
		if (stream->nalu_count == FTL_MAX_NALUS) {
			ftl_info("ERROR: cannot continue, nalu buffers are full");
			full = true;
			break;
		}
		if (len > 0 && ftl_nalu_sent(data + at)) {
			struct ftl_nalu &n = stream->nalus[stream->nalu_count++];
			n.data = data + at;
			n.len = (int)len;
			n.end_of_frame = false;
		}
		at += len;
	}
	if (!full && stream->nalu_count > 0)
		stream->nalus[stream->nalu_count - 1].end_of_frame = true;
}

/* The parameter sets of an AVC decoder configuration record, as units:
 * the first length at bytes 6-7, each later one after a count byte. */
static void ftl_split_header(struct ftl_stream_state *stream, const uint8_t *data, size_t size)
{
	stream->nalu_count = 0;
	size_t at = 6;
	while (at + 2 <= size && stream->nalu_count < FTL_MAX_NALUS) {
		const size_t len = (size_t)data[at] << 8 | data[at + 1];
		at += 2;
		if (len > size - at)
			break;
		if (len > 0 && ftl_nalu_sent(data + at)) {
			struct ftl_nalu &n = stream->nalus[stream->nalu_count++];
			n.data = data + at;
			n.len = (int)len;
			n.end_of_frame = false;
		}
		at += len + 1; /* the count byte before the next length */
	}
}

int ftl_send_packet(struct ftl_stream_state *stream, struct encoder_packet *packet, bool is_header)
{
	int bytes_sent = 0;

	if (packet->type == VEK_ENCODER_VIDEO) {
		if (is_header)
			ftl_split_header(stream, packet->data, packet->size);
		else
			ftl_split_nalus(stream, packet->data, packet->size);
		for (int i = 0; i < stream->nalu_count; i++) {
			const struct ftl_nalu &n = stream->nalus[i];
			bytes_sent += ftl_ingest_send_media_dts(&stream->ftl_handle, FTL_VIDEO_DATA,
								packet->dts_usec, n.data, n.len,
								n.end_of_frame);
		}
	} else if (packet->type == VEK_ENCODER_AUDIO) {
		bytes_sent +=
		    ftl_ingest_send_media_dts(&stream->ftl_handle, FTL_AUDIO_DATA, packet->dts_usec,
					      packet->data, (int32_t)packet->size, 1);
	} else {
		ftl_info("Got packet type %d", (int)packet->type);
	}

	if (is_header)
		bfree(packet->data);
	else
		vek_encoder_packet_release(packet);
	stream->total_bytes_sent += (uint64_t)bytes_sent;
	return bytes_sent;
}

static bool ftl_send_headers(struct ftl_stream_state *stream, int64_t dts_usec)
{
	vek_encoder_t *vencoder = vek_output_get_video_encoder(stream->output);
	uint8_t *header;
	size_t size;
	if (!vek_encoder_get_extra_data(vencoder, &header, &size))
		return false;

	struct encoder_packet packet = {};
	packet.type = VEK_ENCODER_VIDEO;
	packet.timebase_den = 1;
	packet.keyframe = true;
	packet.dts_usec = dts_usec;
	packet.size = vek_parse_avc_header(&packet.data, header, size);
	ftl_send_packet(stream, &packet, true);
	return true;
}

static bool ftl_can_shutdown_stream(struct ftl_stream_state *stream, struct encoder_packet *packet)
{
	const bool timeout = stream->now_ns() >= stream->shutdown_deadline_ns;
	if (timeout)
		ftl_info("Stream shutdown timeout reached (%d second(s))",
			 stream->max_shutdown_time_sec);
	return timeout || (uint64_t)packet->sys_dts_usec >= stream->stop_time_us;
}

/* Send thread: a stop without a time, or the status thread's word that the
 * ingest ended the session. */
static bool ftl_leaving(void *owner)
{
	auto *stream = static_cast<ftl_stream_state *>(owner);
	return (ftl_stopping(stream) && stream->stop_time_us == 0) || stream->disconnected;
}

/* Send thread; takes the packet. False ends the send loop. */
static bool ftl_send_queued(void *owner, struct encoder_packet *packet)
{
	auto *stream = static_cast<ftl_stream_state *>(owner);
	if (ftl_stopping(stream) && ftl_can_shutdown_stream(stream, packet)) {
		vek_encoder_packet_release(packet);
		return false;
	}

	if (packet->type == VEK_ENCODER_VIDEO && packet->keyframe) {
		stream->headers_sent = true;
		if (!ftl_send_headers(stream, packet->dts_usec)) {
			stream->disconnected = true;
			vek_encoder_packet_release(packet);
			return false;
		}
	}

	/* a failed send does not end the stream: the kit reports a lost
	 * session through the status thread */
	ftl_send_packet(stream, packet, false);
	return true;
}

static const struct vek_send_loop ftl_send_loop = {ftl_leaving, ftl_send_queued};

void *ftl_send_thread(void *data)
{
	auto *stream = static_cast<ftl_stream_state *>(data);
	os_set_thread_name("ftl-stream: send_thread");
	stream->queue.run(ftl_send_loop);

	const bool encode_error = stream->encode_error;
	if (stream->disconnected)
		ftl_info("Disconnected from %s", stream->path.text);
	else if (encode_error)
		ftl_info("Encoder error, disconnecting");
	else
		ftl_info("User stopped the stream");

	/* never detached: the next connect or destroy joins this thread. This
	 * is the start's one stop: a stop call that comes later finds the
	 * stream inactive and must not report a second. */
	if (!ftl_stopping(stream)) {
		ftl_report_stop(stream, VEK_OUTPUT_DISCONNECTED);
	} else if (encode_error) {
		ftl_report_stop(stream, VEK_OUTPUT_ENCODE_ERROR);
	} else {
		stream->stop_reported = true;
		vek_output_end_data_capture(stream->output);
	}

	ftl_info("ingest disconnect");
	const ftl_status_t st = ftl_ingest_disconnect(&stream->ftl_handle);
	if (st != FTL_SUCCESS && st != FTL_NOT_CONNECTED)
		ftl_warn("Failed to disconnect from ingest %d", st);

	ftl_free_packets(stream);
	os_event_reset(stream->stop_event);
	stream->active = false;
	stream->headers_sent = false;
	return nullptr;
}

/* ------------------------------------------------------------------------- */
/* Status (status thread) */

enum ftl_status_next ftl_handle_status(struct ftl_stream_state *stream, const ftl_status_msg_t *msg)
{
	switch (msg->type) {
	case FTL_STATUS_LOG:
		blog(LOG_INFO, "[%d] %s", msg->msg.log.level, msg->msg.log.text);
		break;

	case FTL_STATUS_EVENT:
		if (msg->msg.event.type != FTL_EVENT_DISCONNECTED)
			break;
		ftl_info("Disconnected from ingest with reason: %s",
			 ftl_status_code_to_string((ftl_status_t)msg->msg.event.error_code));
		if (msg->msg.event.reason == FTL_REASON_API_REQUEST)
			return FTL_STATUS_NEXT_LEAVE;
		/* the send thread leaves its loop and stops the output once */
		blog(LOG_WARNING, "Reconnecting to Ingest");
		stream->disconnected = true;
		stream->queue.wake();
		return FTL_STATUS_NEXT_END;

	case FTL_STATUS_VIDEO_PACKETS: {
		const ftl_packet_stats_msg_t &p = msg->msg.pkt_stats;
		stream->queue.count_dropped(p.nack_requests - stream->nack_count_seen);
		stream->nack_count_seen = p.nack_requests;
		const float per_second =
		    p.period > 0 ? (float)p.sent * 1000.0f / (float)p.period : 0.0f;
		blog(p.nack_requests > 0 ? LOG_INFO : LOG_DEBUG,
		     "Avg packet send per second %3.1f, total nack requests %d", per_second,
		     (int)p.nack_requests);
		break;
	}

	case FTL_STATUS_VIDEO_PACKETS_INSTANT: {
		const ftl_packet_stats_instant_msg_t &p = msg->msg.ipkt_stats;
		blog(p.avg_rtt > 20 ? LOG_INFO : LOG_DEBUG,
		     "avg transmit delay %dms (min: %d, max: %d), avg rtt %dms (min: %d, max: %d)",
		     p.avg_xmit_delay, p.min_xmit_delay, p.max_xmit_delay, p.avg_rtt, p.min_rtt,
		     p.max_rtt);
		break;
	}

	case FTL_STATUS_VIDEO: {
		const ftl_video_frame_stats_msg_t &v = msg->msg.video_stats;
		const float period = v.period > 0 ? (float)v.period : 1.0f;
		blog(v.queue_fullness > 0 ? LOG_INFO : LOG_DEBUG,
		     "Queue an average of %3.2f fps (%3.1f kbps), sent an average of %3.2f fps "
		     "(%3.1f kbps), queue fullness %d, max frame size %d",
		     (float)v.frames_queued * 1000.0f / period,
		     (float)v.bytes_queued / period * 8.0f, (float)v.frames_sent * 1000.0f / period,
		     (float)v.bytes_sent / period * 8.0f, v.queue_fullness, v.max_frame_size);
		break;
	}

	default:
		blog(LOG_DEBUG, "Status:  Got Status message of type %d", msg->type);
		break;
	}
	return FTL_STATUS_NEXT_CONTINUE;
}

void *ftl_status_thread(void *data)
{
	auto *stream = static_cast<ftl_stream_state *>(data);

	while (!stream->disconnected) {
		ftl_status_msg_t msg;
		const ftl_status_t st = ftl_ingest_get_status(&stream->ftl_handle, &msg, 1000);
		if (st == FTL_STATUS_TIMEOUT || st == FTL_STATUS_QUEUE_EMPTY)
			continue;
		if (st != FTL_SUCCESS)
			break;
		const enum ftl_status_next next = ftl_handle_status(stream, &msg);
		if (next == FTL_STATUS_NEXT_END)
			return nullptr;
		if (next == FTL_STATUS_NEXT_LEAVE)
			break;
	}
	blog(LOG_DEBUG, "status_thread:  Exited");
	return nullptr;
}
