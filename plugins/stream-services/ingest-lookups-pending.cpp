/* Stand-ins for the ingest look-ups until the remote fetches exist: each
 * answers as a look-up that failed does. */

#include "services-internal.h"

#include <pthread.h>

namespace
{

pthread_mutex_t twitch_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t dacast_mutex = PTHREAD_MUTEX_INITIALIZER;

showroom_ingest showroom_default = {"", ""};
/* "rtmp://" with no host: nothing is reachable through it */
dacast_ingest dacast_default = {"rtmp://dacast.invalid/live", "", "", "stub_tok"};

} // namespace

void init_twitch_data(void) {}
void unload_twitch_data(void) {}

/* No list can arrive: nothing to wait for. */
void twitch_ingests_refresh(int) {}

void twitch_ingests_lock(void)
{
	pthread_mutex_lock(&twitch_mutex);
}

size_t twitch_ingest_count(void)
{
	return 0;
}

struct twitch_ingest twitch_ingest(size_t)
{
	return {nullptr, nullptr};
}

void twitch_ingests_unlock(void)
{
	pthread_mutex_unlock(&twitch_mutex);
}

const char *younow_get_ingest(const char *server, const char *)
{
	return server;
}

const char *nimotv_get_ingest(const char *)
{
	return nullptr;
}

struct showroom_ingest *showroom_get_ingest(const char *, const char *)
{
	return &showroom_default;
}

void free_showroom_data(void) {}

void init_dacast_data(void) {}
void unload_dacast_data(void) {}

void dacast_load_record(const char *, const char *)
{
	pthread_mutex_lock(&dacast_mutex);
	pthread_mutex_unlock(&dacast_mutex);
}

struct dacast_ingest *dacast_get_record(const char *)
{
	return &dacast_default;
}
