/* The stinger with the FFmpeg module's media source playing clips the
 * ffmpeg tool makes: what a start measures, the volumes of both fade
 * styles with the stinger's own audio, missing files, and at 1280x720 the
 * picture with and without a track matte. The stinger clips hold one
 * picture throughout, so whichever frame is shown says the same. */

#include "transitions_test.hpp"

#include "../vek-ffmpeg/media_clips.hpp"

#include <callback/calldata.h>
#include <callback/proc.h>
#include <callback/signal.h>
#include <util/platform.h>

#include <atomic>
#include <functional>
#include <thread>

using namespace transitions_test;
using media_clips::clip;

namespace
{

constexpr Rgba8 stinger_green = {0, 200, 0, 255};

/* 160x180 at 2 fps for a minute, lossless with alpha: the top half opaque
 * green, the bottom half transparent. */
const char *const colour_part = "color=c=0x00C800:s=160x90:r=2:d=60,format=rgba[ct];"
				"color=c=black@0:s=160x90:r=2:d=60,format=rgba[cb];"
				"[ct][cb]vstack,format=rgba";
/* The matte beside it: white on the left, black on the right. */
const char *const matte_part = "color=c=white:s=80x180:r=2:d=60,format=rgba[mw];"
			       "color=c=black:s=80x180:r=2:d=60,format=rgba[mk];"
			       "[mw][mk]hstack,format=rgba";

std::string still_clip(const std::string &name, const std::string &graph)
{
	return clip(name, {"-filter_complex", graph + "[v]", "-map", "[v]", "-c:v", "png", "{}"});
}

std::string colour_clip()
{
	return still_clip("colour.mov", colour_part);
}

std::string matte_clip()
{
	return still_clip("matte.mov", matte_part);
}

/* Without a matte: green on the left half, transparent on the right. */
std::string half_clip()
{
	return still_clip("half.mov", "color=c=0x00C800:s=80x180:r=2:d=60,format=rgba[l];"
				      "color=c=black@0:s=80x180:r=2:d=60,format=rgba[r];"
				      "[l][r]hstack,format=rgba");
}

std::string packed_clip(bool vertical)
{
	const std::string graph = std::string(colour_part) + "[c];" + matte_part + "[m];[c][m]" +
				  (vertical ? "vstack" : "hstack") + ",format=rgba";
	return still_clip(vertical ? "packed_v.mov" : "packed_h.mov", graph);
}

/* 10 fps with the frame count in the container: 2 s is 20 frames. */
std::string timed_clip(int seconds)
{
	const std::string d = std::to_string(seconds);
	return clip("timed" + d + ".mov", {"-f", "lavfi", "-i", "testsrc2=s=64x36:r=10:d=" + d,
					   "-c:v", "ffv1", "-g", "1", "{}"});
}

std::string json_text(const std::string &text)
{
	return "\"" + text + "\"";
}

long long call_int(vek_source_t *s, const char *proc, const char *out)
{
	calldata_t cd = {};
	proc_handler_call(vek_source_get_proc_handler(s), proc, &cd);
	const long long v = calldata_int(&cd, out);
	calldata_free(&cd);
	return v;
}

class Stinger : public TransitionsGl
{
      protected:
	void SetUp() override
	{
		TransitionsGl::SetUp();
		vek_module_t *module = nullptr;
		ASSERT_EQ(vek_open_module(&module, rundir_path("vek-plugins/vek-ffmpeg.so").c_str(),
					  rundir_path("data/vek-plugins/vek-ffmpeg").c_str()),
			  MODULE_OPEN_SUCCESS);
		ASSERT_TRUE(vek_init_module(module));
		a = make_side("a", abgr_a);
		b = make_side("b", abgr_b);
		owned.push_back(a);
		owned.push_back(b);
	}

	void TearDown() override
	{
		for (vek_source_t *tr : activated)
			vek_source_dec_active(tr);
		TransitionsGl::TearDown();
	}

