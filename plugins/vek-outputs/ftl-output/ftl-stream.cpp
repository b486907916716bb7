/* The FTL stream output: creation, start, stop and the connection to the
 * ingest. The caller of start, stop and destroy is the core or the UI
 * thread; the connect thread connects; the send and status threads live in
 * ftl-send.cpp. */

#include "ftl-stream.h"
#include "outputs-common.h"

#include <util/platform.h>

#include <cstring>

#define OPT_DROP_THRESHOLD "drop_threshold_ms"
#define OPT_PFRAME_DROP_THRESHOLD "pframe_drop_threshold_ms"
#define OPT_MAX_SHUTDOWN_TIME_SEC "max_shutdown_time_sec"
#define OPT_BIND_IP "bind_ip"
#define OPT_PEAK_BITRATE "peak_bitrate_kbps"

#define FTL_SPEED_TEST_KBPS 15000
#define FTL_SPEED_TEST_MS 1000

bool ftl_stopping(struct ftl_stream_state *stream)
{
	return os_event_try(stream->stop_event) != OS_EVENT_EAGAIN;
}

/* Any thread; takes the queue's mutex. */
void ftl_free_packets(struct ftl_stream_state *stream)
{
	const size_t num = stream->queue.clear();
	if (num)
		ftl_info("Freeing %d remaining packets", (int)num);
}

const char *ftl_ingest_path(const char *url)
{
	if (!url)
		return "";
	return strncmp(url, "ftl://", 6) == 0 ? url + 6 : url;
}

int ftl_connect_stop_code(ftl_status_t status)
{
	switch (status) {
	case FTL_SUCCESS:
	case FTL_USER_DISCONNECT: /* cancelled by a disconnect request */
		return VEK_OUTPUT_SUCCESS;
	case FTL_BAD_STREAM_KEY:
		return VEK_OUTPUT_INVALID_STREAM;
	case FTL_CONNECT_ERROR:
	case FTL_DNS_FAILURE:
	case FTL_BAD_REQUEST:
	case FTL_UNSUPPORTED_CODEC:
	case FTL_SOCKET_ERROR:
	case FTL_CHANNEL_IN_USE:
	case FTL_INGEST_SOCKET_CLOSED:
	case FTL_INGEST_SOCKET_TIMEOUT:
	case FTL_INGEST_SERVER_TERMINATE:
		return VEK_OUTPUT_CONNECT_FAILED;
	case FTL_INGEST_NO_RESPONSE:
		return VEK_OUTPUT_DISCONNECTED;
	default:
		return VEK_OUTPUT_ERROR;
	}
}

namespace
{

const char *ftl_stream_getname(void *)
{
	return outputs_module_text("FTLStream");
}

/* Joins the send thread of the previous session, then its status thread,
 * which ends once its session is disconnected. */
void ftl_join_session_threads(struct ftl_stream_state *stream)
{
	if (stream->send_thread_started) {
		pthread_join(stream->send_thread, nullptr);
		stream->send_thread_started = false;
	}
	if (stream->status_thread_started) {
		if (stream->handle_created)
			ftl_ingest_disconnect(&stream->ftl_handle);
		pthread_join(stream->status_thread, nullptr);
		stream->status_thread_started = false;
	}
}

void ftl_destroy_handle(struct ftl_stream_state *stream)
{
	std::lock_guard lock(stream->connect_mutex);
	if (!stream->handle_created)
		return;
	const ftl_status_t st = ftl_ingest_destroy(&stream->ftl_handle);
	if (st != FTL_SUCCESS)
		ftl_info("Failed to destroy from ingest %d", st);
	stream->handle_created = false;
}

void ftl_free_state(struct ftl_stream_state *stream)
{
	ftl_free_packets(stream);
	dstr_free(&stream->path);
	dstr_free(&stream->key);
	dstr_free(&stream->username);
	dstr_free(&stream->password);
	dstr_free(&stream->bind_ip);
	os_event_destroy(stream->stop_event);
	delete stream;
}

} // namespace

void *ftl_stream_create(vek_data_t *, vek_output_t *output)
{
	auto *stream = new ftl_stream_state{};
	stream->output = output;
	ftl_info("ftl_stream_create");
	stream->peak_kbps = -1;
	stream->now_ns = os_gettime_ns;
	ftl_init();
	if (!stream->queue.ready() ||
	    os_event_init(&stream->stop_event, OS_EVENT_TYPE_MANUAL) != 0) {
		delete stream;
		return nullptr;
	}
	return stream;
}

