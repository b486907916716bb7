/*
 * Declares the binary contract between a caller and the driver: constants fixed at compile time
 * and abstract classes without data members. SdixCreateInstance is the way in, and it takes the
 * class ids for the device iterator, discovery and frame conversion. Devices then come from the
 * iterator's Next or from the arrival callback. No method returns a device's attributes,
 * configuration, input, output or keyer, so a caller asks for them through QueryInterface.
 * Captured frames and audio arrive through IDeckLinkInputCallback, while frames for playout are
 * created by IDeckLinkOutput and handed back to it.
 */
#pragma once

/* The card driver's interface (version 11.6) as our plug-in calls it:
 * reference-counted interfaces found through QueryInterface, HRESULT codes,
 * and the attribute, pixel-format and display-mode codes. The ids of
 * interfaces and classes are ours; only the simulated driver in this folder
 * implements them. Driver texts are wide (UTF-32) and stay owned by the
 * object that hands them out. */

#include <cstdint>
#include <cwchar>

/* Keeps the symbol exported even when a build hides symbols by default; without it, a lookup at
   run time would not find the function. */
#define SDIX_API __attribute__((visibility("default")))

/* Must stay signed and 32 bits wide: the failure codes have the top bit set and count as failures
   only because the cast makes them negative. In a 64-bit type, 0x80004005 would be positive and
   pass SUCCEEDED. */
typedef int32_t HRESULT;
typedef uint32_t ULONG;

#define S_OK ((HRESULT)0)
/* Not a failure: SUCCEEDED(S_FALSE) is true because 1 >= 0. A loop over an iterator that ends with
   S_FALSE must therefore compare with S_OK, or it runs past the end. */
#define S_FALSE ((HRESULT)1)
#define E_FAIL ((HRESULT)0x80004005)
#define E_NOINTERFACE ((HRESULT)0x80004002)
#define E_INVALIDARG ((HRESULT)0x80070057)
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)
#define SUCCEEDED(hr) ((HRESULT)(hr) >= 0)
#define FAILED(hr) ((HRESULT)(hr) < 0)

/* Ids are compared by value, not by address, since each source file that includes this header has
   its own copy of the constants. */
struct SdixGuid {
	uint32_t data1;
	uint16_t data2, data3;
	uint8_t data4[8];
	bool operator==(const SdixGuid &o) const
	{
		if (data1 != o.data1 || data2 != o.data2 || data3 != o.data3)
			return false;
		for (int i = 0; i < 8; i++)
			if (data4[i] != o.data4[i])
				return false;
		return true;
	}
};
typedef const SdixGuid &REFIID;
typedef const SdixGuid &REFCLSID;

/* The full 16 bits of n go into data3 and its low byte again into the last byte of data4. For n =
   0x101 the last byte is 0x01, the same as for n = 1, so data3 is what keeps the two ids apart. */
constexpr SdixGuid sdix_guid(uint16_t n)
{
	return {0x53446978u, 0x5349, n, {0x80, 0x00, 0x11, 0x06, 0x00, 0x00, 0x00, (uint8_t)n}};
}

/* Packs four characters with the first in the highest byte: "ntsc" gives 0x6E747363. The array
   type takes the four characters plus the terminator, so a literal of another length does not
   compile. The cast to uint8_t stops a negative char from spreading its sign over the other bytes,
   and the cast to uint32_t keeps the shift by 24 out of the sign bit. */
constexpr uint32_t sdix_fourcc(const char (&s)[5])
{
	return ((uint32_t)(uint8_t)s[0] << 24) | ((uint32_t)(uint8_t)s[1] << 16) |
	       ((uint32_t)(uint8_t)s[2] << 8) | (uint32_t)(uint8_t)s[3];
}

/* Each number must stay unique and unchanged: caller and driver both compile these values in, so
   renumbering one side makes QueryInterface miss or return the wrong interface. */
