/* The media source of the loaded FFmpeg module in a running core (llvmpipe):
 * settings and sheet, media controls and states, procedures, missing files,
 * hotkeys, and an SRT input whose sender goes away and comes back. */

#include "media_clips.hpp"
#include "../support/free_port.hpp"
#include "source_gl_test.hpp"

#include <callback/calldata.h>
#include <callback/proc.h>
#include <vek-hotkeys.h>
#include <vek-internal.h>
#include <util/platform.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdarg>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace media_clips;
using namespace source_video_test;

namespace
{

/* Log lines as "level:text" while it lives. */
struct LogLines {
	std::mutex mutex;
	std::vector<std::string> lines;
	log_handler_t old_handler = nullptr;
	void *old_param = nullptr;

	static void handler(int level, const char *fmt, va_list args, void *p)
	{
		char buf[8192];
		vsnprintf(buf, sizeof(buf), fmt, args);
		auto *self = static_cast<LogLines *>(p);
		std::lock_guard<std::mutex> lock(self->mutex);
		self->lines.push_back(std::to_string(level) + ":" + buf);
	}
	LogLines()
	{
		base_get_log_handler(&old_handler, &old_param);
		base_set_log_handler(handler, this);
	}
	~LogLines() { base_set_log_handler(old_handler, old_param); }
	size_t count(int level, const std::string &text)
	{
		std::lock_guard<std::mutex> lock(mutex);
		return (size_t)std::count(lines.begin(), lines.end(),
					  std::to_string(level) + ":" + text);
	}
	std::string text()
	{
		std::lock_guard<std::mutex> lock(mutex);
		std::string all;
		for (const std::string &l : lines)
			all += l + "\n";
		return all;
	}
};

struct MediaSource : SourceGl {
	void SetUp() override
	{
		SourceGl::SetUp();
		const std::string rundir = VEK_TEST_RUNDIR;
		vek_module_t *module = nullptr;
		ASSERT_EQ(vek_open_module(&module, (rundir + "/vek-plugins/vek-ffmpeg.so").c_str(),
					  (rundir + "/data/vek-plugins/vek-ffmpeg").c_str()),
			  MODULE_OPEN_SUCCESS);
		ASSERT_TRUE(vek_init_module(module));
	}
	void TearDown() override
	{
		for (vek_source_t *s : sources)
			vek_source_release(s);
		SourceGl::TearDown();
	}

	vek_source_t *make(const char *json)
	{
		vek_data_t *settings = vek_data_create_from_json(json);
		vek_source_t *s = vek_source_create("ffmpeg_source", "media", settings, nullptr);
		vek_data_release(settings);
		sources.push_back(s);
		return s;
	}

	std::string local(const std::string &path, const char *extra = "")
	{
		return "{\"local_file\": \"" + path + "\"" + extra + "}";
	}

	/* Ticks until pred holds; false when it never does. */
	template <class Pred> bool tick_until(Pred pred)
	{
		for (int i = 0; i < 900; i++) {
			if (pred())
				return true;
			counter->wait_frames(1);
		}
		return pred();
	}

	std::vector<vek_source_t *> sources;
};

long long call_int(vek_source_t *s, const char *proc, const char *out)
{
	calldata_t cd = {};
	proc_handler_call(vek_source_get_proc_handler(s), proc, &cd);
	long long v = calldata_int(&cd, out);
	calldata_free(&cd);
	return v;
}

/* The ffmpeg tool in the background; interrupted (so it closes its peer
 * cleanly) and reaped when it goes. */
struct Sender {
	pid_t pid = -1;
	explicit Sender(const std::vector<std::string> &args)
	{
		std::vector<std::string> full = {"ffmpeg", "-nostdin", "-loglevel", "error"};
		full.insert(full.end(), args.begin(), args.end());
		std::vector<char *> argv;
		for (const std::string &a : full)
			argv.push_back(const_cast<char *>(a.c_str()));
		argv.push_back(nullptr);
		if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0)
			pid = -1;
	}
	~Sender() { stop(); }
	void stop()
	{
		if (pid <= 0)
			return;
		kill(pid, SIGINT);
		waitpid(pid, nullptr, 0);
		pid = -1;
	}
};

} // namespace

