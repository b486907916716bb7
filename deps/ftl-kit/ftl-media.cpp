/* The media path: RTP packets of H.264 NAL units and Opus packets sent over
 * UDP and kept in a short history for resends on NACK, the speed-test burst
 * and the periodic statistics. */

#include "ftl-session.hpp"

#include <time.h>

#include <cerrno>

namespace ftl
{

// Sends media and filler as RTP datagrams and turns the outcome into figures for the caller. Video
// is split into payloads and audio goes out as one packet; both pass through send_rtp, which
// numbers a packet, stores it in its stream's history and sends it from there. When NACKs come
// back, resend looks up those stored bytes. The send mutex guards sequence numbers and histories,
// so callers of send_rtp must already hold it. Sends and resends add to counters that report_stats
// turns into three status messages per period.
size_t Session::send_rtp(Stream &stream, bool marker, uint32_t timestamp, const uint8_t *payload,
			 size_t len)
{
	RtpHeader h;
	h.payload_type = stream.payload_type;
	h.marker = marker;
	h.seq = stream.next_seq++;
	h.timestamp = timestamp;
	h.ssrc = stream.ssrc;

	// The slot is the sequence number modulo 1024, so 1500 lands in slot 476 and replaces packet
	// 476. As 65536 is a multiple of 1024, the mapping stays even when the 16-bit number wraps.
	SentPacket &slot = stream.history[h.seq % kHistorySlots];
	slot.used = true;
	slot.seq = h.seq;
	slot.bytes.resize(kRtpHeader + len);
	write_rtp_header(slot.bytes.data(), h);
	std::copy(payload, payload + len, slot.bytes.begin() + kRtpHeader);

	ssize_t n;
	do {
		n = send(udp, slot.bytes.data(), slot.bytes.size(), MSG_NOSIGNAL);
	} while (n < 0 && errno == EINTR);
	/* a datagram refused now may still be resent on NACK */
	if (n < 0)
		return 0;
	packets_sent++;
	return (size_t)n;
}

int Session::send_media(ftl_media_type_t type, int64_t dts_usec, const uint8_t *data, size_t len,
			bool end_of_frame)
{
	if (!data || len == 0)
		return 0;
	// Taken before the lock, so the measured delay includes waiting for another sender or a
	// resend.
	const uint64_t start = now_ns();
	std::lock_guard lock(send_mutex);
	if (!connected)
		return 0;

	size_t sent = 0;
	const size_t max_payload = kMaxPacket - kRtpHeader;
	if (type == FTL_VIDEO_DATA) {
		// Microseconds to the 90 kHz video clock: 1,000,000 becomes 90,000. The cast keeps the low
		// 32 bits, so the timestamp wraps as RTP expects.
		const uint32_t ts = (uint32_t)(dts_usec * 90 / 1000);
		const auto payloads = h264_payloads(data, len, max_payload);
		for (size_t i = 0; i < payloads.size(); i++) {
			const bool last = i + 1 == payloads.size();
			// The marker goes on the last packet of a frame's last unit, so a frame sent in
			// several calls carries it once.
			sent += send_rtp(video, last && end_of_frame, ts, payloads[i].data(),
					 payloads[i].size());
		}
		bytes_sent += (int64_t)len;
		if (end_of_frame)
			frames_sent++;
		if ((int)len > max_frame_size)
			max_frame_size = (int)len;
	} else {
		if (len > max_payload) {
			log(FTL_LOG_WARN, "Audio packet of %zu bytes does not fit a datagram", len);
			return 0;
		}
		// The same conversion for the 48 kHz clock Opus uses in RTP: 20,000 microseconds become
		// 960 ticks.
		const uint32_t ts = (uint32_t)(dts_usec * 48 / 1000);
		sent = send_rtp(audio, true, ts, data, len);
	}

	const int us = (int)((now_ns() - start) / 1000ULL);
	xmit_us_sum += us;
	// The first sample of a period sets the minimum outright; compared with the reset value 0, no
	// delay could ever be lower.
	if (xmit_count++ == 0 || us < xmit_us_min)
		xmit_us_min = us;
	if (us > xmit_us_max)
		xmit_us_max = us;
	return (int)sent;
}

/* Kit thread. Only packets still in the history are sent again. */
void Session::resend(const std::vector<Nack> &nacks)
{
	std::lock_guard lock(send_mutex);
	for (const Nack &n : nacks) {
		nack_requests++;
		Stream *stream = n.media_ssrc == video.ssrc   ? &video
				 : n.media_ssrc == audio.ssrc ? &audio
							      : nullptr;
		if (!stream)
			continue;
		const SentPacket &slot = stream->history[n.seq % kHistorySlots];
		// A slot may meanwhile hold a later packet: a request for 5 finds 1029 after 1024 more
		// sends. Comparing the full number keeps the wrong packet from going out.
		if (!slot.used || slot.seq != n.seq)
			continue;
		if (send(udp, slot.bytes.data(), slot.bytes.size(), MSG_NOSIGNAL) > 0)
			recovered++;
	}
}

/* Caller's thread, connected, before media: a paced burst of filler
 * packets; the ingest answers how many arrived. */
ftl_status_t Session::speed_test(int kbps, int duration_ms, speed_test_t *results)
{
	if (!results || kbps <= 0 || duration_ms <= 0)
		return FTL_BAD_PARAMETER;
	*results = {};
	if (!connected)
		return FTL_NOT_CONNECTED;

	int rtt = 0;
	ftl_status_t st = ping(&rtt);
	if (st != FTL_SUCCESS)
		return FTL_SPEED_TEST_FAILED;
	results->starting_rtt = rtt;

	// For 10,000 kbps over 2000 ms this gives 2,500,000 bytes, hence 1795 whole packets of 1392
	// bytes.
	const int64_t total_bytes = (int64_t)kbps * 1000 / 8 * duration_ms / 1000;
	const int64_t packets = total_bytes / (int64_t)kMaxPacket;
	const std::vector<uint8_t> filler(kMaxPacket - kRtpHeader, 0);
	const uint64_t start = now_ns();
	int64_t sent = 0;
	constexpr int kSliceMs = 2;
	while (sent < packets) {
		if (cancel_pending())
			return FTL_USER_DISCONNECT;
		const uint64_t elapsed_ms = (now_ns() - start) / 1000000ULL;
		// What should be out by the end of this slice, from the clock rather than a count of
		// sleeps, so a late wakeup is caught up. With 1795 packets over 2000 ms, 91 are due at 100
		// ms.
		int64_t due = packets * (int64_t)(elapsed_ms + kSliceMs) / duration_ms;
		if (due > packets)
			due = packets;
		{
			// Locked per slice, not for the whole burst, so other users of the streams get a turn
			// during the sleep.
			std::lock_guard lock(send_mutex);
			if (!connected)
				return FTL_SPEED_TEST_FAILED;
			for (; sent < due; sent++)
				send_rtp(speed, false, (uint32_t)sent, filler.data(),
					 filler.size());
		}
		struct timespec slice = {0, kSliceMs * 1000000L};
		nanosleep(&slice, nullptr);
	}
	const int elapsed_ms = (int)((now_ns() - start) / 1000000ULL);

	std::string line;
	Reply reply;
	st = request("SPEEDTEST " + std::to_string(sent), &line, kReplyTimeoutMs);
	long long received = -1;
	// At most twelve digits are accepted, which keeps std::stoll from throwing. Anything else
	// leaves -1, and a count above what was sent is refused too.
	if (st == FTL_SUCCESS && parse_reply(line, &reply) && reply.code == 200 &&
	    !reply.text.empty() && reply.text.size() <= 12 &&
	    reply.text.find_first_not_of("0123456789") == std::string::npos)
		received = std::stoll(reply.text);
	if (received < 0 || received > sent)
		return FTL_SPEED_TEST_FAILED;
	if (ping(&rtt) != FTL_SUCCESS)
		return FTL_SPEED_TEST_FAILED;

	results->pkts_sent = sent;
	results->lost_pkts = sent - received;
	results->ending_rtt = rtt;
	results->bytes_sent = sent * (int64_t)kMaxPacket;
	results->duration_ms = elapsed_ms > 0 ? elapsed_ms : 1;
	// Bits per millisecond equal kbit/s: 1750 packets arriving over 2000 ms give 9744. It counts
	// what arrived, not what was sent.
	results->peak_kbps = (int)(received * (int64_t)kMaxPacket * 8 / results->duration_ms);
	return FTL_SUCCESS;
}

/* Kit thread, every few seconds while connected. */
void Session::report_stats(int64_t period_ms)
{
	if (period_ms <= 0)
		period_ms = 1;
	ftl_status_msg_t m = {};
	m.type = FTL_STATUS_VIDEO_PACKETS;
	m.msg.pkt_stats.period = period_ms;
	// Read and reset in one step, so a packet sent meanwhile counts in the next period. The two
	// NACK figures below are not reset and keep growing.
	m.msg.pkt_stats.sent = packets_sent.exchange(0);
	m.msg.pkt_stats.nack_requests = nack_requests;
	m.msg.pkt_stats.recovered = recovered;
	push_status(m);

	m = {};
	m.type = FTL_STATUS_VIDEO_PACKETS_INSTANT;
	m.msg.ipkt_stats.period = period_ms;
	const int64_t count = xmit_count.exchange(0);
	const int64_t sum = xmit_us_sum.exchange(0);
	// Microseconds become whole milliseconds, so delays under one show as 0; the count check
	// avoids dividing by zero in a period without sends.
	m.msg.ipkt_stats.avg_xmit_delay = count ? (int)(sum / count / 1000) : 0;
	m.msg.ipkt_stats.min_xmit_delay = xmit_us_min.exchange(0) / 1000;
	m.msg.ipkt_stats.max_xmit_delay = xmit_us_max.exchange(0) / 1000;
	{
		std::lock_guard lock(mutex);
		m.msg.ipkt_stats.avg_rtt = rtt_count ? (int)(rtt_sum_ms / rtt_count) : 0;
		m.msg.ipkt_stats.min_rtt = min_rtt_ms;
		m.msg.ipkt_stats.max_rtt = max_rtt_ms;
	}
	push_status(m);

	m = {};
	m.type = FTL_STATUS_VIDEO;
	m.msg.video_stats.period = period_ms;
	const int64_t frames = frames_sent.exchange(0);
	const int64_t bytes = bytes_sent.exchange(0);
	/* sends are synchronous: whatever was queued went out */
	m.msg.video_stats.frames_queued = m.msg.video_stats.frames_sent = frames;
	m.msg.video_stats.bytes_queued = m.msg.video_stats.bytes_sent = bytes;
	m.msg.video_stats.queue_fullness = 0;
	m.msg.video_stats.max_frame_size = max_frame_size.exchange(0);
	push_status(m);
}

} // namespace ftl
