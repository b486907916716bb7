/*
 * These tests import a scene collection written by this or another program, load the result into a
 * running core and check the live sources and scenes instead of the JSON. A test writes its input
 * file into a folder of its own, lets the registry pick the importer, and hands the translated
 * collection to the core's own data and source loading. The fixture keeps the references to the
 * loaded sources until tear-down, so the lookups made in between can work with borrowed pointers.
 * The core has to be up before an import is loaded, and the sources have to be released before it
 * goes down.
 */
#include "import_test.hpp"
#include "importers.hpp"
#include "loaded_sources.hpp"
#include "text_test.hpp"

#include <vek.h>

#include <memory>

namespace
{

using import_test::json;
namespace fs = std::filesystem;

// Holds plain copies of what a scene item reports, so a test can go on comparing after the
// enumeration that produced them has ended.
struct ItemSeen {
	std::string name;
	vec2 pos, bounds;
	vek_bounds_type bounds_type;
	vek_sceneitem_crop crop;
	bool visible;
};

/* The picture and rich text modules of the runnable tree in a core on
 * llvmpipe; imported collections are loaded the way the program loads its
 * own. */
class ImportLoadTest : public text_test::TextCore
{
      protected:
	void SetUp() override
	{
		TextCore::SetUp();
		// A fatal failure in the base set-up returns only from that function, so it has to be
		// asked for here before anything builds on the core.
		if (HasFatalFailure())
			return;
		const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
		// The folder carries the test's name, so tests that run at the same time in separate
		// processes do not write over each other's files.
		dir = fs::path(VEK_TEST_BINARY_DIR) / "tests" / "importers" /
		      (std::string("load.") + info->name());
		// Clears what an interrupted earlier run may have left, since such a run never reached its
		// tear-down.
		fs::remove_all(dir);
		fs::create_directories(dir / "sets");
		CreateImporters();
	}
	void TearDown() override
	{
		// The references have to go while the core still exists, so this comes before the base
		// class tears it down.
		for (vek_source_t *source : loaded)
			vek_source_release(source);
		loaded.clear();
		TextCore::TearDown();
		fs::remove_all(dir);
	}

	std::string write(const std::string &name, const std::string &bytes)
	{
		const fs::path path = dir / "sets" / name;
		// Binary mode keeps the \r\n line ends of the inputs as written. The stream is a temporary
		// that closes at the end of this statement, so the file is complete when its path is
		// returned.
		std::ofstream(path, std::ios::binary) << bytes;
		return path.string();
	}

	/* Imports the file through the registry and loads its sources. */
	void import_and_load(const std::string &path)
	{
		// The name goes in empty, so the importer chooses the collection's name; these tests do
		// not look at it.
		std::string name;
		ImportJson out;
		// ASSERT leaves only this function. Callers wrap the call in ASSERT_NO_FATAL_FAILURE to
		// stop as well, as otherwise they would examine sources that were never loaded.
		ASSERT_EQ(ImportCollectionFile(path, name, out), ImportOk);
		// The import result crosses over to the core's data type as JSON text, so it also has to
		// survive being written out and parsed again.
		vek_data_t *data = vek_data_create_from_json(out.dump().c_str());
		ASSERT_NE(data, nullptr);
		vek_data_array_t *sources = vek_data_get_array(data, "sources");
		// The list replaces the previous one without releasing it, so a test should call this
		// function once.
		loaded = load_sources_kept(sources);
		vek_data_array_release(sources);
		vek_data_release(data);
	}

	// Gives back a borrowed pointer: the reference from the lookup is dropped at once, and the one
	// held in loaded keeps the source alive. Callers must not release it, nor use it after
	// tear-down.
	vek_source_t *source(const char *name)
	{
		vek_source_t *found = vek_get_source_by_name(name);
		vek_source_release(found);
		return found;
	}

	std::string setting(vek_source_t *source, const char *key)
	{
		vek_data_t *settings = vek_source_get_settings(source);
		// The text belongs to the settings object, so it is copied into a string before that
		// object is released.
		std::string value = vek_data_get_string(settings, key);
		vek_data_release(settings);
		return value;
	}

