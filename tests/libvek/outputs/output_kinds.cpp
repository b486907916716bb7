/*
 * Fake encoder, output and service callbacks that let tests drive the library and inspect what it
 * did. register_kinds wires them into info structs; from then on the library calls them, and what
 * an output receives is copied into a Recording found by the output's name. Callbacks write under
 * the Recording's mutex and then notify its condition variable, while tests read through the copy,
 * count and wait methods, which take the same mutex. Encoder counters and the list of service
 * calls are shared by the whole process, so they carry over until a test resets or clears them.
 */
#include "output_kinds.hpp"

#include <cstring>

namespace output_test
{

namespace
{

// h264_sei hands these bytes out and has_sei looks for the same ones, so the two cannot drift
// apart. The const_cast there does not make them writable.
const uint8_t test_sei[] = {0, 0, 0, 1, 0x06, 0x05, 0x02, 0xAB, 0x80};
const uint8_t test_headers[] = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE};

/* ------------------------------------------------------------------------- */
/* Video encoder */

struct VideoEncoder {
	vek_encoder_t *encoder;
	int keyint, lead, fail_at;
	// Counts encode calls from 0, including one that fails.
	int frame = 0;
	// Packets point into this buffer, so their bytes last only until the next encode or the
	// destroy.
	std::vector<uint8_t> buffer;
};

// Only a successful create is counted, as the error path returns before the counter.
void *h264_create(vek_data_t *settings, vek_encoder_t *encoder)
{
	const char *error = vek_data_get_string(settings, "create_error");
	if (*error) {
		// Set before returning null, so the reason is already on the encoder when the caller sees
		// the failure.
		vek_encoder_set_last_error(encoder, error);
		return nullptr;
	}

	auto *enc = new VideoEncoder;
	enc->encoder = encoder;
	enc->keyint = static_cast<int>(vek_data_get_int(settings, "keyint"));
	enc->lead = static_cast<int>(vek_data_get_int(settings, "lead"));
	enc->fail_at = static_cast<int>(vek_data_get_int(settings, "fail_at"));

	EncoderStats &stats = encoder_stats();
	std::lock_guard lock(stats.mutex);
	stats.video_creates++;
	return enc;
}

void h264_destroy(void *data)
{
	delete static_cast<VideoEncoder *>(data);
	// Counted after the delete, so a test that sees the new count knows the object is gone.
	EncoderStats &stats = encoder_stats();
	std::lock_guard lock(stats.mutex);
	stats.video_destroys++;
}

void h264_defaults(vek_data_t *settings)
{
	// With keyint 3 and lead 2, the keyframes are frames 2, 5, 8 and so on.
	vek_data_set_default_int(settings, "keyint", 3);
	vek_data_set_default_int(settings, "lead", 2);
	// Frame numbers start at 0, so -1 makes no frame fail.
	vek_data_set_default_int(settings, "fail_at", -1);
}

bool h264_encode(void *data, struct encoder_frame *frame, struct encoder_packet *packet,
		 bool *received)
{
	auto *enc = static_cast<VideoEncoder *>(data);
	// The number is used up even when this call fails: with fail_at 4, frame 4 yields no packet
	// and the next one carries 5.
	const int number = enc->frame++;

	EncoderStats &stats = encoder_stats();
	{
		std::lock_guard lock(stats.mutex);
		// Counted before the failure check, so wait_video_encodes sees failed calls too.
		stats.video_encodes++;
	}
	stats.cv.notify_all();

	if (number == enc->fail_at)
		return false;

	// The lead test comes first, so the remainder is never taken of a negative number. With lead 2
	// and keyint 3, frame 5 gives 3 % 3 = 0 and is a keyframe, while frame 4 gives 2 and is not.
	// keyint must not be 0.
	const bool key = number >= enc->lead && (number - enc->lead) % enc->keyint == 0;
	enc->buffer = {0, 0, 0, 1, static_cast<uint8_t>(key ? 0x65 : 0x41)};
	// The number follows the five leading bytes, lowest byte first: frame 300 is stored as 2C 01
	// 00 00. Packet::frame reads it back from the end.
	for (int i = 0; i < 4; i++)
		enc->buffer.push_back(static_cast<uint8_t>(number >> (8 * i)));

	packet->data = enc->buffer.data();
	packet->size = enc->buffer.size();
	packet->pts = frame->pts;
	// Decode order equals display order, as no frame is reordered.
	packet->dts = frame->pts;
	packet->type = VEK_ENCODER_VIDEO;
	packet->keyframe = key;
	*received = true;
	return true;
}

bool h264_sei(void *, uint8_t **sei, size_t *size)
{
	*sei = const_cast<uint8_t *>(test_sei);
	*size = sizeof(test_sei);
	return true;
}

bool h264_extra(void *, uint8_t **extra, size_t *size)
{
	*extra = const_cast<uint8_t *>(test_headers);
	*size = sizeof(test_headers);
	return true;
}

const char *video_name(void *)
{
	return "Test H.264";
}

/* ------------------------------------------------------------------------- */
/* Audio encoder */

struct AudioEncoder {
	std::vector<uint8_t> buffer;
};

void *aac_create(vek_data_t *, vek_encoder_t *)
{
	EncoderStats &stats = encoder_stats();
	std::lock_guard lock(stats.mutex);
	stats.audio_creates++;
	return new AudioEncoder;
}

void aac_destroy(void *data)
{
	delete static_cast<AudioEncoder *>(data);
	EncoderStats &stats = encoder_stats();
	std::lock_guard lock(stats.mutex);
	stats.audio_destroys++;
}

size_t aac_frame_size(void *)
{
	return 1024;
}

void aac_audio_info(void *, struct audio_convert_info *info)
{
	// aac_encode relies on this format when it reads the first bytes of plane 0 as a float.
	info->format = AUDIO_FORMAT_FLOAT_PLANAR;
}

bool aac_encode(void *data, struct encoder_frame *frame, struct encoder_packet *packet,
		bool *received)
{
	auto *enc = static_cast<AudioEncoder *>(data);
	// Only plane 0 is kept; the other channels do not reach the packet.
	enc->buffer.assign(frame->data[0], frame->data[0] + frame->linesize[0]);

	float first;
	// memcpy reads the float without alignment or aliasing trouble. The plane must hold at least
	// one sample.
	memcpy(&first, frame->data[0], sizeof(first));
	{
		EncoderStats &stats = encoder_stats();
		std::lock_guard lock(stats.mutex);
		stats.audio_first_samples.push_back(first);
	}

	packet->data = enc->buffer.data();
	packet->size = enc->buffer.size();
	packet->pts = frame->pts;
	packet->dts = frame->pts;
	packet->type = VEK_ENCODER_AUDIO;
	packet->keyframe = true;
	*received = true;
	return true;
}

const char *audio_name(void *)
{
	return "Test AAC";
}

/* ------------------------------------------------------------------------- */
/* Rerouting and texture kinds */

void *reroute_create(vek_data_t *settings, vek_encoder_t *encoder)
{
	// The kind named in the settings makes the encoder data. The result is recorded even when it
	// is null, so a test can compare it with what it expects.
	void *result =
	    vek_encoder_create_rerouted(encoder, vek_data_get_string(settings, "reroute_to"));
	EncoderStats &stats = encoder_stats();
	std::lock_guard lock(stats.mutex);
	stats.reroute_result = result;
	return result;
}

void *texture_create(vek_data_t *, vek_encoder_t *)
{
	// The int is never read; it only gives the instance a non-null pointer for texture_destroy to
	// free.
	return new int(0);
}

void texture_destroy(void *data)
{
	delete static_cast<int *>(data);
}

bool texture_encode(void *, uint32_t, int64_t, uint64_t, uint64_t *, struct encoder_packet *,
		    bool *)
{
	return false;
}

/* ------------------------------------------------------------------------- */
/* Output kinds */

std::mutex recordings_mutex;
// Holds a second reference to each Recording, which lets a test read it after the output is
// destroyed. Creating another output under the same name replaces the entry.
std::map<std::string, std::shared_ptr<Recording>> recordings;

// State of one output instance, deleted with it, unlike the Recording it shares with the map.
struct Recorder {
	vek_output_t *output;
	std::shared_ptr<Recording> rec;
	std::string connect_error;
	// Must be joined before it is assigned again or destroyed, since std::thread terminates the
	// process when a joinable thread is overwritten or destroyed.
	std::thread starter;
	/* "end_on_packet": a timed stop ends capture from the next packet,
	 * on the encoder's thread, as a file recording does */
	bool end_on_packet = false;
	// Atomic because the stopping thread sets it and the packet thread takes it.
	std::atomic<bool> stop_pending{false};
	/* "ignore_stop": a stop never ends capture, as a kind stuck on its
	 * peer */
	bool ignore_stop = false;
};

// Takes rec.mutex itself, so it must not be called with that mutex held.
void record_event(Recording &rec, const std::string &event)
{
	{
		std::lock_guard lock(rec.mutex);
		rec.events.push_back(event);
	}
	rec.cv.notify_all();
}

void on_signal(void *param, const char *name, calldata_t *cd)
{
	auto *rec = static_cast<Recording *>(param);
	Signal signal;
	signal.name = name;
	signal.code = calldata_int(cd, "code");
	signal.timeout_sec = calldata_int(cd, "timeout_sec");
	const char *error = calldata_string(cd, "last_error");
	// A std::string cannot be built from null, so a missing error becomes an empty one.
	signal.last_error = error ? error : "";
	signal.output = calldata_ptr(cd, "output");
	signal.thread = std::this_thread::get_id();
	// Asked before the lock is taken, so no library call is made under rec->mutex.
	signal.active = vek_output_active(static_cast<vek_output_t *>(signal.output));
	{
		std::lock_guard lock(rec->mutex);
		// Both lists grow under one lock: whoever sees the signal can also find its event.
		rec->signals.push_back(signal);
		rec->events.push_back(name);
	}
	rec->cv.notify_all();
}

void *recorder_create(vek_data_t *settings, vek_output_t *output)
{
	// Refused before anything is allocated or listed, so there is nothing to undo and recording()
	// finds no new entry.
	if (vek_data_get_bool(settings, "fail_create"))
		return nullptr;

	auto *recorder = new Recorder;
	recorder->output = output;
	recorder->rec = std::make_shared<Recording>();
	recorder->connect_error = vek_data_get_string(settings, "connect_error");
	recorder->end_on_packet = vek_data_get_bool(settings, "end_on_packet");
	recorder->ignore_stop = vek_data_get_bool(settings, "ignore_stop");
	// The handler gets a bare pointer, so the Recording must live for as long as this output can
	// signal.
	signal_handler_connect_global(vek_output_get_signal_handler(output), on_signal,
				      recorder->rec.get());

	std::lock_guard lock(recordings_mutex);
	recordings[vek_output_get_name(output)] = recorder->rec;
	return recorder;
}

void recorder_destroy(void *data)
{
	auto *recorder = static_cast<Recorder *>(data);
	// The starter thread uses the recorder, so it has to finish before the delete.
	if (recorder->starter.joinable())
		recorder->starter.join();
	record_event(*recorder->rec, "kind destroy");
	delete recorder;
}

/* Connects once the front end has seen "starting", as a network kind whose
 * connection takes a while would. */
void recorder_connect(Recorder *recorder)
{
	// Runs on the starter thread. The wait looks through the recorded signals, so a "starting"
	// left from an earlier run would end it at once; recorder_start clears them for that reason.
	recorder->rec->wait_signal("starting");

	// The text only selects this path; what gets reported is the stop code.
	if (!recorder->connect_error.empty()) {
		vek_output_signal_stop(recorder->output, VEK_OUTPUT_CONNECT_FAILED);
		return;
	}
	// The order matters: encoders are initialized only if capture may begin, and capture begins
	// only once they are ready.
	if (!vek_output_can_begin_data_capture(recorder->output, 0) ||
	    !vek_output_initialize_encoders(recorder->output, 0)) {
		// recorder_start has already returned true, so a failure here can only be reported through
		// the stop signal.
		vek_output_signal_stop(recorder->output, VEK_OUTPUT_ERROR);
		return;
	}
	vek_output_begin_data_capture(recorder->output, 0);
}

bool recorder_start(void *data)
{
	auto *recorder = static_cast<Recorder *>(data);
	// Waits for the previous run's connect thread, whose std::thread object is reused below.
	if (recorder->starter.joinable())
		recorder->starter.join();
	{
		/* A new run starts its own count of "starting". */
		std::lock_guard lock(recorder->rec->mutex);
		// Only signals are dropped; packets and events keep growing across runs.
		recorder->rec->signals.clear();
	}
	record_event(*recorder->rec, "kind start");
	// Started last, so the new thread cannot see signals of the run before.
	recorder->starter = std::thread(recorder_connect, recorder);
	// True means only that the attempt is under way.
	return true;
}

void recorder_stop(void *data, uint64_t ts)
{
	auto *recorder = static_cast<Recorder *>(data);
	record_event(*recorder->rec, "kind stop");
	if (recorder->ignore_stop)
		return;
	// A timestamp of 0 ends capture at once even with end_on_packet set. Otherwise the flag waits
	// for recorder_packet.
	if (recorder->end_on_packet && ts)
		recorder->stop_pending = true;
	else
		vek_output_end_data_capture(recorder->output);
}

void recorder_packet(void *data, struct encoder_packet *packet)
{
	auto *recorder = static_cast<Recorder *>(data);
	Recording &rec = *recorder->rec;
	{
		std::lock_guard lock(rec.mutex);
		// A null packet carries no data, so it is only counted.
		if (!packet) {
			rec.null_packets++;
		} else {
			// The bytes are copied, because the encoder reuses its buffer for the next packet.
			Packet p{packet->type,
				 packet->keyframe,
				 packet->pts,
				 packet->dts,
				 packet->dts_usec,
				 packet->track_idx,
				 std::vector<uint8_t>(packet->data, packet->data + packet->size)};
			rec.packets.push_back(std::move(p));
		}
	}
	rec.cv.notify_all();
	// The packet is recorded first, so the one that ends capture is in the Recording too. A null
	// packet leaves the flag set, and exchange clears it so that one stop ends capture once.
	if (packet && recorder->stop_pending.exchange(false))
		vek_output_end_data_capture(recorder->output);
}

const char *recorder_name(void *)
{
	return "Test recorder";
}

// Common base of the output kinds; register_kinds replaces callbacks on the returned struct where
// a kind differs.
struct vek_output_info recorder_kind(const char *id, uint32_t flags)
{
	struct vek_output_info info = {};
	info.id = id;
	info.flags = flags;
	info.get_name = recorder_name;
	info.create = recorder_create;
	info.destroy = recorder_destroy;
	info.start = recorder_start;
	info.stop = recorder_stop;
	info.encoded_packet = recorder_packet;
	info.encoded_video_codecs = "h264";
	info.encoded_audio_codecs = "aac";
	return info;
}

/* Network-like kind: capture begins inside start, on the thread that starts
 * it (the caller, the delay path or the reconnect thread). */
bool stream_start(void *data)
{
	auto *recorder = static_cast<Recorder *>(data);
	Recording &rec = *recorder->rec;
	// Counts refused starts as well. Signals are not cleared here, unlike in recorder_start, so
	// counts in wait_signal run across all starts of a stream.
	rec.starts++;
	record_event(rec, "kind start");

	// Takes one off fail_starts without going below 0. A failed exchange reloads left, so a change
	// made meanwhile by the test is respected. With fail_starts 2, two calls see 2 and 1 and are
	// refused, and the third sees 0 and goes on.
	int left = rec.fail_starts.load();
	while (left > 0 && !rec.fail_starts.compare_exchange_weak(left, left - 1)) {
	}
	if (left > 0)
		return false;
	// The start succeeds without capture, which is then left to the test.
	if (rec.hold_capture)
		return true;

	// Each step runs only if the one before succeeded. A failure here is signalled and start still
	// returns true, unlike a refusal above.
	if (!vek_output_can_begin_data_capture(recorder->output, 0) ||
	    !vek_output_initialize_encoders(recorder->output, 0) ||
	    !vek_output_begin_data_capture(recorder->output, 0))
		vek_output_signal_stop(recorder->output, VEK_OUTPUT_ERROR);
	return true;
}

float stream_congestion(void *data)
{
	return static_cast<Recorder *>(data)->rec->congestion.load();
}

uint64_t stream_total_bytes(void *)
{
	return 1234;
}

/* ------------------------------------------------------------------------- */
/* Service kinds */

std::mutex service_calls_mutex;
// One list for all service instances, which keeps the order of calls between them.
std::vector<std::string> calls_of_services;

struct Service {
	std::string name;
};

// The data must be a Service. A service named "s" being created logs "s:create".
void service_call(void *data, const char *call)
{
	std::lock_guard lock(service_calls_mutex);
	calls_of_services.push_back(static_cast<Service *>(data)->name + ":" + call);
}

const char *service_name(void *)
{
	return "Test service";
}

void *svc_create(vek_data_t *, vek_service_t *service)
{
	auto *s = new Service{vek_service_get_name(service)};
	service_call(s, "create");
	return s;
}

void svc_destroy(void *data)
{
	// Logged before the delete, because the entry needs the name.
	service_call(data, "destroy");
	delete static_cast<Service *>(data);
}

void service_activate(void *data, vek_data_t *)
{
	service_call(data, "activate");
}

void service_deactivate(void *data)
{
	service_call(data, "deactivate");
}

bool service_initialize(void *data, vek_output_t *)
{
	service_call(data, "initialize");
	return true;
}

const char *service_url(void *)
{
	return "rtmp://127.0.0.1/live";
}

const char *service_key(void *)
{
	return "key";
}

const char *service_output_type(void *)
{
	// Must match the id that register_kinds gives the stream kind with the service flag.
	return "test_service_stream";
}

bool service_simulcast(void *)
{
	return true;
}

void service_max_fps(void *, int *fps)
{
	*fps = 60;
}

void service_max_bitrate(void *, int *video, int *audio)
{
	*video = 6000;
	*audio = 160;
}

void service_resolutions(void *, struct vek_service_resolution **resolutions, size_t *count)
{
	// Static, because the caller receives a pointer that outlives this call.
	static struct vek_service_resolution list[] = {{1920, 1080}, {1280, 720}};
	*resolutions = list;
	*count = 2;
}

const char **service_codecs(void *)
{
	// The null entry marks the end of the list.
	static const char *codecs[] = {"h264", nullptr};
	return codecs;
}

/* Raw kind: capture begins inside start, on the caller's thread. */
bool raw_start(void *data)
{
	auto *recorder = static_cast<Recorder *>(data);
	{
		std::lock_guard lock(recorder->rec->mutex);
		recorder->rec->signals.clear();
	}
	record_event(*recorder->rec, "kind start");
	// Raw capture needs no encoders, so none are initialized. Failure is the return value here,
	// not a stop signal.
	return vek_output_can_begin_data_capture(recorder->output, 0) &&
	       vek_output_begin_data_capture(recorder->output, 0);
}

/* The video output thread of the mix. */
void raw_video(void *data, struct video_data *frame)
{
	Recording &rec = *static_cast<Recorder *>(data)->rec;
	RawFrame f = {frame->timestamp, {frame->linesize[0], frame->linesize[1]}, !!frame->data[1]};
	// Keeps just four bytes of the picture, so plane 0 must have at least that many.
	memcpy(f.first, frame->data[0], sizeof(f.first));
	{
		std::lock_guard lock(rec.mutex);
		rec.raw_frames.push_back(f);
	}
	rec.cv.notify_all();
}

/* The audio thread; blocks are float planar here. */
void raw_audio2(void *data, size_t track, struct audio_data *block)
{
	Recording &rec = *static_cast<Recorder *>(data)->rec;
	RawBlock b = {track, block->frames, block->timestamp, 0, 0};
	const auto *samples = reinterpret_cast<const float *>(block->data[0]);
	b.first = samples[0];
	// The block must hold at least one frame, or this index would wrap around.
	b.last = samples[block->frames - 1];
	{
		std::lock_guard lock(rec.mutex);
		rec.raw_blocks.push_back(b);
	}
	rec.cv.notify_all();
}

// The kinds built here share their callbacks, and so the same encoder_stats counters.
struct vek_encoder_info video_kind(const char *id, const char *codec)
{
	struct vek_encoder_info info = {};
	info.id = id;
	info.type = VEK_ENCODER_VIDEO;
	info.codec = codec;
	info.get_name = video_name;
	info.create = h264_create;
	info.destroy = h264_destroy;
	info.encode = h264_encode;
	info.get_defaults = h264_defaults;
	info.get_sei_data = h264_sei;
	info.get_extra_data = h264_extra;
	return info;
}

} // namespace