constexpr SdixGuid IID_IUnknown = sdix_guid(1);
constexpr SdixGuid IID_IDeckLink = sdix_guid(2);
constexpr SdixGuid IID_IDeckLinkIterator = sdix_guid(3);
constexpr SdixGuid IID_IDeckLinkDiscovery = sdix_guid(4);
constexpr SdixGuid IID_IDeckLinkDeviceNotificationCallback = sdix_guid(5);
constexpr SdixGuid IID_IDeckLinkAPIInformation = sdix_guid(6);
constexpr SdixGuid IID_IDeckLinkProfileAttributes = sdix_guid(7);
constexpr SdixGuid IID_IDeckLinkInput = sdix_guid(8);
constexpr SdixGuid IID_IDeckLinkOutput = sdix_guid(9);
constexpr SdixGuid IID_IDeckLinkKeyer = sdix_guid(10);
constexpr SdixGuid IID_IDeckLinkConfiguration = sdix_guid(11);
constexpr SdixGuid IID_IDeckLinkDisplayModeIterator = sdix_guid(12);
constexpr SdixGuid IID_IDeckLinkDisplayMode = sdix_guid(13);
constexpr SdixGuid IID_IDeckLinkVideoFrame = sdix_guid(14);
constexpr SdixGuid IID_IDeckLinkMutableVideoFrame = sdix_guid(15);
constexpr SdixGuid IID_IDeckLinkVideoInputFrame = sdix_guid(16);
constexpr SdixGuid IID_IDeckLinkAudioInputPacket = sdix_guid(17);
constexpr SdixGuid IID_IDeckLinkVideoFrameAncillaryPackets = sdix_guid(18);
constexpr SdixGuid IID_IDeckLinkAncillaryPacketIterator = sdix_guid(19);
constexpr SdixGuid IID_IDeckLinkAncillaryPacket = sdix_guid(20);
constexpr SdixGuid IID_IDeckLinkInputCallback = sdix_guid(21);
constexpr SdixGuid IID_IDeckLinkVideoConversion = sdix_guid(22);

/* Class ids start at 0x101, clear of the interface numbers above, so a class id never equals an
   interface id. */
constexpr SdixGuid CLSID_CDeckLinkIterator = sdix_guid(0x101);
constexpr SdixGuid CLSID_CDeckLinkDiscovery = sdix_guid(0x102);
constexpr SdixGuid CLSID_CDeckLinkVideoConversion = sdix_guid(0x103);

#define CLSCTX_ALL 0x17u

/* These are plain aliases of integer types, so the compiler does not notice a pixel format passed
   where a display mode is expected. */
typedef uint32_t BMDDisplayMode;
typedef uint32_t BMDPixelFormat;
typedef uint32_t BMDDisplayModeFlags;
typedef uint32_t BMDDeckLinkAttributeID;
typedef uint32_t BMDDeckLinkConfigurationID;
typedef uint32_t BMDDeckLinkAPIInformationID;
typedef uint32_t BMDVideoInputFlags;
typedef uint32_t BMDVideoOutputFlags;
typedef uint32_t BMDFrameFlags;
typedef uint32_t BMDVideoInputFormatChangedEvents;
typedef uint32_t BMDDetectedVideoInputFormatFlags;
typedef uint32_t BMDAudioSampleRate;
typedef uint32_t BMDAudioSampleType;
typedef uint32_t BMDAudioOutputStreamType;
typedef uint32_t BMDAncillaryPacketFormat;
typedef int64_t BMDTimeValue;
typedef int64_t BMDTimeScale;

constexpr BMDDisplayMode bmdModeNTSC = sdix_fourcc("ntsc");
/* Case matters in these codes: "hp59" is the 720-line mode and the next one, "Hp59", the 1080-line
   mode. */
constexpr BMDDisplayMode bmdModeHD720p5994 = sdix_fourcc("hp59");
constexpr BMDDisplayMode bmdModeHD1080p5994 = sdix_fourcc("Hp59");
constexpr BMDDisplayMode bmdModeHD1080p6000 = sdix_fourcc("Hp60");
constexpr BMDDisplayMode bmdModeHD1080p30 = sdix_fourcc("Hp30");
constexpr BMDDisplayMode bmdModeUnknown = sdix_fourcc("iunk");

