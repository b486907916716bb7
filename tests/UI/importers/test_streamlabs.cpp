/*
 * These tests drive the Streamlabs importer directly, without the registry, and compare the JSON
 * it produces for small collections. The importer puts sources and scenes into one list, sources
 * first, and turns the ids that link items, scenes and transitions into unique names. Values
 * absent from the input mostly show up as null in the output, and the comparisons pin that down.
 * The last tests also check the conversion of key codes and hotkey actions on its own.
 */
#include "import_test.hpp"
#include "importers.hpp"
#include "other-formats.hpp"

#include <algorithm>
#include <cstdlib>

using namespace import_test;

namespace
{

class StreamlabsTest : public ImportFolder
{
      protected:
	/* The collection file written as abc.json and imported. */
	ImportJson import(const std::string &text, std::string name = "Asked")
	{
		// The file name matters: its stem "abc" is the id that the manifest entries in these tests
		// have to match.
		const std::string path = write("abc.json", text);
		ImportJson out;
		EXPECT_EQ(importer.ImportFile(path, name, out), ImportOk) << text;
		return out;
	}

	SLImporter importer;
};

// Three sources and a scene share one name, another scene has none, and the first scene's items
// point to a scene listed later, to a source, and to an id that does not exist.
const char *const two_scenes = R"({"nodeType": "RootNode",
	"sources": {"items": [
		{"id": "s1", "type": "image_source", "name": "Cam"},
		{"id": "s2", "type": "image_source", "name": "Cam"},
		{"id": "s3", "type": "image_source", "name": "Cam"}]},
	"scenes": {"items": [
		{"id": "sc1", "name": "", "settings": {"old": 1}, "sceneItems": {"items": [
			{"sourceId": "sc2", "x": 1.5, "y": 2, "scaleX": 0.5, "scaleY": 2,
			 "rotation": 90, "visible": false,
			 "crop": {"top": 1, "bottom": 2, "left": 3, "right": 4}},
			{"sourceId": "s2"},
			{"sourceId": "nowhere"}]}},
		{"id": "sc2", "name": "Cam", "sceneItems": {"items": [{"sourceId": "s1"}]}}]}})";

} // namespace

TEST_F(StreamlabsTest, OnlyRootNodesAreCollections)
{
	// The node type must be exactly this string: another case, an array around it or its absence
	// is refused, whatever else the file holds. A trailing comma makes the whole file invalid.
	const std::pair<const char *, bool> cases[] = {
		{R"({"nodeType": "RootNode"})", true},
		{R"({"nodeType": "rootnode", "sources": {"items": []}, "scenes": {"items": []}})",
		 false},
		{R"({"sources": {"items": []}, "scenes": {"items": []}})", false},
		{R"({"nodeType": ["RootNode"]})", false},
		{R"({"nodeType": "RootNode",})", false},
		{"", false},
	};
	for (const auto &[text, accepted] : cases) {
		const std::string path = write("abc.json", text);
		EXPECT_EQ(importer.CanImport(path), accepted) << text;
		std::string name;
		// The marker shows that a refused file leaves the caller's result untouched.
		ImportJson out = json(R"({"before": 1})");
		EXPECT_EQ(importer.ImportFile(path, name, out), accepted ? ImportOk : ImportBadContent)
			<< text;
		if (!accepted) {
			EXPECT_EQ(out, json(R"({"before": 1})")) << text;
		}
	}
	std::string name;
	ImportJson out;
	EXPECT_FALSE(importer.CanImport((dir / "absent.json").string()));
	// Called directly, the importer reports a missing file as bad content; the registry has a
	// separate result for that case.
	EXPECT_EQ(importer.ImportFile((dir / "absent.json").string(), name, out), ImportBadContent);
}

