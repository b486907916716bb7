/* A legacy text collection imported as the program imports it: recognised,
 * parsed, converted, translated; the collection it gives must dump to JSON
 * that parses back, and keeps the scene structure. */

#include "fuzz-common.hpp"

#include "fuzz-import.hpp"
#include "importers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string path = fuzz::write_file("in.xconfig", data, size);
	ClassicImporter importer;
	(void)importer.CanImport(path);

	std::string name;
	ImportJson out;
	/* the core reads an empty file (a marker alone) as no text */
	const bool empty = size == 0 || (size == 3 && memcmp(data, "\xef\xbb\xbf", 3) == 0);
	if (importer.ImportFile(path, name, out) != (empty ? ImportUnreadable : ImportOk))
		abort();
	if (empty)
		return 0;
	if (!out.is_object() || !out["sources"].is_array() || name != "in")
		abort();
	for (const ImportJson &source : out["sources"].array_items())
		if (source["id"].string_value() == "scene" &&
		    source["settings"]["id_counter"].int_value() !=
			    int(source["settings"]["items"].array_items().size()))
			abort();

	fuzz::check_dump(out);
	return 0;
}
