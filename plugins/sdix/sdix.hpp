#pragma once

/* The card module's objects: the discovery object with its device records,
 * the per-device instance that captures or plays out, and the common base
 * of the source and output objects. Reference-counted records follow the
 * driver's rules: a pointer handed out with an added reference is the
 * caller's to release. */

#include <sdix-api.h>

#include <vek-module.h>
#include <vek.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sdix-audio-repack.hpp"

constexpr const char *kSdixLog = "sdix";

/* Driver objects by class; none on any failure. */
IDeckLinkDiscovery *sdix_create_discovery();
IDeckLinkIterator *sdix_create_iterator();
IDeckLinkVideoConversion *sdix_create_video_conversion();

/* A driver text in UTF-8; empty when absent. */
std::string sdix_utf8(const wchar_t *text);

const char *sdix_video_connection_name(int64_t bit);
const char *sdix_audio_connection_name(int64_t bit);

class SdixDeviceMode
{
      public:
	SdixDeviceMode(IDeckLinkDisplayMode *mode, int64_t id);
	/* The format-detection mode: no driver mode, "Auto", id -1. */
	explicit SdixDeviceMode(int64_t id);
	virtual ~SdixDeviceMode();

	int64_t GetId() const { return id; }
	const std::string &GetName() const { return name; }
	BMDDisplayMode GetDisplayMode() const;
	BMDDisplayModeFlags GetDisplayModeFlags() const;
	long GetWidth() const;
	long GetHeight() const;
	bool IsEqualFrameRate(int64_t num, int64_t den) const;
	void SetMode(IDeckLinkDisplayMode *mode);

      private:
	int64_t id;
	IDeckLinkDisplayMode *mode = nullptr;
	std::string name;
};

/* Built once in Init before it is published; read-only afterwards except
 * the keyer mode. */
class SdixDevice
{
      public:
	explicit SdixDevice(IDeckLink *device);
	SdixDevice(const SdixDevice &) = delete;
	SdixDevice &operator=(const SdixDevice &) = delete;

	bool Init();
	void AddRef() { ++refs; }
	void Release();

	bool GetInput(IDeckLinkInput **input) const;
	bool GetOutput(IDeckLinkOutput **output) const;
	bool GetKeyer(IDeckLinkKeyer **keyer) const;

	SdixDeviceMode *FindInputMode(int64_t id) const;
	SdixDeviceMode *FindOutputMode(int64_t id) const;
	const std::vector<SdixDeviceMode *> &GetInputModes() const { return inputModes; }
	const std::vector<SdixDeviceMode *> &GetOutputModes() const { return outputModes; }

	const std::string &GetName() const { return name; }
	const std::string &GetDisplayName() const { return displayName; }
	const std::string &GetHash() const { return hash; }
	int32_t GetMaxChannel() const { return maxChannel; }
	bool GetSupportsExternalKeyer() const { return supportsExternalKeyer; }
	bool GetSupportsInternalKeyer() const { return supportsInternalKeyer; }
	int64_t GetVideoInputConnections() const { return videoInputConnections; }
	int64_t GetAudioInputConnections() const { return audioInputConnections; }
	int32_t GetKeyerMode() const { return keyerMode.load(); }
	void SetKeyerMode(int32_t mode) { keyerMode = mode; }
	IDeckLink *GetDriverDevice() const { return device; }

      private:
	~SdixDevice();
	bool ReadNames();
	void ReadAudioAndId(IDeckLinkProfileAttributes *attributes);

	IDeckLink *device;
	std::map<int64_t, SdixDeviceMode *> inputModeIdMap;
	std::vector<SdixDeviceMode *> inputModes;
	std::map<int64_t, SdixDeviceMode *> outputModeIdMap;
	std::vector<SdixDeviceMode *> outputModes;
	std::string name, displayName, hash;
	int32_t maxChannel = 0;
	bool supportsExternalKeyer = false, supportsInternalKeyer = false;
	int64_t subDeviceIndex = 0, numSubDevices = 0;
	int64_t videoInputConnections = -1, videoOutputConnections = -1;
	int64_t audioInputConnections = -1, audioOutputConnections = -1;
	std::atomic<int32_t> keyerMode{0};
	std::atomic<int32_t> refs{1};
};

typedef void (*SdixDeviceChangeCallback)(void *param, SdixDevice *device, bool added);

/* One per process. Arrivals and removals come on the driver's thread; the
 * callbacks run there under `deviceMutex`, which is taken before any
 * source's or output's own lock. */
class SdixDeviceDiscovery : public IDeckLinkDeviceNotificationCallback
{
      public:
	SdixDeviceDiscovery();
	/* Deleted by the module unload, whatever the driver still counts. */
	virtual ~SdixDeviceDiscovery();

	HRESULT QueryInterface(REFIID iid, void **out) override;
	ULONG AddRef() override { return ++refs; }
	ULONG Release() override;
	HRESULT DeckLinkDeviceArrived(IDeckLink *device) override;
	HRESULT DeckLinkDeviceRemoved(IDeckLink *device) override;

	bool Init();
	/* The device with one added reference for the caller, or none. */
	SdixDevice *FindByHash(const char *hash);
	void AddCallback(SdixDeviceChangeCallback cb, void *param);
	void RemoveCallback(SdixDeviceChangeCallback cb, void *param);
	void FillOutDevices(vek_property_t *list);

