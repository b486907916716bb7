/* The whole program's work for a stream, without its windows: a 1920x1080
 * 30 fps scene of a colour source and a picture, rendered on the OpenGL
 * back end (llvmpipe on a machine without a GPU), encoded with x264
 * (veryfast, 6 Mbit/s CBR) and AAC (160 kbit/s) and written to FLV for 300
 * frames at the frame rate; beside the ffmpeg program composing the same
 * picture over the same colour and encoding it with the same settings as
 * fast as it can, in rounds one after the other, each side a process of its
 * own. Figures: CPU time and peak memory of each whole process, their ratios
 * (medians of the rounds), and the frames the graphics thread missed. */

#include "ffprobe-count.hpp"
#include "process-cpu.hpp"
#include "replay-media.hpp"
#include "video-canvas.hpp"

#include <util/platform.h>
#include <vek.h>
#include <vek-scene.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

extern char **environ;

namespace
{

using replay_media::load_module;
using replay_media::Stopped;

constexpr uint32_t width = 1920, height = 1080, fps = 30;
constexpr uint32_t frames = 300;
constexpr int picture_x = 160, picture_y = 90;
/* 0xAABBGGRR */
constexpr uint32_t colour_abgr = 0xFFA06030u;
const char *const ffmpeg_colour = "0x3060A0";

/* Runs the program (found on PATH, no shell) to its end; false when it
 * could not start or failed. */
bool run_program(const char *const argv[], struct rusage *usage)
{
	pid_t pid;
	if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char **>(argv), environ) != 0)
		return false;
	int status = 0;
	wait4(pid, &status, 0, usage);
	return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool start_core(const char *config)
{
	unsetenv("DISPLAY");
	base_set_log_handler([](int, const char *, va_list, void *) {}, nullptr);
	if (!vek_startup("en-US", config, nullptr))
		return false;
	struct vek_audio_info ai = {48000, SPEAKERS_STEREO};
	if (!vek_reset_audio(&ai))
		return false;
	if (!bench::reset_canvas(width, height, fps, VIDEO_FORMAT_NV12))
		return false;
	for (const char *module : {"picture-source", "vek-x264", "vek-ffmpeg", "vek-outputs"})
		if (!load_module(module))
			return false;
	return true;
}

struct Run {
	bool ok = false;
	uint32_t lagged = 0, rendered = 0;
	long long code = -1;
};

/* The scene to the file until the output took the frames. */
Run stream_scene(const std::string &picture, const std::string &path)
{
	Run run;
	vek_scene_t *scene = vek_scene_create("bench scene");
	vek_data_t *s = vek_data_create();
	vek_data_set_int(s, "color", colour_abgr);
	vek_data_set_int(s, "width", width);
	vek_data_set_int(s, "height", height);
	vek_source_t *colour = vek_source_create("color_source_v3", "colour", s, nullptr);
	vek_data_release(s);
	s = vek_data_create();
	vek_data_set_string(s, "file", picture.c_str());
	vek_source_t *image = vek_source_create("image_source", "picture", s, nullptr);
	vek_data_release(s);
	vek_scene_add(scene, colour);
	vek_sceneitem_t *item = vek_scene_add(scene, image);
	struct vec2 pos;
	vec2_set(&pos, (float)picture_x, (float)picture_y);
	vek_sceneitem_set_pos(item, &pos);
	vek_set_output_source(0, vek_scene_get_source(scene));

	s = vek_data_create();
	vek_data_set_int(s, "bitrate", 6000);
	vek_data_set_string(s, "rate_control", "CBR");
	vek_data_set_string(s, "preset", "veryfast");
	vek_data_set_int(s, "keyint_sec", 2);
	vek_encoder_t *venc = vek_video_encoder_create("vek_x264", "video", s, nullptr);
	vek_data_release(s);
	s = vek_data_create();
	vek_data_set_int(s, "bitrate", 160);
	vek_encoder_t *aenc = vek_audio_encoder_create("ffmpeg_aac", "audio", s, 0, nullptr);
	vek_data_release(s);
	s = vek_data_create();
	vek_data_set_string(s, "path", path.c_str());
	vek_output_t *out = vek_output_create("flv_output", "file", s, nullptr);
	vek_data_release(s);

	Stopped stopped;
	if (venc && aenc && out) {
		vek_encoder_set_video(venc, vek_get_video());
		vek_encoder_set_audio(aenc, vek_get_audio());
		vek_output_set_video_encoder(out, venc);
		vek_output_set_audio_encoder(out, aenc, 0);
		signal_handler_connect(vek_output_get_signal_handler(out), "stop", Stopped::on_stop,
				       &stopped);
		const uint32_t lagged = vek_get_lagged_frames(), total = vek_get_total_frames();
		if (vek_output_start(out)) {
			/* 300 frames take 10 s; a minute means a stuck pipeline */
			for (int i = 0; i < 6000 && vek_output_get_total_frames(out) < (int)frames;
			     i++)
				std::this_thread::sleep_for(std::chrono::milliseconds(10));
			run.lagged = vek_get_lagged_frames() - lagged;
			run.rendered = vek_get_total_frames() - total;
			vek_output_stop(out);
			std::unique_lock lock(stopped.mutex);
			run.ok = stopped.cv.wait_for(lock, std::chrono::seconds(60),
						     [&] { return stopped.done; });
			run.code = stopped.code;
		}
	}

	vek_set_output_source(0, nullptr);
	vek_output_release(out);
	vek_encoder_release(venc);
	vek_encoder_release(aenc);
	vek_source_release(colour);
	vek_source_release(image);
	vek_scene_release(scene);
	return run;
}

