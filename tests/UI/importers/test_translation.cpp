/*
 * Checks how scene collections become studio JSON. The classic tests feed literal text through the
 * collection, source, item and colour converters and compare the results. The tests on the folder
 * fixture rewrite source kinds and relative paths in place, then see both rewrites at work in a
 * StudioImporter import of written files. Order matters in the results: the sources of a classic
 * scene stand before the scene that lists them, so the tests reach scenes and sources by index.
 */
#include "classic-format.hpp"
#include "import_test.hpp"
#include "importers.hpp"

#include <QByteArray>

using namespace import_test;

namespace
{

ImportJson convert(const std::string &input)
{
	ImportJson out;
	ConvertClassicCollection(json(input), out);
	return out;
}

} // namespace

// Sources are walked from last to first, and the scene itself is appended after them. Both the
// collection's source list and the scene's own items therefore come out reversed.
TEST(ClassicTranslationTest, ScenesListTheirSourcesReversed)
{
	// The first scene has an empty name on purpose: it is still converted, but the current scene
	// becomes "Main", the first one with a name. The fraction in crop.right tests truncation.
	const ImportJson out = convert(R"({"name": "live", "scenes": [
		{"name": "", "sources": []},
		{"name": "Main", "sources": [
			{"name": "A", "class": "Other", "x": 10, "y": 20, "cx": 300, "cy": 200,
			 "crop.top": 1, "crop.bottom": 2, "crop.left": 3, "crop.right": 4.9},
			{"name": "B", "class": "Other"},
			{"name": "C", "class": "Other"}]},
		{"name": "Second", "sources": []}]})");

	EXPECT_EQ(out["name"].string_value(), "live");
	EXPECT_EQ(out["current_scene"].string_value(), "Main");
	EXPECT_EQ(out["current_program_scene"].string_value(), "Main");
	EXPECT_EQ(names_of(out), (std::vector<std::string>{"", "C", "B", "A", "Main", "Second"}));

	// Index 4 follows from the order above: the empty scene is 0, C, B and A are 1 to 3, and Main
	// comes after its own sources.
	const ImportJson &main = out["sources"][4];
	EXPECT_EQ(main["id"].string_value(), "scene");
	EXPECT_EQ(main["settings"]["id_counter"].int_value(), 3);
	const ImportJson &items = main["settings"]["items"];
	ASSERT_EQ(items.array_items().size(), 3u);
	// An item's id is its position in the classic list, not in the reversed one: A was first there
	// and keeps 0 although it is now last. The id_counter of 3 is therefore above each id in use.
	const std::pair<const char *, int> order[] = {{"C", 2}, {"B", 1}, {"A", 0}};
	for (size_t i = 0; i < 3; i++) {
		EXPECT_EQ(items[i]["name"].string_value(), order[i].first);
		EXPECT_EQ(items[i]["id"].int_value(), order[i].second);
	}
	// The comparison covers the whole item, so an extra key would fail it too. The classic cx and
	// cy become the bounds, and 4.9 is cut to 4, not rounded to 5.
	EXPECT_EQ(items[2], json(R"({"name": "A", "id": 0, "pos": {"x": 10, "y": 20},
		"bounds": {"x": 300, "y": 200}, "bounds_type": 2, "crop_top": 1, "crop_bottom": 2,
		"crop_left": 3, "crop_right": 4, "visible": true})"));
	/* a class outside the table: no kind, empty settings */
	EXPECT_TRUE(out["sources"][3]["id"].is_null());
	EXPECT_EQ(out["sources"][3]["settings"], json("{}"));
}

