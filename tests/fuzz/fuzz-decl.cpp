/* Call-data declaration strings, as procedures and signals are declared. */

#include "fuzz-common.hpp"

#include <callback/decl.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string text = fuzz::text(data, size);
	parsed_decl decl = {};
	const bool ok = parse_decl_string(&decl, text.c_str());
	if (!ok && (decl.name || decl.params.num))
		abort();
	parsed_decl_free(&decl);
	return 0;
}
