/* The main window started once on a 2560x1440 screen: what start-up writes,
 * what the front-end plug-in sees, the resets' tables and the core signals'
 * wiring. */

#include "main_window_fixture.hpp"
#include "main-window/main-window-form.hpp"
#include "main-window/core-source-signals.hpp"
#include "widgets/volume-control.hpp"

#include <vek-module.h>

#include <util/config-file.h>
#include <util/platform.h>

#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Reads only what start-up left behind and changes nothing in the window, its profile or the core.
TEST_F(MainWindowTest, EmptyConfigurationGetsDefaultsServiceAndOneFinishedEvent)
{
	// The five settings are looked for in the raw text of the file, which shows that start-up
	// wrote them to disk and not merely that the profile answers with defaults.
	std::string ini = read_file(Profile("basic.ini"));
	for (const char *line :
	     {"BaseCX=1920", "BaseCY=1080", "OutputCX=1280", "OutputCY=720", "Name=Untitled"})
		EXPECT_NE(ini.find(line), std::string::npos) << line << " in\n" << ini;

	vek_service_t *service = main->Service().GetService();
	ASSERT_NE(service, nullptr);
	EXPECT_STREQ(vek_service_get_type(service), "webrtc_orvex");
	EXPECT_STREQ(vek_service_get_name(service), "default_service");

	vek_video_info ovi;
	ASSERT_TRUE(vek_get_video_info(&ovi));
	EXPECT_EQ(ovi.base_width, 1920u);
	EXPECT_EQ(ovi.output_height, 720u);

	vek_module_t *module = vek_get_module("frontend-test");
	ASSERT_NE(module, nullptr);
	// The plug-in's function is found by name at run time, so the compiler cannot check this cast:
	// the three pointer parameters must match the plug-in's own definition. It fills all three
	// values, and the finished event must have come exactly once.
	auto *state = (void (*)(int *, bool *, void **))os_dlsym(vek_get_module_lib(module),
								 "frontend_test_state");
	ASSERT_NE(state, nullptr);
	int finished = 0;
	bool shown = false;
	void *window = nullptr;
	state(&finished, &shown, &window);
	EXPECT_EQ(finished, 1);
	EXPECT_TRUE(shown);
	EXPECT_EQ(window, main);
	EXPECT_TRUE(main->windowTitle().startsWith("Devud-VEK-Real-Time "));
}

// The type chooses which keys count: 0 reads the common rate's name, 1 the whole number in FPSInt,
// 2 the fraction FPSNum/FPSDen. A name that is not known, here "23.976", gives 30/1.
TEST_F(MainWindowTest, ProfileFrameRates)
{
	config_t *config = main->GetProfileConfig();
	const struct {
		int type;
		const char *common;
		uint32_t num, den;
	} cases[] = {
	    {0, "29.97", 30000, 1001}, {0, "23.976", 30, 1},      {0, "24 NTSC", 24000, 1001},
	    {0, "50 PAL", 50, 1},      {0, "59.94", 60000, 1001}, {1, nullptr, 48, 1},
	    {2, nullptr, 7, 3},
	};
	// Set once before the loop, so the rows of type 0 also show that these keys are ignored there.
	// Type 1 turns 48 into 48/1 and type 2 gives 7/3.
	config_set_uint(config, "Video", "FPSInt", 48);
	config_set_uint(config, "Video", "FPSNum", 7);
	config_set_uint(config, "Video", "FPSDen", 3);
	for (const auto &c : cases) {
		config_set_uint(config, "Video", "FPSType", c.type);
		// A row without a name leaves the previous "59.94" in the profile, so types 1 and 2 must
		// give their own rate in spite of it.
		if (c.common)
			config_set_string(config, "Video", "FPSCommon", c.common);
		uint32_t num = 0, den = 0;
		main->Profiles().GetProfileFrameRate(num, den);
		EXPECT_EQ(num, c.num) << c.type << " " << (c.common ? c.common : "");
		EXPECT_EQ(den, c.den) << c.type << " " << (c.common ? c.common : "");
	}
	config_remove_value(config, "Video", "FPSType");
}

