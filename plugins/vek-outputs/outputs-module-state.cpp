/* The module's text table, shared by every output kind of the module. */

#include "rtmp-stream.h"

namespace
{

text_lookup_t *module_lookup = nullptr;

} // namespace

void outputs_set_lookup(text_lookup_t *lookup)
{
	module_lookup = lookup;
}

text_lookup_t *outputs_get_lookup(void)
{
	return module_lookup;
}

const char *outputs_module_text(const char *key)
{
	const char *out = key;
	if (module_lookup)
		text_lookup_getstr(module_lookup, key, &out);
	return out;
}
