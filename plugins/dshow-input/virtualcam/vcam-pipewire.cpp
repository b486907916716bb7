/*
 * Offers the program's frames as a PipeWire camera node and brings the node back when the daemon
 * restarts. Push copies a frame into the mailbox and signals the wake event; the loop thread then
 * triggers a cycle, in which the newest frame is packed into a dequeued buffer in the negotiated
 * layout. The state change callback opens and closes the gate that Push checks first. A broken
 * core connection arms a timer, which tears down and reconnects on the loop thread until the node
 * is up again.
 */
#include "vcam-pipewire.hpp"

#include <pipewire/pipewire.h>
#include <spa/param/buffers.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <util/base.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <cstring>
#include <ctime>
#include <mutex>

namespace
{

constexpr const char *kNodeName = "vek-virtualcam";
/* how often a camera whose daemon went away looks for it again */
constexpr uint64_t kRetryNs = 500ULL * 1000000ULL;

} // namespace

// Callbacks receive a raw pointer to this object, so it must stay at one address until the loop
// thread has stopped.
struct VcamPipeWire::State {
	State(uint32_t cx_, uint32_t cy_, uint32_t fps_num_, uint32_t fps_den_)
	    : cx(cx_), cy(cy_), fps_num(fps_num_), fps_den(fps_den_), mailbox(cx_, cy_)
	{
	}
	~State();

	bool Connect();
	/* The loop thread (or with the loop locked): the node and the
	 * connection gone, whatever of them there is. */
	void Disconnect();

	const uint32_t cx, cy, fps_num, fps_den;
	VcamMailbox mailbox;
	pw_thread_loop *loop = nullptr;
	pw_context *context = nullptr;
	pw_core *core = nullptr;
	pw_stream *stream = nullptr;
	// An event source that the video thread signals and the loop thread answers.
	spa_source *wake = nullptr;
	spa_source *retry = nullptr;
	spa_hook listener = {};
	spa_hook core_listener = {};

	/* a reader is linked: frames are copied for it only then */
	std::atomic<bool> streaming{false};

	/* the node's thread loop */
	bool negotiated = false;
	// Whether the node's id was logged; cleared on a reconnect, since the new node gets logged
	// too.
	bool announced = false;
	bool misfit = false;
	/* the daemon went away: retry connects until it is back */
	bool lost = false;
	VcamPixel pixel = VcamPixel::NV12;
	VcamLayout layout = {};
	// Points into the mailbox and stays valid until the next successful Take, so a cycle without a
	// new frame can send the old one again.
	const uint8_t *last = nullptr;
};

namespace
{

void OnStateChanged(void *data, pw_stream_state, pw_stream_state state, const char *error)
{
	auto *s = static_cast<VcamPipeWire::State *>(data);
	s->streaming = state == PW_STREAM_STATE_STREAMING;
	/* a daemon gone is said once, by the core's error */
	if (state == PW_STREAM_STATE_ERROR && !s->lost)
		blog(LOG_WARNING, "Virtual output: PipeWire node failed: %s", error ? error : "");
	/* the node made again is what says the daemon is back: a daemon on its
	 * way out may still take a connection */
	if (state == PW_STREAM_STATE_PAUSED && s->lost) {
		s->lost = false;
		blog(LOG_INFO, "Virtual output: PipeWire daemon is back");
	}
	if (state == PW_STREAM_STATE_PAUSED && !s->announced) {
		s->announced = true;
		blog(LOG_INFO, "Virtual output: PipeWire camera node %u \"%s\"",
		     pw_stream_get_node_id(s->stream), kNodeName);
	}
}

void OnParamChanged(void *data, uint32_t id, const spa_pod *param)
{
	auto *s = static_cast<VcamPipeWire::State *>(data);
	if (id != SPA_PARAM_Format || !param)
		return;
	VcamPwFormat format;
	// The size must match exactly because frames are packed without scaling.
	s->negotiated = vcam_pw_parse_format(param, SPA_POD_SIZE(param), &format) &&
			format.width == s->cx && format.height == s->cy;
	if (!s->negotiated) {
		blog(LOG_WARNING, "Virtual output: PipeWire reader's format refused");
		return;
	}
	s->pixel = format.pixel;
	s->layout = vcam_default_layout(format.pixel, s->cx, s->cy);
	blog(LOG_INFO, "Virtual output: PipeWire reader takes %s", vcam_pixel_name(format.pixel));

	uint8_t bytes[256];
	spa_pod_builder b = SPA_POD_BUILDER_INIT(bytes, sizeof(bytes));
	const spa_pod *params[1];
	// Asks for four buffers, accepting two to eight, each with a single block that holds all
	// planes. For NV12 at 1280 x 720 that is 1382400 bytes with a stride of 1280.
	params[0] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
	    &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
	    SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
	    SPA_PARAM_BUFFERS_size, SPA_POD_Int((int32_t)s->layout.size), SPA_PARAM_BUFFERS_stride,
	    SPA_POD_Int((int32_t)s->layout.stride[0])));
	pw_stream_update_params(s->stream, params, 1);
}