/* Each case writes basic.ini and opens the profile again. */
TEST_F(MainWindowTest, ProfileUpgradesAndSizes)
{
	config_t *global = App()->GlobalConfig();
	const struct {
		// A track number becomes a bit mask: FFAudioTrack=3 gives 1 << 2 = 4 and RecTrackIndex=2
		// gives 1 << 1 = 2. The numbers 0, 9, -3 and 70 name no track and end as mask 1, the first
		// track.
		const char *ini;
		// The value given to Pre19Defaults. With it an empty size becomes the whole 2560x1440
		// screen with a 1280x720 output; without it the base is 1920x1080. A width without a
		// height, as in the BaseCX=800 row, is not kept: both are replaced.
		bool pre19;
		std::vector<std::pair<std::string, std::string>> expect; /* section/key, value */
		// Keys that the upgrade must take out of the file once their value has moved to a new key.
		std::vector<std::string> absent;
	} cases[] = {
	    {"[AdvOut]\nFFAudioTrack=3\nRecTrackIndex=2\n",
	     false,
	     {{"AdvOut/FFAudioMixes", "4"},
	      {"AdvOut/Pre22.1Settings", "true"},
	      {"AdvOut/RecTracks", "2"}},
	     {"AdvOut/RecTrackIndex"}},
	    {"[AdvOut]\nFFAudioTrack=0\nRecTrackIndex=9\n",
	     false,
	     {{"AdvOut/FFAudioMixes", "1"}, {"AdvOut/RecTracks", "1"}},
	     {}},
	    {"[AdvOut]\nFFAudioTrack=-3\nRecTrackIndex=70\n",
	     false,
	     {{"AdvOut/FFAudioMixes", "1"}, {"AdvOut/RecTracks", "1"}},
	     {}},
	    {"[Output]\nRetryDelay=0\n", false, {{"Output/RetryDelay", "1"}}, {}},
	    {"[SimpleOutput]\nEnforceBitrate=false\n",
	     false,
	     {{"Stream1/IgnoreRecommended", "true"}, {"Stream1/MovedOldEnforce", "true"}},
	     {}},
	    {"[Video]\nBaseCX=800\n",
	     false,
	     {{"Video/BaseCX", "1920"}, {"Video/BaseCY", "1080"}},
	     {}},
	    {"[General]\nName=Kept\n",
	     true,
	     {{"Video/BaseCX", "2560"},
	      {"Video/BaseCY", "1440"},
	      {"Video/OutputCX", "1280"},
	      {"Video/OutputCY", "720"},
	      {"General/Name", "Kept"}},
	     {}},
	};
	for (const auto &c : cases) {
		// The unnamed stream replaces the whole file and is closed at the end of this statement,
		// so the text is on disk before InitBasicConfig reads it and nothing of the previous case
		// remains.
		std::ofstream(Profile("basic.ini")) << c.ini;
		config_set_bool(global, "General", "Pre19Defaults", c.pre19);
		ASSERT_TRUE(main->Profiles().InitBasicConfig()) << c.ini;
		// The file is opened a second time, apart from the window's own profile, so the checks see
		// what was saved and not what is only held in memory.
		config_t *saved = nullptr;
		ASSERT_EQ(config_open(&saved, Profile("basic.ini").c_str(), CONFIG_OPEN_EXISTING),
			  CONFIG_SUCCESS);
		for (const auto &[path, value] : c.expect) {
			// Splits at the first slash: "AdvOut/RecTracks" gives section "AdvOut" and key
			// "RecTracks".
			std::string section = path.substr(0, path.find('/'));
			std::string key = path.substr(path.find('/') + 1);
			const char *got = config_get_string(saved, section.c_str(), key.c_str());
			// A missing key shows as "(none)", which no row expects, so it fails with a readable
			// message.
			EXPECT_STREQ(got ? got : "(none)", value.c_str()) << c.ini << path;
		}
		for (const auto &path : c.absent) {
			std::string section = path.substr(0, path.find('/'));
			std::string key = path.substr(path.find('/') + 1);
			EXPECT_FALSE(config_has_user_value(saved, section.c_str(), key.c_str()))
			    << c.ini << path;
		}
		config_close(saved);
	}
	// The flag has to go before the profile is opened again; otherwise the new file would get the
	// 2560x1440 base and later tests would start from the wrong size.
	config_remove_value(global, "General", "Pre19Defaults");
	fs::remove(Profile("basic.ini"));
	ASSERT_TRUE(main->Profiles().InitBasicConfig());
}