	vek_source_t *stinger(const std::string &json)
	{
		vek_source_t *tr = make_transition("vek_stinger_transition", json.c_str());
		EXPECT_NE(vek_obj_get_data(tr), nullptr);
		return tr;
	}

	/* The media sources it holds: the stinger, then the matte. */
	static std::vector<vek_source_t *> children(vek_source_t *tr)
	{
		std::vector<vek_source_t *> out;
		tr->info.enum_all_sources(
		    tr->context.data,
		    [](vek_source_t *, vek_source_t *child, void *p) {
			    static_cast<std::vector<vek_source_t *> *>(p)->push_back(child);
		    },
		    &out);
		return out;
	}

	/* Until the media source has opened its file (the engine opens on a
	 * thread of its own). */
	static bool wait_opened(vek_source_t *media)
	{
		for (int i = 0; i < 6000; i++) {
			if (call_int(media, "get_duration", "duration") > 0)
				return true;
			os_sleep_ms(10);
		}
		return false;
	}

	/* Ticks the source as the graphics thread would, the frame time
	 * following the clock the engine times its frames by, until it has a
	 * picture. */
	bool wait_picture(vek_source_t *media)
	{
		for (int i = 0; i < 6000; i++) {
			__atomic_store_n(&vek->video.video_time, os_gettime_ns(), __ATOMIC_RELAXED);
			tick(media);
			if (vek_source_get_width(media) && vek_source_get_height(media))
				return true;
			os_sleep_ms(10);
		}
		return false;
	}

	/* Shown in the program, so that starting activates the media. */
	void activate(vek_source_t *tr)
	{
		vek_source_inc_active(tr);
		activated.push_back(tr);
	}

	/* A manual transition from A to B at progress t, the media measured
	 * after its files opened. */
	void start_at(vek_source_t *tr, float t)
	{
		for (vek_source_t *media : children(tr))
			ASSERT_TRUE(wait_opened(media));
		vek_transition_set(tr, a);
		ASSERT_TRUE(vek_transition_start(tr, VEK_TRANSITION_MODE_MANUAL, 0, b));
		set_time(tr, t);
	}

	void set_time(vek_source_t *tr, float t)
	{
		vek_transition_set_manual_time(tr, t);
		tick(tr);
	}

	vek_source_t *a = nullptr, *b = nullptr;
	std::vector<vek_source_t *> activated;
};

/* ------------------------------------------------------------------------- */
/* Measuring at the start */

class StingerMeasure : public Stinger
{
      protected:
	void SetUp() override
	{
		Stinger::SetUp();
		for (size_t m = 0; m < MAX_AUDIO_MIXES; m++)
			for (size_t c = 0; c < MAX_AUDIO_CHANNELS; c++)
				mix.output[m].data[c] =
				    storage.data() +
				    (m * MAX_AUDIO_CHANNELS + c) * AUDIO_OUTPUT_FRAMES;
	}

	/* The audio of side A under fade-out/fade-in at a progress before every
	 * possible point gives the point back: volume 1 - t / point. */
	float measured_point(vek_source_t *tr, vek_source_t *side_a, vek_source_t *side_b)
	{
		constexpr float t = 0.0005f;
		vek_transition_set_manual_time(tr, t);
		vek_enter_graphics();
		vek_source_video_tick(tr, 0.0f);
		vek_leave_graphics();
		set_side_audio(side_a, 2000000, {1.0f, 0.0f});
		set_side_audio(side_b, 2000000, {0.0f, 1.0f});
		for (vek_source_t *media : children(tr))
			media->audio_pending = true;
		std::fill(storage.begin(), storage.end(), 0.0f);
		uint64_t ts = 0;
		EXPECT_TRUE(tr->info.audio_render(tr->context.data, &ts, &mix, 0x1, 2, 48000));
		return t / (1.0f - mix.output[0].data[0][0]);
	}

