#pragma once

/* The card interface the ntv module programs against: the card object, the
 * scanner, the enumerations and the per-model capability lookups. Served by
 * the simulated cards of libntv2-sim; a real card library would plug in
 * behind these same declarations. Values named by the module's documents are
 * kept; the rest (register numbers, the other model ids) are this library's. */

#include "ntv2-crosspoints.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

typedef uint32_t ULWord;
typedef uint16_t UWord;

enum NTV2DeviceID : uint32_t {
	DEVICE_ID_KONALHI = 0x10266400,
	DEVICE_ID_KONALHEPLUS = 0x10352300,
	DEVICE_ID_IO4K = 0x10478300,
	DEVICE_ID_CORVIDHBR = 0x10668200,
	DEVICE_ID_IO4KPLUS = 0x10710800,
	DEVICE_ID_KONA1 = 0x10756600,
	DEVICE_ID_IOXT = 0x10378800,
	DEVICE_ID_KONA4 = 0x7E000002,
	DEVICE_ID_KONA5 = 0x10798400,
	DEVICE_ID_KONA5_8KMK = 0x10798401,
	DEVICE_ID_KONA5_8K = 0x10798402,
	DEVICE_ID_KONA5_2X4K = 0x10798403,
	DEVICE_ID_KONA5_3DLUT = 0x10798404,
	DEVICE_ID_KONA5_8K_MV_TX = 0x10798420,
	DEVICE_ID_IOX3 = 0x10920600,
	DEVICE_ID_SOJI_3DLUT = 0x10922400,
	DEVICE_ID_TTAP_PRO = 0x10879000,
	DEVICE_ID_KONAHDMI = 0x7E000009,
	DEVICE_ID_IO4KUFC = 0x10478350,
	DEVICE_ID_KONA3G = 0x10294700,
	DEVICE_ID_KONA4UFC = 0x10518450,
	DEVICE_ID_NOTFOUND = 0xFFFFFFFF,
};

enum NTV2Channel : uint32_t {
	NTV2_CHANNEL1 = 0,
	NTV2_CHANNEL2,
	NTV2_CHANNEL3,
	NTV2_CHANNEL4,
	NTV2_CHANNEL5,
	NTV2_CHANNEL6,
	NTV2_CHANNEL7,
	NTV2_CHANNEL8,
	NTV2_MAX_NUM_CHANNELS,
	NTV2_CHANNEL_INVALID = NTV2_MAX_NUM_CHANNELS,
};

enum NTV2Mode : uint32_t { NTV2_MODE_DISPLAY = 0, NTV2_MODE_CAPTURE = 1 };

enum NTV2EveryFrameTaskMode : uint32_t {
	NTV2_DISABLE_TASKS = 0,
	NTV2_STANDARD_TASKS = 1,
	NTV2_OEM_TASKS = 2,
};

enum NTV2ReferenceSource : uint32_t {
	NTV2_REFERENCE_EXTERNAL = 0,
	NTV2_REFERENCE_INPUT1 = 1,
	NTV2_REFERENCE_INPUT2 = 2,
	NTV2_REFERENCE_FREERUN = 3,
};

enum NTV2AudioSystem : uint32_t {
	NTV2_AUDIOSYSTEM_1 = 0,
	NTV2_AUDIOSYSTEM_2,
	NTV2_AUDIOSYSTEM_3,
	NTV2_AUDIOSYSTEM_4,
	NTV2_AUDIOSYSTEM_5,
	NTV2_AUDIOSYSTEM_6,
	NTV2_AUDIOSYSTEM_7,
	NTV2_AUDIOSYSTEM_8,
};

enum NTV2VANCMode : uint32_t {
	NTV2_VANCMODE_OFF = 0,
	NTV2_VANCMODE_TALL = 1,
	NTV2_VANCMODE_TALLER = 2
};

enum NTV2AudioRate : uint32_t { NTV2_AUDIO_48K = 0, NTV2_AUDIO_96K = 1, NTV2_AUDIO_192K = 2 };

