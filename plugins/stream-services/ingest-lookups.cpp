/* Ingest look-ups of the services that publish no fixed server per user:
 * Twitch and Dacast through the remote file updater on its own thread,
 * YouNow, Nimo TV and SHOWROOM blocking their caller. */

#include "remote-updater.h"
#include "services-internal.h"

#include <util/base.h>
#include <util/bmem.h>
#include <util/platform.h>
#include <util/threading.h>

#include <curl/curl.h>

#include <atomic>
#include <deque>
#include <new>
#include <string>
#include <vector>

using namespace std;

namespace
{

// Finds the ingest server a streaming service wants a user to send to. Twitch's list and Dacast's
// records come through update requests, whose callbacks parse the JSON, store it under the
// service's mutex and raise an atomic flag that waiting callers poll. The other three services
// share one blocking GET and keep results in globals. Returned pointers mostly refer to this
// stored text and last only until it is replaced or cleared. The init functions have to run before
// either mutex is used, and the unload functions end the requests before the data goes.
double now_seconds()
{
	return (double)os_gettime_ns() / 1000000000.0;
}

/* ------------------------------------------------------------------------- */
/* Blocking GET of YouNow, Nimo TV and SHOWROOM */

struct body_sink {
	string body;
	const char *grow_failure; /* logged when the body cannot grow */
};

size_t append_to_sink(char *data, size_t size, size_t count, void *param)
{
	auto *sink = static_cast<body_sink *>(param);
	size_t total = size * count;
	// An exception must not pass through libcurl's C frames, so a failed allocation becomes a
	// return of 0. A count other than the one offered makes libcurl abort the transfer.
	try {
		sink->body.append(data, total);
	} catch (const std::bad_alloc &) {
		blog(LOG_WARNING, "%s", sink->grow_failure);
		return 0;
	}
	return total;
}

/* The body when the answer is a non-empty 200; otherwise the function's
 * warning is logged and false returned. */
bool blocking_get(const string &url, long timeout, const char *func, const char *grow_failure,
		  string &body)
{
	CURL *curl = curl_easy_init();
	if (!curl) {
		blog(LOG_WARNING, "%s: curl_easy_perform() failed: %s", func,
		     curl_easy_strerror(CURLE_FAILED_INIT));
		return false;
	}

	body_sink sink = {string(), grow_failure};
	curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
	curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
	curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
	curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout);
	// Keeps libcurl from using signals for its timeouts, which would be unfit for a program with
	// several threads.
	curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
	curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, (long)CURLSSLOPT_NO_REVOKE);
	curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_to_sink);
	curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
	services_apply_ca_file(curl);

	CURLcode res = curl_easy_perform(curl);
	// Read before the cleanup frees the handle; it stays 0 when no response came.
	long code = 0;
	curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
	curl_easy_cleanup(curl);

	if (res != CURLE_OK) {
		blog(LOG_WARNING, "%s: curl_easy_perform() failed: %s", func,
		     curl_easy_strerror(res));
		return false;
	}
	if (code != 200) {
		blog(LOG_WARNING, "%s: curl_easy_perform() returned code: %ld", func, code);
		return false;
	}
	if (sink.body.empty()) {
		blog(LOG_WARNING, "%s: curl_easy_perform() returned empty response", func);
		return false;
	}
	// The caller's string is touched only on success.
	body = std::move(sink.body);
	return true;
}

/* ------------------------------------------------------------------------- */
/* Twitch */

struct twitch_entry {
	string name;
	string url;
};

pthread_mutex_t twitch_mutex;
vector<twitch_entry> twitch_list; /* under twitch_mutex */
// The first refresh call claims the start flag; the updater thread raises the other two once a
// list was accepted.
atomic<bool> twitch_refresh_started{false};
atomic<bool> twitch_ingests_refreshed{false};
atomic<bool> twitch_ingests_loaded{false};
update_request *twitch_update = nullptr;

void write_twitch_cache(const char *json)
{
	char *cache = vek_module_get_config_path(services_get_module(), "twitch_ingests.json");
	char *fresh = vek_module_get_config_path(services_get_module(), "twitch_ingests.new.json");
	if (cache) {
		/* The module's configuration folder may not exist yet. */
		string folder = cache;
		folder.resize(folder.rfind('/'));
		os_mkdirs(folder.c_str());
	}
	// Written under a second name and then swapped in, so a failed write leaves the existing cache
	// alone.
	if (cache && fresh && os_quick_write_utf8_file(fresh, json, strlen(json), false))
		os_safe_replace(cache, fresh, nullptr);
	bfree(cache);
	bfree(fresh);
}

