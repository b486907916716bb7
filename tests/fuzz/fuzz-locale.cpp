/* Locale text files: the file read into a lookup, then looked up by keys
 * taken from its own lines. */

#include "fuzz-common.hpp"

#include <util/text-lookup.h>

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string path = fuzz::write_file("en-US.ini", data, size);
	text_lookup_t *lookup = text_lookup_create(path.c_str());
	if (!lookup)
		return 0;

	/* Every key written before an '=' in the input, found or not. */
	const std::string text = fuzz::text(data, size);
	size_t line = 0;
	while (line < text.size()) {
		size_t end = text.find('\n', line);
		if (end == std::string::npos)
			end = text.size();
		size_t eq = text.find('=', line);
		if (eq != std::string::npos && eq < end) {
			const char *out = nullptr;
			if (text_lookup_getstr(lookup, text.substr(line, eq - line).c_str(),
					       &out) &&
			    !out)
				abort();
		}
		line = end + 1;
	}
	const char *out = nullptr;
	(void)text_lookup_getstr(lookup, "", &out);
	text_lookup_destroy(lookup);
	return 0;
}
