/*
 * Converts a Streamlabs scene collection into native collection JSON. ConvertSLCollection adds the
 * sources first, then the scenes to the same list, then builds the transitions; ImportFile
 * afterwards translates the source kinds and resolves the paths of the whole result. The order
 * matters: a name is made unique against the list as it stands, and scene items look up their
 * sources in it by id. The collection's name is not in the file itself but in the manifest.json
 * beside it.
 */
#include "importers.hpp"
#include "other-formats.hpp"

#include <util/platform.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace
{

const char *const unknown_name = "Unknown Streamlabs Import";

std::string FolderOfPath(const std::string &path)
{
	// The separator stays on the result so that a file name can be appended directly. A path
	// without one gives empty text, which makes the appended name relative.
	const size_t sep = path.find_last_of("/\\");
	return sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
}

// Only finds a free name; the caller reserves it by adding the source. The number goes behind the
// original name each time, so three sources called "Cam" become "Cam", "Cam(1)" and "Cam(2)".
std::string UniqueSLName(const IndexedSources &list, const std::string &name)
{
	std::string candidate = name;
	for (int n = 1; list.HasName(candidate); n++)
		candidate = name + "(" + std::to_string(n) + ")";
	return candidate;
}

/* Whole nanoseconds, saturated to what a saved source carries. */
int64_t SyncOf(const ImportJson &offset)
{
	// One second and 500000000 nanoseconds give 1500000000.
	const double ns = offset["sec"].number_value() * 1e9 + offset["nsec"].number_value();
	// Converting NaN or a double outside the range of int64_t is undefined behaviour, so these
	// cases must be settled before the cast at the end.
	if (std::isnan(ns))
		return 0;
	if (ns >= 9.2233720368547748e18)
		return std::numeric_limits<int64_t>::max();
	if (ns <= -9.2233720368547758e18)
		return std::numeric_limits<int64_t>::min();
	return int64_t(ns);
}

ImportJson::array ConvertFilters(const ImportJson &list)
{
	ImportJson::array filters;
	for (const ImportJson &filter : list.array_items()) {
		// The filter keeps its members; only "id" is set, from the Streamlabs "type".
		ImportJson::object copy = filter.object_items();
		copy["id"] = filter["type"].string_value();
		filters.push_back(std::move(copy));
	}
	return filters;
}

std::string SLSourceNameForId(const ImportJson &root, const IndexedSources &sources,
			      const std::string &id)
{
	// Converted sources come first because they hold the final, unique name. A scene that comes
	// later in the file is not among them yet, so its name is worked out from the raw scene
	// against the names taken so far.
	if (const ImportJson *source = sources.Find(id))
		return (*source)["name"].string_value();
	for (const ImportJson &scene : root["scenes"]["items"].array_items())
		if (scene["id"].is_string() && scene["id"].string_value() == id)
			return UniqueSLName(sources, scene["name"].string_value());
	return {};
}

void ConvertSLSceneItems(const ImportJson &root, const IndexedSources &sources,
			 ImportJson::object &scene, const ImportJson &items)
{
	// Starts from the scene's own hotkeys, so the caller must have set them before; those of the
	// items are added and the whole is written back below.
	ImportJson::object hotkeys = scene["hotkeys"].object_items();
	ImportJson::array converted;
	int counter = 0;
	for (const ImportJson &item : items.array_items()) {
		const std::string name =
		    SLSourceNameForId(root, sources, item["sourceId"].string_value());
		ConvertSLHotkeys(hotkeys, item["hotkeys"]["items"], name);
		const ImportJson &crop = item["crop"];
		converted.push_back(ImportJson::object{
		    {"name", name},
		    {"id", counter++},
		    {"pos", ImportJson::object{{"x", item["x"]}, {"y", item["y"]}}},
		    {"scale", ImportJson::object{{"x", item["scaleX"]}, {"y", item["scaleY"]}}},
		    {"rot", item["rotation"]},
		    {"visible", item["visible"]},
		    {"crop_top", crop["top"]},
		    {"crop_bottom", crop["bottom"]},
		    {"crop_left", crop["left"]},
		    {"crop_right", crop["right"]},
		});
	}
	scene["hotkeys"] = std::move(hotkeys);
	// Item ids count up from 0 and the counter ends one past the last: three items get 0, 1 and 2,
	// and id_counter is 3.
	scene["settings"] =
	    ImportJson::object{{"items", std::move(converted)}, {"id_counter", counter}};
}

void ConvertSLCollection(const ImportJson &root, const std::string &name, ImportJson &out)
{
	// The key names the member by which Find looks sources up, so sources and scenes below must
	// both carry "sl_id".
	IndexedSources sources("sl_id");
	for (const ImportJson &source : root["sources"]["items"].array_items()) {
		ImportJson::object hotkeys;
		ConvertSLHotkeys(hotkeys, source["hotkeys"]["items"], "");
		ImportJson::object settings = source["settings"].object_items();
		std::string kind = source["type"].string_value();
		// This type covers several native kinds, so its settings decide. It has to happen before
		// the source is added with its kind and settings.
		if (kind == "screen_capture")
			ConvertSLScreenCapture(settings, kind);
		const std::string unique = UniqueSLName(sources, source["name"].string_value());
		sources.push_back(ImportJson::object{
		    {"id", kind},
		    {"sl_id", source["id"].string_value()},
		    {"name", unique},
		    {"settings", std::move(settings)},
		    {"filters", ConvertFilters(source["filters"]["items"])},
		    {"hotkeys", std::move(hotkeys)},
		    {"sync", SyncOf(source["syncOffset"])},
		    {"volume", source["volume"].number_value()},
		    {"muted", source["muted"].bool_value()},
		    {"monitoring_type", source["monitoringType"].int_value()},
		});
	}

	std::string current_scene;
	for (const ImportJson &input : root["scenes"]["items"].array_items()) {
		ImportJson::object hotkeys;
		ConvertSLHotkeys(hotkeys, input["hotkeys"]["items"], "");
		// Scenes share one list of names with the sources: a scene "Main" beside a source "Main"
		// becomes "Main(1)".
		const std::string unique = UniqueSLName(sources, input["name"].string_value());
		// The first scene with a name becomes the current one; the file is not asked which scene
		// was active.
		if (current_scene.empty())
			current_scene = unique;
		ImportJson::object scene{
		    {"filters", ConvertFilters(input["filters"]["items"])},
		    {"hotkeys", std::move(hotkeys)},
		    {"id", "scene"},
		    {"sl_id", input["id"].string_value()},
		    {"volume", 1.0},
		    {"name", unique},
		    {"private_settings", ImportJson::object{}},
		};
		// The items are filled in before the scene is moved into the list, since the local object
		// must not be used after that.
		ConvertSLSceneItems(root, sources, scene, input["sceneItems"]["items"]);
		sources.push_back(std::move(scene));
	}

	const ImportJson &transitions_in = root["transitions"];
	const std::string default_id = transitions_in["defaultTransitionId"].string_value();
	std::string current_transition;
	ImportJson::array transitions;
	for (const ImportJson &input : transitions_in["transitions"].array_items()) {
		transitions.push_back(ImportJson::object{
		    {"id", input["type"]},
		    {"settings", input["settings"]},
		    {"name", input["name"].string_value()},
		    {"duration", input["duration"].int_value()},
		});
		// The type test keeps a transition without a text id from matching when the default id is
		// empty too.
		if (input["id"].is_string() && input["id"].string_value() == default_id)
			current_transition = input["name"].string_value();
	}

	// The fallback name is reached when CollectionName returns empty text, as it does for a
	// manifest that cannot be parsed.
	out = ImportJson::object{
	    {"sources", std::move(sources).Take()},
	    {"transitions", std::move(transitions)},
	    {"current_scene", current_scene},
	    {"current_program_scene", current_scene},
	    {"current_transition", current_transition},
	    {"name", name.empty() ? std::string("Streamlabs Import") : name},
	};
}

} // namespace

