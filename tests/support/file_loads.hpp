#pragma once

/* Sources and filters read their files on a worker and take the result in
 * their tick; a test ticks until the read it caused was taken in, which the
 * "file_loading" procedure of the object tells. */

#include <vek.h>

#include <chrono>
#include <thread>

namespace file_loads
{

/* Whether a read of the object's file is on its way. */
inline bool loading(vek_source_t *source)
{
	calldata_t cd = {};
	bool busy = false;
	if (proc_handler_call(vek_source_get_proc_handler(source), "file_loading", &cd))
		busy = calldata_bool(&cd, "loading");
	calldata_free(&cd);
	return busy;
}

/* While a read is on its way, waits a moment and calls tick; false when
 * one never ended. An object reading nothing is not ticked. */
template <typename Tick> bool settle(vek_source_t *source, Tick tick)
{
	for (int i = 0; i < 30000; i++) {
		if (!loading(source))
			return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
		tick();
	}
	return false;
}

} // namespace file_loads
