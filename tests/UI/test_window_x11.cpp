/* The program (the test host, which keeps the drivers' libraries loaded for
 * the leak check) on a private X server: its window shows, and closing it
 * the way a window manager would ends the program with 0; keys pressed on
 * the server reach its hotkeys. */

#include "program_x11.hpp"
#include "rotator_script.hpp"

#include <fstream>
#include <map>
#include <vector>

#include <jansson.h>

namespace
{

/* The test front-end plug-in, closing once shown, with extra. */
std::map<std::string, std::string> PluginHostEnv(const TempDir &t, const Xvfb &xvfb,
						 std::map<std::string, std::string> extra)
{
	extra["VEK_TEST_HOOKS"] = "close-when-shown";
	extra["VEK_PLUGINS_PATH"] = VEK_TEST_FRONTEND_MODULES;
	extra["VEK_PLUGINS_DATA_PATH"] = (t.path / "plugin-data").string();
	return HostEnv(t, xvfb, extra);
}

TEST(ProgramWindow, ShowsAndClosingExitsZero)
{
	Xvfb xvfb;
	ASSERT_TRUE(xvfb.running());
	TempDir t;
	Child program({InstallHost(t).string()}, HostEnv(t, xvfb, {}), t.path / "out.txt");

	Display *dpy = XOpenDisplay(xvfb.display.c_str());
	ASSERT_NE(dpy, nullptr);
	Window window = 0;
	for (int i = 0; i < Child::limit_seconds * 100 && !window; i++) {
		window = find_window(dpy, "Devud-VEK-Real-Time");
		if (!window)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	ASSERT_NE(window, 0u) << program.output();
	CloseWindow(dpy, window);

	EXPECT_EQ(program.wait(), 0) << program.output();
	XCloseDisplay(dpy);
}

} // namespace

namespace
{

/* A collection of every kind the file holds: three scenes, a group, colour
 * sources with a filter and placed items, devices on channels 1 and 3, a
 * configurable transition, quick transitions, preview zoom and a plug-in's
 * data. */
const char *roundTripCollection = R"({
 "DesktopAudioDevice1": {"id": "color_source", "name": "Desk", "settings": {}},
 "AuxAudioDevice1": {"id": "color_source", "name": "Mic", "settings": {}},
 "current_scene": "B", "current_program_scene": "A",
 "scene_order": [{"name": "C"}, {"name": "A"}, {"name": "B"}],
 "name": "Untitled",
 "sources": [
  {"id": "color_source", "name": "Red", "settings": {"color": 4278190335, "width": 64, "height": 48},
   "filters": [{"id": "color_filter", "name": "Tint", "settings": {"opacity": 0.5}}]},
  {"id": "color_source", "name": "Green", "settings": {"color": 4278255360}},
  {"id": "scene", "name": "A", "settings": {"items": [
   {"name": "Red", "visible": true, "pos": {"x": 100.0, "y": 50.0}, "scale": {"x": 2.0, "y": 1.0}, "rot": 45.0}]}},
  {"id": "scene", "name": "B", "settings": {"items": [{"name": "G", "visible": true, "scale": {"x": 1.0, "y": 1.0}}]}},
  {"id": "scene", "name": "C", "settings": {}}],
 "groups": [{"id": "group", "name": "G", "settings": {"items": [
   {"name": "Green", "visible": true, "pos": {"x": 10.0, "y": 20.0}, "scale": {"x": 1.0, "y": 1.0}}]}}],
 "quick_transitions": [
  {"name": "Fade", "duration": 450, "hotkeys": [], "id": 4, "fade_to_black": false},
  {"name": "Fade", "duration": 300, "hotkeys": [], "id": 9, "fade_to_black": true}],
 "transitions": [{"name": "Sweep", "id": "swipe_transition", "settings": {"swipe_in": true}}],
 "saved_projectors": [],
 "current_transition": "Sweep", "transition_duration": 800,
 "preview_locked": true, "scaling_enabled": true, "scaling_level": 3,
 "scaling_off_x": 12.0, "scaling_off_y": -4.0,
 "modules": {"frontend-test": {"mark": "kept"}}
})";

/* The sources array keyed by name: the core lists sources newest first, so
 * each load and save turns the array's order round. */
std::map<std::string, std::string> SourcesByName(json_t *array)
{
	std::map<std::string, std::string> byName;
	size_t i;
	json_t *item;
	json_array_foreach(array, i, item)
	{
		char *text = json_dumps(item, JSON_SORT_KEYS);
		byName[json_string_value(json_object_get(item, "name"))] = text;
		free(text);
	}
	return byName;
}

/* Equal key by key; the sources in any order. */
void ExpectSameCollection(const std::string &first, const std::string &second)
{
	json_t *a = json_loads(first.c_str(), 0, nullptr);
	json_t *b = json_loads(second.c_str(), 0, nullptr);
	ASSERT_TRUE(a && b) << first << "\n" << second;
	EXPECT_EQ(json_object_size(a), json_object_size(b));
	const char *key;
	json_t *value;
	json_object_foreach(a, key, value)
	{
		json_t *other = json_object_get(b, key);
		if (strcmp(key, "sources") == 0)
			EXPECT_EQ(SourcesByName(value), SourcesByName(other));
		else
			EXPECT_TRUE(json_equal(value, other)) << key;
	}
	json_decref(a);
	json_decref(b);
}