void ConvertSLScreenCapture(ImportJson::object &settings, std::string &kind)
{
	const std::string list = settings["capture_source_list"].string_value();
	const size_t colon = list.find(':');
	// Without a colon the whole text is the prefix, so "game" alone also selects game capture. A
	// prefix that none of the branches knows leaves kind unchanged.
	const std::string prefix = list.substr(0, colon);
	if (prefix == "game") {
		kind = "game_capture";
	} else if (prefix == "monitor") {
		kind = "monitor_capture";
		settings["monitor"] =
		    colon == std::string::npos ? std::string() : list.substr(colon);
	} else if (prefix == "window") {
		kind = "window_capture";
		// The old value has to be copied to "cursor" before "capture_cursor" is cleared below.
		settings["cursor"] = ImportJson(settings["capture_cursor"]);
		settings["window"] = settings["capture_window_line"].string_value();
		settings["capture_cursor"] = nullptr;
	}
	// Clears what has no use in a native source. This must come last, as the window branch still
	// reads "capture_window_line". The keys are set to null, not erased.
	for (const char *key :
	     {"auto_capture_rules_path", "auto_placeholder_image", "auto_placeholder_message",
	      "capture_source_list", "capture_window_line"})
		settings[key] = nullptr;
}

bool SLImporter::CanImport(const std::string &path)
{
	std::string err;
	const ImportJson root = ReadJsonFile(path, err);
	return err.empty() && root["nodeType"].is_string() &&
	       root["nodeType"].string_value() == "RootNode";
}

