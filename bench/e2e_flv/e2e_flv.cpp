/* The whole program's work for a stream, without its windows: a 1920x1080
 * 30 fps scene of a colour source and a picture, rendered on the OpenGL
 * back end (llvmpipe on a machine without a GPU), encoded with x264
 * (veryfast, 6 Mbit/s CBR) and AAC (160 kbit/s) and written to FLV for 300
 * frames at the frame rate; beside the ffmpeg program composing the same
 * picture over the same colour and encoding it with the same settings as
 * fast as it can, in rounds one after the other, each side a process of its
 * own. Figures: CPU time and peak memory of each whole process, their ratios
 * (medians of the rounds), and the frames the graphics thread missed.
 * Before a round counts, a frame of each file is compared: both must show
 * the same picture.
 *
 * Built a second time as the picture scaling benchmark (VEK_BENCH_SCALING):
 * 1, 4 and 16 copies of the picture at 720p and 1080p, against the ffmpeg
 * program's chained overlays. */

#include "captured-log.hpp"
#include "ffprobe-count.hpp"
#include "process-cpu.hpp"
#include "replay-media.hpp"
#include "video-canvas.hpp"

#include <util/platform.h>
#include <vek.h>
#include <vek-scene.h>

#include <algorithm>
#include <cmath>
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

constexpr uint32_t fps = 30;
constexpr uint32_t frames = 300;
constexpr int picture_w = 960, picture_h = 540;

/* What a run composes: the canvas and how many copies of the picture. */
struct Layout {
	uint32_t width = 1920, height = 1080;
	int pictures = 1;

	/* One picture at (160, 90); more spread over the canvas on a 4x4
	 * grid, overlapping where the canvas is small. */
	void position(int i, int *x, int *y) const
	{
		if (pictures == 1) {
			*x = 160, *y = 90;
			return;
		}
		*x = (i % 4) * ((int)width - picture_w) / 3;
		*y = (i / 4 % 4) * ((int)height - picture_h) / 3;
	}
};
/* 0xAABBGGRR */
constexpr uint32_t colour_abgr = 0xFFA06030u;
/* mean absolute difference of the two programs' frames, 0-255: encoding
 * and scaling differ a little, a missing picture a lot */
constexpr double max_frame_difference = 6.0;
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

bool start_core(const char *config, const Layout &layout)
{
	unsetenv("DISPLAY");
	bench::capture_log();
	if (!vek_startup("en-US", config, nullptr))
		return false;
	struct vek_audio_info ai = {48000, SPEAKERS_STEREO};
	if (!vek_reset_audio(&ai))
		return false;
	if (!bench::reset_canvas(layout.width, layout.height, fps, VIDEO_FORMAT_NV12))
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
Run stream_scene(const Layout &layout, const std::string &picture, const std::string &path)
{
	Run run;
	vek_scene_t *scene = vek_scene_create("bench scene");
	vek_data_t *s = vek_data_create();
	vek_data_set_int(s, "color", colour_abgr);
	vek_data_set_int(s, "width", layout.width);
	vek_data_set_int(s, "height", layout.height);
	vek_source_t *colour = vek_source_create("color_source_v3", "colour", s, nullptr);
	vek_data_release(s);
	s = vek_data_create();
	vek_data_set_string(s, "file", picture.c_str());
	vek_source_t *image = vek_source_create("picture_source", "picture", s, nullptr);
	vek_data_release(s);
	if (!colour || !image || vek_source_get_width(image) != (uint32_t)picture_w) {
		fprintf(stderr, "e2e_flv: the colour or the picture source was not made\n");
		vek_source_release(colour);
		vek_source_release(image);
		vek_scene_release(scene);
		return run;
	}
	vek_scene_add(scene, colour);
	for (int i = 0; i < layout.pictures; i++) {
		vek_sceneitem_t *item = vek_scene_add(scene, image);
		int x = 0, y = 0;
		layout.position(i, &x, &y);
		struct vec2 pos;
		vec2_set(&pos, (float)x, (float)y);
		vek_sceneitem_set_pos(item, &pos);
	}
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
int stream_in_child(const Layout &layout, const char *dir, const char *picture, const char *path,
		    const char *result)
{
	Run run;
	if (start_core(dir, layout))
		run = stream_scene(layout, picture, path);
	vek_shutdown();
	FILE *f = fopen(result, "w");
	if (!f)
		return 1;
	fprintf(f, "%u %u\n", run.lagged, run.rendered);
	fclose(f);
	return run.ok && run.code == 0 && bench::check_log("e2e_flv") == 0 ? 0 : 1;
}

/* One frame of a file, shrunk to 192x108 RGB, as the ffmpeg program decodes
 * it; empty when it cannot. */
std::vector<uint8_t> frame_of(const std::string &path, uint32_t n, const std::string &out)
{
	const std::string select = "select=eq(n\\," + std::to_string(n) + "),scale=192:108";
	const char *argv[] = {"ffmpeg",   "-v",           "error",     "-y",   "-i", path.c_str(),
			      "-vf",      select.c_str(), "-frames:v", "1",    "-f", "rawvideo",
			      "-pix_fmt", "rgb24",        out.c_str(), nullptr};
	struct rusage unused = {};
	std::vector<uint8_t> rgb;
	if (!run_program(argv, &unused))
		return rgb;
	if (FILE *f = fopen(out.c_str(), "rb")) {
		rgb.resize(192 * 108 * 3);
		if (fread(rgb.data(), 1, rgb.size(), f) != rgb.size())
			rgb.clear();
		fclose(f);
	}
	unlink(out.c_str());
	return rgb;
}

/* Mean absolute difference of two frames' bytes; 255 when either is
 * missing. */
double frame_difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
	if (a.empty() || a.size() != b.size())
		return 255;
	double sum = 0;
	for (size_t i = 0; i < a.size(); i++)
		sum += std::abs((int)a[i] - (int)b[i]);
	return sum / (double)a.size();
}

/* The figures of one layout: medians of the rounds. */
struct Figures {
	double ours_ms = 0, theirs_ms = 0, ratio = 0, ours_mb = 0, theirs_mb = 0;
	unsigned lagged = 0;
};

double median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	return v[v.size() / 2];
}

