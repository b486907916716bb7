/* 60 s of a 6 Mbit/s H.264 + AAC stream sent by the RTMP output to nginx on
 * loopback, once directly and once through the socket loop. The media are
 * encoded once from a noisy test pattern and replayed in real time by
 * encoder kinds of this program, driven by the core's video and an audio
 * clock of its own. Counts the frames sent, dropped and recorded by nginx;
 * times nothing. */

#include "../../tests/vek-outputs/rtmp-servers.hpp"

#include <media-io/audio-io.h>
#include <vek.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

using namespace rtmp_servers;

namespace
{

constexpr int width = 640, height = 360, fps = 30, seconds = 60, rate = 48000;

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

Track video_track, audio_track;

void drain(AVCodecContext *ctx, Track &track)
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
 * predict, so the stream stays at its full rate. */
bool encode_video()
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
	v->bit_rate = 6000000;
	v->rc_max_rate = 6000000;
	v->rc_buffer_size = 6000000;
	v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
	av_opt_set(v->priv_data, "preset", "veryfast", 0);
	av_opt_set(v->priv_data, "nal-hrd", "cbr", 0);
	/* noise makes every frame a scene cut: keep the usual keyframe
	 * interval, so that there are frames the output may drop */
	av_opt_set(v->priv_data, "x264-params", "scenecut=0", 0);
	if (avcodec_open2(v, codec, nullptr) < 0)
		return false;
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

bool encode_audio()
{
	const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
	if (!codec)
		return false;
	AVCodecContext *a = avcodec_alloc_context3(codec);
	a->sample_rate = rate;
	a->sample_fmt = AV_SAMPLE_FMT_FLTP;
	a->bit_rate = 128000;
	a->time_base = {1, rate};
	a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
	av_channel_layout_default(&a->ch_layout, 2);
	if (avcodec_open2(a, codec, nullptr) < 0 || a->frame_size != 1024)
		return false;
	audio_track.header.assign(a->extradata, a->extradata + a->extradata_size);

	AVFrame *af = av_frame_alloc();
	af->format = AV_SAMPLE_FMT_FLTP;
	af->nb_samples = a->frame_size;
	av_channel_layout_copy(&af->ch_layout, &a->ch_layout);
	af->sample_rate = rate;
	av_frame_get_buffer(af, 0);
	int64_t s = 0;
	for (; s < (int64_t)rate * seconds; s += a->frame_size) {
		av_frame_make_writable(af);
		for (int c = 0; c < 2; c++) {
			auto *d = reinterpret_cast<float *>(af->data[c]);
			for (int n = 0; n < a->frame_size; n++)
				d[n] = 0.3f *
				       (float)std::sin(2.0 * M_PI * 440.0 * (double)(s + n) / rate);
		}
		af->pts = s;
		avcodec_send_frame(a, af);
		drain(a, audio_track);
	}
	avcodec_send_frame(a, nullptr);
	drain(a, audio_track);
	av_frame_free(&af);
	avcodec_free_context(&a);
	audio_track.span = s;
	return !audio_track.packets.empty();
}

/* ------------------------------------------------------------------------- */
/* Replay encoders: each encode call (the core's encoding thread) hands out
 * the next packet, wrapping with the pts moved on. */

struct Replay {
	const Track *track;
	size_t next = 0;
	int64_t offset = 0;
};

void *replay_video_create(vek_data_t *, vek_encoder_t *)
{
	return new Replay{&video_track};
}

void *replay_audio_create(vek_data_t *, vek_encoder_t *)
{
	return new Replay{&audio_track};
}

void replay_destroy(void *data)
{
	delete static_cast<Replay *>(data);
}

bool replay_encode(void *data, struct encoder_frame *, struct encoder_packet *packet,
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

bool replay_extra(void *data, uint8_t **extra, size_t *size)
{
	auto *r = static_cast<Replay *>(data);
	*extra = const_cast<uint8_t *>(r->track->header.data());
	*size = r->track->header.size();
	return true;
}

size_t replay_frame_size(void *)
{
	return 1024;
}

const char *replay_name(void *)
{
	return "replay";
}

void register_replay_kinds()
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

/* The core renders no audio mix here: an audio output of its own keeps the
 * audio encoder's time. */
bool silence(void *, uint64_t start_ts, uint64_t, uint64_t *out_ts, uint32_t,
	     struct audio_output_data *)
{
	*out_ts = start_ts;
	return true;
}

std::string rundir(const std::string &relative)
{
	return std::string(VEK_TEST_RUNDIR) + "/" + relative;
}

bool load_module(const char *name)
{
	const std::string bin = rundir("vek-plugins/") + name + ".so";
	const std::string data = rundir("data/vek-plugins/") + name;
	vek_module_t *module = nullptr;
	return vek_open_module(&module, bin.c_str(), data.c_str()) == MODULE_OPEN_SUCCESS &&
	       vek_init_module(module);
}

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

/* Video frames ffprobe decodes in a recording, -1 when it cannot read it. */
int recorded_frames(const std::string &path)
{
	const std::string cmd = "ffprobe -v error -select_streams v -count_frames "
				"-show_entries stream=nb_read_frames -of csv=p=0 '" +
				path + "'";
	FILE *p = popen(cmd.c_str(), "r");
	if (!p)
		return -1;
	int frames = -1;
	if (fscanf(p, "%d", &frames) != 1)
		frames = -1;
	pclose(p);
	return frames;
}

struct Result {
	int sent = 0, dropped = 0, recorded = -1;
	long long code = 0;
	bool started = false;
};

Result stream_once(vek_encoder_t *venc, vek_encoder_t *aenc, const char *settings_json)
{
	Result result;
	const std::string records = make_temp_dir("vek-bench-rtmp");
	nginx_rtmp nginx;
	if (!nginx.start(false, records)) {
		fprintf(stderr, "nginx did not start: %s\n", nginx.error_log().c_str());
		remove_dir(records);
		return result;
	}

	vek_data_t *ss = vek_data_create();
	const std::string url = "rtmp://127.0.0.1:" + std::to_string(nginx.port) + "/live";
	vek_data_set_string(ss, "server", url.c_str());
	vek_data_set_string(ss, "key", "bench");
	vek_service_t *service = vek_service_create("rtmp_custom", "bench service", ss, nullptr);
	vek_data_release(ss);
	vek_data_t *os = vek_data_create_from_json(settings_json);
	vek_output_t *output = vek_output_create("rtmp_output", "bench stream", os, nullptr);
	vek_data_release(os);
	vek_output_set_video_encoder(output, venc);
	vek_output_set_audio_encoder(output, aenc, 0);
	vek_output_set_service(output, service);
	vek_output_set_reconnect_settings(output, 0, 0);
	Stopped stopped;
	signal_handler_connect(vek_output_get_signal_handler(output), "stop", Stopped::on_stop,
			       &stopped);

	result.started = vek_output_start(output);
	if (result.started) {
		sleep(seconds);
		vek_output_stop(output);
		std::unique_lock lock(stopped.mutex);
		stopped.cv.wait_for(lock, std::chrono::seconds(60), [&] { return stopped.done; });
		result.code = stopped.done ? stopped.code : -100;
	}
	result.sent = vek_output_get_total_frames(output);
	result.dropped = vek_output_get_frames_dropped(output);
	vek_output_release(output);
	vek_service_release(service);

	stop(nginx.pid, SIGQUIT);
	nginx.pid = -1;
	result.recorded = recorded_frames(records + "/bench.flv");
	remove_dir(records);
	return result;
}

} // namespace

int main()
{
	if (!encode_video() || !encode_audio()) {
		fprintf(stderr, "encoding the test stream failed\n");
		return 1;
	}
	size_t video_bytes = 0;
	for (const Packet &p : video_track.packets)
		video_bytes += p.data.size();

	const std::string config = make_temp_dir("vek-bench-rtmp-config");
	setenv("EGL_PLATFORM", "surfaceless", 0);
	if (!vek_startup("en-US", config.c_str(), nullptr)) {
		fprintf(stderr, "core start-up failed\n");
		return 1;
	}
	struct vek_video_info ovi = {};
	ovi.graphics_module = "libvek-opengl";
	ovi.fps_num = fps;
	ovi.fps_den = 1;
	ovi.base_width = ovi.output_width = width;
	ovi.base_height = ovi.output_height = height;
	ovi.output_format = VIDEO_FORMAT_NV12;
	ovi.colorspace = VIDEO_CS_709;
	ovi.range = VIDEO_RANGE_PARTIAL;
	ovi.scale_type = VEK_SCALE_BICUBIC;
	audio_t *clock = nullptr;
	struct audio_output_info ai = {};
	ai.name = "bench audio clock";
	ai.samples_per_sec = rate;
	ai.format = AUDIO_FORMAT_FLOAT_PLANAR;
	ai.speakers = SPEAKERS_STEREO;
	ai.input_callback = silence;
	int status = 1;
	if (vek_reset_video(&ovi) != VEK_VIDEO_SUCCESS ||
	    audio_output_open(&clock, &ai) != AUDIO_OUTPUT_SUCCESS ||
	    !load_module("stream-services") || !load_module("vek-outputs")) {
		fprintf(stderr, "core set-up failed\n");
	} else {
		register_replay_kinds();
		/* the rates the output reads from its encoders' settings */
		vek_data_t *vs = vek_data_create_from_json(R"({"bitrate": 6000})");
		vek_encoder_t *venc =
		    vek_video_encoder_create("bench_replay_h264", "replay h264", vs, nullptr);
		vek_data_release(vs);
		vek_encoder_set_video(venc, vek_get_video());
		vek_data_t *as = vek_data_create_from_json(R"({"bitrate": 128})");
		vek_encoder_t *aenc =
		    vek_audio_encoder_create("bench_replay_aac", "replay aac", as, 0, nullptr);
		vek_data_release(as);
		vek_encoder_set_audio(aenc, clock);

		printf("%d s of %dx%d %d fps H.264 (%.2f Mbit/s) + AAC 128 kbit/s to nginx on "
		       "loopback\n",
		       seconds, width, height, fps, (double)video_bytes * 8.0 / seconds / 1e6);
		status = 0;
		const struct {
			const char *what, *settings;
		} modes[] = {{"direct", "{}"},
			     {"socket loop", R"({"new_socket_loop_enabled": true})"}};
		for (const auto &m : modes) {
			const Result r = stream_once(venc, aenc, m.settings);
			printf("%-12s sent %d frames, dropped %d, recorded by nginx %d (stop code "
			       "%lld)\n",
			       m.what, r.sent, r.dropped, r.recorded, r.code);
			if (!r.started || r.code != 0 || r.dropped != 0 || r.recorded <= 0)
				status = 1;
		}
		vek_encoder_release(venc);
		vek_encoder_release(aenc);
	}
	audio_output_close(clock);
	vek_shutdown();
	remove_dir(config);
	return status;
}