/* Bytes per row depend on the format. For 1920 pixels, 2vuy needs 1920 * 2 = 3840, v210 packs 6
   pixels into 16 bytes and needs 5120, and BGRA needs 1920 * 4 = 7680. */
constexpr BMDPixelFormat bmdFormat8BitYUV = sdix_fourcc("2vuy");
constexpr BMDPixelFormat bmdFormat10BitYUV = sdix_fourcc("v210");
constexpr BMDPixelFormat bmdFormat8BitBGRA = sdix_fourcc("BGRA");

constexpr BMDDisplayModeFlags bmdDisplayModeColorspaceRec601 = 1u << 1;
constexpr BMDDisplayModeFlags bmdDisplayModeColorspaceRec709 = 1u << 2;

/* The default flags are zero, meaning no option is set, so they cannot be tested for with a
   bitwise and. */
constexpr BMDVideoInputFlags bmdVideoInputFlagDefault = 0;
constexpr BMDVideoInputFlags bmdVideoInputEnableFormatDetection = 1;
constexpr BMDVideoOutputFlags bmdVideoOutputFlagDefault = 0;
constexpr BMDFrameFlags bmdFrameFlagDefault = 0;

/* Bits of a mask, so one call can report several changes: a new mode together with a new colour
   space is 1 | 4 = 5. Test the bits instead of comparing the whole value. */
constexpr BMDVideoInputFormatChangedEvents bmdVideoInputDisplayModeChanged = 1u << 0;
constexpr BMDVideoInputFormatChangedEvents bmdVideoInputFieldDominanceChanged = 1u << 1;
constexpr BMDVideoInputFormatChangedEvents bmdVideoInputColorspaceChanged = 1u << 2;

/* Colour coding and bit depth are separate bits that combine: 10-bit YCbCr 4:2:2 is 1 | 16 = 17. */
constexpr BMDDetectedVideoInputFormatFlags bmdDetectedVideoInputYCbCr422 = 1u << 0;
constexpr BMDDetectedVideoInputFormatFlags bmdDetectedVideoInputRGB444 = 1u << 1;
constexpr BMDDetectedVideoInputFormatFlags bmdDetectedVideoInput10BitDepth = 1u << 4;
constexpr BMDDetectedVideoInputFormatFlags bmdDetectedVideoInput8BitDepth = 1u << 5;

/* The value is the rate in hertz, and the sample type below is the size in bits. Two channels of
   16 bits take 4 bytes per sample frame, or 192000 bytes a second. */
constexpr BMDAudioSampleRate bmdAudioSampleRate48kHz = 48000;
constexpr BMDAudioSampleType bmdAudioSampleType16bitInteger = 16;
constexpr BMDAudioOutputStreamType bmdAudioOutputStreamTimestamped = 2;
constexpr BMDAncillaryPacketFormat bmdAncillaryPacketFormatUInt8 = sdix_fourcc("ui08");

/* The Supports ids are yes/no attributes read with GetFlag; the others are numbers read with
   GetInt. */
constexpr BMDDeckLinkAttributeID BMDDeckLinkSupportsInputFormatDetection = sdix_fourcc("infd");
constexpr BMDDeckLinkAttributeID BMDDeckLinkVideoInputConnections = sdix_fourcc("vicn");
constexpr BMDDeckLinkAttributeID BMDDeckLinkVideoOutputConnections = sdix_fourcc("vocn");
constexpr BMDDeckLinkAttributeID BMDDeckLinkAudioInputConnections = sdix_fourcc("aicn");
constexpr BMDDeckLinkAttributeID BMDDeckLinkAudioOutputConnections = sdix_fourcc("aocn");
constexpr BMDDeckLinkAttributeID BMDDeckLinkSupportsExternalKeying = sdix_fourcc("keye");
constexpr BMDDeckLinkAttributeID BMDDeckLinkSupportsInternalKeying = sdix_fourcc("keyi");
constexpr BMDDeckLinkAttributeID BMDDeckLinkSubDeviceIndex = sdix_fourcc("subi");
constexpr BMDDeckLinkAttributeID BMDDeckLinkNumberOfSubDevices = sdix_fourcc("nsbd");
constexpr BMDDeckLinkAttributeID BMDDeckLinkMaximumAudioChannels = sdix_fourcc("mach");
constexpr BMDDeckLinkAttributeID BMDDeckLinkPersistentID = sdix_fourcc("peid");
constexpr BMDDeckLinkAttributeID BMDDeckLinkTopologicalID = sdix_fourcc("toid");

