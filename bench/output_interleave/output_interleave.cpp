/* The output's packet interleaving cost per packet for 30 fps video with one
 * or six 48 kHz AAC tracks, beside libavformat's
 * av_interleaved_write_frame into the null muxer with the same packets in
 * the same run. Like for like: neither side copies the data; ours are
 * counted buffers made before the timing, as the encoder hands its outputs
 * one copy that they share, and the interleaver takes references. */

#include <vek-internal.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace
{

constexpr int fps = 30;
constexpr int rate = 48000;
/* 8 s hold a whole number of AAC packets: 240 frames, 375 packets a track */
constexpr int batch_seconds = 8;
constexpr int64_t batch_frames = fps * batch_seconds;
constexpr int64_t batch_audio = rate * batch_seconds / 1024;

/* One batch of packets in the order the encoders would hand them over: the
 * frames (a keyframe first) and the AAC packets of every track. */
std::vector<encoder_packet> one_batch(size_t tracks, uint8_t *payload, size_t size)
{
	std::vector<encoder_packet> out;
	int64_t audio = 0;
	for (int f = 0; f < batch_frames; f++) {
		while (audio * 1024 * fps <= static_cast<int64_t>(f) * rate &&
		       audio < batch_audio) {
			for (size_t t = 0; t < tracks; t++) {
				encoder_packet a = {};
				a.type = VEK_ENCODER_AUDIO;
				a.dts = a.pts = audio * 1024;
				a.timebase_num = 1;
				a.timebase_den = rate;
				a.dts_usec = a.dts * 1000000 / rate;
				a.keyframe = true;
				a.track_idx = t;
				a.data = payload;
				a.size = 372;
				out.push_back(a);
			}
			audio++;
		}
		encoder_packet v = {};
		v.type = VEK_ENCODER_VIDEO;
		v.dts = v.pts = f;
		v.timebase_num = 1;
		v.timebase_den = fps;
		v.dts_usec = static_cast<int64_t>(f) * 1000000 / fps;
		v.keyframe = f == 0;
		v.data = payload;
		v.size = size;
		out.push_back(v);
	}
	return out;
}

/* Moves a batch on by its length. */
void next_batch(std::vector<encoder_packet> &packets)
{
	for (encoder_packet &p : packets) {
		const int64_t step =
		    p.type == VEK_ENCODER_VIDEO ? batch_frames : batch_audio * 1024;
		p.dts += step;
		p.pts += step;
		p.dts_usec = p.dts * 1000000 / p.timebase_den;
	}
}

double libavformat_ns(size_t tracks, std::vector<encoder_packet> packets, int64_t rounds)
{
	AVFormatContext *fmt = nullptr;
	avformat_alloc_output_context2(&fmt, nullptr, "null", nullptr);
	AVStream *vs = avformat_new_stream(fmt, nullptr);
	vs->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
	vs->codecpar->codec_id = AV_CODEC_ID_H264;
	vs->codecpar->width = 1280;
	vs->codecpar->height = 720;
	vs->time_base = {1, fps};
	for (size_t t = 0; t < tracks; t++) {
		AVStream *as = avformat_new_stream(fmt, nullptr);
		as->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
		as->codecpar->codec_id = AV_CODEC_ID_AAC;
		as->codecpar->sample_rate = rate;
		av_channel_layout_default(&as->codecpar->ch_layout, 2);
		as->time_base = {1, rate};
	}
	if (avformat_write_header(fmt, nullptr) < 0) {
		avformat_free_context(fmt);
		return 0;
	}

	AVPacket *pkt = av_packet_alloc();
	int64_t failures = 0;
	using clock = std::chrono::steady_clock;
	const auto t0 = clock::now();
	for (int64_t r = 0; r < rounds; r++) {
		for (const encoder_packet &p : packets) {
			pkt->data = p.data;
			pkt->size = static_cast<int>(p.size);
			pkt->stream_index = p.type == VEK_ENCODER_VIDEO ? 0 : 1 + (int)p.track_idx;
			pkt->pts = p.pts;
			pkt->dts = p.dts;
			pkt->flags = p.keyframe ? AV_PKT_FLAG_KEY : 0;
			if (av_interleaved_write_frame(fmt, pkt) < 0)
				failures++;
		}
		next_batch(packets);
	}
	av_write_trailer(fmt);
	const double ns = std::chrono::duration<double, std::nano>(clock::now() - t0).count();
	av_packet_free(&pkt);
	avformat_free_context(fmt);
	if (failures) {
		fprintf(stderr, "libavformat refused %lld packets\n", (long long)failures);
		return 0;
	}
	return ns / static_cast<double>(rounds * static_cast<int64_t>(packets.size()));
}

/* Kinds that do nothing, to hold an output and its encoders. */
const char *bench_name(void *)
{
	return "bench";
}
void *bench_create_encoder(vek_data_t *, vek_encoder_t *)
{
	return nullptr;
}
void *bench_create_output(vek_data_t *, vek_output_t *)
{
	return reinterpret_cast<void *>(1);
}
void bench_destroy(void *) {}
bool bench_encode(void *, encoder_frame *, encoder_packet *, bool *)
{
	return false;
}
size_t bench_frame_size(void *)
{
	return 1024;
}
bool bench_start(void *)
{
	return false;
}
void bench_stop(void *, uint64_t) {}
void bench_packet(void *, encoder_packet *packet)
{
	benchmark::DoNotOptimize(packet);
}

void register_kinds()
{
	vek_encoder_info video = {};
	video.id = "bench_video";
	video.type = VEK_ENCODER_VIDEO;
	video.codec = "h264";
	video.get_name = bench_name;
	video.create = bench_create_encoder;
	video.destroy = bench_destroy;
	video.encode = bench_encode;
	vek_register_encoder(&video);

	vek_encoder_info audio = video;
	audio.id = "bench_audio";
	audio.type = VEK_ENCODER_AUDIO;
	audio.codec = "aac";
	audio.get_frame_size = bench_frame_size;
	vek_register_encoder(&audio);

	vek_output_info output = {};
	output.id = "bench_output";
	output.flags =
	    VEK_OUTPUT_VIDEO | VEK_OUTPUT_AUDIO | VEK_OUTPUT_ENCODED | VEK_OUTPUT_MULTI_TRACK;
	output.get_name = bench_name;
	output.create = bench_create_output;
	output.destroy = bench_destroy;
	output.start = bench_start;
	output.stop = bench_stop;
	output.encoded_packet = bench_packet;
	vek_register_output(&output);
}

void BM_InterleavePacket(benchmark::State &state)
{
	const auto tracks = static_cast<size_t>(state.range(0));
	std::vector<uint8_t> payload(static_cast<size_t>(state.range(1)), 0x41);

	vek_startup("en-US", nullptr, nullptr);
	register_kinds();
	vek_output_t *out = vek_output_create("bench_output", "bench", nullptr, nullptr);
	vek_encoder_t *video = vek_video_encoder_create("bench_video", "v", nullptr, nullptr);
	std::vector<vek_encoder_t *> audio;
	vek_output_set_video_encoder(out, video);
	for (size_t t = 0; t < tracks; t++) {
		audio.push_back(vek_audio_encoder_create("bench_audio", "a", nullptr, t, nullptr));
		vek_output_set_audio_encoder(out, audio.back(), t);
	}
	/* fed by hand: the output is marked as capturing */
	flag_set(&out->data_active, true);
	flag_set(&out->active, true);

	std::vector<encoder_packet> packets = one_batch(tracks, payload.data(), payload.size());
	const std::vector<encoder_packet> first = packets;
	for (encoder_packet &p : packets) {
		p.encoder = p.type == VEK_ENCODER_VIDEO ? video : audio[p.track_idx];
		encoder_packet raw = p;
		vek_duplicate_encoder_packet(&p, &raw);
	}

	using clock = std::chrono::steady_clock;
	const auto t0 = clock::now();
	for (auto _ : state) {
		for (encoder_packet &p : packets)
			output_interleave_packet(out, &p);
		next_batch(packets);
	}
	const double ours =
	    std::chrono::duration<double, std::nano>(clock::now() - t0).count() /
	    static_cast<double>(state.iterations() * static_cast<int64_t>(packets.size()));
	const double theirs = libavformat_ns(tracks, first, state.iterations());
	state.counters["ns_per_packet"] = ours;
	state.counters["libavformat_ns_per_packet"] = theirs;
	state.counters["ratio_to_libavformat"] = theirs > 0 ? ours / theirs : 0;

	flag_set(&out->active, false);
	flag_set(&out->data_active, false);
	for (encoder_packet &p : packets)
		vek_encoder_packet_release(&p);
	vek_output_release(out);
	vek_encoder_release(video);
	for (vek_encoder_t *a : audio)
		vek_encoder_release(a);
	vek_shutdown();
}
/* video packets of a 6 Mbit/s stream, and of 372 bytes as the audio */
BENCHMARK(BM_InterleavePacket)
    ->Args({1, 6000000 / 8 / fps})
    ->Args({6, 6000000 / 8 / fps})
    ->Args({1, 372})
    ->Args({6, 372})
    ->ArgNames({"audio_tracks", "video_bytes"});

} // namespace
