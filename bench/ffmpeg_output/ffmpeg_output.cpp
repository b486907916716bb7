/* 300 frames of 1080p30 NV12 and a stereo 440 Hz tone go through the FFmpeg
 * output at the frame rate (libx264 veryfast, aac, MKV); then the ffmpeg
 * program encodes the same raw frames and samples with the same settings as
 * fast as it can. Reports the CPU time of each and their ratio. */

#include "captured-log.hpp"
#include "ffprobe-count.hpp"
#include "process-cpu.hpp"
#include "replay-media.hpp"

#include <vek.h>
#include <util/platform.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using replay_media::load_module;
using replay_media::Stopped;

constexpr uint32_t width = 1920, height = 1080, fps = 30;
// The 30 distinct pictures are played ten times over to make 300 frames, which keeps the buffer at
// 30 * 3110400 bytes, about 93 MB.
constexpr int frames = 300, distinct = 30, rate = 48000;
constexpr size_t frame_bytes = (size_t)width * height * 3 / 2;

/* A moving gradient under fixed noise: real work for the encoder. */
std::vector<uint8_t> make_frames()
{
	std::vector<uint8_t> all(frame_bytes * distinct);
	uint32_t seed = 12345;
	for (int f = 0; f < distinct; f++) {
		uint8_t *p = all.data() + frame_bytes * f;
		for (uint32_t y = 0; y < height; y++)
			for (uint32_t x = 0; x < width; x++) {
				// The seed starts from a constant, so each run gets the same pictures, but it is
				// not reset per frame, so the noise changes from one picture to the next.
				seed = seed * 1664525u + 1013904223u;
				// The halved gradient is at most 127 and the top six bits of the seed at most 63,
				// so the sum, 190 at most, does not wrap.
				p[y * width + x] =
				    (uint8_t)(((x + y + 8 * f) & 0xff) / 2 + (seed >> 26));
			}
		memset(p + width * height, 128, frame_bytes - (size_t)width * height);
	}
	return all;
}

// Depends on the sample index alone, so the live callback and the file written for the ffmpeg
// program get the same wave.
float tone(uint64_t n)
{
	return 0.3f * (float)std::sin(2.0 * M_PI * 440.0 * (double)n / rate);
}

std::atomic<uint64_t> rendered{0};

// Fills mix 0, the one selected by the mixer mask 1 in run_output(). fetch_add() returns the count
// before the addition, so successive calls continue the tone without a gap, whatever their
// timestamps.
bool render_tone(void *, uint64_t start_ts, uint64_t, uint64_t *out_ts, uint32_t,
		 struct audio_output_data *mixes)
{
	const uint64_t first = rendered.fetch_add(AUDIO_OUTPUT_FRAMES);
	for (size_t c = 0; c < 2; c++)
		for (size_t i = 0; i < AUDIO_OUTPUT_FRAMES; i++)
			mixes[0].data[c][i] = tone(first + i);
	*out_ts = start_ts;
	return true;
}

/* Returns the CPU seconds this process spent while the output ran, or -1. */
double run_output(video_t *video, audio_t *audio, const std::vector<uint8_t> &pictures,
		  const std::string &path, long long *code)
{
	vek_data_t *s = vek_data_create();
	vek_data_set_string(s, "url", path.c_str());
	vek_data_set_string(s, "video_encoder", "libx264");
	vek_data_set_string(s, "audio_encoder", "aac");
	vek_data_set_int(s, "video_bitrate", 6000);
	vek_data_set_int(s, "audio_bitrate", 128);
	vek_output_t *out = vek_output_create("ffmpeg_output", "bench", s, nullptr);
	vek_data_release(s);
	vek_output_set_media(out, video, audio);
	vek_output_set_mixers(out, 1);
	Stopped stopped;
	// Connected before the start so that an early stop is recorded too; stopped has to outlive the
	// output's use of it.
	signal_handler_connect(vek_output_get_signal_handler(out), "stop", Stopped::on_stop,
			       &stopped);

	// Read before the start, so the cost of opening the encoders is included.
	const double before = self_cpu_seconds();
	if (!vek_output_start(out)) {
		vek_output_release(out);
		return -1;
	}
	// Waits up to 30 s for the output to become active, so the first pictures are not sent before
	// it takes them.
	for (int i = 0; i < 3000 && !vek_output_active(out); i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));

	// The counter may already have moved since the video output was opened, so progress is
	// measured from here. Frame 10 waits until 8 are counted; with the new one at most three are
	// then outstanding, below the cache size of 4.
	const uint32_t delivered_before = video_output_get_total_frames(video);
	auto next = std::chrono::steady_clock::now();
	for (int n = 0; n < frames; n++) {
		std::this_thread::sleep_until(next);
		// Advances a fixed schedule instead of sleeping for a set time, so the time spent copying
		// does not add up as drift.
		next += std::chrono::microseconds(1000000 / fps);
		/* every frame goes in once: a full cache would repeat the
		 * newest frame instead, so wait for the encoder to catch up */
		while (video_output_get_total_frames(video) - delivered_before + 2 < (uint32_t)n)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		struct video_frame frame;
		if (!video_output_lock_frame(video, &frame, 1, os_gettime_ns()))
			continue;
		const uint8_t *src = pictures.data() + frame_bytes * (n % distinct);
		for (uint32_t y = 0; y < height; y++)
			memcpy(frame.data[0] + y * frame.linesize[0], src + y * width, width);
		// NV12 chroma has half the rows but full-width ones, since U and V bytes alternate.
		// Copying by row allows for a linesize larger than the width.
		for (uint32_t y = 0; y < height / 2; y++)
			memcpy(frame.data[1] + y * frame.linesize[1],
			       src + (size_t)width * height + y * width, width);
		video_output_unlock_frame(video);
	}
	// Gives the output up to 30 s to count all 300 frames, so that stopping does not cut off the
	// tail.
	for (int i = 0; i < 6000 && vek_output_get_total_frames(out) < frames; i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	vek_output_stop(out);
	{
		std::unique_lock lock(stopped.mutex);
		// The predicate covers a stop signalled before the wait began, which the condition
		// variable alone would miss.
		stopped.cv.wait_for(lock, std::chrono::seconds(60), [&] { return stopped.done; });
	}
	while (vek_output_active(out))
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	// Taken once the output is inactive, so the work of finishing the file is counted.
	const double spent = self_cpu_seconds() - before;
	*code = stopped.code;
	vek_output_release(out);
	return spent;
}

} // namespace

