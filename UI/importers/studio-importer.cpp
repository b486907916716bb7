/*
 * Imports this program's own collection files, whose structure is native already. ImportFile
 * therefore only translates source kinds, drops the scripts, makes relative paths absolute and
 * sets the name. Existence and recognition are tested before that because each has its own result
 * code.
 */
#include "importers.hpp"

#include <util/platform.h>

bool StudioImporter::CanImport(const std::string &path)
{
	std::string err;
	const ImportJson root = ReadJsonFile(path, err);
	return err.empty() && !root.is_null() && !root["sources"].is_null() &&
	       !root["name"].is_null() && !root["current_scene"].is_null();
}

std::string StudioImporter::CollectionName(const std::string &path)
{
	std::string err;
	return ReadJsonFile(path, err)["name"].string_value();
}

ImportResult StudioImporter::ImportFile(const std::string &path, std::string &name, ImportJson &out)
{
	if (!os_file_exists(path.c_str()))
		return ImportFileMissing;
	if (!CanImport(path))
		return ImportNotRecognised;
	std::string err;
	// CanImport keeps nothing of what it parsed, so the file is read a second time and may have
	// changed in between; hence the second error test.
	ImportJson root = ReadJsonFile(path, err);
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
