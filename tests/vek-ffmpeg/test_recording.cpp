/* Recording through the real muxing process: x264 and two AAC tracks into
 * files read back with ffprobe, stopping, audio-only files and the errors. */

#include "canned_media.hpp"
#include "media_feed.hpp"
#include "outputs/common/ffmpeg-mux-shared.h"
#include "../libvek/scenes/scene_test.hpp"

#include <test-switches.hpp>
#include <vek-output-internal.h>
#include <util/platform.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <dlfcn.h>
#include <fstream>
#include <map>
#include <signal.h>
#include <sys/stat.h>

using namespace plugin_test;
using namespace media_feed;

namespace
{

std::vector<pid_t> child_pids()
{
	std::vector<pid_t> out;
	DIR *dir = opendir("/proc");
	while (struct dirent *e = dir ? readdir(dir) : nullptr) {
		const pid_t pid = atoi(e->d_name);
		if (pid <= 0)
			continue;
		std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
		std::string line;
		std::getline(stat, line);
		const size_t close = line.rfind(')');
		if (close == std::string::npos)
			continue;
		std::istringstream rest(line.substr(close + 2));
		std::string state;
		pid_t ppid = 0;
		rest >> state >> ppid;
		if (ppid == getpid())
			out.push_back(pid);
	}
	if (dir)
		closedir(dir);
	return out;
}

std::string cmdline_of(pid_t pid)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
	std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	for (char &c : s)
		if (!c)
			c = ' ';
	return s;
}

struct SavedCount {
	std::atomic<int> n{0};
	static void on_saved(void *param, calldata_t *) { static_cast<SavedCount *>(param)->n++; }
};

class Recording : public MediaFeed
{
      protected:
	std::string dir;
	/* what loading the module logged */
	bool nvenc_logged = false;

	void SetUp() override
	{
		MediaFeed::SetUp();
		{
			core_test::LogCapture log;
			ASSERT_TRUE(load_plugin("vek-ffmpeg"));
			nvenc_logged = log.has(LOG_INFO, "NVENC supported");
		}
		dir = ::testing::TempDir() + "vek-ffmpeg-" + std::to_string(getpid()) + "/";
		os_mkdirs(dir.c_str());
	}

	void TearDown() override
	{
		set_mux_executable(nullptr);
		MediaFeed::TearDown();
		clear_dir();
		rmdir(dir.c_str());
	}

	void clear_dir()
	{
		DIR *d = opendir(dir.c_str());
		while (struct dirent *e = d ? readdir(d) : nullptr)
			if (e->d_name[0] != '.')
				unlink((dir + e->d_name).c_str());
		if (d)
			closedir(d);
	}

	vek_output_t *muxer(const char *name, const std::string &path, const char *extra = "")
	{
		std::string json = "{\"path\":\"" + path + "\"" + extra + "}";
		vek_data_t *settings = vek_data_create_from_json(json.c_str());
		vek_output_t *out = vek_output_create("ffmpeg_muxer", name, settings, nullptr);
		vek_data_release(settings);
		vek_output_set_media(out, video, audio ? audio->audio : nullptr);
		signal_handler_connect(vek_output_get_signal_handler(out), "stop",
				       StopWatch::on_stop, &stops);
		return out;
	}

	/* A recording of one video and one audio encoder into path. */
	vek_output_t *recording_of(const std::string &path, vek_encoder_t *venc,
				   vek_encoder_t *aenc)
	{
		vek_output_t *out = muxer("rec", path);
		vek_output_set_video_encoder(out, venc);
		vek_output_set_audio_encoder(out, aenc, 0);
		return out;
	}

	/* A replay buffer of one video and one audio encoder with the settings
	 * in `json`, its saves counted. */
	vek_output_t *replay_of(const std::string &json, vek_encoder_t *venc, vek_encoder_t *aenc,
				SavedCount *saved)
	{
		vek_data_t *settings = vek_data_create_from_json(json.c_str());
		vek_output_t *out = vek_output_create("replay_buffer", "replay", settings, nullptr);
		vek_data_release(settings);
		vek_output_set_media(out, video, audio->audio);
		vek_output_set_video_encoder(out, venc);
		vek_output_set_audio_encoder(out, aenc, 0);
		signal_handler_connect(vek_output_get_signal_handler(out), "saved",
				       SavedCount::on_saved, saved);
		return out;
	}

	/* The output's own stop with a chosen time, as the core hands it. */
	static void stop_at(vek_output_t *out, uint64_t ts)
	{
		out->info.stop(out->context.data, ts);
	}

	/* Media goes on until the output ends at its stop time. */
	void run_until_inactive(vek_output_t *out)
	{
		for (int i = 0; i < 300 && vek_output_active(out); i++)
			next_frame();
		wait_ended(out);
	}
};

TEST_F(Recording, VideoAndTwoAudioTracksIntoMp4AndMkv)
{
	for (const char *ext : {"mp4", "mkv"}) {
		SCOPED_TRACE(ext);
		media(320, 180);
		vek_encoder_t *venc = x264("video", R"({"bitrate":2500,"preset":"ultrafast"})");
		vek_encoder_t *a1 = aac("Track1", R"({"bitrate":160})");
		vek_encoder_t *a2 = aac("Track2", R"({"bitrate":96})");
		const std::string path = dir + "ten-seconds." + ext;
		vek_output_t *out = muxer("rec", path);
		vek_output_set_video_encoder(out, venc);
		vek_output_set_audio_encoder(out, a1, 0);
		vek_output_set_audio_encoder(out, a2, 1);
		ASSERT_TRUE(vek_output_start(out)) << vek_output_get_last_error(out);

		feed(300);
		/* Everything stamped before the stop time is kept. */
		stop_at(out, t0 + 300 * frame_ns - 1000);
		run_until_inactive(out);
		const int counted = frames_at_stop();

		const auto probe =
		    ffprobe(path, {"-count_packets", "-show_entries",
				   "stream=codec_name,nb_read_packets,channels:format=duration"});
		EXPECT_EQ(all(probe, "codec_name"),
			  (std::vector<std::string>{"h264", "aac", "aac"}));
		const std::vector<std::string> packets = all(probe, "nb_read_packets");
		ASSERT_EQ(packets.size(), 3u);
		/* Every frame the output counted up to the stop is in the file,
		 * but the packet that ended it: a video frame, or an audio
		 * packet stamped past the stop that came first. Frame 0 comes
		 * before any audio reached the paired audio encoder and is not
		 * encoded, so 299 frames lie before the stop. */
		const int written = std::stoi(packets[0]);
		EXPECT_LE(written, counted);
		EXPECT_GE(written, counted - 1);
		EXPECT_EQ(written, 299);
		const std::vector<std::string> duration = all(probe, "duration");
		ASSERT_EQ(duration.size(), 1u);
		EXPECT_NEAR(std::stod(duration[0]), 10.0, 0.1);
		EXPECT_EQ(vek_output_get_last_error(out), nullptr);
		EXPECT_EQ(stops.copy(), (std::vector<long long>{0}));
		stops.codes.clear();

		vek_output_release(out);
		vek_encoder_release(venc);
		vek_encoder_release(a1);
		vek_encoder_release(a2);
	}
}

