#pragma once

/* What the module's output kinds share: the module's texts, the drop
 * threshold rule of the stream outputs and the join of a thread whose
 * handle a mutex guards (outputs-module-state.cpp). */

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
