/* RTMP_Write of one second of a 6 Mbit/s H.264 + AAC stream (30 fps, a
 * keyframe every 2 s; 44.1 kHz AAC at 128 kbit/s) through the custom send
 * hook into a sink that discards, against copying the same bytes once. Then
 * the stream output's send path for the same second of encoder packets into
 * a sink that copies as the socket loop's write buffer does: each packet as
 * an FLV tag through RTMP_Write, or as a message from its own bytes through
 * RTMP_WriteMessage. */

#include "flv-mux.h"
#include "rtmp.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace
{

std::string tag(int type, uint32_t ts, size_t size)
{
	std::string t;
	t += (char)type;
	t += (char)(size >> 16);
	t += (char)(size >> 8);
	t += (char)size;
	t += (char)(ts >> 16);
	t += (char)(ts >> 8);
	t += (char)ts;
	t += (char)(ts >> 24);
	t += std::string(3, '\0');
	t += std::string(size, (char)(type * 7));
	const uint32_t back = (uint32_t)(11 + size);
	t += (char)(back >> 24);
	t += (char)(back >> 16);
	t += (char)(back >> 8);
	t += (char)back;
	return t;
}

/* One second of tags interleaved by time. */
std::vector<std::string> one_second(uint32_t base_ms)
{
	std::vector<std::string> tags;
	const size_t bytes_per_frame = 6000000 / 8 / 30;
	int audio = 0;
	for (int f = 0; f < 30; f++) {
		const uint32_t vts = base_ms + (uint32_t)(f * 1000 / 30);
		while (audio * 1024 * 1000 / 44100 <= (int)(vts - base_ms) && audio < 44) {
			tags.push_back(
			    tag(8, base_ms + (uint32_t)(audio * 1024 * 1000 / 44100), 372));
			audio++;
		}
		const size_t size = f == 0 ? bytes_per_frame * 4 : bytes_per_frame * 26 / 29;
		tags.push_back(tag(9, vts, size));
	}
	return tags;
}

int discard(RTMPSockBuf *, const char *, int len, void *param)
{
	*(size_t *)param += (size_t)len;
	return len;
}

/* Times write over every item, as many rounds as the benchmark runs, then
 * copying the same bytes (span(item): data and size) once as many times;
 * reports both per item and their ratio. */
template <typename Item, typename Write, typename Span>
void time_against_copy(benchmark::State &state, const std::vector<Item> &items, Write write,
		       Span span)
{
	size_t total = 0;
	for (const auto &item : items)
		total += span(item).second;

	using clock = std::chrono::steady_clock;
	const auto w0 = clock::now();
	for (auto _ : state) {
		for (const auto &item : items) {
			if (!write(item))
				state.SkipWithError("write failed");
		}
	}
	const double write_ns = std::chrono::duration<double, std::nano>(clock::now() - w0).count();

	std::vector<char> dst(total);
	const auto c0 = clock::now();
	for (int64_t i = 0; i < state.iterations(); i++) {
		size_t off = 0;
		for (const auto &item : items) {
			const auto [data, size] = span(item);
			memcpy(dst.data() + off, data, size);
			off += size;
		}
		benchmark::DoNotOptimize(dst.data());
		benchmark::ClobberMemory();
	}
	const double copy_ns = std::chrono::duration<double, std::nano>(clock::now() - c0).count();

	const double n = (double)items.size() * (double)state.iterations();
	state.counters["packets"] = (double)items.size();
	state.counters["ns_per_packet"] = write_ns / n;
	state.counters["copy_ns_per_packet"] = copy_ns / n;
	state.counters["ratio_to_copy"] = copy_ns > 0 ? write_ns / copy_ns : 0;
	state.SetBytesProcessed((int64_t)total * state.iterations());
}

void BM_RTMPWrite(benchmark::State &state)
{
	RTMP_LogSetThreshold(RTMP_LOGCRIT);
	RTMPSession r;
	RTMP_InitSession(&r);
	r.m_nOutChunkSize = 4096;
	size_t sent = 0;
	r.m_bCustomSend = true;
	r.m_pfnCustomSend = discard;
	r.m_pCustomSendParam = &sent;

	const std::vector<std::string> tags = one_second(1000);
	time_against_copy(
	    state, tags,
	    [&r](const std::string &t) {
		    return RTMP_Write(&r, t.data(), (int)t.size(), 0) == (int)t.size();
	    },
	    [](const std::string &t) { return std::make_pair((const void *)t.data(), t.size()); });
	RTMP_CloseSession(&r);
	RTMP_TLS_FreeContext(&r);
}
BENCHMARK(BM_RTMPWrite);

/* One second of encoder packets interleaved by time (as one_second). */
struct Media {
	std::vector<std::vector<uint8_t>> data;
	std::vector<encoder_packet> packets;
};

Media one_second_of_packets()
{
	Media m;
	const size_t bytes_per_frame = 6000000 / 8 / 30;
	int audio = 0;
	const auto add = [&m](enum vek_encoder_type type, int64_t dts, int den, size_t size,
			      bool key) {
		m.data.emplace_back(size, (uint8_t)(type * 7 + 1));
		encoder_packet p = {};
		p.type = type;
		p.dts = p.pts = dts;
		p.timebase_num = 1;
		p.timebase_den = den;
		p.size = size;
		p.keyframe = key;
		m.packets.push_back(p);
	};
	for (int f = 0; f < 30; f++) {
		while (audio * 1024 * 1000 / 44100 <= f * 1000 / 30 && audio < 44) {
			add(VEK_ENCODER_AUDIO, 44100 + audio * 1024, 44100, 370, false);
			audio++;
		}
		const size_t size = f == 0 ? bytes_per_frame * 4 : bytes_per_frame * 26 / 29;
		add(VEK_ENCODER_VIDEO, 30 + f, 30, size, f == 0);
	}
	for (size_t i = 0; i < m.packets.size(); i++)
		m.packets[i].data = m.data[i].data();
	return m;
}

/* Copies what it is handed into a buffer, from its start again when full. */
struct CopySink {
	std::vector<char> buf = std::vector<char>(1 << 20);
	size_t at = 0;
	char *room(size_t n)
	{
		if (at + n > buf.size())
			at = 0;
		char *p = buf.data() + at;
		at += n;
		return p;
	}
	static int whole(RTMPSockBuf *, const char *data, int len, void *param)
	{
		memcpy(static_cast<CopySink *>(param)->room((size_t)len), data, (size_t)len);
		return len;
	}
	static int pieces(RTMPSockBuf *, const struct iovec *iov, int count, void *param)
	{
		int len = 0;
		for (int i = 0; i < count; i++) {
			memcpy(static_cast<CopySink *>(param)->room(iov[i].iov_len),
			       iov[i].iov_base, iov[i].iov_len);
			len += (int)iov[i].iov_len;
		}
		return len;
	}
};

bool send_as_tag(RTMPSession *r, const encoder_packet &p)
{
	uint8_t *tag;
	size_t size;
	flv_packet_tag(&p, 1000, &tag, &size, false);
	const bool ok = RTMP_Write(r, (const char *)tag, (int)size, 0) == (int)size;
	bfree(tag);
	return ok;
}

bool send_as_message(RTMPSession *r, const encoder_packet &p)
{
	uint8_t prefix[FLV_DATA_PREFIX_MAX];
	const struct iovec pieces[2] = {{prefix, flv_packet_data_prefix(&p, false, prefix)},
					{p.data, p.size}};
	const uint8_t type = p.type == VEK_ENCODER_VIDEO ? 9 : 8;
	return RTMP_WriteMessage(r, type, flv_packet_tag_time(&p, 1000, false), pieces, 2, 0) >= 0;
}

/* range(0): 0 the packets as FLV tags, 1 as messages from their bytes. */
void BM_RTMPSendPath(benchmark::State &state)
{
	RTMP_LogSetThreshold(RTMP_LOGCRIT);
	RTMPSession r;
	RTMP_InitSession(&r);
	r.m_nOutChunkSize = 4096;
	CopySink sink;
	r.m_bCustomSend = true;
	r.m_pfnCustomSend = CopySink::whole;
	r.m_pfnCustomSendPieces = CopySink::pieces;
	r.m_pCustomSendParam = &sink;
	const bool messages = state.range(0) == 1;

	const Media media = one_second_of_packets();
	time_against_copy(
	    state, media.packets,
	    [&r, messages](const encoder_packet &p) {
		    return messages ? send_as_message(&r, p) : send_as_tag(&r, p);
	    },
	    [](const encoder_packet &p) { return std::make_pair((const void *)p.data, p.size); });
	RTMP_CloseSession(&r);
	RTMP_TLS_FreeContext(&r);
}
BENCHMARK(BM_RTMPSendPath)->Arg(0)->Arg(1);

} // namespace