void OnProcess(void *data)
{
	auto *s = static_cast<VcamPipeWire::State *>(data);
	pw_buffer *buffer = pw_stream_dequeue_buffer(s->stream);
	if (!buffer)
		return; /* the reader holds them all: this frame is dropped */
	// A null Take means nothing new was put, and the previous frame is kept.
	if (const uint8_t *frame = s->mailbox.Take())
		s->last = frame;
	// The buffer comes from the negotiation, so its memory and size are checked before anything is
	// packed into it.
	spa_data *d = buffer->buffer->n_datas ? &buffer->buffer->datas[0] : nullptr;
	const bool fits = d && d->data && d->chunk && d->maxsize >= s->layout.size;
	if (s->negotiated && s->last && fits) {
		vcam_pack(s->pixel, s->layout, s->cx, s->cy, s->last,
			  static_cast<uint8_t *>(d->data));
		d->chunk->offset = 0;
		d->chunk->size = (uint32_t)s->layout.size;
		d->chunk->stride = (int32_t)s->layout.stride[0];
	} else if (d && d->chunk) {
		// The buffer goes back to the stream even without a picture; a size of zero marks it as
		// empty.
		d->chunk->size = 0;
	}
	if (s->negotiated && !fits && !s->misfit) {
		// Logged once for a connection, not at the frame rate.
		s->misfit = true;
		blog(LOG_WARNING, "Virtual output: PipeWire buffers cannot hold a frame");
	}
	// A dequeued buffer that is not queued again would be lost to the stream, so both branches
	// above end here.
	pw_stream_queue_buffer(s->stream, buffer);
}

void OnWake(void *data, uint64_t)
{
	auto *s = static_cast<VcamPipeWire::State *>(data);
	// The link may have gone between the signal and this call, so the state is looked at again.
	if (s->streaming)
		pw_stream_trigger_process(s->stream);
}

const pw_stream_events kStreamEvents = {
    .version = PW_VERSION_STREAM_EVENTS,
    .state_changed = OnStateChanged,
    .param_changed = OnParamChanged,
    .process = OnProcess,
};

// Sets a single relative timeout: no interval is passed, so each failed try has to arm the timer
// again. 500 ms becomes 0 s and 500000000 ns.
void ArmRetry(VcamPipeWire::State *s, uint64_t after_ns)
{
	timespec value = {(time_t)(after_ns / 1000000000ULL), (long)(after_ns % 1000000000ULL)};
	pw_loop_update_timer(pw_thread_loop_get_loop(s->loop), s->retry, &value, nullptr, false);
}

/* The connection is torn down from the timer, not inside the core's own
 * event. */
void OnCoreError(void *data, uint32_t id, int, int res, const char *message)
{
	auto *s = static_cast<VcamPipeWire::State *>(data);
	// Only a broken connection of the core itself counts as a lost daemon; errors on other objects
	// are left alone.
	if (id != PW_ID_CORE || res != -EPIPE)
		return;
	// Closes the gate at once, so the video thread stops copying before the teardown runs.
	s->streaming = false;
	if (s->lost) {
		/* a retry reached the daemon as it went: said already */
		ArmRetry(s, kRetryNs);
		return;
	}
	s->lost = true;
	blog(LOG_WARNING,
	     "Virtual output: PipeWire daemon went away (%s); the camera node comes back with it",
	     message ? message : "");
	// One nanosecond means practically now; a timeout of zero would disarm the timer.
	ArmRetry(s, 1);
}

