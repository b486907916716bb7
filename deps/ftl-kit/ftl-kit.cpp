/* The kit's C interface: handles, the status queue and the status texts. */

#include "ftl-session.hpp"

#include <sys/eventfd.h>

#include <cstdio>
#include <new>

using ftl::Session;

namespace
{

// Turns a caller's handle into calls on the Session stored in its priv pointer, and carries
// messages back through a bounded queue. Creating a handle checks the parameters and puts a
// Session in priv; later calls look it up there and pass the work on, until destroy frees it and
// clears priv. Connect, disconnect and destroy hold the session's lifecycle lock, so they run one
// after another, while cancel stays outside it. Log lines and events become status messages that
// push_status queues and ftl_ingest_get_status hands out, oldest first.
Session *session_of(ftl_handle_t *handle)
{
	return handle ? static_cast<Session *>(handle->priv) : nullptr;
}

// A null source leaves the target untouched, so in a new Session an omitted text stays an empty
// string instead of reaching std::string's assignment as a null pointer.
bool copy_text(std::string *out, const char *in)
{
	if (!in)
		return false;
	*out = in;
	return true;
}

} // namespace

namespace ftl
{

void Session::push_status(const ftl_status_msg_t &msg)
{
	std::lock_guard lock(status_mutex);
	/* nobody reads: keep the newest */
	if (status.size() >= kStatusQueueMax)
		status.pop_front();
	status.push_back(msg);
	// One message can satisfy one reader, so a single waiter is woken; it checks the queue again
	// under status_mutex before taking anything.
	status_ready.notify_one();
}

void Session::log(int level, const char *format, ...)
{
	ftl_status_msg_t m = {};
	m.type = FTL_STATUS_LOG;
	m.msg.log.level = level;
	va_list args;
	va_start(args, format);
	// The text is cut to fit the fixed array: at most 1023 characters and the terminator, so a
	// long line loses its tail.
	vsnprintf(m.msg.log.text, sizeof(m.msg.log.text), format, args);
	va_end(args);
	push_status(m);
}

void Session::push_event(int type, int reason, int error_code)
{
	ftl_status_msg_t m = {};
	m.type = FTL_STATUS_EVENT;
	m.msg.event.type = type;
	m.msg.event.reason = reason;
	m.msg.event.error_code = error_code;
	push_status(m);
}

} // namespace ftl

