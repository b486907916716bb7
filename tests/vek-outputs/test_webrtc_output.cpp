/* The WebRTC output kinds end to end: a core with test-only sources publishes
 * through the helper process to the aiortc answerer of
 * webrtc_signal_server.py, in a fresh network namespace per process. */

#include "webrtc-log-capture.hpp"
#include "webrtc-output.h"
#include "webrtc-test-peer.hpp"

#include <gtest/gtest.h>
#include <media-io/audio-io.h>
#include <media-io/video-io.h>
#include <util/platform.h>
#include <vek.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <sstream>
#include <thread>

namespace
{

/* Before any thread: the helper and the peer inherit the namespace. */
[[maybe_unused]] const bool kIsolated = webrtc_test::enterFreshNetworkNamespace();

// The size that the test source kind reports. The picture really sent has its size from the
// fixture's width and height, so changing these two does not change the video.
constexpr uint32_t kWidth = 320, kHeight = 180;

/* ---- a service kind whose every field comes from its settings ---------- */

struct TestService {
	// Written once in the create callback and not changed after it, so the pointers that the
	// getters hand out stay valid until destroy.
	std::string url, room, username, password, codec, protocol, publish, sourceId, output;
	bool simulcast = false;
};

// A null from the settings becomes an empty string, since building a std::string from a null
// pointer is undefined.
std::string setting(vek_data_t *s, const char *name)
{
	const char *v = vek_data_get_string(s, name);
	return v ? v : "";
}

// The lambdas capture nothing, so that they convert to the plain function pointers of the C
// struct. Each one gets its object back through the void pointer that create returned.
vek_service_info testServiceInfo()
{
	vek_service_info info = {};
	info.id = "test_webrtc_service";
	info.get_name = [](void *) { return "test webrtc"; };
	info.create = [](vek_data_t *s, vek_service_t *) -> void * {
		auto *t = new TestService;
		t->url = setting(s, "url");
		t->room = setting(s, "room");
		t->username = setting(s, "username");
		t->password = setting(s, "password");
		t->codec = setting(s, "codec");
		t->protocol = setting(s, "protocol");
		t->publish = setting(s, "publish_api_url");
		t->output = setting(s, "output");
		t->simulcast = vek_data_get_bool(s, "simulcast");
		return t;
	};
	info.destroy = [](void *d) { delete static_cast<TestService *>(d); };
	info.get_url = [](void *d) { return static_cast<TestService *>(d)->url.c_str(); };
	info.get_room = [](void *d) { return static_cast<TestService *>(d)->room.c_str(); };
	info.get_username = [](void *d) { return static_cast<TestService *>(d)->username.c_str(); };
	info.get_password = [](void *d) { return static_cast<TestService *>(d)->password.c_str(); };
	info.get_codec = [](void *d) { return static_cast<TestService *>(d)->codec.c_str(); };
	info.get_protocol = [](void *d) { return static_cast<TestService *>(d)->protocol.c_str(); };
	info.get_simulcast = [](void *d) { return static_cast<TestService *>(d)->simulcast; };
	info.get_multisource = [](void *) { return false; };
	info.get_sourceId = [](void *d) { return static_cast<TestService *>(d)->sourceId.c_str(); };
	info.get_publishApiUrl = [](void *d) {
		return static_cast<TestService *>(d)->publish.c_str();
	};
	info.get_output_type = [](void *d) {
		return static_cast<TestService *>(d)->output.c_str();
	};
	return info;
}

/* A video source kind that only exists: the session counts it. */
vek_source_info testSourceInfo()
{
	// Zeroed first, so that the callbacks not set below are null instead of garbage.
	vek_source_info info = {};
	info.id = "test_webrtc_video_source";
	info.type = VEK_SOURCE_TYPE_INPUT;
	info.output_flags = VEK_SOURCE_VIDEO;
	info.get_name = [](void *) { return "test video"; };
	// The int carries no state. It only gives destroy an object of its own to delete.
	info.create = [](vek_data_t *, vek_source_t *) -> void * { return new int(0); };
	info.destroy = [](void *d) { delete static_cast<int *>(d); };
	info.get_width = [](void *) { return kWidth; };
	info.get_height = [](void *) { return kHeight; };
	return info;
}

// Collects the output's signals for the test thread. The signals can come from other threads, so
// the mutex guards both the codes and the reconnect count, and each change wakes a waiting test.
struct StopCodes {
	std::mutex mutex;
	std::condition_variable changed;
	std::vector<int> codes;
	int reconnects = 0;