// Replaces the dead connection with a new one. A failed try clears its partial objects and arms
// the timer again. After a successful one `lost` stays set until the new stream reports the paused
// state, so an error before that leads quietly to another try.
void OnRetry(void *data, uint64_t)
{
	auto *s = static_cast<VcamPipeWire::State *>(data);
	if (!s->lost)
		return;
	s->Disconnect();
	if (!vcam_pipewire_socket_present() || !s->Connect()) {
		s->Disconnect();
		ArmRetry(s, kRetryNs);
		return;
	}
	// The new stream negotiates from scratch, so nothing learnt from the old one may carry over,
	// and a frame from before the break is not sent again.
	s->announced = false;
	s->negotiated = false;
	s->misfit = false;
	s->last = nullptr;
}

const pw_core_events kCoreEvents = {
    .version = PW_VERSION_CORE_EVENTS,
    .error = OnCoreError,
};

} // namespace

// Must run on the loop thread or with the loop locked. On false, whatever was already made stays
// in the members for Disconnect to clear.
bool VcamPipeWire::State::Connect()
{
	core = pw_context_connect(context, nullptr, 0);
	if (!core)
		return false;
	pw_core_add_listener(core, &core_listener, &kCoreEvents, this);
	// The stream takes over these properties, so they are not freed here.
	pw_properties *props =
	    pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CLASS, "Video/Source",
			      PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_NODE_NAME, kNodeName,
			      PW_KEY_NODE_DESCRIPTION, "VEK Virtual Camera", nullptr);
	stream = pw_stream_new(core, "VEK Virtual Camera", props);
	if (!stream)
		return false;
	pw_stream_add_listener(stream, &listener, &kStreamEvents, this);

	/* the output's own colours: Rec. 709, limited range */
	uint8_t bytes[512];
	spa_pod_builder b = SPA_POD_BUILDER_INIT(bytes, sizeof(bytes));
	// Size and rate are offered as single values, leaving the reader only the pixel format to
	// choose.
	const spa_rectangle size = SPA_RECTANGLE(cx, cy);
	const spa_fraction rate = SPA_FRACTION(fps_num, fps_den);
	const spa_pod *params[1];
	// The first entry of the choice is the default, which is why NV12 appears twice and the count
	// is four for three formats.
	params[0] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
	    &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
	    SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
	    SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
	    SPA_POD_CHOICE_ENUM_Id(4, SPA_VIDEO_FORMAT_NV12, SPA_VIDEO_FORMAT_NV12,
				   SPA_VIDEO_FORMAT_I420, SPA_VIDEO_FORMAT_YUY2),
	    SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
	    SPA_POD_Fraction(&rate), SPA_FORMAT_VIDEO_colorRange,
	    SPA_POD_Id(SPA_VIDEO_COLOR_RANGE_16_235), SPA_FORMAT_VIDEO_colorMatrix,
	    SPA_POD_Id(SPA_VIDEO_COLOR_MATRIX_BT709), SPA_FORMAT_VIDEO_transferFunction,
	    SPA_POD_Id(SPA_VIDEO_TRANSFER_BT709), SPA_FORMAT_VIDEO_colorPrimaries,
	    SPA_POD_Id(SPA_VIDEO_COLOR_PRIMARIES_BT709)));
	// As a driver the node starts its own cycles, which OnWake relies on; mapped buffers give
	// OnProcess a plain pointer to write through.
	return pw_stream_connect(
		   stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
		   static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS),
		   params, 1) == 0;
}

