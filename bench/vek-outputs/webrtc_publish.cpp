/* vek-bench-webrtc-publish [seconds]: publishes 720p30 I420 video (H.264)
 * and a stereo tone through webrtc_custom_output to the aiortc answerer of
 * the tests, then prints the frames fed, the frames the peer decoded and
 * the frames the output dropped. Counted, not timed. */

#include "webrtc-output.h"
#include "webrtc-test-peer.hpp"

#include <media-io/audio-io.h>
#include <media-io/video-io.h>
#include <util/platform.h>
#include <vek.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace
{

// Runs the whole publishing path in one process: main starts the signalling server and the core,
// opens its own video and audio, starts the output, and feeds drawn frames at 30 a second until
// the time is up. It then reads the output's counters, stops both ends and takes the peer's
// decoded count from the server's lines. The order matters, since the settings need the server's
// port and the output needs its media and service before it starts.
constexpr uint32_t W = 1280, H = 720;

// The id must match the one main passes to vek_source_create. The allocated int only gives create
// a non-null handle, which destroy deletes as the same type. The published pictures are drawn in
// main's loop, not by this source.
vek_source_info sourceInfo()
{
	vek_source_info info = {};
	info.id = "bench_video_source";
	info.type = VEK_SOURCE_TYPE_INPUT;
	info.output_flags = VEK_SOURCE_VIDEO;
	info.get_name = [](void *) { return "bench video"; };
	info.create = [](vek_data_t *, vek_source_t *) -> void * { return new int(0); };
	info.destroy = [](void *d) { delete static_cast<int *>(d); };
	info.get_width = [](void *) { return W; };
	info.get_height = [](void *) { return H; };
	return info;
}

void quiet(int level, const char *format, va_list args, void *)
{
	if (level <= LOG_WARNING) {
		vfprintf(stderr, format, args);
		fputc('\n', stderr);
	}
}

} // namespace

int main(int argc, char **argv)
{
	// Text that is not a number gives 0, so no frame is fed.
	const int seconds = argc > 1 ? atoi(argv[1]) : 60;
	if (!webrtc_test::enterFreshNetworkNamespace())
		fprintf(stderr, "no network namespace: using the host's loopback\n");
	// Set before the server and the core start, because a child process gets its copy of the
	// environment at launch.
	setenv("VEK_WEBRTC_LOOPBACK", "1", 1);
	setenv("VEK_WEBRTC_STUN_HOST", "127.0.0.1", 1);
	base_set_log_handler(quiet, nullptr);
	WebRTCOutput::setHelperPath(VEK_TEST_RUNDIR "/bin/vek-webrtc-host");

	webrtc_test::SignalServer server;
	if (!server.start({"--mode", "accept"}))
		return 1;
	if (!vek_startup("en-US", "/tmp/vek-bench-webrtc", nullptr))
		return 1;
	vek_register_output(&webrtc_custom_output_info);
	const vek_source_info si = sourceInfo();
	vek_register_source(&si);
	vek_module_t *module = nullptr;
	// If opening fails, the short circuit keeps vek_init_module from being called with a module
	// that was not opened.
	if (vek_open_module(&module, VEK_TEST_RUNDIR "/vek-plugins/stream-services.so",
			    VEK_TEST_RUNDIR
			    "/data/vek-plugins/stream-services") != MODULE_OPEN_SUCCESS ||
	    !vek_init_module(module))
		return 1;
	vek_source_t *source = vek_source_create("bench_video_source", "bars", nullptr, nullptr);

	video_t *video = nullptr;
	video_output_info vi = {};
	vi.name = "bench video";
	vi.format = VIDEO_FORMAT_I420;
	vi.fps_num = 30;
	vi.fps_den = 1;
	vi.width = W;
	vi.height = H;
	vi.cache_size = 8;
	audio_t *audio = nullptr;
	audio_output_info ai = {};
	ai.name = "bench tone";
	ai.samples_per_sec = 48000;
	ai.format = AUDIO_FORMAT_FLOAT_PLANAR;
	ai.speakers = SPEAKERS_STEREO;
	ai.input_callback = webrtc_test::renderTone;
	if (video_output_open(&video, &vi) != VIDEO_OUTPUT_SUCCESS ||
	    audio_output_open(&audio, &ai) != AUDIO_OUTPUT_SUCCESS)
		return 1;

	const std::string settings =
	    "{\"server\": \"ws://127.0.0.1:" + std::to_string(server.port) +
	    "\", \"codec\": \"h264\"}";
	vek_data_t *s = vek_data_create_from_json(settings.c_str());
	vek_service_t *service = vek_service_create("webrtc_custom", "bench", s, nullptr);
	vek_data_release(s);
	vek_output_t *output = vek_output_create("webrtc_custom_output", "bench", nullptr, nullptr);
	vek_output_set_media(output, video, audio);
	vek_output_set_service(output, service);
	if (!vek_output_start(output))
		return 1;

	uint64_t fed = 0;
	// Rounded down to 33333333 ns.
	const uint64_t frameNs = 1000000000ULL / 30;
	const uint64_t begin = os_gettime_ns();
	while (os_gettime_ns() - begin < (uint64_t)seconds * 1000000000ULL) {
		video_frame frame;
		// fed counts only frames that were locked and filled; a failed lock leaves both the count
		// and the next deadline unchanged.
		if (video_output_lock_frame(video, &frame, 1, os_gettime_ns())) {
			// The bar moves 8 pixels a frame and returns to the left edge after 160 frames, so
			// successive pictures differ.
			const uint32_t bar = (uint32_t)(fed * 8 % W);
			for (uint32_t y = 0; y < H; y++) {
				uint8_t *row = frame.data[0] + y * frame.linesize[0];
				memset(row, 200, W / 2);
				memset(row + W / 2, 50, W / 2);
				// Near the right edge the bar is cut to stay inside the row: at 1272 only 8 of its
				// 16 pixels are drawn.
				memset(row + bar, 120, std::min<uint32_t>(16, W - bar));
			}
			// 128 is neutral chroma, so the picture is grey; both planes have half the luma's
			// width and height.
			for (int p = 1; p < 3; p++)
				for (uint32_t y = 0; y < H / 2; y++)
					memset(frame.data[p] + y * frame.linesize[p], 128, W / 2);
			video_output_unlock_frame(video);
			fed++;
		}
		// The deadline is counted from begin, not from the previous frame, so a late wake-up does
		// not delay the frames after it.
		os_sleepto_ns(begin + fed * frameNs);
	}
	vek_output_get_stats(output);
	const int dropped = vek_output_get_frames_dropped(output);
	const uint64_t sent = vek_output_get_track_frames_sent(output);
	vek_output_stop(output);
	server.stop();

	/* The last count the peer printed. */
	int decoded = 0;
	for (;;) {
		const std::string line = server.waitLine("video ");
		if (line.empty())
			break;
		// Skips the 6 characters of the prefix: "video 1790" gives 1790. Later lines overwrite
		// earlier ones, and with no line at all the count stays 0.
		decoded = atoi(line.c_str() + 6);
	}
	printf("seconds=%d fed=%llu sent_by_library=%llu decoded_by_peer=%d dropped=%d\n", seconds,
	       (unsigned long long)fed, (unsigned long long)sent, decoded, dropped);

	// The output goes first, as it was given the service, audio and video released after it; the
	// core shuts down last.
	vek_output_release(output);
	vek_service_release(service);
	vek_source_release(source);
	audio_output_close(audio);
	video_output_close(video);
	vek_shutdown();
	return 0;
}
