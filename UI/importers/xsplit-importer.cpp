/*
 * Converts an XSplit presentation, an XML file of placements with their items, into native
 * collection JSON. ConvertXSplitPresentation goes over the placements twice: first it adds a scene
 * for each, then ConvertXSplitItems fills the scenes and appends the sources it meets to the same
 * list. Items with the same srcid share one source. ImportFile then sets the name, translates the
 * kinds and resolves the paths.
 */
#include "classic-format.hpp"
#include "importers.hpp"
#include "other-formats.hpp"

#include <util/bmem.h>
#include <util/platform.h>
#include <vek.h>

#include <QDomDocument>

namespace
{

const char *const default_name = "XSplit Import";

// Returns a null value when nothing matches, so that callers can read a member without a test. The
// reference may point into the list, so it should not be held across a push_back.
const ImportJson &FindSourceBySrcId(const IndexedSources &sources, const std::string &id)
{
	static const ImportJson none;
	const ImportJson *found = sources.Find(id);
	return found ? *found : none;
}

void ConvertXSplitItems(QDomNode node, ImportJson::array &items, IndexedSources &sources)
{
	struct vek_video_info video = {};
	// If the core has no video settings, both stay 0 and so do the positions and bounds below.
	double width = 0, height = 0;
	if (vek_get_video_info(&video)) {
		width = video.base_width;
		height = video.base_height;
	}

	for (; !node.isNull(); node = node.nextSibling()) {
		const QDomElement item = node.toElement();
		const std::string srcid = XmlAttr(item, "srcid");
		std::string name;
		const ImportJson &known = FindSourceBySrcId(sources, srcid);
		if (!known.is_null()) {
			name = known["name"].string_value();
		} else if (item.attribute("type").toInt(nullptr, 10) == 11) {
			// This item type refers to an entry by the id in its "item" attribute. Scenes carry
			// the id of their placement as "src_id" and were all added in the first pass, so a
			// scene further down the file is found too.
			name = FindSourceBySrcId(sources, XmlAttr(item, "item"))["name"]
				   .string_value();
		} else {
			const std::string cname = XmlAttr(item, "cname");
			const std::string base = cname.empty() ? XmlAttr(item, "name") : cname;
			name = base;
			// Scene names count as taken as well. The suffix starts at 0: "Cam", "Cam 0", "Cam 1".
			for (int n = 0; sources.HasName(name); n++)
				name = base + " " + std::to_string(n);
			ImportJson::object source{{"name", name},
						  {"src_id", srcid},
						  {"volume", item.attribute("volume").toDouble()}};
			ImportJson::object settings;
			ConvertXSplitSource(item, source, settings);
			source["settings"] = std::move(settings);
			sources.push_back(std::move(source));
		}

		const double left = item.attribute("pos_left").toDouble();
		const double top = item.attribute("pos_top").toDouble();
		const double right = item.attribute("pos_right").toDouble();
		const double bottom = item.attribute("pos_bottom").toDouble();
		// The edges are fractions of the canvas. With a width of 1920, pos_left 0.25 and pos_right
		// 0.75 give x 480 and a bounds width of 960.
		items.push_back(ImportJson::object{
		    {"name", name},
		    {"visible", XmlAttr(item, "visible") == "1"},
		    {"bounds_type", 2},
		    {"pos", ImportJson::object{{"x", width * left}, {"y", height * top}}},
		    {"bounds", ImportJson::object{{"x", (right - left) * width},
						  {"y", (bottom - top) * height}}},
		});
	}
}

ImportJson::object ConvertXSplitPresentation(const QDomElement &root)
{
	std::string current;
	IndexedSources sources("src_id");
	/* each scene reads the items of the placement it was made from */
	std::vector<QDomElement> placements;
	for (QDomNode node = root.firstChild(); !node.isNull(); node = node.nextSibling()) {
		if (node.nodeName() != "placement")
			continue;
		const QDomElement placement = node.toElement();
		const std::string name = XmlAttr(placement, "name");
		if (current.empty())
			current = name;
		sources.push_back(ImportJson::object{
		    {"id", "scene"}, {"name", name}, {"src_id", XmlAttr(placement, "id")}});
		placements.push_back(placement);
	}

	// Index i fits both lists only because the first pass added nothing but scenes, one for each
	// placement; the sources added from here on lie behind them.
	for (size_t i = 0; i < placements.size(); i++) {
		ImportJson::array items;
		ConvertXSplitItems(placements[i].firstChild(), items, sources);
		// Taken before the items are moved away in the next statement.
		const int count = int(items.size());
		sources[i].object_ref()->insert_or_assign(
		    "settings",
		    ImportJson::object{{"items", std::move(items)}, {"id_counter", count}});
	}

	return ImportJson::object{{"sources", std::move(sources).Take()},
				  {"current_scene", current},
				  {"current_program_scene", current}};
}

} // namespace

bool XSplitImporter::CanImport(const std::string &path)
{
	char *text = os_quick_read_utf8_file(path.c_str());
	if (!text)
		return false;
	LegacyLines lines{std::string(text)};
	bfree(text);
	std::string line = lines.TakeFirstLine();
	// Lines that open with the XML declaration are skipped whole, so the root element has to begin
	// the next line; an empty line there means the file is refused.
	while (!line.empty() && line.compare(0, 5, "<?xml") == 0)
		line = lines.TakeFirstLine();
	return line.compare(0, 14, "<configuration") == 0 && !line.empty();
}

std::string XSplitImporter::CollectionName(const std::string &)
{
	return default_name;
}

std::vector<std::string> XSplitImporter::FindCollectionFiles()
{
	char folder[512];
	if (os_get_program_data_path(folder, sizeof(folder),
				     "SplitMediaLabs/XSplit/Presentation2.0/") == -1)
		return {};
	return FilesInFolder(
	    folder, [](const std::string &name) { return name == "Placements.bpres"; }, true);
}

ImportResult XSplitImporter::ImportFile(const std::string &path, std::string &name, ImportJson &out)
{
	// Done before the file is read, so the caller sees the default name even when the import
	// fails.
	if (name.empty())
		name = default_name;
	char *text = os_quick_read_utf8_file(path.c_str());
	if (!text)
		return ImportUnreadable;
	// With the text copied and the buffer freed here, the returns below have nothing to release.
	const std::string copy(text);
	bfree(text);

	QDomDocument doc;
	if (!LoadXmlDocument(copy, doc))
		return ImportBadContent;
	ImportJson::object converted = ConvertXSplitPresentation(doc.documentElement());
	converted["name"] = name;
	ImportJson collection = std::move(converted);
	TranslateSourceIds(collection);
	ResolveRelativePaths(collection, ImportFolderOf(path));
	out = std::move(collection);
	return ImportOk;
}
