#pragma once

/* What the parts of the service module share. Everything here is internal to
 * the module (and its tests, which link the same static library). */

#include <vek.h>

#include <jansson.h>

#include <cstddef>
#include <cstdint>

/* ------------------------------------------------------------------------- */
/* Module-wide state (services-module-state.cpp) */

/* Set by the module entry at open and at locale changes (the text table by
 * its locale entries), on the thread that loads modules; read by every kind
 * afterwards. */
void services_set_module(vek_module_t *module);
vek_module_t *services_get_module(void);
extern text_lookup_t *services_lookup;

/* The module's text for a key, or the key itself when missing. */
const char *services_module_text(const char *key);

/* Seconds the refresh procedure waits at most for a requested value. */
int twitch_refresh_clamp(long long seconds);
/* "void twitch_ingests_refresh(int seconds)"; any thread. */
void twitch_ingests_refresh_proc(void *data, calldata_t *cd);

extern const struct vek_service_info rtmp_common_service;
extern const struct vek_service_info rtmp_custom_service;
extern const struct vek_service_info webrtc_orvex_service;
extern const struct vek_service_info webrtc_custom_service;

/* Load steps 1-3: look-up state, the procedure, the four kinds in order. */
void services_module_register(void);
/* Unload: look-up state freed. */
void services_module_release(void);

/* ------------------------------------------------------------------------- */
/* Ingest look-ups (ingest-lookups-pending.cpp until the remote fetches land) */

struct twitch_ingest {
	const char *name;
	const char *url;
};

struct showroom_ingest {
	const char *url;
	const char *key;
};

struct dacast_ingest {
	const char *server;
	const char *username;
	const char *password;
	const char *stream_key;
};

void init_twitch_data(void);
void unload_twitch_data(void);
void twitch_ingests_refresh(int seconds);
void twitch_ingests_lock(void);
size_t twitch_ingest_count(void);
struct twitch_ingest twitch_ingest(size_t idx);
void twitch_ingests_unlock(void);

const char *younow_get_ingest(const char *server, const char *key);
const char *nimotv_get_ingest(const char *key);
struct showroom_ingest *showroom_get_ingest(const char *server, const char *key);
void free_showroom_data(void);

void init_dacast_data(void);
void unload_dacast_data(void);
void dacast_load_record(const char *server, const char *key);
struct dacast_ingest *dacast_get_record(const char *key);

/* ------------------------------------------------------------------------- */
/* The catalogue (services-catalogue.cpp): jansson only, so the fuzz target
 * reaches it without a running core. */

#define CATALOGUE_FORMAT_VERSION 3

/* Parses one catalogue text; the services array (one reference) or null,
 * with the log lines of a bad file. */
json_t *catalogue_parse(const char *text);
/* Reads and parses one file; a missing file is null without a line. */
json_t *open_json_file(const char *path);
/* The module's configuration copy, else its data copy. */
json_t *open_catalogue(void);

/* The entry named `name`, or carrying it in "alt_names" (then *current_name
 * is the entry's "name", else null). Borrowed from services. */
json_t *catalogue_find_service(json_t *services, const char *name, const char **current_name);

/* An integer member, or 0 when absent or not an integer. */
int catalogue_int(json_t *obj, const char *key, bool *present = nullptr);
/* A string member, or null. */
const char *catalogue_string(json_t *obj, const char *key);

/* The valid "supported resolutions" of a recommendation (bmalloc'ed pairs). */
struct vek_service_resolution *catalogue_resolutions(json_t *recommended, size_t *count);
/* The first matrix row matching the size and reaching the frame rate, or 0. */
int catalogue_matrix_bitrate(json_t *recommended, uint32_t width, uint32_t height, double fps);
/* The codec list of a service (strlist of bmalloc, "h264" without a list). */
char **catalogue_video_codecs(json_t *service);
/* The Facebook rule: the first listed URL when the stored server is not one
 * of the service's; null when it is listed or the rule does not apply.
 * Borrowed from service. */
const char *catalogue_facebook_server(json_t *service, const char *name, const char *server);

/* ------------------------------------------------------------------------- */
/* Remote requests (remote-config.cpp): the endpoints of the look-ups, the CA
 * file libcurl trusts (empty: the system's) and the thread starter of the
 * remote file updater. Fixed while the module runs; tests set them through
 * the static library before any request. */

#include <pthread.h>

#include <string>

struct services_remote_config {
	std::string twitch_ingests_url;
	std::string nimotv_api_url;
	std::string ca_file;
	int (*thread_create)(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *),
			     void *arg);
};

services_remote_config &services_remote();
/* Sets the CA file on a libcurl easy handle when one is configured. */
void services_apply_ca_file(void *curl);
int services_thread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *),
			   void *arg);

/* Parses a Twitch ingest list under the Twitch mutex (the refresh's
 * callback); true when it gave a list, which it then writes to
 * "twitch_ingests.json". */
bool load_twitch_ingests(const char *json);

/* The answers of the other look-ups, parsed (dacast_parse_record under the
 * Dacast mutex, into the key's record); true when they held what is needed. */
bool dacast_parse_record(const char *key, const char *json);
bool nimotv_ingest_from_json(const char *json, std::string &url);
bool showroom_ingest_from_json(const char *json, std::string &url, std::string &key);
