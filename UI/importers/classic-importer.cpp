/*
 * Recognises a legacy collection by its first line and imports it: the text is parsed and
 * converted, and only then are source ids translated and relative paths resolved, as both work on
 * the converted result.
 */
#include "classic-format.hpp"
#include "importers.hpp"

#include <util/bmem.h>
#include <util/platform.h>

#include <cstring>

bool ClassicImporter::CanImport(const std::string &path)
{
	char *text = os_quick_read_utf8_file(path.c_str());
	if (!text)
		return false;
	// The 12 bytes include CR LF, so a file with bare LF is refused.
	const bool accepted = strncmp(text, "scenes : {\r\n", 12) == 0;
	bfree(text);
	return accepted;
}

std::string ClassicImporter::CollectionName(const std::string &path)
{
	return FileBaseName(path);
}

std::vector<std::string> ClassicImporter::FindCollectionFiles()
{
	char folder[512];
	if (os_get_config_path(folder, sizeof(folder), "VEK/sceneCollection/") == -1)
		return {};
	return FilesInFolder(folder, [](const std::string &name) {
		// The size check keeps size() - 8 from wrapping for shorter names.
		return name.size() >= 8 && name.find(".xconfig") == name.size() - 8;
	});
}

ImportResult ClassicImporter::ImportFile(const std::string &path, std::string &name,
					 ImportJson &out)
{
	char *text = os_quick_read_utf8_file(path.c_str());
	if (!text)
		return ImportUnreadable;
	const std::string copy(text);
	bfree(text);

	if (name.empty())
		name = FileBaseName(path);
	ConvertClassicCollection(ParseClassicText(copy, name), out);
	TranslateSourceIds(out);
	ResolveRelativePaths(out, ImportFolderOf(path));
	return ImportOk;
}