	std::vector<float> storage =
	    std::vector<float>(MAX_AUDIO_MIXES * MAX_AUDIO_CHANNELS * AUDIO_OUTPUT_FRAMES);
	struct vek_source_audio_mix mix = {};
};

TEST_F(StingerMeasure, DurationAndPointFromTheFile)
{
	const std::string two = timed_clip(2), three = timed_clip(3), one = timed_clip(1);
	const std::string missing = media_clips::clip_dir() + "/not-there.mov";
	auto matte_json = [&](const std::string &matte) {
		return ", \"track_matte_enabled\": true, \"track_matte_layout\": 2, "
		       "\"track_matte_path\": " +
		       json_text(matte);
	};
	struct Row {
		std::string path;
		int tp_type, point;
		std::string extra;
		uint32_t fixed_ms;
		float fraction;
	};
	const Row rows[] = {
	    {two, 0, 1500, "", 2250, 1500.0f / 2250.0f},
	    {two, 1, 10, "", 2250, 0.5f},
	    /* past the end, and at the very start */
	    {two, 1, 30, "", 2250, 0.999f},
	    {two, 0, 5000, "", 2250, 0.999f},
	    {two, 0, 0, "", 2250, 0.001f},
	    {two, 1, 0, "", 2250, 0.001f},
	    /* no file: only the tail; a frame point of 0 in no frames is the
	     * start, any other past the end */
	    {missing, 0, 100, "", 250, 0.4f},
	    {missing, 1, 0, "", 250, 0.001f},
	    {missing, 1, 5, "", 250, 0.999f},
	    /* a longer matte extends, a shorter one does not; the point stays
	     * measured on the stinger */
	    {two, 0, 1500, matte_json(three), 3000, 1500.0f / 2250.0f},
	    {two, 0, 1500, matte_json(one), 2250, 1500.0f / 2250.0f},
	};
	for (const Row &row : rows) {
		const std::string json = "{\"path\": " + json_text(row.path) +
					 ", \"tp_type\": " + std::to_string(row.tp_type) +
					 ", \"transition_point\": " + std::to_string(row.point) +
					 row.extra + "}";
		SCOPED_TRACE(json);
		vek_source_t *tr = stinger(json);
		if (row.path == missing) {
			vek_transition_set(tr, a);
			ASSERT_TRUE(vek_transition_start(tr, VEK_TRANSITION_MODE_MANUAL, 0, b));
		} else {
			start_at(tr, 0.0f);
		}
		EXPECT_TRUE(vek_transition_fixed(tr));
		EXPECT_EQ(tr->transition_fixed_duration, row.fixed_ms);
		EXPECT_NEAR(measured_point(tr, a, b), row.fraction, row.fraction * 2e-3);
	}
}

/* A second start while the first runs restarts the stinger and keeps what
 * the first measured. */
TEST_F(StingerMeasure, SecondStartOnlyRestarts)
{
	vek_source_t *tr =
	    stinger("{\"path\": " + json_text(timed_clip(2)) + ", \"transition_point\": 500}");
	activate(tr);
	vek_source_t *media = children(tr).at(0);
	std::atomic<int> restarts{0};
	auto counter = [](void *p, calldata_t *) { ++*static_cast<std::atomic<int> *>(p); };
	signal_handler_connect(vek_source_get_signal_handler(media), "media_restart", counter,
			       &restarts);

	ASSERT_TRUE(wait_opened(media));
	vek_transition_set(tr, a);
	ASSERT_TRUE(vek_transition_start(tr, VEK_TRANSITION_MODE_AUTO, 0, b));
	EXPECT_EQ(tr->transition_fixed_duration, 2250u);
	EXPECT_EQ(restarts, 0); /* the media starts when it is next ticked */

	/* a start towards another scene while the first runs */
	vek_source_t *c = make_side("c", 0xFF00FF00);
	owned.push_back(c);
	ASSERT_TRUE(vek_transition_start(tr, VEK_TRANSITION_MODE_AUTO, 0, c));
	EXPECT_EQ(restarts, 1);
	EXPECT_EQ(tr->transition_fixed_duration, 2250u);
	signal_handler_disconnect(vek_source_get_signal_handler(media), "media_restart", counter,
				  &restarts);
}

/* New settings while the stinger runs replace the playing media source in
 * the transition's tree, so that the stop leaves nothing active. */
TEST_F(Stinger, NewStingerWhileRunningLeavesTheTreeBalanced)
{
	vek_source_t *tr = stinger("{\"path\": " + json_text(timed_clip(2)) + "}");
	activate(tr);
	start_at(tr, 0.5f);
	vek_source_t *first = vek_source_get_ref(children(tr).at(0));
	EXPECT_TRUE(vek_source_active(first));

	vek_data_t *settings =
	    vek_data_create_from_json(("{\"path\": " + json_text(timed_clip(3)) + "}").c_str());
	vek_source_update(tr, settings);
	vek_data_release(settings);
	tick(tr);
	vek_source_t *second = children(tr).at(0);
	ASSERT_NE(second, first);
	EXPECT_FALSE(vek_source_active(first));
	EXPECT_TRUE(vek_source_active(second));
	vek_source_release(first);

	vek_transition_force_stop(tr);
	EXPECT_EQ(second->activate_count, 0);
	EXPECT_EQ(second->show_count, 0);
	EXPECT_TRUE(log.at(LOG_ERROR).empty());
}

/* New stingers applied on the graphics thread while another thread starts
 * the transition again and walks its tree: every child it is handed is
 * alive, and the stop leaves the last stinger inactive. */
TEST_F(Stinger, NewStingersWhileAnotherThreadStartsAndWalks)
{
	const std::string clips[] = {timed_clip(2), timed_clip(3)};
	vek_source_t *tr = stinger("{\"path\": " + json_text(clips[0]) + "}");
	activate(tr);
	start_at(tr, 0.5f);

	std::atomic<bool> done{false};
	std::atomic<int> walked{0}, nameless{0};
	std::thread other([&]() {
		while (!done) {
			vek_source_enum_active_sources(
			    tr,
			    [](vek_source_t *, vek_source_t *child, void *p) {
				    auto *missing = static_cast<std::atomic<int> *>(p);
				    if (!vek_source_get_name(child))
					    ++*missing;
			    },
			    &nameless);
			vek_transition_start(tr, VEK_TRANSITION_MODE_MANUAL, 0, b);
			++walked;
		}
	});
	for (int i = 0; i < 40; i++) {
		vek_data_t *settings = vek_data_create_from_json(
		    ("{\"path\": " + json_text(clips[(i + 1) % 2]) + "}").c_str());
		vek_source_update(tr, settings);
		vek_data_release(settings);
		tick(tr);
	}
	while (walked == 0)
		std::this_thread::yield();
	done = true;
	other.join();
	EXPECT_EQ(nameless, 0);

	vek_source_t *last = vek_source_get_ref(children(tr).at(0));
	EXPECT_TRUE(vek_source_active(last));
	vek_transition_force_stop(tr);
	EXPECT_EQ(last->activate_count, 0);
	vek_source_release(last);
	EXPECT_TRUE(log.at(LOG_ERROR).empty());
}

/* The sheet: its order, and the labels and visibility its callbacks set. */
TEST_F(Stinger, SheetFollowsTheSettings)
{
	vek_properties_t *props = vek_get_source_properties("vek_stinger_transition");
	ASSERT_NE(props, nullptr);
	EXPECT_EQ(vek_properties_get_flags(props), (uint32_t)VEK_PROPERTIES_DEFER_UPDATE);
	std::vector<std::string> order;
	for (vek_property_t *p = vek_properties_first(props); p; vek_property_next(&p))
		order.push_back(vek_property_name(p));
	EXPECT_EQ(order, (std::vector<std::string>{"path", "tp_type", "hw_decode",
						   "transition_point", "track_matte_enabled",
						   "audio_monitoring", "audio_fade_style"}));
	vek_properties_t *group =
	    vek_property_group_content(vek_properties_get(props, "track_matte_enabled"));
	order.clear();
	for (vek_property_t *p = vek_properties_first(group); p; vek_property_next(&p))
		order.push_back(vek_property_name(p));
	EXPECT_EQ(order, (std::vector<std::string>{"track_matte_layout", "track_matte_path",
						   "invert_matte"}));
	EXPECT_EQ(vek_property_path_filter(vek_properties_get(props, "path")),
		  std::string("Video Files (*.mp4 *.ts *.mov *.wmv *.flv *.mkv *.avi *.gif "
			      "*.webm);;All Files (*.*)"));

	vek_data_t *settings = vek_data_create_from_json(
	    "{\"tp_type\": 1, \"track_matte_enabled\": true, \"track_matte_layout\": 2}");
	for (const char *name : {"tp_type", "track_matte_enabled", "track_matte_layout"})
		EXPECT_TRUE(vek_property_modified(vek_properties_get(props, name), settings));
	vek_property_t *point = vek_properties_get(props, "transition_point");
	EXPECT_STREQ(vek_property_description(point), "Transition Point (frame)");
	EXPECT_STREQ(vek_property_int_suffix(point), "");
	EXPECT_STREQ(vek_property_description(vek_properties_get(props, "tp_type")),
		     "Audio Fade Point Type");
	EXPECT_TRUE(vek_property_visible(vek_properties_get(props, "track_matte_path")));

	vek_data_release(settings);
	settings = vek_data_create_from_json("{\"track_matte_layout\": 1}");
	for (const char *name : {"tp_type", "track_matte_enabled", "track_matte_layout"})
		EXPECT_TRUE(vek_property_modified(vek_properties_get(props, name), settings));
	EXPECT_STREQ(vek_property_description(point), "Transition Point");
	EXPECT_STREQ(vek_property_int_suffix(point), " ms");
	EXPECT_STREQ(vek_property_description(vek_properties_get(props, "tp_type")),
		     "Transition Point Type");
	EXPECT_FALSE(vek_property_visible(vek_properties_get(props, "track_matte_path")));
	vek_data_release(settings);
	vek_properties_destroy(props);

	vek_data_t *defaults = vek_get_source_defaults("vek_stinger_transition");
	EXPECT_TRUE(vek_data_get_bool(defaults, "hw_decode"));
	EXPECT_EQ(vek_data_get_int(defaults, "transition_point"), 0);
	vek_data_release(defaults);
}

/* A stinger still held when the core shuts down releases its media source
 * itself, before that is destroyed. In a child process: the fault was a
 * crash. */
TEST_F(Stinger, HeldAtShutDownReleasesItsMediaSource)
{
	vek_source_t *tr = stinger("{\"path\": " + json_text(timed_clip(2)) + "}");
	ASSERT_EQ(children(tr).size(), 1u);

	/* the stinger, its media source and the two sides */
	video_test::expect_shutdown_in_child(gate, log, "\t4 source(s) were remaining");
}

/* ------------------------------------------------------------------------- */
/* Audio */

TEST_F(StingerMeasure, VolumesOfBothFadeStylesWithTheStingerAdded)
{
	/* point 1000 ms of 2,250 ms */
	const double f = 1000.0 / 2250.0;
	struct Row {
		int style;
		std::function<double(double)> va, vb;
	};
	const Row rows[] = {
	    {0, [&](double t) { return 1.0 - std::min(1.0, t / f); },
	     [&](double t) { return 1.0 - std::min(1.0, (1.0 - t) / (1.0 - f)); }},
	    {1, [](double t) { return 1.0 - t; }, [](double t) { return t; }},
	};
	for (const Row &row : rows) {
		vek_source_t *tr = stinger("{\"path\": " + json_text(timed_clip(2)) +
					   ", \"transition_point\": 1000, \"audio_fade_style\": " +
					   std::to_string(row.style) + "}");
		start_at(tr, 0.0f);
		vek_source_t *media = children(tr).at(0);
		for (float t : {0.1f, 0.3f, 0.5f, 0.8f}) {
			SCOPED_TRACE(testing::Message() << "style " << row.style << " t=" << t);
			set_time(tr, t);
			const uint64_t at = 5000000;
			set_side_audio(a, at, {1.0f, 0.0f});
			set_side_audio(b, at, {0.0f, 1.0f});
			/* the stinger's audio, a little earlier than the scenes' */
			set_side_audio(media, at - 1000, {0.25f, 0.5f});
			std::fill(storage.begin(), storage.end(), 0.0f);
			uint64_t ts = 0;
			ASSERT_TRUE(
			    tr->info.audio_render(tr->context.data, &ts, &mix, 0x1, 2, 48000));
			EXPECT_EQ(ts, at - 1000);
			EXPECT_NEAR(mix.output[0].data[0][0], row.va(t) + 0.25, 1e-5);
			EXPECT_NEAR(mix.output[0].data[1][0], row.vb(t) + 0.5, 1e-5);
			EXPECT_NEAR(mix.output[0].data[1][AUDIO_OUTPUT_FRAMES - 1], row.vb(t) + 0.5,
				    1e-5);
			/* mixes outside the mask stay untouched */
			EXPECT_EQ(mix.output[1].data[0][0], 0.0f);
		}

		/* stinger audio without a time: no audio at all this tick */
		set_side_audio(media, 0, {0.25f, 0.5f});
		uint64_t ts = 0;
		EXPECT_FALSE(tr->info.audio_render(tr->context.data, &ts, &mix, 0x1, 2, 48000));
	}
}

/* ------------------------------------------------------------------------- */
/* Missing files */

TEST_F(Stinger, MissingFilesForBothTags)
{
	const std::string dir = media_clips::clip_dir();
	vek_source_t *tr = stinger("{\"path\": " + json_text(dir + "/gone.mov") +
				   ", \"track_matte_enabled\": true, \"track_matte_layout\": 2, "
				   "\"track_matte_path\": " +
				   json_text(dir + "/gone-matte.mov") + "}");
	vek_missing_files_t *files = vek_source_get_missing_files(tr);
	ASSERT_EQ(vek_missing_files_count(files), 2u);
	EXPECT_STREQ(vek_missing_file_get_path(vek_missing_files_get_file(files, 0)),
		     (dir + "/gone.mov").c_str());
	EXPECT_STREQ(vek_missing_file_get_path(vek_missing_files_get_file(files, 1)),
		     (dir + "/gone-matte.mov").c_str());
	vek_missing_file_issue_callback(vek_missing_files_get_file(files, 0),
					colour_clip().c_str());
	vek_missing_file_issue_callback(vek_missing_files_get_file(files, 1), matte_clip().c_str());
	vek_missing_files_destroy(files);
	tick(tr);

	vek_data_t *settings = vek_source_get_settings(tr);
	EXPECT_EQ(std::string(vek_data_get_string(settings, "path")), colour_clip());
	EXPECT_EQ(std::string(vek_data_get_string(settings, "track_matte_path")), matte_clip());
	vek_data_release(settings);
	files = vek_source_get_missing_files(tr);
	EXPECT_EQ(vek_missing_files_count(files), 0u);
	vek_missing_files_destroy(files);

	/* the new files are what the media sources play */
	const std::vector<vek_source_t *> media = children(tr);
	ASSERT_EQ(media.size(), 2u);
	vek_data_t *played = vek_source_get_settings(media[1]);
	EXPECT_EQ(std::string(vek_data_get_string(played, "local_file")), matte_clip());
	EXPECT_FALSE(vek_data_get_bool(played, "looping"));
	vek_data_release(played);
	EXPECT_TRUE(vek_source_muted(media[1]));
	EXPECT_STREQ(vek_source_get_name(media[0]), "transition (Stinger)");
}

/* ------------------------------------------------------------------------- */
/* Pictures */

class StingerVideo : public Stinger
{
      protected:
	/* no draw or effect failed along the way */
	void TearDown() override
	{
		EXPECT_EQ(log.at(LOG_ERROR), std::vector<std::string>{});
		Stinger::TearDown();
	}