TEST(ProgramWindow, CollectionSurvivesCloseAndRestart)
{
	Xvfb xvfb;
	ASSERT_TRUE(xvfb.running());
	TempDir t;
	fs::path host = InstallHost(t);
	fs::path scenes = t.path / "cfg/Devud/basic/scenes";
	fs::create_directories(scenes);
	std::ofstream(scenes / "Untitled.json") << roundTripCollection;
	fs::path events = t.path / "events.txt";

	auto run = [&](const char *out) {
		Child program({host.string()},
			      PluginHostEnv(t, xvfb, {{"VEK_TEST_EVENTS", events.string()}}),
			      t.path / out);
		EXPECT_EQ(program.wait(), 0) << program.output();
		return read_file(scenes / "Untitled.json");
	};

	const std::string first = run("out1.txt");
	const std::string second = run("out2.txt");
	ExpectSameCollection(first, second);

	/* Outside studio mode the program scene is the current one. */
	for (const char *part :
	     {"\"DesktopAudioDevice1\":",
	      "\"AuxAudioDevice1\":",
	      "\"current_scene\":\"B\"",
	      "\"current_program_scene\":\"B\"",
	      "\"scene_order\":[{\"name\":\"C\"},{\"name\":\"A\"},{\"name\":\"B\"}]",
	      "\"current_transition\":\"Sweep\"",
	      "\"transition_duration\":800",
	      "\"preview_locked\":true",
	      "\"scaling_enabled\":true",
	      "\"scaling_level\":3",
	      "\"scaling_off_x\":12.0",
	      "\"scaling_off_y\":-4.0",
	      "\"modules\":{\"frontend-test\":{\"mark\":\"kept\"}}",
	      "\"x\":100.0",
	      "\"rot\":45.0",
	      "\"name\":\"Tint\"",
	      "\"opacity\":0.5",
	      "\"swipe_in\":true",
	      "\"id\":9",
	      "\"duration\":450",
	      "\"saved_projectors\":[]"})
		EXPECT_NE(first.find(part), std::string::npos) << part << "\n" << first;
	for (const char *absent : {"DesktopAudioDevice2", "AuxAudioDevice2", "Desktop Audio"})
		EXPECT_EQ(first.find(absent), std::string::npos) << absent;

	/* Each run: the plug-in got its data, then the shut-down's events in
	 * order. */
	std::string seen = read_file(events);
	size_t firstLoad = seen.find("loaded kept\n");
	size_t secondLoad = seen.find("loaded kept\n", firstLoad + 1);
	EXPECT_NE(secondLoad, std::string::npos) << seen;
	size_t firstExit = seen.find("36\n25\n17\n");
	EXPECT_LT(firstExit, secondLoad) << seen;
	EXPECT_NE(seen.find("36\n25\n17\n", secondLoad), std::string::npos) << seen;

	std::string global = read_file(t.path / "cfg/Devud/global.ini");
	for (const char *line : {"LastVersion=469827586", "PreviewProgramMode=false",
				 "SceneDuplicationMode=true", "DocksLocked=false"})
		EXPECT_NE(global.find(line), std::string::npos) << line << "\n" << global;
}

/* A plug-in that holds saving back at exit no longer costs the last edit. */
TEST(ProgramWindow, HeldSaveDeferralKeepsTheLastEdit)
{
	Xvfb xvfb;
	ASSERT_TRUE(xvfb.running());
	TempDir t;
	Child program({InstallHost(t).string()},
		      PluginHostEnv(t, xvfb, {{"VEK_TEST_HOLD_SAVE", "1"}}), t.path / "out.txt");
	EXPECT_EQ(program.wait(), 0) << program.output();
	std::string saved = read_file(t.path / "cfg/Devud/basic/scenes/Untitled.json");
	EXPECT_NE(saved.find("\"HeldEdit\""), std::string::npos) << saved;
	std::string logs;
	for (const auto &entry : fs::directory_iterator(t.path / "cfg/Devud/logs"))
		logs += read_file(entry.path());
	EXPECT_NE(logs.find("Saving the scene collection although a plug-in defers saving"),
		  std::string::npos)
	    << logs;
}

/* The sources dock shows the current scene's items at the first start on a
 * collection and after a restart on the collection the first one saved:
 * the load's scene event reaches the list while start-up still holds
 * saving back. */
TEST(ProgramWindow, SourcesDockListsTheCurrentScenesItemsAtEveryStart)
{
	Xvfb xvfb;
	ASSERT_TRUE(xvfb.running());
	TempDir t;
	fs::path host = InstallHost(t);
	SmallCanvasConfig(t, R"({
 "current_scene": "Second", "current_program_scene": "Second",
 "scene_order": [{"name": "First"}, {"name": "Second"}], "name": "Untitled",
 "sources": [
  {"id": "color_source", "name": "Red", "settings": {}},
  {"id": "color_source", "name": "Blue", "settings": {}},
  {"id": "color_source", "name": "Yellow", "settings": {}},
  {"id": "scene", "name": "First", "settings": {"items": [{"name": "Red", "visible": true}]}},
  {"id": "scene", "name": "Second", "settings": {"items": [
   {"name": "Blue", "visible": true}, {"name": "Yellow", "visible": true}]}}]
})");
	fs::path script = t.path / "script.txt";
	std::ofstream(script) << "window VEKBasic\ndump sources\n";
	for (const char *run : {"first", "restart"}) {
		fs::path out = t.path / (std::string(run) + ".txt");
		Child program({host.string()},
			      HostEnv(t, xvfb,
				      {{"VEK_TEST_HOOKS", "settings-script"},
				       {"VEK_TEST_SCRIPT", script.string()},
				       {"VEK_TEST_SCRIPT_OUT", out.string()}}),
			      t.path / (std::string(run) + "-out.txt"));
		EXPECT_EQ(program.wait(), 0) << program.output();
		EXPECT_EQ(read_file(out), "sources=Yellow,Blue\n") << run;
	}
}

} // namespace

