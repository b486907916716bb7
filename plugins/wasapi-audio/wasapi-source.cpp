/*
 * Opens an audio stream, hands its packets to the core and closes it for reopening when it fails
 * or its target changes. TryInitialize copies the parameters and OpenStream turns them into a
 * running client, which ProcessCaptureData drains on wake-ups. Two drivers share these steps: the
 * loop in CaptureThread, or StartCapture and OnSampleReady as work-queue items. Either driver
 * closes a lost stream and sets reconnectSignal; ReconnectThread then waits out reconnectDuration
 * and starts the next opening. On stop the capture side answers with idleSignal, which the
 * destructor waits for.
 */
#include "wasapi-source.h"

#include <util/base.h>
#include <util/bmem.h>
#include <util/platform.h>
#include <util/threading.h>
#include <vek.h>

#include <strings.h>

#include <algorithm>
#include <iterator>

namespace wasapi
{

// Milliseconds, copied into reconnectDuration at each failure, so a new value applies from the
// next failure on.
std::atomic<uint32_t> reconnect_delay_ms{3000};
std::atomic<bool> use_work_queue{false};

namespace
{

constexpr int64_t buffer_duration = 50000000; /* 5 s in 100 ns units */
constexpr const char *process_device_name = "[VIRTUAL_AUDIO_DEVICE_PROCESS_LOOPBACK]";

// The speaker mask decides first, and the channel count is the fallback. An extensible stereo
// format with mask 0x3 matches no case, for example, and gets its layout from by_count[2].
speaker_layout layout_of(const MixFormat &format)
{
	if (format.extensible) {
		switch (format.channel_mask) {
		case 0xB:
			return SPEAKERS_2POINT1;
		case 0x107:
			return SPEAKERS_4POINT0;
		case 0x10F:
			return SPEAKERS_4POINT1;
		case 0x60F:
			return SPEAKERS_5POINT1;
		case 0x63F:
			return SPEAKERS_7POINT1;
		default:
			break;
		}
	}
	/* by count; a count no layout has is unknown */
	static const speaker_layout by_count[] = {
	    SPEAKERS_UNKNOWN, SPEAKERS_MONO,    SPEAKERS_STEREO,
	    SPEAKERS_2POINT1, SPEAKERS_4POINT0, SPEAKERS_4POINT1,
	    SPEAKERS_5POINT1, SPEAKERS_UNKNOWN, SPEAKERS_7POINT1};
	return format.channels < std::size(by_count) ? by_count[format.channels] : SPEAKERS_UNKNOWN;
}

// Zero means "not a layout we can deliver"; CreateAudioClient relies on that to detect formats it
// has to reduce.
uint32_t channels_of(speaker_layout layout)
{
	switch (layout) {
	case SPEAKERS_MONO:
	case SPEAKERS_STEREO:
	case SPEAKERS_2POINT1:
	case SPEAKERS_4POINT0:
	case SPEAKERS_4POINT1:
	case SPEAKERS_5POINT1:
	case SPEAKERS_7POINT1:
		return get_audio_channels(layout);
	default:
		return 0;
	}
}

// For the five masks that layout_of lists this is the exact inverse, so a change to one switch
// needs the same change in the other.
uint32_t mask_of(speaker_layout layout)
{
	switch (layout) {
	case SPEAKERS_STEREO:
		return 0x3;
	case SPEAKERS_2POINT1:
		return 0xB;
	case SPEAKERS_4POINT0:
		return 0x107;
	case SPEAKERS_4POINT1:
		return 0x10F;
	case SPEAKERS_5POINT1:
		return 0x60F;
	case SPEAKERS_7POINT1:
		return 0x63F;
	default:
		return (uint32_t)layout;
	}
}

/* The widest layout with no more channels than the device has: the server
 * remixes the device's channels into it. */
speaker_layout nearest_layout(uint32_t channels)
{
	static const speaker_layout widest_first[] = {
	    SPEAKERS_7POINT1, SPEAKERS_5POINT1, SPEAKERS_4POINT1, SPEAKERS_4POINT0,
	    SPEAKERS_2POINT1, SPEAKERS_STEREO,  SPEAKERS_MONO};
	// The list must stay sorted from wide to narrow, since the first fit wins: 7 channels skip the
	// 8-channel layout and give SPEAKERS_5POINT1. Zero channels fit nothing and end at mono.
	for (speaker_layout layout : widest_first)
		if (channels_of(layout) <= channels)
			return layout;
	return SPEAKERS_MONO;
}

} // namespace

void WASAPINotify::OnDefaultDeviceChanged(Flow flow, Role role, const char *id)
{
	source_->SetDefaultDevice(flow, role, id);
}

void CallbackStartCapture::Invoke()
{
	source_->StartCapture();
}

void CallbackSampleReady::Invoke()
{
	source_->OnSampleReady();
}

// Leaves the stream alone and only sets receiveSignal, so that the waiting sampleReady item runs
// and OnSampleReady does the restart. Closing and reopening thus stay in one place.
void CallbackRestart::Invoke()
{
	source_->RequestRestartWake();
}

/* ------------------------------------------------------------------------- */

WASAPISource::WASAPISource(vek_data_t *settings, vek_source_t *source_, SourceType type)
    : source(source_), sourceType(type)
{
	params = ReadParams(settings);
	// These two flags are also kept as atomics so that the capture and notification threads can
	// read them without taking params_mutex.
	useDeviceTiming = params.use_device_timing;
	isDefaultDevice = params.is_default_device;
	LogParams(params);

	struct {
		Event *event;
		const char *error;
	} events[] = {
	    {&idleSignal, "Could not create idle signal"},
	    {&stopSignal, "Could not create stop signal"},
	    {&receiveSignal, "Could not create receive signal"},
	    {&restartSignal, "Could not create restart signal"},
	    {&reconnectExitSignal, "Could not create reconnect exit signal"},
	    {&exitSignal, "Could not create exit signal"},
	    {&initSignal, "Could not create init signal"},
	    {&reconnectSignal, "Could not create reconnect signal"},
	};
	// Checked before any callback or thread exists, so a throw here only has to destroy the
	// members, and each Event closes its own descriptor.
	for (const auto &e : events)
		if (!e.event->valid())
			throw e.error;

	notify = std::make_unique<WASAPINotify>(this);
	enumerator = std::make_unique<Enumerator>();
	hr_t hr = enumerator->RegisterEndpointNotificationCallback(notify.get());
	if (failed(hr))
		throw HRError{"Failed to register endpoint callback", hr};

	if (use_work_queue.load()) {
		// If the queue cannot be locked, rtwq_supported stays false and the source falls back to a
		// capture thread of its own.
		if (work_queue_lock(&queue_id)) {
			rtwq_supported = true;
			startCapture.SetQueueId(queue_id);
			sampleReady.SetQueueId(queue_id);
			restart.SetQueueId(queue_id);
		} else {
			blog(LOG_ERROR, "RTWQ setup failed: %s (0x%08X)",
			     "RtwqLockSharedWorkQueue failed", (unsigned)hr_fail);
		}
	}

	if (rtwq_supported) {
		work_queue_put(queue_id, &startCapture);
	} else {
		try {
			captureThread = std::thread(&WASAPISource::CaptureThread, this);
		} catch (...) {
			// A constructor that throws never gets its destructor run, so the callback, which
			// points at this object, has to be unregistered by hand.
			enumerator->UnregisterEndpointNotificationCallback(notify.get());
			throw "Failed to create capture thread";
		}
		// The new thread starts in its idle wait; this makes it attempt the first opening without
		// the reconnect thread.
		initSignal.set();
	}
}

WASAPISource *CreateWASAPISource(vek_data_t *settings, vek_source_t *source, SourceType type)
{
	try {
		// When the constructor throws, the language destroys the finished members and frees the
		// memory, so the handlers only have to log.
		return new WASAPISource(settings, source, type);
	} catch (const HRError &error) {
		blog(LOG_ERROR, "[CreateWASAPISource] %s", error.str);
	} catch (const char *error) {
		blog(LOG_ERROR, "[CreateWASAPISource] %s", error);
	} catch (...) {
		blog(LOG_ERROR, "[CreateWASAPISource] %s", "out of memory");
	}
	return nullptr;
}

WASAPISource::~WASAPISource()
{
	enumerator->UnregisterEndpointNotificationCallback(notify.get());
	// Stays set for the rest of the object's life: it ends the capture wait, cuts short a
	// reconnect delay and makes StartCapture answer with idleSignal.
	stopSignal.set();
	blog(LOG_INFO, "WASAPI: Device '%s' Terminated", DeviceName().c_str());

	// In queue mode nothing waits on stopSignal itself. This wakes the sampleReady item, and
	// OnSampleReady then sees the stop.
	if (rtwq_supported)
		receiveSignal.set();

	// With a reconnect thread running, a pending reconnect is passed back to the capture side,
	// which sees the stop and sets idleSignal. Without one, a queue-mode source whose stream was
	// lost has nobody to pass the request on, so reconnectSignal also counts as proof that capture
	// has ended.
	if (reconnectThread.joinable()) {
		wait_one(&idleSignal, wait_infinite);
	} else {
		Event *either[] = {&reconnectSignal, &idleSignal};
		wait_any(either, 2, wait_infinite);
	}

	exitSignal.set();
	if (reconnectThread.joinable()) {
		// The reconnect thread must be joined before the queue is cancelled, because it can still
		// put startCapture on it.
		reconnectExitSignal.set();
		reconnectThread.join();
	}

	if (rtwq_supported) {
		/* no item of ours may run or wait once the events close */
		work_queue_cancel(this);
		work_queue_unlock(queue_id);
	} else if (captureThread.joinable()) {
		captureThread.join();
	}

	CloseStream();
}

std::string WASAPISource::DeviceName() const
{
	std::lock_guard lock(name_mutex);
	return device_name;
}

void WASAPISource::SetDeviceName(const std::string &name)
{
	std::lock_guard lock(name_mutex);
	device_name = name;
}

std::string WASAPISource::SourceName() const
{
	const char *name = vek_source_get_name(source);
	return name ? name : "";
}

/* ------------------------------------------------------------------------- */
/* Settings */

wasapi_update_params WASAPISource::ReadParams(vek_data_t *settings) const
{
	wasapi_update_params p;
	const char *id = vek_data_get_string(settings, "device_id");
	p.device_id = id ? id : "";
	p.use_device_timing = vek_data_get_bool(settings, "use_device_timing");
	// The comparison ignores case, so "Default" selects the default device too.
	p.is_default_device = strcasecmp(p.device_id.c_str(), "default") == 0;
	p.priority = (int)vek_data_get_int(settings, "priority");
	if (sourceType != SourceType::Input) {
		char *window_class = nullptr, *title = nullptr, *exe = nullptr;
		ms_build_window_strings(vek_data_get_string(settings, "window"), &window_class,
					&title, &exe);
		p.window_class = window_class ? window_class : "";
		p.title = title ? title : "";
		p.executable = exe ? exe : "";
		bfree(window_class);
		bfree(title);
		bfree(exe);
	}
	return p;
}

void WASAPISource::LogParams(const wasapi_update_params &p) const
{
	const std::string name = SourceName();
	if (sourceType == SourceType::ProcessOutput)
		blog(LOG_INFO,
		     "[wasapi-audio: '%s'] update settings:\n\texecutable: %s\n\ttitle: "
		     "%s\n\tclass: "
		     "%s\n\tpriority: %d",
		     name.c_str(), p.executable.c_str(), p.title.c_str(), p.window_class.c_str(),
		     p.priority);
	else
		blog(LOG_INFO,
		     "[wasapi-audio: '%s'] update settings:\n\tdevice id: %s\n\tuse device timing: "
		     "%d",
		     name.c_str(), p.device_id.c_str(), (int)p.use_device_timing);
}

// Stores the new parameters and asks for a reopening only if the target changed. A change of
// device timing alone needs none, because ProcessCaptureData reads that flag for each packet.
void WASAPISource::UpdateParams(const wasapi_update_params &p, bool log)
{
	bool retarget;
	{
		std::lock_guard lock(params_mutex);
		if (sourceType == SourceType::ProcessOutput)
			retarget = p.priority != params.priority ||
				   p.window_class != params.window_class ||
				   p.title != params.title || p.executable != params.executable;
		else
			retarget = p.device_id != params.device_id;
		params = p;
	}
	useDeviceTiming.exchange(p.use_device_timing);
	isDefaultDevice.exchange(p.is_default_device);
	if (log)
		LogParams(p);
	// Set after params is written, so the opening that follows copies the new values.
	if (retarget)
		restartSignal.set();
}

void WASAPISource::ApplySettings(vek_data_t *settings)
{
	UpdateParams(ReadParams(settings), true);
}

void WASAPISource::SetSettings(vek_data_t *settings)
{
	UpdateParams(ReadParams(settings), false);
}

void WASAPISource::SetDefaultDevice(Flow flow, Role role, const char *id)
{
	if (!isDefaultDevice.load())
		return;
	// Flow and role must match what OpenStream asks GetDefaultAudioEndpoint for; otherwise the
	// source would react to changes of a default it does not capture.
	const Flow expected_flow = sourceType == SourceType::Input ? Flow::capture : Flow::render;
	const Role expected_role =
	    sourceType == SourceType::Input ? Role::communications : Role::console;
	if (flow != expected_flow || role != expected_role)
		return;
	// A null id is treated as an empty one. A notice repeating the stored id is dropped, so the
	// stream is not reopened for nothing, while the first notice that names a device does restart
	// it.
	if (id ? default_id == id : default_id.empty())
		return;
	default_id = id ? id : "";
	blog(LOG_INFO, "WASAPI: Default %s device changed",
	     sourceType == SourceType::Input ? "input" : "output");
	restartSignal.set();
}

/* ------------------------------------------------------------------------- */
/* Activation and the reconnect thread */

void WASAPISource::Activate()
{
	if (reconnectThread.joinable())
		return;
	// Deactivate leaves this manual-reset event set; without the reset a new thread would return
	// at its first wait.
	reconnectExitSignal.reset();
	try {
		reconnectThread = std::thread(&WASAPISource::ReconnectThread, this);
	} catch (...) {
		blog(LOG_ERROR, "[WASAPISource::Activate] Failed to start reconnect thread");
	}
}

// Stops only the reconnecting; an open stream keeps capturing. If that stream ends meanwhile,
// reconnectSignal stays set and the thread started by the next Activate picks it up.
void WASAPISource::Deactivate()
{
	if (!reconnectThread.joinable())
		return;
	reconnectExitSignal.set();
	reconnectThread.join();
}

void WASAPISource::ReconnectThread()
{
	os_set_thread_name("wasapi-audio: reconnect thread");
	for (;;) {
		Event *wait_set[] = {&reconnectExitSignal, &reconnectSignal};
		const int index = wait_any(wait_set, 2, wait_infinite);
		// Covers a failed wait as well as the exit signal. If both events are set, exit wins by
		// its lower index.
		if (index != 1)
			return;
		const uint32_t duration = reconnectDuration.load();
		// Zero marks a requested restart, which reopens at once. The result of the delay wait is
		// ignored on purpose: even when cut short by a stop, the capture side must be woken below,
		// since it is the one to set idleSignal.
		if (duration != 0) {
			Event *delay_set[] = {&reconnectExitSignal, &stopSignal};
			wait_any(delay_set, 2, duration);
		}
		if (rtwq_supported)
			work_queue_put(queue_id, &startCapture);
		else
			initSignal.set();
	}
}

/* ------------------------------------------------------------------------- */
/* Opening a stream */

void WASAPISource::CreateAudioClient(const Endpoint *endpoint, const wasapi_update_params &)
{
	hr_t hr;
	MixFormat mix;
	// Loopback of an application has no device mix format to ask for, so the client is activated
	// with the core's own rate and layout.
	if (sourceType == SourceType::ProcessOutput) {
		struct vek_audio_info oai = {};
		vek_get_audio_info(&oai);
		mix.extensible = true;
		mix.channels = channels_of(oai.speakers);
		mix.rate = oai.samples_per_sec;
		mix.channel_mask = mask_of(oai.speakers);
		hr = enumerator->ActivateProcessLoopback(process_id, mix, &client);
		if (failed(hr))
			throw HRError{"Failed to get activate audio client", hr};
	} else {
		hr = enumerator->Activate(*endpoint, &client);
		if (failed(hr))
			throw HRError{"Failed to activate client context", hr};
		hr = client->GetMixFormat(&mix);
		if (failed(hr))
			throw HRError{"Failed to get mix format", hr};
	}

	speakers = layout_of(mix);
	if (mix.extensible && mix.channel_mask == 0 && mix.channels) {
		/* channels without speaker positions (aux) cannot be remixed
		 * into a layout: the first ones are taken as they are */
		const uint32_t taken = std::min<uint32_t>(mix.channels, 8);
		// With 12 channels, taken is 8 and the layout becomes SPEAKERS_7POINT1; with 3 it is
		// SPEAKERS_2POINT1. The mask stays 0 here, unlike in the branch below.
		speakers = nearest_layout(taken);
		blog(LOG_INFO,
		     "[WASAPISource::CreateAudioClient] '%s': %u channels without speaker "
		     "positions, the first %u captured",
		     DeviceName().c_str(), mix.channels, channels_of(speakers));
		mix.channels = channels_of(speakers);
	} else if (mix.channels && !channels_of(speakers)) {
		/* a count no layout has (7, 9 and more channels) would be
		 * captured and then dropped by the core as silence */
		speakers = nearest_layout(mix.channels);
		blog(LOG_INFO, "[WASAPISource::CreateAudioClient] %u channels captured as %u",
		     mix.channels, channels_of(speakers));
		// For 7 channels layout_of gives unknown, nearest_layout gives SPEAKERS_5POINT1, and the
		// stream is requested with 6 channels and mask 0x60F. The log call comes first because it
		// still needs the original count.
		mix.extensible = true;
		mix.channels = channels_of(speakers);
		mix.channel_mask = mask_of(speakers);
	}
	format = AUDIO_FORMAT_FLOAT;
	sampleRate = mix.rate;

	uint32_t flags = stream_flag_event_callback;
	if (sourceType != SourceType::Input)
		flags |= stream_flag_loopback;
	hr = client->Initialize(flags, buffer_duration, mix);
	if (failed(hr))
		throw HRError{"Failed to initialize audio client", hr};
}

void WASAPISource::StartCaptureClient()
{
	// The event has to be attached before Start, as the client was initialized for event-driven
	// capture.
	hr_t hr = client->SetEventHandle(&receiveSignal);
	if (failed(hr))
		throw HRError{"Failed to set event handle", hr};
	hr = client->Start();
	if (failed(hr))
		throw HRError{"Failed to start capture client", hr};
	// A borrowed pointer into client, set only once the stream runs. It has to be cleared whenever
	// client is reset.
	capture = client.get();
}

void WASAPISource::OpenStream(const wasapi_update_params &p)
{
	Endpoint endpoint;
	if (sourceType == SourceType::ProcessOutput) {
		SetDeviceName(process_device_name);
		/* no window chosen must not match windows that lack a class */
		if (p.window_class.empty() && p.title.empty() && p.executable.empty())
			throw "Failed to find window";
		hwnd =
		    ms_find_window(MS_INCLUDE_MINIMIZED, (ms_window_priority)p.priority,
				   p.window_class.c_str(), p.title.c_str(), p.executable.c_str());
		if (!hwnd)
			throw "Failed to find window";
		// Kept after the opening, because ProcessCaptureData uses it on each pass to check that
		// the window still exists.
		window_probe = std::make_unique<WindowProbe>();
		if (!window_probe->process_id(hwnd, &process_id)) {
			hwnd = 0;
			throw "Failed to get process id of window";
		}
	} else {
		hr_t hr;
		if (p.is_default_device) {
			hr = enumerator->GetDefaultAudioEndpoint(
			    sourceType == SourceType::Input ? Flow::capture : Flow::render,
			    sourceType == SourceType::Input ? Role::communications : Role::console,
			    &endpoint);
			if (failed(hr))
				throw HRError{"Failed GetDefaultAudioEndpoint", hr};
		} else {
			hr = enumerator->GetDevice(p.device_id.c_str(), &endpoint);
			if (failed(hr))
				throw HRError{"Failed to enumerate device", hr};
		}
		SetDeviceName(endpoint.name);
	}

	// Drops a wake-up left over from the previous stream, before the new client is given the
	// event.
	receiveSignal.reset();
	CreateAudioClient(&endpoint, p);
	if (sourceType == SourceType::DeviceOutput)
		PrimeRenderSilence();
	try {
		StartCaptureClient();
	} catch (...) {
		client.reset();
		throw;
	}

	// The first item runs OnSampleReady when data arrives, and the second turns a restart request
	// into the same wake-up. OnSampleReady has to queue sampleReady again after each pass.
	if (rtwq_supported) {
		if (!work_queue_put_waiting(queue_id, &receiveSignal, &sampleReady) ||
		    !work_queue_put_waiting(queue_id, &restartSignal, &restart)) {
			capture = nullptr;
			client.reset();
			throw HRError{"RtwqPutWaitingWorkItem failed", hr_fail};
		}
	}

	blog(LOG_INFO, "WASAPI: Device '%s' [%u Hz] initialized", device_name.c_str(), sampleRate);
}

bool WASAPISource::TryInitialize()
{
	wasapi_update_params p;
	{
		// Copied so that the lock is not held while the device opens; an update from the core's
		// thread need not wait for that.
		std::lock_guard lock(params_mutex);
		p = params;
	}
	try {
		OpenStream(p);
		retryLogged = false;
		/* the device came (back): a list showing it gone is out of date */
		if (previouslyFailed.exchange(false))
			vek_source_update_properties(source);
		return true;
	} catch (const HRError &error) {
		// Only the first failure in a row is logged; previouslyFailed is cleared by the next
		// successful opening.
		if (!previouslyFailed) {
			const std::string &name = device_name.empty() ? p.device_id : device_name;
			blog(LOG_WARNING, "[WASAPISource::TryInitialize]:[%s] %s: %lX",
			     name.c_str(), error.str, (unsigned long)(uint32_t)error.hr);
		}
	} catch (const char *error) {
		if (!previouslyFailed) {
			const std::string &name = device_name.empty() ? p.device_id : device_name;
			blog(LOG_WARNING, "[WASAPISource::TryInitialize]:[%s] %s", name.c_str(),
			     error);
		}
	}
	capture = nullptr;
	client.reset();
	previouslyFailed = true;
	return false;
}

// Does no harm when nothing is open, so the destructor can call it after the capture side has
// already done so.
void WASAPISource::CloseStream()
{
	if (client)
		client->Stop();
	capture = nullptr;
	client.reset();
	window_probe.reset();
}

void WASAPISource::LogFailedToStart()
{
	// Zero means a first attempt or a requested restart. The assignment at the end makes the
	// duration nonzero, so with the default of 3000 the retries that follow are delayed and skip
	// this line.
	if (reconnectDuration.load() == 0) {
		std::string id;
		{
			std::lock_guard lock(params_mutex);
			id = params.device_id;
		}
		blog(LOG_INFO, "WASAPI: Device '%s' failed to start (source: %s)", id.c_str(),
		     SourceName().c_str());
	}
	reconnectDuration = reconnect_delay_ms.load();
}

void WASAPISource::LogInvalidated()
{
	/* once for a run of retries, which go on every few seconds */
	if (retryLogged.exchange(true))
		return;
	std::string name = DeviceName();
	if (name.empty()) {
		std::lock_guard lock(params_mutex);
		name = params.device_id;
	}
	blog(LOG_INFO, "Device '%s' invalidated.  Retrying (source: %s)", name.c_str(),
	     SourceName().c_str());
}

/* ------------------------------------------------------------------------- */
/* Capturing */

bool WASAPISource::CaptureFailed(const char *call, hr_t hr)
{
	/* a lost device says so in the "invalidated" line alone */
	if (hr != hr_device_invalidated)
		blog(LOG_WARNING, "[WASAPISource::ProcessCaptureData] capture->%s failed: %lX",
		     call, (unsigned long)(uint32_t)hr);
	// Always false, so ProcessCaptureData can return this call directly as its own failure.
	return false;
}

// Returns true once the client has no more packets and false when the stream must be closed. It
// has to drain everything, because several sets of receiveSignal before one wait collapse into a
// single wake-up.
bool WASAPISource::ProcessCaptureData()
{
	// Failing here leads to a reconnect, whose OpenStream searches for a matching window again.
	if (sourceType == SourceType::ProcessOutput && !window_probe->exists(hwnd)) {
		blog(LOG_WARNING, "[WASAPISource::ProcessCaptureData] window disappeared");
		return false;
	}

	for (;;) {
		uint32_t size = 0;
		hr_t hr = capture->GetNextPacketSize(&size);
		if (failed(hr))
			return CaptureFailed("GetNextPacketSize", hr);
		if (size == 0)
			return true;

		uint8_t *buffer = nullptr;
		uint32_t frames = 0, flags = 0;
		uint64_t pos = 0, qpc = 0;
		hr = capture->GetBuffer(&buffer, &frames, &flags, &pos, &qpc);
		if (failed(hr))
			return CaptureFailed("GetBuffer", hr);

		struct vek_source_audio data = {};
		data.data[0] = buffer;
		data.frames = frames;
		data.speakers = speakers;
		data.format = format;
		data.samples_per_sec = sampleRate;
		/* the client's position follows the sample count from when the
		 * stream's first frame was captured; an application's stream
		 * always uses it, as a count of its own from zero put what it
		 * played after a pause in the past */
		if (sourceType == SourceType::ProcessOutput || useDeviceTiming.load()) {
			// The client reports 100 ns units and the core takes nanoseconds: 50000000 becomes
			// 5000000000, which is 5 s.
			data.timestamp = qpc * 100;
		} else {
			// Dates the packet back to its first frame: 480 frames at 48000 Hz give 480 *
			// 1000000000 / 48000 = 10000000 ns, so 10 ms before now. The cast comes first because
			// the product does not fit in 32 bits.
			data.timestamp =
			    os_gettime_ns() - (uint64_t)frames * 1000000000u / sampleRate;
		}
		vek_source_output_audio(source, &data);
		// Must follow the output call, since data.data[0] points into the buffer that is given
		// back here.
		capture->ReleaseBuffer(frames);
	}
}

void WASAPISource::CaptureThread()
{
	os_set_thread_name("wasapi-audio: capture thread");

	bool exit = false;
	while (!exit) {
		bool idle = false;
		bool reconnect = false;
		Event *idle_set[] = {&exitSignal, &stopSignal, &initSignal};
		// Both sets share indices 0 and 1, and index 2 means "open" while idle and "data" while
		// streaming. The index tests below depend on this order.
		Event *stream_set[] = {&exitSignal, &stopSignal, &receiveSignal, &restartSignal};
		Event *const *waits = idle_set;
		size_t count = 3;
		bool streaming = false;

		for (;;) {
			// Loopback and application streams are also polled every 10 ms, so a pass runs, and a
			// vanished window is noticed, even when receiveSignal stays unset. The idle wait has
			// no timeout.
			const uint32_t timeout =
			    streaming && sourceType != SourceType::Input ? 10 : wait_infinite;
			const int index = wait_any(waits, count, timeout);
			if (index == 0) {
				exit = idle = true;
				break;
			}
			if (index == 1) {
				idle = true;
				break;
			}
			if (index == 2 || index == wait_timeout) {
				if (!streaming) {
					if (TryInitialize()) {
						waits = stream_set;
						count = 4;
						streaming = true;
						continue;
					}
					LogFailedToStart();
					reconnect = true;
					break;
				}
				if (ProcessCaptureData())
					continue;
				LogInvalidated();
				reconnectDuration = reconnect_delay_ms.load();
				reconnect = true;
				break;
			}
			if (index == 3) {
				// Zero makes ReconnectThread skip its delay. The event is manual-reset, so leaving
				// it set would restart the next stream as soon as it opened.
				reconnect = true;
				reconnectDuration = 0;
				restartSignal.reset();
				break;
			}
			/* a failed wait: treat as a lost stream rather than spin */
			reconnectDuration = reconnect_delay_ms.load();
			reconnect = true;
			break;
		}

		// The stream is closed before either signal goes out, so whoever waits on them finds it
		// gone.
		CloseStream();
		if (idle) {
			idleSignal.set();
		} else if (reconnect) {
			LogInvalidated();
			reconnectSignal.set();
		}
	}
}

// Opens the stream from the queue. On success OpenStream has already queued the items that carry
// on, so nothing more is signalled here.
void WASAPISource::StartCapture()
{
	if (stopSignal.is_set()) {
		idleSignal.set();
		return;
	}
	if (!TryInitialize()) {
		LogFailedToStart();
		reconnectSignal.set();
	}
}

void WASAPISource::OnSampleReady()
{
	bool reconnect = false;
	if (!ProcessCaptureData()) {
		reconnectDuration = reconnect_delay_ms.load();
		reconnect = true;
	}

	if (restartSignal.is_set()) {
		reconnectDuration = 0;
		// Reset before the item is queued again; with the event still set, the wait would complete
		// at once.
		restartSignal.reset();
		work_queue_put_waiting(queue_id, &restartSignal, &restart);
		reconnect = true;
	}

	// A stop overrides a reconnect, so that the code below sets idleSignal for the waiting
	// destructor.
	if (stopSignal.is_set()) {
		reconnect = false;
	} else if (!reconnect) {
		// Queued again, the item keeps the stream open. If that fails, no further wake-up would
		// come, so it is handled as a lost stream.
		if (work_queue_put_waiting(queue_id, &receiveSignal, &sampleReady))
			return;
		blog(LOG_ERROR, "Could not requeue sample receive work");
		reconnectDuration = reconnect_delay_ms.load();
		reconnect = true;
	}

	CloseStream();
	if (reconnect) {
		LogInvalidated();
		reconnectSignal.set();
	} else {
		idleSignal.set();
	}
}

} // namespace wasapi
