#pragma once
/* Capture cards with a hardware H.264 encoder: a small graph pushes raw
 * YV12 frames into the card and collects the encoded packets. The owner
 * drives it from one thread (configuration on a control thread, `Encode` on
 * the video output thread, never at once); packets arrive on the graph's
 * streaming thread. */

#include "dshow-capture-filter.hpp"
#include "dshow-output-filter.hpp"

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace DShow
{

struct VideoEncoderConfig {
	std::wstring name;
	std::wstring path;
	int32_t fpsNumerator = 0;
	int32_t fpsDenominator = 0;
	int32_t bitrate = 0;
	int32_t keyframeInterval = 0; /* frames */
	int32_t cx = 0;
	int32_t cy = 0;
};

/* One encoded packet; `data` stays valid until the next Encode. */
struct EncoderPacket {
	const uint8_t *data = nullptr;
	size_t size = 0;
	int64_t timestamp = 0;
	int64_t decodeTimestamp = 0;
};

struct DeviceId {
	std::wstring name;
	std::wstring path;
};

struct HEncoderDevice {
	CgPtr<IFilterGraph> graph;
	CgPtr<ICaptureGraphBuilder2> builder;
	CgPtr<IMediaControl> control;
	bool graphReady = false;
	bool active = false;

	std::wstring name, path;
	int32_t fpsNumerator = 0, fpsDenominator = 0, bitrate = 0, keyframeInterval = 0;
	int32_t cx = 0, cy = 0;

	CgPtr<IBaseFilter> deviceFilter, encoderFilter;
	CgPtr<OutputFilter> output;
	CgPtr<CaptureFilter> capture;

	/* packetLock guards packets: the capture callback appends, Encode takes. */
	std::mutex packetLock;
	std::deque<std::vector<uint8_t>> packets;
	/* Encode's thread only. */
	std::deque<int64_t> pendingTimes;
	std::vector<uint8_t> currentPacket;

	HEncoderDevice();
	HEncoderDevice(const HEncoderDevice &) = delete;
	HEncoderDevice &operator=(const HEncoderDevice &) = delete;
	~HEncoderDevice();

	bool SetConfig(const VideoEncoderConfig &config);
	bool Encode(const uint8_t *const planes[8], const uint32_t sizes[8], int64_t start,
		    int64_t stop, EncoderPacket &packet, bool &received);

      private:
	bool SetupEncoder(IBaseFilter *filter);
	bool SetupCrossbar();
	bool SetAvermediaEncoderSettings();
	bool ConnectEncoderFilters();
	void Receive(IMediaSample *sample);
};

class VideoEncoder
{
      public:
	VideoEncoder();
	~VideoEncoder();

	bool Valid() const { return context->graphReady; }
	bool Active() const { return context->active; }

	bool SetConfig(const VideoEncoderConfig &config);
	/* `planes` in the card's order (Y, V, U of a YV12 frame). */
	bool Encode(const uint8_t *const planes[8], const uint32_t sizes[8], int64_t start,
		    int64_t stop, EncoderPacket &packet, bool &received);

	/* The encoder devices whose names contain "C985" or "C353". */
	static bool EnumEncoders(std::vector<DeviceId> &encoders);

      private:
	std::unique_ptr<HEncoderDevice> context;
};

} // namespace DShow
