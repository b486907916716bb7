/* What the module's output kinds share: the module's text table and the
 * drop threshold rule. */

#include "outputs-common.h"

text_lookup_t *outputs_lookup = nullptr;

const char *outputs_module_text(const char *key)
{
	const char *out = key;
	if (outputs_lookup)
		text_lookup_getstr(outputs_lookup, key, &out);
	return out;
}

int64_t outputs_pframe_drop_threshold_ms(int64_t drop_ms, int64_t pframe_ms)
{
	return pframe_ms < drop_ms + 200 ? drop_ms + 200 : pframe_ms;
}