/* Updater thread. */
bool twitch_ingest_update(void *, struct update_result *result)
{
	// A refused list leaves both flags down, and waiting callers then use up their time.
	if (load_twitch_ingests(result->body.c_str())) {
		twitch_ingests_refreshed = true;
		twitch_ingests_loaded = true;
	}
	return true;
}

/* ------------------------------------------------------------------------- */
/* YouNow, Nimo TV, SHOWROOM: one output resolves at a time, no lock. */

string younow_ingest;

bool nimotv_held = false;
string nimotv_ingest;
double nimotv_fetched = 0.0;

struct showroom_entry {
	string stream_key;
	double fetched = 0.0;
	string url;
	string key;
	// Points into this entry's own url and key, so it has to be rebuilt whenever they change.
	showroom_ingest view = {"", ""};
};

// A deque keeps existing elements in place when one is appended, so views already handed out keep
// their address.
deque<showroom_entry> showroom_cache;
showroom_ingest showroom_default = {"", ""};

/* ------------------------------------------------------------------------- */
/* Dacast */

struct dacast_entry {
	string stream_key_in; /* the user's key it was loaded for */
	double fetched = 0.0;
	string server, username, password, stream_key;
	dacast_ingest view = {"", "", "", ""};

	void refresh_view()
	{
		// Has to follow each change to the four texts, since changing a string can move its
		// characters and leave the old pointers dangling.
		view = {server.c_str(), username.c_str(), password.c_str(), stream_key.c_str()};
	}
};

pthread_mutex_t dacast_mutex;
deque<dacast_entry> dacast_records; /* under dacast_mutex */
/* No host can be reached through it. */
dacast_ingest dacast_default = {"rtmp://dacast.invalid/live", "", "", "stub_tok"};
update_request *dacast_loader = nullptr;
/* The loader's own copy of the key: the caller's may go before the thread ends. */
string dacast_loader_key;
atomic<bool> dacast_loaded{false};

// The caller holds the Dacast mutex, because both the search and the append touch the shared
// records. A new key gets an entry with empty texts.
dacast_entry &dacast_find_or_add(const char *key)
{
	for (dacast_entry &e : dacast_records)
		if (e.stream_key_in == key)
			return e;
	dacast_entry &e = dacast_records.emplace_back();
	e.stream_key_in = key;
	e.refresh_view();
	return e;
}

/* Updater thread. */
bool dacast_ingest_update(void *param, struct update_result *result)
{
	// The parameter points at dacast_loader_key, so that string may change only when no request is
	// running.
	if (dacast_parse_record(static_cast<const string *>(param)->c_str(), result->body.c_str()))
		dacast_loaded = true;
	return true;
}

} // namespace

/* ------------------------------------------------------------------------- */

bool load_twitch_ingests(const char *json)
{
	json_t *root = json_loads(json, 0, nullptr);
	if (!root)
		return false;

	bool success = false;
	json_t *ingests = json_object_get(root, "ingests");
	// Jansson gives 0 for a missing or non-array value, so such an answer is treated like an empty
	// list.
	size_t count = json_array_size(ingests);

	pthread_mutex_lock(&twitch_mutex);
	// A list of fewer than two entries is taken only when none is held: one entry arriving against
	// 30 held leaves the 30 and returns false. The count is of raw items, before the filter below.
	if (count >= 2 || twitch_list.empty()) {
		vector<twitch_entry> list;
		size_t i;
		json_t *item;
		json_array_foreach(ingests, i, item)
		{
			const char *name = json_string_value(json_object_get(item, "name"));
			const char *tmpl = json_string_value(json_object_get(item, "url_template"));
			if (!name || !tmpl)
				continue;
			// Either spelling in the name marks an entry to leave out.
			if (strstr(name, "deprecated") || strstr(name, "depracated"))
				continue;

			// The placeholder goes together with its slash: "app/{stream_key}" becomes "app".
			string url = tmpl;
			/* From the start each time: a removal can join a new one. */
			for (size_t pos = url.find("/{stream_key}"); pos != string::npos;
			     pos = url.find("/{stream_key}"))
				url.erase(pos, strlen("/{stream_key}"));
			list.push_back({name, url});
		}
		// Frees the texts that twitch_ingest hands out pointers to, which is why readers keep the
		// mutex while using them.
		twitch_list = std::move(list);
		success = !twitch_list.empty();
	}
	pthread_mutex_unlock(&twitch_mutex);

	// Done after unlocking, so that file work does not hold up readers of the list.
	if (success)
		write_twitch_cache(json);
	json_decref(root);
	return success;
}

