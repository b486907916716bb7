/* 60 s of a 6 Mbit/s H.264 + AAC stream sent by the RTMP output to nginx on
 * loopback, once directly and once through the socket loop. The media are
 * encoded once from a noisy test pattern and replayed in real time by
 * encoder kinds of this program, driven by the core's video and an audio
 * clock of its own. Counts the frames sent, dropped and recorded by nginx;
 * times nothing. */

#include "../../tests/vek-outputs/rtmp-servers.hpp"
#include "replay-media.hpp"

#include <media-io/audio-io.h>
#include <vek.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

using namespace rtmp_servers;
using namespace replay_media;

namespace
{

constexpr int width = 640, height = 360, fps = 30, seconds = 60, rate = audio_rate;

/* The core renders no audio mix here: an audio output of its own keeps the
 * audio encoder's time. */
bool silence(void *, uint64_t start_ts, uint64_t, uint64_t *out_ts, uint32_t,
	     struct audio_output_data *)
{
	*out_ts = start_ts;
	return true;
}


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
	if (!encode_video(width, height, fps, seconds, 6000000, "veryfast") ||
	    !encode_audio(seconds)) {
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