namespace
{

/* The lines of the test plug-in's file from the one starting with from. */
std::string LinesFrom(const std::string &text, const std::string &from)
{
	size_t at = text.find(from);
	return at == std::string::npos ? "" : text.substr(at);
}

/* Profiles and collections made through the front-end API by a plug-in stay
 * current at the next start. */
TEST(ProgramWindow, ProfileAndCollectionMadeByAPluginOpenAtTheNextStart)
{
	Xvfb xvfb;
	ASSERT_TRUE(xvfb.running());
	TempDir t;
	fs::path host = InstallHost(t);
	fs::path events = t.path / "events.txt";
	{
		Child program({host.string()},
			      PluginHostEnv(t, xvfb,
					    {{"VEK_TEST_EVENTS", events.string()},
					     {"VEK_TEST_STEPS",
					      "create_profile Alpha;add_scene_collection Show;"
					      "add_scene_collection Show"}}),
			      t.path / "out1.txt");
		EXPECT_EQ(program.wait(), 0) << program.output();
	}
	std::string first = read_file(events);
	EXPECT_NE(first.find("profile Untitled\ncollection Untitled\n35\n16\n15\n"
			     "step create_profile Alpha done\n34\n25\n14\n13\n"
			     "step add_scene_collection Show true\n"
			     "step add_scene_collection Show false\n"),
		  std::string::npos)
	    << first;
	EXPECT_NE(read_file(t.path / "cfg/Devud/basic/profiles/Alpha/basic.ini").find("Name=Alpha"),
		  std::string::npos);

	{
		Child program({host.string()},
			      PluginHostEnv(t, xvfb, {{"VEK_TEST_EVENTS", events.string()}}),
			      t.path / "out2.txt");
		EXPECT_EQ(program.wait(), 0) << program.output();
	}
	std::string second = read_file(events).substr(first.size());
	EXPECT_EQ(LinesFrom(second, "profile ").rfind("profile Alpha\ncollection Show\n", 0), 0u)
	    << second;
}

} // namespace

namespace
{

/* The part of the window that lies on the screen, as 0xRRGGBB rows, read
 * from the root so a window reaching past the screen reads too. */
struct ScreenShot {
	int width = 0, height = 0;
	std::vector<uint32_t> pixels;

	uint32_t at(int x, int y) const { return pixels[(size_t)y * width + x]; }
};

ScreenShot ShootWindow(Display *dpy, Window window)
{
	ScreenShot shot;
	XWindowAttributes attrs;
	Window root = DefaultRootWindow(dpy), child;
	int x = 0, y = 0;
	if (!XGetWindowAttributes(dpy, window, &attrs) ||
	    !XTranslateCoordinates(dpy, window, root, 0, 0, &x, &y, &child))
		return shot;
	const int right = std::min(x + attrs.width, DisplayWidth(dpy, DefaultScreen(dpy)));
	const int bottom = std::min(y + attrs.height, DisplayHeight(dpy, DefaultScreen(dpy)));
	x = std::max(x, 0);
	y = std::max(y, 0);
	if (right <= x || bottom <= y)
		return shot;
	XImage *image = XGetImage(dpy, root, x, y, right - x, bottom - y, AllPlanes, ZPixmap);
	if (!image)
		return shot;
	shot.width = right - x;
	shot.height = bottom - y;
	shot.pixels.resize((size_t)shot.width * shot.height);
	for (int row = 0; row < shot.height; row++)
		for (int col = 0; col < shot.width; col++)
			shot.pixels[(size_t)row * shot.width + col] =
			    (uint32_t)XGetPixel(image, col, row) & 0xFFFFFF;
	XDestroyImage(image);
	return shot;
}

bool Near(uint32_t got, uint32_t want)
{
	for (int shift : {0, 8, 16})
		if (std::abs((int)((got >> shift) & 0xFF) - (int)((want >> shift) & 0xFF)) > 8)
			return false;
	return true;
}

/* The canvas found by its colours: 16:9, red, with the green quarter in its
 * top left corner and nowhere else. Empty when it shows so. */
std::string SceneFault(const ScreenShot &shot)
{
	int x0 = shot.width, y0 = shot.height, x1 = -1, y1 = -1;
	int gx0 = shot.width, gy0 = shot.height, gx1 = -1, gy1 = -1;
	for (int y = 0; y < shot.height; y++)
		for (int x = 0; x < shot.width; x++) {
			const bool green = Near(shot.at(x, y), 0x00FF00);
			if (!green && !Near(shot.at(x, y), 0xFF0000))
				continue;
			x0 = std::min(x0, x), y0 = std::min(y0, y);
			x1 = std::max(x1, x), y1 = std::max(y1, y);
			if (green) {
				gx0 = std::min(gx0, x), gy0 = std::min(gy0, y);
				gx1 = std::max(gx1, x), gy1 = std::max(gy1, y);
			}
		}
	const int w = x1 - x0 + 1, h = y1 - y0 + 1;
	if (x1 < 0 || w < 64)
		return "no canvas";
	if (std::abs(w * 9 - h * 16) > w / 10)
		return "canvas " + std::to_string(w) + "x" + std::to_string(h);
	if (gx1 < 0 || std::abs(gx0 - x0) > 2 || std::abs(gy0 - y0) > 2 ||
	    std::abs((gx1 - gx0 + 1) * 4 - w) > 8 || std::abs((gy1 - gy0 + 1) * 4 - h) > 8)
		return "green block misplaced";
	for (auto [fx, fy] : {std::pair{5, 5}, std::pair{9, 1}, std::pair{1, 9}})
		if (!Near(shot.at(x0 + w * fx / 10, y0 + h * fy / 10), 0xFF0000))
			return "no red at " + std::to_string(fx) + "/10, " + std::to_string(fy) +
			       "/10";
	return "";
}

/* On Direct3D 11 the preview shows the scene: the back end presents into
 * the preview's X window. */
TEST(ProgramWindow, Direct3DPreviewShowsTheScene)
{
	Xvfb xvfb("1920x1080x24");
	ASSERT_TRUE(xvfb.running());
	TempDir t;
	fs::path host = InstallHost(t);
	fs::path devud = SmallCanvasConfig(t, cornerCollection);
	std::ofstream(devud / "global.ini") << "[Video]\nRenderer=Direct3D 11\n";
	fs::path release = t.path / "release";

	/* The sanitizers' dlopen hides the back end's own library path from
	 * its search for the compiler library. */
	Child program({host.string()},
		      HostEnv(t, xvfb,
			      {{"VEK_TEST_HOOKS", "print-video,close-when-shown,first-frame,"
						  "stay-until-file"},
			       {"VEK_TEST_RELEASE", release.string()},
			       {"LD_LIBRARY_PATH", std::string(VEK_TEST_RUNDIR) + "/lib"}}),
		      t.path / "out.txt");
	Display *dpy = XOpenDisplay(xvfb.display.c_str());
	ASSERT_NE(dpy, nullptr);

	const std::string tag = "preview window: ";
	Window preview = 0;
	std::string fault = "no preview window";
	for (int i = 0; i < Child::limit_seconds * 20 && !fault.empty(); i++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
		if (!preview) {
			std::string out = program.output();
			size_t at = out.find(tag);
			if (at == std::string::npos)
				continue;
			preview = (Window)std::stoull(out.substr(at + tag.size()));
		}
		fault = SceneFault(ShootWindow(dpy, preview));
	}
	std::ofstream(release) << "";
	EXPECT_EQ(fault, "") << program.output();
	XCloseDisplay(dpy);

	EXPECT_EQ(program.wait(), 0) << program.output();
	std::string log;
	for (const auto &entry : fs::directory_iterator(devud / "logs"))
		log += read_file(entry.path());
	EXPECT_NE(log.find("Initializing D3D11..."), std::string::npos) << log;
	EXPECT_EQ(log.find("retrying with graphics_module='libvek-opengl'"), std::string::npos)
	    << log;
}

} // namespace