/* The ffmpeg program's filter: the picture split into as many copies as the
 * layout has, each overlaid on the result of the last. */
std::string overlay_chain(const Layout &layout)
{
	std::string graph = "[1:v]split=" + std::to_string(layout.pictures);
	for (int i = 0; i < layout.pictures; i++)
		graph += "[p" + std::to_string(i) + "]";
	graph += ";";
	std::string under = "[0:v]";
	for (int i = 0; i < layout.pictures; i++) {
		int x = 0, y = 0;
		layout.position(i, &x, &y);
		const std::string over =
		    i + 1 == layout.pictures ? "" : "[o" + std::to_string(i) + "]";
		graph += under + "[p" + std::to_string(i) + "]overlay=x=" + std::to_string(x) +
			 ":y=" + std::to_string(y);
		if (!over.empty())
			graph += over + ";";
		under = over;
	}
	return graph + ",format=nv12[v]";
}

/* Rounds of the ffmpeg program and ours one after the other, so that both
 * see the same load of a shared machine. Ours runs in a process of its own,
 * this program again, and each figure is that whole process's. Empty on
 * success, else why it failed. */
std::string compare(const Layout &layout, const std::string &root, const std::string &picture,
		    int rounds, Figures *figures)
{
	const std::string ours_path = root + "/ours.flv", theirs_path = root + "/ffmpeg.flv",
			  result = root + "/result", frame_path = root + "/frame.rgb";
	const std::string size = std::to_string(layout.width) + "x" + std::to_string(layout.height);
	const std::string colour_in =
	    std::string("color=c=") + ffmpeg_colour + ":s=" + size + ":r=" + std::to_string(fps);
	const std::string overlay = overlay_chain(layout);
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
	char self_path[4096] = {};
	if (readlink("/proc/self/exe", self_path, sizeof(self_path) - 1) <= 0)
		return "cannot find this program";
	const std::string width = std::to_string(layout.width),
			  height = std::to_string(layout.height),
			  pictures = std::to_string(layout.pictures);
	const char *ours[] = {self_path,        "--ours",     width.c_str(),   height.c_str(),
			      pictures.c_str(), root.c_str(), picture.c_str(), ours_path.c_str(),
			      result.c_str(),   nullptr};

	std::vector<double> ours_ms, theirs_ms, ratios, ours_mb, theirs_mb;
	std::string failure;
	unsigned lagged_max = 0;
	for (int round = 0; round < rounds && failure.empty(); round++) {
		struct rusage theirs = {}, mine = {};
		if (!run_program(ffmpeg, &theirs))
			return "ffmpeg failed";
		const int theirs_frames = video_packets(theirs_path);
		if (!run_program(ours, &mine))
			return "our stream failed";
		const int ours_frames = video_packets(ours_path);
		unsigned lagged = 0, rendered = 0;
		FILE *f = fopen(result.c_str(), "r");
		if (!f || fscanf(f, "%u %u", &lagged, &rendered) != 2)
			failure = "no result from our stream";
		if (f)
			fclose(f);
		if (ours_frames < (int)frames || theirs_frames < (int)frames)
			failure = "fewer frames written than asked for";
		/* what is timed must be the same picture: a frame from the middle
		 * of each file, compared (a missing or misplaced picture is far
		 * past the limit) */
		const double difference =
		    frame_difference(frame_of(ours_path, frames / 2, frame_path),
				     frame_of(theirs_path, frames / 2, frame_path));
		if (failure.empty() && difference > max_frame_difference) {
			char why[128];
			snprintf(why, sizeof(why),
				 "our frame differs from the ffmpeg program's by %.1f on average",
				 difference);
			failure = why;
		}
		if (!failure.empty())
			break;
		const double ours_cpu = cpu_seconds(mine), theirs_cpu = cpu_seconds(theirs);
		ours_ms.push_back(ours_cpu * 1000 / ours_frames);
		theirs_ms.push_back(theirs_cpu * 1000 / theirs_frames);
		ratios.push_back(ours_ms.back() / theirs_ms.back());
		ours_mb.push_back(mine.ru_maxrss / 1024.0);
		theirs_mb.push_back(theirs.ru_maxrss / 1024.0);
		lagged_max = std::max(lagged_max, lagged);
		printf("  round %d: ours %.2f s CPU, %d frames written (%.1f ms each), %u of %u "
		       "lagged; ffmpeg %.2f s CPU, %d frames (%.1f ms each); ratio %.2f; frames "
		       "differ by %.1f\n",
		       round + 1, ours_cpu, ours_frames, ours_ms.back(), lagged, rendered,
		       theirs_cpu, theirs_frames, theirs_ms.back(), ratios.back(), difference);
		fflush(stdout);
	}
	for (const std::string &f : {ours_path, theirs_path, result})
		unlink(f.c_str());
	if (!failure.empty())
		return failure;
	*figures = {median(ours_ms), median(theirs_ms), median(ratios),
		    median(ours_mb), median(theirs_mb), lagged_max};
	return "";
}

} // namespace