namespace
{

/* Stop or destroy: the connect in progress ends at once, none starts. */
void ftl_cancel_connect(struct ftl_stream_state *stream)
{
	std::lock_guard lock(stream->connect_mutex);
	stream->cancel_connect = true;
	if (stream->handle_created)
		ftl_ingest_cancel_connect(&stream->ftl_handle);
}

void ftl_join_connect_thread(struct ftl_stream_state *stream)
{
	outputs_take_and_join(stream->connect_mutex, stream->connect_thread,
			      stream->connect_joinable);
}

} // namespace

bool ftl_report_stop(struct ftl_stream_state *stream, int code)
{
	if (stream->stop_reported.exchange(true))
		return false;
	vek_output_signal_stop(stream->output, code);
	return true;
}

void ftl_stream_destroy(void *data)
{
	auto *stream = static_cast<ftl_stream_state *>(data);
	ftl_info("ftl_stream_destroy");

	ftl_cancel_connect(stream);
	ftl_join_connect_thread(stream);
	/* the send thread ends the capture when it sees the stop; ending it
	 * here too would report a second stop after an ingest disconnect */
	if (stream->active) {
		stream->stop_time_us = 0;
		os_event_signal(stream->stop_event);
		stream->queue.wake();
	}
	ftl_join_session_threads(stream);

	ftl_info("ingest destroy");
	ftl_destroy_handle(stream);
	ftl_free_state(stream);
}