namespace
{

/* The first file of folder whose name ends in ".png", or empty. */
fs::path FindPng(const fs::path &folder)
{
	std::error_code ec;
	for (const auto &entry : fs::directory_iterator(folder, ec))
		if (entry.path().extension() == ".png")
			return entry.path();
	return {};
}

/* Run one binds Ctrl+F1 to the screenshot and Ctrl+F2 to scene B on the
 * settings dialog's Hotkeys page; run two loads them at start and the keys,
 * pressed on the X server, reach its hotkey thread. */
TEST(ProgramHotkeys, BoundInTheSettingsDialogTheyActAfterARestart)
{
	Xvfb xvfb;
	ASSERT_TRUE(xvfb.running());
	TempDir t;
	fs::path host = InstallHost(t);
	fs::path devud = SmallCanvasConfig(t, R"({
 "current_scene": "A", "current_program_scene": "A",
 "scene_order": [{"name": "A"}, {"name": "B"}], "name": "Untitled",
 "sources": [
  {"id": "color_source", "name": "Red", "settings": {"color": 4278190335, "width": 320, "height": 180}},
  {"id": "scene", "name": "A", "settings": {"items": [{"name": "Red", "visible": true, "scale": {"x": 1.0, "y": 1.0}}]}},
  {"id": "scene", "name": "B", "settings": {}}]
})");
	fs::path recordings = t.path / "recordings";
	fs::create_directories(recordings);
	fs::path script = t.path / "script.txt";
	auto env = [&](const char *hooks, const fs::path &out) {
		return HostEnv(t, xvfb,
			       {{"VEK_TEST_HOOKS", hooks},
				{"VEK_TEST_SCRIPT", script.string()},
				{"VEK_TEST_SCRIPT_OUT", out.string()},
				{"VEK_TEST_SHOWN", (t.path / "shown").string()}});
	};

	std::ofstream(script) << "open\nset simpleOutputPath " << recordings.string()
			      << "\nbind Ctrl+F1 VEKBasic.Screenshot\n"
				 "bind Ctrl+F2 VEKBasic.SelectScene B\nok\n";
	{
		Child program({host.string()},
			      env("settings-script,answer-cancel", t.path / "1.txt"),
			      t.path / "out1.txt");
		ASSERT_EQ(program.wait(), 0) << program.output();
	}
	ASSERT_EQ(
	    read_file(t.path / "1.txt"),
	    "bind VEKBasic.Screenshot=Control_L + F1\nbind VEKBasic.SelectScene=Control_L + F2\n");

	std::ofstream(script) << "wait-scene B\n";
	Child program({host.string()}, env("settings-script,shown-file", t.path / "2.txt"),
		      t.path / "out2.txt");
	ASSERT_TRUE(wait_for_file(t.path / "shown")) << program.output();
	Display *dpy = XOpenDisplay(xvfb.display.c_str());
	ASSERT_NE(dpy, nullptr);
	/* A held key presses once, as a hand on a key does. */
	XAutoRepeatOff(dpy);
	auto key = [&](KeySym sym, bool down) {
		XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, sym), down, 0);
		XSync(dpy, False);
	};
	key(XK_Control_L, true);
	key(XK_F1, true);
	fs::path shot;
	for (int i = 0; i < Child::limit_seconds * 100 && shot.empty(); i++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
		shot = FindPng(recordings);
	}
	key(XK_F1, false);
	key(XK_F2, true);
	EXPECT_TRUE(wait_for_file(t.path / "2.txt", "scene="));
	key(XK_F2, false);
	key(XK_Control_L, false);
	XCloseDisplay(dpy);
	ASSERT_EQ(program.wait(), 0) << program.output();

	EXPECT_EQ(read_file(t.path / "2.txt"), "scene=B\n");
	ASSERT_FALSE(shot.empty()) << "no screenshot";
	EXPECT_EQ(read_file(shot).substr(0, 8), "\x89PNG\r\n\x1a\n");
	Child probe({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
		     "stream=codec_name,width,height", "-of", "csv=p=0", shot.string()},
		    {}, t.path / "probe.txt");
	probe.wait();
	EXPECT_EQ(probe.output(), "png,320,180\n");

	json_t *saved = json_load_file((devud / "basic/scenes/Untitled.json").c_str(), 0, nullptr);
	ASSERT_NE(saved, nullptr);
	EXPECT_STREQ(json_string_value(json_object_get(saved, "current_program_scene")), "B");
	json_decref(saved);
}