TEST_F(Recording, StopAtZeroEndsAtTheNextPacketAndAudioOnlyIsValid)
{
	media(320, 180);
	vek_encoder_t *venc = x264("video", R"({"preset":"ultrafast"})");
	vek_encoder_t *a1 = aac("Track1");
	const std::string path = dir + "short.mp4";
	vek_output_t *out = recording_of(path, venc, a1);
	ASSERT_TRUE(vek_output_start(out)) << vek_output_get_last_error(out);
	feed(60);
	stop_at(out, 0);
	run_until_inactive(out);
	const auto probe =
	    ffprobe(path, {"-count_packets", "-show_entries", "stream=codec_name,nb_read_packets"});
	EXPECT_EQ(all(probe, "codec_name"), (std::vector<std::string>{"h264", "aac"}));
	const std::vector<std::string> packets = all(probe, "nb_read_packets");
	ASSERT_EQ(packets.size(), 2u);
	/* ended by the first packet after the stop: at most the frames the
	 * encoder still held are missing */
	EXPECT_LE(std::stoi(packets[0]), 60);
	EXPECT_GE(std::stoi(packets[0]), 50);
	vek_output_release(out);

	/* A fresh encoder, so its first packet is stamped 0. */
	vek_encoder_t *solo = aac("Solo");
	const std::string audio_path = dir + "audio-only.m4a";
	vek_output_t *audio_out = muxer("audio", audio_path);
	vek_output_set_audio_encoder(audio_out, solo, 0);
	const uint64_t first_frame = frames;
	ASSERT_TRUE(vek_output_start(audio_out)) << vek_output_get_last_error(audio_out);
	feed(30);
	stop_at(audio_out, t0 + (first_frame + 60) * frame_ns);
	run_until_inactive(audio_out);
	const auto aprobe =
	    ffprobe(audio_path, {"-count_packets", "-show_entries",
				 "stream=codec_name,nb_read_packets:format=duration"});
	EXPECT_EQ(all(aprobe, "codec_name"), (std::vector<std::string>{"aac"}));
	ASSERT_EQ(all(aprobe, "duration").size(), 1u);
	EXPECT_NEAR(std::stod(all(aprobe, "duration")[0]), 2.0, 0.1);
	EXPECT_EQ(stops.copy(), (std::vector<long long>{0, 0}));

	vek_output_release(audio_out);
	vek_encoder_release(venc);
	vek_encoder_release(a1);
	vek_encoder_release(solo);
}

/* Presentation times of the video and the audio packets, in seconds,
 * sorted. */
struct ShownTimes {
	std::vector<double> video, sound;
};

ShownTimes shown_times(const std::string &path)
{
	ShownTimes times;
	for (const auto &s :
	     media_probe::ffprobe_sections(path, {"-show_entries", "packet=codec_type,pts_time"})) {
		if (s.name != "packet")
			continue;
		const std::string &type = s.values.at("codec_type");
		if (type == "video" || type == "audio")
			(type == "video" ? times.video : times.sound)
			    .push_back(std::stod(s.values.at("pts_time")));
	}
	std::sort(times.video.begin(), times.video.end());
	std::sort(times.sound.begin(), times.sound.end());
	return times;
}

TEST_F(Recording, ReorderedFramesEndAtTheStopWithTheAudio)
{
	/* Three stops, one in each place of a group of two B-frames and their
	 * anchor: a file cut in decode order misses frames shown before the
	 * stop and keeps an anchor shown after it. */
	for (uint64_t stop_frame : {61, 62, 63}) {
		SCOPED_TRACE(stop_frame);
		media(320, 180);
		vek_encoder_t *venc =
		    x264("video", R"({"preset":"veryfast","bf":2,"x264opts":"b-adapt=0"})");
		vek_encoder_t *a1 = aac("Track1");
		const std::string path = dir + "reordered.mp4";
		vek_output_t *out = recording_of(path, venc, a1);
		ASSERT_TRUE(vek_output_start(out)) << vek_output_get_last_error(out);

		/* The stop comes before any packet near it was encoded. */
		feed(30);
		stop_at(out, t0 + stop_frame * frame_ns - 1000);
		run_until_inactive(out);
		EXPECT_EQ(stops.copy(), (std::vector<long long>{0}));
		stops.codes.clear();

		/* Frame 0 precedes the paired audio and is not encoded; every
		 * later frame shown before the stop is there, and none after. */
		const ShownTimes shown = shown_times(path);
		const std::vector<double> &video = shown.video;
		const std::vector<double> &sound = shown.sound;
		ASSERT_EQ(video.size(), stop_frame - 1);
		ASSERT_FALSE(sound.empty());
		for (size_t i = 1; i < video.size(); i++)
			EXPECT_NEAR(video[i] - video[i - 1], 1.0 / 30, 0.002) << "frame " << i;
		const double video_end = video.back() + 1.0 / 30;
		const double sound_end = sound.back() + 1024.0 / rate;
		EXPECT_NEAR(sound.front(), video.front(), 1024.0 / rate);
		EXPECT_NEAR(sound_end, video_end, 1024.0 / rate);

		vek_output_release(out);
		vek_encoder_release(venc);
		vek_encoder_release(a1);
		clear_dir();
	}
}

TEST_F(Recording, StartErrors)
{
	media(320, 180);
	vek_encoder_t *venc = x264("video", R"({"preset":"ultrafast"})");

	/* a folder that does not exist cannot be written */
	const std::string bad = dir + "missing/dir/out.mp4";
	vek_output_t *out = muxer("rec", bad);
	vek_output_set_video_encoder(out, venc);
	EXPECT_FALSE(vek_output_start(out));
	const char *error = vek_output_get_last_error(out);
	ASSERT_NE(error, nullptr);
	EXPECT_NE(std::string(error).find(bad), std::string::npos) << error;
	vek_output_release(out);

	/* the helper process is missing */
	set_mux_executable((dir + "no-such-helper").c_str());
	out = muxer("rec", dir + "out.mp4");
	vek_output_set_video_encoder(out, venc);
	EXPECT_FALSE(vek_output_start(out));
	ASSERT_NE(vek_output_get_last_error(out), nullptr);
	EXPECT_STREQ(vek_output_get_last_error(out),
		     "Unable to start the recording helper process. Check that the program files "
		     "have not been blocked or removed by any 3rd-party antivirus / security "
		     "software.");
	vek_output_release(out);
	vek_encoder_release(venc);
}

