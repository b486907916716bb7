/* The HLS output: a stream uploaded to the tests' HTTP receiver and read
 * back with ffprobe, the muxing process's command line, and the send
 * queue's frame dropping. */

#include "canned_media.hpp"
#include "ffmpeg_output_fixture.hpp"
#include "outputs/hls/ffmpeg-hls-queue.h"
#include "../vek-outputs/rtmp-servers.hpp"

#include <vek-output-internal.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <fstream>
#include <sstream>
#include <send_queue_probe.hpp>

using namespace ffmpeg_output_test;

namespace
{

struct KeyService {
	std::string url, key;
};

void *key_service_create(vek_data_t *settings, vek_service_t *)
{
	return new KeyService{vek_data_get_string(settings, "server"),
			      vek_data_get_string(settings, "key")};
}

void key_service_destroy(void *data)
{
	delete static_cast<KeyService *>(data);
}

const char *key_service_url(void *data)
{
	return static_cast<KeyService *>(data)->url.c_str();
}

const char *key_service_key(void *data)
{
	return static_cast<KeyService *>(data)->key.c_str();
}

const char *key_service_name(void *)
{
	return "Key service";
}

std::string read_file(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	std::stringstream s;
	s << f.rdbuf();
	return s.str();
}

/* Waits for a file another process writes; its text. */
std::string wait_file(const std::string &path)
{
	const auto until = std::chrono::steady_clock::now() + output_test::hang_guard;
	while (!os_file_exists(path.c_str()) && std::chrono::steady_clock::now() < until)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	return read_file(path);
}

/* The playlist once it has ended: the muxing process may leave before the
 * ingest stored the last playlist it sent. */
std::string wait_playlist_end(const std::string &path)
{
	const auto until = std::chrono::steady_clock::now() + output_test::hang_guard;
	std::string text = read_file(path);
	while (text.find("#EXT-X-ENDLIST") == std::string::npos &&
	       std::chrono::steady_clock::now() < until) {
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
		text = read_file(path);
	}
	return text;
}

/* The tests' HLS ingest on an ephemeral loopback port. */
struct Receiver {
	std::string root;
	pid_t pid = -1;
	int port = 0;

	explicit Receiver(const std::string &dir) : root(dir + "receiver")
	{
		os_mkdirs(root.c_str());
		const std::string port_file = dir + "receiver.port";
		pid = rtmp_servers::spawn({"python3", HLS_RECEIVER, root, port_file});
		const std::string text = pid > 0 ? wait_file(port_file) : "";
		port = text.empty() ? 0 : std::stoi(text);
	}
	~Receiver() { rtmp_servers::stop(pid, SIGTERM); }
};

class Hls : public OutputFeed
{
      protected:
	vek_output_t *out = nullptr;
	vek_service_t *service = nullptr;
	vek_encoder_t *venc = nullptr;
	vek_encoder_t *aenc = nullptr;
	const std::string key = "k3y-5ecret";

	void SetUp() override
	{
		OutputFeed::SetUp();
		struct vek_service_info info = {};
		info.id = "test_key_service";
		info.get_name = key_service_name;
		info.create = key_service_create;
		info.destroy = key_service_destroy;
		info.get_url = key_service_url;
		info.get_key = key_service_key;
		vek_register_service(&info);
	}

	void TearDown() override
	{
		if (out)
			vek_output_release(out);
		for (vek_encoder_t *e : {venc, aenc})
			if (e)
				vek_encoder_release(e);
		if (service)
			vek_service_release(service);
		set_mux_executable(nullptr);
		OutputFeed::TearDown();
	}

	/* 256x144 H.264 with a keyframe every second, and AAC; or the canned
	 * kinds, whose packets the test hands over itself. */
	void create(const std::string &url, bool with_service = true, bool canned_kinds = false)
	{
		media(256, 144);
		if (canned_kinds) {
			ASSERT_FALSE(canned::get().video.empty())
			    << "libavcodec lacks libx264 or aac";
			canned::make_encoders(video, audio->audio, &venc, &aenc);
		} else {
			venc = x264("video", R"({"preset":"ultrafast","keyint_sec":1})");
			aenc = aac("audio");
		}
		out = vek_output_create("ffmpeg_hls_muxer", "hls", nullptr, nullptr);
		if (with_service) {
			vek_data_t *s = vek_data_create();
			vek_data_set_string(s, "server", url.c_str());
			vek_data_set_string(s, "key", key.c_str());
			service = vek_service_create("test_key_service", "svc", s, nullptr);
			vek_data_release(s);
			vek_output_set_service(out, service);
		}
		vek_output_set_media(out, video, audio->audio);
		vek_output_set_video_encoder(out, venc);
		vek_output_set_audio_encoder(out, aenc, 0);
		watch_stops(out);
	}