extern "C" {

ftl_status_t ftl_init(void)
{
	return FTL_SUCCESS;
}

ftl_status_t ftl_ingest_create(ftl_handle_t *handle, const ftl_ingest_params_t *params)
{
	if (!handle || !params)
		return FTL_BAD_PARAMETER;
	// Cleared before the first step that can fail: after a failed create, session_of yields null
	// and later calls on the handle report FTL_NOT_INITIALIZED.
	handle->priv = nullptr;

	auto *s = new (std::nothrow) Session;
	if (!s)
		return FTL_NO_MEMORY;
	s->cancel_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
	if (s->cancel_fd < 0) {
		delete s;
		return FTL_INTERNAL_ERROR;
	}
	if (!params->stream_key ||
	    !ftl::parse_stream_key(params->stream_key, &s->channel, &s->secret)) {
		delete s;
		return FTL_BAD_STREAM_KEY;
	}
	/* read at connect time */
	copy_text(&s->ingest, params->ingest_hostname);
	// An allow-list rather than a range check: the caller may pass any integer through the C enum,
	// and 0 (no stream) is as valid as the one supported codec.
	if ((params->video_codec != FTL_VIDEO_NONE && params->video_codec != FTL_VIDEO_H264) ||
	    (params->audio_codec != FTL_AUDIO_NONE && params->audio_codec != FTL_AUDIO_OPUS)) {
		delete s;
		return FTL_UNSUPPORTED_CODEC;
	}
	s->video_codec = params->video_codec;
	s->audio_codec = params->audio_codec;
	copy_text(&s->vendor_name, params->vendor_name);
	copy_text(&s->vendor_version, params->vendor_version);
	s->peak_kbps = params->peak_kbps;
	s->fps_num = params->fps_num;
	s->fps_den = params->fps_den;
	/* the audio stream is known by the channel, the video by the next id */
	s->audio.ssrc = s->channel;
	s->audio.payload_type = ftl::kAudioPayloadType;
	s->video.ssrc = s->channel + 1;
	s->video.payload_type = ftl::kVideoPayloadType;
	// The speed test shares the video's ssrc, so its packets differ from video by payload type;
	// its sequence numbers and history are its own.
	s->speed.ssrc = s->channel + 1;
	s->speed.payload_type = ftl::kSpeedTestPayloadType;
	// Published last, so the handle never points to a half-built session; from here on
	// ftl_ingest_destroy has to release it.
	handle->priv = s;
	return FTL_SUCCESS;
}

ftl_status_t ftl_ingest_update_params(ftl_handle_t *handle, const ftl_ingest_params_t *params)
{
	Session *s = session_of(handle);
	if (!s)
		return FTL_NOT_INITIALIZED;
	if (!params)
		return FTL_BAD_PARAMETER;
	// The three values change together under the mutex, so a reader holding it cannot pair a new
	// fps_num with an old fps_den. Codecs, key and host stay as they were at create.
	std::lock_guard lock(s->mutex);
	s->peak_kbps = params->peak_kbps;
	s->fps_num = params->fps_num;
	s->fps_den = params->fps_den;
	return FTL_SUCCESS;
}

ftl_status_t ftl_ingest_connect(ftl_handle_t *handle)
{
	Session *s = session_of(handle);
	if (!s)
		return FTL_NOT_INITIALIZED;
	std::lock_guard lock(s->lifecycle);
	return s->connect();
}

ftl_status_t ftl_ingest_speed_test_ex(ftl_handle_t *handle, int speed_kbps, int duration_ms,
				      speed_test_t *results)
{
	Session *s = session_of(handle);
	return s ? s->speed_test(speed_kbps, duration_ms, results) : FTL_NOT_INITIALIZED;
}

int ftl_ingest_send_media_dts(ftl_handle_t *handle, ftl_media_type_t media_type, int64_t dts_usec,
			      const uint8_t *data, int32_t len, int end_of_frame)
{
	Session *s = session_of(handle);
	// Rejecting negative lengths here matters because the cast to size_t below would turn -1 into
	// a huge size.
	if (!s || len <= 0)
		return 0;
	return s->send_media(media_type, dts_usec, data, (size_t)len, end_of_frame != 0);
}

ftl_status_t ftl_ingest_get_status(ftl_handle_t *handle, ftl_status_msg_t *msg, int ms_timeout)
{
	Session *s = session_of(handle);
	if (!s)
		return FTL_NOT_INITIALIZED;
	if (!msg)
		return FTL_BAD_PARAMETER;
	std::unique_lock lock(s->status_mutex);
	if (s->status.empty()) {
		if (ms_timeout <= 0)
			return FTL_STATUS_QUEUE_EMPTY;
		// The wait releases status_mutex so that push_status can get in. The predicate covers
		// spurious wakeups and a message already taken by another reader; if the queue is still
		// empty when the time is up, the result is a timeout, not FTL_STATUS_QUEUE_EMPTY.
		if (!s->status_ready.wait_for(lock, std::chrono::milliseconds(ms_timeout),
					      [&] { return !s->status.empty(); }))
			return FTL_STATUS_TIMEOUT;
	}
	*msg = s->status.front();
	s->status.pop_front();
	return FTL_SUCCESS;
}

ftl_status_t ftl_ingest_cancel_connect(ftl_handle_t *handle)
{
	Session *s = session_of(handle);
	if (!s)
		return FTL_NOT_INITIALIZED;
	// Called without the lifecycle lock: ftl_ingest_connect holds that lock for its whole
	// duration, so taking it here would wait for the very connect that is to be ended.
	s->cancel();
	return FTL_SUCCESS;
}

ftl_status_t ftl_ingest_disconnect(ftl_handle_t *handle)
{
	Session *s = session_of(handle);
	if (!s)
		return FTL_NOT_INITIALIZED;
	std::lock_guard lock(s->lifecycle);
	return s->disconnect();
}

ftl_status_t ftl_ingest_destroy(ftl_handle_t *handle)
{
	Session *s = session_of(handle);
	if (!s)
		return FTL_NOT_INITIALIZED;
	{
		// The inner block releases the lock before the delete below, since the mutex is part of
		// the Session. A thread that is still joinable must be ended first: destroying a joinable
		// std::thread terminates the process.
		std::lock_guard lock(s->lifecycle);
		if (s->thread.joinable())
			s->disconnect();
	}
	delete s;
	handle->priv = nullptr;
	return FTL_SUCCESS;
}

const char *ftl_status_code_to_string(ftl_status_t status)
{
	switch (status) {
	case FTL_SUCCESS:
		return "Success";
	case FTL_BAD_PARAMETER:
		return "Bad parameter";
	case FTL_NO_MEMORY:
		return "Out of memory";
	case FTL_NOT_CONNECTED:
		return "Not connected";
	case FTL_CONNECT_ERROR:
		return "Could not connect to the ingest";
	case FTL_DNS_FAILURE:
		return "Could not resolve the ingest host";
	case FTL_PROTOCOL_ERROR:
		return "Malformed reply from the ingest";
	case FTL_ALREADY_CONNECTED:
		return "Already connected";
	case FTL_BAD_REQUEST:
		return "The ingest rejected the request";
	case FTL_INTERNAL_ERROR:
		return "Internal error";
	case FTL_UNSUPPORTED_CODEC:
		return "Unsupported codec";
	case FTL_SOCKET_ERROR:
		return "Media socket error";
	case FTL_BAD_STREAM_KEY:
		return "Invalid stream key";
	case FTL_CHANNEL_IN_USE:
		return "The channel is already streaming";
	case FTL_INGEST_SOCKET_CLOSED:
		return "The ingest closed the connection";
	case FTL_OLD_VERSION:
		return "The ingest does not speak this protocol version";
	case FTL_STATUS_TIMEOUT:
		return "No status message in time";
	case FTL_SPEED_TEST_FAILED:
		return "Speed test failed";
	case FTL_STATUS_QUEUE_EMPTY:
		return "No status message";
	case FTL_NOT_INITIALIZED:
		return "Handle not initialized";
	case FTL_INGEST_SOCKET_TIMEOUT:
		return "Ingest connection timed out";
	case FTL_INGEST_SERVER_TERMINATE:
		return "The ingest ended the stream";
	case FTL_INGEST_NO_RESPONSE:
		return "No response from the ingest";
	case FTL_USER_DISCONNECT:
		return "Disconnected on request";
	}
	// Reached by numbers outside the enum. Without a default label in the switch, compilers can
	// warn when a new status code has no text.
	return "Unknown status code";
}

} // extern "C"