/* The controls dock's Exit button and File > Exit, clicked under a window
 * manager, end the program as the window's close button does: the shut-down
 * events in order, the collection written after the click, the window
 * layout stored, and status 0. */
TEST(ProgramWindow, ExitButtonAndFileExitEndTheProgramAfterSaving)
{
	for (bool fromMenu : {false, true}) {
		SCOPED_TRACE(fromMenu ? "File > Exit" : "Exit button");
		Xvfb xvfb("1280x1024x24");
		ASSERT_TRUE(xvfb.running());
		TempDir t;
		fs::path devud = SmallCanvasConfig(t, cornerCollection);
		Display *dpy = XOpenDisplay(xvfb.display.c_str());
		ASSERT_NE(dpy, nullptr);
		WindowManager wm(xvfb, dpy, t);
		ASSERT_TRUE(wm.managing);

		fs::path events = t.path / "events.txt";
		Child program({InstallHost(t).string()},
			      HostEnv(t, xvfb,
				      {{"VEK_TEST_HOOKS", "print-controls"},
				       {"VEK_PLUGINS_PATH", VEK_TEST_FRONTEND_MODULES},
				       {"VEK_PLUGINS_DATA_PATH", (t.path / "plugin-data").string()},
				       {"VEK_TEST_EVENTS", events.string()}}),
			      t.path / "out.txt");
		int x = -1, y = -1;
		ASSERT_TRUE(WaitControl(program, fromMenu ? "menu_File" : "exitButton", x, y))
		    << program.output();
		fs::path clicked = t.path / "clicked";
		std::ofstream(clicked) << "";
		ClickAt(dpy, x, y);
		if (fromMenu) {
			ASSERT_TRUE(WaitControl(program, "actionE_xit", x, y)) << program.output();
			ClickAt(dpy, x, y);
		}
		EXPECT_EQ(program.wait(), 0) << program.output();
		XCloseDisplay(dpy);

		fs::path collection = devud / "basic/scenes/Untitled.json";
		ASSERT_TRUE(fs::exists(collection));
		EXPECT_GE(fs::last_write_time(collection), fs::last_write_time(clicked));
		EXPECT_NE(read_file(collection).find("\"current_program_scene\""),
			  std::string::npos);
		EXPECT_NE(read_file(events).find("36\n25\n17\n"), std::string::npos)
		    << read_file(events);
		EXPECT_NE(read_file(devud / "global.ini").find("DockState="), std::string::npos);
	}
}

/* With the profile's OpenStatsOnStartup on, the statistics window stands
 * beside the main window once the program has started. */
TEST(ProgramWindow, StatisticsWindowOpensAtStartWhenTheProfileAsks)
{
	Xvfb xvfb("1280x1024x24");
	ASSERT_TRUE(xvfb.running());
	TempDir t;
	fs::path devud = SmallCanvasConfig(t, cornerCollection);
	std::ofstream(devud / "basic/profiles/Untitled/basic.ini")
	    << "[General]\nName=Untitled\nOpenStatsOnStartup=true\n[Video]\nBaseCX=320\n"
	       "BaseCY=180\nOutputCX=320\nOutputCY=180\n";
	fs::path shown = t.path / "shown", release = t.path / "release";
	Child program({InstallHost(t).string()},
		      HostEnv(t, xvfb,
			      {{"VEK_TEST_HOOKS", "close-when-shown,stay-until-file,shown-file"},
			       {"VEK_TEST_SHOWN", shown.string()},
			       {"VEK_TEST_RELEASE", release.string()}}),
		      t.path / "out.txt");
	ASSERT_TRUE(wait_for_file(shown)) << program.output();
	Display *dpy = XOpenDisplay(xvfb.display.c_str());
	ASSERT_NE(dpy, nullptr);
	Window stats = 0;
	for (int i = 0; i < Child::limit_seconds * 100 && !stats; i++) {
		stats = find_window(dpy, "Statistics");
		if (!stats)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	EXPECT_NE(stats, 0u) << program.output();
	EXPECT_NE(find_window(dpy, "Devud-VEK-Real-Time"), 0u);
	XCloseDisplay(dpy);
	std::ofstream(release) << "";
	EXPECT_EQ(program.wait(), 0) << program.output();
}

} // namespace

