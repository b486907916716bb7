#pragma once
/* H.264 + AAC encoded once from a noisy test pattern, and encoder kinds
 * that replay the packets in a loop (the pts moved on at each wrap), so a
 * benchmark streams real media without encoding while it measures. */

#include <vek.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace replay_media
{

constexpr int audio_rate = 48000;

struct Packet {
	int64_t pts, dts;
	bool key;
	std::vector<uint8_t> data;
};

struct Track {
	std::vector<uint8_t> header;
	std::vector<Packet> packets;
	int64_t span = 0; /* pts added each time the replay wraps */
};

inline Track video_track, audio_track;

inline void drain(AVCodecContext *ctx, Track &track)
{
	AVPacket *pkt = av_packet_alloc();
	while (avcodec_receive_packet(ctx, pkt) == 0) {
		track.packets.push_back({pkt->pts, pkt->dts, (pkt->flags & AV_PKT_FLAG_KEY) != 0,
					 std::vector<uint8_t>(pkt->data, pkt->data + pkt->size)});
		av_packet_unref(pkt);
	}
	av_packet_free(&pkt);
}

/* A moving gradient under per-pixel noise: nothing for the encoder to
 * predict, so the stream stays at its full rate (CBR, a keyframe every 2 s,
 * no B-frames). */
inline bool encode_video(int width, int height, int fps, int seconds, int bitrate,
			 const char *preset)
{
	const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
	if (!codec)
		return false;
	AVCodecContext *v = avcodec_alloc_context3(codec);
	v->width = width;
	v->height = height;
	v->time_base = {1, fps};
	v->framerate = {fps, 1};
	v->pix_fmt = AV_PIX_FMT_YUV420P;
	v->gop_size = 2 * fps;
	v->max_b_frames = 0;
	v->bit_rate = bitrate;
	v->rc_max_rate = bitrate;
	v->rc_buffer_size = bitrate;
	v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
	av_opt_set(v->priv_data, "preset", preset, 0);
	av_opt_set(v->priv_data, "nal-hrd", "cbr", 0);
	/* noise makes every frame a scene cut: keep the usual keyframe
	 * interval, so that there are frames an output may drop */
	av_opt_set(v->priv_data, "x264-params", "scenecut=0", 0);
	if (avcodec_open2(v, codec, nullptr) < 0) {
		avcodec_free_context(&v);
		return false;
	}
	video_track.header.assign(v->extradata, v->extradata + v->extradata_size);

	AVFrame *f = av_frame_alloc();
	f->format = AV_PIX_FMT_YUV420P;
	f->width = width;
	f->height = height;
	av_frame_get_buffer(f, 0);
	uint32_t seed = 12345;
	for (int i = 0; i < fps * seconds; i++) {
		av_frame_make_writable(f);
		for (int y = 0; y < height; y++)
			for (int x = 0; x < width; x++) {
				seed = seed * 1664525u + 1013904223u;
				f->data[0][y * f->linesize[0] + x] =
				    (uint8_t)(x + y + 4 * i + (int)(seed >> 26));
			}
		for (int p = 1; p < 3; p++)
			for (int y = 0; y < height / 2; y++)
				for (int x = 0; x < width / 2; x++) {
					seed = seed * 1664525u + 1013904223u;
					f->data[p][y * f->linesize[p] + x] =
					    (uint8_t)(112 + (int)(seed >> 27));
				}
		f->pts = i;
		avcodec_send_frame(v, f);
		drain(v, video_track);
	}
	avcodec_send_frame(v, nullptr);
	drain(v, video_track);
	av_frame_free(&f);
	avcodec_free_context(&v);
	video_track.span = (int64_t)fps * seconds;
	return !video_track.packets.empty() && video_track.packets.front().key;
}

/* A 440 Hz tone, stereo AAC at 128 kbit/s, 1,024 samples a packet. */
inline bool encode_audio(int seconds)
{
	const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
	if (!codec)
		return false;
	AVCodecContext *a = avcodec_alloc_context3(codec);
	a->sample_rate = audio_rate;
	a->sample_fmt = AV_SAMPLE_FMT_FLTP;
	a->bit_rate = 128000;
	a->time_base = {1, audio_rate};
	a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
	av_channel_layout_default(&a->ch_layout, 2);
	if (avcodec_open2(a, codec, nullptr) < 0 || a->frame_size != 1024) {
		avcodec_free_context(&a);
		return false;
	}
	audio_track.header.assign(a->extradata, a->extradata + a->extradata_size);

	AVFrame *af = av_frame_alloc();
	af->format = AV_SAMPLE_FMT_FLTP;
	af->nb_samples = a->frame_size;
	av_channel_layout_copy(&af->ch_layout, &a->ch_layout);
	af->sample_rate = audio_rate;
	av_frame_get_buffer(af, 0);
	for (int64_t s = 0; s < (int64_t)audio_rate * seconds; s += a->frame_size) {
		av_frame_make_writable(af);
		for (int c = 0; c < 2; c++) {
			auto *d = reinterpret_cast<float *>(af->data[c]);
			for (int n = 0; n < a->frame_size; n++)
				d[n] = 0.3f * (float)std::sin(2.0 * M_PI * 440.0 * (double)(s + n) /
							      audio_rate);
		}
		af->pts = s;
		avcodec_send_frame(a, af);
		drain(a, audio_track);
	}
	avcodec_send_frame(a, nullptr);
	drain(a, audio_track);
	av_frame_free(&af);
	avcodec_free_context(&a);
	if (audio_track.packets.empty())
		return false;
	/* the encoder's priming moves the first pts below 0: the loop spans
	 * the packets, not the samples fed */
	audio_track.span = audio_track.packets.back().pts + 1024 - audio_track.packets.front().pts;
	return true;
}

/* Replay encoders: each encode call (the core's encoding thread) hands out
 * the next packet, wrapping with the pts moved on. */
struct Replay {
	const Track *track;
	size_t next = 0;
	int64_t offset = 0;
};

inline void *replay_video_create(vek_data_t *, vek_encoder_t *)
{
	return new Replay{&video_track};
}

inline void *replay_audio_create(vek_data_t *, vek_encoder_t *)
{
	return new Replay{&audio_track};
}

inline void replay_destroy(void *data)
{
	delete static_cast<Replay *>(data);
}

inline bool replay_encode(void *data, struct encoder_frame *, struct encoder_packet *packet,
			  bool *received)
{
	auto *r = static_cast<Replay *>(data);
	if (r->next == r->track->packets.size()) {
		r->next = 0;
		r->offset += r->track->span;
	}
	const Packet &p = r->track->packets[r->next++];
	packet->data = const_cast<uint8_t *>(p.data.data());
	packet->size = p.data.size();
	packet->type = r->track == &video_track ? VEK_ENCODER_VIDEO : VEK_ENCODER_AUDIO;
	packet->pts = p.pts + r->offset;
	packet->dts = p.dts + r->offset;
	packet->keyframe = p.key;
	*received = true;
	return true;
}

inline bool replay_extra(void *data, uint8_t **extra, size_t *size)
{
	auto *r = static_cast<Replay *>(data);
	*extra = const_cast<uint8_t *>(r->track->header.data());
	*size = r->track->header.size();
	return true;
}

inline size_t replay_frame_size(void *)
{
	return 1024;
}

inline const char *replay_name(void *)
{
	return "replay";
}

/* "bench_replay_h264" and "bench_replay_aac". */
inline void register_replay_kinds()
{
	struct vek_encoder_info video = {};
	video.id = "bench_replay_h264";
	video.type = VEK_ENCODER_VIDEO;
	video.codec = "h264";
	video.get_name = replay_name;
	video.create = replay_video_create;
	video.destroy = replay_destroy;
	video.encode = replay_encode;
	video.get_extra_data = replay_extra;
	vek_register_encoder(&video);

	struct vek_encoder_info audio = video;
	audio.id = "bench_replay_aac";
	audio.type = VEK_ENCODER_AUDIO;
	audio.codec = "aac";
	audio.create = replay_audio_create;
	audio.get_frame_size = replay_frame_size;
	vek_register_encoder(&audio);
}

/* Loads a module of the runnable tree the benches run against. */
inline bool load_module(const char *name)
{
	const std::string root = VEK_TEST_RUNDIR;
	const std::string bin = root + "/vek-plugins/" + name + ".so";
	const std::string data = root + "/data/vek-plugins/" + name;
	vek_module_t *module = nullptr;
	return vek_open_module(&module, bin.c_str(), data.c_str()) == MODULE_OPEN_SUCCESS &&
	       vek_init_module(module);
}

/* The output's "stop" signal, waited for by the bench's thread. */
struct Stopped {
	std::mutex mutex;
	std::condition_variable cv;
	bool done = false;
	long long code = 0;

	static void on_stop(void *param, calldata_t *cd)
	{
		auto *self = static_cast<Stopped *>(param);
		std::lock_guard lock(self->mutex);
		self->done = true;
		self->code = calldata_int(cd, "code");
		self->cv.notify_all();
	}
};

} // namespace replay_media