/* These two codes equal those of the input connection attributes above. Only the interface they
   are passed to tells them apart: attributes describe what the device has, configuration what is
   selected. */
constexpr BMDDeckLinkConfigurationID bmdDeckLinkConfigVideoInputConnection = sdix_fourcc("vicn");
constexpr BMDDeckLinkConfigurationID bmdDeckLinkConfigAudioInputConnection = sdix_fourcc("aicn");
constexpr BMDDeckLinkAPIInformationID BMDDeckLinkAPIVersion = sdix_fourcc("vers");

/* Connection bits of the attribute masks and the configuration values. */
enum : int64_t {
	/* The 64-bit underlying type matches the values of GetInt and SetInt. A device with SDI and
	   HDMI reports 1 | 2 = 3, so test a mask with a bitwise and, not with equality. */
	bmdVideoConnectionSDI = 1 << 0,
	bmdVideoConnectionHDMI = 1 << 1,
	bmdVideoConnectionOpticalSDI = 1 << 2,
	bmdVideoConnectionComponent = 1 << 3,
	bmdVideoConnectionComposite = 1 << 4,
	bmdVideoConnectionSVideo = 1 << 5,
};
/* The audio bits reuse the numbers of the video bits: 1 is embedded audio here but SDI above, so
   the two masks must not be mixed. */
enum : int64_t {
	bmdAudioConnectionEmbedded = 1 << 0,
	bmdAudioConnectionAESEBU = 1 << 1,
	bmdAudioConnectionAnalog = 1 << 2,
	bmdAudioConnectionAnalogXLR = 1 << 3,
	bmdAudioConnectionAnalogRCA = 1 << 4,
	bmdAudioConnectionMicrophone = 1 << 5,
	bmdAudioConnectionHeadphones = 1 << 6,
};

/* Virtual methods are called by their position in the table, here and in the derived classes.
   Reordering, inserting or removing one breaks a caller or driver built with the old order. */
class IUnknown
{
      public:
	/* By the COM rule, a successful call hands the caller a reference of its own, to be given back
	   with Release. */
	virtual HRESULT QueryInterface(REFIID iid, void **out) = 0;
	virtual ULONG AddRef() = 0;
	virtual ULONG Release() = 0;

      protected:
	/* Protected, so that deleting through an interface pointer does not compile; callers give
	   objects up through Release. */
	virtual ~IUnknown() = default;
};

class IDeckLinkDisplayMode : public IUnknown
{
      public:
	/* The text belongs to the mode object, so copy it before releasing the mode. */
	virtual HRESULT GetName(const wchar_t **name) = 0;
	virtual BMDDisplayMode GetDisplayMode() = 0;
	virtual long GetWidth() = 0;
	virtual long GetHeight() = 0;
	/* The rate is timeScale / frameDuration. A duration of 1001 on a scale of 60000 is 59.94
	   frames a second; keeping the two integers avoids rounding drift. */
	virtual HRESULT GetFrameRate(BMDTimeValue *frameDuration, BMDTimeScale *timeScale) = 0;
	virtual BMDDisplayModeFlags GetFlags() = 0;
};

class IDeckLinkDisplayModeIterator : public IUnknown
{
      public:
	/* S_OK with the next mode (the caller owns a reference); S_FALSE at the end. */
	virtual HRESULT Next(IDeckLinkDisplayMode **mode) = 0;
};

class IDeckLink : public IUnknown
{
      public:
	virtual HRESULT GetModelName(const wchar_t **name) = 0;
	virtual HRESULT GetDisplayName(const wchar_t **name) = 0;
};

class IDeckLinkIterator : public IUnknown
{
      public:
	virtual HRESULT Next(IDeckLink **device) = 0;
};

