/* RTMP_Write of one second of a 6 Mbit/s H.264 + AAC stream (30 fps, a
 * keyframe every 2 s; 44.1 kHz AAC at 128 kbit/s) through the custom send
 * hook into a sink that discards, against copying the same bytes once. */

#include "rtmp.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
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
	size_t total = 0;
	for (const auto &t : tags)
		total += t.size();

	using clock = std::chrono::steady_clock;
	const auto w0 = clock::now();
	for (auto _ : state) {
		for (const auto &t : tags) {
			if (RTMP_Write(&r, t.data(), (int)t.size(), 0) != (int)t.size())
				state.SkipWithError("RTMP_Write failed");
		}
	}
	const double write_ns = std::chrono::duration<double, std::nano>(clock::now() - w0).count();

	/* The same bytes copied once, as many times. */
	std::vector<char> dst(total);
	const auto c0 = clock::now();
	for (int64_t i = 0; i < state.iterations(); i++) {
		size_t off = 0;
		for (const auto &t : tags) {
			memcpy(dst.data() + off, t.data(), t.size());
			off += t.size();
		}
		benchmark::DoNotOptimize(dst.data());
		benchmark::ClobberMemory();
	}
	const double copy_ns = std::chrono::duration<double, std::nano>(clock::now() - c0).count();

	const double packets = (double)tags.size() * (double)state.iterations();
	state.counters["packets"] = (double)tags.size();
	state.counters["ns_per_packet"] = write_ns / packets;
	state.counters["copy_ns_per_packet"] = copy_ns / packets;
	state.counters["ratio_to_copy"] = copy_ns > 0 ? write_ns / copy_ns : 0;
	state.SetBytesProcessed((int64_t)total * state.iterations());
	RTMP_CloseSession(&r);
	RTMP_TLS_FreeContext(&r);
}
BENCHMARK(BM_RTMPWrite);

} // namespace