TEST_F(MediaSource, DefaultsAndSheet)
{
	vek_data_t *d = vek_get_source_defaults("ffmpeg_source");
	EXPECT_TRUE(vek_data_get_bool(d, "is_local_file"));
	EXPECT_FALSE(vek_data_get_bool(d, "looping"));
	EXPECT_TRUE(vek_data_get_bool(d, "restart_on_activate"));
	EXPECT_EQ(vek_data_get_int(d, "buffering_mb"), 2);
	EXPECT_EQ(vek_data_get_int(d, "reconnect_delay_sec"), 10);
	EXPECT_FALSE(vek_data_get_bool(d, "hw_decode"));
	EXPECT_TRUE(vek_data_get_bool(d, "clear_on_media_end"));
	EXPECT_FALSE(vek_data_get_bool(d, "close_when_inactive"));
	EXPECT_EQ(vek_data_get_int(d, "speed_percent"), 100);
	EXPECT_EQ(vek_data_get_int(d, "color_range"), 0);
	EXPECT_FALSE(vek_data_get_bool(d, "linear_alpha"));
	EXPECT_FALSE(vek_data_get_bool(d, "seekable"));

	vek_properties_t *props = vek_get_source_properties("ffmpeg_source");
	EXPECT_EQ(vek_properties_get_flags(props) & VEK_PROPERTIES_DEFER_UPDATE,
		  (uint32_t)VEK_PROPERTIES_DEFER_UPDATE);
	std::vector<std::string> names;
	vek_property_t *p = vek_properties_first(props);
	do {
		names.push_back(vek_property_name(p));
	} while (vek_property_next(&p));
	const std::vector<std::string> order = {
	    "is_local_file",       "local_file",          "looping",
	    "restart_on_activate", "buffering_mb",        "input",
	    "input_format",        "reconnect_delay_sec", "hw_decode",
	    "clear_on_media_end",  "close_when_inactive", "speed_percent",
	    "color_range",         "linear_alpha",        "seekable",
	    "ffmpeg_options"};
	EXPECT_EQ(names, order);

	const char *local_only[] = {"local_file", "looping", "speed_percent"};
	const char *network_only[] = {"input", "input_format", "buffering_mb", "seekable",
				      "reconnect_delay_sec"};
	for (bool is_local : {false, true}) {
		vek_data_set_bool(d, "is_local_file", is_local);
		EXPECT_TRUE(vek_property_modified(vek_properties_get(props, "is_local_file"), d));
		for (const char *n : local_only)
			EXPECT_EQ(vek_property_visible(vek_properties_get(props, n)), is_local)
			    << n;
		for (const char *n : network_only)
			EXPECT_EQ(vek_property_visible(vek_properties_get(props, n)), !is_local)
			    << n;
		EXPECT_TRUE(vek_property_visible(vek_properties_get(props, "hw_decode")));
	}
	vek_properties_destroy(props);
	vek_data_release(d);
}

/* Controls map onto the engine: playing 1, paused 4, stopped 5, and ended 6
 * once the engine's rewind reports back. */
TEST_F(MediaSource, MediaStates)
{
	vek_source_t *s = make(local(luma_clip(), ", \"restart_on_activate\": false").c_str());
	EXPECT_EQ(vek_source_media_get_state(s), VEK_MEDIA_STATE_PLAYING);
	ASSERT_TRUE(tick_until([&] { return vek_source_media_get_duration(s) != 0; }));
	EXPECT_EQ(vek_source_media_get_duration(s), 2000);
	vek_source_media_play_pause(s, true);
	EXPECT_EQ(vek_source_media_get_state(s), VEK_MEDIA_STATE_PAUSED);
	vek_source_media_play_pause(s, false);
	EXPECT_EQ(vek_source_media_get_state(s), VEK_MEDIA_STATE_PLAYING);
	vek_source_media_stop(s);
	EXPECT_EQ(vek_source_media_get_state(s), VEK_MEDIA_STATE_STOPPED);
	EXPECT_TRUE(
	    tick_until([&] { return vek_source_media_get_state(s) == VEK_MEDIA_STATE_ENDED; }));
}

/* "srt" and "rist" inputs are read as MPEG-TS and the format is saved; a
 * "rist" input starts at once instead of waiting for activation: it is
 * playing, or already ended when the engine gave up on the closed port
 * first. Speeds outside 1..200 are put back to 100 before the engine sees
 * them. */
TEST_F(MediaSource, NetworkInputSettings)
{
	struct Case {
		const char *input;
		const char *format;
		bool started;
	} cases[] = {
	    {"srt://127.0.0.1:9?mode=caller", "mpegts", false},
	    {"RIST://127.0.0.1:9", "mpegts", true},
	    {"udp://127.0.0.1:9", "", false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.input);
		std::string json = std::string("{\"is_local_file\": false, \"input\": \"") +
				   c.input +
				   "\", \"close_when_inactive\": true, \"reconnect_delay_sec\": 0}";
		vek_source_t *s = make(json.c_str());
		vek_data_t *settings = vek_source_get_settings(s);
		EXPECT_STREQ(vek_data_get_string(settings, "input_format"), c.format);
		vek_data_release(settings);
		const enum vek_media_state state = vek_source_media_get_state(s);
		if (c.started) {
			EXPECT_TRUE(state == VEK_MEDIA_STATE_PLAYING || state == VEK_MEDIA_STATE_ENDED)
			    << state;
		} else {
			EXPECT_EQ(state, VEK_MEDIA_STATE_NONE);
		}
	}
}