	/* libavformat's HLS muxer keeps its persistent segment connection at
	 * exit; the sanitized muxing process would report it and fail */
	bool start_without_leak_reports()
	{
		const char *asan = getenv("ASAN_OPTIONS");
		const std::string saved = asan ? asan : "";
		setenv("ASAN_OPTIONS", (saved + ":detect_leaks=0").c_str(), 1);
		const bool started = vek_output_start(out);
		setenv("ASAN_OPTIONS", saved.c_str(), 1);
		return started;
	}

	/* The output's own stop with a chosen time, as the core hands it; media
	 * goes on until a packet past it ends the output. */
	void stop_at(uint64_t ts)
	{
		out->info.stop(out->context.data, ts);
		for (int i = 0; i < 300 && vek_output_active(out); i++)
			next_frame();
		wait_inactive(out);
	}
};

TEST_F(Hls, UploadsSegmentsAndPlaylistUnderTheKey)
{
	Receiver receiver(dir);
	ASSERT_GT(receiver.port, 0);
	const std::string url =
	    "http://127.0.0.1:" + std::to_string(receiver.port) + "/live/{stream_key}/index.m3u8";
	create(url);
	core_test::LogCapture log;
	ASSERT_TRUE(start_without_leak_reports()) << vek_output_get_last_error(out);
	/* At the pace a live source gives: fed faster, the queue spans more
	 * than two keyframe intervals whenever the muxing process lags, and
	 * the output drops video by design. */
	const auto begin = std::chrono::steady_clock::now();
	for (uint64_t i = 0; i < 300; i++) {
		std::this_thread::sleep_until(begin + std::chrono::nanoseconds(i * frame_ns));
		next_frame();
	}
	stop_at(t0 + 300 * frame_ns - 1000);
	EXPECT_EQ(vek_output_get_frames_dropped(out), 0) << log.lines;
	EXPECT_EQ(wait_stop_code(), 0) << log.lines;
	EXPECT_FALSE(vek_output_active(out));

	/* the log shows the URL as given, the key never */
	EXPECT_TRUE(
	    log.has(LOG_INFO, "[ffmpeg hls muxer: 'hls'] Writing to path '" + url + "'..."));
	EXPECT_NE(log.lines.find("\thls_time=1"), std::string::npos);
	EXPECT_EQ(log.lines.find(key), std::string::npos);

	const std::string folder = receiver.root + "/live/" + key + "/";
	const std::string playlist = wait_playlist_end(folder + "index.m3u8");
	EXPECT_NE(playlist.find("#EXT-X-ENDLIST"), std::string::npos) << playlist;
	const auto probe =
	    ffprobe(folder + "index.m3u8", {"-show_entries", "stream=codec_name:format=duration"});
	EXPECT_EQ(all(probe, "codec_name"),
		  (std::vector<std::string>{"h264", "aac", "h264", "aac"}));
	/* one-second segments, the playlist keeping the last five */
	for (int i = 0; i < 10; i++)
		EXPECT_TRUE(os_file_exists((folder + "index" + std::to_string(i) + ".ts").c_str()))
		    << i;
	const auto durations = all(probe, "duration");
	ASSERT_FALSE(durations.empty());
	EXPECT_NEAR(std::stod(durations.back()), 5.0, 0.1) << playlist;
	EXPECT_NE(read_file(receiver.root + "/requests.log").find("libvek/"), std::string::npos);
}

/* The first video frame past the stop time comes before the last audio
 * packet before it: the stream holds every packet before the stop of both
 * tracks, that one too, written from the queue before the playlist ends. */
TEST_F(Hls, StopKeepsEveryTrackUpToTheStop)
{
	Receiver receiver(dir);
	ASSERT_GT(receiver.port, 0);
	create("http://127.0.0.1:" + std::to_string(receiver.port) + "/live/index.m3u8", true,
	       true);
	ASSERT_TRUE(start_without_leak_reports()) << vek_output_get_last_error(out);
	const int64_t start_usec = (int64_t)(t0 / 1000);
	const int64_t stop_offset_usec = 1500000;
	const canned::stop_crossing crossing = canned::cross_stop(stop_offset_usec);
	canned::hand_over(out, venc, aenc, crossing.lead, start_usec);
	out->info.stop(out->context.data, (uint64_t)(start_usec + stop_offset_usec) * 1000);
	canned::hand_over(out, venc, aenc, crossing.crossing, start_usec);
	wait_inactive(out);
	EXPECT_EQ(wait_stop_code(), 0);

	const std::string playlist = receiver.root + "/live/index.m3u8";
	ASSERT_NE(wait_playlist_end(playlist).find("#EXT-X-ENDLIST"), std::string::npos)
	    << read_file(playlist);
	const auto probe = ffprobe(playlist, {"-count_packets", "-show_entries",
					      "stream=index,codec_type,nb_read_packets"});
	const std::vector<std::string> index = all(probe, "index");
	const std::vector<std::string> type = all(probe, "codec_type");
	const std::vector<std::string> packets = all(probe, "nb_read_packets");
	std::map<std::string, int64_t> counted;
	for (size_t i = 0; i < index.size() && i < type.size() && i < packets.size(); i++)
		counted[type[i]] = std::stoll(packets[i]);
	EXPECT_EQ(counted["video"], crossing.video_before);
	EXPECT_EQ(counted["audio"], crossing.audio_before);
}

/* The muxing process stuck on an ingest that stopped reading: its input
 * fills and the writer blocks. An FLV recording on the same encoders goes on
 * past the HLS stop and keeps every frame; the HLS output ends the process
 * after its grace period and gives its "stop". Without the ending, the
 * encoders' thread would wait on the process for ever. */
TEST_F(Hls, StuckUploadLeavesTheEncodersToARecording)
{
	ASSERT_TRUE(load_plugin("vek-outputs"));
	set_mux_executable(STUCK_MUX_EXE);
	create("http://127.0.0.1:9/live/{stream_key}/index.m3u8");
	const std::string path = dir + "rec.flv";
	vek_data_t *s = vek_data_create();
	vek_data_set_string(s, "path", path.c_str());
	vek_output_t *rec = vek_output_create("flv_output", "rec", s, nullptr);
	vek_data_release(s);
	ASSERT_NE(rec, nullptr);
	vek_output_set_video_encoder(rec, venc);
	vek_output_set_audio_encoder(rec, aenc, 0);
	StopWatch rec_stops;
	signal_handler_connect(vek_output_get_signal_handler(rec), "stop", StopWatch::on_stop,
			       &rec_stops);

	core_test::LogCapture log;
	ASSERT_TRUE(vek_output_start(out)) << vek_output_get_last_error(out);
	ASSERT_TRUE(vek_output_start(rec));
	feed(90);
	out->info.stop(out->context.data, t0 + 90 * frame_ns - 1000);
	rec->info.stop(rec->context.data, t0 + 240 * frame_ns - 1000);
	for (int i = 0; i < 400 && vek_output_active(rec); i++)
		next_frame();
	wait_inactive(rec);
	EXPECT_EQ(rec_stops.copy(), (std::vector<long long>{0}));
	const int rec_frames = vek_output_get_total_frames(rec);
	vek_output_release(rec);

	wait_inactive(out);
	EXPECT_EQ(wait_stop_code(), VEK_OUTPUT_ENCODE_ERROR) << log.lines;
	EXPECT_TRUE(log.has(LOG_WARNING,
			    "[ffmpeg hls muxer: 'hls'] Upload stalled: ending the muxing process"))
	    << log.lines;

	/* Every frame from the first to the recording's own stop, long after
	 * the HLS one: the video packets' times step one frame at a time. */
	const auto probe = ffprobe(path, {"-select_streams", "v", "-show_entries",
					  "stream=codec_name:packet=pts_time"});
	EXPECT_EQ(all(probe, "codec_name"), (std::vector<std::string>{"h264"}));
	const std::vector<std::string> times = all(probe, "pts_time");
	EXPECT_GT(times.size(), 200u);
	EXPECT_LE(times.size(), (size_t)rec_frames);
	for (size_t i = 0; i < times.size(); i++)
		ASSERT_EQ(std::lround(std::stod(times[i]) * 30.0), (long)i) << times[i];
}

/* The key travels on the process's input: its command line holds the URL
 * with "{stream_key}" still in it. A stand-in process keeps both. */
TEST_F(Hls, KeyStaysOffTheCommandLine)
{
	const std::string helper = dir + "mux-stand-in";
	{
		std::ofstream script(helper);
		script << "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"" << dir << "argv.part\"\n"
		       << "mv \"" << dir << "argv.part\" \"" << dir << "argv\"\n"
		       << "exec cat > \"" << dir << "stdin\"\n";
	}
	chmod(helper.c_str(), 0755);
	set_mux_executable(helper.c_str());
	const std::string url = "http://127.0.0.1:9/{stream_key}/index.m3u8";
	create(url);
	ASSERT_TRUE(vek_output_start(out)) << vek_output_get_last_error(out);
	const std::string text = wait_file(dir + "argv");

	std::vector<std::string> args;
	for (size_t at = 0; at < text.size();) {
		const size_t end = text.find('\0', at);
		args.push_back(text.substr(at, end - at));
		at = end == std::string::npos ? text.size() : end + 1;
	}
	ASSERT_GE(args.size(), 3u);
	EXPECT_EQ(args.front(), url);
	EXPECT_EQ(args.back(), std::string("method=PUT http_persistent=1 ignore_io_errors=1 "
					   "http_user_agent=libvek/") +
				   vek_get_version_string() + " hls_time=1");
	EXPECT_EQ(text.find(key), std::string::npos);

	/* the process ends with its input: then the key record is there */
	stop_at(0);
	vek_output_release(out);
	out = nullptr;
	EXPECT_NE(read_file(dir + "stdin").find(key), std::string::npos);
}

TEST_F(Hls, StartNeedsAService)
{
	create("", false);
	EXPECT_FALSE(vek_output_start(out));
	EXPECT_FALSE(vek_output_active(out));
}

/* ---- the send queue alone ---- */

struct Queue {
	hls_state st;
	std::vector<uint8_t> payload = std::vector<uint8_t>(16, 0x42);