void VcamPipeWire::State::Disconnect()
{
	// The stream was made on the core, so it goes first. Cleared pointers make a second call
	// harmless, as after a failed retry.
	if (stream) {
		pw_stream_destroy(stream);
		stream = nullptr;
	}
	/* the daemon removes the node with the connection */
	if (core) {
		spa_hook_remove(&core_listener);
		pw_core_disconnect(core);
		core = nullptr;
	}
	streaming = false;
}

// The node and the sources go while the loop is locked, so no callback runs during their removal.
// The lock is released before the stop, which waits for a thread that may need it. The context
// uses the loop and is therefore destroyed before it. Each step copes with a Create that failed
// halfway.
VcamPipeWire::State::~State()
{
	if (loop)
		pw_thread_loop_lock(loop);
	Disconnect();
	if (wake)
		pw_loop_destroy_source(pw_thread_loop_get_loop(loop), wake);
	if (retry)
		pw_loop_destroy_source(pw_thread_loop_get_loop(loop), retry);
	if (loop) {
		pw_thread_loop_unlock(loop);
		pw_thread_loop_stop(loop);
	}
	if (context)
		pw_context_destroy(context);
	if (loop)
		pw_thread_loop_destroy(loop);
}

std::unique_ptr<VcamPipeWire> VcamPipeWire::Create(uint32_t cx, uint32_t cy, uint32_t fps_num,
						   uint32_t fps_den)
{
	static std::once_flag init;
	std::call_once(init, [] { pw_init(nullptr, nullptr); });

	auto s = std::make_unique<State>(cx, cy, fps_num, fps_den);
	s->loop = pw_thread_loop_new("vek-vcam-pw", nullptr);
	if (s->loop)
		s->context = pw_context_new(pw_thread_loop_get_loop(s->loop), nullptr, 0);
	// A loop that could not be made leaves the context null too, so one test covers both.
	if (!s->context || pw_thread_loop_start(s->loop) < 0) {
		blog(LOG_WARNING, "Virtual output: PipeWire could not start");
		return nullptr;
	}
	// The thread is already running, so sources and connection are made under its lock.
	pw_thread_loop_lock(s->loop);
	pw_loop *l = pw_thread_loop_get_loop(s->loop);
	s->wake = pw_loop_add_event(l, OnWake, s.get());
	s->retry = pw_loop_add_timer(l, OnRetry, s.get());
	const bool connected = s->wake && s->retry && s->Connect();
	pw_thread_loop_unlock(s->loop);
	if (!connected) {
		blog(LOG_INFO, "Virtual output: no PipeWire daemon, no PipeWire camera node");
		// Dropping the state here runs its destructor, which undoes whatever was made.
		return nullptr;
	}
	return std::unique_ptr<VcamPipeWire>(new VcamPipeWire(std::move(s)));
}

VcamPipeWire::VcamPipeWire(std::unique_ptr<State> state) : s_(std::move(state)) {}

// Defaulted here, where State is a complete type, as its unique_ptr needs to delete it.
VcamPipeWire::~VcamPipeWire() = default;

// Does no copying while no reader is streaming. Signals that arrive close together may wake the
// loop once, which is enough because the mailbox holds the newest frame.
void VcamPipeWire::Push(const uint8_t *const planes[2], const uint32_t linesizes[2])
{
	if (!s_->streaming)
		return;
	s_->mailbox.Put(planes, linesizes);
	pw_loop_signal_event(pw_thread_loop_get_loop(s_->loop), s_->wake);
}

bool vcam_pipewire_socket_present()
{
	const char *name = getenv("PIPEWIRE_REMOTE");
	if (!name || !*name)
		name = "pipewire-0";
	std::string path = name;
	// An absolute name is the path itself. Otherwise, with no remote named and XDG_RUNTIME_DIR at
	// /run/user/1000, the path becomes /run/user/1000/pipewire-0.
	if (name[0] != '/') {
		const char *dir = getenv("PIPEWIRE_RUNTIME_DIR");
		if (!dir || !*dir)
			dir = getenv("XDG_RUNTIME_DIR");
		if (!dir || !*dir)
			return false;
		path = std::string(dir) + "/" + name;
	}
	struct stat st = {};
	// A leftover socket file also passes, so true does not prove that a daemon answers.
	return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}