int main()
{
	bench::capture_log();
	char dir_template[] = "/tmp/vek-bench-ffout-XXXXXX";
	const char *dir = mkdtemp(dir_template);
	if (!dir)
		return 1;
	const std::string root = dir;
	const std::vector<uint8_t> pictures = make_frames();
	{
		std::ofstream raw(root + "/frames.nv12", std::ios::binary);
		raw.write((const char *)pictures.data(), (std::streamsize)pictures.size());
		std::ofstream pcm(root + "/tone.f32", std::ios::binary);
		// 48000 * 300 / 30 = 480000 samples, ten seconds like the video. Each value is written
		// twice, as left and right of interleaved stereo. The enclosing block closes both files
		// before ffmpeg reads them.
		for (uint64_t n = 0; n < (uint64_t)rate * frames / fps; n++) {
			const float v = tone(n);
			pcm.write((const char *)&v, sizeof(v));
			pcm.write((const char *)&v, sizeof(v));
		}
	}

	int status = 1;
	video_t *video = nullptr;
	audio_t *audio = nullptr;
	double ours = -1;
	long long code = 1;
	if (vek_startup("en-US", dir, nullptr) && load_module("vek-ffmpeg")) {
		video_output_info vi = {};
		vi.name = "bench video";
		vi.format = VIDEO_FORMAT_NV12;
		vi.fps_num = fps;
		vi.fps_den = 1;
		vi.width = width;
		vi.height = height;
		vi.cache_size = 4;
		vi.colorspace = VIDEO_CS_709;
		vi.range = VIDEO_RANGE_PARTIAL;
		struct audio_output_info ai = {};
		ai.name = "bench audio";
		ai.samples_per_sec = rate;
		ai.format = AUDIO_FORMAT_FLOAT_PLANAR;
		ai.speakers = SPEAKERS_STEREO;
		// Audio is pulled through this callback, while run_output() pushes the video frames.
		ai.input_callback = render_tone;
		if (video_output_open(&video, &vi) == VIDEO_OUTPUT_SUCCESS &&
		    audio_output_open(&audio, &ai) == AUDIO_OUTPUT_SUCCESS)
			ours = run_output(video, audio, pictures, root + "/ours.mkv", &code);
	}
	// Either pointer is still null if its open was not reached. Both outputs close before
	// vek_shutdown().
	if (audio)
		audio_output_close(audio);
	if (video)
		video_output_close(video);
	vek_shutdown();

	const std::string size = std::to_string(width) + "x" + std::to_string(height);
	const std::string frames_in = root + "/frames.nv12", tone_in = root + "/tone.f32";
	const std::string theirs_out = root + "/ffmpeg.mkv";
	// -stream_loop counts repeats after the first pass: 300 / 30 - 1 = 9. This needs frames to be
	// a multiple of distinct.
	const std::string loops = std::to_string(frames / distinct - 1);
	// The rate, sample rate and bit rates are literals here and must be changed together with the
	// constants and the settings in run_output().
	const char *argv[] = {"ffmpeg",
			      "-v",
			      "error",
			      "-y",
			      "-f",
			      "rawvideo",
			      "-pix_fmt",
			      "nv12",
			      "-s",
			      size.c_str(),
			      "-r",
			      "30",
			      "-stream_loop",
			      loops.c_str(),
			      "-i",
			      frames_in.c_str(),
			      "-f",
			      "f32le",
			      "-ar",
			      "48000",
			      "-ac",
			      "2",
			      "-i",
			      tone_in.c_str(),
			      "-c:v",
			      "libx264",
			      "-preset",
			      "veryfast",
			      "-b:v",
			      "6000k",
			      "-g",
			      "120",
			      "-c:a",
			      "aac",
			      "-b:a",
			      "128k",
			      theirs_out.c_str(),
			      nullptr};
	const double theirs = run_program_cpu_seconds(argv);

	printf("%d frames of %s %u fps NV12 + stereo AAC, libx264 veryfast 6 Mbit/s, into MKV\n",
	       frames, size.c_str(), fps);
	printf("ffmpeg_output: %.2f s CPU (whole process, fed at the frame rate; stop code %lld), "
	       "%d frames written\n",
	       ours, code, video_packets(root + "/ours.mkv"));
	printf("ffmpeg program: %.2f s CPU, %d frames written\n", theirs,
	       video_packets(theirs_out));
	// Success needs both measurements and a stop code of 0; otherwise status keeps its initial 1.
	if (ours > 0 && theirs > 0) {
		printf("CPU ratio (output / ffmpeg): %.2f\n", ours / theirs);
		status = code == 0 ? 0 : 1;
	}
	for (const char *f : {"/frames.nv12", "/tone.f32", "/ours.mkv", "/ffmpeg.mkv"})
		unlink((root + f).c_str());
	rmdir(dir);
	// The bitwise | does not short-circuit, so the log is checked even when the benchmark has
	// already failed.
	return (status != 0) | bench::check_log("ffmpeg_output");
}