enum NTV2AudioBufferSize : uint32_t { NTV2_AUDIO_BUFFER_STANDARD = 0, NTV2_AUDIO_BUFFER_BIG = 1 };

/* Where an audio system takes its input: embedded SDI, HDMI or analog, and
 * which embedded input. */
enum NTV2AudioSource : uint32_t {
	NTV2_AUDIO_EMBEDDED = 0,
	NTV2_AUDIO_AES = 1,
	NTV2_AUDIO_ANALOG = 2,
	NTV2_AUDIO_HDMI = 3,
};
typedef uint32_t NTV2EmbeddedAudioInput;

enum NTV2AudioLoopBack : uint32_t { NTV2_AUDIO_LOOPBACK_OFF = 0, NTV2_AUDIO_LOOPBACK_ON = 1 };

enum NTV2AudioChannelPair : uint32_t { NTV2_AudioChannel1_2 = 0, NTV2_AudioChannel3_4 };

/* Video formats by number: HD 1-30 and 110-121, SD 32-37, 4K 80-109 (four
 * HD squares) and 200-307, 8K 350-360 and 400-414. The table of the numbers
 * the simulated cards know is in ntv2-formats.cpp. */
typedef uint32_t NTV2VideoFormat;
enum : uint32_t {
	NTV2_FORMAT_UNKNOWN = 0,
	NTV2_FORMAT_1080i_5994 = 2,
	NTV2_FORMAT_720p_5994 = 4,
	NTV2_FORMAT_1080p_5994_B = 19,
	NTV2_FORMAT_1080p_5994_A = 24,
	NTV2_FORMAT_END = 415,
};

enum NTV2Standard : uint32_t {
	NTV2_STANDARD_1080 = 0,
	NTV2_STANDARD_720,
	NTV2_STANDARD_525,
	NTV2_STANDARD_625,
	NTV2_STANDARD_1080p,
	NTV2_STANDARD_2K,
	NTV2_STANDARD_2Kx1080p,
	NTV2_STANDARD_2Kx1080i,
	NTV2_STANDARD_3840x2160p,
	NTV2_STANDARD_4096x2160p,
	NTV2_STANDARD_3840HFR,
	NTV2_STANDARD_4096HFR,
	NTV2_STANDARD_7680,
	NTV2_STANDARD_8192,
	NTV2_STANDARD_3840i,
	NTV2_STANDARD_4096i,
	NTV2_STANDARD_INVALID,
};

enum NTV2FrameRate : uint32_t {
	NTV2_FRAMERATE_UNKNOWN = 0,
	NTV2_FRAMERATE_6000,
	NTV2_FRAMERATE_5994,
	NTV2_FRAMERATE_3000,
	NTV2_FRAMERATE_2997,
	NTV2_FRAMERATE_2500,
	NTV2_FRAMERATE_2400,
	NTV2_FRAMERATE_2398,
	NTV2_FRAMERATE_5000,
	NTV2_FRAMERATE_4800,
	NTV2_FRAMERATE_4795,
	NTV2_FRAMERATE_12000,
	NTV2_FRAMERATE_11988,
};

enum NTV2FrameBufferFormat : uint32_t {
	NTV2_FBF_10BIT_YCBCR = 0,
	NTV2_FBF_8BIT_YCBCR = 1,
	NTV2_FBF_ARGB = 2,
	NTV2_FBF_RGBA = 3,
	NTV2_FBF_ABGR = 6,
	NTV2_FBF_24BIT_RGB = 12,
	NTV2_FBF_24BIT_BGR = 13,
	NTV2_FBF_INVALID = 32,
	NTV2_FBF_LAST = 32,
};

enum NTV2InputSource : uint32_t {
	NTV2_INPUTSOURCE_ANALOG1 = 0,
	NTV2_INPUTSOURCE_HDMI1 = 1,
	NTV2_INPUTSOURCE_HDMI2,
	NTV2_INPUTSOURCE_HDMI3,
	NTV2_INPUTSOURCE_HDMI4,
	NTV2_INPUTSOURCE_SDI1 = 5,
	NTV2_INPUTSOURCE_SDI2,
	NTV2_INPUTSOURCE_SDI3,
	NTV2_INPUTSOURCE_SDI4,
	NTV2_INPUTSOURCE_SDI5,
	NTV2_INPUTSOURCE_SDI6,
	NTV2_INPUTSOURCE_SDI7,
	NTV2_INPUTSOURCE_SDI8,
	NTV2_INPUTSOURCE_INVALID = 13,
};