TEST_F(Recording, ProcessFailures)
{
	media(320, 180);
	vek_encoder_t *venc = x264("video", R"({"preset":"ultrafast"})");

	/* A WAV file holds no H.264: the process refuses it as unsupported. */
	vek_output_t *out = muxer("rec", dir + "video.wav");
	vek_output_set_video_encoder(out, venc);
	ASSERT_TRUE(vek_output_start(out)) << vek_output_get_last_error(out);
	for (int i = 0; i < 300 && vek_output_active(out); i++)
		next_frame();
	stop_at(out, 0);
	run_until_inactive(out);
	EXPECT_EQ(stops.copy(), (std::vector<long long>{VEK_OUTPUT_UNSUPPORTED}));
	ASSERT_NE(vek_output_get_last_error(out), nullptr);
	EXPECT_NE(std::string(vek_output_get_last_error(out)).find("not supported"),
		  std::string::npos)
	    << vek_output_get_last_error(out);
	vek_output_release(out);
	stops.codes.clear();

	/* The process killed mid-recording. */
	out = muxer("rec", dir + "killed.mkv");
	vek_output_set_video_encoder(out, venc);
	ASSERT_TRUE(vek_output_start(out)) << vek_output_get_last_error(out);
	feed(10);
	std::vector<pid_t> children = child_pids();
	ASSERT_EQ(children.size(), 1u);
	EXPECT_NE(cmdline_of(children[0]).find("killed.mkv"), std::string::npos);
	kill(children[0], SIGKILL);
	for (int i = 0; i < 300 && vek_output_active(out); i++)
		next_frame();
	run_until_inactive(out);
	EXPECT_EQ(stops.copy(), (std::vector<long long>{VEK_OUTPUT_ENCODE_ERROR}));
	vek_output_release(out);
	vek_encoder_release(venc);
}

std::string last_replay(vek_output_t *out, bool *set)
{
	calldata_t cd;
	calldata_init(&cd);
	proc_handler_call(vek_output_get_proc_handler(out), "get_last_replay", &cd);
	const char *path = calldata_string(&cd, "path");
	*set = path != nullptr;
	std::string s = path ? path : "";
	calldata_free(&cd);
	return s;
}

bool find_save_hotkey(void *data, vek_hotkey_id id, vek_hotkey_t *key)
{
	if (strcmp(vek_hotkey_get_name(key), "ReplayBuffer.Save") == 0)
		*static_cast<vek_hotkey_id *>(data) = id;
	return true;
}

/* Saves are served at the first packet after the request: the media is
 * stamped ahead of the system clock. */
TEST_F(Recording, ReplayBufferSavesTheLastSeconds)
{
	base = os_gettime_ns() + 1000ULL * 1000000000ULL;
	media(320, 180);
	vek_encoder_t *venc = x264("video", R"({"preset":"ultrafast","keyint_sec":2})");
	vek_encoder_t *a1 = aac("Track1");
	SavedCount saved;
	vek_output_t *out =
	    replay_of(R"({"max_time_sec":15,"directory":")" + dir + R"("})", venc, a1, &saved);

	bool set = false;
	EXPECT_EQ(last_replay(out, &set), "");
	EXPECT_TRUE(set);

	ASSERT_TRUE(vek_output_start(out)) << vek_output_get_last_error(out);
	feed(600);
	calldata_t cd;
	calldata_init(&cd);
	proc_handler_call(vek_output_get_proc_handler(out), "save", &cd);
	calldata_free(&cd);
	for (int i = 0; i < 300 && saved.n == 0; i++)
		next_frame();
	const auto until = std::chrono::steady_clock::now() + output_test::hang_guard;
	while (saved.n == 0 && std::chrono::steady_clock::now() < until)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	ASSERT_EQ(saved.n, 1);

	const std::string path = last_replay(out, &set);
	ASSERT_TRUE(set);
	EXPECT_EQ(path.rfind(dir, 0), 0u) << path;
	EXPECT_EQ(path.substr(path.size() - 4), ".mp4");
	const auto probe =
	    ffprobe(path, {"-show_entries", "stream=codec_name,start_time:format=duration"});
	EXPECT_EQ(all(probe, "codec_name"), (std::vector<std::string>{"h264", "aac"}));
	for (const std::string &start : all(probe, "start_time"))
		EXPECT_NEAR(std::stod(start), 0.0, 0.05) << start;
	ASSERT_EQ(all(probe, "duration").size(), 1u);
	const double duration = std::stod(all(probe, "duration")[0]);
	/* Trimming drops a whole 2 s group once the span passes 15 s, so the
	 * ring spans more than 13 s and at most 15 s. */
	EXPECT_GT(duration, 13.0);
	EXPECT_LE(duration, 15.1);

	/* The save hotkey asks for a save the same way. */
	vek_hotkey_id id = VEK_INVALID_HOTKEY_ID;
	vek_enum_hotkeys(find_save_hotkey, &id);
	ASSERT_NE(id, VEK_INVALID_HOTKEY_ID);
	vek_hotkey_enable_callback_rerouting(true);
	vek_hotkey_trigger_routed_callback(id, true);
	for (int i = 0; i < 300 && saved.n == 1; i++)
		next_frame();
	const auto until2 = std::chrono::steady_clock::now() + output_test::hang_guard;
	while (saved.n == 1 && std::chrono::steady_clock::now() < until2)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	EXPECT_EQ(saved.n, 2);

	stop_at(out, 0);
	run_until_inactive(out);
	vek_output_release(out);
	vek_encoder_release(venc);
	vek_encoder_release(a1);
}

/* The core's clock during a pause: the time of the next frame fed. */
std::atomic<uint64_t> media_now{0};
uint64_t media_clock(void)
{
	return media_now.load();
}

