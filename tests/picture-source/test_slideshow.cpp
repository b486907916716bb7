/* The slideshow with three pictures of distinct colours: the slide period,
 * the end of the show, stop and play, random order, manual steps by
 * hotkey, folders and the custom size. Time moves only when the test
 * ticks: the transitions read the same clock. */

#include "picture_test.hpp"

#include <vek-internal.h>

#include <chrono>
#include <thread>

using namespace picture_test;

namespace
{

class SlideShow : public PictureCore
{
      protected:
	void SetUp() override
	{
		PictureCore::SetUp();
		if (HasFatalFailure())
			return;
		use_transition_kinds();
		transition_set_test_clock(clock);
		dir = image_test::test_dir("slideshow");
		r = write_png(dir, "r.png", 8, 8, red);
		g = write_png(dir, "g.png", 8, 8, green);
		b = write_png(dir, "b.png", 8, 8, blue);
	}

	void TearDown() override
	{
		if (show)
			signal_handler_disconnect(vek_source_get_signal_handler(show),
						  "media_ended", count_ended, &ended);
		PictureCore::TearDown();
		transition_set_test_clock(0);
	}

	static void count_ended(void *param, calldata_t *) { ++*static_cast<int *>(param); }

	/* A slideshow of those files; its settings apply at the first tick. */
	vek_source_t *make(const std::vector<std::string> &files, const std::string &extra)
	{
		std::string json = "{\"files\": [";
		for (size_t i = 0; i < files.size(); i++)
			json += (i ? ", " : "") + std::string("{\"value\": \"") + files[i] + "\"}";
		json += "]" + (extra.empty() ? std::string() : ", " + extra) + "}";
		show = create("slideshow", "show", json.c_str());
		if (show) {
			signal_handler_connect(vek_source_get_signal_handler(show), "media_ended",
					       count_ended, &ended);
			step(0.0f);
		}
		return show;
	}

	/* The slideshow and its tree tick once as the graphics thread would,
	 * after the clock moved on. */
	void step(float seconds)
	{
		clock += (uint64_t)llround(seconds * 1e9);
		transition_set_test_clock(clock);
		tick(show, seconds);
		std::vector<vek_source_t *> tree;
		vek_source_enum_active_tree(
		    show,
		    [](vek_source_t *, vek_source_t *child, void *param) {
			    static_cast<std::vector<vek_source_t *> *>(param)->push_back(child);
		    },
		    &tree);
		vek_enter_graphics();
		for (vek_source_t *child : tree)
			vek_source_video_tick(child, seconds);
		vek_leave_graphics();

		/* a frame: drawing ends the video side of a finished run and
		 * the audio pass ends the rest, as the core's threads would */
		render(show, 8, 8);
		if (vek_source_t *tr = transition()) {
			struct vek_source_audio_mix mix = {};
			uint64_t ts = 0;
			vek_transition_audio_render(tr, &ts, &mix, 1, 2, 48000, nullptr, nullptr);
		}
	}

	vek_source_t *transition()
	{
		vek_source_t *found = nullptr;
		vek_source_enum_active_sources(
		    show,
		    [](vek_source_t *, vek_source_t *child, void *param) {
			    *static_cast<vek_source_t **>(param) = child;
		    },
		    &found);
		return found;
	}

	/* The file name of the picture the show is on or going to; "" for
	 * none. */
	std::string current()
	{
		vek_source_t *picture = vek_transition_get_active_source(transition());
		if (!picture)
			return "";
		vek_data_t *settings = vek_source_get_settings(picture);
		const std::string file = fs::path(vek_data_get_string(settings, "file")).filename();
		vek_data_release(settings);
		vek_source_release(picture);
		return file;
	}

	Rgba drawn() { return render(show, 8, 8).at(4, 4); }