enum NTV2OutputDestination : uint32_t {
	NTV2_OUTPUTDESTINATION_ANALOG = 0,
	NTV2_OUTPUTDESTINATION_HDMI = 1,
	NTV2_OUTPUTDESTINATION_SDI1 = 2,
	NTV2_OUTPUTDESTINATION_SDI2,
	NTV2_OUTPUTDESTINATION_SDI3,
	NTV2_OUTPUTDESTINATION_SDI4,
	NTV2_OUTPUTDESTINATION_SDI5,
	NTV2_OUTPUTDESTINATION_SDI6,
	NTV2_OUTPUTDESTINATION_SDI7,
	NTV2_OUTPUTDESTINATION_SDI8,
	NTV2_OUTPUTDESTINATION_INVALID = 10,
};

enum NTV2AutoCirculateState : uint32_t {
	NTV2_AUTOCIRCULATE_DISABLED = 0,
	NTV2_AUTOCIRCULATE_INIT = 1,
	NTV2_AUTOCIRCULATE_STARTING = 2,
	NTV2_AUTOCIRCULATE_PAUSED = 3,
	NTV2_AUTOCIRCULATE_STOPPING = 4,
	NTV2_AUTOCIRCULATE_RUNNING = 5,
};

enum NTV2FieldID : uint32_t { NTV2_FIELD0 = 0, NTV2_FIELD1 = 1 };
enum NTV2LHIHDMIColorSpace : uint32_t {
	NTV2_LHIHDMIColorSpaceYCbCr = 0,
	NTV2_LHIHDMIColorSpaceRGB = 1,
};
enum NTV2TestPatternSelect : uint32_t { NTV2_TestPatt_Black = 8 };

/* When a channel's register writes take effect. */
enum NTV2RegisterWriteMode : uint32_t {
	NTV2_REGWRITE_SYNCTOFIELD = 0,
	NTV2_REGWRITE_SYNCTOFRAME = 1,
	NTV2_REGWRITE_IMMEDIATE = 2,
};

/* Interrupt kinds: the output vertical interrupts of channels 1-8, then the
 * input ones. */
enum INTERRUPT_ENUMS : uint32_t {
	eOutput1 = 0,
	eOutput8 = 7,
	eInput1 = 8,
	eInput8 = 15,
	eNumInterruptTypes = 16,
};
INTERRUPT_ENUMS NTV2ChannelToOutputInterrupt(NTV2Channel channel);

/* Frame geometries: the raster a card frame buffer holds. */
enum NTV2FrameGeometry : uint32_t {
	NTV2_FG_1920x1080 = 0,
	NTV2_FG_1280x720,
	NTV2_FG_720x486,
	NTV2_FG_720x576,
	NTV2_FG_2048x1556,
	NTV2_FG_2048x1080,
	NTV2_FG_4x1920x1080,
	NTV2_FG_4x2048x1080,
	NTV2_FG_4x3840x2160,
	NTV2_FG_4x4096x2160,
	NTV2_FG_INVALID,
};

struct AUTOCIRCULATE_STATUS {
	NTV2AutoCirculateState acState = NTV2_AUTOCIRCULATE_DISABLED;
};