	// Reads the items in the order the scene enumerates them, which is what the tests compare as
	// stacking order.
	std::vector<ItemSeen> items_of(const char *scene_name)
	{
		std::vector<ItemSeen> items;
		vek_scene_t *scene = vek_scene_from_source(source(scene_name));
		EXPECT_NE(scene, nullptr) << scene_name;
		// The callback is a plain function pointer, so the lambda can capture nothing and the
		// vector travels through the untyped parameter. Returning true keeps the enumeration going
		// to the last item.
		vek_scene_enum_items(
			scene,
			[](vek_scene_t *, vek_sceneitem_t *item, void *param) {
				ItemSeen seen;
				seen.name = vek_source_get_name(vek_sceneitem_get_source(item));
				vek_sceneitem_get_pos(item, &seen.pos);
				vek_sceneitem_get_bounds(item, &seen.bounds);
				seen.bounds_type = vek_sceneitem_get_bounds_type(item);
				vek_sceneitem_get_crop(item, &seen.crop);
				seen.visible = vek_sceneitem_visible(item);
				static_cast<std::vector<ItemSeen> *>(param)->push_back(seen);
				return true;
			},
			&items);
		return items;
	}

	fs::path dir;
	std::vector<vek_source_t *> loaded;
};

/* The other programs' collections on a full-size canvas, with the media
 * module for a source that has audio hotkeys. */
class ForeignImportLoadTest : public ImportLoadTest
{
      protected:
	// The pixel values expected in the XSplit test depend on this size, because that format stores
	// positions as fractions of the canvas.
	std::pair<uint32_t, uint32_t> canvas() const override { return {1920, 1080}; }
	void SetUp() override
	{
		ImportLoadTest::SetUp();
		if (HasFatalFailure())
			return;
		const std::string rundir = VEK_TEST_RUNDIR;
		vek_module_t *module = nullptr;
		// The module has to be opened and initialised before a test imports anything. Without it
		// ffmpeg_source would be an unknown kind here, as it is in the tests on the plain fixture,
		// and the clip would be only a placeholder.
		ASSERT_EQ(vek_open_module(&module, (rundir + "/vek-plugins/vek-ffmpeg.so").c_str(),
					  (rundir + "/data/vek-plugins/vek-ffmpeg").c_str()),
			  MODULE_OPEN_SUCCESS);
		ASSERT_TRUE(vek_init_module(module));
	}
};

} // namespace

TEST_F(ImportLoadTest, VersionedIdsComeFromTheCore)
{
	// The newest text kind is asked from the core, so the expected JSON below does not depend on
	// which version the loaded module registers.
	const char *text_kind = vek_get_latest_input_type_id("text_gdiplus");
	ASSERT_NE(text_kind, nullptr);
	// Pins the precondition for the second source: no module here registers this kind, so the
	// translation has no versioned id to give it.
	ASSERT_EQ(vek_get_latest_input_type_id("wasapi_input_capture"), nullptr);

	ImportJson collection = json(R"({"sources": [
		{"id": "text_ft2_source", "versioned_id": "text_ft2_source_v2",
		 "settings": {"text": "kept"}},
		{"id": "pulse_input_capture", "versioned_id": "pulse_input_capture",
		 "settings": {"device_id": "alsa_input.usb"}},
		{"id": "xcomposite_input", "settings": {"capture_window": "w"}}]})");
	TranslateSourceIds(collection);
	// The text source keeps its settings. The audio device and the captured window lose theirs, as
	// those values name things on the platform the file came from. The two kinds without a
	// registered version end up with no versioned_id at all, although one of them came with one.
	EXPECT_EQ(collection, json(std::string(R"({"sources": [
		{"id": "text_gdiplus", "versioned_id": ")") + text_kind + R"(",
		 "settings": {"text": "kept"}},
		{"id": "wasapi_input_capture", "settings": {}},
		{"id": "window_capture", "settings": {}}]})"));
}