	/* Presses the key once all earlier presses were released by the
	 * hotkey thread's poll. */
	void press(vek_key_t key)
	{
		for (int i = 0; i < 2000; i++) {
			pthread_mutex_lock(&vek->hotkeys.mutex);
			bool held = false;
			for (size_t k = 0; k < vek->hotkeys.bindings.num; k++)
				held = held || vek->hotkeys.bindings.array[k].pressed;
			pthread_mutex_unlock(&vek->hotkeys.mutex);
			if (!held)
				break;
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
		vek_hotkey_inject_event({0, key}, true);
	}

	uint64_t clock = 1000000000000ull;
	fs::path dir;
	std::string r, g, b;
	vek_source_t *show = nullptr;
	int ended = 0;
};

} // namespace

TEST_F(SlideShow, SlidePeriodSetsTheSteps)
{
	/* cut: at least 50 ms; others: at least 100 ms plus the transition */
	const struct {
		const char *transition;
		int slide_time, speed;
		float before, after;
	} cases[] = {
	    {"cut", 20, 700, 0.049f, 0.002f},
	    {"fade", 8000, 700, 8.69f, 0.02f},
	    {"fade", 20, 30, 0.129f, 0.002f},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.transition) + " " + std::to_string(c.slide_time));
		make({r, g, b}, "\"transition\": \"" + std::string(c.transition) +
				    "\", \"slide_time\": " + std::to_string(c.slide_time) +
				    ", \"transition_speed\": " + std::to_string(c.speed));
		ASSERT_NE(show, nullptr);
		EXPECT_EQ(current(), "r.png");
		step(c.before);
		EXPECT_EQ(current(), "r.png");
		step(c.after);
		EXPECT_EQ(current(), "g.png");
		EXPECT_EQ(vek_source_media_get_state(show), VEK_MEDIA_STATE_PLAYING);
	}
}

TEST_F(SlideShow, CutStepsThroughTheColoursAndLoops)
{
	make({r, g, b}, "\"transition\": \"cut\", \"slide_time\": 20");
	ASSERT_NE(show, nullptr);
	EXPECT_EQ(vek_source_get_width(show), 8u);
	EXPECT_TRUE(near(drawn(), red));
	for (const Rgba &want : {green, blue, red, green}) {
		step(0.06f);
		EXPECT_TRUE(near(drawn(), want));
	}
}

TEST_F(SlideShow, EndOfTheShowWithoutLoop)
{
	for (bool hide : {true, false}) {
		SCOPED_TRACE(hide ? "hide" : "stay");
		ended = 0;
		make({r, g, b}, std::string("\"transition\": \"cut\", \"slide_time\": 20, "
					    "\"loop\": false, \"hide\": ") +
				    (hide ? "true" : "false"));
		ASSERT_NE(show, nullptr);
		step(0.06f);
		step(0.06f);
		EXPECT_EQ(current(), "b.png");
		step(0.06f);
		step(0.06f);
		if (hide) {
			EXPECT_EQ(current(), "");
			EXPECT_TRUE(near(drawn(), {0, 0, 0, 0}));
			EXPECT_EQ(vek_source_media_get_state(show), VEK_MEDIA_STATE_ENDED);
			EXPECT_EQ(ended, 1);
		} else {
			EXPECT_EQ(current(), "b.png");
			EXPECT_TRUE(near(drawn(), blue));
			EXPECT_EQ(vek_source_media_get_state(show), VEK_MEDIA_STATE_PLAYING);
			EXPECT_EQ(ended, 0);
		}
		signal_handler_disconnect(vek_source_get_signal_handler(show), "media_ended",
					  count_ended, &ended);
	}
}

TEST_F(SlideShow, StopFadesOutAndPlayStartsOver)
{
	make({r, g, b}, "\"transition\": \"fade\", \"slide_time\": 1000, "
			"\"transition_speed\": 100");
	ASSERT_NE(show, nullptr);
	step(1.15f);
	EXPECT_EQ(current(), "g.png");
	step(0.15f);
	EXPECT_TRUE(near(drawn(), green));

	vek_source_media_stop(show);
	EXPECT_EQ(vek_source_media_get_state(show), VEK_MEDIA_STATE_STOPPED);
	EXPECT_EQ(ended, 1);
	EXPECT_EQ(current(), "");
	step(0.05f);
	/* half way through the fade to nothing: green at half strength */
	const Rgba half = drawn();
	EXPECT_GT(half.g, 30);
	EXPECT_LT(half.g, 225);
	EXPECT_LE(half.r + half.b, 4);
	step(1.0f);
	EXPECT_TRUE(near(drawn(), {0, 0, 0, 0}));
	step(5.0f);
	EXPECT_EQ(current(), "");

	vek_source_media_play_pause(show, false);
	EXPECT_EQ(vek_source_media_get_state(show), VEK_MEDIA_STATE_PLAYING);
	EXPECT_EQ(current(), "r.png");
	step(0.15f);
	EXPECT_TRUE(near(drawn(), red));
}