/* Our side of a round, in a process of its own as the ffmpeg program's:
 * the scene streamed to the file, then the lagged and drawn frames written
 * to the result file. */
int stream_in_child(const char *dir, const char *picture, const char *path, const char *result)
{
	Run run;
	if (start_core(dir))
		run = stream_scene(picture, path);
	vek_shutdown();
	FILE *f = fopen(result, "w");
	if (!f)
		return 1;
	fprintf(f, "%u %u\n", run.lagged, run.rendered);
	fclose(f);
	return run.ok && run.code == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc == 6 && strcmp(argv[1], "--ours") == 0)
		return stream_in_child(argv[2], argv[3], argv[4], argv[5]);

	char dir_template[] = "/tmp/vek-bench-e2e-XXXXXX";
	const char *dir = mkdtemp(dir_template);
	if (!dir)
		return 1;
	const std::string root = dir;
	const std::string picture = root + "/picture.png", ours_path = root + "/ours.flv",
			  theirs_path = root + "/ffmpeg.flv";
	/* a picture with detail of its own, opaque */
	const char *make_picture[] = {
	    "ffmpeg",    "-v", "error",         "-y",   "-f", "lavfi", "-i", "testsrc2=s=960x540",
	    "-frames:v", "1",  picture.c_str(), nullptr};
	struct rusage unused = {};
	if (!run_program(make_picture, &unused)) {
		fprintf(stderr, "e2e_flv: ffmpeg could not make the picture\n");
		return 1;
	}

	const std::string size = std::to_string(width) + "x" + std::to_string(height);
	const std::string colour_in =
	    std::string("color=c=") + ffmpeg_colour + ":s=" + size + ":r=" + std::to_string(fps);
	const std::string overlay = "[0:v][1:v]overlay=x=" + std::to_string(picture_x) +
				    ":y=" + std::to_string(picture_y) + ",format=nv12[v]";
	const std::string count = std::to_string(frames), keyint = std::to_string(2 * fps);
	const char *ffmpeg[] = {"ffmpeg",
				"-v",
				"error",
				"-y",
				"-f",
				"lavfi",
				"-i",
				colour_in.c_str(),
				"-i",
				picture.c_str(),
				"-f",
				"lavfi",
				"-i",
				"anullsrc=r=48000:cl=stereo",
				"-filter_complex",
				overlay.c_str(),
				"-map",
				"[v]",
				"-map",
				"2:a",
				"-frames:v",
				count.c_str(),
				"-c:v",
				"libx264",
				"-preset",
				"veryfast",
				"-b:v",
				"6000k",
				"-maxrate",
				"6000k",
				"-bufsize",
				"6000k",
				"-nal-hrd",
				"cbr",
				"-g",
				keyint.c_str(),
				"-c:a",
				"aac",
				"-b:a",
				"160k",
				"-shortest",
				theirs_path.c_str(),
				nullptr};
	/* Rounds of the ffmpeg program and ours one after the other, so that
	 * both see the same load of a shared machine; medians of the rounds.
	 * Ours runs in a process of its own, this program again, and each
	 * figure is that whole process's. */
	const std::string result = root + "/result";
	char self_path[4096] = {};
	if (readlink("/proc/self/exe", self_path, sizeof(self_path) - 1) <= 0)
		return 1;
	const char *ours[] = {self_path,         "--ours",       dir,    picture.c_str(),
			      ours_path.c_str(), result.c_str(), nullptr};
	constexpr int rounds = 3;
	std::vector<double> ours_ms, theirs_ms, ratios, ours_mb, theirs_mb;
	std::string failure;
	for (int round = 0; round < rounds && failure.empty(); round++) {
		struct rusage theirs = {}, mine = {};
		if (!run_program(ffmpeg, &theirs)) {
			failure = "ffmpeg failed";
			break;
		}
		const int theirs_frames = video_packets(theirs_path);
		if (!run_program(ours, &mine)) {
			failure = "our stream failed";
			break;
		}
		const int ours_frames = video_packets(ours_path);
		unsigned lagged = 0, rendered = 0;
		FILE *f = fopen(result.c_str(), "r");
		if (!f || fscanf(f, "%u %u", &lagged, &rendered) != 2)
			failure = "no result from our stream";
		if (f)
			fclose(f);
		if (ours_frames <= 0 || theirs_frames <= 0)
			failure = "no frames written";
		if (!failure.empty())
			break;
		const double ours_cpu = cpu_seconds(mine), theirs_cpu = cpu_seconds(theirs);
		ours_ms.push_back(ours_cpu * 1000 / ours_frames);
		theirs_ms.push_back(theirs_cpu * 1000 / theirs_frames);
		ratios.push_back(ours_ms.back() / theirs_ms.back());
		ours_mb.push_back(mine.ru_maxrss / 1024.0);
		theirs_mb.push_back(theirs.ru_maxrss / 1024.0);
		printf("  round %d: ours %.2f s CPU, %d frames written (%.1f ms each), %u of %u "
		       "lagged; ffmpeg %.2f s CPU, %d frames (%.1f ms each); ratio %.2f\n",
		       round + 1, ours_cpu, ours_frames, ours_ms.back(), lagged, rendered,
		       theirs_cpu, theirs_frames, theirs_ms.back(), ratios.back());
		fflush(stdout);
	}

	for (const std::string &f : {picture, ours_path, theirs_path, result})
		unlink(f.c_str());
	rmdir(dir);
	if (!failure.empty()) {
		fprintf(stderr, "e2e_flv: a run failed (%s)\n", failure.c_str());
		return 1;
	}

	auto median = [](std::vector<double> v) {
		std::sort(v.begin(), v.end());
		return v[v.size() / 2];
	};
	printf("%u frames of a %s %u fps scene (a colour and a picture) to FLV, x264 veryfast "
	       "6 Mbit/s, AAC 160 kbit/s, medians of %d rounds:\n",
	       frames, size.c_str(), fps, rounds);
	printf("  ours (whole process, at the frame rate): %.1f ms CPU per frame written, %.0f MB "
	       "peak\n",
	       median(ours_ms), median(ours_mb));
	printf("  ffmpeg program: %.1f ms CPU per frame written, %.0f MB peak\n", median(theirs_ms),
	       median(theirs_mb));
	printf("  CPU ratio (ours / ffmpeg, per frame written): %.2f; peak memory ratio: %.2f\n",
	       median(ratios), median(ours_mb) / median(theirs_mb));
	return 0;
}