/* ------------------------------------------------------------------------- */

int Packet::frame() const
{
	// Nine bytes are the five leading ones plus the four of the number.
	if (type != VEK_ENCODER_VIDEO || data.size() < 9)
		return -1;
	// Counted from the end, so an SEI in front does not matter: with the nine bytes of test_sei
	// added, an 18-byte packet has its number at 14.
	const size_t at = data.size() - 4;
	int number = 0;
	for (int i = 0; i < 4; i++)
		number |= data[at + i] << (8 * i);
	return number;
}

bool Packet::has_sei() const
{
	return data.size() >= sizeof(test_sei) &&
	       memcmp(data.data(), test_sei, sizeof(test_sei)) == 0;
}

std::vector<Packet> Recording::packets_copy()
{
	// The returned copy is made before the lock is released, so callers can go through it while
	// packets still arrive.
	std::lock_guard lock(mutex);
	return packets;
}

std::vector<std::string> service_calls()
{
	std::lock_guard lock(service_calls_mutex);
	return calls_of_services;
}

void clear_service_calls()
{
	std::lock_guard lock(service_calls_mutex);
	calls_of_services.clear();
}

std::vector<RawFrame> Recording::raw_frames_copy()
{
	std::lock_guard lock(mutex);
	return raw_frames;
}