TEST_F(SlideShow, RandomOrderAlternatesBetweenTwo)
{
	make({r, g}, "\"transition\": \"cut\", \"slide_time\": 20, \"randomize\": true");
	ASSERT_NE(show, nullptr);
	std::string last = current();
	for (int i = 0; i < 8; i++) {
		step(0.06f);
		const std::string now = current();
		EXPECT_NE(now, last);
		last = now;
	}

	make({b}, "\"transition\": \"cut\", \"slide_time\": 20, \"randomize\": true");
	ASSERT_NE(show, nullptr);
	for (int i = 0; i < 3; i++) {
		step(0.06f);
		EXPECT_EQ(current(), "b.png");
	}
}

TEST_F(SlideShow, StepHotkeysWorkOnlyInManualMode)
{
	make({r, g, b}, "\"transition\": \"cut\", \"slide_time\": 100000");
	ASSERT_NE(show, nullptr);
	vek_data_t *bindings = vek_data_create_from_json(
	    R"({"SlideShow.NextSlide": [{"key": "VEK_KEY_N"}],
	        "SlideShow.PreviousSlide": [{"key": "VEK_KEY_P"}]})");
	vek_hotkeys_load_source(show, bindings);
	vek_data_release(bindings);
	vek_source_inc_showing(show);
	step(1.0f);

	press(VEK_KEY_N);
	EXPECT_EQ(current(), "r.png");

	/* pausing switches to manual steps */
	vek_source_media_play_pause(show, true);
	EXPECT_EQ(vek_source_media_get_state(show), VEK_MEDIA_STATE_PAUSED);
	press(VEK_KEY_N);
	EXPECT_EQ(current(), "g.png");
	step(1.0f);
	EXPECT_TRUE(near(drawn(), green));
	press(VEK_KEY_P);
	EXPECT_EQ(current(), "r.png");
	step(1.0f);
	press(VEK_KEY_P);
	EXPECT_EQ(current(), "b.png");

	/* a step waits for the running transition */
	press(VEK_KEY_N);
	EXPECT_EQ(current(), "b.png");
	vek_source_dec_showing(show);
}

TEST_F(SlideShow, FolderListsOnlyPictures)
{
	const fs::path folder = dir / "folder";
	fs::create_directories(folder / "sub.png");
	fs::copy_file(r, folder / "a.PNG");
	fs::copy_file(g, folder / "b.webp");
	make({folder.string()}, "\"transition\": \"cut\", \"slide_time\": 20");
	ASSERT_NE(show, nullptr);
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(current(), "a.PNG");
		step(0.06f);
	}
	EXPECT_TRUE(near(drawn(), red));
}

TEST_F(SlideShow, CustomSize)
{
	const std::string wide = write_png(dir, "wide.png", 1000, 600, red);
	const std::string tall = write_png(dir, "tall.png", 400, 1000, green);
	const struct {
		const char *text;
		uint32_t width, height;
	} cases[] = {
	    {"16:9", 1777, 1000}, {"640x480", 640, 480},     {"16:0", 1000, 1000},
	    {"0:9", 1000, 1000},  {"0x480", 1000, 1000},     {"-640x480", 1000, 1000},
	    {"abc", 1000, 1000},  {"Automatic", 1000, 1000},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		make({wide, tall}, std::string("\"use_custom_size\": \"") + c.text + "\"");
		ASSERT_NE(show, nullptr);
		EXPECT_EQ(vek_source_get_width(show), c.width);
		EXPECT_EQ(vek_source_get_height(show), c.height);
	}

	/* no pictures: nothing to take a ratio of */
	make({}, "\"use_custom_size\": \"16:9\"");
	ASSERT_NE(show, nullptr);
	EXPECT_EQ(vek_source_get_width(show), 0u);
	EXPECT_EQ(vek_source_get_height(show), 0u);
}

/* A slideshow still held when the core shuts down releases its transition
 * and its pictures itself, before any of them is destroyed. In a child
 * process: the fault was a crash. */
TEST_F(SlideShow, HeldAtShutDownReleasesItsOwnSources)
{
	make({r, g, b}, "\"transition\": \"fade\", \"slide_time\": 20");
	ASSERT_NE(show, nullptr);
	step(0.05f);
	ASSERT_NE(transition(), nullptr);

	/* the show, its transition and its three pictures */
	video_test::expect_shutdown_in_child(gate, log, "\t5 source(s) were remaining");
}
