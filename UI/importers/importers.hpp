#pragma once

/* Importers turn other programs' scene collections, and this program's own
 * collection files from other computers, into native collection JSON. The
 * registry holds one importer of each kind in the order of detection: a file
 * that two importers accept belongs to the earlier one. Everything here runs
 * on the UI thread, keeps no state between calls and logs nothing; failures
 * show only in the result codes. */

#include "import-json.hpp"

#include <string>
#include <vector>

enum ImportResult {
	ImportOk = 0,
	ImportFileMissing = 1,
	ImportNotRecognised = 2,
	ImportUnreadable = 3,
	ImportBadContent = 4,
	ImportNoImporter = 5,
};

class Importer
{
      public:
	virtual ~Importer() = default;
	/* Also the locale key the import dialog shows. */
	virtual std::string ProgramId() { return "Null"; }
	/* name: the collection name wanted, empty for the file's own; an
	 * importer may write the name it derives back. out is replaced only
	 * on ImportOk. */
	virtual ImportResult ImportFile(const std::string &path, std::string &name,
					ImportJson &out) = 0;
	virtual bool CanImport(const std::string &path) = 0;
	virtual std::string CollectionName(const std::string &path) = 0;
	virtual std::vector<std::string> FindCollectionFiles() { return {}; }
};

class StudioImporter : public Importer
{
      public:
	std::string ProgramId() override { return "VEKStudio"; }
	ImportResult ImportFile(const std::string &path, std::string &name,
				ImportJson &out) override;
	bool CanImport(const std::string &path) override;
	std::string CollectionName(const std::string &path) override;
};

class ClassicImporter : public Importer
{
      public:
	std::string ProgramId() override { return "VEKClassic"; }
	ImportResult ImportFile(const std::string &path, std::string &name,
				ImportJson &out) override;
	bool CanImport(const std::string &path) override;
	std::string CollectionName(const std::string &path) override;
	std::vector<std::string> FindCollectionFiles() override;
};

class SLImporter : public Importer
{
      public:
	std::string ProgramId() override { return "Streamlabs"; }
	ImportResult ImportFile(const std::string &path, std::string &name,
				ImportJson &out) override;
	bool CanImport(const std::string &path) override;
	std::string CollectionName(const std::string &path) override;
	std::vector<std::string> FindCollectionFiles() override;
};

class XSplitImporter : public Importer
{
      public:
	std::string ProgramId() override { return "XSplitBroadcaster"; }
	/* An empty name becomes "XSplit Import" in place. */
	ImportResult ImportFile(const std::string &path, std::string &name,
				ImportJson &out) override;
	bool CanImport(const std::string &path) override;
	std::string CollectionName(const std::string &path) override;
	std::vector<std::string> FindCollectionFiles() override;
};

/* The registry. CreateImporters empties it and fills it anew; the import
 * dialog calls it on every construction. */
void CreateImporters();
/* The registry's importers in detection order (empty before the first
 * CreateImporters). */
const std::vector<Importer *> &RegisteredImporters();
std::string ProgramOfFile(const std::string &path);
std::string CollectionNameOf(const std::string &path, const std::string &program_id);
ImportResult ImportCollectionFile(const std::string &path, std::string &name, ImportJson &out);
std::vector<std::string> FindAllCollectionFiles();

/* The files of folder (ending in '/') that are no folders, whose names do not
 * begin with '.' and that wanted accepts, as folder + name in listing order;
 * at most one when first_only. A folder that cannot be listed has none. */
std::vector<std::string> FilesInFolder(const std::string &folder,
				       bool (*wanted)(const std::string &name),
				       bool first_only = false);
/* The file read whole as UTF-8 and parsed; an unreadable file counts as a
 * parse error. */
ImportJson ReadJsonFile(const std::string &path, std::string &err);

/* The file name without folder ('/' or '\') and without its last extension. */
std::string FileBaseName(const std::string &path);

/* Rewrites the kinds of other platforms among the collection's top-level
 * "sources" to this platform's; asks the core for the latest versions. */
void TranslateSourceIds(ImportJson &collection);
/* Turns every "./" string at any depth into an absolute path inside folder;
 * one that would leave the folder stays as it is. */
void ResolveRelativePaths(ImportJson &value, const std::string &folder);
std::string ResolveRelativePath(const std::string &value, const std::string &folder);
/* The folder that holds the file, as the importers pass it to
 * ResolveRelativePaths. */
std::string ImportFolderOf(const std::string &path);