TEST_F(ImportLoadTest, ClassicCollectionLoadsWithItsScenes)
{
	// Title is a reference: its place in the scene comes from the item, while its kind and text
	// come from the entry of the same name under global sources. Logo and Window carry their data
	// in the item itself.
	const std::string path = write("live.xconfig",
		"scenes : {\r\n"
		"  Main : {\r\n"
		"    class : Scene\r\n"
		"    sources : {\r\n"
		"      Title : {\r\n"
		"        class : GlobalSource\r\n"
		"        x : 10\r\n        y : 20\r\n        cx : 300\r\n        cy : 100\r\n"
		"        crop.top : 1\r\n        crop.bottom : 2\r\n"
		"        crop.left : 3\r\n        crop.right : 4\r\n"
		"      }\r\n"
		"      Logo : {\r\n"
		"        class : BitmapImageSource\r\n"
		"        x : 5\r\n        y : 6\r\n        cx : 64\r\n        cy : 32\r\n"
		"        data : {\r\n"
		"          path : \"./media/logo.png\"\r\n"
		"        }\r\n"
		"      }\r\n"
		"      Window : {\r\n"
		"        class : WindowCaptureSource\r\n"
		"        cx : 640\r\n        cy : 360\r\n"
		"        data : {\r\n"
		"          window : Notes\r\n          windowClass : Editor\r\n"
		"        }\r\n"
		"      }\r\n"
		"    }\r\n"
		"  }\r\n"
		"}\r\n"
		"global sources : {\r\n"
		"  Title : {\r\n"
		"    class : TextSource\r\n"
		"    data : {\r\n"
		"      text : \"On air\"\r\n      color : -65536\r\n"
		"      font : Arial\r\n      fontSize : 40\r\n      bold : 1\r\n"
		"    }\r\n"
		"  }\r\n"
		"}");
	ASSERT_EQ(ProgramOfFile(path), "VEKClassic");
	ASSERT_NO_FATAL_FAILURE(import_and_load(path));

	const std::vector<ItemSeen> items = items_of("Main");
	ASSERT_EQ(items.size(), 3u);
	// The classic file lists its items from the top down, so the order is turned round: Title,
	// Logo, Window in the file become Window, Logo, Title in the scene.
	const char *order[] = {"Window", "Logo", "Title"};
	for (size_t i = 0; i < 3; i++) {
		EXPECT_EQ(items[i].name, order[i]);
		EXPECT_EQ(items[i].bounds_type, VEK_BOUNDS_SCALE_INNER);
	}
	const ItemSeen &title = items[2];
	EXPECT_EQ(title.pos.x, 10.0f);
	EXPECT_EQ(title.pos.y, 20.0f);
	EXPECT_EQ(title.bounds.x, 300.0f);
	EXPECT_EQ(title.bounds.y, 100.0f);
	EXPECT_EQ(title.crop.top, 1);
	EXPECT_EQ(title.crop.bottom, 2);
	EXPECT_EQ(title.crop.left, 3);
	EXPECT_EQ(title.crop.right, 4);
	EXPECT_EQ(items[1].pos.x, 5.0f);
	EXPECT_EQ(items[1].bounds.x, 64.0f);

	vek_source_t *text = source("Title");
	ASSERT_NE(text, nullptr);
	EXPECT_STREQ(vek_source_get_unversioned_id(text), "text_gdiplus");
	/* the first version of the kind, a real one */
	EXPECT_STREQ(vek_source_get_id(text), "text_gdiplus");
	// A placeholder would report the same id as a real source, so the absence of this log entry is
	// what shows that the kind was found.
	EXPECT_EQ(log.count(LOG_ERROR, "Source ID 'text_gdiplus' not found"), 0u);
	vek_data_t *settings = vek_source_get_settings(text);
	// Red and blue trade places. The file's -65536 is 0xFFFF0000, and with the outer two colour
	// bytes swapped it becomes 0xFF0000FF, which is -16776961 as a signed 32-bit number.
	EXPECT_EQ(vek_data_get_int(settings, "color"), -16776961);
	EXPECT_STREQ(vek_data_get_string(settings, "text"), "On air");
	// The nested object comes with a reference of its own, so both it and the settings are
	// released below.
	vek_data_t *font = vek_data_get_obj(settings, "font");
	EXPECT_STREQ(vek_data_get_string(font, "face"), "Arial");
	EXPECT_EQ(vek_data_get_int(font, "size"), 40);
	// The number 1 under bold turns into a style name, as the font object describes weight in
	// words.
	EXPECT_STREQ(vek_data_get_string(font, "style"), "Bold");
	vek_data_release(font);
	vek_data_release(settings);

	// A path that starts with "./" is resolved against the folder of the collection file, not
	// against the working directory of the test.
	EXPECT_EQ(setting(source("Logo"), "file"), (dir / "sets" / "media" / "logo.png").string());
	EXPECT_STREQ(vek_source_get_id(source("Logo")), "picture_source");

	// Exactly one entry shows that Window was loaded once, as a placeholder, and the next check
	// shows that it still carries its settings.
	EXPECT_EQ(log.count(LOG_ERROR, "Source ID 'window_capture' not found"), 1u);
	// The parts are title, class and executable. The classic file names no executable, so the last
	// part is empty but its colon stays.
	EXPECT_EQ(setting(source("Window"), "window"), "Notes:Editor:");
}