// Changes the profile's video keys, resets, and compares with what the core then reports. Values
// that match nothing fall back: "709 " with its trailing space ends as sRGB, range "x" as partial
// and scale "other" as bicubic, while "BGRA" selects the RGBA format.
TEST_F(MainWindowTest, ResetVideoReadsColourKeysAndFixesSmallSizes)
{
	config_t *config = main->GetProfileConfig();
	const struct {
		const char *format, *space, *range, *scale;
		video_format expectFormat;
		video_colorspace expectSpace;
		video_range_type expectRange;
		vek_scale_type expectScale;
	} cases[] = {
	    {"nv12", "709 ", "full", "LANCZOS", VIDEO_FORMAT_NV12, VIDEO_CS_SRGB, VIDEO_RANGE_FULL,
	     VEK_SCALE_LANCZOS},
	    {"I444", "601", "Partial", "area", VIDEO_FORMAT_I444, VIDEO_CS_601, VIDEO_RANGE_PARTIAL,
	     VEK_SCALE_AREA},
	    {"BGRA", "2100PQ", "x", "other", VIDEO_FORMAT_RGBA, VIDEO_CS_2100_PQ,
	     VIDEO_RANGE_PARTIAL, VEK_SCALE_BICUBIC},
	};
	for (const auto &c : cases) {
		config_set_string(config, "Video", "ColorFormat", c.format);
		config_set_string(config, "Video", "ColorSpace", c.space);
		config_set_string(config, "Video", "ColorRange", c.range);
		config_set_string(config, "Video", "ScaleType", c.scale);
		ASSERT_EQ(main->Resets().ResetVideo(), 0) << c.format;
		vek_video_info ovi;
		ASSERT_TRUE(vek_get_video_info(&ovi));
		EXPECT_EQ(ovi.output_format, c.expectFormat) << c.format;
		EXPECT_EQ(ovi.colorspace, c.expectSpace) << c.space;
		EXPECT_EQ(ovi.range, c.expectRange) << c.range;
		EXPECT_EQ(ovi.scale_type, c.expectScale) << c.scale;
	}

	// A width of 4 is too small to use. The reset still succeeds, with 1920x1080 in its place, and
	// writes the new width back to the profile, so the profile and the core agree.
	config_set_uint(config, "Video", "BaseCX", 4);
	ASSERT_EQ(main->Resets().ResetVideo(), 0);
	vek_video_info ovi;
	ASSERT_TRUE(vek_get_video_info(&ovi));
	EXPECT_EQ(ovi.base_width, 1920u);
	EXPECT_EQ(ovi.base_height, 1080u);
	EXPECT_EQ(config_get_uint(config, "Video", "BaseCX"), 1920u);

	/* An active output refuses at once; the handler is kept and its
	 * encoders take the new bitrate. */
	main->OutputsSetup().Handler()->recordActive = true;
	EXPECT_EQ(main->Resets().ResetVideo(), -4);
	BasicOutputHandler *before = main->OutputsSetup().Handler();
	config_set_uint(config, "SimpleOutput", "VBitrate", 1234);
	main->ResetOutputs();
	EXPECT_EQ(main->OutputsSetup().Handler(), before);
	// The lookup by name and the settings call each hand over a reference, hence the two releases
	// below.
	vek_encoder_t *encoder = vek_get_encoder_by_name("simple_video_stream");
	ASSERT_NE(encoder, nullptr);
	vek_data_t *encoderSettings = vek_encoder_get_settings(encoder);
	EXPECT_EQ(vek_data_get_int(encoderSettings, "bitrate"), 1234);
	vek_data_release(encoderSettings);
	vek_encoder_release(encoder);
	config_remove_value(config, "SimpleOutput", "VBitrate");
	// Has to be cleared before the last reset of this test, which would otherwise be refused with
	// -4 and leave the test's colour settings in the core.
	main->OutputsSetup().Handler()->recordActive = false;

	for (const char *key : {"ColorFormat", "ColorSpace", "ColorRange", "ScaleType"})
		config_remove_value(config, "Video", key);
	ASSERT_EQ(main->Resets().ResetVideo(), 0);
}