/* Lets the stalled helper finish: its gate opens once it waits there. */
void open_gate(const std::string &gate)
{
	const auto until = std::chrono::steady_clock::now() + output_test::hang_guard;
	int fd;
	while ((fd = open(gate.c_str(), O_WRONLY | O_NONBLOCK)) < 0) {
		ASSERT_EQ(errno, ENXIO);
		ASSERT_LT(std::chrono::steady_clock::now(), until) << "helper never waits";
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	close(fd);
}

void call_proc(vek_output_t *out, const char *name)
{
	calldata_t cd;
	calldata_init(&cd);
	proc_handler_call(vek_output_get_proc_handler(out), name, &cd);
	calldata_free(&cd);
}

/* Close requests, and a failed save before a restart. */
TEST_F(Recording, ReplayBufferRequests)
{
	base = os_gettime_ns() + 1000ULL * 1000000000ULL;
	media(320, 180);
	vek_encoder_t *venc = x264("video", R"({"preset":"ultrafast","keyint_sec":1})");
	vek_encoder_t *a1 = aac("Track1");
	SavedCount saved;
	vek_output_t *out =
	    replay_of(R"({"max_time_sec":30,"directory":")" + dir + R"(","format":"replay"})", venc,
		      a1, &saved);
	auto wait_saved = [&](int n) {
		for (int i = 0; i < 120 && saved.n < n; i++)
			next_frame();
		const auto until = std::chrono::steady_clock::now() + output_test::hang_guard;
		while (saved.n < n && std::chrono::steady_clock::now() < until)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
	};

	/* two requests before the next packet make one file */
	ASSERT_TRUE(vek_output_start(out)) << vek_output_get_last_error(out);
	feed(90);
	call_proc(out, "save");
	call_proc(out, "save");
	wait_saved(1);
	feed(30);
	EXPECT_EQ(saved.n, 1);
	const std::string path = dir + "replay.mp4";
	bool set = false;
	EXPECT_EQ(last_replay(out, &set), path);

	/* While a save is being written no path is given; the process is
	 * held open until the test lets it go. */
	set_mux_executable(STALL_MUX_EXE);
	const std::string gate = path + ".go";
	ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
	call_proc(out, "save");
	for (int i = 0; i < 120 && child_pids().empty(); i++)
		next_frame();
	ASSERT_EQ(child_pids().size(), 1u);
	last_replay(out, &set);
	EXPECT_FALSE(set);
	open_gate(gate);
	wait_saved(2);
	ASSERT_EQ(saved.n, 2);
	EXPECT_EQ(last_replay(out, &set), path);
	EXPECT_TRUE(set);
	set_mux_executable(nullptr);

	/* A request while the encoders are paused is refused and not kept
	 * for later. Pausing needs the core's clock on the media's time. */
	media_now = base + frames * frame_ns;
	core_set_clock(media_clock);
	ASSERT_TRUE(vek_output_pause(out, true));
	{
		core_test::LogCapture log;
		call_proc(out, "save");
		EXPECT_TRUE(log.has(
		    LOG_INFO,
		    "[ffmpeg muxer: 'replay'] Could not save buffer because encoders paused"));
	}
	feed(10);
	media_now = base + frames * frame_ns;
	ASSERT_TRUE(vek_output_pause(out, false));
	core_set_clock(nullptr);
	feed(60);
	EXPECT_EQ(saved.n, 2);

	/* a save whose process cannot start raises no "saved" */
	set_mux_executable((dir + "no-such-helper").c_str());
	call_proc(out, "save");
	feed(30);
	const auto until = std::chrono::steady_clock::now() + output_test::hang_guard;
	while (last_replay(out, &set), !set && std::chrono::steady_clock::now() < until)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	EXPECT_EQ(saved.n, 2);
	set_mux_executable(nullptr);
	stop_at(out, 0);
	run_until_inactive(out);

	/* the restart begins with an empty ring: the save holds only new media */
	ASSERT_TRUE(vek_output_start(out)) << vek_output_get_last_error(out);
	feed(60);
	call_proc(out, "save");
	wait_saved(3);
	ASSERT_EQ(saved.n, 3);
	EXPECT_EQ(last_replay(out, &set), path);
	ASSERT_TRUE(set);
	const auto probe = ffprobe(path, {"-show_entries", "format=duration"});
	ASSERT_EQ(all(probe, "duration").size(), 1u);
	EXPECT_LT(std::stod(all(probe, "duration")[0]), 2.5);

	stop_at(out, 0);
	run_until_inactive(out);
	vek_output_release(out);
	vek_encoder_release(venc);
	vek_encoder_release(a1);
}

/* A replay buffer stopped while the recording it shares encoders with is
 * paused gets no packet to end on; it still stops, and the recording goes on
 * once resumed. */
TEST_F(Recording, ReplayBufferStopsWhileItsSharedEncodersArePaused)
{
	base = os_gettime_ns() + 1000ULL * 1000000000ULL;
	media(320, 180);
	vek_encoder_t *venc = x264("video", R"({"preset":"ultrafast","keyint_sec":1})");
	vek_encoder_t *a1 = aac("Track1");
	const std::string path = dir + "paused.mkv";
	vek_output_t *rec = muxer("rec", path);
	std::string json = R"({"max_time_sec":30,"directory":")" + dir + R"(","format":"replay"})";
	vek_data_t *settings = vek_data_create_from_json(json.c_str());
	vek_output_t *replay = vek_output_create("replay_buffer", "replay", settings, nullptr);
	vek_data_release(settings);
	vek_output_set_media(replay, video, audio->audio);
	for (vek_output_t *out : {rec, replay}) {
		vek_output_set_video_encoder(out, venc);
		vek_output_set_audio_encoder(out, a1, 0);
		ASSERT_TRUE(vek_output_start(out)) << vek_output_get_last_error(out);
	}
	feed(60);

	media_now = base + frames * frame_ns;
	core_set_clock(media_clock);
	ASSERT_TRUE(vek_output_pause(rec, true));
	feed(30);
	vek_output_stop(replay);
	feed(30);
	wait_ended(replay);
	EXPECT_FALSE(vek_output_active(replay));
	media_now = base + frames * frame_ns;
	ASSERT_TRUE(vek_output_pause(rec, false));
	core_set_clock(nullptr);

	/* the replay buffer starts again with its capture and stop intact */
	ASSERT_TRUE(vek_output_start(replay)) << vek_output_get_last_error(replay);
	feed(60);
	EXPECT_TRUE(vek_output_active(replay));
	vek_output_stop(replay);
	run_until_inactive(replay);
	EXPECT_FALSE(vek_output_active(replay));

	stop_at(rec, 0);
	run_until_inactive(rec);
	const auto probe =
	    ffprobe(path, {"-count_packets", "-show_entries", "stream=codec_name,nb_read_packets"});
	EXPECT_EQ(all(probe, "codec_name"), (std::vector<std::string>{"h264", "aac"}));
	const std::vector<std::string> packets = all(probe, "nb_read_packets");
	ASSERT_EQ(packets.size(), 2u);
	/* the frames fed before and after the pause, none of it */
	EXPECT_GE(std::stoi(packets[0]), 100);
	EXPECT_LT(std::stoi(packets[0]), 150);

	vek_output_release(replay);
	vek_output_release(rec);
	vek_encoder_release(venc);
	vek_encoder_release(a1);
}

struct FileNames {
	std::mutex mutex;
	std::vector<std::string> names;
	static void on_changed(void *param, calldata_t *cd)
	{
		auto *self = static_cast<FileNames *>(param);
		std::lock_guard lock(self->mutex);
		self->names.push_back(calldata_string(cd, "next_file"));
	}
};

/* Every packet and stream of a file, in file order. */
struct FileSections {
	std::vector<std::map<std::string, std::string>> packets, streams;

	/* Fields of the packets of one kind ("video", "audio"), in order. */
	std::vector<std::string> packet_field(const char *type, const char *key) const
	{
		std::vector<std::string> v;
		for (const auto &p : packets)
			if (p.at("codec_type") == type)
				v.push_back(p.at(key));
		return v;
	}
};

FileSections probe_sections(const std::string &path)
{
	FileSections sections;
	for (auto &s : media_probe::ffprobe_sections(
		 path, {"-count_packets", "-show_data_hash", "MD5", "-show_entries",
			"stream=codec_type,start_time,nb_read_packets:"
			"packet=codec_type,flags,data_hash"})) {
		if (s.name == "packet")
			sections.packets.push_back(std::move(s.values));
		else if (s.name == "stream")
			sections.streams.push_back(std::move(s.values));
	}
	return sections;
}

/* Start of each stream and whether the first video packet is a keyframe. */
void expect_file_starts_clean(const std::string &path, const FileSections &probe, size_t streams)
{
	SCOPED_TRACE(path);
	ASSERT_EQ(probe.streams.size(), streams);
	for (const auto &stream : probe.streams)
		EXPECT_NEAR(std::stod(stream.at("start_time")), 0.0, 0.05)
		    << stream.at("start_time");
	const std::vector<std::string> flags = probe.packet_field("video", "flags");
	ASSERT_FALSE(flags.empty());
	EXPECT_EQ(flags[0].substr(0, 1), "K");
}

time_t split_clock()
{
	return 1714563907;
}

bool call_split(vek_output_t *out)
{
	calldata_t cd;
	calldata_init(&cd);
	proc_handler_call(vek_output_get_proc_handler(out), "split_file", &cd);
	const bool enabled = calldata_bool(&cd, "split_file_enabled");
	calldata_free(&cd);
	return enabled;
}

/* The canned kinds make every packet known: which file each one landed in
 * is read back from the files (audio by its data hash, video by position,
 * the files holding consecutive frames). */
struct split_case {
	const char *name;
	const char *settings;
	/* frame after which "split_file" is called; -1 none */
	int manual_after;
	/* >= 0: the stop falls just after this frame of the output, a keyframe
	 * held for a switch; -1: just before frame `run` */
	int stop_after;
};

TEST_F(Recording, SplitsAtKeyframesBySizeTimeAndRequest)
{
	canned::register_kinds();
	ASSERT_FALSE(canned::get().video.empty()) << "libavcodec lacks libx264 or aac";
	std::map<std::string, size_t> audio_index;
	for (size_t i = 0; i < canned::get().audio.size(); i++)
		audio_index[canned::get().audio[i].md5] = i;
	ASSERT_EQ(audio_index.size(), canned::audio_packets);

	const split_case cases[] = {
	    {"time", R"(,"max_time_sec":1)", -1, -1},
	    {"size", R"(,"max_size_mb":1)", -1, -1},
	    {"request", "", 40, -1},
	    {"stop while a keyframe is held", R"(,"max_time_sec":1)", -1, 2 * canned::gop},
	};
	constexpr int run = 120;
	/* Frames fed before the output's first frame, from the first case. */
	int lead = -1;
	constexpr int64_t max_size = 1024 * 1024;
	os_set_filename_clock(split_clock);
	for (const split_case &c : cases) {
		SCOPED_TRACE(c.name);
		clear_dir();
		canned::reset_log();
		stops.codes.clear();
		media(canned::width, canned::height);
		vek_encoder_t *venc =
		    vek_video_encoder_create("test_canned_h264", "v", nullptr, nullptr);
		vek_encoder_set_video(venc, video);
		vek_encoder_t *aenc =
		    vek_audio_encoder_create("test_canned_aac", "a", nullptr, 0, nullptr);
		vek_encoder_set_audio(aenc, audio->audio);
		const std::string extra = std::string(R"(,"split_file":true,"directory":")") + dir +
					  R"(","format":"part","extension":"mkv",)" +
					  R"("allow_spaces":true)" + c.settings;
		vek_output_t *out = muxer("rec", dir + "first.mkv", extra.c_str());
		FileNames changed;
		signal_handler_connect(vek_output_get_signal_handler(out), "file_changed",
				       FileNames::on_changed, &changed);
		vek_output_set_video_encoder(out, venc);
		vek_output_set_audio_encoder(out, aenc, 0);
		ASSERT_TRUE(vek_output_start(out)) << vek_output_get_last_error(out);
		const int fed = c.stop_after < 0 ? run : c.stop_after + lead + 1;
		for (int i = 0; i < fed; i++) {
			next_frame();
			if (i == c.manual_after) {
				EXPECT_TRUE(call_split(out));
			}
		}
		if (c.stop_after < 0) {
			/* the frame fed next is the first packet past the stop */
			stop_at(out, t0 + fed * frame_ns - 1000);
		} else {
			ASSERT_GE(lead, 0);
			stop_at(out, t0 + (c.stop_after + lead) * frame_ns + 1000);
		}
		run_until_inactive(out);
		ASSERT_EQ(stops.copy(), (std::vector<long long>{0}));

		std::vector<std::string> files = {dir + "first.mkv"};
		for (size_t i = 0; i < changed.names.size(); i++)
			files.push_back(dir + (i ? "part (" + std::to_string(i + 1) + ").mkv"
						 : std::string("part.mkv")));
		if (c.stop_after < 0) {
			ASSERT_GE(files.size(), 2u);
		}
		EXPECT_EQ(changed.names, std::vector<std::string>(files.begin() + 1, files.end()));

		/* Video: each file is whole groups of consecutive frames, and
		 * together they hold every frame the output got before the
		 * stop packet. */
		std::vector<int> frames_in;
		std::vector<std::vector<size_t>> audio_in;
		for (const std::string &f : files) {
			const FileSections probe = probe_sections(f);
			expect_file_starts_clean(f, probe, 2);
			std::vector<std::string> video_packets;
			for (const auto &stream : probe.streams)
				if (stream.at("codec_type") == "video")
					video_packets.push_back(stream.at("nb_read_packets"));
			ASSERT_EQ(video_packets.size(), 1u) << f;
			frames_in.push_back(std::stoi(video_packets[0]));
			audio_in.emplace_back();
			for (const std::string &hash : probe.packet_field("audio", "data_hash")) {
				ASSERT_EQ(audio_index.count(hash), 1u) << f << " " << hash;
				audio_in.back().push_back(audio_index[hash]);
			}
		}
		int total = 0;
		for (size_t k = 0; k < files.size(); k++) {
			total += frames_in[k];
			if (k + 1 < files.size()) {
				EXPECT_EQ(frames_in[k] % canned::gop, 0) << files[k];
			}
		}
		if (c.stop_after < 0) {
			EXPECT_EQ(total, frames_at_stop() - 1);
			if (lead < 0)
				lead = run - total;
		} else {
			/* The held keyframe is stamped before the stop: it is
			 * kept, and no file is opened for what comes after. */
			EXPECT_EQ(total, c.stop_after + 1);
		}

		/* Audio: every packet in exactly one file, in order; a packet
		 * stamped before the keyframe that opens the next file stays in
		 * the old one. Times as the output sees them: each track from
		 * its first packet. */
		const canned::handed_out handed = canned::handed_log();
		ASSERT_FALSE(audio_in[0].empty());
		const size_t first_audio = audio_in[0][0];
		size_t expect_next = first_audio;
		int64_t keyframe_usec = 0;
		for (size_t k = 0; k < files.size(); k++) {
			const int64_t next_keyframe_usec =
			    keyframe_usec + int64_t(frames_in[k]) * 1000000 / 30;
			for (size_t a : audio_in[k]) {
				ASSERT_EQ(a, expect_next) << files[k];
				expect_next++;
				ASSERT_LT(a, handed.audio_pts.size());
				const int64_t usec =
				    (handed.audio_pts[a] - handed.audio_pts[first_audio]) *
				    1000000 / rate;
				EXPECT_GE(usec, keyframe_usec) << files[k] << " audio " << a;
				if (k + 1 < files.size()) {
					EXPECT_LT(usec, next_keyframe_usec)
					    << files[k] << " audio " << a;
				}
			}
			keyframe_usec = next_keyframe_usec;
		}

		/* What made each switch. */
		const std::vector<canned::packet> &canned_video = canned::get().video;
		if (c.stop_after < 0 && c.manual_after >= 0) {
			EXPECT_EQ(files.size(), 2u);
		} else if (c.stop_after < 0 && strstr(c.settings, "max_time_sec")) {
			/* a keyframe every half second: two groups a second */
			EXPECT_EQ(files.size(), 4u);
			for (size_t k = 0; k + 1 < files.size(); k++) {
				EXPECT_EQ(frames_in[k], 2 * canned::gop) << files[k];
			}
		} else if (c.stop_after < 0) {
			/* At the first keyframe that would reach the limit, with
			 * what was written before it (the first file also holds
			 * the header records). */
			size_t frame = 0;
			for (size_t k = 0; k + 1 < files.size(); k++) {
				int64_t bytes = 0;
				if (k == 0)
					bytes = int64_t(canned::get().video_header.size() +
							canned::get().audio_header.size());
				for (int i = 0; i < frames_in[k]; i++, frame++) {
					const canned::packet &p =
					    canned_video[frame % canned_video.size()];
					if (i && p.keyframe) {
						EXPECT_LT(bytes + int64_t(p.data.size()), max_size)
						    << files[k] << " frame " << i;
					}
					bytes += int64_t(p.data.size());
				}
				for (size_t a : audio_in[k])
					bytes += int64_t(canned::get().audio[a].data.size());
				const canned::packet &opening =
				    canned_video[frame % canned_video.size()];
				EXPECT_GE(bytes + int64_t(opening.data.size()), max_size)
				    << files[k];
			}
		}

		vek_output_release(out);
		vek_encoder_release(venc);
		vek_encoder_release(aenc);
	}
	os_set_filename_clock(nullptr);
}

