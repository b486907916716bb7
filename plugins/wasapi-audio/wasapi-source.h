#pragma once

/* One audio capture source: a capture device, a render device's loopback or
 * one application's playback. Capture runs on a capture thread of its own or
 * as items on the shared capture work queue; a reconnect thread, alive while
 * the source is active, reopens a stream that failed or ended.
 *
 * Threads: create, update, activate, deactivate and destroy come from the
 * core's calling threads; default-device notices from the server
 * connection's thread; capture from the capture thread or the work queue.
 * Hand-over between them goes through the eight events; the parameters that
 * an update writes are guarded by params_mutex and copied by each opening. */

#include "process-tree.h"
#include "window-probe.h"
#include "pulse-endpoints.h"
#include "win-events.h"
#include "work-queue.h"

#include <vek-module.h>
#include <util/window-helpers.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace wasapi
{

enum class SourceType { Input = 0, DeviceOutput = 1, ProcessOutput = 2 };

/* Retry delay after a failed opening or capture pass. */
extern std::atomic<uint32_t> reconnect_delay_ms;
/* Sources created while set run on the work queue. */
extern std::atomic<bool> use_work_queue;

struct wasapi_update_params {
	std::string device_id;
	bool use_device_timing = false;
	bool is_default_device = false;
	int priority = 0;
	std::string window_class;
	std::string title;
	std::string executable;
};

/* A failed platform call: a static message and its status. */
struct HRError {
	const char *str;
	hr_t hr;
};

class WASAPISource;

class WASAPINotify final : public NotificationClient
{
      public:
	explicit WASAPINotify(WASAPISource *source) : source_(source) {}
	void OnDefaultDeviceChanged(Flow flow, Role role, const char *id) override;

      private:
	WASAPISource *source_;
};

/* A work item bound to its source and queue; lives inside the source. */
class ARtwqAsyncCallback : public WorkCallback
{
      public:
	explicit ARtwqAsyncCallback(WASAPISource *source) : source_(source) {}
	const void *Owner() const override { return source_; }
	void SetQueueId(uint32_t id) { queue_id_ = id; }
	uint32_t QueueId() const { return queue_id_; }

      protected:
	WASAPISource *source_;
	uint32_t queue_id_ = 0;
};

class CallbackStartCapture final : public ARtwqAsyncCallback
{
      public:
	using ARtwqAsyncCallback::ARtwqAsyncCallback;
	void Invoke() override;
};

class CallbackSampleReady final : public ARtwqAsyncCallback
{
      public:
	using ARtwqAsyncCallback::ARtwqAsyncCallback;
	void Invoke() override;
};

class CallbackRestart final : public ARtwqAsyncCallback
{
      public:
	using ARtwqAsyncCallback::ARtwqAsyncCallback;
	void Invoke() override;
};

class WASAPISource
{
      public:
	/* Caller thread. Throws HRError or a message text. */
	WASAPISource(vek_data_t *settings, vek_source_t *source, SourceType type);
	/* Caller thread: the stop sequence. */
	~WASAPISource();

	/* Caller thread. */
	void ApplySettings(vek_data_t *settings);
	/* The window-list editor's update: the same, without the log line. */
	void SetSettings(vek_data_t *settings);
	void Activate();
	void Deactivate();

	/* Notification thread. */
	void SetDefaultDevice(Flow flow, Role role, const char *id);

	/* Work-queue thread. */
	void StartCapture();
	void OnSampleReady();
	void RequestRestartWake() { receiveSignal.set(); }

      private:
	wasapi_update_params ReadParams(vek_data_t *settings) const;
	void UpdateParams(const wasapi_update_params &params, bool log);
	void LogParams(const wasapi_update_params &params) const;

	/* Capture side. */
	void CaptureThread();
	void ReconnectThread();
	bool TryInitialize();
	void OpenStream(const wasapi_update_params &params);
	void CreateAudioClient(const Endpoint *endpoint, const wasapi_update_params &params);
	void PrimeRenderSilence() {}
	void StartCaptureClient();
	bool ProcessCaptureData();
	bool CaptureFailed(const char *call, hr_t hr);
	void CloseStream();
	void LogFailedToStart();
	void LogInvalidated();
	std::string SourceName() const;
	std::string DeviceName() const;
	void SetDeviceName(const std::string &name);

	std::unique_ptr<WASAPINotify> notify;
	std::unique_ptr<Enumerator> enumerator;
	std::unique_ptr<AudioClient> client;
	/* the capture service of client; null while no stream is open */
	AudioClient *capture = nullptr;
	vek_source_t *source;

	/* Notification thread only. */
	std::string default_id;
	/* Written by the capture side; destruction names it while the
	 * capture side may still be opening. Guards device_name. */
	mutable std::mutex name_mutex;
	std::string device_name;

	/* Guards params. */
	mutable std::mutex params_mutex;
	wasapi_update_params params;

	bool rtwq_supported = false;
	uint32_t queue_id = 0;

	/* Process type, capture side only. */
	ms_window_t hwnd = 0;
	uint32_t process_id = 0;
	std::unique_ptr<WindowProbe> window_probe;

	const SourceType sourceType;
	std::atomic<bool> useDeviceTiming{false};
	std::atomic<bool> isDefaultDevice{false};
	std::atomic<bool> previouslyFailed{false};
	/* The "invalidated" line of the current run of retries was logged. */
	std::atomic<bool> retryLogged{false};
	std::thread reconnectThread;

	CallbackStartCapture startCapture{this};
	CallbackSampleReady sampleReady{this};
	CallbackRestart restart{this};

	std::thread captureThread;

	Event idleSignal{true};
	Event stopSignal{true};
	Event receiveSignal{false};
	Event restartSignal{true};
	Event reconnectExitSignal{true};
	Event exitSignal{true};
	Event initSignal{false};
	Event reconnectSignal{false};

	std::atomic<uint32_t> reconnectDuration{0};

	/* Of the open stream; capture side. */
	speaker_layout speakers = SPEAKERS_UNKNOWN;
	audio_format format = AUDIO_FORMAT_FLOAT;
	uint32_t sampleRate = 0;
};

/* The kinds' create: the new source, or null after logging why. */
WASAPISource *CreateWASAPISource(vek_data_t *settings, vek_source_t *source, SourceType type);

} // namespace wasapi
