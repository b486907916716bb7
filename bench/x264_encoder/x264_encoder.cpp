/* CPU time per packet of the x264 module encoding through the core's encoder
 * object (frames published on a video output, encoded on its thread),
 * beside the ffmpeg program encoding the same raw frames with libx264 at the
 * same settings into the null muxer. Both sides put out the same packets:
 * ffmpeg drains the encoder's lookahead at the end of its input, and our
 * side, whose encoder runs on while the output does, is fed the frames that
 * follow until the lookahead has given up the same count. Reports both and
 * their ratio: our process's CPU time against the child's (getrusage). */

#include "captured-log.hpp"
#include <vek-internal.h>
#include <vek.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace
{

constexpr int frame_count = 150;
/* More than the lookahead holds at veryfast with frame threads. */
constexpr int lookahead_frames = 90;
constexpr int fps = 30;

double cpu_seconds(const struct rusage &r)
{
	return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
	       static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double self_cpu()
{
	struct rusage r = {};
	getrusage(RUSAGE_SELF, &r);
	return cpu_seconds(r);
}

/* NV12 frames of a moving gradient with grain, so the encoder has work. */
std::vector<std::vector<uint8_t>> make_frames(uint32_t width, uint32_t height)
{
	std::vector<std::vector<uint8_t>> frames;
	uint32_t seed = 12345;
	for (int n = 0; n < frame_count + lookahead_frames; n++) {
		std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 3 / 2);
		for (uint32_t y = 0; y < height; y++)
			for (uint32_t x = 0; x < width; x++) {
				seed = seed * 1664525u + 1013904223u;
				frame[y * width + x] = static_cast<uint8_t>(
				    16 + ((x + 2 * y + 6 * static_cast<uint32_t>(n)) % 200) +
				    ((seed >> 28) & 7));
			}
		uint8_t *uv = frame.data() + static_cast<size_t>(width) * height;
		for (uint32_t y = 0; y < height / 2; y++)
			for (uint32_t x = 0; x < width / 2; x++) {
				uv[y * width + 2 * x] = static_cast<uint8_t>(64 + (x + n) % 128);
				uv[y * width + 2 * x + 1] =
				    static_cast<uint8_t>(64 + (y + n) % 128);
			}
		frames.push_back(std::move(frame));
	}
	return frames;
}

void count_packet(void *param, struct encoder_packet *)
{
	++*static_cast<std::atomic<int> *>(param);
}

/* CPU seconds of this process until frame_count packets came out of the
 * core's encoder; fed is the count of frames that took. */
double encode_in_process(uint32_t width, uint32_t height, int bitrate,
			 const std::vector<std::vector<uint8_t>> &frames, std::atomic<int> *packets,
			 int *fed)
{
	video_output_info info = {};
	info.name = "bench video";
	info.format = VIDEO_FORMAT_NV12;
	info.fps_num = fps;
	info.fps_den = 1;
	info.width = width;
	info.height = height;
	info.cache_size = 4;
	info.colorspace = VIDEO_CS_709;
	info.range = VIDEO_RANGE_PARTIAL;
	video_t *video = nullptr;
	if (video_output_open(&video, &info) != VIDEO_OUTPUT_SUCCESS)
		return -1;

	char json[160];
	snprintf(json, sizeof(json), R"({"preset":"veryfast","rate_control":"CBR","bitrate":%d})",
		 bitrate);
	vek_data_t *settings = vek_data_create_from_json(json);
	vek_encoder_t *encoder = vek_video_encoder_create("vek_x264", "bench", settings, nullptr);
	vek_data_release(settings);
	vek_encoder_set_video(encoder, video);
	if (!encoder_initialize(encoder)) {
		vek_encoder_release(encoder);
		video_output_close(video);
		return -1;
	}
	vek_encoder_start(encoder, count_packet, packets);

	const double before = self_cpu();
	int n = 0;
	for (; n < static_cast<int>(frames.size()) && *packets < frame_count; n++) {
		const uint32_t done = video_output_get_total_frames(video);
		video_frame frame;
		if (!video_output_lock_frame(video, &frame, 1,
					     static_cast<uint64_t>(n) * 1000000000ULL / fps))
			break;
		const uint8_t *src = frames[static_cast<size_t>(n)].data();
		for (uint32_t y = 0; y < height; y++)
			memcpy(frame.data[0] + y * frame.linesize[0], src + y * width, width);
		for (uint32_t y = 0; y < height / 2; y++)
			memcpy(frame.data[1] + y * frame.linesize[1],
			       src + static_cast<size_t>(width) * height + y * width, width);
		video_output_unlock_frame(video);
		while (video_output_get_total_frames(video) == done)
			std::this_thread::sleep_for(std::chrono::microseconds(200));
	}
	const double used = self_cpu() - before;
	*fed = n;

	vek_encoder_stop(encoder, count_packet, packets);
	vek_encoder_release(encoder);
	video_output_close(video);
	return used;
}

/* CPU seconds of the ffmpeg program encoding the same frames. */
double encode_with_ffmpeg(uint32_t width, uint32_t height, int bitrate,
			  const std::vector<std::vector<uint8_t>> &frames)
{
	char path[] = "/tmp/vek-bench-x264-XXXXXX";
	const int fd = mkstemp(path);
	if (fd < 0)
		return -1;
	for (int n = 0; n < frame_count; n++) {
		const std::vector<uint8_t> &frame = frames[static_cast<size_t>(n)];
		if (write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()))
			break;
	}
	close(fd);

	const std::string size = std::to_string(width) + "x" + std::to_string(height);
	const std::string rate = std::to_string(bitrate) + "k";
	const char *argv[] = {"ffmpeg",   "-nostdin",   "-loglevel", "error",      "-f",
			      "rawvideo", "-pix_fmt",   "nv12",      "-s",         size.c_str(),
			      "-r",       "30",         "-i",        path,         "-c:v",
			      "libx264",  "-preset",    "veryfast",  "-b:v",       rate.c_str(),
			      "-maxrate", rate.c_str(), "-bufsize",  rate.c_str(), "-x264-params",
			      "filler=1", "-f",         "null",      "-",          nullptr};
	pid_t pid;
	if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, const_cast<char **>(argv), environ) !=
	    0) {
		unlink(path);
		return -1;
	}
	int status = 0;
	struct rusage usage = {};
	wait4(pid, &status, 0, &usage);
	unlink(path);
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
		return -1;
	return cpu_seconds(usage);
}

} // namespace