/* Without audio the keyframe itself opens the new file. */
TEST_F(Recording, ManualSplitsAndNameCollisions)
{
	os_set_filename_clock(split_clock);
	open_video(320, 180);
	vek_encoder_t *venc = x264("video", R"({"preset":"ultrafast","keyint_sec":1})");

	/* off: the request is refused and nothing changes */
	vek_output_t *off = muxer("off", dir + "off.mkv");
	vek_output_set_video_encoder(off, venc);
	ASSERT_TRUE(vek_output_start(off)) << vek_output_get_last_error(off);
	feed(10);
	EXPECT_FALSE(call_split(off));
	stop_at(off, 0);
	run_until_inactive(off);
	vek_output_release(off);

	struct collision_case {
		bool spaces, overwrite;
		const char *expected;
	};
	const collision_case cases[] = {
	    {false, false, "part_2.mkv"},
	    {true, false, "part (2).mkv"},
	    {false, true, "part.mkv"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.expected);
		{
			std::ofstream junk(dir + "part.mkv");
			junk << "not a media file";
		}
		unlink((dir + "part_2.mkv").c_str());
		unlink((dir + "part (2).mkv").c_str());
		std::string extra = R"(,"split_file":true,"directory":")" + dir +
				    R"(","format":"part","extension":"mkv","allow_spaces":)" +
				    (c.spaces ? "true" : "false") + R"(,"allow_overwrite":)" +
				    (c.overwrite ? "true" : "false");
		vek_output_t *out = muxer("rec", dir + "manual.mkv", extra.c_str());
		FileNames changed;
		signal_handler_connect(vek_output_get_signal_handler(out), "file_changed",
				       FileNames::on_changed, &changed);
		vek_output_set_video_encoder(out, venc);
		ASSERT_TRUE(vek_output_start(out)) << vek_output_get_last_error(out);
		feed(20);
		EXPECT_TRUE(call_split(out));
		feed(60);
		stop_at(out, 0);
		run_until_inactive(out);
		EXPECT_EQ(changed.names, (std::vector<std::string>{dir + c.expected}));
		expect_file_starts_clean(dir + c.expected, probe_sections(dir + c.expected), 1);
		vek_output_release(out);
	}
	os_set_filename_clock(nullptr);
	vek_encoder_release(venc);
}

