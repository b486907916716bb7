/*
 * Looks up module texts; without a table the key itself returns.
 */
#include "ntv-common.hpp"

#include <util/text-lookup.h>

text_lookup_t *ntv_lookup = nullptr;

const char *ntv_module_text(const char *key)
{
	const char *out = key;
	if (ntv_lookup)
		text_lookup_getstr(ntv_lookup, key, &out);
	return out;
}
