/* A collection file of the program's own format, from anywhere, imported as
 * the program imports it: the result keeps no scripts tool list, carries the
 * asked name, and dumps to JSON that parses back. */

#include "fuzz-common.hpp"

#include "fuzz-import.hpp"
#include "importers.hpp"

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
	if (result != ImportOk) {
		if (!out.is_null())
			abort();
		return 0;
	}

	if (out["name"].string_value() != (name.empty() ? "VEK Studio Import" : name))
		abort();
	if (!out["modules"]["scripts-tool"].is_null() || !out["sources"].is_array())
		abort();
	fuzz::check_dump(out);
	return 0;
}