/* The stream key reaches the process as a record, never on its command
 * line; an ".m3u8" target (and only the lower-case one) repeats headers. */
TEST_F(Recording, StreamKeyStaysOffTheCommandLine)
{
	open_video(320, 180);
	vek_encoder_t *venc = x264("video", R"({"preset":"ultrafast"})");
	vek_output_t *out = vek_output_create("test_recorder", "key", nullptr, nullptr);
	vek_output_set_media(out, video, nullptr);
	vek_output_set_video_encoder(out, venc);

	/* this program's own copy of the shared code runs the process */
	vek_ffmpeg_set_mux_executable(rundir_path("bin/vek-ffmpeg-mux").c_str());
	ffmpeg_muxer_state st;
	st.output = out;
	st.stream_key = "SEKRIT-KEY";
	start_mux_process(&st, dir + "live-{stream_key}.mkv");
	ASSERT_NE(st.pipe, nullptr);
	std::vector<pid_t> children = child_pids();
	ASSERT_EQ(children.size(), 1u);
	const std::string line = cmdline_of(children[0]);
	EXPECT_NE(line.find("live-{stream_key}.mkv"), std::string::npos) << line;
	EXPECT_EQ(line.find("SEKRIT"), std::string::npos) << line;
	std::string error;
	EXPECT_EQ(close_mux_process(&st, error), 0) << error;
	vek_ffmpeg_set_mux_executable(nullptr);
	vek_output_release(out);

	for (const char *ext : {"m3u8", "M3U8"}) {
		vek_encoder_t *enc = x264(ext, R"({"preset":"ultrafast"})");
		vek_output_t *rec = muxer(ext, dir + "list." + ext);
		vek_output_set_video_encoder(rec, enc);
		ASSERT_TRUE(vek_output_start(rec)) << vek_output_get_last_error(rec);
		vek_data_t *settings = vek_encoder_get_settings(enc);
		EXPECT_EQ(vek_data_get_bool(settings, "repeat_headers"), strcmp(ext, "m3u8") == 0)
		    << ext;
		vek_data_release(settings);
		feed(5);
		stop_at(rec, 0);
		run_until_inactive(rec);
		vek_output_release(rec);
		vek_encoder_release(enc);
	}
	vek_encoder_release(venc);
}