/* Register numbers of the simulated cards. Bits the module relies on:
 * channel control bit 0 is capture mode, bit 7 disables the channel, bits 8-9
 * are the VANC mode, bits 20-21 the register write mode, bits 24, 25 and 26
 * the 4K squares, 4K two-sample-interleave and 8K quad-quad modes of the
 * channel's framestore; SDI transmit control bit n turns connector n into an
 * output; rasterizer control bits 0-1 are the HDMI rasterizer mode; SDI output control bits 16, 17,
 * 22, 23, 24, 25 are 6G, 12G, RGB level A, level A to B, 3G and 3Gb; audio control bit 3 is
 * loop-back, bit 0 capture enable, bit 8 the input reset, bit 9 the output reset, bits 12-13 the
 * rate code, bit 16 eight and bit 20 sixteen channels, bit 31 the big buffer; audio delay bits
 * 16-28 the output delay; audio source select bits 24-27 the source and 28-30 the embedded input;
 * SDI output control bits 0-3 and 4-7 the audio systems of its two data-stream embedders; audio
 * output source map bits 16-21 the HDMI two-channel source (audio system * 8 + pair), bits 4k..4k+3
 * the audio system of output pair k; HDMI output control bits 0-1 the audio rate, 2-3 the audio
 * format, 8-13 the eight-channel source, bit 29 audio on; HDMI audio control bits 0-3 its source 0,
 * 4-7 that source's selection; global control 2 bit 16 is multi-format. SDI input n's level-B-to-A
 * bit is bit 8 * (n % 4) + 2 of kRegSDIInput3GStatus (inputs 0-3) or kRegSDIInput3GStatus2 (4-7).
 */
constexpr ULWord kRegGlobalControl = 0;
constexpr ULWord kRegGlobalControl2 = 1;
constexpr ULWord kRegSDIInput3GStatus = 2;
constexpr ULWord kRegSDIInput3GStatus2 = 3;
constexpr ULWord kRegAudioOutputSourceMap = 4;
constexpr ULWord kRegHDMIInputStatus = 5;
constexpr ULWord kRegRasterizerControl = 6;
constexpr ULWord kRegSDITransmitControl = 7;
constexpr ULWord kRegHDMIOutControl = 8;
constexpr ULWord kRegHDMIAudioControl = 9;
constexpr ULWord kRegHDMIAudioMask1 = 10;
constexpr ULWord kRegHDMIAudioMask2 = 11;
constexpr ULWord kRegCh1Control = 16;
constexpr ULWord kRegCh1InputFrame = 24;
constexpr ULWord kRegCh1OutputFrame = 32;
constexpr ULWord kRegAud1Control = 40;
constexpr ULWord kRegSDIOut1Control = 48;
constexpr ULWord kRegCh1VideoFormat = 56;
constexpr ULWord kRegCh1PixelFormat = 64;
constexpr ULWord kRegAud1SourceSelect = 72;
constexpr ULWord kRegAud1Delay = 80;
constexpr ULWord kVRegEveryFrameTaskFilter = 0x1000;
constexpr ULWord kVRegApplicationCode = 0x1001;
constexpr ULWord kVRegApplicationPID = 0x1002;
constexpr ULWord kVRegSuspendSystemAudio = 0x1003;

struct NTV2DeviceInfo {
	ULWord deviceIndex = 0;
	NTV2DeviceID deviceID = DEVICE_ID_NOTFOUND;
	std::string deviceIdentifier;
};

/* Lists the cards present, in index order, when constructed with scanning on. */
class CNTV2DeviceScanner
{
      public:
	explicit CNTV2DeviceScanner(bool scanNow = true);
	void ScanHardware();
	size_t GetNumDevices() const { return devices_.size(); }
	const std::vector<NTV2DeviceInfo> &GetDeviceInfoList() const { return devices_; }

      private:
	std::vector<NTV2DeviceInfo> devices_;
};

/* One card opened by index. Calls on a card that is not open, or whose card
 * has been unplugged, fail and change nothing. Every call may be made from
 * any thread. */
class CNTV2Card
{
      public:
	explicit CNTV2Card(UWord index = 0, const std::string &hostName = std::string());
	~CNTV2Card();
	CNTV2Card(const CNTV2Card &) = delete;
	CNTV2Card &operator=(const CNTV2Card &) = delete;

	bool IsOpen() const;
	bool Close();
	UWord GetIndexNumber() const { return index_; }
	NTV2DeviceID GetDeviceID() const;
	std::string GetModelName() const;
	std::string GetDisplayName() const;
	/* False, with "INVALID?", when the serial cannot be read. */
	bool GetSerialNumberString(std::string &serial) const;