// Names must stay unique in the translated list, since items refer to sources by name. The global
// "Text" is already there, so the two unrelated sources of that name become Text1 and Text2, while
// the reference adds no source of its own.
TEST(ClassicTranslationTest, NamesAndGlobalReferences)
{
	const ImportJson out = convert(R"({"name": "n",
		"globals": [{"name": "Text", "class": "TextSource", "data": {"text": "hi"}}],
		"scenes": [{"name": "S", "sources": [
			{"name": "Text", "class": "GlobalSource"},
			{"name": "Text", "class": "Other"},
			{"name": "Text", "class": "Other"},
			{"name": "Missing", "class": "GlobalSource"}]}]})");

	/* walked from the last: Missing, the two others, then the reference */
	EXPECT_EQ(names_of(out),
		  (std::vector<std::string>{"Text", "Missing", "Text1", "Text2", "S"}));
	// A reference whose global does not exist is still listed, with no kind and empty settings, so
	// the scene's item has a source to name.
	const ImportJson &missing = out["sources"][1];
	EXPECT_TRUE(missing["id"].is_null());
	EXPECT_EQ(missing["settings"], json("{}"));

	// Scene S is the last of the five entries. Its items are reversed, so index 3 is the first
	// classic source, the global reference, which keeps the plain name and the id 0.
	const ImportJson &items = out["sources"][4]["settings"]["items"];
	EXPECT_EQ(items[3]["name"].string_value(), "Text");
	EXPECT_EQ(items[3]["id"].int_value(), 0);

	// The second argument is the list of sources already translated, and a reference is looked up
	// there by name. The result takes over the kind found and carries preexist, which marks it as
	// a source that is already listed.
	const ImportJson reference = ConvertClassicSource(
		json(R"({"name": "Text", "class": "GlobalSource"})"), out["sources"].array_items());
	EXPECT_TRUE(reference["preexist"].bool_value());
	EXPECT_EQ(reference["id"].string_value(), "text_gdiplus");

	// Without scenes or globals the result still has its full shape: an empty source list and
	// empty strings for both current scenes.
	const ImportJson none = convert(R"({"name": "n"})");
	EXPECT_EQ(none, json(R"({"name": "n", "sources": [], "current_scene": "",
		"current_program_scene": ""})"));
}

TEST(ClassicTranslationTest, SourcesByClass)
{
	// The classic browser source packs its settings as base64 of a JSON text. The fractional
	// height shows that sizes are cut to whole numbers: 360.7 gives 360.
	const std::string browser_settings =
		QByteArray(R"({"Url": "https://example.org/", "Width": 640, "Height": 360.7,
			"CSS": "body {}"})")
			.toBase64()
			.toStdString();
	// Both sides are JSON texts. The expected one leaves out the empty name, which the loop adds.
	struct Case {
		const char *legacy;
		const char *expected;
	};
	// In the raw strings four backslashes are two after JSON parsing, and each such pair becomes
	// one slash. In the window case the slash turns into two backslashes and the colons inside
	// title and class become #3A, so that the plain colons left can only be separators. The
	// missing executable leaves the last part empty. A height of 720.5 gives "1280x720".
	const Case cases[] = {
		{R"({"class": "MonitorCaptureSource", "data": {"monitor": 2, "captureMouse": 1}})",
		 R"({"id": "monitor_capture", "settings": {"monitor": 2, "capture_cursor": true}})"},
		{R"({"class": "BitmapImageSource", "data": {"path": "C:\\\\a\\\\b.png"}})",
		 R"({"id": "picture_source", "settings": {"file": "C:/a/b.png"}})"},
		{R"({"class": "BitmapTransitionSource", "data": {"bitmap": "one.png"}})",
		 R"({"id": "slideshow", "settings": {"files": ["one.png"]}})"},
		{R"({"class": "BitmapTransitionSource", "data": {"bitmap": [{"value": "1"},
			{"value": "2"}, {"value": "3"}]}})",
		 R"({"id": "slideshow", "settings": {"files": [{"value": "1"}, {"value": "2"},
			{"value": "3"}]}})"},
		{R"({"class": "WindowCaptureSource", "data": {"window": "a/b:c", "windowClass": "X:Y"}})",
		 R"({"id": "window_capture", "settings": {"window": "a\\\\b#3Ac:X#3AY:",
			"priority": 0}})"},
		{R"({"class": "DeviceCapture", "data": {"deviceName": "Cam", "deviceID": "usb1",
			"resolutionWidth": 1280, "resolutionHeight": 720.5}})",
		 R"({"id": "dshow_input", "settings": {"video_device_id": "Cam:usb1",
			"resolution": "1280x720"}})"},
		{R"({"class": "GraphicsCapture", "data": {"useHotkey": 1, "windowClass": "W",
			"executable": "game.exe", "captureMouse": 0}})",
		 R"({"settings": {"capture_mode": "hotkey", "window": ":W:game.exe",
			"capture_cursor": false}})"},
		{R"({"class": "CLRBrowserSource", "data": {"sourceSettings": "not base64 json"}})",
		 "{}"},
	};
	for (const Case &c : cases) {
		ImportJson::object expected = json(c.expected).object_items();
		// An expected empty object stays empty: browser settings that cannot be decoded give a
		// source without even a name. Adding one here would make that case fail.
		if (!expected.empty())
			expected["name"] = "";
		EXPECT_EQ(ConvertClassicSource(json(c.legacy), {}), ImportJson(expected))
			<< c.legacy;
	}

	// The base64 text is spliced in between two literals, the second of which closes the string
	// and both objects. Base64 has no quotes or backslashes, so it needs no escaping.
	const ImportJson browser = ConvertClassicSource(
		json(R"({"name": "web", "class": "CLRBrowserSource", "data": {"sourceSettings": ")" +
		     browser_settings + "\"}}"),
		{});
	EXPECT_EQ(browser, json(R"({"id": "browser_source", "name": "web", "settings": {
		"url": "https://example.org/", "width": 640, "height": 360, "css": "body {}"}})"));

	/* an empty browser source gives an item without a name */
	const ImportJson item = ConvertClassicItem(json("{}"), json("{}"));
	EXPECT_TRUE(item["name"].is_null());
	EXPECT_EQ(item["bounds_type"].int_value(), 2);
}