std::vector<RawBlock> Recording::raw_blocks_copy()
{
	std::lock_guard lock(mutex);
	return raw_blocks;
}

std::vector<Signal> Recording::signals_copy()
{
	std::lock_guard lock(mutex);
	return signals;
}

std::vector<std::string> Recording::events_copy()
{
	std::lock_guard lock(mutex);
	return events;
}

bool Recording::wait_packets(size_t count)
{
	std::unique_lock lock(mutex);
	// Null packets do not count. The result is false if hang_guard runs out first.
	return cv.wait_for(lock, hang_guard, [&] { return packets.size() >= count; });
}

bool Recording::wait_signal(const std::string &name, size_t count)
{
	std::unique_lock lock(mutex);
	// Counts the signals now in the list, not those since the call, so one that came earlier
	// satisfies the wait.
	return cv.wait_for(lock, hang_guard, [&] {
		size_t n = 0;
		for (const Signal &s : signals)
			n += s.name == name;
		return n >= count;
	});
}

size_t Recording::count_signal(const std::string &name)
{
	std::lock_guard lock(mutex);
	size_t n = 0;
	for (const Signal &s : signals)
		n += s.name == name;
	return n;
}

int Recording::null_count()
{
	std::lock_guard lock(mutex);
	return null_packets;
}

