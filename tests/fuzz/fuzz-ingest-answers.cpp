/* The answers of the ingest look-ups as the servers send them: the Twitch
 * ingest list, the Dacast record the remote file updater fetches, and the
 * Nimo TV and SHOWROOM answers. The module is not loaded: nothing is cached
 * on disk. */

#include "fuzz-common.hpp"

#include <services-internal.h>

/* What the look-ups take from the loaded module. */
vek_module_t *services_get_module(void)
{
	return nullptr;
}

extern "C" char *vek_module_get_config_path(vek_module_t *, const char *)
{
	return nullptr;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	/* Here, not in a static's initialiser: the look-ups' own statics must
	 * exist first. */
	static const bool state_ready = [] {
		init_twitch_data();
		init_dacast_data();
		return true;
	}();
	(void)state_ready;

	const std::string text = fuzz::text(data, size);

	if (load_twitch_ingests(text.c_str())) {
		twitch_ingests_lock();
		size_t count = twitch_ingest_count();
		for (size_t i = 0; i < count; i++) {
			struct twitch_ingest ingest = twitch_ingest(i);
			if (!ingest.name || !ingest.url || strstr(ingest.url, "/{stream_key}"))
				abort();
		}
		twitch_ingests_unlock();
	}

	bool loaded = dacast_parse_record("key", text.c_str());
	struct dacast_ingest *record = dacast_get_record("key");
	if (!record->server || !record->username || !record->password || !record->stream_key)
		abort();
	if (!loaded && *record->server)
		abort();

	std::string url, key;
	nimotv_ingest_from_json(text.c_str(), url);
	showroom_ingest_from_json(text.c_str(), url, key);
	return 0;
}