      private:
	IDeckLinkDiscovery *discovery = nullptr;
	std::atomic<ULONG> refs{1};
	bool initialized = false;
	/* guards devices and callbacks */
	std::recursive_mutex deviceMutex;
	std::vector<SdixDevice *> devices;
	std::vector<std::pair<SdixDeviceChangeCallback, void *>> callbacks;
};

extern SdixDeviceDiscovery *sdix_discovery;

class SdixDeviceInstance;

class SdixBase
{
      public:
	explicit SdixBase(SdixDeviceDiscovery *discovery);
	virtual bool Activate(SdixDevice *device, int64_t modeId, int64_t videoConnection,
			      int64_t audioConnection);
	virtual bool Activate(SdixDevice *device, int64_t modeId);
	virtual void Deactivate() = 0;
	virtual ~SdixBase();

	SdixDevice *GetDevice() const;

	/* Read by the capture thread while streams run. */
	virtual bool Buffering() const { return false; }
	virtual bool Swap() const { return false; }
	virtual vek_source_t *Source() const { return nullptr; }

	SdixDeviceInstance *instance = nullptr;
	SdixDeviceDiscovery *discovery;
	/* guards instance and the activation state */
	std::recursive_mutex lock;
	std::atomic<int32_t> activateRefs{0};
	BMDPixelFormat pixelFormat = bmdFormat8BitYUV;
	video_colorspace colorSpace = VIDEO_CS_DEFAULT;
	video_range_type colorRange = VIDEO_RANGE_DEFAULT;
	speaker_layout channelFormat = SPEAKERS_STEREO;
};

class VEKVideoFrame;

/* Drives one device for one owner. Start and stop run under the owner's
 * lock; the driver's callbacks come on its capture thread. */
class SdixDeviceInstance : public IDeckLinkInputCallback
{
      public:
	SdixDeviceInstance(SdixBase *owner, SdixDevice *device);

	HRESULT QueryInterface(REFIID iid, void **out) override;
	ULONG AddRef() override { return ++refs; }
	ULONG Release() override;
	HRESULT VideoInputFormatChanged(BMDVideoInputFormatChangedEvents events,
					IDeckLinkDisplayMode *newMode,
					BMDDetectedVideoInputFormatFlags detected) override;
	HRESULT VideoInputFrameArrived(IDeckLinkVideoInputFrame *videoFrame,
				       IDeckLinkAudioInputPacket *audioPacket) override;

	bool StartCapture(SdixDeviceMode *mode, bool allow10Bit, int64_t videoConnection,
			  int64_t audioConnection);
	bool StopCapture();
	bool StartOutput(SdixDeviceMode *mode);
	bool StopOutput();
	/* Output threads of the core; only between start and stop. */
	void DisplayVideoFrame(const video_data *frame);
	void WriteAudio(const audio_data *frames);

	SdixDeviceMode *GetMode() const { return mode; }
	SdixDevice *GetDevice() const { return device; }
	BMDPixelFormat GetPixelFormat() const { return pixelFormat; }
	video_colorspace GetColorSpace() const { return colorSpace; }
	video_range_type GetColorRange() const { return colorRange; }
	speaker_layout GetChannelFormat() const { return channelFormat; }
	bool GetSwap() const { return swap; }
	int64_t GetVideoConnection() const { return videoConnection; }
	int64_t GetAudioConnection() const { return audioConnection; }

      protected:
	virtual ~SdixDeviceInstance();

      private:
	void SetupVideoFormat(SdixDeviceMode *mode);
	/* StartCapture's steps. */
	void ConfigureConnections(int64_t videoConnection, int64_t audioConnection);
	bool EnableVideo(SdixDeviceMode *mode);
	void EnableAudio();
	void FinalizeStream();
	void HandleVideoFrame(IDeckLinkVideoInputFrame *frame, uint64_t timestamp);
	void HandleAudioPacket(IDeckLinkAudioInputPacket *packet, uint64_t timestamp);
	long OutputRowBytes() const;

	IDeckLinkConfiguration *configuration = nullptr;
	vek_source_frame2 currentFrame = {};
	vek_source_audio currentPacket = {};
	vek_source_cea_708 cea708 = {};
	SdixBase *owner;
	SdixDevice *device;
	SdixDeviceMode *mode = nullptr;
	int64_t videoConnection = 0, audioConnection = 0;
	BMDDisplayMode displayMode = bmdModeNTSC;
	BMDPixelFormat pixelFormat = bmdFormat8BitYUV;
	video_colorspace colorSpace = VIDEO_CS_DEFAULT, activeColorSpace = VIDEO_CS_DEFAULT;
	video_range_type colorRange = VIDEO_RANGE_DEFAULT;
	IDeckLinkInput *input = nullptr;
	IDeckLinkOutput *output = nullptr;
	std::atomic<ULONG> refs{1};
	int64_t audioOffset = 0, nextAudioTS = 0, lastVideoTS = 0;
	audio_repack *audioRepacker = nullptr;
	speaker_layout channelFormat = SPEAKERS_STEREO;
	bool swap = false, allow10Bit = false;
	VEKVideoFrame *convertFrame = nullptr;
	IDeckLinkMutableVideoFrame *playoutFrame = nullptr;
	std::atomic<bool> convertWarned{false};
	long outputWidth = 0, outputHeight = 0;
};

void register_sdix_source();
void register_sdix_output();