// Recomputes the expected placement from the widget's real size, so the test holds for whatever
// size the window has and whatever pixel ratio the screen has.
TEST_F(MainWindowTest, ResizePreviewFitsOrZooms)
{
	QWidget *preview = main->Preview();
	// The size in device pixels, rounded to the nearest, less a margin of 10 on each side. The
	// same margin returns as the + 10 in the expected positions.
	int w = (int)(preview->width() * preview->devicePixelRatioF() + 0.5) - 20;
	int h = (int)(preview->height() * preview->devicePixelRatioF() + 0.5) - 20;
	auto *p = main->Preview();

	const struct {
		uint32_t cx, cy;
	} fits[] = {{1920, 1080}, {1080, 1920}, {100, 100}};
	for (const auto &f : fits) {
		main->MainView().ResizePreview(f.cx, f.cy);
		PreviewPlacement got = main->MainView().GetPlacement();
		// The side that runs out first sets the scale. For an area of 1000x500 and a 1920x1080
		// canvas, 2.0 > 1.78, so the height limits: the scale is 500/1080, the drawn width 888, x
		// = 500 - 444 + 10 = 66 and y = 10.
		double canvas = (double)f.cx / f.cy, window = (double)w / h;
		float scale = window > canvas ? (float)h / f.cy : (float)w / f.cx;
		int drawnW = window > canvas ? (int)(h * canvas) : w;
		int drawnH = window > canvas ? h : (int)(w / canvas);
		EXPECT_FLOAT_EQ(got.scale, scale) << f.cx << "x" << f.cy;
		// Each half is cut to a whole number by itself, which is not the same as halving the
		// difference: 1000 and 889 give 500 - 444 = 56, but (1000 - 889) / 2 gives 55.
		EXPECT_EQ(got.x, w / 2 - drawnW / 2 + 10) << f.cx << "x" << f.cy;
		EXPECT_EQ(got.y, h / 2 - drawnH / 2 + 10) << f.cx << "x" << f.cy;
	}

	// With fixed scaling the window's size no longer sets the scale. At 0.5 the canvas is 960x540;
	// it is centred, then moved by the scrolling offset and the margin. The placement is worked
	// out in ResizePreview, so all three values are set before it.
	p->SetFixedScaling(true);
	p->SetScalingAmount(0.5f);
	p->SetScrollingOffset(30.0f, -12.0f);
	main->MainView().ResizePreview(1920, 1080);
	PreviewPlacement got = main->MainView().GetPlacement();
	EXPECT_FLOAT_EQ(got.scale, 0.5f);
	EXPECT_EQ(got.x, (int)((w - 960.0f) * 0.5f) + 30 + 10);
	EXPECT_EQ(got.y, (int)((h - 540.0f) * 0.5f) - 12 + 10);

	// Clearing the settings does not by itself show in the checks above; the last ResizePreview
	// works out a fitted placement again for the tests that follow.
	p->SetFixedScaling(false);
	p->ResetScrollingOffset();
	main->MainView().ResizePreview(1920, 1080);
}

