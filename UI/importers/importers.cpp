/*
 * Keeps the set of importers, routes files to them, and offers helpers for folders, JSON files,
 * source kinds and relative paths. ProgramOfFile asks the importers in turn and returns an id,
 * with which CollectionNameOf finds the importer again; ImportCollectionFile does both steps
 * itself. CreateImporters has to run first, as the lookups otherwise walk an empty list and answer
 * "Null".
 */
#include "importers.hpp"
#include "other-formats.hpp"

#include <util/bmem.h>
#include <util/platform.h>
#include <vek-core.h>

#include <memory>

namespace
{

/* Owns the importers; views holds the same ones for callers. */
std::vector<std::unique_ptr<Importer>> registry;
std::vector<Importer *> views;

Importer *ImporterOf(const std::string &program_id)
{
	for (Importer *importer : views)
		if (importer->ProgramId() == program_id)
			return importer;
	return nullptr;
}

/* What the new id becomes; settings_cleared when the kind's settings do not
 * carry over between platforms. */
struct KindRow {
	const char *from;
	const char *to;
	bool settings_cleared;
};

const KindRow kind_rows[] = {
    {"text_ft2_source", "text_gdiplus", false},
    {"syphon-input", "game_capture", true},
    {"coreaudio_input_capture", "wasapi_input_capture", true},
    {"coreaudio_output_capture", "wasapi_output_capture", true},
    {"pulse_input_capture", "wasapi_input_capture", true},
    {"pulse_output_capture", "wasapi_output_capture", true},
    {"jack_output_capture", "wasapi_output_capture", true},
    {"alsa_input_capture", "wasapi_input_capture", true},
    {"av_capture_input", "dshow_input", true},
    {"v4l2_input", "dshow_input", true},
    {"xcomposite_input", "window_capture", true},
};

std::string AbsolutePath(const std::string &path)
{
	// A path that cannot be made absolute gives the empty text, which ResolveRelativePath takes as
	// a failure.
	char buf[512];
	if (!os_get_abs_path(path.c_str(), buf, sizeof(buf)))
		return {};
	return buf;
}

} // namespace

void CreateImporters()
{
	// views goes first, so it does not hold pointers to importers that registry has just deleted.
	// A second call replaces the whole set, and pointers handed out earlier become invalid.
	views.clear();
	registry.clear();
	// The order counts: ProgramOfFile takes the first importer that accepts a file.
	registry.push_back(std::make_unique<StudioImporter>());
	registry.push_back(std::make_unique<ClassicImporter>());
	registry.push_back(std::make_unique<SLImporter>());
	registry.push_back(std::make_unique<XSplitImporter>());
	for (const auto &importer : registry)
		views.push_back(importer.get());
}

const std::vector<Importer *> &RegisteredImporters()
{
	return views;
}

std::string ProgramOfFile(const std::string &path)
{
	// A missing file gives the same answer as one that no importer accepts.
	if (!os_file_exists(path.c_str()))
		return "Null";
	for (Importer *importer : views)
		if (importer->CanImport(path))
			return importer->ProgramId();
	return "Null";
}

std::string CollectionNameOf(const std::string &path, const std::string &program_id)
{
	Importer *importer = ImporterOf(program_id);
	return importer ? importer->CollectionName(path) : "Null";
}

// The early returns leave name and out as they were, and the dialog takes a null out for a
// failure.
ImportResult ImportCollectionFile(const std::string &path, std::string &name, ImportJson &out)
{
	if (!os_file_exists(path.c_str()))
		return ImportFileMissing;
	const std::string program = ProgramOfFile(path);
	if (program == "Null")
		return ImportNotRecognised;
	// Checked again because the file can disappear while the importers probe it.
	if (!os_file_exists(path.c_str()))
		return ImportFileMissing;
	Importer *importer = ImporterOf(program);
	return importer ? importer->ImportFile(path, name, out) : ImportNoImporter;
}

std::vector<std::string> FindAllCollectionFiles()
{
	std::vector<std::string> files;
	for (Importer *importer : views) {
		std::vector<std::string> found = importer->FindCollectionFiles();
		files.insert(files.end(), found.begin(), found.end());
	}
	return files;
}

std::vector<std::string> FilesInFolder(const std::string &folder,
				       bool (*wanted)(const std::string &name), bool first_only)
{
	std::vector<std::string> files;
	os_dir_t *dir = os_opendir(folder.c_str());
	if (!dir)
		return files;
	while (struct os_dirent *entry = os_readdir(dir)) {
		const std::string name = entry->name;
		// wanted is asked last, so it sees neither folders nor names that start with a dot.
		if (entry->directory || name.empty() || name[0] == '.' || !wanted(name))
			continue;
		// The name is appended as it is, so folder has to end in a slash.
		files.push_back(folder + name);
		// Leaves the loop rather than the function, so that the folder is still closed. The one
		// file is the first in listing order, which is not sorted here.
		if (first_only)
			break;
	}
	os_closedir(dir);
	return files;
}

