/*
 * Runs a capture device as a core source. Control calls put actions in a queue and post a
 * semaphore; a thread owned by the source takes them one at a time and does the graph work.
 * Activation resets the graph, configures video and then audio from the settings, connects the
 * filters and starts. From then on the library's callbacks deliver samples, which are either
 * described in place or decoded, and then output to the core. The one `frame` and `audio` are
 * reused from sample to sample, so values set at activation, such as the colour range, carry over.
 */
#include "dshow-input.hpp"

#include <util/base.h>
#include <util/bmem.h>
#include <util/threading.h>
#include <util/utf8.h>

#include <cstring>
#include <strings.h>

using namespace DShow;

namespace dshow_input
{

namespace
{

bool ContainsNoCase(const std::string &text, const char *part)
{
	return strcasestr(text.c_str(), part) != nullptr;
}

/* What a custom resolution and rate ask of the device. */
struct VideoRequest {
	int cx = 0, cy = 0;
	// In 100 ns units. All fields keep their defaults when no custom resolution is asked for.
	long long interval = 0;
	FormatCode format = FormatCode::Any;
};

/* The custom request in the settings, its interval the closest the device
 * offers; false (logged) when the resolution is unreadable or nothing
 * matches. */
bool ReadVideoRequest(vek_data_t *settings, const VideoDeviceEntry &dev, const char *name,
		      VideoRequest &request)
{
	if (!ParseResolution(vek_data_get_string(settings, "resolution"), request.cx, request.cy)) {
		blog(LOG_WARNING, "%s: ResolutionValid failed", name);
		return false;
	}
	// An autoselected interval takes precedence over the stored one.
	long long interval = vek_data_has_autoselect_value(settings, "frame_interval")
				 ? vek_data_get_autoselect_int(settings, "frame_interval")
				 : vek_data_get_int(settings, "frame_interval");
	// -1 stands for the program's own frame rate, looked up at each activation so that it follows
	// a changed video setup.
	if (interval == -1)
		interval = ProgramFrameInterval();
	request.format = (FormatCode)vek_data_get_int(settings, "video_format");

	const IntervalMatch match =
	    ClosestInterval(dev.caps, request.cx, request.cy, request.format, interval);
	if (!match.found) {
		blog(LOG_WARNING, "%s: Video format match failed", name);
		return false;
	}
	request.interval = match.best;
	return true;
}

void LogVideoSettings(const char *name, const VideoConfig &config, bool unbuffered, bool hwDecode)
{
	// The rate is derived from the interval, 333333 showing as 30.00, with a guard for an interval
	// of zero.
	const long long fi = config.frameInterval;
	blog(LOG_INFO, "---------------------------------");
	blog(LOG_INFO,
	     "[DShow Device: '%s'] settings updated: \n"
	     "\tvideo device: %s\n"
	     "\tvideo path: %s\n"
	     "\tresolution: %dx%d\n"
	     "\tflip: %d\n"
	     "\tfps: %0.2f (interval: %lld)\n"
	     "\tformat: %s\n"
	     "\tbuffering: %s\n"
	     "\thardware decode: %s",
	     name, Utf8(config.name).c_str(), Utf8(config.path).c_str(), config.cx, config.cyAbs,
	     (int)config.cyFlip, fi ? 10000000.0 / (double)fi : 0.0, fi,
	     GetFormatName(config.internalFormat).c_str(), unbuffered ? "disabled" : "enabled",
	     hwDecode ? "enabled" : "disabled");
}

} // namespace

// Length of one program frame in 100 ns units, 166666 at 60/1; zero when there is no video setup
// or its rate is zero.
long long ProgramFrameInterval()
{
	struct vek_video_info ovi;
	if (!vek_get_video_info(&ovi) || !ovi.fps_num)
		return 0;
	return (long long)ovi.fps_den * 10000000LL / ovi.fps_num;
}

/* ------------------------------------------------------------------------ */

DShowInput::DShowInput(vek_source_t *source_, vek_data_t *settings) : source(source_)
{
	ffmpeg_install_log_filter();

	// Has to exist before the thread starts, because the thread waits on it straight away.
	if (sem_init(&semaphore, 0, 0) != 0)
		throw "Failed to create semaphore";
	semaphoreMade = true;

	/* the event is a condition variable: it cannot fail to be made */
	if (pthread_create(&thread, nullptr, DShowThread, this) != 0) {
		// A throwing constructor gets no destructor call, so the semaphore must be released here.
		sem_destroy(&semaphore);
		throw "Failed to create thread";
	}
	threadMade = true;

	deactivateWhenNotShowing = vek_data_get_bool(settings, "deactivate_when_not_showing");
	if (vek_data_get_bool(settings, "active")) {
		// A source that is hidden and set to deactivate when not showing queues nothing, yet is
		// still marked active: `active` records what is wanted, not whether the device runs.
		if (!deactivateWhenNotShowing || vek_source_showing(source))
			QueueActivate(settings);
		active = true;
	}
}

// Stops the thread before freeing what it and the sample callbacks use. The decoders therefore go
// last, after the join.
DShowInput::~DShowInput()
{
	{
		std::lock_guard<std::mutex> lock(actionsLock);
		// Pending actions are dropped so that shutdown need not wait for, say, a queued
		// activation. Posts left over from them do no harm, as the loop ends at Shutdown.
		actions.clear();
		actions.push_back(Action::Shutdown);
	}
	sem_post(&semaphore);
	pthread_join(thread, nullptr);
	sem_destroy(&semaphore);

	ffmpeg_decode_free(&audioDecoder);
	ffmpeg_decode_free(&videoDecoder);
}

// One post goes with each queued action, and DShowLoop takes one action per wake. Posting after
// the lock is released lets the woken thread take it at once.
void DShowInput::QueueAction(Action action)
{
	{
		std::lock_guard<std::mutex> lock(actionsLock);
		actions.push_back(action);
	}
	sem_post(&semaphore);
}

// With "synchronous_activate" set, the caller waits until the device thread has finished the
// attempt, whether or not it succeeded. It must not be called that way from the device thread,
// which would wait for itself.
void DShowInput::QueueActivate(vek_data_t *settings)
{
	const bool blocking = vek_data_get_bool(settings, "synchronous_activate");
	QueueAction(blocking ? Action::ActivateBlocking : Action::Activate);
	if (!blocking)
		return;
	// A one-time request: left in the settings, it would make the next activation block too.
	vek_data_erase(settings, "synchronous_activate");
	std::unique_lock<std::mutex> lock(activatedMutex);
	// The predicate covers an activation that finishes before the wait begins: `activated` is then
	// already true and no wakeup is needed.
	activatedEvent.wait(lock, [this] { return activated; });
	// Reset under the lock so that the next blocking activation waits for its own result.
	activated = false;
}

// Queues the change without waiting for it and records it in the source's settings, where the
// constructor reads "active" again.
void DShowInput::SetActive(bool active_)
{
	vek_data_t *settings = vek_source_get_settings(source);
	QueueAction(active_ ? Action::Activate : Action::Deactivate);
	vek_data_set_bool(settings, "active", active_);
	active = active_;
	vek_data_release(settings);
}

void *DShowInput::DShowThread(void *param)
{
	os_set_thread_name("dshow-input: DShowThread");
	// COM is initialised per thread, so it is done here, around the whole loop that works on the
	// graph.
	CoInitialize(nullptr);
	static_cast<DShowInput *>(param)->DShowLoop();
	CoUninitialize();
	return nullptr;
}

void DShowInput::DShowLoop()
{
	for (;;) {
		if (sem_wait(&semaphore) != 0) {
			// A signal can interrupt the wait, which is then simply repeated; any other error ends
			// the thread.
			if (errno == EINTR)
				continue;
			return;
		}

		// Stays None when a wake finds the queue empty, and the switch then does nothing.
		Action action = Action::None;
		{
			// Held only while an action is taken out, so other threads can go on queueing during a
			// slow activation.
			std::lock_guard<std::mutex> lock(actionsLock);
			if (!actions.empty()) {
				action = actions.front();
				actions.erase(actions.begin());
			}
		}

		switch (action) {
		case Action::Activate:
		case Action::ActivateBlocking: {
			vek_data_t *settings = vek_source_get_settings(source);
			// On failure the picture is cleared so that no old frame stays on screen.
			if (!Activate(settings))
				ClearVideo();
			vek_data_release(settings);
			if (action == Action::ActivateBlocking) {
				// Reached after failure as well, otherwise the caller in QueueActivate would wait
				// forever.
				std::lock_guard<std::mutex> lock(activatedMutex);
				activated = true;
				activatedEvent.notify_all();
			}
			break;
		}
		case Action::Deactivate:
			device.ResetGraph();
			ClearVideo();
			break;
		case Action::Shutdown:
			// The graph is shut down on this thread, ahead of the CoUninitialize that follows the
			// loop.
			device.ShutdownGraph();
			return;
		case Action::ConfigureVideo:
			// Dialogs go through the queue as well, so they are opened on the thread that handles
			// the graph.
			device.OpenDialog(nullptr, DialogType::ConfigVideo);
			break;
		case Action::ConfigureAudio:
			device.OpenDialog(nullptr, DialogType::ConfigAudio);
			break;
		case Action::ConfigureCrossbar:
			device.OpenDialog(nullptr, DialogType::ConfigCrossbar);
			break;
		case Action::ConfigureCrossbar2:
			device.OpenDialog(nullptr, DialogType::ConfigCrossbar2);
			break;
		default:
			break;
		}
	}
}

/* ------------------------------------------------------------------------ */
/* Streaming threads                                                         */

void DShowInput::OnVideoData(const VideoConfig &config, unsigned char *data, uint64_t size,
			     int64_t startTime, int64_t, int32_t rotation)
{
	// The core is told about rotation just when it changes, not with each sample.
	if (autorotation && rotation != lastRotation) {
		lastRotation = rotation;
		vek_source_set_async_rotation(source, rotation);
	}

	// Compressed formats go to the decoder, which fills the frame itself; what follows is for raw
	// samples.
	switch (config.format) {
	case FormatCode::H264:
		OnEncodedVideoData(AV_CODEC_ID_H264, data, size, startTime);
		return;
	case FormatCode::HEVC:
		OnEncodedVideoData(AV_CODEC_ID_HEVC, data, size, startTime);
		return;
	case FormatCode::MJPEG:
		OnEncodedVideoData(AV_CODEC_ID_MJPEG, data, size, startTime);
		return;
	default:
		break;
	}

	// From 100 ns units to nanoseconds: 333333 becomes 33333300.
	frame.timestamp = (uint64_t)startTime * 100;
	frame.width = (uint32_t)config.cx;
	frame.height = (uint32_t)config.cyAbs;
	frame.format = ConvertVideoFormat(config.format);
	// Assigned afresh for each sample because `frame` is reused and the toggle below would
	// otherwise add up. Bottom-up RGB with the flip setting on ends unflipped, the two cancelling
	// out.
	frame.flip = flip;
	frame.flags = VEK_SOURCE_FRAME_LINEAR_ALPHA;

	/* bottom-up RGB unless the height was given negative */
	if ((config.format == FormatCode::XRGB || config.format == FormatCode::ARGB) &&
	    !config.cyFlip)
		frame.flip = !frame.flip;

	// A sample too short for its planes, or in a format without a layout, is dropped without a log
	// line.
	if (!LayoutRawFrame(config.format, config.cx, config.cyAbs, data, size, frame))
		return;
	vek_source_output_video2(source, &frame);
}

void DShowInput::OnEncodedVideoData(enum AVCodecID id, unsigned char *data, uint64_t size,
				    int64_t startTime)
{
	// A decoder fits one codec and one hardware setting; when either changes, it is freed here and
	// made anew below.
	if (ffmpeg_decode_valid(&videoDecoder) &&
	    (videoDecoder.codec->id != id || videoDecoder.hw != hwDecode))
		ffmpeg_decode_free(&videoDecoder);

	if (!ffmpeg_decode_valid(&videoDecoder)) {
		// After a failure the decoder stays invalid, so the next sample tries again.
		if (ffmpeg_decode_init(&videoDecoder, id, hwDecode) < 0) {
			blog(LOG_WARNING, "Could not initialize video decoder");
			return;
		}
	}

	bool got_output;
	// Passed by pointer and read back below, so the frame is stamped with the time the decoder
	// reports.
	long long ts = startTime;
	if (!ffmpeg_decode_video(&videoDecoder, data, (size_t)size, &ts, frame.range, &frame,
				 &got_output)) {
		blog(LOG_WARNING, "Error decoding video");
		return;
	}
	// No output is not an error: a decoder may need more data before it gives a picture.
	if (got_output) {
		frame.timestamp = (uint64_t)ts * 100;
		if (flip)
			frame.flip = !frame.flip;
		vek_source_output_video2(source, &frame);
	}
}

// Compressed audio is decoded first; the rest is output directly, provided LayoutRawAudio knows
// its sample format and channel count.
void DShowInput::OnAudioData(const AudioConfig &config, unsigned char *data, uint64_t size,
			     int64_t startTime, int64_t)
{
	switch (config.format) {
	case AudioFormatCode::Aac:
		OnEncodedAudioData(AV_CODEC_ID_AAC, data, size, startTime);
		return;
	case AudioFormatCode::Ac3:
		OnEncodedAudioData(AV_CODEC_ID_AC3, data, size, startTime);
		return;
	case AudioFormatCode::MpegAudio:
		OnEncodedAudioData(AV_CODEC_ID_MP2, data, size, startTime);
		return;
	default:
		break;
	}

	if (LayoutRawAudio(config.format, config.channels, config.sampleRate, data, size, startTime,
			   audio))
		vek_source_output_audio(source, &audio);
}

void DShowInput::OnEncodedAudioData(enum AVCodecID id, unsigned char *data, uint64_t size,
				    int64_t startTime)
{
	if (!ffmpeg_decode_valid(&audioDecoder)) {
		// Made at the first compressed packet. If that fails, this packet is lost and the next one
		// tries again.
		if (ffmpeg_decode_init(&audioDecoder, id, false) < 0) {
			blog(LOG_WARNING, "Could not initialize audio decoder");
			return;
		}
	}

	if (!DecodeAudioBlocks(
		&audioDecoder, data, (size_t)size, startTime, audio,
		[this](const vek_source_audio &block) { vek_source_output_audio(source, &block); }))
		blog(LOG_WARNING, "Error decoding audio");
}

// Called back by the library. It merely queues an activation, so the graph is rebuilt by the
// device thread and not from inside the callback.
void DShowInput::OnReactivate()
{
	SetActive(true);
}

/* ------------------------------------------------------------------------ */
/* Device thread                                                             */

bool DShowInput::UpdateVideoConfig(vek_data_t *settings)
{
	const char *name = vek_source_get_name(source);
	const char *id = vek_data_get_string(settings, "video_device_id");
	deactivateWhenNotShowing = vek_data_get_bool(settings, "deactivate_when_not_showing");
	flip = vek_data_get_bool(settings, "flip_vertically");
	autorotation = vek_data_get_bool(settings, "autorotation");
	hwDecode = vek_data_get_bool(settings, "hw_decode");

	DeviceId decoded;
	if (!DecodeDeviceId(decoded, id)) {
		blog(LOG_WARNING, "%s: DecodeDeviceId failed", name);
		return false;
	}

	PropertiesData data;
	// Enumerated anew each time, so a device that has gone is noticed and the interval is matched
	// against current capabilities.
	Device::EnumVideoDevices(data.devices);
	VideoDeviceEntry dev;
	if (!data.GetDevice(dev, id)) {
		blog(LOG_WARNING, "%s: data.GetDevice failed", name);
		return false;
	}

	// 0 takes the device's default configuration, 1 the custom resolution and rate.
	const int resType = (int)vek_data_get_int(settings, "res_type");
	VideoRequest request;
	if (resType == 1 && !ReadVideoRequest(settings, dev, name, request))
		return false;

	videoConfig.name = decoded.name;
	videoConfig.path = decoded.path;
	videoConfig.useDefaultConfig = resType == 0;
	videoConfig.cx = request.cx;
	// A negative height marks a flipped picture: -1080 is stored as 1080 with cyFlip set.
	videoConfig.cyAbs = request.cy < 0 ? -request.cy : request.cy;
	videoConfig.cyFlip = request.cy < 0;
	videoConfig.frameInterval = request.interval;
	videoConfig.internalFormat = request.format;
	// These two are read by UpdateAudioConfig, which therefore has to run after this method.
	deviceHasAudio = dev.audioAvailable;
	deviceHasSeparateAudioFilter = dev.audioFromSeparateFilter;
	// The callbacks hold a bare `this`, which is why the destructor shuts the graph down and joins
	// the thread before the members go.
	videoConfig.callback = [this](const VideoConfig &config, unsigned char *d, uint64_t size,
				      int64_t start, int64_t end, int32_t rotation) {
		OnVideoData(config, d, size, start, end, rotation);
	};
	videoConfig.reactivateCallback = [this]() { OnReactivate(); };
	// Asks for delivery in the device's own format, which decides in OnVideoData whether samples
	// are decoded.
	videoConfig.format = videoConfig.internalFormat;

	if (!device.SetVideoConfig(&videoConfig)) {
		blog(LOG_WARNING, "%s: device.SetVideoConfig failed", name);
		return false;
	}

	// Reads the name and format in `videoConfig`, so it follows their setup; the log below in turn
	// reads the buffering state set here.
	SetupBuffering(settings);
	vek_source_set_async_decoupled(source, ContainsNoCase(Utf8(videoConfig.name), "GV-USB2"));

	LogVideoSettings(name, videoConfig, vek_source_async_unbuffered(source), hwDecode);
	return true;
}

// 0 decides by format and device name, 1 turns buffering on, any other value turns it off.
void DShowInput::SetupBuffering(vek_data_t *settings)
{
	const int buffering = (int)vek_data_get_int(settings, "buffering");
	bool useBuffering;
	if (buffering == 0) {
		const std::string name = Utf8(videoConfig.name);
		// Depends on the order of FormatCode: formats declared after MJPEG are buffered, so
		// inserting a new one there changes the outcome. By name, "elgato" devices are buffered
		// too, except those also containing "facecam".
		useBuffering =
		    videoConfig.format > FormatCode::MJPEG ||
		    (ContainsNoCase(name, "elgato") && !ContainsNoCase(name, "facecam")) ||
		    ContainsNoCase(name, "stream engine");
	} else {
		useBuffering = buffering == 1;
	}
	vek_source_set_async_unbuffered(source, !useBuffering);
}

// Chooses the audio origin: a custom device first, else the video device's separate audio filter,
// else the video device itself. False does not stop the video, as Activate goes on without audio.
bool DShowInput::UpdateAudioConfig(vek_data_t *settings)
{
	if (vek_data_get_bool(settings, "use_custom_audio_device")) {
		DeviceId id;
		if (!DecodeDeviceId(id, vek_data_get_string(settings, "audio_device_id")))
			return false;
		audioConfig.name = id.name;
		audioConfig.path = id.path;
		audioConfig.useVideoDevice = false;
		audioConfig.useSeparateAudioFilter = deviceHasSeparateAudioFilter;
	} else if (!deviceHasAudio) {
		// Having no audio at all counts as success, and no audio configuration is set.
		return true;
	} else if (deviceHasSeparateAudioFilter) {
		audioConfig.useVideoDevice = false;
		audioConfig.useSeparateAudioFilter = true;
	} else {
		audioConfig.useVideoDevice = true;
		audioConfig.useSeparateAudioFilter = false;
	}

	audioConfig.callback = [this](const AudioConfig &config, unsigned char *d, uint64_t size,
				      int64_t start,
				      int64_t end) { OnAudioData(config, d, size, start, end); };
	audioConfig.mode = (AudioMode)vek_data_get_int(settings, "audio_output_mode");

	if (!device.SetAudioConfig(&audioConfig))
		return false;

	blog(LOG_INFO, "\tusing video device audio: %s", audioConfig.useVideoDevice ? "yes" : "no");
	if (!audioConfig.useVideoDevice) {
		if (audioConfig.useSeparateAudioFilter)
			blog(LOG_INFO, "\tseparate audio filter");
		else
			blog(LOG_INFO, "\taudio device: %s", Utf8(audioConfig.name).c_str());
	}
	// Stays empty for a mode outside the three below, so the log line always has a valid string.
	const char *mode = "";
	switch (audioConfig.mode) {
	case AudioMode::Capture:
		mode = "Capture";
		break;
	case AudioMode::DirectSound:
		mode = "DirectSound";
		break;
	case AudioMode::WaveOut:
		mode = "WaveOut";
		break;
	}
	blog(LOG_INFO, "\tsample rate: %d\n\tchannels: %d\n\taudio type: %s",
	     audioConfig.sampleRate, audioConfig.channels, mode);
	return true;
}

// The order matters: the old graph is reset first, video is configured before audio, and filters
// are connected once both are set. Any false return makes DShowLoop clear the picture.
bool DShowInput::Activate(vek_data_t *settings)
{
	const char *name = vek_source_get_name(source);
	if (!device.ResetGraph())
		return false;

	if (!UpdateVideoConfig(settings)) {
		blog(LOG_WARNING, "%s: Video configuration failed", name);
		return false;
	}
	if (!UpdateAudioConfig(settings))
		blog(LOG_WARNING, "%s: Audio configuration failed, ignoring audio", name);

	if (!device.ConnectFilters())
		return false;
	if (device.Start() != Result::Success)
		return false;

	// Names are compared without regard to case. An unknown colour space means PQ for P010 and the
	// core's default otherwise; an unknown range means the default range.
	const char *space = vek_data_get_string(settings, "color_space");
	const char *range = vek_data_get_string(settings, "color_range");
	enum video_colorspace cs;
	if (strcasecmp(space, "709") == 0)
		cs = VIDEO_CS_709;
	else if (strcasecmp(space, "601") == 0)
		cs = VIDEO_CS_601;
	else if (strcasecmp(space, "2100PQ") == 0)
		cs = VIDEO_CS_2100_PQ;
	else if (strcasecmp(space, "2100HLG") == 0)
		cs = VIDEO_CS_2100_HLG;
	else
		cs = videoConfig.format == FormatCode::P010 ? VIDEO_CS_2100_PQ : VIDEO_CS_DEFAULT;

	frame.range = strcasecmp(range, "full") == 0      ? VIDEO_RANGE_FULL
		      : strcasecmp(range, "partial") == 0 ? VIDEO_RANGE_PARTIAL
							  : VIDEO_RANGE_DEFAULT;
	// The transfer curve follows from the chosen colour space, with sRGB for all but the two HDR
	// ones.
	frame.trc = (uint8_t)(cs == VIDEO_CS_2100_PQ    ? VIDEO_TRC_PQ
			      : cs == VIDEO_CS_2100_HLG ? VIDEO_TRC_HLG
							: VIDEO_TRC_SRGB);

	const enum video_format format = ConvertVideoFormat(videoConfig.format);
	// Fills the matrix and range limits kept in `frame`. A failure is logged, but the device is
	// already running and the activation still counts as successful.
	if (!video_format_get_parameters_for_format(cs, frame.range, format, frame.color_matrix,
						    frame.color_range_min, frame.color_range_max))
		blog(LOG_ERROR, "Failed to get video format parameters for video format %u",
		     (unsigned)format);
	return true;
}

// Name and path must both match, since two cards of the same model can share a name. On false
// `device` is not written.
bool PropertiesData::GetDevice(VideoDeviceEntry &device, const char *encodedId) const
{
	DeviceId id;
	if (!DecodeDeviceId(id, encodedId))
		return false;
	for (const auto &d : devices) {
		if (d.name == id.name && d.path == id.path) {
			device = d;
			return true;
		}
	}
	return false;
}

} // namespace dshow_input