	explicit Queue(int64_t keyint_sec)
	{
		st.keyint_sec = keyint_sec;
		st.active = true;
	}

	/* A packet as the packet thread hands it on; whether it was queued. */
	bool push(bool video, double sec, bool key, int priority)
	{
		struct encoder_packet src = {};
		src.data = payload.data();
		src.size = payload.size();
		src.type = video ? VEK_ENCODER_VIDEO : VEK_ENCODER_AUDIO;
		src.keyframe = key;
		src.dts_usec = (int64_t)(sec * 1000000.0);
		src.drop_priority = priority;
		struct encoder_packet ref;
		vek_duplicate_encoder_packet(&ref, &src);
		return st.queue.push(&ref);
	}

	/* "V<priority>" or "A" per queued packet. */
	std::string contents() const
	{
		std::string s;
		for (const struct encoder_packet &p : vek_send_queue_probe::packets(st.queue))
			s += p.type == VEK_ENCODER_VIDEO
				 ? "V" + std::to_string(p.drop_priority) + " "
				 : std::string("A ");
		return s;
	}
};

/* The queue spans last_dts - the oldest non-keyframe video: drops begin just
 * past twice the keyframe interval, or 10 s without one. */
TEST(HlsQueue, DropThreshold)
{
	struct threshold_case {
		int64_t keyint_sec;
		double span;
		bool drops;
	};
	const threshold_case cases[] = {
	    {2, 4.0, false},  {2, 4.001, true},  {1, 2.001, true},
	    {0, 10.0, false}, {0, 10.001, true},
	};
	for (const threshold_case &c : cases) {
		SCOPED_TRACE(std::to_string(c.keyint_sec) + " " + std::to_string(c.span));
		Queue q(c.keyint_sec);
		q.push(true, 0.0, true, 3);
		q.push(true, 0.0, false, 0);
		q.push(true, c.span, false, 2);
		/* the check runs before this one counts */
		q.push(true, c.span + 0.001, false, 2);
		EXPECT_EQ(q.st.queue.dropped() > 0, c.drops);
	}
}

/* Level 2 first, then level 3; afterwards packets below a keyframe's
 * priority are refused until one arrives; audio always stays. */
TEST(HlsQueue, DropLevelsAndRefusals)
{
	Queue q(2);
	q.push(true, 0.0, true, 3);
	q.push(true, 0.5, false, 2);
	q.push(true, 1.0, false, 0);
	q.push(false, 1.0, false, 0);
	q.push(true, 4.4, false, 2);
	q.push(true, 4.5, false, 2);
	EXPECT_EQ(q.st.queue.dropped(), 0);
	EXPECT_EQ(q.contents(), "V3 V2 V0 A V2 V2 ");

	/* 4.5 - 0.5 = 4 s: still within the threshold */
	EXPECT_TRUE(q.push(true, 4.6, false, 1));
	EXPECT_EQ(q.st.queue.dropped(), 0);

	/* 4.6 - 0.5 > 4 s: level 2 drops the priority 0 and 1 frames, level 3
	 * (the same oldest frame still too old) the priority 2 ones; the
	 * arriving frame is below the raised minimum */
	EXPECT_FALSE(q.push(true, 4.7, false, 2));
	EXPECT_EQ(q.contents(), "V3 A ");
	EXPECT_EQ(vek_send_queue_probe::min_drop_priority(q.st.queue), 3);
	EXPECT_EQ(q.st.queue.dropped(), 6);

	EXPECT_TRUE(q.push(false, 4.7, false, 0));
	EXPECT_FALSE(q.push(true, 4.8, false, 2));
	EXPECT_EQ(q.st.queue.dropped(), 7);
	EXPECT_TRUE(q.push(true, 4.9, true, 3));
	EXPECT_EQ(vek_send_queue_probe::min_drop_priority(q.st.queue), 0);
	EXPECT_TRUE(q.push(true, 5.0, false, 0));
	EXPECT_EQ(q.contents(), "V3 A A V3 V0 ");
}

} // namespace
