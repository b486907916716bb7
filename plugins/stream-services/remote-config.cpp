/* Where the look-ups send their requests and which CA they trust: fixed for
 * the module, changed only by its tests through the static library. */

#include "services-internal.h"

#include <curl/curl.h>

services_remote_config &services_remote()
{
	static services_remote_config config = {
	    "https://ingests.twitch-api.invalid/ingests",
	    "https://api.nimo-tv.invalid/api/ingests/nimo",
	    "",
	    pthread_create,
	};
	return config;
}

void services_apply_ca_file(void *curl)
{
	const std::string &ca = services_remote().ca_file;
	if (!ca.empty())
		curl_easy_setopt(static_cast<CURL *>(curl), CURLOPT_CAINFO, ca.c_str());
}

int services_thread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *),
			   void *arg)
{
	return services_remote().thread_create(thread, attr, start, arg);
}
