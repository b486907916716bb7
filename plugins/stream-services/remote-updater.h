#pragma once

/* One URL fetched on a thread of its own, its body handed to a callback.
 * Creating a request starts the thread; destroying it joins the thread. */

#include <string>

struct update_result {
	const char *name; /* the URL */
	int version;      /* always 0 */
	/* The answer, NUL-terminated. The callback may take it over and leave
	 * another text in its place, which the request frees. */
	std::string body;
};

/* Runs on the request's thread; the return value is not used. */
typedef bool (*update_callback_t)(void *param, struct update_result *result);

struct update_request;

/* url_secret, when not empty, is a part of the URL that log lines show
 * masked (a stream key). The request is returned even when its thread did
 * not start. param is not copied. */
struct update_request *update_request_create(const char *log_prefix, const char *url,
					     update_callback_t callback, void *param,
					     const char *url_secret = nullptr);
/* Null does nothing; blocks until the thread ends. */
void update_request_destroy(struct update_request *request);
