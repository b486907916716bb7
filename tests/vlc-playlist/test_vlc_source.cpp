/* The VLC source playing real clips: frames and audio, list steps, the end
 * of the list, metadata and the behaviours on (de)activation. */

#include "vlc_test.hpp"

#include <util/platform.h>

using namespace vlc_test;

namespace
{

// Asks the source through its get_metadata procedure. `set` tells whether tag_data was present at
// all, which the returned text cannot show, since absent and empty data both give "". The text is
// copied before the call data that supplied it is freed.
std::string metadata(vek_source_t *source, const char *tag, bool *set)
{
	calldata_t cd;
	calldata_init(&cd);
	calldata_set_string(&cd, "tag_id", tag);
	proc_handler_call(vek_source_get_proc_handler(source), "get_metadata", &cd);
	const char *text = nullptr;
	*set = calldata_get_string(&cd, "tag_data", &text);
	std::string out = text ? text : "";
	calldata_free(&cd);
	return out;
}

} // namespace

using VlcSource = VlcCore;

TEST_F(VlcSource, PlaysFramesAndAudioOfAPlaylist)
{
	// The clips differ in size, so the source's width tells which one is playing: 160 for the
	// first, 320 for the second.
	vek_source_t *source = create({clips().small, clips().large},
				      "\"playback_behavior\": \"always_play\", \"loop\": true");
	ASSERT_NE(source, nullptr);

	ASSERT_TRUE(wait_until(source, [&] { return frames().size() >= 8; }));
	const std::vector<FrameSeen> seen = frames();
	for (size_t i = 0; i < seen.size(); i++) {
		EXPECT_EQ(seen[i].width, 160u);
		EXPECT_EQ(seen[i].height, 120u);
		// Strictly greater is right because tick() does not record a frame again while its
		// timestamp stays the same.
		if (i > 0) {
			EXPECT_GT(seen[i].timestamp, seen[i - 1].timestamp);
		}
	}
	EXPECT_EQ(vek_source_media_get_state(source), VEK_MEDIA_STATE_PLAYING);

	/* a second of the core's audio: the 1 kHz tone, at the core's rate */
	ASSERT_TRUE(wait_until(source, [&] { return samples().size() >= core_rate; }));
	std::vector<float> audio = samples();
	// Keeps the last half second, 24000 samples at 48000 Hz, so that the start of playback does
	// not weigh on the measurement. The wait above guarantees at least 48000 samples, so the
	// offset cannot be negative.
	audio.erase(audio.begin(), audio.begin() + (std::ptrdiff_t)(audio.size() - core_rate / 2));
	EXPECT_GT(tone_share(audio, 1000.0, core_rate), 0.8);
	EXPECT_LT(tone_share(audio, 1000.0 * 44100.0 / core_rate, core_rate), 0.2);

	bool set = false;
	EXPECT_EQ(metadata(source, "title", &set), "First Clip");
	EXPECT_TRUE(set);

	vek_source_media_next(source);
	EXPECT_TRUE(wait_until(source, [&] { return vek_source_get_base_width(source) == 320u; }));
	EXPECT_EQ(vek_source_get_base_height(source), 240u);
	/* a clip without metadata: no data for a tag it lacks */
	EXPECT_EQ(metadata(source, "artist", &set), "");
	EXPECT_TRUE(set);
	/* libvlc names an untitled item by its file */
	EXPECT_EQ(metadata(source, "title", &set), "large.mkv");
	// A tag the source does not know leaves tag_data unset, whereas a known tag the clip lacks
	// sets it to an empty text.
	metadata(source, "no_such_tag", &set);
	EXPECT_FALSE(set);

	vek_source_media_previous(source);
	EXPECT_TRUE(wait_until(source, [&] { return vek_source_get_base_width(source) == 160u; }));
}

TEST_F(VlcSource, EndWithoutLoopReportsEndedAndClears)
{
	vek_source_t *source =
	    create({clips().small}, "\"playback_behavior\": \"always_play\", \"loop\": false");
	ASSERT_NE(source, nullptr);
	ASSERT_TRUE(wait_until(source, [&] { return !frames().empty(); }));
	ASSERT_TRUE(wait_until(source, [&] { return media_ended() >= 1; }));
	EXPECT_TRUE(wait_until(
	    source, [&] { return vek_source_media_get_state(source) == VEK_MEDIA_STATE_ENDED; }));
	FrameSeen frame;
	// Reaching the end must also take the last picture away, not leave it standing.
	EXPECT_FALSE(current_frame(source, &frame));
}