ImportJson ReadJsonFile(const std::string &path, std::string &err)
{
	char *text = os_quick_read_utf8_file(path.c_str());
	if (!text) {
		err = "unreadable";
		return {};
	}
	// With a copy the buffer can be freed before parsing, so nothing that happens in parse can
	// leak it.
	const std::string copy(text);
	bfree(text);
	return ImportJson::parse(copy, err);
}

std::string FileBaseName(const std::string &path)
{
	// Either kind of slash ends the folder part, and a dot counts only after it: "a.b/scene" gives
	// "scene", and "x/My.Show.json" gives "My.Show".
	const size_t slash = path.find_last_of("/\\");
	const size_t start = slash == std::string::npos ? 0 : slash + 1;
	const size_t dot = path.rfind('.');
	const size_t end = dot != std::string::npos && dot >= start ? dot : path.size();
	return path.substr(start, end - start);
}

void TranslateSourceIds(ImportJson &collection)
{
	// The members are moved out, changed and put back at the end, so a return in between would
	// leave the collection without them. If sources is missing or not an array, an empty one is
	// written.
	ImportJson::object members = std::move(collection).object_items_moved();
	ImportJson::array sources;
	if (ImportJson::array *found = members["sources"].array_ref())
		sources = std::move(*found);

	for (ImportJson &entry : sources) {
		ImportJson::object source = std::move(entry).object_items_moved();
		ImportJson::object settings;
		if (auto found = source.find("settings"); found != source.end())
			settings = std::move(found->second).object_items_moved();
		std::string id;
		if (auto found = source.find("id"); found != source.end())
			id = found->second.string_value();

		const KindRow *row = nullptr;
		// No id occurs twice in kind_rows, so at most one row matches and the loop needs no break.
		for (const KindRow &candidate : kind_rows)
			if (id == candidate.from)
				row = &candidate;

		// For example, pulse_input_capture becomes wasapi_input_capture with empty settings, while
		// text_ft2_source becomes text_gdiplus and keeps its own.
		if (row) {
			source["id"] = row->to;
			if (row->settings_cleared)
				settings.clear();
			/* without a registered kind the loader makes a
			 * placeholder of the new id, never of the other
			 * platform's versioned one */
			const char *latest = vek_get_latest_input_type_id(row->to);
			if (latest)
				source["versioned_id"] = latest;
			else
				source.erase("versioned_id");
		} else if (id == "monitor_capture" || id == "xshm_input") {
			source["id"] = "monitor_capture";
			auto show = settings.find("show_cursor");
			// capture_cursor takes over the value of show_cursor; when that is missing or null the
			// settings stay as they are.
			if (show != settings.end() && !show->second.is_null())
				settings["capture_cursor"] = show->second.bool_value();
		}
		// Needed for each source, changed or not, because settings was moved out above. A source
		// that had none gets an empty object.
		source["settings"] = std::move(settings);
		entry = std::move(source);
	}

	members["sources"] = std::move(sources);
	collection = std::move(members);
}

// The value has to start with "./", which substr cuts off; ResolveRelativePaths tests for that
// before it calls.
std::string ResolveRelativePath(const std::string &value, const std::string &folder)
{
	const std::string base = AbsolutePath(folder);
	const std::string candidate = AbsolutePath(folder + "/" + value.substr(2));
	// The character after the base matters: with base /c/scenes, the candidate /c/scenes2/x shares
	// the prefix but has a 2 in that place, so the value is returned unchanged.
	if (candidate.empty() || candidate.size() <= base.size() ||
	    candidate.compare(0, base.size(), base) != 0 || candidate[base.size()] != '/')
		return value;
	return candidate;
}

/* Depth is bounded by the values' own: parsed trees are limited at parse,
 * converted ones are built a few levels deep. */
void ResolveRelativePaths(ImportJson &value, const std::string &folder)
{
	// Strings are replaced in place and other values are walked further through the outer
	// function. A string passed in as the top value itself is left alone.
	auto resolve = [&folder](ImportJson &item) {
		if (item.is_string()) {
			const std::string &text = item.string_value();
			if (text.size() >= 2 && text.compare(0, 2, "./") == 0)
				item = ResolveRelativePath(text, folder);
		} else {
			ResolveRelativePaths(item, folder);
		}
	};
	if (ImportJson::object *members = value.object_ref())
		for (auto &[key, member] : *members)
			resolve(member);
	else if (ImportJson::array *elements = value.array_ref())
		for (ImportJson &element : *elements)
			resolve(element);
}

std::string ImportFolderOf(const std::string &path)
{
	return AbsolutePath(path + "/..");
}

void IndexedSources::push_back(ImportJson source)
{
	if (source["name"].is_string())
		names.insert(source["name"].string_value());
	// Taken before the push, list.size() is the index this source is about to get. Names and ids
	// are read first because the source is moved away at the end.
	if (source[id_key].is_string())
		ids.emplace(source[id_key].string_value(), list.size());
	list.push_back(std::move(source));
}

const ImportJson *IndexedSources::Find(const std::string &id) const
{
	// A source whose id is not a string was never entered in ids, so it cannot be found here
	// although it is in list.
	auto found = ids.find(id);
	return found == ids.end() ? nullptr : &list[found->second];
}