// Works through the window's own connections, with sources that the test makes and renames, and
// looks at the scene list, a projector, the log and the mixer for the effects.
TEST_F(MainWindowTest, CoreSignalsReachTheirSlots)
{

	LogCapture log;
	vek_source_t *filter = vek_source_create("color_source", "ignored", nullptr, nullptr);
	std::atomic<vek_source_t *> scene = nullptr;
	// The pointer is atomic because the worker writes it while this thread polls it. The scene's
	// source is released once at the end, which gives up the reference its creation made.
	std::thread worker([&] { scene = vek_scene_get_source(vek_scene_create("Worker Scene")); });
	QTest::qWaitFor([&] { return scene != nullptr; }, 20000);
	ASSERT_NE(scene, nullptr);
	/* Listed once the UI thread runs: the worker never waits for it. */
	EXPECT_TRUE(QTest::qWaitFor(
	    [] {
		    return main->ui->scenes->findItems("Worker Scene", Qt::MatchExactly).size() ==
			   1;
	    },
	    20000));
	worker.join();
	EXPECT_TRUE(main->ui->scenes->findItems("ignored", Qt::MatchExactly).isEmpty());

	/* A colour source has no audio: activating it reaches no audio slot. */
	vek_source_inc_active(filter);
	vek_source_dec_active(filter);

	/* The rename reaches the UI thread: a window of the source follows it. */
	QPointer<VEKProjector> window =
	    main->Projectors().LaunchProjector(filter, -1, ProjectorType::Source);
	ASSERT_TRUE(window);
	vek_source_set_name(filter, "renamed");
	QTest::qWaitFor([&] { return window->windowTitle().endsWith(" - renamed"); }, 10000);
	EXPECT_EQ(window->windowTitle(), QTStr("SourceWindow") + " - renamed");
	// The guarded pointer turns null when the projector is really destroyed, which may be after
	// this call returns, so the event loop runs until then and the source is released only
	// afterwards.
	main->Projectors().DeleteProjector(window);
	QTest::qWaitFor([&] { return window.isNull(); }, 10000);
	// Exactly one line: a rename must be handled once, not once for each part that shows the name.
	EXPECT_EQ(log.Count("Source 'ignored' renamed to 'renamed'"), 1);
	for (VolControl *strip : main->Mixer().MixerStrips())
		EXPECT_NE(strip->GetSource(), filter);

	// Removing the scene is what takes it off the list; the release only drops the test's
	// reference.
	vek_source_remove(scene);
	vek_source_release(scene);
	vek_source_release(filter);
	QTest::qWaitFor(
	    [] { return main->ui->scenes->findItems("Worker Scene", Qt::MatchExactly).isEmpty(); },
	    10000);
	EXPECT_TRUE(main->ui->scenes->findItems("Worker Scene", Qt::MatchExactly).isEmpty());
}

/* An audio capture kind of the tests, counting its updates. */
std::atomic<int> captureUpdates{0};

// More than one test calls this, in any order, so the guard keeps the kind from being registered
// twice in one process.
void RegisterTestCapture()
{
	static bool registered = false;
	if (registered)
		return;
	registered = true;
	struct vek_source_info info = {};
	info.id = "test_capture";
	info.type = VEK_SOURCE_TYPE_INPUT;
	info.output_flags = VEK_SOURCE_AUDIO;
	info.get_name = [](void *) { return "test capture"; };
	info.create = [](vek_data_t *, vek_source_t *) -> void * {
		// The kind has no state, but a source needs a pointer that is not null. All its sources
		// share the address of this one integer, so destroy has nothing to free.
		static int data;
		return &data;
	};
	info.destroy = [](void *) {};
	// ResetAudioDevice's test reads this count to tell an update from a call that changed nothing.
	info.update = [](void *, vek_data_t *) { captureUpdates++; };
	vek_register_source(&info);
}

/* The source on a channel, its name and device ("" for none). */
std::pair<std::string, std::string> OnChannel(int channel)
{
	// The core hands over a reference with the source; the wrapper takes it as it is and releases
	// it on every return.
	VEKSource source(vek_get_output_source(channel), VEKTakeRef());
	if (!source)
		return {"", ""};
	vek_data_t *settings = vek_source_get_settings(source);
	// Copied into a string before the settings are released, since the text belongs to them.
	std::string device = vek_data_get_string(settings, "device_id");
	vek_data_release(settings);
	return {vek_source_get_name(source), device};
}