TEST_F(VlcSource, StopRestartFollowsActivation)
{
	vek_source_t *source = create({clips().small}, "\"playback_behavior\": \"stop_restart\"");
	ASSERT_NE(source, nullptr);
	// create() does not activate the source, so ticks alone must not bring any frame.
	for (int i = 0; i < 20; i++)
		tick(source);
	EXPECT_TRUE(frames().empty());

	vek_source_inc_active(source);
	ASSERT_TRUE(wait_until(source, [&] { return !frames().empty(); }));

	vek_source_dec_active(source);
	// Polled with ticks, as the stop may take effect some time after the deactivation.
	EXPECT_TRUE(wait_until(
	    source, [&] { return vek_source_media_get_state(source) == VEK_MEDIA_STATE_STOPPED; }));
	FrameSeen frame;
	EXPECT_FALSE(current_frame(source, &frame));

	// The recorded frames are not cleared between phases, so a restart shows only as growth beyond
	// this count.
	const size_t before = frames().size();
	vek_source_inc_active(source);
	EXPECT_TRUE(wait_until(source, [&] { return frames().size() > before + 3; }));
}

TEST_F(VlcSource, AlwaysPlayIgnoresActivation)
{
	vek_source_t *source = create({clips().small}, "\"playback_behavior\": \"always_play\"");
	ASSERT_NE(source, nullptr);
	// Frames arrive although nothing has activated the source yet.
	ASSERT_TRUE(wait_until(source, [&] { return !frames().empty(); }));

	vek_source_inc_active(source);
	tick(source);
	vek_source_dec_active(source);
	tick(source);
	// Counted after the deactivation, so the frames awaited next prove that playback went on
	// through it.
	const size_t before = frames().size();
	EXPECT_TRUE(wait_until(source, [&] { return frames().size() > before + 3; }));
	EXPECT_EQ(vek_source_media_get_state(source), VEK_MEDIA_STATE_PLAYING);
}

/* A library that is not there: the module loads, says so and offers no
 * kind. */
TEST(VlcMissing, ModuleLoadsWithoutTheLibrary)
{
	// A plain test instead of the fixture, whose SetUp initializes the module with the usual
	// library and demands that the kind exists. Here the name has to be replaced before
	// initialization, so startup and shutdown are done by hand.
	ASSERT_TRUE(vek_startup("en-US", nullptr, nullptr));
	{
		const std::string rundir = VEK_TEST_RUNDIR;
		const std::string bin = rundir + "/vek-plugins/vlc-playlist.so";
		// Opening the same path twice yields the same loaded library. The name set through this
		// handle is therefore the one vek_init_module sees, as long as the handle stays open.
		void *held = os_dlopen(bin.c_str());
		ASSERT_NE(held, nullptr);
		auto set_name = reinterpret_cast<void (*)(const char *)>(
		    os_dlsym(held, "vlc_playlist_set_library_name"));
		ASSERT_NE(set_name, nullptr);
		set_name("libvlc-not-installed.so.5");

		std::vector<std::string> lines;
		log_handler_t old_handler = nullptr;
		void *old_param = nullptr;
		base_get_log_handler(&old_handler, &old_param);
		// The lambda captures nothing, so that it converts to a plain function pointer, and it
		// reaches the vector through `param`. Only messages at LOG_INFO are kept, so the expected
		// line must come at exactly that level.
		base_set_log_handler(
		    [](int level, const char *format, va_list args, void *param) {
			    char text[1024];
			    vsnprintf(text, sizeof(text), format, args);
			    if (level == LOG_INFO)
				    static_cast<std::vector<std::string> *>(param)->push_back(text);
		    },
		    &lines);
		vek_module_t *module = nullptr;
		EXPECT_EQ(vek_open_module(&module, bin.c_str(),
					  (rundir + "/data/vek-plugins/vlc-playlist").c_str()),
			  MODULE_OPEN_SUCCESS);
		EXPECT_TRUE(vek_init_module(module));
		// Restored before `lines` goes out of scope. Otherwise a message logged during shutdown
		// would be written to a destroyed vector.
		base_set_log_handler(old_handler, old_param);

		EXPECT_NE(std::find(lines.begin(), lines.end(),
				    "[vlc-playlist]: Couldn't find VLC installation, VLC video "
				    "source disabled"),
			  lines.end());
		// No display name means that the kind was never registered, although initialization
		// reported success.
		EXPECT_EQ(vek_source_get_display_name("vlc_source"), nullptr);
		os_dlclose(held);
	}
	vek_shutdown();
}
