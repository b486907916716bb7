/* Reconnection: a stream that loses its connection ends capture quietly,
 * waits a growing time and starts its kind again, up to a number of tries. */

#include "vek-internal.h"
#include "util/platform.h"

#include <mutex>

namespace
{

constexpr uint32_t max_retry_msec = 15 * 60 * 1000;

/* Guards the reconnect thread handle and the duty to join it
 * (reconnect_thread_active): a thread detaches itself only when nobody has
 * taken that duty, so no detached thread is ever joined. */
std::mutex reconnect_join_mutex;

/* Emits "stop" with -5 after capture has already ended. */
void give_up(vek_output_t *output)
{
	__atomic_store_n(&output->stop_code, VEK_OUTPUT_DISCONNECTED, __ATOMIC_SEQ_CST);
	flag_set(&output->reconnecting, false);
	if (delay_active(output))
		flag_set(&output->delay_active, false);
	output_end_capture(output, true);
}

/* One more try: the next wait and the count; false when they are used up. */
bool count_try(vek_output_t *output)
{
	if (output->reconnect_retries >= output->reconnect_retry_max)
		return false;

	if (output->reconnect_retries) {
		const float next = static_cast<float>(output->reconnect_retry_cur_msec) *
				   output->reconnect_retry_exp;
		output->reconnect_retry_cur_msec = next >= static_cast<float>(max_retry_msec)
						       ? max_retry_msec
						       : static_cast<uint32_t>(next);
	}
	output->reconnect_retries++;
	__atomic_store_n(&output->stop_code, VEK_OUTPUT_DISCONNECTED, __ATOMIC_SEQ_CST);
	return true;
}

void announce_try(vek_output_t *output)
{
	blog(LOG_INFO, "Output '%s':  Reconnecting in %.02f seconds..", output->context.name,
	     static_cast<double>(output->reconnect_retry_cur_msec) / 1000.0);

	calldata_t params = {};
	calldata_set_int(&params, "timeout_sec", output->reconnect_retry_cur_msec / 1000);
	calldata_set_ptr(&params, "output", output);
	signal_handler_signal(output->context.signals, "reconnect", &params);
	calldata_free(&params);
}

/* Takes over the duty to join the reconnect thread (reconnect_thread_active)
 * and joins it. On the reconnect thread itself (a kind may report a stop
 * from its start) the duty is dropped: that thread detaches itself once
 * replaced. */
void join_reconnect_thread(vek_output_t *output)
{
	pthread_t thread;
	bool join = false;
	{
		std::lock_guard lock(reconnect_join_mutex);
		if (flag_get(&output->reconnect_thread_active)) {
			flag_set(&output->reconnect_thread_active, false);
			thread = output->reconnect_thread;
			join = !pthread_equal(thread, pthread_self());
		}
	}
	if (join)
		pthread_join(thread, nullptr);
}

/* The reconnect thread: waits (a stop aborts the wait), then starts the kind
 * again. A start that fails counts as a failed try, else the output would
 * stay "reconnecting" with no end: the thread waits again, or ends the run
 * once the tries are used up. It detaches itself unless someone took the
 * duty to join it. */
void *reconnect_thread(void *param)
{
	auto *output = static_cast<vek_output_t *>(param);
	os_set_thread_name("vek: reconnect");

	for (;;) {
		if (core_event_timedwait(output->reconnect_stop_event,
					 output->reconnect_retry_cur_msec) != OS_EVENT_ETIMEDOUT ||
		    output_actual_start(output))
			break;

		{
			std::lock_guard lock(reconnect_join_mutex);
			/* a stop reported from the start began a try of its own */
			if (!pthread_equal(output->reconnect_thread, pthread_self())) {
				pthread_detach(pthread_self());
				return nullptr;
			}
			if (os_event_try(output->reconnect_stop_event) == 0)
				break;
		}
		if (!count_try(output)) {
			/* stays joinable: the stop path, the next run or
			 * destruction joins it */
			give_up(output);
			return nullptr;
		}
		announce_try(output);
	}

	std::lock_guard lock(reconnect_join_mutex);
	if (!pthread_equal(output->reconnect_thread, pthread_self())) {
		pthread_detach(pthread_self());
		return nullptr;
	}
	if (os_event_try(output->reconnect_stop_event) == 0)
		flag_set(&output->reconnecting, false);
	if (flag_get(&output->reconnect_thread_active)) {
		flag_set(&output->reconnect_thread_active, false);
		pthread_detach(pthread_self());
	}
	return nullptr;
}

} // namespace

void vek_output_set_reconnect_settings(vek_output_t *output, int retry_count, int retry_sec)
{
	if (!CORE_PTR_VALID(output))
		return;
	output->reconnect_retry_max = retry_count;
	output->reconnect_retry_sec = retry_sec;
}

/* The kind's thread, from vek_output_signal_stop. */
/* A connection lost before capture began, or while a stop is in progress,
 * is not reconnected: nothing would report the end of that start, and the
 * stop would wait for the reconnect for ever. */
bool output_can_reconnect(const vek_output_t *output, int code)
{
	const bool reconnecting = flag_get(&output->reconnecting);
	if (reconnecting)
		return code != VEK_OUTPUT_SUCCESS;
	return output->reconnect_retry_max != 0 && code == VEK_OUTPUT_DISCONNECTED &&
	       flag_get(&output->active) && os_event_try(output->stopping_event) != OS_EVENT_EAGAIN;
}

/* The kind's thread after a reconnectable stop; capture has ended. */
void output_reconnect_begin(vek_output_t *output)
{
	const bool reconnecting = flag_get(&output->reconnecting);
	if (!reconnecting) {
		join_reconnect_thread(output);
		output->reconnect_retry_cur_msec =
		    static_cast<uint32_t>(output->reconnect_retry_sec) * 1000;
		output->reconnect_retries = 0;
	}

	if (output->reconnect_retries >= output->reconnect_retry_max) {
		give_up(output);
		return;
	}
	if (!reconnecting) {
		flag_set(&output->reconnecting, true);
		os_event_reset(output->reconnect_stop_event);
	}
	count_try(output);

	bool created;
	{
		std::lock_guard lock(reconnect_join_mutex);
		flag_set(&output->reconnect_thread_active, true);
		created = pthread_create(&output->reconnect_thread, nullptr, reconnect_thread,
					 output) == 0;
		if (!created)
			flag_set(&output->reconnect_thread_active, false);
	}
	if (!created) {
		blog(LOG_WARNING, "Failed to create reconnect thread");
		/* The front end must learn that the stream is gone. */
		give_up(output);
		return;
	}
	announce_try(output);
}

/* The stop path: ends a wait at once and joins the thread. */
void output_reconnect_abort(vek_output_t *output)
{
	os_event_signal(output->reconnect_stop_event);
	join_reconnect_thread(output);
}

/* Destruction: a thread that ended a run is still to be joined. */
void output_reconnect_join(vek_output_t *output)
{
	join_reconnect_thread(output);
}
