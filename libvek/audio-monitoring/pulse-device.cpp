/* Monitoring devices over PulseAudio: one context on a threaded main loop,
 * opened on first use and closed with its last user, serves every stream
 * and the device list. A context that failed (the server went away) is
 * dropped and the next open makes a new one. */

#include "monitor-device.h"
#include "util/base.h"
#include "util/bmem.h"

#include <pulse/pulseaudio.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace
{

// Shares one PulseAudio connection among the streams and queries and plays float audio through it.
// acquire hands out the current connection or makes a new one, and needs a matching release, the
// last of which shuts the connection down. PulseAudio's callbacks run on the loop's own thread,
// store what they got and signal, while the caller waits with the loop locked. open_stream goes
// through its steps in order, and close_stream undoes whatever exists when one fails. The loop's
// lock has to be let go before release.
struct pulse_conn {
	pa_threaded_mainloop *loop = nullptr;
	pa_context *context = nullptr;
	int refs = 0;
};

/* Guards current and every connection's refs. */
std::mutex conn_mutex;
pulse_conn *current = nullptr;

// Only wakes the waiting thread, which then reads the state for itself.
void context_state_changed(pa_context *, void *param)
{
	pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(param), 0);
}

void free_conn(pulse_conn *conn)
{
	// Stopping joins the loop's thread, so it must not happen with the loop's lock held. No
	// callback can run afterwards, and the context can be taken down without locking.
	if (conn->loop)
		pa_threaded_mainloop_stop(conn->loop);
	if (conn->context) {
		pa_context_disconnect(conn->context);
		pa_context_unref(conn->context);
	}
	// Freed last, since the context was built on this loop's API.
	if (conn->loop)
		pa_threaded_mainloop_free(conn->loop);
	delete conn;
}

bool context_usable(pa_context *context)
{
	return PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
}

