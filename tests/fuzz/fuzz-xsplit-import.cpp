/* An XSplit presentation from anywhere, imported as the program imports it:
 * well-formed XML converts, the rest is refused and leaves the result alone,
 * and what converts dumps to JSON that parses back. */

#include "fuzz-common.hpp"

#include "fuzz-import.hpp"
#include "importers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string path = fuzz::write_file("Placements.bpres", data, size);
	XSplitImporter importer;
	(void)importer.CanImport(path);

	std::string name = size % 2 ? "Asked" : "";
	ImportJson out = 1;
	const ImportResult result = importer.ImportFile(path, name, out);
	if (name != (size % 2 ? "Asked" : "XSplit Import"))
		abort();
	if (result != ImportOk) {
		if ((result != ImportBadContent && result != ImportUnreadable) ||
		    !(out == ImportJson(1)))
			abort();
		return 0;
	}
	if (!out["sources"].is_array() || out["name"].string_value() != name ||
	    !(out["current_scene"] == out["current_program_scene"]))
		abort();
	fuzz::check_dump(out);
	return 0;
}
