#pragma once
/* A capture graph for one device: the device filter, the library's capture
 * filters as sinks, optionally a crossbar and an audio device. The owner
 * drives it from one thread; samples arrive on the graph's streaming
 * threads. */

#include "dshow-capture-filter.hpp"
#include "dshow-config.hpp"
#include "dshow-enum.hpp"

#include <memory>
#include <vector>

namespace DShow
{

enum class DialogType { ConfigVideo = 0, ConfigAudio = 1, ConfigCrossbar = 2, ConfigCrossbar2 = 3 };
enum class Result { Success = 0, InUse = 1, Error = 2 };

/* Bytes of an encoded stream kept for one frame split over samples. */
constexpr size_t EncodedAccumulatorMax = 32u << 20;

/* One side's compressed bytes waiting for the next timed sample. */
struct EncodedAccumulator {
	int64_t start = 0;
	int64_t end = 0;
	std::vector<uint8_t> bytes;
	bool overflowed = false; /* this frame's bytes are being dropped */
};

struct HDevice {
	CgPtr<IFilterGraph> graph;
	CgPtr<ICaptureGraphBuilder2> builder;
	CgPtr<IMediaControl> control;

	CgPtr<IBaseFilter> videoFilter, audioFilter;
	CgPtr<CaptureFilter> videoCapture, audioCapture;
	CgPtr<IBaseFilter> audioOutput;
	CgPtr<IBaseFilter> it9910Filter;

	/* Written by the owner while stopped, and by the side's streaming
	 * thread while running (a type carried by a sample). */
	AM_MEDIA_TYPE videoMediaType{};
	AM_MEDIA_TYPE audioMediaType{};
	VideoConfig videoConfig;
	AudioConfig audioConfig;

	bool encodedDevice = false;
	bool queryRotation = false;
	bool hdr = false;
	bool reactivatePending = false;
	bool initialized = false;
	bool active = false;
	bool overflowWarned = false;

	EncodedAccumulator videoAccumulator, audioAccumulator;

	HDevice() = default;
	HDevice(const HDevice &) = delete;
	HDevice &operator=(const HDevice &) = delete;
	~HDevice();

	bool CreateGraph();
	bool SetVideoConfig(VideoConfig *config);
	bool SetAudioConfig(AudioConfig *config);
	bool ConnectFilters();
	Result Start();
	void OpenDialog(void *parent, DialogType type);

	/* Streaming threads. */
	void HandleSample(bool video, IMediaSample *sample);

      private:
	bool usable(const wchar_t *operation) const;
	bool SetupVideoCapture(IBaseFilter *filter, VideoConfig &config);
	bool SetupEncodedDeviceCapture(IBaseFilter *filter, VideoConfig &config,
				       const EncodedDeviceInfo &info);
	bool SetupExceptionAudioCapture(IBaseFilter *filter, AudioConfig &config);
	bool ConnectPins(REFGUID category, REFGUID majorType, IBaseFilter *device,
			 IBaseFilter *capture);
	bool RenderFilters(REFGUID category, REFGUID majorType, IBaseFilter *device,
			   IBaseFilter *sink);
	void ConvertVideoSettings();
	void ConvertAudioSettings();
	void SuggestAudioBuffer(int milliseconds);
	void Deliver(bool video, const uint8_t *data, size_t size, int64_t start, int64_t end,
		     int32_t rotation);
	void Accumulate(bool video, const uint8_t *data, size_t size, bool timed, int64_t start,
			int64_t end, int32_t rotation);
	void removeFilter(IBaseFilter *filter);
};

class Device
{
      public:
	explicit Device(bool createGraph = true);
	~Device();

	bool ResetGraph();
	void ShutdownGraph();
	bool SetVideoConfig(VideoConfig *config);
	bool SetAudioConfig(AudioConfig *config);
	bool ConnectFilters();
	Result Start();
	void OpenDialog(void *parent, DialogType type);

	static bool EnumVideoDevices(std::vector<VideoDeviceEntry> &devices)
	{
		return ListVideoDevices(devices);
	}
	static bool EnumAudioDevices(std::vector<AudioDeviceEntry> &devices)
	{
		return ListAudioDevices(devices);
	}

      private:
	std::unique_ptr<HDevice> context;
};

} // namespace DShow