TEST_F(MainWindowTest, ResetAudioDeviceKeepsTheChannels)
{
	RegisterTestCapture();
	// The steps below rely on both channels being empty, as the first "disabled" call is meant to
	// show that it creates nothing.
	for (int channel : {5, 6})
		ASSERT_EQ(OnChannel(channel).first, "") << channel;

	main->Resets().ResetAudioDevice("test_capture", "disabled", "Mic", 5);
	EXPECT_EQ(OnChannel(5).first, "");

	// Both ask for the name "Mic". Source names are kept distinct, so the second becomes "Mic
	// (2)".
	main->Resets().ResetAudioDevice("test_capture", "dev-a", "Mic", 5);
	main->Resets().ResetAudioDevice("test_capture", "dev-b", "Mic", 6);
	EXPECT_EQ(OnChannel(5), std::make_pair(std::string("Mic"), std::string("dev-a")));
	EXPECT_EQ(OnChannel(6), std::make_pair(std::string("Mic (2)"), std::string("dev-b")));

	// Compared with a starting count and not with zero, because other sources of this kind may
	// have been updated earlier. A new device updates the source already on the channel, which
	// keeps its name: "Other" is not used.
	int updates = captureUpdates;
	main->Resets().ResetAudioDevice("test_capture", "dev-a", "Other", 5);
	EXPECT_EQ(captureUpdates, updates) << "the same device updates nothing";
	main->Resets().ResetAudioDevice("test_capture", "dev-c", "Other", 5);
	EXPECT_EQ(captureUpdates, updates + 1);
	EXPECT_EQ(OnChannel(5), std::make_pair(std::string("Mic"), std::string("dev-c")));

	// The device "disabled" also empties a channel in use, which puts both back as this test found
	// them.
	for (int channel : {5, 6}) {
		main->Resets().ResetAudioDevice("test_capture", "disabled", "Mic", channel);
		EXPECT_EQ(OnChannel(channel).first, "") << channel;
	}
}

/* Studio mode draws the current scene on the graphics thread while the UI
 * thread swaps and removes scenes; the sanitizers watch. Each scene swapped
 * out is freed: the draw holds it no longer than one frame. */
TEST_F(MainWindowTest, ScenesRemovedWhileTheStudioPreviewDrawsThem)
{
	// Holds the scene through the loop so that it can be made current again at the end.
	VEKScene original = main->GetCurrentScene();
	main->SetPreviewProgramMode(true);

	// Weak references do not keep a source alive, so they can tell afterwards whether each scene
	// was really freed.
	std::vector<VEKWeakSource> gone;
	for (int i = 0; i < 30; i++) {
		VEKScene scene(vek_scene_create(("Drawn " + std::to_string(i)).c_str()),
			       VEKTakeRef());
		VEKSource colour(vek_source_create("color_source", "colour", nullptr, nullptr),
				 VEKTakeRef());
		vek_scene_add(scene, colour);
		main->SetCurrentScene(VEKSource(vek_scene_get_source(scene)));
		// Runs the event loop for a moment while the scene is current, so that the graphics thread
		// has time to draw it before it is removed.
		QTest::qWait(5);
		vek_source_t *source = vek_scene_get_source(scene);
		gone.emplace_back(vek_source_get_weak_source(source), VEKTakeRef());
		// The scene is still the current one here. The wrappers' references end with this turn of
		// the loop, and the next turn swaps the scene out.
		vek_source_remove(source);
		vek_source_remove(colour);
	}
	// The last scene is still current after the loop, so it could not be freed until studio mode
	// ends and the original scene is back.
	main->SetPreviewProgramMode(false);
	main->SetCurrentScene(VEKSource(vek_scene_get_source(original)), true);

	auto allFreed = [&] {
		for (const VEKWeakSource &weak : gone)
			if (!vek_weak_source_expired(weak))
				return false;
		return true;
	};
	QTest::qWaitFor(allFreed, 20000);
	EXPECT_TRUE(allFreed());
}

/* The parts' side (scene list, mixer, sources list): what reached them, in
 * order, checked to be on the UI thread. The list outlives it, so a test can
 * look after it is gone. */
