/* The HLS output: the muxing process cuts segments and uploads them and the
 * playlist with HTTP PUT; packets wait in a queue between the core's packet
 * thread and a writer thread, and video is dropped while the upload lags.
 * The encoders' thread never waits on the upload: the end of a start (stop,
 * failure, destroy) runs on a finisher thread, which ends a writer or a
 * process that the upload holds after a grace period. */

#include "ffmpeg-hls-queue.h"
#include "outputs/common/ffmpeg-mux-shared.h"

#include <util/platform.h>

#include <cstring>

#define hls_log(level, format, ...)                                                                \
	blog(level, "[ffmpeg hls muxer: '%s'] " format, vek_output_get_name(st->output),           \
	     ##__VA_ARGS__)

namespace
{

/* For the writer to leave after its current record, then for the process to
 * upload the last segment and the playlist. */
constexpr uint32_t writer_grace_ms = 3000;
constexpr uint32_t process_grace_ms = 5000;

const char *hls_get_name(void *)
{
	return ffmpeg_module_text("FFmpegHlsMuxer");
}

void hls_free_sync(hls_state *st)
{
	if (st->stop_event)
		os_event_destroy(st->stop_event);
	if (st->writer_done)
		os_event_destroy(st->writer_done);
	st->stop_event = nullptr;
	st->writer_done = nullptr;
}

void *hls_create(vek_data_t *, vek_output_t *output)
{
	auto *st = new hls_state();
	st->output = output;
	st->defer_write_errors = true;
	if (!st->queue.ready() || os_event_init(&st->stop_event, OS_EVENT_TYPE_AUTO) != 0 ||
	    os_event_init(&st->writer_done, OS_EVENT_TYPE_MANUAL) != 0) {
		hls_free_sync(st);
		delete st;
		return nullptr;
	}
	return static_cast<ffmpeg_muxer_state *>(st);
}

void hls_release_queue(hls_state *st)
{
	st->queue.clear();
}

/* The finisher thread: ends the writer (after a stop that reached its time,
 * once it has written what is queued), drops what it did not send, lets the
 * process finish the playlist, then stops the output. A writer or a process
 * still held by the upload after its grace period is ended: the process
 * killed, the writer's blocked write then fails. */
void hls_finish(hls_state *st, int code, bool write_failed)
{
	os_set_thread_name("ffmpeg-hls: end");
	bool killed = false;
	if (st->mux_thread_joinable) {
		os_event_signal(st->stop_event);
		st->queue.wake();
		if (os_event_timedwait(st->writer_done, writer_grace_ms) != 0) {
			hls_log(LOG_WARNING, "Upload stalled: ending the muxing process");
			os_process_pipe_kill(st->pipe);
			killed = true;
		}
		/* run in place by the writer itself when no thread could start */
		if (st->mux_thread.get_id() == std::this_thread::get_id())
			st->mux_thread.detach();
		else
			st->mux_thread.join();
		st->mux_thread_joinable = false;
	}
	hls_release_queue(st);
	if (st->pipe && !killed) {
		os_process_pipe_close_input(st->pipe);
		if (!os_process_pipe_wait(st->pipe, process_grace_ms)) {
			hls_log(LOG_WARNING, "Upload stalled: ending the muxing process");
			os_process_pipe_kill(st->pipe);
		}
	}
	if (write_failed || (st->write_failed && !killed))
		report_mux_error(st);
	else
		deactivate_muxer(st, code);
}

/* Packet thread, writer or destroy: the first caller of a start hands its
 * end to the finisher thread; later callers do nothing. `finish_queue`: the
 * stop reached its time, so what is queued still belongs to the stream. */
void hls_begin_finish(hls_state *st, int code, bool write_failed, bool finish_queue = false)
{
	if (st->finishing.exchange(true))
		return;
	st->finish_queue = finish_queue;
	std::lock_guard lock(st->finish_mutex);
	try {
		st->finish_thread = std::thread(hls_finish, st, code, write_failed);
	} catch (...) {
		hls_finish(st, code, write_failed);
	}
}

/* Start or destroy: waits for the end of the previous start. */
void hls_join_finisher(hls_state *st)
{
	std::thread finisher;
	{
		std::lock_guard lock(st->finish_mutex);
		finisher = std::move(st->finish_thread);
	}
	/* a release in a "stop" handler destroys the output on the finisher */
	if (finisher.joinable() && finisher.get_id() == std::this_thread::get_id())
		finisher.detach();
	else if (finisher.joinable())
		finisher.join();
}

void hls_destroy(void *data)
{
	auto *st = mux_state_of<hls_state>(data);
	if (st->active)
		hls_begin_finish(st, 0, false);
	hls_join_finisher(st);
	std::string error;
	close_mux_process(st, error);
	hls_free_sync(st);
	delete st;
}

/* Writer thread: a stop signalled ends the loop. */
bool hls_stop_signalled(void *owner)
{
	return os_event_try(static_cast<hls_state *>(owner)->stop_event) == 0;
}

/* Writer thread; takes the packet. False when the write failed, which sets
 * `write_failed`. */
bool hls_write(void *owner, struct encoder_packet *packet)
{
	const bool ok = write_mux_packet(static_cast<hls_state *>(owner), packet);
	vek_encoder_packet_release(packet);
	return ok;
}

const struct vek_send_loop hls_write_loop = {hls_stop_signalled, hls_write};

void hls_write_thread_main(hls_state *st)
{
	os_set_thread_name("ffmpeg-hls: write");
	switch (st->queue.run(hls_write_loop)) {
	case vek_send_end::wait_failed:
		hls_begin_finish(st, VEK_OUTPUT_ERROR, false);
		break;
	case vek_send_end::left:
		if (st->finish_queue)
			st->queue.drain(hls_write_loop);
		break;
	case vek_send_end::send_ended:
		hls_begin_finish(st, 0, true);
		break;
	}
	os_event_signal(st->writer_done);
}

/* Caller's thread. */
bool hls_start(void *data)
{
	auto *st = mux_state_of<hls_state>(data);
	vek_service_t *service = vek_output_get_service(st->output);
	if (!service || !vek_output_can_begin_data_capture(st->output, 0) ||
	    !vek_output_initialize_encoders(st->output, 0))
		return false;

	const char *key = vek_service_get_key(service);
	const char *url = vek_service_get_url(service);
	st->stream_key = key ? key : "";
	/* The process fills "{stream_key}" from the key record: the key never
	 * shows in its command line. */
	const std::string target = url ? url : "";

	st->muxer_settings = "method=PUT http_persistent=1 ignore_io_errors=1 ";
	st->muxer_settings += std::string("http_user_agent=libvek/") + vek_get_version_string();
	st->keyint_sec = 0;
	vek_encoder_t *venc = vek_output_get_video_encoder(st->output);
	if (venc) {
		vek_data_t *vs = vek_encoder_get_settings(venc);
		st->keyint_sec = vek_data_get_int(vs, "keyint_sec");
		vek_data_release(vs);
	}
	if (st->keyint_sec)
		st->muxer_settings += " hls_time=" + std::to_string(st->keyint_sec);

	st->printable_path = target;
	hls_join_finisher(st);
	st->finishing = false;
	st->write_failed = false;
	start_mux_process(st, target);
	if (!st->pipe) {
		vek_output_set_last_error(st->output, ffmpeg_module_text("HelperProcessFailed"));
		hls_log(LOG_WARNING, "Failed to create process pipe");
		return false;
	}

	os_event_reset(st->stop_event);
	os_event_reset(st->writer_done);
	try {
		st->mux_thread = std::thread(hls_write_thread_main, st);
	} catch (...) {
		std::string error;
		close_mux_process(st, error);
		return false;
	}
	st->mux_thread_joinable = true;

	st->sent_headers = false;
	st->stopping = false;
	mux_stop_reset(st);
	st->total_bytes = 0;
	st->queue.reset_counters();
	st->active = true;
	st->capturing = true;
	vek_output_begin_data_capture(st->output, 0);
	hls_log(LOG_INFO, "Writing to path '%s'...", mux_printable_path(st).c_str());
	return true;
}

/* Every track reached the stop: what is queued still goes out. */
void hls_end_at_stop(ffmpeg_muxer_state *shared)
{
	hls_begin_finish(static_cast<hls_state *>(shared), 0, false, true);
}

/* Packet delivery thread. */
void hls_packet(void *data, struct encoder_packet *packet)
{
	auto *st = mux_state_of<hls_state>(data);
	if (!st->active || st->finishing)
		return;
	if (!packet) {
		hls_begin_finish(st, VEK_OUTPUT_ENCODE_ERROR, false);
		return;
	}
	if (!st->sent_headers) {
		/* the queue is still empty and the process just started: the
		 * headers go first and fit in the pipe */
		if (!send_mux_headers(st)) {
			if (st->write_failed)
				hls_begin_finish(st, 0, true);
			return;
		}
		st->sent_headers = true;
	}
	if (!mux_stop_lets_through(st, packet, hls_end_at_stop))
		return;

	if (packet->type == VEK_ENCODER_VIDEO && packet->encoder) {
		const char *codec = vek_encoder_get_codec(packet->encoder);
		if (codec && strcmp(codec, "h264") == 0)
			packet->drop_priority = vek_parse_avc_packet_priority(packet);
		else if (codec && strcmp(codec, "hevc") == 0)
			packet->drop_priority = vek_parse_hevc_packet_priority(packet);
	}

	struct encoder_packet ref;
	vek_encoder_packet_ref(&ref, packet);
	st->queue.push(&ref);
}

int hls_dropped_frames(void *data)
{
	return (int)mux_state_of<hls_state>(data)->queue.dropped();
}

} // namespace

void ffmpeg_register_hls()
{
	struct vek_output_info info = {};
	info.id = "ffmpeg_hls_muxer";
	info.flags = VEK_OUTPUT_VIDEO | VEK_OUTPUT_AUDIO | VEK_OUTPUT_ENCODED | VEK_OUTPUT_SERVICE |
		     VEK_OUTPUT_MULTI_TRACK;
	info.encoded_video_codecs = "h264;hevc";
	info.encoded_audio_codecs = "aac";
	info.get_name = hls_get_name;
	info.create = hls_create;
	info.destroy = hls_destroy;
	info.start = hls_start;
	info.stop = stop_mux_output;
	info.encoded_packet = hls_packet;
	info.get_total_bytes = mux_total_bytes;
	info.get_dropped_frames = hls_dropped_frames;
	vek_register_output(&info);
}