void EncoderStats::reset()
{
	std::lock_guard lock(mutex);
	// Encoders still alive are not forgotten: one created before the reset and destroyed after it
	// leaves one destroy and no create.
	video_creates = video_destroys = video_encodes = 0;
	audio_creates = audio_destroys = 0;
	audio_first_samples.clear();
	reroute_result = nullptr;
}

bool EncoderStats::wait_video_encodes(int count)
{
	std::unique_lock lock(mutex);
	// Compares the total over all video encoders since the last reset, not the calls made during
	// the wait.
	return cv.wait_for(lock, hang_guard, [&] { return video_encodes >= count; });
}

EncoderStats &encoder_stats()
{
	// Built on first use, which C++ makes safe when several threads get here together.
	static EncoderStats stats;
	return stats;
}

std::shared_ptr<Recording> recording(const std::string &output_name)
{
	std::lock_guard lock(recordings_mutex);
	auto it = recordings.find(output_name);
	// Null when no output of that name was created since the last clear_recordings.
	return it == recordings.end() ? nullptr : it->second;
}

void clear_recordings()
{
	std::lock_guard lock(recordings_mutex);
	// Drops only the map's references; live outputs and tests holding a pointer keep their
	// Recording.
	recordings.clear();
}

void register_kinds()
{
	struct vek_encoder_info h264 = video_kind("test_h264", "h264");
	vek_register_encoder(&h264);

	struct vek_encoder_info hevc = video_kind("test_hevc", "hevc");
	vek_register_encoder(&hevc);

	// The codec differs only in case from the "h264" that recorder_kind lists.
	struct vek_encoder_info caps = video_kind("test_h264_caps", "H264");
	vek_register_encoder(&caps);

	struct vek_encoder_info reroute = video_kind("test_reroute", "h264");
	// Only create differs; defaults, encode and destroy remain those of test_h264.
	reroute.create = reroute_create;
	vek_register_encoder(&reroute);

	// Built from zero and not with video_kind, so that encode stays null and only encode_texture
	// is offered.
	struct vek_encoder_info texture = {};
	texture.id = "test_texture";
	texture.type = VEK_ENCODER_VIDEO;
	texture.codec = "h264";
	texture.get_name = video_name;
	texture.create = texture_create;
	texture.destroy = texture_destroy;
	texture.encode_texture = texture_encode;
	texture.caps = VEK_ENCODER_CAP_PASS_TEXTURE;
	vek_register_encoder(&texture);

	struct vek_encoder_info aac = {};
	aac.id = "test_aac";
	aac.type = VEK_ENCODER_AUDIO;
	aac.codec = "aac";
	aac.get_name = audio_name;
	aac.create = aac_create;
	aac.destroy = aac_destroy;
	aac.encode = aac_encode;
	aac.get_frame_size = aac_frame_size;
	aac.get_audio_info = aac_audio_info;
	vek_register_encoder(&aac);

	struct vek_output_info av = recorder_kind(
	    "test_recorder", VEK_OUTPUT_VIDEO | VEK_OUTPUT_AUDIO | VEK_OUTPUT_ENCODED);
	vek_register_output(&av);

	struct vek_output_info video =
	    recorder_kind("test_video_recorder", VEK_OUTPUT_VIDEO | VEK_OUTPUT_ENCODED);
	vek_register_output(&video);

	struct vek_output_info multi =
	    recorder_kind("test_multi_recorder", VEK_OUTPUT_VIDEO | VEK_OUTPUT_AUDIO |
						     VEK_OUTPUT_ENCODED | VEK_OUTPUT_MULTI_TRACK);
	vek_register_output(&multi);

	struct vek_output_info pausable =
	    recorder_kind("test_pausable", VEK_OUTPUT_VIDEO | VEK_OUTPUT_AUDIO |
					       VEK_OUTPUT_ENCODED | VEK_OUTPUT_CAN_PAUSE);
	vek_register_output(&pausable);

	struct vek_output_info stream =
	    recorder_kind("test_stream", VEK_OUTPUT_VIDEO | VEK_OUTPUT_ENCODED);
	// Stop, destroy and packet handling stay the recorder's. The starter thread is never used, so
	// the join in destroy is skipped.
	stream.start = stream_start;
	stream.get_congestion = stream_congestion;
	stream.get_total_bytes = stream_total_bytes;
	vek_register_output(&stream);

	// The same struct is registered again; only the id and the added flag differ.
	stream.id = "test_service_stream";
	stream.flags |= VEK_OUTPUT_SERVICE;
	vek_register_output(&stream);

	struct vek_service_info bare = {};
	bare.id = "test_service_bare";
	bare.get_name = service_name;
	bare.create = svc_create;
	bare.destroy = svc_destroy;
	vek_register_service(&bare);

	struct vek_service_info full = bare;
	full.id = "test_service";
	full.activate = service_activate;
	full.deactivate = service_deactivate;
	full.initialize = service_initialize;
	full.get_url = service_url;
	full.get_key = service_key;
	// This and several getters below return the same string, so a test cannot tell from the value
	// which one was asked.
	full.get_username = service_key;
	full.get_password = service_key;
	full.get_room = service_key;
	full.get_codec = service_key;
	full.get_protocol = service_key;
	full.get_sourceId = service_key;
	full.get_publishApiUrl = service_url;
	full.get_output_type = service_output_type;
	full.get_simulcast = service_simulcast;
	full.get_multisource = service_simulcast;
	full.get_max_fps = service_max_fps;
	full.get_max_bitrate = service_max_bitrate;
	full.get_supported_resolutions = service_resolutions;
	full.get_supported_video_codecs = service_codecs;
	vek_register_service(&full);

	struct vek_output_info raw =
	    recorder_kind("test_raw", VEK_OUTPUT_VIDEO | VEK_OUTPUT_AUDIO | VEK_OUTPUT_MULTI_TRACK |
					  VEK_OUTPUT_CAN_PAUSE);
	raw.start = raw_start;
	// Raw data comes through the two callbacks below. end_on_packet has no use for this kind, as a
	// timed stop would wait for recorder_packet, which is not called.
	raw.encoded_packet = nullptr;
	raw.raw_video = raw_video;
	raw.raw_audio2 = raw_audio2;
	vek_register_output(&raw);
}

} // namespace output_test
