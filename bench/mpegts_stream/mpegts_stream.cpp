/* 30 s of a 6 Mbit/s 1080p30 H.264 + AAC stream, encoded once (10 s, looped)
 * and replayed in real time through the MPEG-TS output over SRT to one
 * srt-live-transmit, while the ffmpeg program sends the same packets with
 * "-re -c copy -f mpegts" to a second one. Reports the CPU time of this
 * process (frames published, packets interleaved, muxed and sent) and of
 * ffmpeg (getrusage), their ratio, and the video frames each receiver got. */

#include "captured-log.hpp"
#include "replay-media.hpp"

#include <media-io/audio-io.h>
#include <media-io/video-io.h>
#include <util/platform.h>
#include <vek.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Encodes a short clip into in-memory tracks, then feeds the same packets to two senders at once.
// write_sequence puts them in a file for ffmpeg, while replay encoders hand them to the output as
// run() publishes empty frames on the clock. Each sender has a receiver process that stores what
// arrives in a file, and ffprobe counts the frames there once the receivers have ended. main sets
// up the core, video and audio before the encoders and takes them down in the reverse order.
extern char **environ;

using namespace replay_media;

namespace
{

constexpr int width = 1920, height = 1080, fps = 30, clip_seconds = 10, loops = 3;
constexpr int seconds = clip_seconds * loops;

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

/* The replayed sequence (every loop, pts moved on) in NUT for ffmpeg. */
bool write_sequence(const std::string &path)
{
	AVFormatContext *oc = nullptr;
	if (avformat_alloc_output_context2(&oc, nullptr, "nut", path.c_str()) < 0)
		return false;
	// The video stream is created first and so gets index 0, the audio stream index 1. The packet
	// loop below relies on these numbers.
	AVStream *vs = avformat_new_stream(oc, nullptr);
	vs->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
	vs->codecpar->codec_id = AV_CODEC_ID_H264;
	vs->codecpar->width = width;
	vs->codecpar->height = height;
	vs->time_base = {1, fps};
	AVStream *as = avformat_new_stream(oc, nullptr);
	as->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
	as->codecpar->codec_id = AV_CODEC_ID_AAC;
	as->codecpar->sample_rate = audio_rate;
	as->codecpar->frame_size = 1024;
	av_channel_layout_default(&as->codecpar->ch_layout, 2);
	as->time_base = {1, audio_rate};
	for (auto [stream, track] : {std::pair{vs, &video_track}, std::pair{as, &audio_track}}) {
		// avformat_free_context frees the extradata, so it must come from FFmpeg's allocator. The
		// zeroed padding is needed because FFmpeg's bitstream readers may read past the end of the
		// data.
		stream->codecpar->extradata = static_cast<uint8_t *>(
		    av_mallocz(track->header.size() + AV_INPUT_BUFFER_PADDING_SIZE));
		memcpy(stream->codecpar->extradata, track->header.data(), track->header.size());
		stream->codecpar->extradata_size = (int)track->header.size();
	}
	bool ok = avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 &&
		  avformat_write_header(oc, nullptr) >= 0;
	const AVRational video_tb = {1, fps}, audio_tb = {1, audio_rate};
	for (int loop = 0; ok && loop < loops; loop++) {
		size_t v = 0, a = 0;
		while (ok && (v < video_track.packets.size() || a < audio_track.packets.size())) {
			// Merges the two tracks by decode time, each compared in its own time base. Video goes
			// first on a tie, and a track that has run out leaves the rest to the other. Frame 1
			// is due at 33.3 ms, so audio packets with an earlier dts are written before it.
			const bool video =
			    a >= audio_track.packets.size() ||
			    (v < video_track.packets.size() &&
			     av_compare_ts(video_track.packets[v].dts, video_tb,
					   audio_track.packets[a].dts, audio_tb) <= 0);
			const Packet &p =
			    video ? video_track.packets[v++] : audio_track.packets[a++];
			// Each track moves on by its own span, counted in its own ticks: loop 0 adds nothing,
			// loop 2 adds two spans. This keeps dts rising across the joins.
			const int64_t offset = loop * (video ? video_track.span : audio_track.span);
			AVPacket *pkt = av_packet_alloc();
			ok = av_new_packet(pkt, (int)p.data.size()) == 0;
			if (ok) {
				memcpy(pkt->data, p.data.data(), p.data.size());
				pkt->stream_index = video ? 0 : 1;
				pkt->pts = p.pts + offset;
				pkt->dts = p.dts + offset;
				if (p.key)
					pkt->flags |= AV_PKT_FLAG_KEY;
				// avformat_write_header may replace the time bases asked for above, so the ticks
				// are converted to what the stream has now.
				av_packet_rescale_ts(pkt, video ? video_tb : audio_tb,
						     oc->streams[pkt->stream_index]->time_base);
				// The muxer takes over the packet's data here, even on failure. av_packet_free
				// then drops the empty shell, or the data as well when this call was not reached.
				ok = av_interleaved_write_frame(oc, pkt) == 0;
			}
			av_packet_free(&pkt);
		}
	}
	ok = ok && av_write_trailer(oc) == 0;
	avio_closep(&oc->pb);
	avformat_free_context(oc);
	return ok;
}

// Binding to port 0 makes the kernel pick a port, which getsockname reads back. The socket is
// closed before the return so that a receiver can bind the same number. Returns 0 when a step
// fails.
int free_udp_port()
{
	const int fd = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in addr = {};
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t len = sizeof(addr);
	int port = 0;
	if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0 &&
	    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
		port = ntohs(addr.sin_port);
	if (fd >= 0)
		close(fd);
	return port;
}

/* A program with its standard output in `out` (or /dev/null). */
pid_t spawn(const std::vector<std::string> &args, const std::string &out)
{
	// File actions run in the child before the program starts, so this process keeps its own
	// standard output and error. The result is -1 when the program could not be started.
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO,
					 out.empty() ? "/dev/null" : out.c_str(),
					 O_WRONLY | O_CREAT | O_TRUNC, 0600);
	posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
	std::vector<char *> argv;
	for (const std::string &a : args)
		argv.push_back(const_cast<char *>(a.c_str()));
	argv.push_back(nullptr);
	pid_t pid = -1;
	if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
		pid = -1;
	posix_spawn_file_actions_destroy(&actions);
	return pid;
}

