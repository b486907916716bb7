#include "importers.hpp"

#include <util/bmem.h>
#include <util/platform.h>

namespace
{

/* An unreadable file counts as a parse error. */
ImportJson ReadCollection(const std::string &path, std::string &err)
{
	char *text = os_quick_read_utf8_file(path.c_str());
	if (!text) {
		err = "unreadable";
		return {};
	}
	const std::string copy(text);
	bfree(text);
	return ImportJson::parse(copy, err);
}

} // namespace

bool StudioImporter::CanImport(const std::string &path)
{
	std::string err;
	const ImportJson root = ReadCollection(path, err);
	return err.empty() && !root.is_null() && !root["sources"].is_null() &&
	       !root["name"].is_null() && !root["current_scene"].is_null();
}

std::string StudioImporter::CollectionName(const std::string &path)
{
	std::string err;
	return ReadCollection(path, err)["name"].string_value();
}

ImportResult StudioImporter::ImportFile(const std::string &path, std::string &name,
					ImportJson &out)
{
	if (!os_file_exists(path.c_str()))
		return ImportFileMissing;
	if (!CanImport(path))
		return ImportNotRecognised;
	std::string err;
	ImportJson root = ReadCollection(path, err);
	if (!err.empty())
		return ImportBadContent;

	TranslateSourceIds(root);
	ImportJson::object members = std::move(root).object_items_moved();
	/* Scripts that came with a downloaded collection would run as soon as
	 * it is opened; the operator adds scripts again in the scripts window. */
	auto modules = members.find("modules");
	if (modules != members.end())
		if (ImportJson::object *list = modules->second.object_ref())
			list->erase("scripts-tool");
	root = std::move(members);
	ResolveRelativePaths(root, ImportFolderOf(path));

	ImportJson::object result = std::move(root).object_items_moved();
	result["name"] = name.empty() ? std::string("VEK Studio Import") : name;
	out = std::move(result);
	return ImportOk;
}