class SignalsWindow : public QObject,
		      public CoreSourceSignals::SceneList,
		      public CoreSourceSignals::Mixer,
		      public CoreSourceSignals::SourceNames
{
      public:
	explicit SignalsWindow(std::vector<std::string> &seen) : seen(seen) {}

	// One object stands for all three parts, so their calls land in one list and their order
	// across parts can be checked.
	CoreSourceSignals::Parts Parts() { return {*this, *this, *this}; }

	void AddScene(VEKSource scene) override { Add("list " + Name(scene)); }
	void RemoveScene(VEKSource scene) override { Add("unlist " + Name(scene)); }
	void ActivateAudioSource(VEKSource source) override { Add("activate " + Name(source)); }
	void DeactivateAudioSource(VEKSource source) override { Add("deactivate " + Name(source)); }
	// The last word is the source's name read when the call arrives, not when it was queued.
	// Colour renamed to Tint is written as "rename Colour Tint Tint".
	void RenameSources(VEKSource source, QString newName, QString prevName) override
	{
		Add("rename " + prevName.toStdString() + " " + newName.toStdString() + " " +
		    Name(source));
	}

      private:
	std::vector<std::string> &seen;

	static std::string Name(const VEKSource &source) { return vek_source_get_name(source); }
	void Add(std::string call)
	{
		// Compared with the thread this object was made on, which is the UI thread in these tests.
		// Every recorded call passes through here.
		EXPECT_EQ(QThread::currentThread(), thread()) << call;
		seen.push_back(std::move(call));
	}
};

// Returns when the step has ended, so whatever it queued is already waiting for the UI thread.
// That thread is blocked meanwhile: a step that waited for it would never finish.
void OnWorker(const std::function<void()> &step)
{
	std::thread worker(step);
	worker.join();
}