class IDeckLinkAPIInformation : public IUnknown
{
      public:
	virtual HRESULT GetString(BMDDeckLinkAPIInformationID id, const wchar_t **value) = 0;
};

class IDeckLinkDeviceNotificationCallback : public IUnknown
{
      public:
	/* The device pointer is the driver's; a handler that keeps it after returning must call AddRef
	   first. */
	virtual HRESULT DeckLinkDeviceArrived(IDeckLink *device) = 0;
	virtual HRESULT DeckLinkDeviceRemoved(IDeckLink *device) = 0;
};

class IDeckLinkDiscovery : public IUnknown
{
      public:
	virtual HRESULT InstallDeviceNotifications(IDeckLinkDeviceNotificationCallback *cb) = 0;
	virtual HRESULT UninstallDeviceNotifications() = 0;
};

class IDeckLinkProfileAttributes : public IUnknown
{
      public:
	virtual HRESULT GetFlag(BMDDeckLinkAttributeID id, bool *value) = 0;
	virtual HRESULT GetInt(BMDDeckLinkAttributeID id, int64_t *value) = 0;
};

class IDeckLinkConfiguration : public IUnknown
{
      public:
	virtual HRESULT SetInt(BMDDeckLinkConfigurationID id, int64_t value) = 0;
	virtual HRESULT GetInt(BMDDeckLinkConfigurationID id, int64_t *value) = 0;
};

class IDeckLinkVideoFrame : public IUnknown
{
      public:
	virtual long GetWidth() = 0;
	virtual long GetHeight() = 0;
	virtual long GetRowBytes() = 0;
	virtual BMDPixelFormat GetPixelFormat() = 0;
	virtual BMDFrameFlags GetFlags() = 0;
	virtual HRESULT GetBytes(void **buffer) = 0;
	/* No timecode or ancillary type is declared here, so these objects pass as void pointers and
	   the compiler cannot check what they point to. */
	virtual HRESULT GetTimecode(uint32_t format, void **timecode) = 0;
	virtual HRESULT GetAncillaryData(void **ancillary) = 0;
};

class IDeckLinkMutableVideoFrame : public IDeckLinkVideoFrame
{
      public:
	virtual HRESULT SetFlags(BMDFrameFlags flags) = 0;
	virtual HRESULT SetTimecode(uint32_t format, void *timecode) = 0;
	virtual HRESULT SetTimecodeFromComponents(uint32_t format, uint8_t hours, uint8_t minutes,
						  uint8_t seconds, uint8_t frames,
						  uint32_t flags) = 0;
	virtual HRESULT SetAncillaryData(void *ancillary) = 0;
	virtual HRESULT SetTimecodeUserBits(uint32_t format, uint32_t userBits) = 0;
};

class IDeckLinkVideoInputFrame : public IDeckLinkVideoFrame
{
      public:
	/* Times come back in units of the scale the caller passes: with 60000, a frame at 59.94 frames
	   a second lasts 1001. */
	virtual HRESULT GetStreamTime(BMDTimeValue *frameTime, BMDTimeValue *frameDuration,
				      BMDTimeScale timeScale) = 0;
};

class IDeckLinkAncillaryPacket : public IUnknown
{
      public:
	virtual HRESULT GetBytes(BMDAncillaryPacketFormat format, const void **data,
				 uint32_t *size) = 0;
	virtual uint8_t GetDID() = 0;
	virtual uint8_t GetSDID() = 0;
};

class IDeckLinkAncillaryPacketIterator : public IUnknown
{
      public:
	virtual HRESULT Next(IDeckLinkAncillaryPacket **packet) = 0;
};

/* Not a base of the frame classes and not returned by any method here, so it has to be asked for
   with QueryInterface. */
class IDeckLinkVideoFrameAncillaryPackets : public IUnknown
{
      public:
	virtual HRESULT GetPacketIterator(IDeckLinkAncillaryPacketIterator **iterator) = 0;
};