/* Waits up to `limit` for a child to end, then ends it. */
void reap(pid_t pid, std::chrono::seconds limit)
{
	const auto until = std::chrono::steady_clock::now() + limit;
	// WNOHANG returns at once while the child still runs, hence the poll every 20 ms. Past the
	// limit the child gets SIGTERM, and a blocking wait collects it so that no zombie stays
	// behind.
	while (std::chrono::steady_clock::now() < until) {
		if (waitpid(pid, nullptr, WNOHANG) == pid)
			return;
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	kill(pid, SIGTERM);
	waitpid(pid, nullptr, 0);
}

pid_t srt_receiver(int port, const std::string &out)
{
	return spawn({"srt-live-transmit", "-q", "-a", "no",
		      "srt://127.0.0.1:" + std::to_string(port) + "?mode=listener", "file://con"},
		     out);
}

/* Video packets ffprobe reads in a transport stream, -1 when unreadable. */
int received_frames(const std::string &path)
{
	// These options reduce the output to one bare number, which fscanf can read. Empty or
	// non-numeric output leaves the result at -1.
	const std::string cmd = "ffprobe -v error -select_streams v -count_packets "
				"-show_entries stream=nb_read_packets -of csv=p=0 '" +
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

/* The core renders no audio mix here: an audio output of its own keeps the
 * audio encoder's time. */
bool silence(void *, uint64_t start_ts, uint64_t, uint64_t *out_ts, uint32_t,
	     struct audio_output_data *)
{
	*out_ts = start_ts;
	// True tells the audio output that this period has a timestamp, so its clock moves on. The
	// sample buffers are left as they were handed in.
	return true;
}

// Negative values mean not measured. The stop code stays 0 when the output does not start, so main
// also looks at the received counts.
struct Result {
	double ours_cpu = -1, ffmpeg_cpu = -1;
	int sent = 0, ours_received = -1, ffmpeg_received = -1;
	long long code = 0;
};

/* Streams both for `seconds` at once, frames published on `video` in real
 * time. */
Result run(video_t *video, audio_t *clock, vek_encoder_t *venc, vek_encoder_t *aenc,
	   const std::string &dir)
{
	Result r;
	const int ours_port = free_udp_port(), ffmpeg_port = free_udp_port();
	const std::string ours_ts = dir + "/ours.ts", ffmpeg_ts = dir + "/ffmpeg.ts";
	const pid_t ours_peer = srt_receiver(ours_port, ours_ts);
	const pid_t ffmpeg_peer = srt_receiver(ffmpeg_port, ffmpeg_ts);
	// Gives both listeners time to open their ports before the senders call them.
	std::this_thread::sleep_for(std::chrono::milliseconds(300));

	vek_data_t *ss = vek_data_create();
	const std::string url =
	    "srt://127.0.0.1:" + std::to_string(ours_port) + "?timeout=10000000";
	vek_data_set_string(ss, "server", url.c_str());
	vek_service_t *service = vek_service_create("rtmp_custom", "bench service", ss, nullptr);
	vek_data_release(ss);
	vek_output_t *output =
	    vek_output_create("ffmpeg_mpegts_muxer", "bench srt", nullptr, nullptr);
	vek_output_set_media(output, video, clock);
	vek_output_set_video_encoder(output, venc);
	vek_output_set_audio_encoder(output, aenc, 0);
	vek_output_set_service(output, service);
	vek_output_set_reconnect_settings(output, 0, 0);
	Stopped stopped;
	// Connected before the start, so that a stop raised early is not missed.
	signal_handler_connect(vek_output_get_signal_handler(output), "stop", Stopped::on_stop,
			       &stopped);

	// RUSAGE_SELF leaves child processes out, so ffmpeg and the receivers running alongside do not
	// count here.
	const double before = self_cpu();
	// "-re" reads the file at its own pace, so both senders work through the same 30 s side by
	// side. A pkt_size of 1316 holds seven whole 188-byte transport stream packets.
	const pid_t ffmpeg =
	    spawn({"ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-i", dir + "/sequence.nut",
		   "-c", "copy", "-f", "mpegts",
		   "srt://127.0.0.1:" + std::to_string(ffmpeg_port) + "?pkt_size=1316"},
		  "");
	if (vek_output_start(output)) {
		/* frames in real time; the replay encoders ignore their content */
		const uint64_t start = os_gettime_ns();
		for (uint64_t n = 0; n < (uint64_t)fps * seconds; n++) {
			// Each time is worked out from the start and not from the previous frame, so rounding
			// does not add up: frame 1 is due after 33,333,333 ns, frame 3 after exactly
			// 100,000,000 ns. The largest product, near 9e11, fits easily in 64 bits.
			const uint64_t ts = start + n * 1000000000ULL / fps;
			os_sleepto_ns(ts);
			video_frame frame;
			// When no frame can be locked, the loop goes on to the next due time and does not
			// retry, which keeps the pace.
			if (video_output_lock_frame(video, &frame, 1, ts))
				video_output_unlock_frame(video);
		}
		vek_output_stop(output);
		std::unique_lock lock(stopped.mutex);
		// The predicate covers a stop that came before the wait as well as spurious wake-ups.
		// After 60 s without one the code becomes -100, which main counts as a failure.
		stopped.cv.wait_for(lock, std::chrono::seconds(60), [&] { return stopped.done; });
		r.code = stopped.done ? stopped.code : -100;
	}
	r.ours_cpu = self_cpu() - before;
	// Read before the release below, after which the output must not be used.
	r.sent = vek_output_get_total_frames(output);
	vek_output_release(output);
	vek_service_release(service);

	if (ffmpeg > 0) {
		int status = 0;
		struct rusage usage = {};
		// wait4 gives the usage of this one child, whereas RUSAGE_CHILDREN could mix in the
		// receivers. If ffmpeg failed, ffmpeg_cpu stays -1 and the bench fails.
		wait4(ffmpeg, &status, 0, &usage);
		if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
			r.ffmpeg_cpu = cpu_seconds(usage);
	}
	/* each receiver ends when its sender closes */
	reap(ours_peer, std::chrono::seconds(10));
	reap(ffmpeg_peer, std::chrono::seconds(10));
	// Counted after both receivers have ended, so that their files are no longer growing.
	r.ours_received = received_frames(ours_ts);
	r.ffmpeg_received = received_frames(ffmpeg_ts);
	return r;
}

} // namespace

int main()
{
	bench::capture_log();
	av_log_set_level(AV_LOG_ERROR);
	if (!encode_video(width, height, fps, clip_seconds, 6000000, "veryfast") ||
	    !encode_audio(clip_seconds)) {
		fprintf(stderr, "encoding the test stream failed\n");
		return 1;
	}
	char dir_template[] = "/tmp/vek-bench-mpegts-XXXXXX";
	// mkdtemp fills in the X characters in place and returns the same array, so dir stays valid as
	// long as dir_template does.
	const char *dir = mkdtemp(dir_template);
	if (!dir || !write_sequence(std::string(dir) + "/sequence.nut")) {
		fprintf(stderr, "writing the sequence for ffmpeg failed\n");
		return 1;
	}
	// One clip's bytes give the real bit rate: 7,500,000 bytes over 10 s would print as 6.00
	// Mbit/s.
	size_t video_bytes = 0;
	for (const Packet &p : video_track.packets)
		video_bytes += p.data.size();

	// Stays 1 unless a whole run meets every condition, so each set-up failure below ends in a
	// failing exit status.
	int status = 1;
	video_t *video = nullptr;
	audio_t *clock = nullptr;
	if (!vek_startup("en-US", dir, nullptr) || !load_module("stream-services") ||
	    !load_module("vek-ffmpeg")) {
		fprintf(stderr, "core set-up failed\n");
	} else {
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
		ai.name = "bench audio clock";
		ai.samples_per_sec = audio_rate;
		ai.format = AUDIO_FORMAT_FLOAT_PLANAR;
		ai.speakers = SPEAKERS_STEREO;
		ai.input_callback = silence;
		if (video_output_open(&video, &vi) == VIDEO_OUTPUT_SUCCESS &&
		    audio_output_open(&clock, &ai) == AUDIO_OUTPUT_SUCCESS) {
			// The encoders below are created by id, so their kinds must be registered first.
			register_replay_kinds();
			vek_data_t *vs =
			    vek_data_create_from_json(R"({"bitrate":6000,"keyint_sec":2})");
			vek_encoder_t *venc = vek_video_encoder_create("bench_replay_h264",
								       "replay h264", vs, nullptr);
			vek_data_release(vs);
			vek_encoder_set_video(venc, video);
			vek_data_t *as = vek_data_create_from_json(R"({"bitrate":128})");
			vek_encoder_t *aenc = vek_audio_encoder_create(
			    "bench_replay_aac", "replay aac", as, 0, nullptr);
			vek_data_release(as);
			vek_encoder_set_audio(aenc, clock);

			const Result r = run(video, clock, venc, aenc, dir);
			printf("%d s of %dx%d %d fps H.264 (%.2f Mbit/s) + AAC 128 kbit/s over SRT "
			       "to srt-live-transmit on loopback\n",
			       seconds, width, height, fps,
			       (double)video_bytes * 8.0 / clip_seconds / 1e6);
			printf("MPEG-TS output: %.2f s CPU, sent %d frames, receiver got %d "
			       "(stop code %lld)\n",
			       r.ours_cpu, r.sent, r.ours_received, r.code);
			printf("ffmpeg -re -c copy: %.2f s CPU, %d frames in, receiver got %d\n",
			       r.ffmpeg_cpu, fps * seconds, r.ffmpeg_received);
			if (r.ffmpeg_cpu > 0)
				printf("CPU ratio (output / ffmpeg): %.2f\n",
				       r.ours_cpu / r.ffmpeg_cpu);
			// Passing needs a clean stop, a successful ffmpeg and at least one frame at each
			// receiver. Frame losses and the CPU ratio are reported but do not fail the bench.
			status = r.code == 0 && r.ours_received > 0 && r.ffmpeg_received > 0 &&
					 r.ffmpeg_cpu > 0
				     ? 0
				     : 1;
			vek_encoder_release(venc);
			vek_encoder_release(aenc);
		}
	}
	// The encoders that used these two are released by now. Both are still null if the core's
	// set-up failed.
	if (clock)
		audio_output_close(clock);
	if (video)
		video_output_close(video);
	vek_shutdown();
	// rmdir removes an empty directory, so the files go first. unlink just fails for one that was
	// not written.
	for (const char *f : {"/ours.ts", "/ffmpeg.ts", "/sequence.nut"})
		unlink((std::string(dir) + f).c_str());
	rmdir(dir);
	// The single | evaluates both sides, so the log is checked even when the run has already
	// failed.
	return (status != 0) | bench::check_log("mpegts_stream");
}