bool dacast_parse_record(const char *key, const char *json)
{
	bool success = false;

	pthread_mutex_lock(&dacast_mutex);
	dacast_entry &e = dacast_find_or_add(key);
	// Cleared before parsing, so an unusable answer leaves empty texts and not those of an earlier
	// load.
	e.server.clear();
	e.username.clear();
	e.password.clear();
	e.stream_key.clear();

	json_t *root = json_loads(json, 0, nullptr);
	// Jansson's getters accept null, so a failed parse or a missing level simply ends in null
	// values and a false result.
	json_t *stream = json_object_get(root, "stream");
	json_t *server = json_object_get(stream, "server");
	json_t *username = json_object_get(stream, "username");
	json_t *password = json_object_get(stream, "password");
	json_t *streamkey = json_object_get(stream, "streamkey");
	if (server && username && password && streamkey) {
		// A member that is present but not a string becomes an empty text and still counts as
		// success.
		auto text = [](json_t *v) {
			const char *t = json_string_value(v);
			return string(t ? t : "");
		};
		e.server = text(server);
		e.username = text(username);
		e.password = text(password);
		e.stream_key = text(streamkey);
		e.fetched = now_seconds();
		success = true;
	}
	// Needed on failure too, as the texts were cleared above.
	e.refresh_view();
	json_decref(root);
	pthread_mutex_unlock(&dacast_mutex);
	return success;
}

bool nimotv_ingest_from_json(const char *json, string &url)
{
	json_t *root = json_loads(json, 0, nullptr);
	// A gap anywhere on the way to the first entry's url yields null, and the caller's string is
	// then left unchanged.
	json_t *first = json_array_get(json_object_get(root, "ingests"), 0);
	const char *value = json_string_value(json_object_get(first, "url"));
	if (value)
		url = value;
	json_decref(root);
	return value != nullptr;
}

bool showroom_ingest_from_json(const char *json, string &url, string &key)
{
	json_t *root = json_loads(json, JSON_REJECT_DUPLICATES, nullptr);
	if (!root)
		return false;
	const char *u = json_string_value(json_object_get(root, "streaming_url_rtmp"));
	const char *k = json_string_value(json_object_get(root, "streaming_key"));
	// A missing member becomes an empty text and the result is still true; only JSON that does not
	// parse, or that repeats a key, gives false. The copies are made before json_decref frees the
	// originals.
	url = u ? u : "";
	key = k ? k : "";
	json_decref(root);
	return true;
}

void init_twitch_data(void)
{
	pthread_mutex_init(&twitch_mutex, nullptr);
	twitch_list.clear();
	twitch_refresh_started = false;
	twitch_ingests_refreshed = false;
	twitch_ingests_loaded = false;
}

void unload_twitch_data(void)
{
	// Goes first, because its callback locks the mutex and fills the list that are torn down next.
	update_request_destroy(twitch_update);
	twitch_update = nullptr;
	twitch_list.clear();
	pthread_mutex_destroy(&twitch_mutex);
}

/* UI thread or an output's connect thread. */
void twitch_ingests_refresh(int seconds)
{
	if (twitch_ingests_refreshed)
		return;
	// The exchange returns the previous value, so among several callers just one creates the
	// request.
	if (!twitch_refresh_started.exchange(true))
		twitch_update = update_request_create("[twitch ingest update] ",
						      services_remote().twitch_ingests_url.c_str(),
						      twitch_ingest_update, nullptr);
	if (twitch_ingests_loaded)
		return;

	// Polls in steps of 10 ms: 3 seconds make at most 300 rounds, and 0 returns without waiting.
	for (int i = 0; i < seconds * 100 && !twitch_ingests_refreshed; i++)
		os_sleep_ms(10);
}

void twitch_ingests_lock(void)
{
	pthread_mutex_lock(&twitch_mutex);
}

/* Twitch mutex held. */
size_t twitch_ingest_count(void)
{
	return twitch_list.size();
}

/* Twitch mutex held; the texts stay valid until the list is replaced. */
struct twitch_ingest twitch_ingest(size_t idx)
{
	if (idx >= twitch_list.size())
		return {nullptr, nullptr};
	return {twitch_list[idx].name.c_str(), twitch_list[idx].url.c_str()};
}

void twitch_ingests_unlock(void)
{
	pthread_mutex_unlock(&twitch_mutex);
}