TEST(ClassicTranslationTest, TextSettingsAndColours)
{
	// useOutline is 2 while the other flags are 1, which shows that 2 does not count as set. The
	// font flags add up as bold 1, italic 2 and underline 4, giving 7, but the style text names
	// just bold and italic.
	const ImportJson text = ConvertClassicSource(json(R"({"name": "T", "class": "TextSource",
		"data": {"color": -65536, "backgroundColor": 0, "outlineColor": -15654349,
		"text": "Hello", "backgroundOpacity": 50, "vertical": 1, "textOpacity": 80,
		"useOutline": 2, "outlineOpacity": 70, "outlineSize": 3, "useTextExtents": 1,
		"extentWidth": 400, "extentHeight": 90, "mode": 0, "wrap": 1,
		"file": "C:\\\\t.txt", "align": 1, "font": "Arial", "fontSize": 48, "bold": 1,
		"italic": 1, "underline": 1}})"),
						     {});
	// The colours swap their red and blue bytes: -65536 is 0xFFFF0000 and becomes 0xFF0000FF,
	// which is -16776961 as a signed int.
	EXPECT_EQ(text, json(R"({"id": "text_gdiplus", "name": "T", "settings": {
		"color": -16776961, "bk_color": -16776960, "outline_color": -13426159,
		"text": "Hello", "bk_opacity": 50, "vertical": true, "opacity": 80,
		"outline": false, "outline_opacity": 70, "outline_size": 3, "extents": true,
		"extents_cx": 400, "extents_cy": 90, "read_from_file": false, "extents_wrap": true,
		"file": "C:/t.txt", "align": "center",
		"font": {"face": "Arial", "size": 48, "flags": 7, "style": "Bold Italic"}}})"));

	// Each style is tried alone to pin its bit. Underline has no style text of its own, so it
	// reads "Regular" with flag 4.
	const std::tuple<const char *, const char *, int> styles[] = {
		{R"({"bold": 1, "align": 0})", "Bold", 1},
		{R"({"italic": 1, "align": 7})", "Italic", 2},
		{R"({"underline": 1, "align": -1})", "Regular", 4},
	};
	// Alignment 0 is left and, as tested above, 1 is center. The values 7 and -1 lie outside that
	// range and fall to right.
	const char *aligns[] = {"left", "right", "right"};
	for (size_t i = 0; i < 3; i++) {
		const auto &[data, style, flags] = styles[i];
		const ImportJson source = ConvertClassicSource(
			json(std::string(R"({"class": "TextSource", "data": )") + data + "}"), {});
		EXPECT_EQ(source["settings"]["font"]["style"].string_value(), style);
		EXPECT_EQ(source["settings"]["font"]["flags"].int_value(), flags);
		EXPECT_EQ(source["settings"]["align"].string_value(), aligns[i]);
	}
	EXPECT_EQ(ConvertClassicColor(int(0xFF112233)), int(0xFF332211));
}