TEST_F(StreamlabsTest, NamesAreMadeUniqueAndItemsFindTheirSources)
{
	const ImportJson out = import(two_scenes);
	// Sources are named before scenes, so they get "Cam", "Cam(1)" and "Cam(2)" and the scene that
	// shares their name gets "Cam(3)". The empty name is left alone.
	EXPECT_EQ(names_of(out), (std::vector<std::string>{"Cam", "Cam(1)", "Cam(2)", "", "Cam(3)"}));
	/* the first scene has no name, so the second is current */
	EXPECT_EQ(out["current_scene"].string_value(), "Cam(3)");
	EXPECT_EQ(out["current_program_scene"].string_value(), "Cam(3)");
	EXPECT_EQ(out["name"].string_value(), "Asked");

	// Scenes follow the three sources, so the first scene is at index 3.
	const ImportJson &first = out["sources"][3];
	EXPECT_EQ(first["id"].string_value(), "scene");
	EXPECT_EQ(first["sl_id"].string_value(), "sc1");
	EXPECT_EQ(first["volume"].number_value(), 1.0);
	EXPECT_EQ(first["private_settings"], json("{}"));
	// The scene's old settings are replaced completely. The first item names "Cam(3)" although
	// that scene comes later in the file, so all names must be settled before items are converted.
	// The unknown id keeps its item with an empty name, ids count from 0, and id_counter equals
	// the number of items.
	EXPECT_EQ(first["settings"], json(R"j({"id_counter": 3, "items": [
		{"name": "Cam(3)", "id": 0, "pos": {"x": 1.5, "y": 2}, "scale": {"x": 0.5, "y": 2},
		 "rot": 90, "visible": false,
		 "crop_top": 1, "crop_bottom": 2, "crop_left": 3, "crop_right": 4},
		{"name": "Cam(1)", "id": 1, "pos": {"x": null, "y": null},
		 "scale": {"x": null, "y": null}, "rot": null, "visible": null,
		 "crop_top": null, "crop_bottom": null, "crop_left": null, "crop_right": null},
		{"name": "", "id": 2, "pos": {"x": null, "y": null},
		 "scale": {"x": null, "y": null}, "rot": null, "visible": null,
		 "crop_top": null, "crop_bottom": null, "crop_left": null, "crop_right": null}]})j"));
	EXPECT_EQ(out["sources"][4]["settings"]["items"][0]["name"].string_value(), "Cam");
	EXPECT_EQ(out["sources"][4]["settings"]["items"][0]["id"].int_value(), 0);
	EXPECT_EQ(out["sources"][4]["settings"]["id_counter"].int_value(), 1);
}

TEST_F(StreamlabsTest, CollectionNameFromTheManifest)
{
	struct Case {
		const char *manifest; /* nullptr: none */
		const char *name;
		const char *imported;
	};
	// The first entry with the right id wins, and ids are compared with case. A missing manifest
	// and one without a match give the same fallback name. A manifest that cannot be parsed gives
	// an empty name, which the import then replaces with a different default.
	const Case cases[] = {
		{R"({"collections": [{"id": "x", "name": "Other"}, {"id": "abc", "name": "Main"},
		    {"id": "abc", "name": "Later"}]})", "Main", "Main"},
		{nullptr, "Unknown Streamlabs Import", "Unknown Streamlabs Import"},
		{R"({"collections": []})", "Unknown Streamlabs Import", "Unknown Streamlabs Import"},
		{R"({"collections": [{"id": "ABC", "name": "Main"}]})", "Unknown Streamlabs Import",
		 "Unknown Streamlabs Import"},
		{"{not json", "", "Streamlabs Import"},
	};
	for (const Case &c : cases) {
		// Takes away the previous case's manifest, which would otherwise answer for the case that
		// has none.
		fs::remove(dir / "manifest.json");
		if (c.manifest)
			write("manifest.json", c.manifest);
		const std::string path = write("abc.json", R"({"nodeType": "RootNode"})");
		EXPECT_EQ(importer.CollectionName(path), c.name) << c.name;
		// The manifest is consulted only when the caller passes no name; the next check shows that
		// a given name wins.
		EXPECT_EQ(import(R"({"nodeType": "RootNode"})", "")["name"].string_value(), c.imported);
		EXPECT_EQ(import(R"({"nodeType": "RootNode"})", "Asked")["name"].string_value(),
			  "Asked");
	}
}