TEST_F(ImportLoadTest, OwnFormatFromAnotherPlatformLoads)
{
	const std::string path = write("linux.json", R"({"name": "Linux show",
		"current_scene": "Scene", "current_program_scene": "Scene",
		"modules": {"scripts-tool": [{"path": "./run.lua", "settings": {}}]},
		"sources": [
		{"id": "text_ft2_source", "versioned_id": "text_ft2_source_v2", "name": "Caption",
		 "settings": {"text": "from linux"}},
		{"id": "pulse_input_capture", "versioned_id": "pulse_input_capture", "name": "Mic",
		 "settings": {"device_id": "alsa_input.usb"}},
		{"id": "ffmpeg_source", "versioned_id": "ffmpeg_source", "name": "Clip",
		 "settings": {"local_file": "./clip.mp4", "looping": true}},
		{"id": "scene", "versioned_id": "scene", "name": "Scene", "settings": {"id_counter": 2,
		 "items": [{"name": "Clip", "id": 1, "pos": {"x": 1, "y": 2}, "visible": true},
		           {"name": "Caption", "id": 2, "pos": {"x": 3, "y": 4}, "visible": true}]}}]})");
	ASSERT_EQ(ProgramOfFile(path), "VEKStudio");
	ASSERT_NO_FATAL_FAILURE(import_and_load(path));

	vek_source_t *caption = source("Caption");
	ASSERT_NE(caption, nullptr);
	// The file asks for version 2 of the other platform's text kind. That version is not carried
	// over; the source gets the newest one registered here.
	EXPECT_STREQ(vek_source_get_id(caption), vek_get_latest_input_type_id("text_gdiplus"));
	EXPECT_EQ(setting(caption, "text"), "from linux");

	/* kinds no module here registers load as placeholders of the new kind */
	EXPECT_EQ(log.count(LOG_ERROR, "Source ID 'wasapi_input_capture' not found"), 1u);
	EXPECT_EQ(log.count(LOG_ERROR, "Source ID 'ffmpeg_source' not found"), 1u);
	EXPECT_STREQ(vek_source_get_id(source("Mic")), "wasapi_input_capture");
	// The device id is dropped on the way, because a device name from the other platform means
	// nothing to the new kind.
	EXPECT_EQ(setting(source("Mic"), "device_id"), "");
	// Paths are made absolute even for a kind that is not registered, since the import does this
	// before the core sees the source.
	EXPECT_EQ(setting(source("Clip"), "local_file"), (dir / "sets" / "clip.mp4").string());

	// Items of the program's own format keep their order, unlike those of a classic collection.
	const std::vector<ItemSeen> items = items_of("Scene");
	ASSERT_EQ(items.size(), 2u);
	EXPECT_EQ(items[0].name, "Clip");
	EXPECT_EQ(items[1].name, "Caption");
	EXPECT_EQ(items[1].pos.x, 3.0f);
}

