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
	std::vector<std::string> files;
	char folder[512];
	if (os_get_config_path(folder, sizeof(folder), "VEK/sceneCollection/") == -1)
		return files;
	os_dir_t *dir = os_opendir(folder);
	if (!dir)
		return files;
	while (struct os_dirent *entry = os_readdir(dir)) {
		const std::string name = entry->name;
		if (entry->directory || name.empty() || name[0] == '.')
			continue;
		if (name.size() >= 8 && name.find(".xconfig") == name.size() - 8)
			files.push_back(folder + name);
	}
	os_closedir(dir);
	return files;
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