namespace
{

/* A profile whose advanced-mode encoders this system lacks, chosen from the
 * Profile menu: x264 takes their place after a box, the program goes on under
 * that profile, and starts again with it. */
TEST(ProgramProfiles, MissingEncoderChosenFromTheMenuFallsBackAndStartsAgain)
{
	Xvfb xvfb;
	ASSERT_TRUE(xvfb.running());
	TempDir t;
	fs::path host = InstallHost(t);
	fs::path devud = SmallCanvasConfig(t, cornerCollection);
	fs::path broken = devud / "basic/profiles/Broken";
	fs::create_directories(broken);
	std::ofstream(broken / "basic.ini")
	    << "[General]\nName=Broken\n[Video]\nBaseCX=320\nBaseCY=180\nOutputCX=320\n"
	       "OutputCY=180\n[Output]\nMode=Advanced\n[AdvOut]\nEncoder=gone_encoder\n"
	       "RecEncoder=gone_encoder\n";
	fs::path script = t.path / "script.txt";
	auto run = [&](const char *steps, const fs::path &out) {
		std::ofstream(script) << steps;
		Child program({host.string()},
			      HostEnv(t, xvfb,
				      {{"VEK_TEST_HOOKS", "settings-script,answer-cancel"},
				       {"VEK_TEST_SCRIPT", script.string()},
				       {"VEK_TEST_SCRIPT_OUT", out.string()}}),
			      out.string() + ".log");
		EXPECT_EQ(program.wait(), 0) << program.output();
		return read_file(out);
	};

	EXPECT_EQ(run("profile Broken\nfact profile\n", t.path / "1.txt"),
		  "box=Encoder Not Available\nprofile=Broken outputs=made\n");
	std::string ini = read_file(broken / "basic.ini");
	EXPECT_NE(ini.find("Encoder=vek_x264"), std::string::npos) << ini;
	EXPECT_EQ(ini.find("gone_encoder"), std::string::npos) << ini;
	EXPECT_NE(read_file(devud / "global.ini").find("Profile=Broken"), std::string::npos);

	EXPECT_EQ(run("fact profile\n", t.path / "2.txt"), "profile=Broken outputs=made\n");
}

/* The host with the tools module, whose scripts tool loads the scripts the
 * collection names, each in the collection's turn. */
std::map<std::string, std::string> ScriptHostEnv(const TempDir &t, const Xvfb &xvfb,
						 std::map<std::string, std::string> extra)
{
	fs::path modules = t.path / "modules";
	fs::create_directories(modules);
	if (!fs::exists(modules / "ui-tools.so"))
		fs::create_symlink(VEK_TEST_TOOLS_MODULE, modules / "ui-tools.so");
	extra["VEK_PLUGINS_PATH"] = modules.string();
	extra["VEK_PLUGINS_DATA_PATH"] = (t.path / "module-data").string();
	return HostEnv(t, xvfb, extra);
}

/* A collection of scenes named in scenes, each over a colour source of its
 * own, with the script at path in its scripts tool. */
std::string ScriptCollection(const char *name, const std::vector<std::string> &scenes,
			     const fs::path &script)
{
	std::string sources, order;
	for (const std::string &scene : scenes) {
		sources +=
		    "{\"id\": \"color_source\", \"name\": \"" + scene +
		    " colour\", \"settings\": {\"width\": 320, \"height\": 180}},\n"
		    "{\"id\": \"scene\", \"name\": \"" +
		    scene + "\", \"settings\": {\"items\": [{\"name\": \"" + scene +
		    " colour\", \"visible\": true, \"scale\": {\"x\": 1.0, \"y\": 1.0}}]}},\n";
		order += std::string(order.empty() ? "" : ", ") + "{\"name\": \"" + scene + "\"}";
	}
	sources.resize(sources.size() - 2);
	return "{\"current_scene\": \"" + scenes[0] + "\", \"current_program_scene\": \"" +
	       scenes[0] + "\", \"scene_order\": [" + order + "], \"name\": \"" + name +
	       "\", \"sources\": [" + sources +
	       "], \"modules\": {\"scripts-tool\": [{\"path\": \"" + script.string() +
	       "\", \"settings\": {}}]}}";
}

/* The lines of a file the script appends to, waiting (bounded) until all of
 * wanted are among them. */
bool WaitForLines(const fs::path &path, const std::vector<std::string> &wanted)
{
	for (int i = 0; i < Child::limit_seconds * 10; i++) {
		std::string text = "\n" + read_file(path);
		bool all = true;
		for (const std::string &line : wanted)
			all = all && text.find("\n" + line + "\n") != std::string::npos;
		if (all)
			return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
	}
	return false;
}

/* Starts the program on t's configuration, waits (bounded) until the script
 * has written every one of lines to seen, then closes it: it must end with 0. */
void RunUntilScriptWrote(const TempDir &t, const Xvfb &xvfb, const fs::path &seen,
			 const std::vector<std::string> &lines)
{
	fs::path release = t.path / "release";
	Child program({InstallHost(t).string()},
		      ScriptHostEnv(t, xvfb,
				    {{"VEK_TEST_HOOKS", "close-when-shown,stay-until-file"},
				     {"VEK_TEST_RELEASE", release.string()}}),
		      t.path / "out.txt");
	EXPECT_TRUE(WaitForLines(seen, lines)) << program.output();
	std::ofstream(release) << "";
	EXPECT_EQ(program.wait(), 0) << program.output();
}

/* A script that switches scenes from a timer on the graphics thread, with
 * and without an event callback on the UI thread: the program starts, the
 * scenes follow the script, and the program closes. */
TEST(ProgramScripts, SceneRotatorFromATimerStartsAndCloses)
{
	for (bool events : {true, false}) {
		SCOPED_TRACE(events ? "with an event callback" : "without an event callback");
		Xvfb xvfb;
		ASSERT_TRUE(xvfb.running());
		TempDir t;
		fs::path seen = t.path / "seen.txt";
		fs::path script = t.path / "rotator.lua";
		std::ofstream(script) << "local seen = \"" << seen.string() << "\"\n"
				      << rotateSceneLua << R"(
function run()
	rotate()
	local current = veklua.vek_frontend_get_current_scene()
	if current ~= nil then
		local file = io.open(seen, "a")
		file:write(veklua.vek_source_get_name(current) .. "\n")
		file:close()
		veklua.vek_source_release(current)
	end
end
function script_load(settings)
	veklua.timer_add(run, 1)
)" << (events ? "\tveklua.vek_frontend_add_event_callback(function(event) end)\n" : "")
				      << "end\n";
		SmallCanvasConfig(t, ScriptCollection("Untitled", {"A", "B", "C"}, script).c_str());
		RunUntilScriptWrote(t, xvfb, seen, {"A", "B", "C"});
	}
}

