#include "remote-updater.h"
#include "services-internal.h"

#include <util/base.h>

#include <curl/curl.h>

#include <pthread.h>

using namespace std;

struct update_request {
	char error[CURL_ERROR_SIZE] = {};
	update_result result = {};
	CURL *curl = nullptr;
	string url;
	string url_secret;
	update_callback_t callback = nullptr;
	void *param = nullptr;
	pthread_t thread = {};
	bool thread_created = false;
	string log_prefix;
};

namespace
{

/* The look-ups that wait for an answer give up after 3 s; a transfer that
 * outlives them would only hold the connect thread or the module's unload. */
constexpr long connect_timeout_sec = 3;
constexpr long transfer_timeout_sec = 3;
/* Ingest lists and records are a few KiB. */
constexpr size_t max_body_size = 4 * 1024 * 1024;

/* libcurl's C callback: a body past the cap or one that cannot grow ends the
 * transfer (returning less than given), nothing is thrown. */
size_t append_body(char *data, size_t size, size_t count, void *param)
{
	auto *body = static_cast<string *>(param);
	const size_t total = size * count;
	if (total > max_body_size - body->size())
		return 0;
	try {
		body->append(data, total);
	} catch (...) {
		return 0;
	}
	return total;
}

/* The text with the request's secret masked, for log lines. */
string masked(const update_request *req, string text)
{
	const string &secret = req->url_secret;
	if (secret.empty())
		return text;
	for (size_t pos = text.find(secret); pos != string::npos; pos = text.find(secret, pos + 8))
		text.replace(pos, secret.size(), "********");
	return text;
}

bool do_request(update_request *req)
{
	CURL *curl = req->curl;
	req->result.body.clear();

	curl_easy_setopt(curl, CURLOPT_URL, req->url.c_str());
	curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
	curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, req->error);
	curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
	curl_easy_setopt(curl, CURLOPT_WRITEDATA, &req->result.body);
	curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
	curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
	curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
	curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, (long)CURLSSLOPT_NO_REVOKE);
	curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, connect_timeout_sec);
	curl_easy_setopt(curl, CURLOPT_TIMEOUT, transfer_timeout_sec);
	services_apply_ca_file(curl);

	if (curl_easy_perform(curl) != CURLE_OK) {
		blog(LOG_WARNING, "%sRemote update of URL \"%s\" failed: %s",
		     req->log_prefix.c_str(), masked(req, req->url).c_str(),
		     masked(req, req->error).c_str());
		return false;
	}

	long code = 0;
	if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK)
		return false;
	if (code >= 400) {
		blog(LOG_WARNING, "%sRemote update of URL \"%s\" failed: HTTP/%ld",
		     req->log_prefix.c_str(), masked(req, req->url).c_str(), code);
		return false;
	}
	return true;
}

/* The request's own thread. */
void *update_thread(void *data)
{
	auto *req = static_cast<update_request *>(data);

	req->curl = curl_easy_init();
	if (!req->curl) {
		blog(LOG_WARNING, "%sCould not initialize Curl", req->log_prefix.c_str());
		return nullptr;
	}
	if (!do_request(req))
		return nullptr;

	/* The body as a C text; an empty one is no answer. */
	if (!req->result.body.empty() && req->result.body[0] != '\0')
		req->callback(req->param, &req->result);
	return nullptr;
}

} // namespace

update_request *update_request_create(const char *log_prefix, const char *url,
				      update_callback_t callback, void *param,
				      const char *url_secret)
{
	auto *req = new update_request;
	req->log_prefix = log_prefix ? log_prefix : "";
	req->url = url ? url : "";
	req->url_secret = url_secret ? url_secret : "";
	req->callback = callback;
	req->param = param;
	req->result.name = req->url.c_str();

	req->thread_created =
	    services_thread_create(&req->thread, nullptr, update_thread, req) == 0;
	return req;
}

void update_request_destroy(update_request *req)
{
	if (!req)
		return;
	if (req->thread_created)
		pthread_join(req->thread, nullptr);
	if (req->curl)
		curl_easy_cleanup(req->curl);
	delete req;
}
