/* The start and stop protocol of outputs: the front end starts and stops,
 * the kind begins and ends data capture from its own threads, and a short
 * end-capture thread detaches the output from its encoders. */

#include "vek-internal.h"
#include "util/platform.h"

#include <cinttypes>

namespace
{

bool stopping(const vek_output_t *output)
{
	return os_event_try(output->stopping_event) == OS_EVENT_EAGAIN;
}

/* What data capture works on: the kind's flags, or those of them given. */
struct capture_flags {
	bool encoded, video, audio, service;
};

capture_flags convert_flags(const vek_output_t *output, uint32_t flags)
{
	uint32_t used = output->info.flags;
	if (flags)
		used &= flags;

	capture_flags out;
	out.encoded = output_is_encoded(output);
	out.video = (used & VEK_OUTPUT_VIDEO) != 0;
	out.audio = (used & VEK_OUTPUT_AUDIO) != 0;
	out.service = (used & VEK_OUTPUT_SERVICE) != 0;
	return out;
}

bool can_begin(const vek_output_t *output, const capture_flags &f)
{
	if (f.video) {
		if (f.encoded ? !output->video_encoder : !output->video)
			return false;
	}
	if (f.audio) {
		if (f.encoded ? !output->audio_encoders[0] : !output->audio)
			return false;
	}
	if (f.service && !output->service)
		return false;
	return true;
}

/* The stop code is reported once: the next run starts from 0. */
void signal_stop(vek_output_t *output, const char *last_error)
{
	calldata_t params = {};
	calldata_set_ptr(&params, "output", output);
	/* the end-capture thread and a kind's own stop may both report */
	calldata_set_int(&params, "code",
			 __atomic_exchange_n(&output->stop_code, 0, __ATOMIC_SEQ_CST));
	calldata_set_string(&params, "last_error", last_error);
	signal_handler_signal(output->context.signals, "stop", &params);
	calldata_free(&params);
}

/* The first audio encoder free to pair with the video encoder; the audio
 * encoder's init lock comes before the video encoder's. */
void pair_encoders(vek_output_t *output)
{
	vek_encoder_t *video = output->video_encoder;
	vek_encoder_t *audio = nullptr;
	const size_t count = output_audio_mix_count(output);

	for (size_t i = 0; i < count; i++) {
		vek_encoder_t *candidate = output->audio_encoders[i];
		if (candidate && !flag_get(&candidate->active) && !candidate->paired_encoder) {
			audio = candidate;
			break;
		}
	}
	if (!video || !audio)
		return;

	pthread_mutex_lock(&audio->init_mutex);
	pthread_mutex_lock(&video->init_mutex);
	if (!flag_get(&audio->active) && !flag_get(&video->active) && !video->paired_encoder &&
	    !audio->paired_encoder) {
		audio->paired_encoder = video;
		video->paired_encoder = audio;
	}
	pthread_mutex_unlock(&video->init_mutex);
	pthread_mutex_unlock(&audio->init_mutex);
}

void hook_data_capture(vek_output_t *output, const capture_flags &f)
{
	output->capture_video = f.video;
	output->capture_audio = f.audio;
	output->capture_service = f.service;

	if (!f.encoded) {
		output_raw_connect(output, f.video, f.audio);
		return;
	}

	pthread_mutex_lock(&output->interleaved_mutex);
	output_reset_packets(output);
	pthread_mutex_unlock(&output->interleaved_mutex);

	encoded_callback_t callback =
	    f.video && f.audio ? output_interleave_packet : output_encoded_callback;
	if (output->delay_sec)
		callback = output_delay_install(output, callback);
	output->capture_callback = callback;

	if (f.audio) {
		const size_t count = output_audio_mix_count(output);
		for (size_t i = 0; i < count; i++)
			vek_encoder_start(output->audio_encoders[i], callback, output);
	}
	if (f.video)
		vek_encoder_start(output->video_encoder, callback, output);
}

/* Behind a running delay the kind begins again: the packets keep flowing
 * into the delay, only the kind's side restarts. */
bool begin_delayed_capture(vek_output_t *output)
{
	if (delay_capturing(output))
		return false;

	pthread_mutex_lock(&output->interleaved_mutex);
	output_reset_packets(output);
	flag_set(&output->delay_capturing, true);
	pthread_mutex_unlock(&output->interleaved_mutex);

	if (flag_get(&output->reconnecting)) {
		output_signal(output, "reconnect_success");
		flag_set(&output->reconnecting, false);
	} else {
		output_signal(output, "start");
	}
	return true;
}

void log_frame_info(vek_output_t *output)
{
	const char *name = output->context.name;
	const uint32_t drawn = vek_get_total_frames() - output->starting_drawn_count;
	const uint32_t lagged = vek_get_lagged_frames() - output->starting_lagged_count;
	const int dropped = output->info.get_dropped_frames && output->context.data
				? output->info.get_dropped_frames(output->context.data)
				: 0;
	const int total = __atomic_load_n(&output->total_frames, __ATOMIC_SEQ_CST);

	blog(LOG_INFO, "Output '%s': stopping", name);
	if (dropped && total)
		blog(LOG_INFO, "Output '%s': Total frames output: %d (%d attempted)", name,
		     total - dropped, total);
	else
		blog(LOG_INFO, "Output '%s': Total frames output: %d", name, total);

	if (lagged && drawn) {
		blog(LOG_INFO,
		     "Output '%s': Total drawn frames: %" PRIu32 " (%" PRIu32 " attempted)", name,
		     drawn - lagged, drawn);
		blog(LOG_INFO,
		     "Output '%s': Number of lagged frames due to rendering lag/stalls: %" PRIu32
		     " (%0.1f%%)",
		     name, lagged,
		     static_cast<double>(lagged) / static_cast<double>(drawn) * 100.0);
	} else {
		blog(LOG_INFO, "Output '%s': Total drawn frames: %" PRIu32, name, drawn);
	}

	if (total && dropped)
		blog(LOG_INFO,
		     "Output '%s': Number of dropped frames due to insufficient "
		     "bandwidth/connection stalls: %d (%0.1f%%)",
		     name, dropped,
		     static_cast<double>(dropped) / static_cast<double>(total) * 100.0);
}

void release_output_task(void *param)
{
	vek_output_release(static_cast<vek_output_t *>(param));
}

/* Drops a reference unless it is the last one: false when it is. */
bool release_unless_last(vek_output_t *output)
{
	volatile int32_t *refs = &output->context.control->refs;
	int32_t seen = __atomic_load_n(refs, __ATOMIC_SEQ_CST);
	while (seen > 0)
		if (__atomic_compare_exchange_n(refs, &seen, seen - 1, false, __ATOMIC_SEQ_CST,
						__ATOMIC_SEQ_CST))
			return true;
	return false;
}

/* The end-capture thread's work: detach from the encoders or the raw media
 * exactly as capture began, then report "deactivate" and, when asked,
 * "stop". "stop" comes last, with no lock held and the output inactive, so
 * that its handlers may start the output again or release it: the output
 * is not touched after it. */
void *end_data_capture_thread(void *param)
{
	auto *output = static_cast<vek_output_t *>(param);
	os_set_thread_name("vek: end_data_capture");
	const bool raise_stop = output->end_capture_raises_stop;
	char *last_error = output->end_capture_last_error;
	output->end_capture_last_error = nullptr;

	if (output_is_encoded(output)) {
		encoded_callback_t callback = output->capture_callback;
		if (output->capture_video)
			vek_encoder_stop(output->video_encoder, callback, output);
		if (output->capture_audio) {
			const size_t count = output_audio_mix_count(output);
			for (size_t i = 0; i < count; i++)
				vek_encoder_stop(output->audio_encoders[i], callback, output);
		}
	} else {
		output_raw_disconnect(output, output->capture_video, output->capture_audio);
	}

	if (output->capture_service)
		vek_service_deactivate(output->service, false);
	if (output->active_delay_ns)
		output_delay_cleanup(output);

	output_signal(output, "deactivate");
	flag_set(&output->active, false);

	/* A handler's release must not destroy the output under the emission
	 * nor on this thread; an output already being destroyed joins this
	 * thread first. */
	vek_output_t *held = raise_stop ? vek_output_get_ref(output) : nullptr;
	os_event_signal(output->stopping_event);
	if (raise_stop)
		signal_stop(output, last_error);
	bfree(last_error);
	flag_set(&output->end_data_capture_thread_active, false);
	/* When that reference is the last one, the output is destroyed on the
	 * destroy queue, which joins this thread and which shut-down waits
	 * for. */
	if (held && !release_unless_last(held) &&
	    !os_task_queue_queue_task(vek->destruction_task_thread, release_output_task, held))
		vek_output_release(held);
	__atomic_sub_fetch(&vek->end_capture_threads, 1, __ATOMIC_SEQ_CST);
	return nullptr;
}

} // namespace