const char *younow_get_ingest(const char *server, const char *key)
{
	const char *delimiter = strchr(key, '_');
	if (!delimiter) {
		blog(LOG_WARNING, "younow_get_ingest: delimiter not found in stream key");
		return server;
	}

	// Only the part before the first underscore is sent: the key "123_abc" asks for the server
	// text followed by "123". If the request fails, the server is returned unchanged.
	string body;
	if (!blocking_get(string(server) + string(key, (size_t)(delimiter - key)), 3,
			  "younow_get_ingest", "yyounow_write_cb: realloc returned NULL", body))
		return server;

	// The result points into this global, so it lasts until a later call stores another answer.
	younow_ingest = std::move(body);
	blog(LOG_INFO, "younow_get_ingest: returning ingest: %s", younow_ingest.c_str());
	return younow_ingest.c_str();
}

const char *nimotv_get_ingest(const char *key)
{
	if (nimotv_held && now_seconds() - nimotv_fetched < 2.0) {
		blog(LOG_INFO, "nimotv_get_ingest: returning ingest from cache: %s",
		     nimotv_ingest.c_str());
		return nimotv_ingest.c_str();
	}

	// The key becomes a query value and has to be escaped: "a&b" turns into "a%26b". A length of 0
	// lets libcurl measure the text.
	char *escaped = curl_easy_escape(nullptr, key ? key : "", 0);
	string url = services_remote().nimotv_api_url + "?id=" + (escaped ? escaped : "");
	curl_free(escaped);

	string body;
	if (!blocking_get(url, 3, "nimotv_get_ingest", "nimotv_write_cb: realloc returned NULL",
			  body))
		return nullptr;

	nimotv_ingest.clear();
	// An answer without an address clears the flag, so the next call asks again instead of reusing
	// an empty text.
	nimotv_held = nimotv_ingest_from_json(body.c_str(), nimotv_ingest);
	nimotv_fetched = now_seconds();

	blog(LOG_INFO, "nimotv_get_ingest: returning ingest: %s", nimotv_ingest.c_str());
	return nimotv_held ? nimotv_ingest.c_str() : nullptr;
}

struct showroom_ingest *showroom_get_ingest(const char *server, const char *key)
{
	for (showroom_entry &e : showroom_cache)
		if (e.stream_key == key && now_seconds() - e.fetched < 10.0)
			return &e.view;

	string body;
	if (!blocking_get(string(server) + key, 30, "showroom_get_ingest",
			  "showroom_write_cb: realloc returned NULL", body))
		return &showroom_default;

	// Parsed into locals first, so an unusable answer leaves the cached entry and its view intact.
	string url, ingest_key;
	if (!showroom_ingest_from_json(body.c_str(), url, ingest_key))
		return &showroom_default;

	// An expired entry is refilled in place, which keeps one entry per key; pointers taken from
	// its view earlier are then out of date.
	showroom_entry *entry = nullptr;
	for (showroom_entry &e : showroom_cache)
		if (e.stream_key == key)
			entry = &e;
	if (!entry) {
		entry = &showroom_cache.emplace_back();
		entry->stream_key = key;
	}
	entry->url = std::move(url);
	entry->key = std::move(ingest_key);
	entry->fetched = now_seconds();
	entry->view = {entry->url.c_str(), entry->key.c_str()};
	return &entry->view;
}

void free_showroom_data(void)
{
	showroom_cache.clear();
}

void init_dacast_data(void)
{
	pthread_mutex_init(&dacast_mutex, nullptr);
	dacast_records.clear();
	dacast_loaded = false;
}

void unload_dacast_data(void)
{
	update_request_destroy(dacast_loader);
	dacast_loader = nullptr;
	dacast_records.clear();
	pthread_mutex_destroy(&dacast_mutex);
}

/* An output's connect thread; waits at most 3 s for the answer. */
void dacast_load_record(const char *server, const char *key)
{
	dacast_loaded = false;
	string url = string(server) + (key ? key : "");

	// The previous request has to go before the key is overwritten, since its callback reads that
	// same string.
	update_request_destroy(dacast_loader);
	dacast_loader_key = key ? key : "";
	dacast_loader =
	    update_request_create("[dacast ingest load data] ", url.c_str(), dacast_ingest_update,
				  &dacast_loader_key, dacast_loader_key.c_str());

	// Running out of time is not reported; the caller sees the outcome through dacast_get_record.
	for (int i = 0; i < 300 && !dacast_loaded; i++)
		os_sleep_ms(10);
}

struct dacast_ingest *dacast_get_record(const char *key)
{
	struct dacast_ingest *found = &dacast_default;
	pthread_mutex_lock(&dacast_mutex);
	for (dacast_entry &e : dacast_records)
		if (e.stream_key_in == key) {
			// Used after the mutex is released: the deque keeps the view in place, but another
			// load for the same key rewrites its texts.
			found = &e.view;
			break;
		}
	pthread_mutex_unlock(&dacast_mutex);
	return found;
}