TEST_F(ForeignImportLoadTest, StreamlabsCollectionLoads)
{
	// The manifest entry is matched by the file's name without its extension: show.json finds the
	// id "show" and so gets the name "Evening".
	write("manifest.json", R"({"collections": [{"id": "show", "name": "Evening"}]})");
	// Scene items point to sources by id, while the core looks them up by name, so each name
	// checked below also shows that an id was resolved.
	const std::string path = write("show.json", R"({"nodeType": "RootNode",
		"sources": {"items": [
			{"id": "m1", "type": "ffmpeg_source", "name": "Clip",
			 "settings": {"local_file": "./clip.mp4"},
			 "hotkeys": {"items": [{"actionName": "TOGGLE_MUTE", "bindings": [
				{"key": "KeyQ", "modifiers": {"ctrl": true, "shift": false}}]}]}},
			{"id": "i1", "type": "image_source", "name": "Logo", "settings": {"file": "logo.png"}},
			{"id": "w1", "type": "screen_capture", "name": "Screen",
			 "settings": {"capture_source_list": "monitor:2"}}]},
		"scenes": {"items": [{"id": "sc", "name": "Main", "sceneItems": {"items": [
			{"sourceId": "m1", "x": 10, "y": 20, "scaleX": 1, "scaleY": 1, "visible": true,
			 "crop": {"top": 1, "bottom": 2, "left": 3, "right": 4}},
			{"sourceId": "i1", "x": 5, "y": 6, "scaleX": 1, "scaleY": 1, "visible": false,
			 "crop": {}},
			{"sourceId": "w1", "visible": true}]}}]}})");
	ASSERT_EQ(ProgramOfFile(path), "Streamlabs");
	EXPECT_EQ(CollectionNameOf(path, "Streamlabs"), "Evening");
	ASSERT_NO_FATAL_FAILURE(import_and_load(path));

	const std::vector<ItemSeen> items = items_of("Main");
	ASSERT_EQ(items.size(), 3u);
	EXPECT_EQ(items[0].name, "Clip");
	EXPECT_EQ(items[0].pos.x, 10.0f);
	EXPECT_EQ(items[0].pos.y, 20.0f);
	EXPECT_EQ(items[0].crop.top, 1);
	EXPECT_EQ(items[0].crop.right, 4);
	EXPECT_TRUE(items[0].visible);
	EXPECT_EQ(items[1].name, "Logo");
	EXPECT_EQ(items[1].pos.x, 5.0f);
	EXPECT_FALSE(items[1].visible);
	EXPECT_EQ(items[2].name, "Screen");

	vek_source_t *clip = source("Clip");
	ASSERT_NE(clip, nullptr);
	EXPECT_STREQ(vek_source_get_id(clip), "ffmpeg_source");
	EXPECT_EQ(setting(clip, "local_file"), (dir / "sets" / "clip.mp4").string());
	// The hotkeys are read back from the live source, so the translated names must be ones the
	// core accepts, not just text that looks right.
	vek_data_t *hotkeys = vek_hotkeys_save_source(clip);
	ASSERT_NE(hotkeys, nullptr);
	vek_data_array_t *mute = vek_data_get_array(hotkeys, "libvek.mute");
	// The count is asserted first because the next line takes item 0.
	ASSERT_EQ(vek_data_array_count(mute), 1u);
	vek_data_t *binding = vek_data_array_item(mute, 0);
	EXPECT_TRUE(vek_data_get_bool(binding, "control"));
	EXPECT_FALSE(vek_data_get_bool(binding, "shift"));
	EXPECT_STREQ(vek_data_get_string(binding, "key"), "VEK_KEY_Q");
	vek_data_release(binding);
	vek_data_array_release(mute);
	vek_data_release(hotkeys);

	/* kinds no module here registers keep their settings */
	EXPECT_STREQ(vek_source_get_id(source("Logo")), "image_source");
	// Only the path with "./" in front was resolved, as for the clip above; a bare file name stays
	// as it is.
	EXPECT_EQ(setting(source("Logo"), "file"), "logo.png");
	EXPECT_STREQ(vek_source_get_id(source("Screen")), "monitor_capture");
	// The value keeps everything from the colon on, so "monitor:2" gives ":2".
	EXPECT_EQ(setting(source("Screen"), "monitor"), ":2");
}