// After a replacement the search begins again at the start of the text, so the new text can form a
// match with what follows: "abb" becomes "ab" and then "a". A replacement that contains the
// searched text would be found again, which "#3A" for ":" avoids.
TEST(ClassicTranslationTest, ReplaceAllStartsOverAfterEachReplacement)
{
	EXPECT_EQ(ReplaceAll("abb", "ab", "a"), "a");
	// Of the three backslashes before b, the first two are taken as a pair and the third stays.
	EXPECT_EQ(ReplaceAll("C:\\\\a\\\\\\b", "\\\\", "/"), "C:/a/\\b");
	EXPECT_EQ(ReplaceAll("a:b:", ":", "#3A"), "a#3Ab#3A");
}

// Adds nothing to the folder fixture; it gives the tests below their own suite name.
class PlatformTranslationTest : public ImportFolder
{
};

// Just the top-level sources are translated: the same kinds under groups and filters stay as they
// are. The audio source loses its versioned_id and its device settings along with the old kind,
// while the screen capture keeps its other settings. show_cursor is copied to capture_cursor, and
// the non-boolean 5 reads as false. Entries without settings, even the plain string, end up with
// an empty settings object.
TEST_F(PlatformTranslationTest, KindsOfOtherPlatformsWithoutRegisteredKinds)
{
	ImportJson collection = json(R"({"other": 1, "groups": [{"id": "pulse_input_capture"}],
		"sources": [
		{"id": "pulse_input_capture", "versioned_id": "pulse_input_capture",
		 "settings": {"device_id": "x"}, "filters": [{"id": "v4l2_input"}]},
		{"id": "monitor_capture", "settings": {"show_cursor": false}},
		{"id": "xshm_input", "settings": {"show_cursor": true, "screen": 1}},
		{"id": "xshm_input", "settings": {"show_cursor": 5}},
		{"id": "monitor_capture"},
		{"id": "text_ft2_source_v2", "settings": {"text": "t"}},
		"not a source"]})");
	TranslateSourceIds(collection);
	EXPECT_EQ(collection, json(R"({"other": 1, "groups": [{"id": "pulse_input_capture"}],
		"sources": [
		{"id": "wasapi_input_capture", "settings": {}, "filters": [{"id": "v4l2_input"}]},
		{"id": "monitor_capture", "settings": {"show_cursor": false, "capture_cursor": false}},
		{"id": "monitor_capture", "settings": {"show_cursor": true, "capture_cursor": true,
		 "screen": 1}},
		{"id": "monitor_capture", "settings": {"show_cursor": 5, "capture_cursor": false}},
		{"id": "monitor_capture", "settings": {}},
		{"id": "text_ft2_source_v2", "settings": {"text": "t"}},
		{"settings": {}}]})"));

	// A root that is not an object is replaced by an object with an empty source list, so later
	// steps can rely on that shape.
	ImportJson not_object = json("[1]");
	TranslateSourceIds(not_object);
	EXPECT_EQ(not_object, json(R"({"sources": []})"));
}

TEST_F(PlatformTranslationTest, RelativePathsPointBesideTheFile)
{
	// The folder is taken from the path text; the test never creates live.json.
	const std::string folder = ImportFolderOf((dir / "sets" / "live.json").string());
	EXPECT_EQ(folder, (dir / "sets").string());

	// Just a leading "./" is replaced, also inside nested arrays and objects. "./../" is left
	// alone, a path without the dot is left alone, and ".c" only looks similar. A bare "./" gives
	// the folder with a trailing slash.
	ImportJson collection = json(R"({"sources": [{"settings": {
		"local_file": "./media/intro.mp4", "up": "./../intro.mp4", "plain": "media/intro.mp4",
		"dot": "./", "n": 3, "playlist": [{"value": "./a.mp4"}, "./b.mp4", ".c"]}}]})");
	ResolveRelativePaths(collection, folder);
	const std::string sets = (dir / "sets").string();
	EXPECT_EQ(collection, json(R"({"sources": [{"settings": {"local_file": ")" + sets +
				   R"(/media/intro.mp4", "up": "./../intro.mp4",
		"plain": "media/intro.mp4", "dot": ")" + sets + R"(/", "n": 3,
		"playlist": [{"value": ")" + sets + R"(/a.mp4"}, ")" + sets + R"(/b.mp4", ".c"]}}]})"));

	// A string that is itself the root is left unchanged, though it has the right prefix.
	ImportJson top = "./x";
	ResolveRelativePaths(top, folder);
	EXPECT_EQ(top.string_value(), "./x");
}