int main(int argc, char **argv)
{
	if (argc == 9 && strcmp(argv[1], "--ours") == 0) {
		Layout layout;
		layout.width = (uint32_t)atoi(argv[2]);
		layout.height = (uint32_t)atoi(argv[3]);
		layout.pictures = atoi(argv[4]);
		return stream_in_child(layout, argv[5], argv[6], argv[7], argv[8]);
	}

	char dir_template[] = "/tmp/vek-bench-e2e-XXXXXX";
	const char *dir = mkdtemp(dir_template);
	if (!dir)
		return 1;
	const std::string root = dir;
	const std::string picture = root + "/picture.png";
	/* a picture with detail of its own, opaque */
	const char *make_picture[] = {
	    "ffmpeg",    "-v", "error",         "-y",   "-f", "lavfi", "-i", "testsrc2=s=960x540",
	    "-frames:v", "1",  picture.c_str(), nullptr};
	struct rusage unused = {};
	if (!run_program(make_picture, &unused)) {
		fprintf(stderr, "e2e_flv: ffmpeg could not make the picture\n");
		rmdir(dir);
		return 1;
	}

#ifdef VEK_BENCH_SCALING
	std::vector<Layout> layouts;
	for (uint32_t height : {720u, 1080u})
		for (int pictures : {1, 4, 16})
			layouts.push_back({height * 16 / 9, height, pictures});
	constexpr int rounds = 1;
#else
	const std::vector<Layout> layouts = {Layout{}};
	constexpr int rounds = 3;
#endif
	std::vector<std::pair<Layout, Figures>> results;
	std::string failure;
	for (const Layout &layout : layouts) {
		printf("%ux%u, %d picture(s):\n", layout.width, layout.height, layout.pictures);
		Figures figures;
		failure = compare(layout, root, picture, rounds, &figures);
		if (!failure.empty())
			break;
		results.emplace_back(layout, figures);
	}
	unlink(picture.c_str());
	rmdir(dir);
	if (!failure.empty()) {
		fprintf(stderr, "e2e_flv: a run failed (%s)\n", failure.c_str());
		return 1;
	}

	printf("%u frames at %u fps of a colour and 960x540 pictures to FLV, x264 veryfast "
	       "6 Mbit/s, AAC 160 kbit/s; medians of %d round(s):\n",
	       frames, fps, rounds);
	for (const auto &[layout, f] : results) {
		printf("  %ux%u, %2d picture(s): ours (whole process, at the frame rate) %.1f ms "
		       "CPU per frame written, %.0f MB peak, at most %u frames lagged; ffmpeg "
		       "program %.1f ms, %.0f MB; CPU ratio %.2f, peak memory ratio %.2f\n",
		       layout.width, layout.height, layout.pictures, f.ours_ms, f.ours_mb, f.lagged,
		       f.theirs_ms, f.theirs_mb, f.ratio, f.ours_mb / f.theirs_mb);
	}
	return 0;
}