/* A script with an event callback creates scenes from a timer on the
 * graphics thread: each reaches the scene list without the timer waiting
 * for the UI thread, and the program closes. */
TEST(ProgramScripts, ScenesCreatedFromATimerReachTheList)
{
	Xvfb xvfb;
	ASSERT_TRUE(xvfb.running());
	TempDir t;
	fs::path seen = t.path / "seen.txt";
	fs::path script = t.path / "maker.lua";
	std::ofstream(script) << "local seen = \"" << seen.string() << "\"\n"
			      << R"(
local made = 0
function make()
	if made < 3 then
		made = made + 1
		veklua.vek_scene_release(veklua.vek_scene_create("New " .. made))
	end
	local scenes = veklua.vek_frontend_get_scenes()
	local file = io.open(seen, "a")
	for _, scene in ipairs(scenes) do
		file:write(veklua.vek_source_get_name(scene) .. "\n")
	end
	file:close()
	veklua.source_list_release(scenes)
end
function script_load(settings)
	veklua.timer_add(make, 1)
	veklua.vek_frontend_add_event_callback(function(event) end)
end
)";
	SmallCanvasConfig(t, ScriptCollection("Untitled", {"A"}, script).c_str());
	RunUntilScriptWrote(t, xvfb, seen, {"A", "New 1", "New 2", "New 3"});
}

/* A script reads the scene list, the transitions and the duration from a
 * timer while the collections switch on the UI thread. */
TEST(ProgramScripts, SceneListReaderSurvivesCollectionSwitches)
{
	Xvfb xvfb;
	ASSERT_TRUE(xvfb.running());
	TempDir t;
	fs::path seen = t.path / "seen.txt";
	fs::path script = t.path / "reader.lua";
	std::ofstream(script) << "local seen = \"" << seen.string() << "\"\n"
			      << R"(
function read()
	local count = 0
	for i = 1, 20 do
		local scenes = veklua.vek_frontend_get_scenes()
		count = #scenes
		veklua.source_list_release(scenes)
		local names = veklua.vek_frontend_get_scene_names()
		local transitions = veklua.vek_frontend_get_transitions()
		veklua.source_list_release(transitions)
		local current = veklua.vek_frontend_get_current_transition()
		if current ~= nil then veklua.vek_source_release(current) end
		local duration = veklua.vek_frontend_get_transition_duration()
	end
	local file = io.open(seen, "a")
	file:write(count .. "\n")
	file:close()
end
function script_load(settings)
	veklua.timer_add(read, 1)
end
)";
	std::vector<std::string> first, second;
	for (int i = 0; i < 40; i++) {
		first.push_back("S" + std::to_string(i));
		second.push_back("T" + std::to_string(i));
	}
	fs::path devud = SmallCanvasConfig(t, ScriptCollection("Untitled", first, script).c_str());
	std::ofstream(devud / "basic/scenes/Second.json")
	    << ScriptCollection("Second", second, script);
	fs::path steps = t.path / "steps.txt";
	std::ofstream(steps) << "collections 30 Second Untitled\n";
	fs::path out = t.path / "steps-out.txt";
	Child program({InstallHost(t).string()},
		      ScriptHostEnv(t, xvfb,
				    {{"VEK_TEST_HOOKS", "settings-script"},
				     {"VEK_TEST_SCRIPT", steps.string()},
				     {"VEK_TEST_SCRIPT_OUT", out.string()}}),
		      t.path / "out.txt");
	EXPECT_EQ(program.wait(), 0) << program.output();
	EXPECT_EQ(read_file(out), "collections=30\n");
	const std::string counts = "\n" + read_file(seen);
	EXPECT_NE(counts.find("\n40\n"), std::string::npos) << counts;
}

/* A script's event callback on the UI thread switches the profile, then
 * to a collection without the script: the scripts tool destroys the
 * script inside that call. The call finishes, the script unloads after it, and the program
 * closes with 0. Lua and Python alike. */
TEST(ProgramScripts, EventCallbackSwitchingAwayFromItsCollection)
{
	const char *const lua = R"(
local function write(line)
	local file = io.open(seen, "a")
	file:write(line .. "\n")
	file:close()
end
local switched = false
local function on_event(event)
	-- the transition duration changed: the timer's doing
	if event == 29 and not switched then
		switched = true
		veklua.vek_frontend_set_current_profile("Second")
		write("profile " .. veklua.vek_frontend_get_current_profile())
		veklua.vek_frontend_set_current_scene_collection("Second")
		write("switched to " .. veklua.vek_frontend_get_current_scene_collection())
	end
end
local function kick()
	veklua.timer_remove(kick)
	veklua.vek_frontend_set_transition_duration(321)
end
function script_load(settings)
	veklua.vek_frontend_add_event_callback(on_event)
	veklua.timer_add(kick, 1)
end
function script_unload() write("unloaded") end
)";
	const char *const python = R"(
import vekpython as v
def write(line):
	with open(seen, 'a') as f:
		f.write(line + '\n')
switched = False
def on_event(event):
	global switched
	if event == 29 and not switched:
		switched = True
		v.vek_frontend_set_current_profile('Second')
		write('profile ' + v.vek_frontend_get_current_profile())
		v.vek_frontend_set_current_scene_collection('Second')
		write('switched to ' + v.vek_frontend_get_current_scene_collection())
def kick():
	v.timer_remove(kick)
	v.vek_frontend_set_transition_duration(321)
def script_load(settings):
	v.vek_frontend_add_event_callback(on_event)
	v.timer_add(kick, 1)