TEST_F(StreamlabsTest, ScreenCapturesBecomeTheirKinds)
{
	struct Case {
		const char *settings;
		const char *kind;
		const char *expected;
	};
	// The expected settings contain these keys as null whether or not the input had them. Each
	// case's text ends in a comma so that this list and a closing brace complete it.
	const char *const nulled = R"("auto_capture_rules_path": null, "auto_placeholder_image": null,
		"auto_placeholder_message": null, "capture_source_list": null,
		"capture_window_line": null)";
	// The word before the colon picks the kind. For a monitor the value keeps the part from the
	// colon on, ":1", or is empty when there is no colon. A window capture moves capture_cursor to
	// cursor and leaves null behind, a game capture keeps it, and an unknown word leaves the kind
	// and other settings as they are.
	const Case cases[] = {
		{R"({"capture_source_list": "monitor:1", "auto_placeholder_image": "a.png"})",
		 "monitor_capture", R"({"monitor": ":1", )"},
		{R"({"capture_source_list": "monitor"})", "monitor_capture", R"({"monitor": "", )"},
		{R"({"capture_source_list": "game:12", "capture_cursor": true})", "game_capture",
		 R"({"capture_cursor": true, )"},
		{R"({"capture_source_list": "window:3", "capture_cursor": false,
		    "capture_window_line": "Notes:Edit:notes.exe"})",
		 "window_capture",
		 R"({"cursor": false, "window": "Notes:Edit:notes.exe", "capture_cursor": null, )"},
		{R"({"capture_source_list": "area:0", "keep": 2})", "screen_capture", R"({"keep": 2, )"},
	};
	for (const Case &c : cases) {
		const ImportJson out = import(std::string(R"({"nodeType": "RootNode", "sources":
			{"items": [{"type": "screen_capture", "settings": )") + c.settings + "}]}}");
		const ImportJson &source = out["sources"][0];
		EXPECT_EQ(source["id"].string_value(), c.kind) << c.settings;
		EXPECT_EQ(source["settings"], json(std::string(c.expected) + nulled + "}"))
			<< c.settings;
	}
}

TEST_F(StreamlabsTest, SourcesKeepFiltersSyncAndAudio)
{
	const ImportJson out = import(R"({"nodeType": "RootNode",
		"sources": {"items": [
			{"id": "a", "type": "ffmpeg_source", "name": "Clip", "settings": {"local_file": "x"},
			 "syncOffset": {"sec": 0, "nsec": 500000000}, "volume": 0.5, "muted": true,
			 "monitoringType": 2,
			 "filters": {"items": [{"type": "gain_filter", "id": "old", "name": "Gain",
			                        "settings": {"db": 3}}, {"name": "No type"}]}},
			{"id": "b", "type": "ffmpeg_source", "name": "Late",
			 "syncOffset": {"sec": 3, "nsec": 0}},
			{"id": "c", "type": "ffmpeg_source", "name": "Early",
			 "syncOffset": {"sec": -5, "nsec": 250000000}}]},
		"transitions": {"defaultTransitionId": "t2", "transitions": [
			{"id": "t1", "type": "cut_transition", "name": "Cut", "duration": 300.7,
			 "settings": {"a": 1}},
			{"id": "t2", "type": "fade_transition", "name": "Fade", "duration": 700}]}})");
	const ImportJson &clip = out["sources"][0];
	EXPECT_EQ(clip["sl_id"].string_value(), "a");
	// Seconds and nanoseconds are added up into nanoseconds; here that is 0 + 500000000.
	EXPECT_EQ(clip["sync"].integer_value(), 500000000);
	EXPECT_EQ(clip["volume"].number_value(), 0.5);
	EXPECT_TRUE(clip["muted"].bool_value());
	EXPECT_EQ(clip["monitoring_type"].int_value(), 2);
	EXPECT_EQ(clip["hotkeys"], json("{}"));
	// A filter's type becomes its id, in place of the "old" one, and the type key stays. Without a
	// type the id is an empty string, not null.
	EXPECT_EQ(clip["filters"], json(R"([
		{"type": "gain_filter", "id": "gain_filter", "name": "Gain", "settings": {"db": 3}},
		{"name": "No type", "id": ""}])"));
	/* offsets beyond what 32 bits hold stay whole */
	EXPECT_EQ(out["sources"][1]["sync"].integer_value(), 3000000000LL);
	EXPECT_EQ(out["sources"][2]["sync"].integer_value(), -4750000000LL);

	// A transition's id is its type as well. The duration is cut to a whole number, 300.7 to 300,
	// and missing settings stay null.
	EXPECT_EQ(out["transitions"], json(R"([
		{"id": "cut_transition", "name": "Cut", "duration": 300, "settings": {"a": 1}},
		{"id": "fade_transition", "name": "Fade", "duration": 700, "settings": null}])"));
	// The default is stored as an id and comes out as that transition's name: "t2" is "Fade".
	EXPECT_EQ(out["current_transition"].string_value(), "Fade");

	// A default that matches no transition gives an empty name, not the first in the list. The
	// same input has no scenes, so there is no current scene either.
	const ImportJson none = import(R"({"nodeType": "RootNode", "transitions": {
		"defaultTransitionId": "t9", "transitions": [{"id": "t1", "type": "cut_transition",
		"name": "Cut"}]}})");
	EXPECT_EQ(none["current_transition"].string_value(), "");
	EXPECT_EQ(none["current_scene"].string_value(), "");
}

