#pragma once

/* What the module's output kinds share: the module's texts, the drop
 * threshold rule of the stream outputs, the join of a thread whose handle a
 * mutex guards and a stream's start snapshot (outputs-module-state.cpp). */

#include <vek.h>
#include <util/dstr.h>
#include <util/text-lookup.h>

#include <pthread.h>

#include <cstdint>
#include <mutex>

/* Any thread; the key itself when the table lacks it. */
const char *outputs_module_text(const char *key);

/* The module's text table: set by the module entry's locale entries on the
 * module thread. */
extern text_lookup_t *outputs_lookup;

/* The p-frame drop threshold in ms: at least 200 ms above the drop one. */
int64_t outputs_pframe_drop_threshold_ms(int64_t drop_ms, int64_t pframe_ms);

/* Takes the duty to join a thread whose handle and joinable flag mutex
 * guards (clearing the flag), then joins it outside the lock. */
inline void outputs_take_and_join(std::mutex &mutex, const pthread_t &thread, bool &joinable)
{
	pthread_t taken;
	bool join;
	{
		std::lock_guard lock(mutex);
		join = joinable;
		joinable = false;
		taken = thread;
	}
	if (join)
		pthread_join(taken, nullptr);
}

/* The service's texts as they were at a start: the caller may release the
 * service while the connect thread runs, and it is held for the output only
 * once capture begins. Both sides hold the stream's connect_mutex. */
struct outputs_start_snapshot {
	bool has_service = false;
	struct dstr url = {}, key = {}, username = {}, password = {};

	outputs_start_snapshot() = default;
	outputs_start_snapshot(const outputs_start_snapshot &) = delete;
	outputs_start_snapshot &operator=(const outputs_start_snapshot &) = delete;
	~outputs_start_snapshot();

	/* The caller's thread at start, which owns the service now. `url_of`
	 * turns the service's URL into the one kept (null: kept as it is).
	 * Without a service the texts of the last start stay unused. */
	void take(vek_output_t *output, const char *(*url_of)(const char *url));
};

/* The connect thread, as a session begins: the start's texts into the
 * session's own (path, key, username, password) under connect_mutex, then
 * its flags and counters anew. False, with nothing changed, when the start
 * had no service. */
template <class Stream> bool outputs_begin_session(Stream *stream)
{
	{
		std::lock_guard lock(stream->connect_mutex);
		const outputs_start_snapshot &start = stream->start;
		if (!start.has_service)
			return false;
		dstr_copy_dstr(&stream->path, &start.url);
		dstr_copy_dstr(&stream->key, &start.key);
		dstr_copy_dstr(&stream->username, &start.username);
		dstr_copy_dstr(&stream->password, &start.password);
	}
	stream->disconnected = false;
	stream->encode_error = false;
	stream->total_bytes_sent = 0;
	stream->queue.reset_counters();
	return true;
}