	bool ReadRegister(ULWord reg, ULWord &value) const;
	bool WriteRegister(ULWord reg, ULWord value, ULWord mask = 0xFFFFFFFF, ULWord shift = 0);

	bool GetEveryFrameServices(NTV2EveryFrameTaskMode &mode) const;
	bool SetEveryFrameServices(NTV2EveryFrameTaskMode mode);
	bool AcquireStreamForApplication(ULWord appCode, int32_t pid);
	bool ReleaseStreamForApplication(ULWord appCode, int32_t pid);
	bool SetSuspendHostAudio(bool suspend);

	bool ClearRouting();
	bool Connect(NTV2InputCrosspointID input, NTV2OutputCrosspointID output);
	bool SetMultiFormatMode(bool enable);
	bool SetReference(NTV2ReferenceSource source, bool keepFramePulseSelect = false);
	bool SetAudioLoopBack(NTV2AudioLoopBack mode, NTV2AudioSystem system);
	bool SetInputFrame(NTV2Channel channel, ULWord frame);
	bool SetOutputFrame(NTV2Channel channel, ULWord frame);
	bool SetSDIInLevelBtoLevelAConversion(UWord input, bool enable);
	bool SetSDIOut3GEnable(NTV2Channel channel, bool enable);
	bool SetSDIOut3GbEnable(NTV2Channel channel, bool enable);
	bool SetSDIOut6GEnable(NTV2Channel channel, bool enable);
	bool SetSDIOut12GEnable(NTV2Channel channel, bool enable);
	bool SetSDIOutLevelAtoLevelBConversion(UWord output, bool enable);
	bool SetSDIOutRGBLevelAConversion(UWord output, bool enable);
	bool SetHDMIOutAudioSource2Channel(NTV2AudioChannelPair pair, NTV2AudioSystem system);

	/* Connects every pair; with `replace` the card's other routes go first. */
	bool ApplySignalRoute(const std::map<NTV2InputCrosspointID, NTV2OutputCrosspointID> &route,
			      bool replace = false);
	bool SetSDITransmitEnable(NTV2Channel channel, bool transmit);
	bool SetMode(NTV2Channel channel, NTV2Mode mode, bool retail = false);
	bool SetVANCMode(NTV2VANCMode mode, NTV2Channel channel);
	bool Set4kSquaresEnable(bool enable, NTV2Channel channel);
	bool SetTsiFrameEnable(bool enable, NTV2Channel channel);
	bool SetQuadQuadSquaresEnable(bool enable, NTV2Channel channel);
	bool SetHDMIRasterizerMode(ULWord mode);

	bool SetNumberAudioChannels(ULWord channels, NTV2AudioSystem system);
	bool SetAudioRate(NTV2AudioRate rate, NTV2AudioSystem system);
	bool SetAudioBufferSize(NTV2AudioBufferSize size, NTV2AudioSystem system);
	bool SetAudioOutputDelay(NTV2AudioSystem system, ULWord delay);
	bool SetAudioOutputReset(NTV2AudioSystem system, bool reset);
	bool SetAudioInputReset(NTV2AudioSystem system, bool reset);
	bool SetAudioCaptureEnable(NTV2AudioSystem system, bool enable);
	bool SetAudioSystemInputSource(NTV2AudioSystem system, NTV2AudioSource source,
				       NTV2EmbeddedAudioInput input);
	bool SetSDIOutputAudioSystem(NTV2Channel output, NTV2AudioSystem system);
	bool SetSDIOutputDS2AudioSystem(NTV2Channel output, NTV2AudioSystem system);
	bool SetAudioOutputMonitorSource(NTV2AudioChannelPair pair, NTV2AudioSystem system);
	/* Output pair slot `slot` (0-3) of the audio output source map. */
	bool SetAudioOutputPairSource(UWord slot, NTV2AudioSystem system);
	bool SetHDMIOutAudioRate(NTV2AudioRate rate);
	bool SetHDMIOutAudioFormat(ULWord format);
	bool SetHDMIOutAudioSource8Channel(NTV2AudioChannelPair pair, NTV2AudioSystem system);
	bool EnableHDMIOutAudio(bool enable);
	bool SetHDMIAudioSource(NTV2AudioSystem system, ULWord select);
	bool SetHDMIAudioChannelMasks(ULWord mask1, ULWord mask2);