/* The end-capture thread is joined before the next one starts, before a new
 * capture is checked, and at destruction; whoever clears the mark joins. */
void join_end_capture_thread(vek_output_t *output)
{
	if (!__atomic_exchange_n(&output->end_data_capture_thread_joinable, false,
				 __ATOMIC_SEQ_CST))
		return;
	/* a "stop" handler that starts or releases its output runs here */
	if (pthread_equal(output->end_data_capture_thread, pthread_self()))
		pthread_detach(output->end_data_capture_thread);
	else
		pthread_join(output->end_data_capture_thread, nullptr);
}

/* ------------------------------------------------------------------------- */

void output_signal(vek_output_t *output, const char *name)
{
	calldata_t params = {};
	calldata_set_ptr(&params, "output", output);
	signal_handler_signal(output->context.signals, name, &params);
	calldata_free(&params);
}

/* ------------------------------------------------------------------------- */
/* Start and stop: the front end's thread */

bool vek_output_start(vek_output_t *output)
{
	if (!CORE_PTR_VALID(output))
		return false;
	if (!output->context.data)
		return false;

	if ((output->info.flags & VEK_OUTPUT_SERVICE) &&
	    !vek_service_initialize(output->service, output))
		return false;

	if (output_is_encoded(output) && output->delay_sec)
		return output_delay_start(output);

	if (!output_actual_start(output))
		return false;
	output_signal(output, "starting");
	return true;
}