TEST_F(ForeignImportLoadTest, XSplitPresentationLoads)
{
	// The three items cover both name attributes, cname and name. The item in the second placement
	// has no name and shares srcid "a" with the first, so it has to lead to the same source.
	const std::string path = write("Placements.bpres", R"(<?xml version="1.0"?>
<configuration>
<placement name="Main" id="p1">
<item srcid="a" cname="Pic" type="4" item="./logo.png" visible="1"
      pos_left="0.25" pos_top="0.5" pos_right="0.75" pos_bottom="1.0"/>
<item srcid="b" name="Web" type="8" item="https://example.com/page*x" visible="0"
      pos_left="0" pos_top="0" pos_right="0.5" pos_bottom="0.5"/>
<item srcid="c" name="Win" type="5" visible="1"
      item="&lt;s desktop=&quot;&quot; window=&quot;Notes&quot; class=&quot;Edit&quot; module=&quot;C:\notes.exe&quot;/&gt;"/>
</placement>
<placement name="Second" id="p2"><item srcid="a" type="4" visible="1"/></placement>
</configuration>
)");
	ASSERT_EQ(ProgramOfFile(path), "XSplitBroadcaster");
	ASSERT_NO_FATAL_FAILURE(import_and_load(path));

	const std::vector<ItemSeen> items = items_of("Main");
	ASSERT_EQ(items.size(), 3u);
	EXPECT_EQ(items[0].name, "Pic");
	// Edges are fractions of the 1920 by 1080 canvas. Left 0.25 gives 480 and top 0.5 gives 540;
	// the bounds are the distances between edges, (0.75 - 0.25) * 1920 = 960 and (1.0 - 0.5) *
	// 1080 = 540.
	EXPECT_EQ(items[0].pos.x, 480.0f);
	EXPECT_EQ(items[0].pos.y, 540.0f);
	EXPECT_EQ(items[0].bounds.x, 960.0f);
	EXPECT_EQ(items[0].bounds.y, 540.0f);
	EXPECT_EQ(items[0].bounds_type, VEK_BOUNDS_SCALE_INNER);
	EXPECT_TRUE(items[0].visible);
	EXPECT_EQ(items[1].name, "Web");
	EXPECT_EQ(items[1].bounds.x, 960.0f);
	EXPECT_FALSE(items[1].visible);
	const std::vector<ItemSeen> second = items_of("Second");
	ASSERT_EQ(second.size(), 1u);
	// Both placements show one shared source, so no second copy under another name may appear.
	EXPECT_EQ(second[0].name, "Pic");

	EXPECT_STREQ(vek_source_get_id(source("Pic")), "picture_source");
	EXPECT_EQ(setting(source("Pic"), "file"), (dir / "sets" / "logo.png").string());
	EXPECT_STREQ(vek_source_get_id(source("Web")), "browser_source");
	// The address ends at the asterisk; what follows it is not part of the URL.
	EXPECT_EQ(setting(source("Web"), "url"), "https://example.com/page");
	// The item attribute holds a second, escaped piece of XML. Its window, class and module values
	// are joined with colons, and the module path C:\notes.exe is cut down to its file name.
	EXPECT_EQ(setting(source("Win"), "window"), "Notes:Edit:notes.exe");
}