	bool AutoCirculateGetStatus(NTV2Channel channel, AUTOCIRCULATE_STATUS &status) const;
	bool AutoCirculateStop(NTV2Channel channel, bool abort = false);

	bool SetVideoFormat(NTV2VideoFormat format, bool retail = false, bool keepVanc = false,
			    NTV2Channel channel = NTV2_CHANNEL1);
	bool GetVideoFormat(NTV2VideoFormat &format, NTV2Channel channel = NTV2_CHANNEL1) const;
	bool SetFrameBufferFormat(NTV2Channel channel, NTV2FrameBufferFormat format);
	bool EnableChannel(NTV2Channel channel);
	bool DisableChannel(NTV2Channel channel);

	/* Input vertical interrupts come at the field rate of the format on
	 * the channel's input (frame rate when progressive), field 0 at each
	 * frame start; at each the card finishes the frame it wrote into the
	 * channel's input frame. On the manual clock a wait ends when the
	 * clock reaches the interrupt; every wait gives up (false) after 50 ms
	 * of real time, as the driver's does. */
	bool WaitForInputVerticalInterrupt(NTV2Channel channel, UWord count = 1);
	bool WaitForInputFieldID(NTV2FieldID field, NTV2Channel channel);
	/* The format on the wire; with `levelB` a 3G level-B signal reads as
	 * its level-B format. 0 when nothing usable is there. */
	NTV2VideoFormat GetInputVideoFormat(NTV2InputSource source, bool levelB = false);
	bool GetSDIInput3GbPresent(bool &present, NTV2Channel channel);
	/* False when the input carries no VPIDs. */
	bool ReadSDIInVPID(NTV2Channel channel, ULWord &vpidA, ULWord &vpidB);
	bool GetHDMIInputColor(NTV2LHIHDMIColorSpace &color, NTV2Channel channel);
	/* Copies `bytes` of frame `frame` (zeros where nothing was written). */
	bool DMAReadFrame(ULWord frame, ULWord *buffer, ULWord bytes);
	/* Replaces frame `frame` with `bytes` from host memory. */
	bool DMAWriteFrame(ULWord frame, const ULWord *buffer, ULWord bytes);

	/* Output vertical interrupts come at the field rate of the format set
	 * on the channel (frame rate when progressive); an output frame set
	 * with NTV2_REGWRITE_SYNCTOFRAME is shown from the next frame start.
	 * The wait gives up as the input ones do. */
	bool SetRegisterWriteMode(NTV2RegisterWriteMode mode, NTV2Channel channel);
	bool WaitForOutputVerticalInterrupt(NTV2Channel channel, UWord count = 1);
	bool GetInterruptCount(INTERRUPT_ENUMS interrupt, ULWord &count);
	/* The field the channel's output is in: field 1 after an odd count. */
	bool GetOutputFieldID(NTV2Channel channel, NTV2FieldID &field);

	/* Playout audio rings: the output part of an audio system's buffer,
	 * from offset 0 up to the wrap address. Once started the card reads it
	 * at the system's rate and channel count; last-out is the offset it
	 * reads next (0 while the output is in reset). */
	bool DMAWriteAudio(NTV2AudioSystem system, const ULWord *buffer, ULWord offset,
			   ULWord bytes);
	bool ReadAudioLastOut(ULWord &lastOut, NTV2AudioSystem system);
	bool StartAudioOutput(NTV2AudioSystem system, bool waitForVBI = false);
	bool StopAudioOutput(NTV2AudioSystem system);