def script_unload():
	write('unloaded')
)";
	for (const auto &[file, code] : {std::pair{"switcher.lua", lua}, {"switcher.py", python}}) {
		SCOPED_TRACE(file);
		Xvfb xvfb;
		ASSERT_TRUE(xvfb.running());
		TempDir t;
		fs::path seen = t.path / "seen.txt";
		fs::path script = t.path / file;
		std::ofstream(script) << "seen = \"" << seen.string() << "\"\n" << code;
		fs::path idle = t.path / "idle.lua";
		std::ofstream(idle) << "function script_description() return 'idle' end\n";
		fs::path devud =
		    SmallCanvasConfig(t, ScriptCollection("Untitled", {"A"}, script).c_str());
		std::ofstream(devud / "basic/scenes/Second.json")
		    << ScriptCollection("Second", {"B"}, idle);
		fs::create_directories(devud / "basic/profiles/Second");
		std::ofstream(devud / "basic/profiles/Second/basic.ini")
		    << "[General]\nName=Second\n[Video]\nBaseCX=320\nBaseCY=180\nOutputCX=320\n"
		       "OutputCY=180\n";
		RunUntilScriptWrote(t, xvfb, seen,
				    {"profile Second", "switched to Second", "unloaded"});
		std::string lines = read_file(seen);
		EXPECT_LT(lines.find("switched to Second"), lines.find("unloaded")) << lines;
	}
}

/* The colour the preview shows most, red or green ('r', 'g'), or '?' when
 * it shows little of either; a box over part of the preview hides only that
 * part. */
char PreviewColour(const ScreenShot &shot)
{
	size_t red = 0, green = 0;
	for (uint32_t pixel : shot.pixels) {
		red += Near(pixel, 0xFF0000);
		green += Near(pixel, 0x00FF00);
	}
	if (std::max(red, green) < 1000)
		return '?';
	return red > green ? 'r' : 'g';
}

/* A hotkey starts a recording whose folder is missing: the box that says so
 * is open while a script adds scene items from a timer (each registers its
 * hotkeys), and the preview keeps changing meanwhile. */
TEST(ProgramScripts, PreviewRunsWhileAHotkeysBoxIsOpen)
{
	Xvfb xvfb("1280x720x24");
	ASSERT_TRUE(xvfb.running());
	TempDir t;
	fs::path script = t.path / "adder.lua";
	std::ofstream(script) << R"(
local colours = {}
local item = nil
local n = 0
function swap()
	n = n + 1
	if n % 5 ~= 0 then return end
	local scene = veklua.vek_scene_from_source(veklua.vek_frontend_get_current_scene())
	if scene == nil then return end
	if item ~= nil then veklua.vek_sceneitem_remove(item) end
	item = veklua.vek_scene_add(scene, colours[(n / 5) % 2 + 1])
	veklua.vek_source_release(veklua.vek_scene_get_source(scene))
end
function script_load(settings)
	for i, colour in ipairs({4278190335, 4278255360}) do
		local data = veklua.vek_data_create()
		veklua.vek_data_set_int(data, "color", colour)
		veklua.vek_data_set_int(data, "width", 320)
		veklua.vek_data_set_int(data, "height", 180)
		colours[i] = veklua.vek_source_create("color_source", "Colour " .. i, data, nil)
		veklua.vek_data_release(data)
	end
	veklua.timer_add(swap, 1)
end
)";
	fs::path devud = SmallCanvasConfig(t, ScriptCollection("Untitled", {"A"}, script).c_str());
	std::ofstream(devud / "basic/profiles/Untitled/basic.ini", std::ios::app)
	    << "[SimpleOutput]\nFilePath=" << (t.path / "missing").string()
	    << "\n[Hotkeys]\nVEKBasic.StartRecording={\"bindings\": [{\"key\": \"VEK_KEY_F3\"}]}\n";
	fs::path release = t.path / "release";
	Child program({InstallHost(t).string()},
		      ScriptHostEnv(t, xvfb,
				    {{"VEK_TEST_HOOKS", "print-video,close-when-shown,"
							"stay-until-file"},
				     {"VEK_TEST_RELEASE", release.string()}}),
		      t.path / "out.txt");
	Display *dpy = XOpenDisplay(xvfb.display.c_str());
	ASSERT_NE(dpy, nullptr);

	const std::string tag = "preview window: ";
	Window preview = 0;
	for (int i = 0; i < Child::limit_seconds * 20 && !preview; i++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
		std::string out = program.output();
		size_t at = out.find(tag);
		if (at != std::string::npos)
			preview = (Window)std::stoull(out.substr(at + tag.size()));
	}
	ASSERT_NE(preview, 0u) << program.output();

	XAutoRepeatOff(dpy);
	XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, XK_F3), True, 0);
	XSync(dpy, False);
	Window box = 0;
	for (int i = 0; i < Child::limit_seconds * 20 && !box; i++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
		box = find_window(dpy, "Bad File Path");
	}
	XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, XK_F3), False, 0);
	XSync(dpy, False);
	ASSERT_NE(box, 0u) << program.output();

	/* Both colours come while the box stays open. */
	std::string colours;
	for (int i = 0; i < 600 && (colours.find('r') == std::string::npos ||
				    colours.find('g') == std::string::npos);
	     i++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
		colours += PreviewColour(ShootWindow(dpy, preview));
	}
	EXPECT_NE(find_window(dpy, "Bad File Path"), 0u);
	EXPECT_NE(colours.find('r'), std::string::npos) << colours;
	EXPECT_NE(colours.find('g'), std::string::npos) << colours;

	CloseWindow(dpy, box);
	std::ofstream(release) << "";
	XCloseDisplay(dpy);
	EXPECT_EQ(program.wait(), 0) << program.output();
}

} // namespace
