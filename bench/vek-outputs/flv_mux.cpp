/* The FLV muxer's cost per packet for one second of a 6 Mbit/s 30 fps
 * H.264 + AAC packet sequence, beside libavformat's flv muxer writing the
 * same packets into a memory AVIOContext in the same run. */

#include "flv-mux.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{

// One packet list feeds two timed loops, so both muxers see identical bytes, sizes and order. Each
// entry owns its payload in a string while its packet only points into that string, so the list
// must outlive both loops and must not be copied or grown once the pointers are set. The benchmark
// times its own loop first, then passes the list and its iteration count to the libavformat run,
// and reports both costs per packet as counters with their ratio.
struct bench_packet {
	std::string data;
	encoder_packet packet;
};

/* Packets sized like the stream: a keyframe of four frames' worth, then
 * equal frames; AAC packets of 372 bytes every 1024 samples. */
std::vector<bench_packet> one_second()
{
	std::vector<bench_packet> out;
	// 25000 bytes a frame. The keyframe takes 100000 and the other 29 take 22413 each, 749977 in
	// all, which keeps the second at about 6 Mbit.
	const size_t frame = 6000000 / 8 / 30;
	int audio = 0;
	for (int f = 0; f < 30; f++) {
		// Compares audio/44100 with f/30 in whole numbers, so audio due by a frame's time goes
		// before that frame and timestamps never step back. At f = 1, packet 1 passes (30720 <=
		// 44100) and packet 2 waits (61440); the second ends with 42 audio packets.
		while (audio * 1024 * 30 <= f * 44100 && audio < 44) {
			bench_packet a;
			a.data.assign(372, (char)audio);
			a.packet = {};
			a.packet.type = VEK_ENCODER_AUDIO;
			a.packet.dts = a.packet.pts = audio * 1024;
			a.packet.timebase_num = 1;
			a.packet.timebase_den = 44100;
			a.packet.keyframe = true;
			out.push_back(a);
			audio++;
		}
		bench_packet v;
		v.data.assign(f == 0 ? frame * 4 : frame * 26 / 29, (char)f);
		v.packet = {};
		v.packet.type = VEK_ENCODER_VIDEO;
		v.packet.dts = v.packet.pts = f;
		v.packet.timebase_num = 1;
		v.packet.timebase_den = 30;
		v.packet.keyframe = f == 0;
		out.push_back(v);
	}
	// Pointers are set only after the last push_back, since copying an entry or growing the vector
	// can move the bytes.
	for (auto &p : out) {
		p.packet.data = (uint8_t *)p.data.data();
		p.packet.size = p.data.size();
	}
	return out;
}

int discard_write(void *, uint8_t *, int size)
{
	// Reporting the full size tells the AVIOContext that everything was written.
	return size;
}

/* libavformat's flv muxer over the same packets into a discarding
 * memory AVIOContext; returns the time per packet in ns. */
double libavformat_ns(const std::vector<bench_packet> &packets, int64_t rounds)
{
	AVFormatContext *fmt = nullptr;
	avformat_alloc_output_context2(&fmt, nullptr, "flv", nullptr);
	const size_t io_size = 1 << 16;
	auto *io_buf = (uint8_t *)av_malloc(io_size);
	fmt->pb =
	    avio_alloc_context(io_buf, (int)io_size, 1, nullptr, nullptr, discard_write, nullptr);
	fmt->flags |= AVFMT_FLAG_CUSTOM_IO;

	static const uint8_t avcc[] = {1, 0x42, 0xc0, 0x1e, 0xff, 0xe0, 0, 0, 0xe0};
	AVStream *vs = avformat_new_stream(fmt, nullptr);
	vs->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
	vs->codecpar->codec_id = AV_CODEC_ID_H264;
	vs->codecpar->width = 1280;
	vs->codecpar->height = 720;
	vs->codecpar->extradata =
	    (uint8_t *)av_mallocz(sizeof(avcc) + AV_INPUT_BUFFER_PADDING_SIZE);
	memcpy(vs->codecpar->extradata, avcc, sizeof(avcc));
	vs->codecpar->extradata_size = sizeof(avcc);
	vs->time_base = {1, 1000};
	AVStream *as = avformat_new_stream(fmt, nullptr);
	as->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
	as->codecpar->codec_id = AV_CODEC_ID_AAC;
	as->codecpar->sample_rate = 44100;
	av_channel_layout_default(&as->codecpar->ch_layout, 2);
	static const uint8_t asc[] = {0x12, 0x10};
	as->codecpar->extradata = (uint8_t *)av_mallocz(sizeof(asc) + AV_INPUT_BUFFER_PADDING_SIZE);
	memcpy(as->codecpar->extradata, asc, sizeof(asc));
	as->codecpar->extradata_size = sizeof(asc);
	as->time_base = {1, 1000};
	if (avformat_write_header(fmt, nullptr) < 0)
		return 0;

	AVPacket *pkt = av_packet_alloc();
	using clock = std::chrono::steady_clock;
	const auto t0 = clock::now();
	for (int64_t r = 0; r < rounds; r++) {
		for (const auto &p : packets) {
			// Each round is shifted by a second so time keeps rising: audio dts 1024 gives 23 ms
			// in round 0 and 2023 in round 2. A round's last packet is at 966 ms, below the next
			// round's start.
			const int64_t ms = (r * 1000) + p.packet.dts * 1000 / p.packet.timebase_den;
			pkt->data = p.packet.data;
			pkt->size = (int)p.packet.size;
			pkt->stream_index = p.packet.type == VEK_ENCODER_VIDEO ? 0 : 1;
			pkt->pts = pkt->dts = ms;
			pkt->flags = p.packet.keyframe ? AV_PKT_FLAG_KEY : 0;
			av_write_frame(fmt, pkt);
		}
	}
	const double ns = std::chrono::duration<double, std::nano>(clock::now() - t0).count();
	av_packet_free(&pkt);
	av_write_trailer(fmt);
	// With custom I/O the caller frees the buffer and context; the buffer is taken from pb because
	// libavformat may have replaced the original.
	av_freep(&fmt->pb->buffer);
	avio_context_free(&fmt->pb);
	avformat_free_context(fmt);
	return ns / (double)(rounds * (int64_t)packets.size());
}

void BM_FLVPacketTags(benchmark::State &state)
{
	const std::vector<bench_packet> packets = one_second();
	using clock = std::chrono::steady_clock;
	const auto t0 = clock::now();
	for (auto _ : state) {
		for (const auto &p : packets) {
			uint8_t *buf;
			size_t size;
			flv_packet_tag(&p.packet, 0, &buf, &size, false);
			benchmark::DoNotOptimize(buf);
			// The tag is allocated per packet, so the measured cost includes its allocation and
			// release.
			bfree(buf);
		}
	}
	const double ours = std::chrono::duration<double, std::nano>(clock::now() - t0).count() /
			    (double)(state.iterations() * (int64_t)packets.size());
	const double theirs = libavformat_ns(packets, state.iterations());
	state.counters["ns_per_packet"] = ours;
	state.counters["libavformat_ns_per_packet"] = theirs;
	// Below 1 means this muxer is cheaper; 0 marks a libavformat run whose header failed.
	state.counters["ratio_to_libavformat"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_FLVPacketTags);

} // namespace