/* A connected context; *error gets PulseAudio's error number on failure. */
pulse_conn *connect_new(int *error)
{
	auto *conn = new pulse_conn;
	conn->loop = pa_threaded_mainloop_new();
	if (!conn->loop) {
		*error = PA_ERR_INTERNAL;
		free_conn(conn);
		return nullptr;
	}
	pa_mainloop_api *api = pa_threaded_mainloop_get_api(conn->loop);
	conn->context = pa_context_new(api, "vek monitoring");
	if (!conn->context) {
		*error = PA_ERR_INTERNAL;
		free_conn(conn);
		return nullptr;
	}
	// Set before connecting, so that no change of state goes without a signal.
	pa_context_set_state_callback(conn->context, context_state_changed, conn->loop);
	/* never start a server of our own */
	if (pa_context_connect(conn->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
		*error = pa_context_errno(conn->context);
		free_conn(conn);
		return nullptr;
	}

	// Taken before the thread starts: the state can then change only while the wait below has let
	// go of the lock, and no signal falls between the check and the wait.
	pa_threaded_mainloop_lock(conn->loop);
	if (pa_threaded_mainloop_start(conn->loop) < 0) {
		pa_threaded_mainloop_unlock(conn->loop);
		*error = PA_ERR_INTERNAL;
		free_conn(conn);
		return nullptr;
	}
	// Connecting passes through several good states; the loop ends at READY or at a failed or
	// terminated context.
	pa_context_state_t state;
	while ((state = pa_context_get_state(conn->context)) != PA_CONTEXT_READY &&
	       PA_CONTEXT_IS_GOOD(state))
		pa_threaded_mainloop_wait(conn->loop);
	*error = pa_context_errno(conn->context);
	pa_threaded_mainloop_unlock(conn->loop);
	if (state != PA_CONTEXT_READY) {
		// A failure that left no error number still gets a nonzero code for the log.
		if (!*error)
			*error = PA_ERR_CONNECTIONREFUSED;
		free_conn(conn);
		return nullptr;
	}
	return conn;
}

pulse_conn *acquire(int *error)
{
	// Held while connecting as well, so two first users cannot build two connections; the second
	// waits and shares the first one's.
	std::lock_guard lock(conn_mutex);
	if (current) {
		// The loop's thread changes the context's state, so it is read under the loop's lock.
		pa_threaded_mainloop_lock(current->loop);
		const bool usable = context_usable(current->context);
		pa_threaded_mainloop_unlock(current->loop);
		if (usable) {
			current->refs++;
			return current;
		}
		/* the server went away: its users let go of it as they notice */
		if (current->refs == 0)
			free_conn(current);
		// A failed connection that still has users only leaves the slot. They keep their pointers,
		// and the last release frees it.
		current = nullptr;
	}
	pulse_conn *conn = connect_new(error);
	if (!conn)
		return nullptr;
	conn->refs = 1;
	/* the slot keeps no reference of its own */
	current = conn;
	return conn;
}

void release(pulse_conn *conn)
{
	std::lock_guard lock(conn_mutex);
	if (--conn->refs > 0)
		return;
	// conn may be a failed connection that has already been replaced, in which case the newer one
	// must stay in the slot.
	if (current == conn)
		current = nullptr;
	free_conn(conn);
}

/* Waits for an operation; main loop locked. */
void wait_for(pulse_conn *conn, pa_operation *op)
{
	// No operation means the request could not be made; the caller's query then simply stays
	// unfilled.
	if (!op)
		return;
	// Waiting lets go of the lock, without which the loop's thread could not run the callback.
	// Other events on this loop signal too, such as another stream's change of state, so the
	// operation is checked again after each wake-up.
	while (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
		pa_threaded_mainloop_wait(conn->loop);
	pa_operation_unref(op);
}

struct sink_query {
	pa_threaded_mainloop *loop;
	bool found = false;
	pa_sample_spec spec = {};
	std::string name;
};

void sink_info_received(pa_context *, const pa_sink_info *info, int eol, void *param)
{
	auto *q = static_cast<sink_query *>(param);
	// Called for a sink with eol at zero and once more with eol set to end the answer. info is
	// valid only during the call, hence the copies.
	if (eol == 0 && info && !q->found) {
		q->found = true;
		q->spec = info->sample_spec;
		q->name = info->name ? info->name : "";
	}
	pa_threaded_mainloop_signal(q->loop, 0);
}

struct server_query {
	pa_threaded_mainloop *loop;
	std::string default_sink;
};

void server_info_received(pa_context *, const pa_server_info *info, void *param)
{
	auto *q = static_cast<server_query *>(param);
	// Without a default sink the string stays empty, which the callers take as not found.
	if (info && info->default_sink_name)
		q->default_sink = info->default_sink_name;
	pa_threaded_mainloop_signal(q->loop, 0);
}

/* Main loop locked. */
std::string default_sink_name(pulse_conn *conn)
{
	server_query q{conn->loop, {}};
	wait_for(conn, pa_context_get_server_info(conn->context, server_info_received, &q));
	return q.default_sink;
}

/* The channel order of the layout a monitor's resampler produces for a
 * channel count. */
void layout_channel_map(pa_channel_map *map, uint32_t channels)
{
	static const pa_channel_position_t order[8] = {
	    PA_CHANNEL_POSITION_FRONT_LEFT,   PA_CHANNEL_POSITION_FRONT_RIGHT,
	    PA_CHANNEL_POSITION_FRONT_CENTER, PA_CHANNEL_POSITION_LFE,
	    PA_CHANNEL_POSITION_REAR_LEFT,    PA_CHANNEL_POSITION_REAR_RIGHT,
	    PA_CHANNEL_POSITION_SIDE_LEFT,    PA_CHANNEL_POSITION_SIDE_RIGHT};
	pa_channel_map_init(map);
	map->channels = (uint8_t)channels;
	// Two, six and eight channels take the order table from its start: six gives front left, front
	// right, centre, LFE, rear left and rear right. Mono and three to five channels do not match
	// the start of that table and are set one by one.
	switch (channels) {
	case 1:
		map->map[0] = PA_CHANNEL_POSITION_MONO;
		return;
	case 3: /* 2.1 */
		map->map[0] = PA_CHANNEL_POSITION_FRONT_LEFT;
		map->map[1] = PA_CHANNEL_POSITION_FRONT_RIGHT;
		map->map[2] = PA_CHANNEL_POSITION_LFE;
		return;
	case 4: /* 4.0 */
	case 5: /* 4.1 */
		map->map[0] = PA_CHANNEL_POSITION_FRONT_LEFT;
		map->map[1] = PA_CHANNEL_POSITION_FRONT_RIGHT;
		map->map[2] = PA_CHANNEL_POSITION_FRONT_CENTER;
		if (channels == 5) {
			map->map[3] = PA_CHANNEL_POSITION_LFE;
			map->map[4] = PA_CHANNEL_POSITION_REAR_CENTER;
		} else {
			map->map[3] = PA_CHANNEL_POSITION_REAR_CENTER;
		}
		return;
	default:
		for (uint32_t i = 0; i < channels && i < 8; i++)
			map->map[i] = order[i];
	}
}

void stream_state_changed(pa_stream *, void *param)
{
	pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(param), 0);
}

// Ends the wait in monitor_start_stream; the success flag is not passed on.
void stream_success(pa_stream *, int, void *param)
{
	pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(param), 0);
}

} // namespace