std::string SLImporter::CollectionName(const std::string &path)
{
	// The manifest lists collections by id, and a collection's id is its file name without the
	// extension.
	const std::string manifest_path = FolderOfPath(path) + "manifest.json";
	if (!os_file_exists(manifest_path.c_str()))
		return unknown_name;
	std::string err;
	const ImportJson manifest = ReadJsonFile(manifest_path, err);
	// A manifest that is there but cannot be parsed gives empty text, unlike a missing one or one
	// without this id, which give the fixed name.
	if (!err.empty())
		return {};
	const std::string id = FileBaseName(path);
	for (const ImportJson &entry : manifest["collections"].array_items())
		if (entry["id"].is_string() && entry["id"].string_value() == id)
			return entry["name"].string_value();
	return unknown_name;
}

std::vector<std::string> SLImporter::FindCollectionFiles()
{
	char folder[512];
	if (os_get_config_path(folder, sizeof(folder), "slvek-client/SceneCollections/") == -1)
		return {};
	return FilesInFolder(folder, [](const std::string &name) {
		// The manifest lies in the same folder but is no collection. The length test must precede
		// compare: for a shorter name size() - 5 would wrap round and compare would throw.
		return name != "manifest.json" && name.size() >= 5 &&
		       name.compare(name.size() - 5, 5, ".json") == 0;
	});
}

ImportResult SLImporter::ImportFile(const std::string &path, std::string &name, ImportJson &out)
{
	std::string err;
	const ImportJson root = ReadJsonFile(path, err);
	// A missing file ends here as well, because ReadJsonFile reports an unreadable file as a parse
	// error.
	if (!err.empty() || !root["nodeType"].is_string() ||
	    root["nodeType"].string_value() != "RootNode")
		return ImportBadContent;

	// The work is done on a local value, so out stays untouched until the import has succeeded.
	ImportJson converted;
	ConvertSLCollection(root, name.empty() ? CollectionName(path) : name, converted);
	TranslateSourceIds(converted);
	ResolveRelativePaths(converted, ImportFolderOf(path));
	out = std::move(converted);
	return ImportOk;
}