/* Closed while inactive: nothing is open until the source becomes active. */
TEST_F(MediaSource, CloseWhenInactiveOpensOnActivation)
{
	vek_source_t *s = make(local(luma_clip(), ", \"close_when_inactive\": true").c_str());
	EXPECT_EQ(call_int(s, "get_duration", "duration"), 0);
	vek_source_inc_active(s);
	EXPECT_TRUE(tick_until([&] { return call_int(s, "get_duration", "duration") != 0; }));
	EXPECT_EQ(call_int(s, "get_duration", "duration"), 2000000000LL);
	vek_source_dec_active(s);
}

/* Frame counts: the container's, an estimate from rate and duration, and a
 * warning for a file without video. */
TEST_F(MediaSource, FrameCountProcedure)
{
	const std::string mkv =
	    clip("count.mkv",
		 {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=10:d=1.5", "-c:v", "ffv1", "{}"});
	const std::string wav = clip(
	    "tone.wav", {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:d=0.5", "{}"});
	LogLines log;
	struct Case {
		std::string path;
		long long frames;
	} cases[] = {{luma_clip(), 20}, {mkv, 15}, {wav, 0}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.path);
		vek_source_t *s = make(local(c.path, ", \"restart_on_activate\": false").c_str());
		/* A position exists once the input is open and decoding. */
		ASSERT_TRUE(tick_until([&] { return vek_source_media_get_time(s) > 0; }));
		EXPECT_EQ(call_int(s, "get_nb_frames", "num_frames"), c.frames);
	}
	EXPECT_EQ(log.count(LOG_WARNING, "[Media Source 'media']: Getting number of frames failed: "
					 "No video stream in media file!"),
		  1u);
	EXPECT_EQ(log.count(LOG_DEBUG, "[Media Source 'media']: nb_frames not set, estimating "
				       "using frame rate and duration"),
		  1u)
	    << log.text();
}

TEST_F(MediaSource, MissingFileAndFixUp)
{
	vek_source_t *s = make(local("/nonexistent/gone.mov").c_str());
	vek_missing_files_t *files = vek_source_get_missing_files(s);
	ASSERT_EQ(vek_missing_files_count(files), 1u);
	vek_missing_file_t *file = vek_missing_files_get_file(files, 0);
	EXPECT_STREQ(vek_missing_file_get_path(file), "/nonexistent/gone.mov");
	vek_missing_file_issue_callback(file, luma_clip().c_str());
	vek_missing_files_destroy(files);

	vek_data_t *settings = vek_source_get_settings(s);
	EXPECT_EQ(vek_data_get_string(settings, "local_file"), luma_clip());
	vek_data_release(settings);
	/* The core applies a video source's update on its next tick. */
	EXPECT_TRUE(tick_until([&] {
		vek_missing_files_t *now = vek_source_get_missing_files(s);
		size_t n = vek_missing_files_count(now);
		vek_missing_files_destroy(now);
		return n == 0;
	}));
}

/* The hotkeys act only while the source is showing. */
TEST_F(MediaSource, HotkeysOnlyWhileShowing)
{
	vek_source_t *s = make(local(luma_clip(), ", \"restart_on_activate\": false").c_str());
	std::map<std::string, vek_hotkey_id> ids;
	vek_enum_hotkeys(
	    [](void *data, vek_hotkey_id id, vek_hotkey_t *key) {
		    (*static_cast<std::map<std::string, vek_hotkey_id> *>(
			data))[vek_hotkey_get_name(key)] = id;
		    return true;
	    },
	    &ids);
	for (const char *name :
	     {"MediaSource.Restart", "MediaSource.Play", "MediaSource.Pause", "MediaSource.Stop"})
		ASSERT_TRUE(ids.count(name)) << name;

	vek_hotkey_enable_callback_rerouting(true);
	vek_hotkey_trigger_routed_callback(ids["MediaSource.Pause"], true);
	EXPECT_EQ(vek_source_media_get_state(s), VEK_MEDIA_STATE_PLAYING);
	vek_hotkey_trigger_routed_callback(ids["MediaSource.Stop"], true);
	EXPECT_EQ(vek_source_media_get_state(s), VEK_MEDIA_STATE_PLAYING);

	vek_source_inc_showing(s);
	vek_hotkey_trigger_routed_callback(ids["MediaSource.Pause"], false);
	EXPECT_EQ(vek_source_media_get_state(s), VEK_MEDIA_STATE_PLAYING);
	vek_hotkey_trigger_routed_callback(ids["MediaSource.Pause"], true);
	EXPECT_EQ(vek_source_media_get_state(s), VEK_MEDIA_STATE_PAUSED);
	vek_hotkey_trigger_routed_callback(ids["MediaSource.Pause"], false);
	vek_hotkey_trigger_routed_callback(ids["MediaSource.Play"], true);
	EXPECT_EQ(vek_source_media_get_state(s), VEK_MEDIA_STATE_PLAYING);
	vek_hotkey_trigger_routed_callback(ids["MediaSource.Play"], false);
	vek_hotkey_trigger_routed_callback(ids["MediaSource.Stop"], true);
	EXPECT_EQ(vek_source_media_get_state(s), VEK_MEDIA_STATE_STOPPED);
	vek_hotkey_trigger_routed_callback(ids["MediaSource.Restart"], true);
	EXPECT_EQ(vek_source_media_get_state(s), VEK_MEDIA_STATE_PLAYING);
	vek_source_dec_showing(s);
	vek_hotkey_enable_callback_rerouting(false);
}

/* An SRT sender that goes away is reported once, its return once; the
 * passphrase never reaches the log. */
TEST_F(MediaSource, SrtReconnect)
{
	const int port = free_loopback_port();
	const std::string passphrase = "sesame-open-0123";
	const std::string url = "srt://127.0.0.1:" + std::to_string(port);
	const std::vector<std::string> send = {
	    "-re",       "-stream_loop",
	    "-1",        "-i",
	    luma_clip(), "-c:v",
	    "libx264",   "-preset",
	    "ultrafast", "-g",
	    "10",        "-c:a",
	    "aac",       "-f",
	    "mpegts",    url + "?mode=listener&passphrase=" + passphrase};
	LogLines log;
	auto sender = std::make_unique<Sender>(send);

	const std::string json = "{\"is_local_file\": false, \"input\": \"" + url +
				 "?mode=caller&passphrase=" + passphrase +
				 "\", \"restart_on_activate\": false, \"reconnect_delay_sec\": 1}";
	vek_source_t *s = make(json.c_str());
	ASSERT_TRUE(tick_until([&] { return vek_source_get_base_width(s) == 64; }));

	const std::string disconnected = "[Media Source 'media']: Disconnected. Reconnecting...";
	const std::string reconnected = "[Media Source 'media']: Reconnected.";
	/* The first connect may have raced the sender's start and been retried. */
	const size_t lost = log.count(LOG_WARNING, disconnected);
	const size_t back = log.count(LOG_INFO, reconnected);
	sender->stop();
	ASSERT_TRUE(tick_until([&] { return log.count(LOG_WARNING, disconnected) == lost + 1; }));
	/* Let at least one reconnect attempt fail while the sender is away. */
	os_sleep_ms(2500);
	sender = std::make_unique<Sender>(send);
	ASSERT_TRUE(tick_until([&] { return log.count(LOG_INFO, reconnected) == back + 1; }));
	EXPECT_EQ(log.count(LOG_WARNING, disconnected), lost + 1);
	EXPECT_EQ(log.text().find(passphrase), std::string::npos);
	EXPECT_NE(log.text().find("passphrase=********"), std::string::npos);
}

/* A network input that cannot connect starts its reconnect thread; switching
 * the source to a local file and destroying it joins that thread, so nothing
 * wakes on a freed record (the address checker would see it). */
TEST_F(MediaSource, ReconnectThreadEndsWithTheSource)
{
	LogLines log;
	const std::string url = "tcp://127.0.0.1:" + std::to_string(free_loopback_port());
	const std::string json = "{\"is_local_file\": false, \"input\": \"" + url +
				 "\", \"restart_on_activate\": false, \"reconnect_delay_sec\": 1}";
	vek_source_t *s = make(json.c_str());
	ASSERT_TRUE(tick_until([&] {
		return log.count(LOG_WARNING,
				 "[Media Source 'media']: Disconnected. Reconnecting...") == 1;
	}));
	vek_data_t *settings = vek_data_create_from_json(local(luma_clip()).c_str());
	vek_source_update(s, settings);
	vek_data_release(settings);
	counter->wait_frames(2);
	sources.clear();
	vek_source_release(s);
	/* Past the delay: a thread left behind would wake now. */
	os_sleep_ms(1500);
	EXPECT_EQ(log.count(LOG_WARNING, "[Media Source 'media']: Disconnected. Reconnecting..."),
		  1u);
}
