/* A collection file of the program's own format, from anywhere, imported as
 * the program imports it: the result keeps no scripts tool list, carries the
 * asked name, and dumps to JSON that parses back. */

#include "fuzz-common.hpp"

#include "importers.hpp"

#include <cstring>

/* The core is not linked here: this answers as a core with the rich text
 * module loaded would. */
extern "C" const char *vek_get_latest_input_type_id(const char *unversioned_id)
{
	return strcmp(unversioned_id, "text_gdiplus") == 0 ? "text_gdiplus_v2" : nullptr;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string path = fuzz::write_file("in.json", data, size);
	StudioImporter importer;
	const bool accepted = importer.CanImport(path);
	(void)importer.CollectionName(path);

	std::string name = size % 2 ? "Asked" : "";
	ImportJson out;
	const ImportResult result = importer.ImportFile(path, name, out);
	if (result != (accepted ? ImportOk : ImportNotRecognised))
		abort();
	if (result != ImportOk)
		return out.is_null() ? 0 : (abort(), 0);

	if (out["name"].string_value() != (name.empty() ? "VEK Studio Import" : name))
		abort();
	if (!out["modules"]["scripts-tool"].is_null() || !out["sources"].is_array())
		abort();
	/* the dump is valid JSON, stable from its second round (the first
	 * replaces bytes that are not UTF-8, which can reorder keys, and
	 * numbers JSON cannot hold) */
	std::string err;
	const std::string second = ImportJson::parse(out.dump(), err).dump();
	if (!err.empty())
		abort();
	if (ImportJson::parse(second, err).dump() != second || !err.empty())
		abort();
	return 0;
}