class IDeckLinkAudioInputPacket : public IUnknown
{
      public:
	/* Counts one sample per channel as one: 800 sample frames of 16-bit stereo are 3200 bytes. */
	virtual long GetSampleFrameCount() = 0;
	virtual HRESULT GetBytes(void **buffer) = 0;
	virtual HRESULT GetPacketTime(BMDTimeValue *packetTime, BMDTimeScale timeScale) = 0;
};

class IDeckLinkInputCallback : public IUnknown
{
      public:
	virtual HRESULT VideoInputFormatChanged(BMDVideoInputFormatChangedEvents events,
						IDeckLinkDisplayMode *newMode,
						BMDDetectedVideoInputFormatFlags detected) = 0;
	/* In the DeckLink API either pointer can be null, for instance when no audio came with the
	   frame, so check each before use. Call AddRef on what must outlive the call. */
	virtual HRESULT VideoInputFrameArrived(IDeckLinkVideoInputFrame *videoFrame,
					       IDeckLinkAudioInputPacket *audioPacket) = 0;
};

class IDeckLinkInput : public IUnknown
{
      public:
	virtual HRESULT GetDisplayModeIterator(IDeckLinkDisplayModeIterator **iterator) = 0;
	virtual HRESULT EnableVideoInput(BMDDisplayMode mode, BMDPixelFormat format,
					 BMDVideoInputFlags flags) = 0;
	virtual HRESULT DisableVideoInput() = 0;
	virtual HRESULT EnableAudioInput(BMDAudioSampleRate rate, BMDAudioSampleType type,
					 uint32_t channels) = 0;
	virtual HRESULT DisableAudioInput() = 0;
	virtual HRESULT SetCallback(IDeckLinkInputCallback *callback) = 0;
	virtual HRESULT StartStreams() = 0;
	virtual HRESULT StopStreams() = 0;
	/* The usual answer to a format change is to pause, enable the video input again with the new
	   mode, flush what was queued in the old format, then start again. */
	virtual HRESULT PauseStreams() = 0;
	virtual HRESULT FlushStreams() = 0;
};

class IDeckLinkOutput : public IUnknown
{
      public:
	virtual HRESULT GetDisplayModeIterator(IDeckLinkDisplayModeIterator **iterator) = 0;
	virtual HRESULT EnableVideoOutput(BMDDisplayMode mode, BMDVideoOutputFlags flags) = 0;
	virtual HRESULT DisableVideoOutput() = 0;
	virtual HRESULT EnableAudioOutput(BMDAudioSampleRate rate, BMDAudioSampleType type,
					  uint32_t channels,
					  BMDAudioOutputStreamType streamType) = 0;
	virtual HRESULT DisableAudioOutput() = 0;
	virtual HRESULT CreateVideoFrame(int32_t width, int32_t height, int32_t rowBytes,
					 BMDPixelFormat format, BMDFrameFlags flags,
					 IDeckLinkMutableVideoFrame **frame) = 0;
	virtual HRESULT DisplayVideoFrameSync(IDeckLinkVideoFrame *frame) = 0;
	/* Can take fewer sample frames than offered. If written is 1000 of 1600 in 16-bit stereo, the
	   remaining 600 start 4000 bytes into the buffer. */
	virtual HRESULT WriteAudioSamplesSync(void *buffer, uint32_t sampleFrameCount,
					      uint32_t *written) = 0;
};

class IDeckLinkKeyer : public IUnknown
{
      public:
	/* True sends key and fill out for an external keyer, false keys over the input inside the
	   device. The two keying attributes tell which of these a device supports. */
	virtual HRESULT Enable(bool isExternal) = 0;
	virtual HRESULT SetLevel(uint8_t level) = 0;
	virtual HRESULT Disable() = 0;
};

class IDeckLinkVideoConversion : public IUnknown
{
      public:
	/* The caller creates dst beforehand; its pixel format decides what src is converted to. */
	virtual HRESULT ConvertFrame(IDeckLinkVideoFrame *src, IDeckLinkVideoFrame *dst) = 0;
};

/* Creates a driver object by class id; fails while no driver is installed. */
extern "C" SDIX_API HRESULT SdixCreateInstance(REFCLSID clsid, IUnknown *outer, uint32_t context,
					       REFIID iid, void **out);