// Owns one reference on conn, which close_stream gives back. rate and frame_bytes describe the
// stream as created and serve to convert latency to frames and frames to bytes.
struct monitor_stream {
	pulse_conn *conn;
	pa_stream *stream;
	uint32_t rate;
	size_t frame_bytes;
};

namespace
{

void log_step(const char *source_name, const char *what, int code)
{
	// Codes are padded to eight hex digits: 5 is logged as 00000005.
	blog(LOG_WARNING, "[audio monitoring: '%s'] %s: %s: %08lX", source_name,
	     "audio_monitor_init_wasapi", what, (unsigned long)code);
}

void close_stream(struct monitor_stream *s)
{
	if (!s)
		return;
	// stream is null when the opening failed before it was created; the reference on the
	// connection is still given back.
	if (s->stream) {
		pa_threaded_mainloop_lock(s->conn->loop);
		pa_stream_set_state_callback(s->stream, nullptr, nullptr);
		pa_stream_disconnect(s->stream);
		pa_stream_unref(s->stream);
		pa_threaded_mainloop_unlock(s->conn->loop);
	}
	// Comes after the unlock, because the last release stops the loop's thread.
	release(s->conn);
	delete s;
}

/* Why a step of the opening failed: the log's words and the code. */
struct monitor_open_failure {
	const char *what;
	int code;
};

// Returns false in every case, so that a step can record its failure and return in one statement.
bool monitor_failed(monitor_open_failure *fail, const char *what, int code)
{
	*fail = {what, code};
	return false;
}

/* 2. the sink: the server's default one, or the one named. Main loop
 * locked. */
bool monitor_find_sink(pulse_conn *conn, const char *device_id, bool is_default,
		       pa_sample_spec *spec, monitor_open_failure *fail)
{
	sink_query sink{conn->loop};
	const std::string name = is_default ? default_sink_name(conn) : device_id;
	if (!name.empty())
		wait_for(conn, pa_context_get_sink_info_by_name(conn->context, name.c_str(),
								sink_info_received, &sink));
	if (!sink.found) {
		// The context may hold no error, for instance when the server named no default sink and no
		// lookup was made; PA_ERR_NOENTITY is reported then.
		const int code = pa_context_errno(conn->context);
		return monitor_failed(fail, "Failed to get device", code ? code : PA_ERR_NOENTITY);
	}
	*spec = sink.spec;
	return true;
}

/* 3-4. a float stream at the sink's rate and channel count. Main loop
 * locked. */
bool monitor_create_stream(struct monitor_stream *s, const pa_sample_spec &sink_spec,
			   uint32_t *channels, monitor_open_failure *fail)
{
	pa_sample_spec spec = {};
	spec.format = PA_SAMPLE_FLOAT32LE;
	spec.rate = sink_spec.rate;
	// The channel order table has eight entries, so a sink with more channels gets an
	// eight-channel stream, which PulseAudio maps onto it.
	spec.channels = sink_spec.channels > 8 ? 8 : sink_spec.channels;
	pa_channel_map map;
	layout_channel_map(&map, spec.channels);
	s->stream = pa_stream_new(s->conn->context, "monitor", &spec, &map);
	if (!s->stream)
		return monitor_failed(fail, "Failed to activate device",
				      pa_context_errno(s->conn->context));
	const pa_sample_spec *got = pa_stream_get_sample_spec(s->stream);
	if (!got || !pa_sample_spec_valid(got))
		return monitor_failed(fail, "Failed to get mix format", PA_ERR_INVALID);
	// Taken from the stream itself rather than from the request, so later conversions fit what it
	// really uses.
	s->rate = got->rate;
	s->frame_bytes = pa_frame_size(got);
	*channels = got->channels;
	return true;
}

/* 5. connect, corked, with one second of buffer. Main loop locked. */
bool monitor_connect_stream(struct monitor_stream *s, const char *dev, monitor_open_failure *fail)
{
	pulse_conn *conn = s->conn;
	pa_buffer_attr attr;
	// Sizes are in bytes: one second at 48000 Hz with two float channels is 48000 * 8 = 384000. A
	// field set to -1 leaves the choice to the server.
	attr.maxlength = (uint32_t)-1;
	attr.tlength = (uint32_t)pa_usec_to_bytes(1000000, pa_stream_get_sample_spec(s->stream));
	attr.prebuf = (uint32_t)-1;
	attr.minreq = (uint32_t)-1;
	attr.fragsize = (uint32_t)-1;
	pa_stream_set_state_callback(s->stream, stream_state_changed, conn->loop);
	// Corked, so nothing plays until monitor_start_stream has made its checks. The two timing
	// flags keep the latency figures that queued_frames reads up to date without a request for
	// each block.
	const pa_stream_flags_t flags =
	    (pa_stream_flags_t)(PA_STREAM_START_CORKED | PA_STREAM_AUTO_TIMING_UPDATE |
				PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_ADJUST_LATENCY);
	// A null dev leaves the choice of sink to the server.
	if (pa_stream_connect_playback(s->stream, dev, &attr, flags, nullptr, nullptr) < 0)
		return monitor_failed(fail, "Failed to initialize",
				      pa_context_errno(conn->context));
	pa_stream_state_t state;
	// The call above only begins the connection. stream_state_changed signals each change, and a
	// failed stream ends this loop as well.
	while ((state = pa_stream_get_state(s->stream)) == PA_STREAM_CREATING)
		pa_threaded_mainloop_wait(conn->loop);
	if (state != PA_STREAM_READY)
		return monitor_failed(fail, "Failed to initialize",
				      pa_context_errno(conn->context));
	return true;
}

/* 7-9. buffer attributes, write access, then the start. Main loop locked. */
bool monitor_start_stream(struct monitor_stream *s, monitor_open_failure *fail)
{
	pulse_conn *conn = s->conn;
	if (!pa_stream_get_buffer_attr(s->stream))
		return monitor_failed(fail, "Failed to get buffer size",
				      pa_context_errno(conn->context));
	if (pa_stream_writable_size(s->stream) == (size_t)-1)
		return monitor_failed(fail, "Failed to get IAudioRenderClient",
				      pa_context_errno(conn->context));
	pa_operation *op = pa_stream_cork(s->stream, 0, stream_success, conn->loop);
	if (!op)
		return monitor_failed(fail, "Failed to start audio",
				      pa_context_errno(conn->context));
	wait_for(conn, op);
	return true;
}

struct monitor_stream *open_stream(const char *device_id, const char *source_name, uint32_t *rate,
				   uint32_t *channels)
{
	int error = 0;
	pulse_conn *conn = acquire(&error);
	if (!conn) {
		log_step(source_name, "Failed to create IMMDeviceEnumerator", error);
		return nullptr;
	}

	// From here s holds the connection's reference, so the failure path needs close_stream and no
	// release of its own.
	auto *s = new monitor_stream{conn, nullptr, 0, 0};
	const bool is_default = strcmp(device_id, "default") == 0;
	pa_sample_spec sink_spec;
	uint32_t stream_channels = 0;
	monitor_open_failure fail{};
	pa_threaded_mainloop_lock(conn->loop);
	// The chain stops at the first step that fails, so fail keeps that step's words and code.
	const bool opened = monitor_find_sink(conn, device_id, is_default, &sink_spec, &fail) &&
			    monitor_create_stream(s, sink_spec, &stream_channels, &fail) &&
			    monitor_connect_stream(s, is_default ? nullptr : device_id, &fail) &&
			    monitor_start_stream(s, &fail);
	// Unlocked before close_stream, which may stop the loop's thread.
	pa_threaded_mainloop_unlock(conn->loop);
	if (!opened) {
		log_step(source_name, fail.what, fail.code);
		close_stream(s);
		return nullptr;
	}

	*rate = s->rate;
	*channels = stream_channels;
	return s;
}

bool stream_alive(struct monitor_stream *s)
{
	// Main loop locked. Both are tested because a stream can fail on its own while the context
	// stays good.
	return context_usable(s->conn->context) &&
	       PA_STREAM_IS_GOOD(pa_stream_get_state(s->stream));
}

bool queued_frames(struct monitor_stream *s, uint64_t *frames)
{
	pa_threaded_mainloop_lock(s->conn->loop);
	if (!stream_alive(s)) {
		pa_threaded_mainloop_unlock(s->conn->loop);
		return false;
	}
	// Latency is the time until a sample written now would be heard. At 48000 Hz, 50000
	// microseconds become 50000 * 48000 / 1000000 = 2400 frames.
	pa_usec_t latency = 0;
	int negative = 0;
	if (pa_stream_get_latency(s->stream, &latency, &negative) < 0 || negative)
		latency = 0; /* no timing yet: nothing counted as queued */
	pa_threaded_mainloop_unlock(s->conn->loop);
	*frames = latency * s->rate / 1000000;
	return true;
}

enum monitor_write_result write_frames(struct monitor_stream *s, const float *samples,
				       uint32_t frames)
{
	const size_t bytes = frames * s->frame_bytes;
	pa_threaded_mainloop_lock(s->conn->loop);
	if (!stream_alive(s)) {
		pa_threaded_mainloop_unlock(s->conn->loop);
		return MONITOR_WRITE_LOST;
	}
	const size_t writable = pa_stream_writable_size(s->stream);
	if (writable == (size_t)-1) {
		pa_threaded_mainloop_unlock(s->conn->loop);
		return MONITOR_WRITE_LOST;
	}
	// A block is written whole or not at all: 480 stereo frames need 3840 bytes, so with 3000
	// writable the block is dropped and the stream stays open.
	if (bytes > writable) {
		pa_threaded_mainloop_unlock(s->conn->loop);
		return MONITOR_WRITE_DROPPED;
	}
	int result;
	if (samples) {
		// No free callback is given, so PulseAudio copies the samples and the caller may reuse its
		// array at once.
		result = pa_stream_write(s->stream, samples, bytes, nullptr, 0, PA_SEEK_RELATIVE);
	} else {
		// Silence goes straight into memory PulseAudio lends. size is passed in as the wish and
		// comes back as the amount granted; if that is too small, the memory is handed back and
		// the write is reported as lost.
		void *buffer = nullptr;
		size_t size = bytes;
		result = pa_stream_begin_write(s->stream, &buffer, &size);
		if (result == 0 && size >= bytes) {
			memset(buffer, 0, bytes);
			result =
			    pa_stream_write(s->stream, buffer, bytes, nullptr, 0, PA_SEEK_RELATIVE);
		} else if (result == 0) {
			pa_stream_cancel_write(s->stream);
			result = -1;
		}
	}
	pa_threaded_mainloop_unlock(s->conn->loop);
	return result == 0 ? MONITOR_WRITE_OK : MONITOR_WRITE_LOST;
}

bool default_id(char *id, size_t size)
{
	int error = 0;
	// If nobody else holds the connection, this connects and the release below disconnects again.
	pulse_conn *conn = acquire(&error);
	if (!conn)
		return false;
	pa_threaded_mainloop_lock(conn->loop);
	const std::string name = default_sink_name(conn);
	pa_threaded_mainloop_unlock(conn->loop);
	release(conn);
	// A size of zero is refused because size - 1 would wrap around below.
	if (name.empty() || !size)
		return false;
	// strncpy writes no terminator when the name fills the space, so one is set by hand; a longer
	// name is cut to size - 1 characters.
	strncpy(id, name.c_str(), size - 1);
	id[size - 1] = 0;
	return true;
}

struct sink_list {
	pa_threaded_mainloop *loop;
	std::vector<std::pair<std::string, std::string>> sinks;
};

void sink_listed(pa_context *, const pa_sink_info *info, int eol, void *param)
{
	auto *list = static_cast<sink_list *>(param);
	// The name serves as the id, so a sink without one is left out; a missing description is
	// replaced by the name.
	if (eol == 0 && info && info->name)
		list->sinks.emplace_back(info->description ? info->description : info->name,
					 info->name);
	pa_threaded_mainloop_signal(list->loop, 0);
}

void enumerate(bool (*callback)(void *param, const char *name, const char *id), void *param)
{
	int error = 0;
	pulse_conn *conn = acquire(&error);
	if (!conn)
		return;
	// Filled on the loop's thread during the wait. It holds copies, so it stays valid after the
	// connection is released.
	sink_list list{conn->loop, {}};
	pa_threaded_mainloop_lock(conn->loop);
	wait_for(conn, pa_context_get_sink_info_list(conn->context, sink_listed, &list));
	pa_threaded_mainloop_unlock(conn->loop);
	release(conn);

	/* called outside the main loop's lock: the callback may do anything */
	for (const auto &sink : list.sinks) {
		// Both strings live for one pass of the loop, so the callback has to copy what it wants to
		// keep; text past 511 characters is cut.
		char name[512];
		char id[512];
		strncpy(name, sink.first.c_str(), sizeof(name) - 1);
		name[sizeof(name) - 1] = 0;
		strncpy(id, sink.second.c_str(), sizeof(id) - 1);
		id[sizeof(id) - 1] = 0;
		if (!callback(param, name, id))
			break;
	}
}

} // namespace

// The entries follow the order of monitor_device's fields, and the closing null is its clock. The
// extern declaration in the header gives this const object external linkage, which C++ would
// otherwise deny it.
const struct monitor_device pulse_monitor_device = {
    open_stream, close_stream, queued_frames, write_frames, default_id, enumerate, nullptr,
};