TEST_F(StreamlabsTest, SearchSkipsTheManifestDotNamesAndFolders)
{
	setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
	// The folder does not exist yet, which must give an empty list and not an error.
	EXPECT_TRUE(importer.FindCollectionFiles().empty());
	const fs::path folder = dir / "config" / "slvek-client" / "SceneCollections";
	for (const char *name : {"manifest.json", ".hidden.json", "a.json", "b.json", "c.txt",
				 "d.json.bak"})
		write((fs::path("config") / "slvek-client" / "SceneCollections" / name).string(), "{}");
	fs::create_directories(folder / "dir.json");
	std::vector<std::string> found = importer.FindCollectionFiles();
	// Undone right after the search, so that a failed check below cannot leave the variable set
	// for later tests.
	unsetenv("XDG_CONFIG_HOME");
	std::sort(found.begin(), found.end());
	EXPECT_EQ(found, (std::vector<std::string>{(folder / "a.json").string(),
						   (folder / "b.json").string()}));
}

TEST(StreamlabsHotkeyTest, KeyCodesBecomeKeyNames)
{
	// "Key" and "Digit" are stripped and the character after them is kept as it is, even in lower
	// case. A code of up to three characters that starts with F passes without a check for digits,
	// so "Fn" goes through while "F123" does not. Other keys need an exact match in case, and one
	// without a counterpart gives an empty name.
	const std::pair<const char *, const char *> cases[] = {
		{"KeyQ", "VEK_KEY_Q"},         {"Keya", "VEK_KEY_a"},
		{"Digit1", "VEK_KEY_1"},       {"Numpad0", "VEK_KEY_NUM0"},
		{"NumpadAdd", "VEK_KEY_NUMPLUS"}, {"NumpadEnter", ""},
		{"F", "VEK_KEY_F"},            {"F13", "VEK_KEY_F13"},
		{"Fn", "VEK_KEY_Fn"},          {"F123", ""},
		{"Backquote", "VEK_KEY_ASCIITILDE"}, {"Quote", "VEK_KEY_APOSTROPHE"},
		{"ArrowLeft", "VEK_KEY_LEFT"}, {"enter", ""},
		{"", ""},
	};
	for (const auto &[code, name] : cases)
		EXPECT_EQ(SLKeyToKeyName(code), name) << code;
}

