#pragma once
/* The video capture device source: one device driven through the device
 * library, its samples handed to the core as asynchronous frames and audio.
 *
 * Threads: the core's callers (create, update, show, hide, the procedure,
 * the property buttons) only queue actions; the device thread runs every
 * action, so all graph work happens there; samples arrive on the graph's
 * streaming threads (OnVideoData, OnAudioData), which own `frame`, `audio`
 * and both decoders. Every activation starts by resetting the graph and
 * destruction shuts it down on the device thread before the decoders go,
 * so no callback of an old graph overlaps a reconfiguration. */

#include "dshow-frames.hpp"
#include "dshow-settings.hpp"
#include "ffmpeg-decode.h"

#include <dshow-device.hpp>

#include <vek-module.h>
#include <vek.h>

#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <semaphore.h>
#include <vector>

namespace dshow_input
{

enum class Action : int32_t {
	None = 0,
	Activate = 1,
	ActivateBlocking = 2,
	Deactivate = 3,
	Shutdown = 4,
	ConfigureVideo = 5,
	ConfigureAudio = 6,
	ConfigureCrossbar = 7,
	ConfigureCrossbar2 = 8,
};

class DShowInput
{
      public:
	/* Throws a message text when a handle or the thread cannot be made. */
	DShowInput(vek_source_t *source, vek_data_t *settings);
	/* Caller's thread; joins the device thread. */
	~DShowInput();

	/* Caller's threads: append under actionsLock, then count it. */
	void QueueAction(Action action);
	/* Waits for the activation when the settings ask for it synchronously. */
	void QueueActivate(vek_data_t *settings);
	void SetActive(bool active);

	vek_source_t *source;
	DShow::Device device{false};
	bool deactivateWhenNotShowing = false;
	bool deviceHasAudio = false;
	bool deviceHasSeparateAudioFilter = false;
	bool flip = false;
	bool active = false;
	bool autorotation = true;
	bool hwDecode = false;

	ffmpeg_decode audioDecoder{};
	ffmpeg_decode videoDecoder{};

	DShow::VideoConfig videoConfig;
	DShow::AudioConfig audioConfig;

	vek_source_frame2 frame{};
	vek_source_audio audio{};
	int32_t lastRotation = 0;

      private:
	void DShowLoop();
	static void *DShowThread(void *param);

	bool Activate(vek_data_t *settings);
	bool UpdateVideoConfig(vek_data_t *settings);
	bool UpdateAudioConfig(vek_data_t *settings);
	void SetupBuffering(vek_data_t *settings);
	void ClearVideo() { vek_source_output_video2(source, nullptr); }

	/* Streaming threads. */
	void OnVideoData(const DShow::VideoConfig &config, unsigned char *data, uint64_t size,
			 int64_t startTime, int64_t endTime, int32_t rotation);
	void OnEncodedVideoData(enum AVCodecID id, unsigned char *data, uint64_t size,
				int64_t startTime);
	void OnAudioData(const DShow::AudioConfig &config, unsigned char *data, uint64_t size,
			 int64_t startTime, int64_t endTime);
	void OnEncodedAudioData(enum AVCodecID id, unsigned char *data, uint64_t size,
				int64_t startTime);
	void OnReactivate();

	sem_t semaphore;
	bool semaphoreMade = false;

	/* set when a blocking activation finished; auto-reset */
	std::mutex activatedMutex; /* guards activated */
	std::condition_variable activatedEvent;
	bool activated = false;

	pthread_t thread{};
	bool threadMade = false;

	std::mutex actionsLock; /* guards actions */
	std::vector<Action> actions;
};

/* Built with the sheet, freed with it. `input` is null for the kind's
 * defaults. */
struct PropertiesData {
	DShowInput *input = nullptr;
	std::vector<DShow::VideoDeviceEntry> devices;
	std::vector<DShow::AudioDeviceEntry> audioDevices;

	bool GetDevice(DShow::VideoDeviceEntry &device, const char *encodedId) const;
};

std::string GetFPSName(long long interval);
std::string GetFormatName(DShow::FormatCode format);
/* The program's frame interval (100-ns units), 0 without video. */
long long ProgramFrameInterval();

/* The list callbacks of the sheet. */
bool DeviceSelectionChanged(vek_properties_t *props, vek_property_t *p, vek_data_t *settings);
bool DeviceResolutionChanged(vek_properties_t *props, vek_property_t *p, vek_data_t *settings);
bool ResTypeChanged(vek_properties_t *props, vek_property_t *p, vek_data_t *settings);
bool DeviceIntervalChanged(vek_properties_t *props, vek_property_t *p, vek_data_t *settings);
bool VideoFormatChanged(vek_properties_t *props, vek_property_t *p, vek_data_t *settings);

void RegisterDShowSource();
/* The encoder kinds of the capture cards present at load. */
void RegisterDShowEncoders();
/* The virtual camera output kind, "virtualcam_output". */
void RegisterVirtualCamOutput();

} // namespace dshow_input