TEST_F(PlatformTranslationTest, OwnFormatImport)
{
	StudioImporter importer;
	const std::string body = R"({"name": "Theirs", "current_scene": "S",
		"modules": {"scripts-tool": [{"path": "./x.lua"}], "output-timer": {"a": 1}},
		"sources": [{"id": "pulse_input_capture", "settings": {"device_id": "d"}},
		            {"id": "ffmpeg_source", "settings": {"local_file": "./clip.mp4"}}],
		"extra": [1, 2]})";
	const std::string path = write("sets/theirs.json", body);
	// The same body behind a UTF-8 byte order mark, which must not stop recognition, naming or
	// import.
	const std::string bom = write("sets/bom.json", "\xef\xbb\xbf" + body);

	EXPECT_TRUE(importer.CanImport(path));
	EXPECT_TRUE(importer.CanImport(bom));
	EXPECT_EQ(importer.CollectionName(bom), "Theirs");

	// With no name asked for, the result gets the fixed import name and not the file's "Theirs",
	// while the caller's variable stays empty. The scripts-tool module is dropped, other modules
	// and unknown keys such as extra are kept.
	std::string name;
	ImportJson out;
	ASSERT_EQ(importer.ImportFile(path, name, out), ImportOk);
	EXPECT_EQ(name, "");
	EXPECT_EQ(out, json(R"({"name": "VEK Studio Import", "current_scene": "S",
		"modules": {"output-timer": {"a": 1}},
		"sources": [{"id": "wasapi_input_capture", "settings": {}},
		            {"id": "ffmpeg_source", "settings": {"local_file": ")" +
				  (dir / "sets" / "clip.mp4").string() + R"("}}],
		"extra": [1, 2]})"));
	ImportJson from_bom;
	ASSERT_EQ(importer.ImportFile(bom, name, from_bom), ImportOk);
	EXPECT_EQ(from_bom, out);

	// A name given by the caller wins over both the fixed name and the one in the file.
	name = "Mine";
	ASSERT_EQ(importer.ImportFile(path, name, out), ImportOk);
	EXPECT_EQ(out["name"].string_value(), "Mine");

	struct Refused {
		const char *file;
		const char *body;
	};
	// Each body breaks one condition: a missing current_scene, a name that is null and not a
	// string, cut-off JSON, and a comment, which strict JSON does not allow.
	const Refused refused[] = {
		{"no-scene.json", R"({"name": "a", "sources": []})"},
		{"null-name.json", R"({"name": null, "current_scene": "S", "sources": []})"},
		{"broken.json", R"({"name": "a", "current_scene": "S", "sources": [})"},
		{"comment.json", "// c\n{\"name\": \"a\", \"current_scene\": \"S\", \"sources\": []}"},
	};
	for (const Refused &r : refused) {
		const std::string file = write(r.file, r.body);
		// A marker value that no import would produce, to prove that a refused file leaves the
		// caller's result untouched.
		ImportJson kept = json("[7]");
		EXPECT_FALSE(importer.CanImport(file)) << r.file;
		EXPECT_EQ(importer.ImportFile(file, name, kept), ImportNotRecognised) << r.file;
		EXPECT_EQ(kept.dump(), "[7]");
	}
	// A missing file has its own result code, apart from content that is not recognised.
	EXPECT_EQ(importer.ImportFile((dir / "absent.json").string(), name, out), ImportFileMissing);
	EXPECT_EQ(importer.CollectionName(write("list.json", "[1]")), "");
}
