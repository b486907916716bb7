/* Output delay: packets, and the start and stop requests themselves, wait in
 * a time-ordered queue until they are older than the delay. */

#include "vek-internal.h"

namespace
{

enum delay_msg {
	DELAY_MSG_PACKET,
	DELAY_MSG_START,
	DELAY_MSG_STOP,
};

struct delay_record {
	enum delay_msg msg;
	uint64_t ts;
	/* holds its own reference to the data (packets only) */
	struct encoder_packet packet;
};

void push_record(vek_output_t *output, const delay_record &record)
{
	pthread_mutex_lock(&output->delay_mutex);
	ring_buffer_push_back(&output->delay_data, &record, sizeof(record));
	pthread_mutex_unlock(&output->delay_mutex);
}

/* Releases the oldest entry once it is older than the delay; with preserve
 * and a reconnect in progress, nothing goes and the delay grows by the
 * outage instead. Encoding threads. */
bool delay_pop(vek_output_t *output, uint64_t now)
{
	delay_record record;
	bool popped = false;

	pthread_mutex_lock(&output->delay_mutex);
	if (output->delay_data.size >= sizeof(record)) {
		ring_buffer_peek_front(&output->delay_data, &record, sizeof(record));
		const uint64_t elapsed = now - record.ts;
		if ((output->delay_cur_flags & VEK_OUTPUT_DELAY_PRESERVE) &&
		    flag_get(&output->reconnecting)) {
			__atomic_store_n(&output->active_delay_ns, elapsed, __ATOMIC_SEQ_CST);
		} else if (elapsed > __atomic_load_n(&output->active_delay_ns, __ATOMIC_SEQ_CST)) {
			ring_buffer_pop_front(&output->delay_data, nullptr, sizeof(record));
			popped = true;
		}
	}
	pthread_mutex_unlock(&output->delay_mutex);

	if (!popped)
		return false;

	/* handled after the lock: the kind's start and stop run from here */
	switch (record.msg) {
	case DELAY_MSG_PACKET:
		if (delay_active(output) && delay_capturing(output))
			output->delay_callback(output, &record.packet);
		else
			vek_encoder_packet_release(&record.packet);
		break;
	case DELAY_MSG_START:
		output_actual_start(output);
		break;
	case DELAY_MSG_STOP:
		output_actual_stop(output, false, record.ts);
		break;
	}
	return true;
}

/* The encoders' packet callback behind a delay; encoding threads. */
void delay_process(void *param, struct encoder_packet *packet)
{
	auto *output = static_cast<vek_output_t *>(param);
	const uint64_t now = core_clock_now();

	delay_record record = {};
	record.msg = DELAY_MSG_PACKET;
	record.ts = now;
	vek_encoder_packet_ref(&record.packet, packet);
	push_record(output, record);

	while (delay_pop(output, now)) {
	}
}

} // namespace

void vek_output_set_delay(vek_output_t *output, uint32_t delay_sec, uint32_t flags)
{
	if (!CORE_PTR_VALID(output))
		return;
	if (!output_is_encoded(output)) {
		blog(LOG_WARNING, "Output '%s': Tried to set a delay value on a non-encoded output",
		     output->context.name);
		return;
	}
	output->delay_sec = delay_sec;
	output->delay_flags = flags;
}

uint32_t vek_output_get_delay(const vek_output_t *output)
{
	return CORE_PTR_VALID(output) ? output->delay_sec : 0;
}

uint32_t vek_output_get_active_delay(const vek_output_t *output)
{
	if (!CORE_PTR_VALID(output))
		return 0;
	return static_cast<uint32_t>(__atomic_load_n(&output->active_delay_ns, __ATOMIC_SEQ_CST) /
				     1000000000ULL);
}

/* Begin of data capture with a delay set. */
encoded_callback_t output_delay_install(vek_output_t *output, encoded_callback_t callback)
{
	__atomic_store_n(&output->active_delay_ns,
			 static_cast<uint64_t>(output->delay_sec) * 1000000000ULL,
			 __ATOMIC_SEQ_CST);
	output->delay_cur_flags = output->delay_flags;
	output->delay_callback = callback;
	flag_set(&output->delay_active, true);

	blog(LOG_INFO, "Output '%s': %u second delay active, preserve on disconnect is %s",
	     output->context.name, output->delay_sec,
	     (output->delay_flags & VEK_OUTPUT_DELAY_PRESERVE) ? "on" : "off");
	return delay_process;
}

/* vek_output_start of an encoded output with a delay; the caller's thread.
 * The kind's start runs when the queued start is released. */
bool output_delay_start(vek_output_t *output)
{
	if (!delay_active(output) && (!vek_output_can_begin_data_capture(output, 0) ||
				      !vek_output_initialize_encoders(output, 0)))
		return false;

	delay_record record = {};
	record.msg = DELAY_MSG_START;
	record.ts = core_clock_now();
	push_record(output, record);
	__atomic_add_fetch(&output->delay_restart_refs, 1, __ATOMIC_SEQ_CST);

	if (delay_active(output)) {
		output_signal(output, "starting");
		return true;
	}
	if (!vek_output_begin_data_capture(output, 0)) {
		output_delay_cleanup(output);
		return false;
	}
	return true;
}

/* vek_output_stop with a delay in force; the kind's stop runs when the
 * queued stop is released, with its time. */
void output_delay_stop(vek_output_t *output)
{
	delay_record record = {};
	record.msg = DELAY_MSG_STOP;
	record.ts = core_clock_now();
	push_record(output, record);
	output_signal(output, "stopping");
}

/* End-capture thread and failed starts. */
void output_delay_cleanup(vek_output_t *output)
{
	pthread_mutex_lock(&output->delay_mutex);
	while (output->delay_data.size >= sizeof(delay_record)) {
		delay_record record;
		ring_buffer_pop_front(&output->delay_data, &record, sizeof(record));
		if (record.msg == DELAY_MSG_PACKET)
			vek_encoder_packet_release(&record.packet);
	}
	ring_buffer_free(&output->delay_data);
	pthread_mutex_unlock(&output->delay_mutex);

	__atomic_store_n(&output->active_delay_ns, 0, __ATOMIC_SEQ_CST);
	__atomic_store_n(&output->delay_restart_refs, 0, __ATOMIC_SEQ_CST);
}