	/* Capture audio rings: 8 channels of 32-bit samples at 48 kHz from
	 * the input the audio system's source select names. Addresses are
	 * byte offsets on the card; the ring starts at the read offset and is
	 * the wrap address long; last-in is the ring offset of the newest
	 * byte. */
	bool GetAudioReadOffset(ULWord &offset, NTV2AudioSystem system);
	bool GetAudioWrapAddress(ULWord &wrap, NTV2AudioSystem system);
	bool ReadAudioLastIn(ULWord &lastIn, NTV2AudioSystem system);
	bool DMAReadAudio(NTV2AudioSystem system, ULWord *buffer, ULWord offset, ULWord bytes);

	bool EnableInputInterrupt(NTV2Channel channel);
	bool DisableInputInterrupt(NTV2Channel channel);
	bool SubscribeInputVerticalEvent(NTV2Channel channel);
	bool UnsubscribeInputVerticalEvent(NTV2Channel channel);
	bool EnableOutputInterrupt(NTV2Channel channel);
	bool DisableOutputInterrupt(NTV2Channel channel);
	bool SubscribeOutputVerticalEvent(NTV2Channel channel);
	bool UnsubscribeOutputVerticalEvent(NTV2Channel channel);

      private:
	UWord index_;
	int handle_ = -1;
};

/* Per-model capability lookups: the record given with the model's cards
 * (the latest added card of that model); unknown models can do nothing. */
UWord NTV2DeviceGetNumVideoInputs(NTV2DeviceID id);
UWord NTV2DeviceGetNumVideoOutputs(NTV2DeviceID id);
UWord NTV2DeviceGetNumHDMIVideoOutputs(NTV2DeviceID id);
UWord NTV2DeviceGetNumFrameStores(NTV2DeviceID id);
UWord NTV2DeviceGetNumAudioSystems(NTV2DeviceID id);
bool NTV2DeviceCanDoMultiFormat(NTV2DeviceID id);
bool NTV2DeviceCanDo3GLevelConversion(NTV2DeviceID id);
bool NTV2DeviceCanDo3GOut(NTV2DeviceID id, UWord output);
bool NTV2DeviceCanDo12GOut(NTV2DeviceID id, UWord output);
bool NTV2DeviceCanDo3GIn(NTV2DeviceID id, UWord input);
bool NTV2DeviceCanDo12GIn(NTV2DeviceID id, UWord input);
bool NTV2DeviceCanDoInputSource(NTV2DeviceID id, NTV2InputSource source);
bool NTV2DeviceCanDoOutputDestination(NTV2DeviceID id, NTV2OutputDestination destination);
/* The model's text: plain (ids, logs) or retail (shown to people). */
std::string NTV2DeviceIDToString(NTV2DeviceID id, bool forRetailDisplay = false);

bool NTV2DeviceCanDoHDVideo(NTV2DeviceID id);
bool NTV2DeviceCanDo4KVideo(NTV2DeviceID id);
bool NTV2DeviceCanDo12gRouting(NTV2DeviceID id);
bool NTV2DeviceCanDo12GSDI(NTV2DeviceID id);
bool NTV2DeviceCanDoBidirectionalSDI(NTV2DeviceID id);
bool NTV2DeviceCanDoHDMIAudio(NTV2DeviceID id);
bool NTV2DeviceCanDoHDMIAudioRegisters(NTV2DeviceID id);
bool NTV2DeviceCanDoSDIMonitorOutput(NTV2DeviceID id);
UWord NTV2DeviceGetHDMIVersion(NTV2DeviceID id);
bool NTV2DeviceCanDoVideoFormat(NTV2DeviceID id, NTV2VideoFormat format);
bool NTV2DeviceCanDoFrameBufferFormat(NTV2DeviceID id, NTV2FrameBufferFormat format);
/* Frame buffers of that geometry the card's memory holds (the simulated
 * cards size every buffer for the widest pixel format). */
ULWord NTV2DeviceGetNumberFrameBuffers(NTV2DeviceID id, NTV2FrameGeometry geometry,
				       NTV2FrameBufferFormat pixelFormat);

/* Format tables; unknown numbers give the invalid standard, the unknown
 * rate, empty texts and themselves from the size mappings. */
