/* A Streamlabs collection file, with a manifest beside it, imported as the
 * program imports it: accepted files convert, refused ones leave the result
 * alone, and what converts dumps to JSON that parses back. */

#include "fuzz-common.hpp"

#include "fuzz-import.hpp"
#include "importers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	/* the first part up to a NUL byte, if any, is the manifest */
	const uint8_t *nul = static_cast<const uint8_t *>(memchr(data, 0, size));
	const size_t manifest_size = nul ? size_t(nul - data) : 0;
	fuzz::write_file("manifest.json", data, manifest_size);
	const size_t skip = nul ? manifest_size + 1 : 0;
	const std::string path = fuzz::write_file("abc.json", data + skip, size - skip);

	SLImporter importer;
	const bool accepted = importer.CanImport(path);
	(void)importer.CollectionName(path);

	std::string name = size % 2 ? "Asked" : "";
	ImportJson out = 1;
	const ImportResult result = importer.ImportFile(path, name, out);
	if (result != (accepted ? ImportOk : ImportBadContent))
		abort();
	if (result != ImportOk) {
		if (!(out == ImportJson(1)))
			abort();
		return 0;
	}
	if (!out["sources"].is_array() || !out["transitions"].is_array() ||
	    !(out["current_scene"] == out["current_program_scene"]))
		abort();
	if (!name.empty() && out["name"].string_value() != name)
		abort();
	fuzz::check_dump(out);
	return 0;
}