namespace
{

void *ftl_connect_thread(void *data);

bool ftl_stream_start(void *data)
{
	auto *stream = static_cast<ftl_stream_state *>(data);
	ftl_info("ftl_stream_start");

	/* the ingest takes no B-frames; the encoder is initialised after this */
	vek_encoder_t *venc = vek_output_get_video_encoder(stream->output);
	vek_data_t *vsettings = vek_encoder_get_settings(venc);
	if (vsettings) {
		vek_data_set_int(vsettings, "bf", 0);
		vek_encoder_update(venc, vsettings);
		vek_data_release(vsettings);
	}

	if (!vek_output_can_begin_data_capture(stream->output, 0))
		return false;
	if (!vek_output_initialize_encoders(stream->output, 0))
		return false;

	/* the previous connect thread has ended */
	ftl_join_connect_thread(stream);
	std::lock_guard lock(stream->connect_mutex);
	/* read on the caller's thread, which owns the service now */
	stream->start.take(stream->output, ftl_ingest_path);
	stream->cancel_connect = false;
	stream->stop_reported = false;
	stream->connecting = true;
	if (pthread_create(&stream->connect_thread, nullptr, ftl_connect_thread, stream) != 0) {
		stream->connecting = false;
		return false;
	}
	stream->connect_joinable = true;
	return true;
}

void ftl_stream_stop(void *data, uint64_t ts)
{
	auto *stream = static_cast<ftl_stream_state *>(data);
	ftl_info("ftl_stream_stop");

	if (ftl_stopping(stream) && ts != 0)
		return;
	/* the connect thread starts the status thread: once it is joined,
	 * the status thread ends with its session (destroy joins it) */
	ftl_cancel_connect(stream);
	ftl_join_connect_thread(stream);

	stream->stop_time_us = ts / 1000ULL;
	if (ts)
		stream->shutdown_deadline_ns =
		    ts + (uint64_t)stream->max_shutdown_time_sec * 1000000000ULL;

	if (stream->active) {
		os_event_signal(stream->stop_event);
		if (stream->stop_time_us == 0)
			stream->queue.wake();
	} else {
		ftl_report_stop(stream, VEK_OUTPUT_SUCCESS);
	}
}

/* Connect thread. Returns 0 or a stop code. */
int ftl_init_connect(struct ftl_stream_state *stream)
{
	ftl_info("init_connect");
	/* the previous session's threads and handle go first */
	ftl_join_session_threads(stream);
	ftl_destroy_handle(stream);
	ftl_free_packets(stream);

	if (!outputs_begin_session(stream))
		return VEK_OUTPUT_ERROR;
	stream->nack_count_seen = 0;

	stream->params = {};
	stream->params.ingest_hostname = stream->path.text ? stream->path.text : "";
	stream->params.stream_key = stream->key.text ? stream->key.text : "";
	stream->params.video_codec = FTL_VIDEO_H264;
	stream->params.audio_codec = FTL_AUDIO_OPUS;
	stream->params.peak_kbps = stream->peak_kbps < 0 ? 0 : stream->peak_kbps;
	stream->params.fps_num = 0;
	stream->params.fps_den = 0;
	stream->params.vendor_name = "VEK-WebRTC";
	stream->params.vendor_version = "1.4.2-28.1.2-d104";

	ftl_status_t st;
	{
		/* a stop from here on cancels through the handle */
		std::lock_guard lock(stream->connect_mutex);
		if (stream->cancel_connect)
			return VEK_OUTPUT_SUCCESS;
		st = ftl_ingest_create(&stream->ftl_handle, &stream->params);
		stream->handle_created = st == FTL_SUCCESS;
	}
	if (st != FTL_SUCCESS) {
		if (st == FTL_BAD_STREAM_KEY)
			blog(LOG_ERROR, "Invalid Key (%s)", ftl_status_code_to_string(st));
		else
			blog(LOG_ERROR, "Failed to create ingest handle (%s)",
			     ftl_status_code_to_string(st));
		return st == FTL_BAD_STREAM_KEY ? VEK_OUTPUT_INVALID_STREAM : VEK_OUTPUT_ERROR;
	}

	dstr_depad(&stream->path);

	vek_data_t *settings = vek_output_get_settings(stream->output);
	const int64_t drop_ms = vek_data_get_int(settings, OPT_DROP_THRESHOLD);
	const int64_t pframe_ms = vek_data_get_int(settings, OPT_PFRAME_DROP_THRESHOLD);
	stream->drop_limit_us = drop_ms * 1000;
	stream->pframe_drop_limit_us = outputs_pframe_drop_threshold_ms(drop_ms, pframe_ms) * 1000;
	stream->max_shutdown_time_sec = (int)vek_data_get_int(settings, OPT_MAX_SHUTDOWN_TIME_SEC);
	dstr_copy(&stream->bind_ip, vek_data_get_string(settings, OPT_BIND_IP));
	vek_data_release(settings);
	return VEK_OUTPUT_SUCCESS;
}

int64_t ftl_video_bitrate(struct ftl_stream_state *stream)
{
	vek_encoder_t *venc = vek_output_get_video_encoder(stream->output);
	vek_data_t *vsettings = vek_encoder_get_settings(venc);
	const int64_t kbps = vek_data_get_int(vsettings, "bitrate");
	vek_data_release(vsettings);
	return kbps;
}

/* Connect thread. Returns 0 or a stop code. */
int ftl_try_connect(struct ftl_stream_state *stream)
{
	if (dstr_is_empty(&stream->path)) {
		ftl_warn("URL is empty");
		return VEK_OUTPUT_BAD_PATH;
	}
	ftl_info("Connecting to FTL Ingest URL %s...", stream->path.text);
	stream->scale_width = vek_output_get_width(stream->output);
	stream->scale_height = vek_output_get_height(stream->output);

	ftl_status_t st = ftl_ingest_connect(&stream->ftl_handle);
	if (st != FTL_SUCCESS) {
		if (st == FTL_BAD_STREAM_KEY) {
			blog(LOG_ERROR, "Invalid Key (%s)", ftl_status_code_to_string(st));
			return VEK_OUTPUT_INVALID_STREAM;
		}
		ftl_warn("Ingest connect failed with: %s (%d)", ftl_status_code_to_string(st), st);
		return ftl_connect_stop_code(st);
	}
	ftl_info("Connection to %s successful", stream->path.text);
	if (stream->cancel_connect) {
		/* the status thread is not running yet: nothing reads the
		 * session's events */
		ftl_ingest_disconnect(&stream->ftl_handle);
		return VEK_OUTPUT_SUCCESS;
	}

	speed_test_t results = {};
	float loss = 0.0f;
	st = ftl_ingest_speed_test_ex(&stream->ftl_handle, FTL_SPEED_TEST_KBPS, FTL_SPEED_TEST_MS,
				      &results);
	if (stream->cancel_connect) {
		/* a stop during the speed test: nothing goes live */
		ftl_ingest_disconnect(&stream->ftl_handle);
		return VEK_OUTPUT_SUCCESS;
	}
	if (st != FTL_SUCCESS)
		ftl_warn("Speed test failed with: %s", ftl_status_code_to_string(st));
	else if (results.pkts_sent > 0)
		loss = (float)results.lost_pkts * 100.0f / (float)results.pkts_sent;
	const int64_t kbps = ftl_video_bitrate(stream);
	ftl_info("Speed test completed: User desired bitrate %d, Peak kbps %d, initial rtt %d, "
		 "final rtt %d, %3.2f lost packets",
		 (int)kbps, results.peak_kbps, results.starting_rtt, results.ending_rtt, loss);

	stream->peak_kbps = (int)(kbps * 12 / 10);
	stream->params.peak_kbps = stream->peak_kbps;
	ftl_ingest_update_params(&stream->ftl_handle, &stream->params);

	/* the semaphore is made before the status thread, which may post it */
	stream->queue.renew_wakeups();
	if (pthread_create(&stream->status_thread, nullptr, ftl_status_thread, stream) == 0)
		stream->status_thread_started = true;

	/* Capture begins before the send thread exists: an ingest that drops
	 * the session at once makes that thread stop the output, which must
	 * come after the begin, or capture would begin on a stopped output. */
	stream->active = true;
	vek_output_begin_data_capture(stream->output, 0);
	if (pthread_create(&stream->send_thread, nullptr, ftl_send_thread, stream) != 0) {
		ftl_warn("Failed to create send thread");
		stream->active = false;
		ftl_free_packets(stream);
		/* the status thread ends with the session; the stop that
		 * reports this error ends the capture */
		ftl_ingest_disconnect(&stream->ftl_handle);
		return VEK_OUTPUT_ERROR;
	}
	stream->send_thread_started = true;
	return VEK_OUTPUT_SUCCESS;
}

void *ftl_connect_thread(void *data)
{
	auto *stream = static_cast<ftl_stream_state *>(data);
	os_set_thread_name("ftl-stream: connect_thread");
	blog(LOG_WARNING, "ftl-stream: connect thread");

	/* cancelled: the stop that cancelled reports */
	int ret = ftl_init_connect(stream);
	if (ret != VEK_OUTPUT_SUCCESS) {
		if (!stream->cancel_connect)
			ftl_report_stop(stream, ret);
		stream->connecting = false;
		return nullptr;
	}
	if (stream->cancel_connect) {
		stream->connecting = false;
		return nullptr;
	}

	ret = ftl_try_connect(stream);
	if (ret != VEK_OUTPUT_SUCCESS) {
		if (!stream->cancel_connect)
			ftl_report_stop(stream, ret);
		ftl_info("Connection to %s failed: %d", dstr_text(&stream->path), ret);
	}

	stream->connecting = false;
	return nullptr;
}

void ftl_stream_defaults(vek_data_t *defaults)
{
	vek_data_set_default_int(defaults, OPT_DROP_THRESHOLD, 700);
	vek_data_set_default_int(defaults, OPT_PFRAME_DROP_THRESHOLD, 900);
	vek_data_set_default_int(defaults, OPT_MAX_SHUTDOWN_TIME_SEC, 30);
}

vek_properties_t *ftl_stream_properties(void *)
{
	vek_properties_t *props = vek_properties_create();
	vek_properties_add_int(props, OPT_PEAK_BITRATE,
			       outputs_module_text("FTLStream.PeakBitrate"), 1000, 10000, 500);
	return props;
}

uint64_t ftl_stream_total_bytes_sent(void *data)
{
	return static_cast<ftl_stream_state *>(data)->total_bytes_sent;
}

int ftl_stream_dropped_frames(void *data)
{
	return (int)static_cast<ftl_stream_state *>(data)->queue.dropped();
}

float ftl_stream_congestion(void *data)
{
	auto *stream = static_cast<ftl_stream_state *>(data);
	return stream->queue.congestion_level();
}

struct vek_output_info make_ftl_output_info()
{
	struct vek_output_info info = {};
	info.id = "ftl_output";
	info.flags = VEK_OUTPUT_VIDEO | VEK_OUTPUT_AUDIO | VEK_OUTPUT_ENCODED | VEK_OUTPUT_SERVICE;
	info.encoded_video_codecs = "h264";
	info.encoded_audio_codecs = "opus";
	info.get_name = ftl_stream_getname;
	info.create = ftl_stream_create;
	info.destroy = ftl_stream_destroy;
	info.start = ftl_stream_start;
	info.stop = ftl_stream_stop;
	info.encoded_packet = ftl_stream_data;
	info.get_defaults = ftl_stream_defaults;
	info.get_properties = ftl_stream_properties;
	info.get_total_bytes = ftl_stream_total_bytes_sent;
	info.get_dropped_frames = ftl_stream_dropped_frames;
	info.get_congestion = ftl_stream_congestion;
	return info;
}

} // namespace

const struct vek_output_info ftl_output_info = make_ftl_output_info();