NTV2Standard GetNTV2StandardFromVideoFormat(NTV2VideoFormat format);
NTV2FrameRate GetNTV2FrameRateFromVideoFormat(NTV2VideoFormat format);
NTV2FrameGeometry GetNTV2FrameGeometryFromVideoFormat(NTV2VideoFormat format);
/* Frames per second as numerator / denominator (0 / 1 when unknown). */
void GetFramesPerSecond(NTV2FrameRate rate, uint32_t &numerator, uint32_t &denominator);
/* Plain text ("1080i50"), or with the frame rate ("1080i25"). */
std::string NTV2VideoFormatToString(NTV2VideoFormat format, bool useFrameRate = false);
std::string NTV2FrameBufferFormatToString(NTV2FrameBufferFormat format, bool forRetail = false);
/* The format four of these make (four squares), and the reverse. */
NTV2VideoFormat GetQuadSizedVideoFormat(NTV2VideoFormat format, bool isSquareDivision = true);
NTV2VideoFormat GetQuarterSizedVideoFormat(NTV2VideoFormat format);
/* Same frame rate or the same family of rates. */
bool IsMultiFormatCompatible(NTV2VideoFormat a, NTV2VideoFormat b);
bool NTV2_IS_PROGRESSIVE_STANDARD(NTV2Standard standard);

/* Raster of a format and pixel format without VANC lines. */
class NTV2FormatDescriptor
{
      public:
	NTV2FormatDescriptor(NTV2VideoFormat format, NTV2FrameBufferFormat pixelFormat);
	bool IsValid() const { return width_ != 0; }
	ULWord GetRasterWidth() const { return width_; }
	ULWord GetRasterHeight() const { return height_; }
	ULWord GetBytesPerRow() const { return bytesPerRow_; }
	ULWord GetTotalBytes() const { return bytesPerRow_ * height_; }

      private:
	ULWord width_ = 0, height_ = 0, bytesPerRow_ = 0;
};

NTV2Channel NTV2InputSourceToChannel(NTV2InputSource source);
NTV2AudioSource NTV2InputSourceToAudioSource(NTV2InputSource source);
NTV2EmbeddedAudioInput NTV2InputSourceToEmbeddedAudioInput(NTV2InputSource source);
NTV2Channel NTV2OutputDestinationToChannel(NTV2OutputDestination destination);
std::string NTV2ChannelToString(NTV2Channel channel);
/* "SDI 1", "HDMI" (retail) or the enumerator's name. */
std::string NTV2OutputDestinationToString(NTV2OutputDestination destination,
					  bool forRetail = false);
/* "AudioSys1" (compact) or the enumerator's name. */
std::string NTV2AudioSystemToString(NTV2AudioSystem system, bool compact = false);

/* Frames of a test pattern; only black is drawn. */
class NTV2TestPatternGen
{
      public:
	bool DrawTestPattern(NTV2TestPatternSelect pattern, ULWord width, ULWord height,
			     NTV2FrameBufferFormat pixelFormat, std::vector<uint8_t> &buffer);
};

enum AJAThreadPriority { AJA_ThreadPriority_Normal = 0, AJA_ThreadPriority_High = 1 };

/* A named thread running one function. Start and Stop from one thread at a
 * time; Stop joins. */
class AJAThread
{
      public:
	using Function = void (*)(AJAThread *thread, void *context);
	AJAThread() = default;
	~AJAThread();
	AJAThread(const AJAThread &) = delete;
	AJAThread &operator=(const AJAThread &) = delete;
	bool Attach(Function function, void *context);
	/* Raised only where the system allows; kept for the next Start. */
	bool SetPriority(AJAThreadPriority priority);
	bool SetThreadName(const char *name);
	bool Start();
	/* Waits for the function to return (the caller has told it to). */
	bool Stop(uint32_t timeoutMs = 0xFFFFFFFF);
	bool Active() const;

	struct Impl;

      private:
	Impl *impl_ = nullptr;
};

/* Sleeps on the simulated cards' clock: a real wait, or on the manual clock
 * an advance of it. */
namespace AJATime
{
void Sleep(int32_t milliseconds);
/* The cards' clock: monotonic, or the manual clock. */
uint64_t GetSystemNanoseconds();
} // namespace AJATime