/* The module registers its outputs in order and no hardware encoder. */
TEST_F(Recording, ModuleKinds)
{
	std::vector<std::string> outputs;
	const char *id = nullptr;
	for (size_t i = 0; vek_enum_output_types(i, &id); i++)
		outputs.push_back(id);
	auto first = std::find(outputs.begin(), outputs.end(), "ffmpeg_output");
	ASSERT_NE(first, outputs.end());
	ASSERT_GE(outputs.end() - first, 5);
	EXPECT_EQ(std::vector<std::string>(first, first + 5),
		  (std::vector<std::string>{"ffmpeg_output", "ffmpeg_muxer", "ffmpeg_mpegts_muxer",
					    "ffmpeg_hls_muxer", "replay_buffer"}));
	EXPECT_EQ(vek_get_output_flags("ffmpeg_output"), 0x33u);
	EXPECT_EQ(vek_get_output_flags("ffmpeg_muxer"), 0x37u);
	EXPECT_EQ(vek_get_output_flags("ffmpeg_mpegts_muxer"), 0x1Fu);
	EXPECT_EQ(vek_get_output_flags("ffmpeg_hls_muxer"), 0x1Fu);
	EXPECT_EQ(vek_get_output_flags("replay_buffer"), 0x37u);
	/* no hardware encoder family without its runtime */
	EXPECT_FALSE(nvenc_logged);
	for (size_t i = 0; vek_enum_encoder_types(i, &id); i++) {
		const std::string kind = id;
		EXPECT_EQ(kind.find("nvenc"), std::string::npos) << kind;
		EXPECT_EQ(kind.find("amf"), std::string::npos) << kind;
	}
	EXPECT_STREQ(vek_output_get_display_name("ffmpeg_muxer"), "FFmpeg Muxer");
	EXPECT_STREQ(vek_output_get_display_name("replay_buffer"), "Replay Buffer");
	EXPECT_STREQ(vek_output_get_display_name("ffmpeg_mpegts_muxer"), "FFmpeg MPEG-TS Muxer");
	EXPECT_STREQ(vek_output_get_display_name("ffmpeg_hls_muxer"), "FFmpeg HLS Muxer");
	EXPECT_STREQ(vek_output_get_display_name("ffmpeg_output"), "FFmpeg Output");
}

/* The module's FFmpeg encoders come in their order; its SVT-AV1 encoder
 * records through the muxing process into a file read back as AV1. */
TEST_F(Recording, Av1EncoderOfTheModuleRecords)
{
	std::vector<std::string> ffmpeg_encoders;
	const char *id = nullptr;
	for (size_t i = 0; vek_enum_encoder_types(i, &id); i++)
		if (strncmp(id, "ffmpeg_", 7) == 0)
			ffmpeg_encoders.push_back(id);
	EXPECT_EQ(ffmpeg_encoders, (std::vector<std::string>{"ffmpeg_aac", "ffmpeg_svt_av1",
							     "ffmpeg_aom_av1", "ffmpeg_opus"}));
	EXPECT_STREQ(vek_encoder_get_display_name("ffmpeg_opus"), "FFmpeg Opus");

	media(64, 64);
	vek_data_t *settings = vek_data_create_from_json(R"({"bitrate":300,"keyint_sec":1})");
	vek_encoder_t *venc = vek_video_encoder_create("ffmpeg_svt_av1", "av1", settings, nullptr);
	vek_data_release(settings);
	vek_encoder_set_video(venc, video);
	const std::string path = dir + "av1.mkv";
	vek_output_t *out = muxer("rec", path);
	vek_output_set_video_encoder(out, venc);
	ASSERT_TRUE(vek_output_start(out)) << vek_output_get_last_error(out);

	feed(60);
	stop_at(out, t0 + 30 * frame_ns);
	run_until_inactive(out);
	EXPECT_EQ(stops.copy(), (std::vector<long long>{0}));

	const auto probe = ffprobe(path, {"-count_packets", "-show_entries",
					  "stream=codec_name,width,height,nb_read_packets"});
	EXPECT_EQ(all(probe, "codec_name"), (std::vector<std::string>{"av1"}));
	EXPECT_EQ(all(probe, "width"), (std::vector<std::string>{"64"}));
	const std::vector<std::string> packets = all(probe, "nb_read_packets");
	ASSERT_EQ(packets.size(), 1u);
	EXPECT_GE(std::stoi(packets[0]), 20);

	vek_output_release(out);
	vek_encoder_release(venc);
}

/* The program shut down while a recording ran and scenes, groups and a
 * running transition were still held: the recording ends while its module,
 * video and audio are still there, and leaves a whole file. */
TEST_F(Recording, ShutDownWithARecordingRunningAndScenesStillHeld)
{
	scene_test::register_kinds();
	struct vek_source_info kind = {};
	kind.id = "held_transition";
	kind.type = VEK_SOURCE_TYPE_TRANSITION;
	kind.output_flags = VEK_SOURCE_VIDEO;
	kind.get_name = [](void *) { return "Held transition"; };
	kind.create = [](vek_data_t *, vek_source_t *source) -> void * { return source; };
	kind.destroy = [](void *) {};
	vek_register_source(&kind);
	vek_source_t *transition = vek_source_create("held_transition", "held", nullptr, nullptr);
	scene_test::leave_scenes_behind(transition);

	media(320, 180);
	vek_encoder_t *venc = x264("video", R"({"preset":"ultrafast"})");
	vek_encoder_t *a1 = aac("Track1");
	const std::string path = dir + "at-exit.mkv";
	vek_output_t *out = muxer("rec", path);
	vek_output_set_video_encoder(out, venc);
	vek_output_set_audio_encoder(out, a1, 0);
	ASSERT_TRUE(vek_output_start(out)) << vek_output_get_last_error(out);
	feed(30);

	/* media go on while the program shuts down, as the core's own do */
	std::atomic<bool> shut_down{false};
	std::thread media_thread([&] {
		for (int i = 0; i < 3000 && !shut_down; i++)
			next_frame();
	});
	vek_shutdown();
	shut_down = true;
	media_thread.join();

	EXPECT_EQ(stops.copy(), (std::vector<long long>{0}));
	const auto probe =
	    ffprobe(path, {"-count_packets", "-show_entries", "stream=codec_name,nb_read_packets"});
	EXPECT_EQ(all(probe, "codec_name"), (std::vector<std::string>{"h264", "aac"}));
	const std::vector<std::string> packets = all(probe, "nb_read_packets");
	ASSERT_EQ(packets.size(), 2u);
	/* stopped at the next packet: at most the frames the encoder still
	 * held are missing */
	EXPECT_GE(std::stoi(packets[0]), 20);
}

/* Outputs fed by hand with the canned kinds' packets, around a stop 1.5 s
 * into the media. */
class CannedStop : public Recording
{
      protected:
	vek_encoder_t *venc = nullptr;
	vek_encoder_t *aenc = nullptr;
	static constexpr int64_t stop_offset_usec = 1500000;
	const int64_t start_usec = (int64_t)(t0 / 1000);
	const canned::stop_crossing crossing = canned::cross_stop(stop_offset_usec);

	void SetUp() override
	{
		Recording::SetUp();
		ASSERT_FALSE(canned::get().video.empty()) << "libavcodec lacks libx264 or aac";
		media(canned::width, canned::height);
		canned::make_encoders(video, audio->audio, &venc, &aenc);
	}

	void TearDown() override
	{
		for (vek_encoder_t *e : {venc, aenc})
			if (e)
				vek_encoder_release(e);
		Recording::TearDown();
	}

	void hand_over(vek_output_t *out, const std::vector<std::pair<bool, int64_t>> &packets)
	{
		canned::hand_over(out, venc, aenc, packets, start_usec);
	}

	void stop(vek_output_t *out)
	{
		stop_at(out, (uint64_t)(start_usec + stop_offset_usec) * 1000);
	}