TEST(StreamlabsHotkeyTest, ActionsAndBindings)
{
	ImportJson::object hotkeys;
	ConvertSLHotkeys(hotkeys, json(R"([
		{"actionName": "TOGGLE_MUTE", "bindings": [
			{"key": "KeyQ", "modifiers": {"ctrl": true, "shift": false}},
			{"key": "Enter", "modifiers": {"ctrl": 1, "shift": "x", "meta": true, "alt": false}}]},
		{"actionName": "NO_SUCH", "bindings": [{"key": "KeyA"}]},
		{"actionName": "toggle_mute", "bindings": [{"key": "KeyB"}]},
		{"actionName": "TOGGLE_SOURCE_VISIBILITY_SHOW", "bindings": []},
		{"actionName": "GAME_CAPTURE_HOTKEY_STOP", "bindings": []}])"),
			 "");
	// Modifier values are copied without conversion, so 1 and "x" stay, and absent ones become
	// null; meta turns into command. "NO_SUCH" and the lower-case "toggle_mute" both map to the
	// empty name, so the later one replaces the earlier and only KeyB is left. An action with no
	// bindings still gets an empty list.
	EXPECT_EQ(ImportJson(hotkeys), json(R"({
		"libvek.mute": [
			{"control": true, "shift": false, "command": null, "alt": null, "key": "VEK_KEY_Q"},
			{"control": 1, "shift": "x", "command": true, "alt": false, "key": "VEK_KEY_RETURN"}],
		"": [{"control": null, "shift": null, "command": null, "alt": null, "key": "VEK_KEY_B"}],
		"libvek.show_scene_item.": [],
		"hotkey_stop": []})"));

	// Only the two visibility actions append the source's name. Actions are matched exactly, so a
	// trailing space is enough to make one unknown.
	const std::pair<const char *, const char *> actions[] = {
		{"TOGGLE_SOURCE_VISIBILITY_SHOW", "libvek.show_scene_item.Cam"},
		{"TOGGLE_SOURCE_VISIBILITY_HIDE", "libvek.hide_scene_item.Cam"},
		{"SWITCH_TO_SCENE", "VEKBasic.SelectScene"},
		{"TOGGLE_UNMUTE", "libvek.unmute"},
		{"PUSH_TO_MUTE", "libvek.push-to-mute"},
		{"PUSH_TO_TALK", "libvek.push-to-talk"},
		{"GAME_CAPTURE_HOTKEY_START", "hotkey_start"},
		{"SWITCH_TO_SCENE ", ""},
	};
	for (const auto &[action, name] : actions)
		EXPECT_EQ(SLActionToHotkeyName(ImportJson::object{{"actionName", action}}, "Cam"), name)
			<< action;
}

TEST_F(StreamlabsTest, ItemHotkeysAreStoredInTheirScene)
{
	const ImportJson out = import(R"({"nodeType": "RootNode",
		"sources": {"items": [{"id": "s1", "type": "image_source", "name": "Cam",
			"hotkeys": {"items": [{"actionName": "TOGGLE_SOURCE_VISIBILITY_SHOW",
				"bindings": [{"key": "Digit1", "modifiers": {}}]}]}}]},
		"scenes": {"items": [{"id": "sc", "name": "Main",
			"hotkeys": {"items": [{"actionName": "SWITCH_TO_SCENE",
				"bindings": [{"key": "F1", "modifiers": {"alt": true}}]}]},
			"sceneItems": {"items": [{"sourceId": "s1", "hotkeys": {"items": [
				{"actionName": "TOGGLE_SOURCE_VISIBILITY_SHOW",
				 "bindings": [{"key": "KeyS", "modifiers": {"shift": true}}]}]}}]}}]}})");
	// Hotkeys stored on a source are converted without an item name, so this key ends at its dot.
	EXPECT_EQ(out["sources"][0]["hotkeys"], json(R"({"libvek.show_scene_item.": [
		{"control": null, "shift": null, "command": null, "alt": null, "key": "VEK_KEY_1"}]})"));
	// The scene's own hotkeys and those of its items end up in one object. The item's key carries
	// the source name "Cam", which tells the items of a scene apart.
	EXPECT_EQ(out["sources"][1]["hotkeys"], json(R"({
		"VEKBasic.SelectScene": [
			{"control": null, "shift": null, "command": null, "alt": true, "key": "VEK_KEY_F1"}],
		"libvek.show_scene_item.Cam": [
			{"control": null, "shift": true, "command": null, "alt": null, "key": "VEK_KEY_S"}]})"));
}