bool output_actual_start(vek_output_t *output)
{
	bool success = false;

	os_event_wait(output->stopping_event);
	__atomic_store_n(&output->stop_code, 0, __ATOMIC_SEQ_CST);
	vek_output_set_last_error(output, nullptr);

	/* Taken before the kind starts: it may begin capture, and a stop may
	 * end it and log these, before start returns. Only a start that
	 * succeeds ever reads them. */
	if (output->video) {
		output->starting_frame_count = video_output_get_total_frames(output->video);
		output->starting_drawn_count = vek_get_total_frames();
		output->starting_lagged_count = vek_get_lagged_frames();
	}

	/* Until capture begins the encoders are not attached: a front end
	 * dropping its references would free them under the kind's connect
	 * thread. A capture still running (a delay) keeps them already. */
	if (output_is_encoded(output) && !flag_get(&output->active)) {
		output_release_start_holds(output);
		encoder_hold_output_encoders(output);
	}
	/* set first: the kind may begin or fail on its own thread at once */
	flag_set(&output->start_pending, true);
	if (output->context.data && output->info.start)
		success = output->info.start(output->context.data);
	if (!success) {
		flag_set(&output->start_pending, false);
		output_release_start_holds(output);
	}

	long refs = __atomic_load_n(&output->delay_restart_refs, __ATOMIC_SEQ_CST);
	while (refs > 0 &&
	       !__atomic_compare_exchange_n(&output->delay_restart_refs, &refs, refs - 1, false,
					    __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
	}

	pthread_mutex_lock(&output->caption_mutex);
	output->caption_timestamp = 0;
	ring_buffer_free(&output->caption_data);
	pthread_mutex_unlock(&output->caption_mutex);

	return success;
}

void vek_output_stop(vek_output_t *output)
{
	if (!CORE_PTR_VALID(output))
		return;
	if (!output->context.data)
		return;
	/* a stop during start-up reaches the kind, which cancels its connect
	 * and reports the one "stop" of that start */
	if (!flag_get(&output->active) && !flag_get(&output->reconnecting) &&
	    !flag_get(&output->start_pending))
		return;

	if (flag_get(&output->reconnecting)) {
		vek_output_force_stop(output);
		return;
	}

	if (output_is_encoded(output) && output->active_delay_ns) {
		output_delay_stop(output);
	} else if (!stopping(output)) {
		output_signal(output, "stopping");
		output_actual_stop(output, false, os_gettime_ns());
	}
}

void vek_output_force_stop(vek_output_t *output)
{
	if (!CORE_PTR_VALID(output))
		return;

	if (!stopping(output)) {
		__atomic_store_n(&output->stop_code, 0, __ATOMIC_SEQ_CST);
		output_signal(output, "stopping");
	}
	output_actual_stop(output, true, 0);
}

void output_actual_stop(vek_output_t *output, bool force, uint64_t ts)
{
	if (stopping(output) && !force)
		return;

	if (flag_get(&output->paused))
		vek_output_pause(output, false);
	os_event_reset(output->stopping_event);

	const bool was_reconnecting = flag_get(&output->reconnecting) && !delay_active(output);
	if (flag_get(&output->reconnecting))
		output_reconnect_abort(output);

	bool call_stop = true;
	if (force && delay_active(output)) {
		call_stop = delay_capturing(output);
		flag_set(&output->delay_active, false);
		flag_set(&output->delay_capturing, false);
		__atomic_store_n(&output->stop_code, 0, __ATOMIC_SEQ_CST);
		output_end_capture(output, true);
		os_event_signal(output->stopping_event);
	}

	if (output->context.data && call_stop) {
		if (output->info.stop)
			output->info.stop(output->context.data, ts);
	} else if (was_reconnecting) {
		__atomic_store_n(&output->stop_code, 0, __ATOMIC_SEQ_CST);
		signal_stop(output, vek_output_get_last_error(output));
		os_event_signal(output->stopping_event);
	}

	/* Capture that had already ended, or ended while the event was being
	 * reset (its end-capture thread signals before our reset), leaves no
	 * one to signal the event: a kind whose stop is carried out by its next
	 * packet would keep a destroy or the next start waiting for ever. */
	if (!flag_get(&output->active) && !flag_get(&output->reconnecting))
		os_event_signal(output->stopping_event);

	output_caption_clear_texts(output);
}

/* ------------------------------------------------------------------------- */
/* Data capture: the kind's threads */

bool vek_output_can_begin_data_capture(vek_output_t *output, uint32_t flags)
{
	if (!CORE_PTR_VALID(output))
		return false;
	if (delay_active(output))
		return true;
	if (flag_get(&output->active))
		return false;

	if (!flag_get(&output->end_data_capture_thread_active))
		join_end_capture_thread(output);

	return can_begin(output, convert_flags(output, flags));
}

/* The encoder may be shared and shut down by another output meanwhile: its
 * message is copied under its lock. */
static void output_take_encoder_error(vek_output_t *output, vek_encoder_t *encoder)
{
	char *error = encoder_copy_last_error(encoder);
	vek_output_set_last_error(output, error);
	bfree(error);
}

void output_release_start_holds(vek_output_t *output)
{
	for (vek_encoder_t *&hold : output->start_holds)
		vek_encoder_release(__atomic_exchange_n(&hold, nullptr, __ATOMIC_SEQ_CST));
}

bool vek_output_initialize_encoders(vek_output_t *output, uint32_t flags)
{
	if (!CORE_PTR_VALID(output))
		return false;
	if (flag_get(&output->active))
		return delay_active(output);

	const capture_flags f = convert_flags(output, flags);
	if (!f.encoded)
		return false;

	if (f.video && !encoder_initialize(output->video_encoder)) {
		if (output->video_encoder)
			output_take_encoder_error(output, output->video_encoder);
		return false;
	}

	if (f.audio) {
		const size_t count = output_audio_mix_count(output);
		for (size_t i = 0; i < count; i++) {
			vek_encoder_t *audio = output->audio_encoders[i];
			if (!encoder_initialize(audio)) {
				if (audio)
					output_take_encoder_error(output, audio);
				return false;
			}
		}
	}
	return true;
}

bool vek_output_begin_data_capture(vek_output_t *output, uint32_t flags)
{
	if (!CORE_PTR_VALID(output))
		return false;
	if (delay_active(output))
		return begin_delayed_capture(output);
	if (flag_get(&output->active))
		return false;

	__atomic_store_n(&output->total_frames, 0, __ATOMIC_SEQ_CST);

	if (!output_is_encoded(output))
		output_reset_raw_output(output);

	const capture_flags f = convert_flags(output, flags);
	if (!can_begin(output, f))
		return false;

	if (f.encoded && f.video && f.audio)
		pair_encoders(output);

	flag_set(&output->data_active, true);
	flag_set(&output->start_pending, false);
	hook_data_capture(output, f);
	/* attached now: a release waits for the end of capture */
	output_release_start_holds(output);

	if (f.service)
		vek_service_activate(output->service);

	output_signal(output, "activate");
	flag_set(&output->active, true);

	if (flag_get(&output->reconnecting)) {
		output_signal(output, "reconnect_success");
		flag_set(&output->reconnecting, false);
	} else if (delay_active(output)) {
		output_signal(output, "starting");
	} else {
		output_signal(output, "start");
	}
	return true;
}

void vek_output_end_data_capture(vek_output_t *output)
{
	if (CORE_PTR_VALID(output))
		output_end_capture(output, true);
}

void output_end_capture(vek_output_t *output, bool signal)
{
	flag_set(&output->start_pending, false);
	output_release_start_holds(output);
	if (!flag_get(&output->active) || !flag_get(&output->data_active)) {
		if (signal) {
			signal_stop(output, vek_output_get_last_error(output));
			os_event_signal(output->stopping_event);
		}
		return;
	}

	if (delay_active(output)) {
		flag_set(&output->delay_capturing, false);
		if (!__atomic_load_n(&output->delay_restart_refs, __ATOMIC_SEQ_CST)) {
			flag_set(&output->delay_active, false);
		} else {
			os_event_signal(output->stopping_event);
			return;
		}
	}

	flag_set(&output->data_active, false);

	if (output->video)
		log_frame_info(output);

	/* taken now: the end-capture thread stops the encoders, which frees
	 * their error texts */
	char *last_error = signal ? bstrdup(vek_output_get_last_error(output)) : nullptr;

	join_end_capture_thread(output);
	flag_set(&output->end_data_capture_thread_active, true);
	output->end_capture_raises_stop = signal;
	output->end_capture_last_error = last_error;
	__atomic_add_fetch(&vek->end_capture_threads, 1, __ATOMIC_SEQ_CST);
	if (pthread_create(&output->end_data_capture_thread, nullptr, end_data_capture_thread,
			   output) == 0) {
		flag_set(&output->end_data_capture_thread_joinable, true);
	} else {
		blog(LOG_WARNING, "Failed to create end_data_capture_thread for output '%s'!",
		     output->context.name);
		end_data_capture_thread(output);
	}
}

void vek_output_signal_stop(vek_output_t *output, int code)
{
	if (!CORE_PTR_VALID(output))
		return;

	__atomic_store_n(&output->stop_code, code, __ATOMIC_SEQ_CST);

	if (output_can_reconnect(output, code)) {
		if (delay_active(output))
			__atomic_add_fetch(&output->delay_restart_refs, 1, __ATOMIC_SEQ_CST);
		output_end_capture(output, false);
		output_reconnect_begin(output);
	} else {
		if (delay_active(output))
			flag_set(&output->delay_active, false);
		output_end_capture(output, true);
	}
}

/* ------------------------------------------------------------------------- */
/* Packets of outputs that capture one kind of media: the encoding threads */

void output_encoded_callback(void *param, struct encoder_packet *packet)
{
	auto *output = static_cast<vek_output_t *>(param);

	if (flag_get(&output->data_active)) {
		if (packet->type == VEK_ENCODER_AUDIO)
			packet->track_idx = output_track_of(output, packet->encoder);

		/* counted only while capture lasts: the frame log and the
		 * total are read once it has ended */
		pthread_mutex_lock(&output->interleaved_mutex);
		if (flag_get(&output->data_active)) {
			if (packet->type == VEK_ENCODER_VIDEO)
				__atomic_add_fetch(&output->total_frames, 1, __ATOMIC_SEQ_CST);
			if (output->info.encoded_packet)
				output->info.encoded_packet(output->context.data, packet);
		}
		pthread_mutex_unlock(&output->interleaved_mutex);
	}

	if (delay_active(output))
		vek_encoder_packet_release(packet);
}