	/* Both tracks hold exactly their packets before the stop: video by
	 * count (the container rewrites its units), audio by data hash, in
	 * order. */
	void expect_packets_before_the_stop(const std::string &path)
	{
		const FileSections probe = probe_sections(path);
		std::vector<std::string> sound;
		for (int64_t n = 0; n < crossing.audio_before; n++)
			sound.push_back(canned::get().audio[(size_t)n].md5);
		EXPECT_EQ(probe.packet_field("video", "data_hash").size(),
			  (size_t)crossing.video_before);
		EXPECT_EQ(probe.packet_field("audio", "data_hash"), sound);
	}
};

/* A replay buffer of the canned encoders saving to "replay.mkv", its
 * stops watched. */
class CannedReplay : public CannedStop
{
      protected:
	SavedCount saved;
	vek_output_t *out = nullptr;
	std::string path;

	void SetUp() override
	{
		CannedStop::SetUp();
		path = dir + "replay.mkv";
		out = replay_of(R"({"directory":")" + dir +
				    R"(","format":"replay","extension":"mkv"})",
				venc, aenc, &saved);
		signal_handler_connect(vek_output_get_signal_handler(out), "stop",
				       StopWatch::on_stop, &stops);
	}

	void TearDown() override
	{
		vek_output_release(out);
		CannedStop::TearDown();
	}

	/* A run with a save asked for before its stop. */
	void run_and_save_at_the_stop()
	{
		ASSERT_TRUE(vek_output_start(out)) << vek_output_get_last_error(out);
		hand_over(out, crossing.lead);
		call_proc(out, "save");
		stop(out);
		hand_over(out, crossing.crossing);
		wait_ended(out);
	}

	/* Waits until `n` saves are done and the last one's path is given. */
	void wait_saved(int n)
	{
		const auto until = std::chrono::steady_clock::now() + output_test::hang_guard;
		bool set = false;
		while ((saved.n < n || (last_replay(out, &set), !set)) &&
		       std::chrono::steady_clock::now() < until)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
};

/* A save asked for before a stop whose first video frame past the stop time
 * comes before the last audio packet before it: the file holds every packet
 * before the stop of both tracks, that audio packet too, and nothing after. */
TEST_F(CannedReplay, ReplayBufferSavesEveryTrackUpToTheStop)
{
	run_and_save_at_the_stop();
	wait_saved(1);
	ASSERT_EQ(saved.n, 1);
	EXPECT_EQ(stops.copy(), (std::vector<long long>{0}));
	expect_packets_before_the_stop(path);
}

/* Neither encoder sends anything after the stop: the replay buffer ends
 * within 5 s with a warning, and a save asked for before the stop holds
 * every packet before it. */
TEST_F(CannedReplay, ReplayBufferEndsWhenNoEncoderSendsPastTheStop)
{
	ASSERT_TRUE(vek_output_start(out)) << vek_output_get_last_error(out);
	hand_over(out, crossing.lead);
	hand_over(out, {crossing.crossing[1]});
	call_proc(out, "save");
	core_test::LogCapture log;
	stop(out);
	wait_ended(out);
	wait_saved(1);
	ASSERT_EQ(saved.n, 1);
	EXPECT_TRUE(log.has(LOG_WARNING, "[ffmpeg muxer: 'replay'] Stopping without 2 track(s) "
					 "that sent nothing past the stop time within 5 s"))
	    << log.text();
	EXPECT_EQ(stops.copy(), (std::vector<long long>{0}));
	expect_packets_before_the_stop(path);
}

/* A save asked for before a stop while the save of an earlier run is still
 * being written: it waits for that one and is written after it, with
 * every packet before the stop. */
TEST_F(CannedReplay, ReplaySaveAtAStopWaitsForTheSaveBeingWritten)
{
	const std::string gate = path + ".go";
	ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
	/* the first run's save is held open by the stand-in process */
	set_mux_executable(STALL_MUX_EXE);
	run_and_save_at_the_stop();
	set_mux_executable(nullptr);
	run_and_save_at_the_stop();
	EXPECT_EQ(saved.n, 0);

	open_gate(gate);
	wait_saved(2);
	ASSERT_EQ(saved.n, 2);
	bool set = false;
	EXPECT_EQ(last_replay(out, &set), path);
	EXPECT_EQ(stops.copy(), (std::vector<long long>{0, 0}));
	expect_packets_before_the_stop(path);
}

/* An audio encoder that sends nothing more after the stop time: the
 * recording ends once the video runs 5 s past it, with a warning, and keeps
 * what both tracks had before the stop. */
TEST_F(CannedStop, RecordingEndsWithoutATrackThatFallsSilent)
{
	const std::string path = dir + "silent-audio.mkv";
	vek_output_t *out = recording_of(path, venc, aenc);
	ASSERT_TRUE(vek_output_start(out)) << vek_output_get_last_error(out);
	hand_over(out, crossing.lead);
	stop(out);
	/* the crossing without the audio packet past the stop, then video up
	 * to just before 5 s past it */
	hand_over(out, {crossing.crossing[0], crossing.crossing[1]});
	std::vector<std::pair<bool, int64_t>> video_after;
	for (int64_t n = 1; n < 5 * 30; n++)
		video_after.emplace_back(true, crossing.video_before + n);
	hand_over(out, video_after);
	EXPECT_TRUE(vek_output_active(out));
	core_test::LogCapture log;
	hand_over(out, {{true, crossing.video_before + 5 * 30}});
	wait_ended(out);
	EXPECT_EQ(stops.copy(), (std::vector<long long>{0}));
	EXPECT_TRUE(log.has(LOG_WARNING, "[ffmpeg muxer: 'rec'] Stopping without 1 track(s) "
					 "that sent nothing past the stop time within 5 s"))
	    << log.text();
	expect_packets_before_the_stop(path);
	vek_output_release(out);
}

/* Neither encoder sends anything after the stop: no packet carries the stop
 * out. The recording ends by itself within 5 s with a warning, or at once
 * when the output is destroyed meanwhile, and keeps every packet before the
 * stop time. */
TEST_F(CannedStop, RecordingEndsWhenNoEncoderSendsPastTheStop)
{
	for (const bool destroy : {false, true}) {
		SCOPED_TRACE(destroy ? "destroyed while waiting" : "left waiting");
		const std::string path = dir + (destroy ? "destroyed.mkv" : "waited.mkv");
		std::vector<long long> codes = stops.copy();
		codes.push_back(0);
		vek_output_t *out = recording_of(path, venc, aenc);
		ASSERT_TRUE(vek_output_start(out)) << vek_output_get_last_error(out);
		hand_over(out, crossing.lead);
		hand_over(out, {crossing.crossing[1]});
		core_test::LogCapture log;
		stop(out);
		if (destroy) {
			vek_output_release(out);
			out = nullptr;
		} else {
			wait_ended(out);
			EXPECT_TRUE(log.has(LOG_WARNING,
					    "[ffmpeg muxer: 'rec'] Stopping without 2 track(s) "
					    "that sent nothing past the stop time within 5 s"))
			    << log.text();
		}
		EXPECT_EQ(stops.copy(), codes);
		expect_packets_before_the_stop(path);
		vek_output_release(out);
	}
}

} // namespace