	/* A started transition whose media sources all show a picture. */
	void play(vek_source_t *tr, float t)
	{
		activate(tr);
		start_at(tr, t);
		for (vek_source_t *media : children(tr))
			ASSERT_TRUE(wait_picture(media));
	}
};

/* Without a matte the stinger covers the switch: A under its transparent
 * half before the point, B from it on, the green half over both. */
TEST_F(StingerVideo, SidesSwitchAtThePointUnderTheStinger)
{
	/* 1000 ms of 60,250 ms */
	const float f = 1000.0f / 60250.0f;
	vek_source_t *tr =
	    stinger("{\"path\": " + json_text(half_clip()) + ", \"transition_point\": 1000}");
	play(tr, f - 0.01f);
	const struct {
		float t;
		Rgba8 under;
	} rows[] = {{f - 0.01f, colour_a}, {f + 0.01f, colour_b}, {0.9f, colour_b}};
	for (const auto &row : rows) {
		SCOPED_TRACE(testing::Message() << "t=" << row.t);
		set_time(tr, row.t);
		const Picture p = render(tr);
		for (uint32_t y : {100u, 600u}) {
			EXPECT_TRUE(near(p.bytes(320, y), stinger_green, 2));
			EXPECT_TRUE(near(p.bytes(960, y), row.under, 2));
		}
	}
}

/* Each matte layout picks B where it is white and A where black ("invert"
 * the other way round); the top half of the stinger is opaque green over
 * the result, except for the mask layout, which draws no stinger. */
TEST_F(StingerVideo, MattesPickTheSidePerPixel)
{
	struct Row {
		const char *what;
		std::string path;
		int layout;
		std::string matte_path;
	};
	const Row rows[] = {
	    {"beside", packed_clip(false), 0, ""},
	    {"below", packed_clip(true), 1, ""},
	    {"separate file", colour_clip(), 2, matte_clip()},
	    {"mask", matte_clip(), 3, ""},
	};
	for (const Row &row : rows) {
		for (bool invert : {false, true}) {
			SCOPED_TRACE(testing::Message() << row.what << (invert ? " inverted" : ""));
			std::string json = "{\"path\": " + json_text(row.path) +
					   ", \"track_matte_enabled\": true, "
					   "\"track_matte_layout\": " +
					   std::to_string(row.layout) +
					   ", \"invert_matte\": " + (invert ? "true" : "false");
			if (!row.matte_path.empty())
				json += ", \"track_matte_path\": " + json_text(row.matte_path);
			vek_source_t *tr = stinger(json + "}");
			play(tr, 0.5f);
			const Picture p = render(tr);
			const Rgba8 &white = invert ? colour_a : colour_b;
			const Rgba8 &black = invert ? colour_b : colour_a;
			const bool mask = row.layout == 3;
			EXPECT_TRUE(near(p.bytes(320, 180), mask ? white : stinger_green, 2));
			EXPECT_TRUE(near(p.bytes(960, 180), mask ? black : stinger_green, 2));
			EXPECT_TRUE(near(p.bytes(320, 540), white, 2));
			EXPECT_TRUE(near(p.bytes(960, 540), black, 2));
			if (mask || invert)
				continue;

			/* on a linear target the sides mix as linear light (the
			 * media source, not sRGB-aware, draws its stored values
			 * there as the core draws any such source) */
			const Picture linear = render(tr, GS_RGBA32F, GS_CS_SRGB_16F);
			const struct {
				uint32_t x, y;
				Rgba8 want;
			} points[] = {{320, 540, white}, {960, 540, black}};
			for (const auto &point : points) {
				const float *got = linear.at(point.x, point.y);
				const int want[3] = {point.want.r, point.want.g, point.want.b};
				for (int i = 0; i < 3; i++)
					EXPECT_NEAR(got[i], srgb_to_linear(want[i] / 255.0), 0.01)
					    << point.x << "," << point.y << " channel " << i;
			}
		}
	}
}

} // namespace
