/* An encoded output that throws its packets away. Its stop ends data capture
 * on a short thread: the caller of stop may hold locks the core takes. */

#include "null-output.h"

#include <pthread.h>

namespace
{

// Takes encoded packets and discards them, while still running the normal capture cycle of an
// output. Start begins capture; stop hands the ending of it to a thread, whose handle and flag
// live in this state. Start, stop and destroy each join an earlier stop thread first, so at most
// one exists per output and the state outlives it.
struct null_output_state {
	vek_output_t *output;
	pthread_t stop_thread;
	bool stop_thread_active;
};

const char *null_output_getname(void *)
{
	return "Null Encoding Output";
}

void *null_output_create(vek_data_t *, vek_output_t *output)
{
	auto *context = new null_output_state{};
	context->output = output;
	return context;
}

/* Start and destroy wait for a running stop thread. */
void join_stop_thread(null_output_state *context)
{
	if (context->stop_thread_active) {
		pthread_join(context->stop_thread, nullptr);
		context->stop_thread_active = false;
	}
}

void null_output_destroy(void *data)
{
	auto *context = static_cast<null_output_state *>(data);
	join_stop_thread(context);
	delete context;
}

bool null_output_start(void *data)
{
	auto *context = static_cast<null_output_state *>(data);
	if (!vek_output_can_begin_data_capture(context->output, 0))
		return false;
	if (!vek_output_initialize_encoders(context->output, 0))
		return false;
	// An earlier stop may still be ending its capture; waiting here keeps that call from hitting
	// the capture begun on the next line.
	join_stop_thread(context);
	vek_output_begin_data_capture(context->output, 0);
	return true;
}

void *stop_thread(void *data)
{
	auto *context = static_cast<null_output_state *>(data);
	vek_output_end_data_capture(context->output);
	return nullptr;
}

void null_output_stop(void *data, uint64_t)
{
	auto *context = static_cast<null_output_state *>(data);
	// The handle is about to be overwritten, so a thread left from an earlier stop has to be
	// joined first.
	join_stop_thread(context);
	// The flag is set only when the thread was created, so a later join never uses an invalid
	// handle.
	context->stop_thread_active =
	    pthread_create(&context->stop_thread, nullptr, stop_thread, context) == 0;
}

void null_output_data(void *, struct encoder_packet *) {}

struct vek_output_info make_null_output_info()
{
	struct vek_output_info info = {};
	info.id = "null_output";
	info.flags = VEK_OUTPUT_VIDEO | VEK_OUTPUT_AUDIO | VEK_OUTPUT_ENCODED;
	info.get_name = null_output_getname;
	info.create = null_output_create;
	info.destroy = null_output_destroy;
	info.start = null_output_start;
	info.stop = null_output_stop;
	info.encoded_packet = null_output_data;
	return info;
}

} // namespace

const struct vek_output_info null_output_info = make_null_output_info();