TEST_F(MainWindowTest, CoreSourceSignalsReachTheWindowOnTheUIThread)
{
	RegisterTestCapture();
	std::vector<std::string> seen;
	SignalsWindow window(seen);
	// The trailing underscore is needed because Qt defines the plain word as a macro.
	auto signals_ = std::make_unique<CoreSourceSignals>(window.Parts(), &window);

	vek_source_t *scene = nullptr;
	vek_source_t *colour = nullptr;
	vek_source_t *audio = vek_source_create("test_capture", "Audio", nullptr, nullptr);
	/* Each step runs on a worker; a marker rename after it closes what
	 * the step queued, since one thread's calls arrive in order. */
	const struct {
		const char *what;
		// The steps share the scene and colour pointers by reference: early steps create what
		// later ones rename and remove, so their order matters.
		std::function<void()> step;
		// Switching audio on reports nothing while the source is inactive, but switching it off
		// reports a deactivation even then.
		std::vector<std::string> expected;
	} steps[] = {
	    {"a scene",
	     [&] { scene = vek_scene_get_source(vek_scene_create("Scene A")); },
	     {"list Scene A"}},
	    {"a source that is no scene",
	     [&] { colour = vek_source_create("color_source", "Colour", nullptr, nullptr); },
	     {}},
	    {"audio on while inactive", [&] { vek_source_set_audio_active(audio, true); }, {}},
	    {"audio off", [&] { vek_source_set_audio_active(audio, false); }, {"deactivate Audio"}},
	    {"a rename", [&] { vek_source_set_name(colour, "Tint"); }, {"rename Colour Tint Tint"}},
	    {"a source removed", [&] { vek_source_remove(colour); }, {}},
	    {"a scene removed", [&] { vek_source_remove(scene); }, {"unlist Scene A"}},
	};
	// Made after the connections, but it is no scene, so its creation records nothing. Only its
	// renames show up.
	vek_source_t *marker = vek_source_create("color_source", "mark 0", nullptr, nullptr);
	int mark = 0;
	for (const auto &s : steps) {
		OnWorker(s.step);
		const std::string next = "mark " + std::to_string(++mark);
		OnWorker([&] { vek_source_set_name(marker, next.c_str()); });
		// In the first round this is "rename mark 0 mark 1 mark 1". The new number in each round
		// keeps an earlier marker from being mistaken for this one.
		const std::string closing =
		    "rename mark " + std::to_string(mark - 1) + " " + next + " " + next;
		ASSERT_TRUE(
		    QTest::qWaitFor([&] { return !seen.empty() && seen.back() == closing; }, 10000))
		    << s.what;
		// With the marker gone, the list holds just what the step caused. It is compared whole, so
		// a call too many fails as well as one missing.
		seen.pop_back();
		EXPECT_EQ(seen, s.expected) << s.what;
		seen.clear();
	}

	/* Activation comes from the graphics thread's tick. */
	vek_source_inc_active(audio);
	EXPECT_TRUE(QTest::qWaitFor(
	    [&] { return seen == std::vector<std::string>{"activate Audio"}; }, 10000));
	seen.clear();
	// The same call recorded nothing in the table above; now that the source is active it reports
	// an activation.
	OnWorker([&] { vek_source_set_audio_active(audio, true); });
	EXPECT_TRUE(QTest::qWaitFor(
	    [&] { return seen == std::vector<std::string>{"activate Audio"}; }, 10000));
	seen.clear();
	vek_source_dec_active(audio);
	EXPECT_TRUE(QTest::qWaitFor(
	    [&] { return seen == std::vector<std::string>{"deactivate Audio"}; }, 10000));
	seen.clear();

	/* A scene made on the UI thread is listed before its creation returns. */
	vek_scene_t *made = vek_scene_create("Scene B");
	EXPECT_EQ(seen, std::vector<std::string>{"list Scene B"});
	seen.clear();

	/* A call queued before the disconnect still reaches the window; none
	 * comes after it. */
	OnWorker([&] { vek_source_set_name(marker, "queued"); });
	// The event loop has not run since the worker's rename, so that call is still queued when the
	// connections go.
	signals_.reset();
	EXPECT_TRUE(QTest::qWaitFor([&] { return !seen.empty(); }, 10000));
	// The seven steps left the marker named "mark 7", so adding or removing a step changes this
	// text.
	EXPECT_EQ(seen, std::vector<std::string>{"rename mark 7 queued queued"});
	vek_scene_t *after = vek_scene_create("Scene C");
	vek_source_set_name(marker, "unheard");
	QCoreApplication::processEvents();
	// Still the one call from before: neither the new scene nor the second rename was recorded,
	// even after the event loop ran.
	EXPECT_EQ(seen.size(), 1u);

	for (vek_source_t *source : {vek_scene_get_source(made), vek_scene_get_source(after)})
		vek_source_remove(source);
	vek_scene_release(made);
	vek_scene_release(after);
	// These two were already removed in the steps, so only their references are left to give up.
	vek_source_release(scene);
	vek_source_release(colour);
	for (vek_source_t *source : {marker, audio}) {
		vek_source_remove(source);
		vek_source_release(source);
	}
}

// The window is held by pointer so that it can be destroyed in the middle of the test, while the
// list stays to be looked at.
TEST_F(MainWindowTest, CoreSourceSignalsDropACallWhoseWindowIsGone)
{
	std::vector<std::string> seen;
	auto window = std::make_unique<SignalsWindow>(seen);
	auto signals_ = std::make_unique<CoreSourceSignals>(window->Parts(), window.get());
	vek_source_t *source = vek_source_create("color_source", "Before", nullptr, nullptr);

	// The worker has ended but no events have run since, so the rename is queued and not yet
	// delivered.
	OnWorker([&] { vek_source_set_name(source, "After"); });
	/* As the window closes: the connections go first, then the window. */
	signals_.reset();
	// The signals object was given references to the window's parts, so the window must be the
	// last to go. Qt discards calls still queued for an object when that object is destroyed.
	window.reset();
	// Gives a call that was wrongly kept its chance to arrive before the list is checked.
	QCoreApplication::sendPostedEvents();
	QCoreApplication::processEvents();
	EXPECT_TRUE(seen.empty());

	vek_source_remove(source);
	vek_source_release(source);
}

} // namespace