	// p is the StopCodes address given to signal_handler_connect, so that object has to outlive
	// the output. As a fixture member it does, because TearDown releases the output first.
	static void onStop(void *p, calldata_t *cd)
	{
		auto *self = static_cast<StopCodes *>(p);
		std::lock_guard<std::mutex> lock(self->mutex);
		self->codes.push_back((int)calldata_int(cd, "code"));
		self->changed.notify_all();
	}
	static void onReconnect(void *p, calldata_t *)
	{
		auto *self = static_cast<StopCodes *>(p);
		std::lock_guard<std::mutex> lock(self->mutex);
		self->reconnects++;
		self->changed.notify_all();
	}
	/* Bounded, so that a hang fails instead. */
	template <typename F> bool wait(F done)
	{
		// done runs with the mutex held, so it must read the fields directly: calling first() from
		// it would lock the same mutex twice. A signal that came before the wait is not lost,
		// because the condition is tested before sleeping. After 60 seconds without success the
		// result is false.
		std::unique_lock<std::mutex> lock(mutex);
		return changed.wait_for(lock, std::chrono::seconds(60),
					[&] { return done(*this); });
	}
	// Gives 0 when no code has arrived, which looks the same as a real code 0. Callers therefore
	// wait for a non-empty list first.
	int first()
	{
		std::lock_guard<std::mutex> lock(mutex);
		return codes.empty() ? 0 : codes.front();
	}
};

/* Words of a server line after its first word. */
std::vector<std::string> words(const std::string &line)
{
	// The leading keyword stays in the result as element 0. "audio 2 440 660" gives four elements,
	// with the channel count at index 1 and the two tones at 2 and 3.
	std::istringstream in(line);
	std::vector<std::string> out;
	std::string w;
	while (in >> w)
		out.push_back(w);
	return out;
}

/* Children of this process running the helper. */
std::vector<pid_t> helperPids()
{
	// Looks through the stat file of every process and keeps those whose name is the helper's and
	// whose parent is this process, so helpers of tests running in parallel are not counted.
	std::vector<pid_t> pids;
	DIR *d = opendir("/proc");
	if (!d)
		return pids;
	while (dirent *e = readdir(d)) {
		// Names that are not numbers, such as "self" or "..", give 0 here and are skipped.
		const pid_t pid = (pid_t)atoi(e->d_name);
		if (pid <= 0)
			continue;
		char path[64], buf[512] = {};
		snprintf(path, sizeof(path), "/proc/%d/stat", (int)pid);
		FILE *f = fopen(path, "r");
		// A process may end between the directory read and this open, so a failure only skips the
		// entry.
		if (!f)
			continue;
		const size_t n = fread(buf, 1, sizeof(buf) - 1, f);
		fclose(f);
		buf[n] = '\0';
		// The process name stands in parentheses and may itself hold spaces or parentheses, so the
		// fields are parsed after the last closing one. From "123 (vek-webrtc-host) S 77 ..." the
		// scan gets state S and parent 77.
		const char *close = strrchr(buf, ')');
		int ppid = 0;
		char state;
		// The name is exactly 15 characters long, the most that Linux keeps for a process name; a
		// longer one would appear cut here and never match. State Z is left out, so a helper that
		// was killed but not yet reaped does not count as running.
		if (close && strstr(buf, "(vek-webrtc-host)") &&
		    sscanf(close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid() &&
		    state != 'Z')
			pids.push_back(pid);
	}
	closedir(d);
	return pids;
}

// Starts a fresh core with its own config directory for each test. A test usually starts a
// signalling server, adds a video source, calls makeOutput and, where it needs frames,
// startFeeding. What it leaves behind is taken down in TearDown, so a test that releases something
// itself must also set the pointer to null.
class WebRTCPublish : public ::testing::Test
{
      protected:
	std::string config;
	video_t *video = nullptr;
	audio_t *audio = nullptr;
	vek_source_t *source = nullptr;
	vek_service_t *service = nullptr;
	vek_output_t *output = nullptr;
	webrtc_test::SignalServer server;
	StopCodes stops;
	// The feeder thread reads these as it runs, and makeOutput uses them only when it opens the
	// video. Change them only while the feeder is stopped and video is null, or the rows written
	// would not fit the frames.
	uint32_t width = 320, height = 180; /* before makeOutput */
	std::atomic<bool> feeding{false};
	std::thread feeder;

	void SetUp() override
	{
		// The last argument replaces a value already in the environment, so the outcome does not
		// depend on the caller's shell.
		setenv("VEK_WEBRTC_LOOPBACK", "1", 1);
		setenv("VEK_WEBRTC_STUN_HOST", "127.0.0.1", 1);
		// Set again for each test, because the path is shared by all outputs in the process and
		// the last test points it at another program.
		WebRTCOutput::setHelperPath(VEK_TEST_RUNDIR "/bin/vek-webrtc-host");
		config = rtmp_servers::make_temp_dir("vek-webrtc-output");
		ASSERT_TRUE(vek_startup("en-US", config.c_str(), nullptr));
		vek_register_output(&orvex_output_info);
		vek_register_output(&webrtc_custom_output_info);
		const vek_service_info si = testServiceInfo();
		vek_register_service(&si);
		const vek_source_info so = testSourceInfo();
		vek_register_source(&so);

		// Audio has the same format in every test and is opened here. Video waits for makeOutput,
		// since its size can differ from case to case.
		audio_output_info ai = {};
		ai.name = "test tone";
		ai.samples_per_sec = 48000;
		ai.format = AUDIO_FORMAT_FLOAT_PLANAR;
		ai.speakers = SPEAKERS_STEREO;
		ai.input_callback = webrtc_test::renderTone;
		ASSERT_EQ(audio_output_open(&audio, &ai), AUDIO_OUTPUT_SUCCESS);
	}

	// The order matters. The feeder goes first because it locks frames of video; then the output,
	// which uses the service, the audio and the video; then those; and only then the core. This
	// also runs after a failed assertion, so any of the pointers may still be null.
	void TearDown() override
	{
		stopFeeding();
		if (output) {
			vek_output_stop(output);
			vek_output_release(output);
		}
		vek_service_release(service);
		vek_source_release(source);
		audio_output_close(audio);
		if (video)
			video_output_close(video);
		vek_shutdown();
		server.stop();
		rtmp_servers::remove_dir(config);
	}

	void withVideoSource()
	{
		source = vek_source_create("test_webrtc_video_source", "bars", nullptr, nullptr);
		ASSERT_NE(source, nullptr);
	}

	/* A moving bar over a left half at luma 200 and a right half at 50. */
	void startFeeding()
	{
		// Must be set before the thread starts, or its loop could see false and end at once.
		feeding = true;
		// An earlier feeder has to be joined before this assignment: assigning over a running
		// std::thread ends the process.
		feeder = std::thread([this] {
			uint32_t n = 0;
			while (feeding) {
				video_frame frame;
				// When no frame can be locked, this one is skipped and the bar still moves on, so
				// the feeder does not block.
				if (video_output_lock_frame(video, &frame, 1, os_gettime_ns())) {
					// Four pixels per frame: at width 320 the bar is back at the left edge after
					// 80 frames.
					const uint32_t bar = (n * 4) % width;
					for (uint32_t y = 0; y < height; y++) {
						uint8_t *row =
						    frame.data[0] + y * frame.linesize[0];
						memset(row, 200, width / 2);
						memset(row + width / 2, 50, width / 2);
						// The bar is cut at the right edge so that it does not write past the row.
						// At width 320 the last position is 316, which leaves 4 of the 8 pixels.
						memset(row + bar, 120,
						       std::min<uint32_t>(8, width - bar));
					}
					// The chroma planes of I420 have half the width and half the height. The value
					// 128 means no colour, so the picture is pure grey.
					for (int p = 1; p < 3; p++)
						for (uint32_t y = 0; y < height / 2; y++)
							memset(frame.data[p] +
								   y * frame.linesize[p],
							       128, width / 2);
					video_output_unlock_frame(video);
				}
				n++;
				// About 30 frames a second, matching the rate the video is opened with.
				os_sleep_ms(33);
			}
		});
	}

	// Can be called again or without a feeder, since a joined thread is no longer joinable. Tests
	// call it themselves and TearDown calls it once more.
	void stopFeeding()
	{
		feeding = false;
		if (feeder.joinable())
			feeder.join();
	}

	// Overwrites service and output, so a loop that calls it again must release both first.
	void makeOutput(const char *kind, const std::string &settingsJson)
	{
		// An open video is kept for the next output. A test that wants another size has to close
		// it and set the pointer to null.
		if (!video) {
			video_output_info vi = {};
			vi.name = "test video";
			vi.format = VIDEO_FORMAT_I420;
			vi.fps_num = 30;
			vi.fps_den = 1;
			vi.width = width;
			vi.height = height;
			vi.cache_size = 8;
			ASSERT_EQ(video_output_open(&video, &vi), VIDEO_OUTPUT_SUCCESS);
		}
		vek_data_t *s = vek_data_create_from_json(settingsJson.c_str());
		service = vek_service_create("test_webrtc_service", "svc", s, nullptr);
		vek_data_release(s);
		output = vek_output_create(kind, "webrtc test", nullptr, nullptr);
		ASSERT_NE(output, nullptr);
		vek_output_set_media(output, video, audio);
		vek_output_set_service(output, service);
		// A test that wants reconnects sets its own values after this call, as the server close
		// test does.
		vek_output_set_reconnect_settings(output, 0, 0);
		signal_handler_t *sh = vek_output_get_signal_handler(output);
		// Connected before any start, so that a failure reported during vek_output_start is also
		// recorded.
		signal_handler_connect(sh, "stop", StopCodes::onStop, &stops);
		signal_handler_connect(sh, "reconnect", StopCodes::onReconnect, &stops);
	}

	std::string url() const { return "ws://127.0.0.1:" + std::to_string(server.port); }

	// extra is raw JSON placed right after the codec value, so it has to begin with a comma: with
	// R"(, "protocol": "TCP")" the object ends in "protocol": "TCP"}.
	std::string customSettings(const std::string &codec, const std::string &extra = "")
	{
		return "{\"url\": \"" + url() + "\", \"password\": \"tok\", \"codec\": \"" + codec +
		       "\"" + extra + "}";
	}

	/* The next "video" line with at least `frames` decoded frames. */
	std::vector<std::string> waitVideo(int frames)
	{
		for (;;) {
			// Lines with too few frames are used up and dropped. An empty line means that the wait
			// gave up; the empty result then fails the caller's size check instead of looping on.
			const std::string line = server.waitLine("video ");
			if (line.empty())
				return {};
			auto w = words(line);
			// The six words are the keyword, the decoded frames, the width, the height and the
			// mean brightness of the left and right halves, as publishAndCheck compares them.
			if (w.size() == 6 && std::stoi(w[1]) >= frames)
				return w;
		}
	}

	// Returns the text between the key and the end of its line, so the key must include the colon:
	// "track_fps:" on "track_fps:30" gives "30". A missing key and an empty value both give an
	// empty string.
	std::string stat(const std::string &key)
	{
		const std::string list = vek_output_get_stats_list(output);
		const size_t at = list.find(key);
		if (at == std::string::npos)
			return "";
		const size_t end = list.find('\n', at);
		return list.substr(at + key.size(), end - at - key.size());
	}

	void publishAndCheck(const std::string &codec, const char *sdpName)
	{
		ASSERT_TRUE(server.start({"--mode", "accept"}));
		withVideoSource();
		makeOutput("webrtc_custom_output", customSettings(codec));
		startFeeding();
		// The second round starts the same output again without recreating it, while the feeder
		// keeps running, so anything that a stop leaves behind shows up here.
		for (int session = 0; session < 2; session++) {
			ASSERT_TRUE(vek_output_start(output)) << session;
			const std::string publish = server.waitLine("publish ");
			EXPECT_NE(publish.find(sdpName), std::string::npos) << publish;
			ASSERT_FALSE(server.waitLine("answered ").empty());

			const auto v = waitVideo(30);
			ASSERT_EQ(v.size(), 6u);
			EXPECT_EQ(v[2], std::to_string(width));
			EXPECT_EQ(v[3], std::to_string(height));
			// The codec is lossy and the moving bar crosses both halves, so the brightness is
			// compared with a margin of 12 around the values that the feeder writes.
			EXPECT_NEAR(std::stoi(v[4]), 200, 12);
			EXPECT_NEAR(std::stoi(v[5]), 50, 12);

			/* Stereo: each channel carries its own tone. */
			const auto a = words(server.waitLine("audio "));
			ASSERT_EQ(a.size(), 4u);
			EXPECT_EQ(a[1], "2");
			EXPECT_NEAR(std::stoi(a[2]), 440, 4);
			EXPECT_NEAR(std::stoi(a[3]), 660, 4);

			// Asks for a new report first; the byte count and the statistics text are read after
			// it.
			vek_output_get_stats(output);
			EXPECT_GT(vek_output_get_total_bytes(output), 0u);
			EXPECT_FALSE(stat("outbound_video_bytes_sent:").empty());
			EXPECT_FALSE(stat("track_fps:").empty());
			EXPECT_NE(stat("data_bytes_received:"), "");

			vek_output_stop(output);
			// Waiting for the close before forgetting the lines keeps late output of this session
			// from being taken for that of the next.
			ASSERT_FALSE(server.waitLine("closed").empty());
			server.forget();
		}
	}
};

TEST_F(WebRTCPublish, H264EndToEndAndRestart)
{
	// The publish message is expected to carry the codec spelled as in the settings, here in lower
	// case and in the VP8 test in capitals.
	publishAndCheck("h264", "\"videoCodec\": \"h264\"");
}

TEST_F(WebRTCPublish, VP8EndToEndAndRestart)
{
	publishAndCheck("VP8", "\"videoCodec\": \"VP8\"");
}

TEST_F(WebRTCPublish, OrvexLogsInWithRoomAndToken)
{
	ASSERT_TRUE(server.start({"--mode", "accept"}));
	withVideoSource();
	// The url setting names a host under .invalid, which never resolves. The login can therefore
	// reach the server only through publish_api_url.
	makeOutput("orvex_output", "{\"publish_api_url\": \"" + url() +
				       "\", \"room\": \"r1\", \"username\": \"name\", "
				       "\"password\": \"tok\", \"url\": \"ws://unused.invalid\"}");
	ASSERT_TRUE(vek_output_start(output));
	const std::string login = server.waitLine("login ");
	EXPECT_NE(login.find("\"room\": \"r1\""), std::string::npos) << login;
	EXPECT_NE(login.find("\"streamName\": \"name\""), std::string::npos) << login;
	EXPECT_NE(login.find("\"token\": \"tok\""), std::string::npos) << login;
	EXPECT_NE(login.find("\"auth\": \"\""), std::string::npos) << login;
	EXPECT_FALSE(server.waitLine("answered ").empty());
}

struct ReportCase {
	const char *name;
	const char *mode;
	// Used as a printf format with the URL as its only argument. A text without %s just ignores
	// the argument, as in the "no URL" case.
	const char *settings; /* %s: the server URL */
	// What vek_output_start has to return. The refusals come from the server after a successful
	// start, while a missing URL or an unsupported codec fails the start itself. A stop code is
	// expected in both kinds.
	bool startOk;
	int code;
	// With null the last error is not looked at.
	const char *lastError; /* part of it, or null for none */
};

/* Each failure reaches the core as a stop code from a detached thread. */
TEST_F(WebRTCPublish, FailureReports)
{
	const ReportCase cases[] = {
	    {"refused login", "refuse-login", R"({"url": "%s"})", true, -4,
	     "We are having trouble connecting to your room."},
	    {"refused publish", "refuse-publish", R"({"url": "%s"})", true, -4, nullptr},
	    {"no URL", "accept", R"({"url": ""})", false, -2,
	     "Your service settings are not complete."},
	    {"AV1", "accept", R"({"url": "%s", "codec": "AV1"})", false, -4, "H264 VP8 VP9"},
	};
	ASSERT_TRUE(server.start({"--mode", "accept"}));
	withVideoSource();
	for (const ReportCase &c : cases) {
		SCOPED_TRACE(c.name);
		webrtc_test::SignalServer peer;
		ASSERT_TRUE(peer.start({"--mode", c.mode}));
		char settings[512];
		const std::string u = "ws://127.0.0.1:" + std::to_string(peer.port);
		snprintf(settings, sizeof(settings), c.settings, u.c_str());
		makeOutput("webrtc_custom_output", settings);
		{
			// stops is shared by all the cases, so a code left from the previous one would end the
			// wait below at once. The lock is needed because a signal may arrive from another
			// thread.
			std::lock_guard<std::mutex> lock(stops.mutex);
			stops.codes.clear();
		}
		EXPECT_EQ(vek_output_start(output), c.startOk);
		ASSERT_TRUE(stops.wait([](StopCodes &s) { return !s.codes.empty(); }));
		EXPECT_EQ(stops.first(), c.code);
		const char *err = vek_output_get_last_error(output);
		if (c.lastError)
			EXPECT_NE(std::string(err ? err : "").find(c.lastError), std::string::npos)
			    << (err ? err : "(none)");
		// Output and service are released in each round because the next makeOutput overwrites
		// both pointers. The last error was read before this, while the output still existed.
		vek_output_stop(output);
		vek_output_release(output);
		output = nullptr;
		vek_service_release(service);
		service = nullptr;
	}
	EXPECT_EQ(WebRTCOutput::liveCount(), 0);
}

TEST_F(WebRTCPublish, ServerCloseGivesMinus5AndTheCoreReconnects)
{
	ASSERT_TRUE(server.start({"--mode", "close-after-answer"}));
	withVideoSource();
	makeOutput("webrtc_custom_output", customSettings(""));
	// Has to follow makeOutput, which sets both values to 0.
	vek_output_set_reconnect_settings(output, 3, 1);
	startFeeding();
	ASSERT_TRUE(vek_output_start(output));
	ASSERT_FALSE(server.waitLine("answered ").empty());
	// Counts the reconnect signal and not a stop code. The first "answered" line was already taken
	// above, so the one expected next belongs to the new session.
	ASSERT_TRUE(stops.wait([](StopCodes &s) { return s.reconnects >= 1; }));
	/* The reconnect publishes again. */
	EXPECT_FALSE(server.waitLine("answered ").empty());
}

TEST_F(WebRTCPublish, TcpProtocolIgnoresUdpCandidates)
{
	// As a local it is gone before TearDown runs, which is why this test releases the output
	// itself.
	LogCapture log;
	ASSERT_TRUE(server.start({"--mode", "trickle"}));
	withVideoSource();
	makeOutput("webrtc_custom_output", customSettings("", R"(, "protocol": "TCP")"));
	ASSERT_TRUE(vek_output_start(output));
	ASSERT_FALSE(server.waitLine("sent-candidates ").empty());
	// Polls for up to about 5 seconds, since the candidates are handled some time after the server
	// has sent them.
	for (int i = 0; i < 500 && !log.any("Ignoring remote candidate:"); i++)
		os_sleep_ms(10);
	EXPECT_TRUE(log.any("Ignoring remote candidate:"));
	// The capital R sets this text apart from the line about ignoring, which has a small r. It
	// would show a candidate that was accepted.
	EXPECT_FALSE(log.any("Remote candidate:"));
	/* No helper line may reach the capture once it is gone. */
	vek_output_stop(output);
	vek_output_release(output);
	output = nullptr;
}

TEST_F(WebRTCPublish, KilledHelperGivesMinus5AndTheNextStartSpawnsAnother)
{
	ASSERT_TRUE(server.start({"--mode", "accept"}));
	withVideoSource();
	makeOutput("webrtc_custom_output", customSettings("VP8"));
	startFeeding();
	ASSERT_TRUE(vek_output_start(output));
	ASSERT_FALSE(server.waitLine("answered ").empty());
	const auto pids = helperPids();
	// Exactly one, so that the kill below hits the helper of this session.
	ASSERT_EQ(pids.size(), 1u);
	kill(pids[0], SIGKILL);
	ASSERT_TRUE(stops.wait([](StopCodes &s) { return !s.codes.empty(); }));
	EXPECT_EQ(stops.first(), -5);
	// Drops what the server said about the killed session, so that the next "answered" line can
	// only come from the second start.
	server.forget();
	ASSERT_TRUE(vek_output_start(output));
	EXPECT_FALSE(server.waitLine("answered ").empty());
	const auto again = helperPids();
	// The killed helper is no longer counted even if it is still waiting to be reaped. A different
	// pid shows that a new process was started.
	ASSERT_EQ(again.size(), 1u);
	EXPECT_NE(again[0], pids[0]);
}

TEST_F(WebRTCPublish, CreateStartStopDestroyLeavesNoReference)
{
	LogCapture log;
	ASSERT_TRUE(server.start({"--mode", "accept"}));
	withVideoSource();
	for (const char *kind : {"webrtc_custom_output", "orvex_output"}) {
		SCOPED_TRACE(kind);
		// Both addresses are given so that one text serves both kinds; the Orvex kind logs in at
		// publish_api_url.
		makeOutput(kind,
			   "{\"url\": \"" + url() + "\", \"publish_api_url\": \"" + url() + "\"}");
		ASSERT_TRUE(vek_output_start(output));
		ASSERT_FALSE(server.waitLine("answered ").empty());
		// Waits up to about 10 seconds so that the stop comes after the answer has been applied,
		// when there is the most to let go of.
		for (int i = 0; i < 1000 && !log.any("Remote Description set"); i++)
			os_sleep_ms(10);
		ASSERT_TRUE(log.any("Remote Description set"));
		vek_output_stop(output);
		// Stopping alone must not destroy the object: the test still holds its reference until the
		// release below.
		EXPECT_EQ(WebRTCOutput::liveCount(), 1);
		vek_output_release(output);
		output = nullptr;
		vek_service_release(service);
		service = nullptr;
		/* The end of capture may still hold the output on its own thread:
		 * the last release then destroys it there. */
		for (int i = 0; i < 1000 && (WebRTCOutput::liveCount() != 0 || !helperPids().empty());
		     i++)
			os_sleep_ms(10);
		EXPECT_EQ(WebRTCOutput::liveCount(), 0);
		EXPECT_TRUE(helperPids().empty());
		/* The helper's stream went too (the answer's observer held it). */
		EXPECT_FALSE(log.any("stream still referenced at exit"));
	}
}

/* Lines of the statistics text that begin with `key`. */
int countLines(const std::string &text, const std::string &key)
{
	// A match counts only at the start of the text or right after a newline, so a key that ends a
	// longer name is passed over. With the key "a:", the lines "a:1", "ba:2" and "a:3" give 2.
	int n = 0;
	for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
		if (at == 0 || text[at - 1] == '\n')
			n++;
	return n;
}

/* aiortc has no VP9 (the peer takes the stream as VP8 and decodes nothing)
 * and declines simulcast, so both are checked in the sender's statistics. */
TEST_F(WebRTCPublish, VP9AndSimulcastShowInStatistics)
{
	struct Case {
		const char *codec, *mode, *extra;
		uint32_t width, height;
		// Expected number of packet count lines in the statistics, one for each encoded layer: 1
		// without simulcast and 3 with it.
		int videoObjects;
	} cases[] = {
	    {"VP9", "vp9-as-vp8", "", 320, 180, 1},
	    {"h264", "accept", R"(, "simulcast": true)", 640, 480, 3},
	    /* sizes whose layers would be odd: 852 / 4 = 213 wide; 1282 x 722
	     * halved is 641 x 361 */
	    {"h264", "accept", R"(, "simulcast": true)", 852, 480, 3},
	    {"h264", "accept", R"(, "simulcast": true)", 1282, 722, 3},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.codec);
		webrtc_test::SignalServer peer;
		ASSERT_TRUE(peer.start({"--mode", c.mode}));
		// Takes effect because video is null here: each round closes it at the end, so makeOutput
		// opens it with the new size.
		width = c.width;
		height = c.height;
		// One source serves all rounds. Creating it again would overwrite the pointer and lose the
		// first reference.
		if (!source)
			withVideoSource();
		makeOutput("webrtc_custom_output",
			   "{\"url\": \"ws://127.0.0.1:" + std::to_string(peer.port) +
			       "\", \"codec\": \"" + c.codec + "\"" + c.extra + "}");
		startFeeding();
		ASSERT_TRUE(vek_output_start(output));
		const std::string answer = peer.waitLine("answered ");
		EXPECT_NE(answer.find(std::string(c.codec == std::string("VP9") ? "VP9" : "H264")),
			  std::string::npos);
		/* Until every layer has sent something. */
		std::string text;
		// Up to 100 rounds of 200 ms. Each one asks for a new report, because the layers do not
		// all start sending at the same moment.
		for (int i = 0; i < 100; i++) {
			os_sleep_ms(200);
			vek_output_get_stats(output);
			text = vek_output_get_stats_list(output);
			if (countLines(text, "outbound_video_packets_sent:") == c.videoObjects &&
			    vek_output_get_video_bytes_sent(output) > 0)
				break;
		}
		EXPECT_EQ(countLines(text, "outbound_video_packets_sent:"), c.videoObjects) << text;
		EXPECT_GT(vek_output_get_video_bytes_sent(output), 0u) << text;
		// The feeder must be joined before video is closed below, as it locks frames of it.
		stopFeeding();
		vek_output_stop(output);
		vek_output_release(output);
		output = nullptr;
		vek_service_release(service);
		service = nullptr;
		video_output_close(video);
		video = nullptr;
	}
}

/* Against a helper that never gives a ring slot back and answers only the
 * first statistics request: the output's own drops are its dropped frames,
 * apart from the PLI count, and a report that never arrives keeps the
 * previous figures. */
TEST_F(WebRTCPublish, DropsApartFromPliAndAReportThatNeverArrives)
{
	// Must come before the output starts its helper. No signalling server runs in this test.
	WebRTCOutput::setHelperPath(VEK_FAKE_WEBRTC_HOST);
	withVideoSource();
	makeOutput("webrtc_custom_output", R"({"url": "ws://127.0.0.1:9"})");
	startFeeding();
	ASSERT_TRUE(vek_output_start(output));
	/* Eight slots fill, then every released frame is a drop. The drops
	 * go past the helper's PLI count first, so that the two figures
	 * cannot meet by chance. */
	for (int i = 0; i < 3000 && vek_output_get_frames_dropped(output) < 8; i++)
		os_sleep_ms(10);
	EXPECT_GE(vek_output_get_frames_dropped(output), 8);

	vek_output_get_stats(output);
	// The 7 and the 1000 come from the one report that the helper gives.
	EXPECT_EQ(vek_output_get_video_pli_count(output), 7);
	EXPECT_EQ(vek_output_get_video_bytes_sent(output), 1000u);
	// Copied into a string of its own, so that the comparison after the second request is with the
	// old text and not with a buffer that may have been rewritten.
	const std::string text = vek_output_get_stats_list(output);
	EXPECT_NE(text.find("outbound_video_pli_count:7\n"), std::string::npos) << text;
	// Still above 7 after the report, so the PLI count has not replaced the output's own drops.
	EXPECT_GT(vek_output_get_frames_dropped(output), 7);

	vek_output_get_stats(output); /* never answered: returns, keeps the figures */
	EXPECT_EQ(std::string(vek_output_get_stats_list(output)), text);
	EXPECT_EQ(vek_output_get_video_pli_count(output), 7);
}

} // namespace
