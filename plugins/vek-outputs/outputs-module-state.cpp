/* What the module's output kinds share: the module's text table, the drop
 * threshold rule and the start snapshot. */

#include "outputs-common.h"

// Holds the module's text table and the small rules its stream outputs share. Text look-ups read
// the table through the global pointer, and a start copies the service's texts into a snapshot
// that frees them when destroyed.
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
	// With drop_ms 700, a pframe_ms of 800 is raised to 900, while 1000 stays.
	return pframe_ms < drop_ms + 200 ? drop_ms + 200 : pframe_ms;
}

outputs_start_snapshot::~outputs_start_snapshot()
{
	dstr_free(&url);
	dstr_free(&key);
	dstr_free(&username);
	dstr_free(&password);
}

void outputs_start_snapshot::take(vek_output_t *output, const char *(*url_of)(const char *url))
{
	vek_service_t *service = vek_output_get_service(output);
	has_service = service != nullptr;
	if (!service)
		return;
	const char *service_url = vek_service_get_url(service);
	dstr_copy(&url, url_of ? url_of(service_url) : service_url);
	dstr_copy(&key, vek_service_get_key(service));
	dstr_copy(&username, vek_service_get_username(service));
	dstr_copy(&password, vek_service_get_password(service));
}