int main()
{
	bench::capture_log();
	if (!vek_startup("en-US", "/tmp/vek-bench-x264", nullptr))
		return 1;
	vek_module_t *module = nullptr;
	const std::string bin = std::string(VEK_TEST_RUNDIR) + "/vek-plugins/vek-x264.so";
	const std::string data = std::string(VEK_TEST_RUNDIR) + "/data/vek-plugins/vek-x264";
	if (vek_open_module(&module, bin.c_str(), data.c_str()) != MODULE_OPEN_SUCCESS ||
	    !vek_init_module(module)) {
		fprintf(stderr, "the x264 module did not load\n");
		return 1;
	}

	struct Size {
		uint32_t width, height;
		int bitrate;
	};
	int result = 0;
	for (const Size &s : {Size{1280, 720, 2500}, Size{1920, 1080, 6000}}) {
		const auto frames = make_frames(s.width, s.height);
		std::atomic<int> packets{0};
		int fed = 0;
		const double ours =
		    encode_in_process(s.width, s.height, s.bitrate, frames, &packets, &fed);
		const double theirs = encode_with_ffmpeg(s.width, s.height, s.bitrate, frames);
		if (ours < 0 || theirs <= 0 || packets < frame_count) {
			fprintf(stderr, "x264 %ux%u: a run failed (%d packets)\n", s.width,
				s.height, packets.load());
			result = 1;
			continue;
		}
		printf("x264 %ux%u veryfast CBR %d kbit/s, %d packets out of each (ours fed %d "
		       "frames): encoder object %.2f ms CPU/packet, ffmpeg %.2f ms CPU/packet, "
		       "ratio %.2f\n",
		       s.width, s.height, s.bitrate, frame_count, fed, ours * 1000 / frame_count,
		       theirs * 1000 / frame_count, ours / theirs);
	}
	vek_shutdown();
	return (result != 0) | bench::check_log("x264_encoder");
}
