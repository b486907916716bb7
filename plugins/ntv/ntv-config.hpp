#pragma once

/* What a source or an output has decided about its card, as values copied
 * freely between threads, and the VPIDs read from SDI inputs. */

#include "ntv-common.hpp"

#include <media-io/audio-io.h>

#include <vector>

namespace ntv
{

/* The two SMPTE ST 352 payload identifiers of an SDI input, with the
 * standard and sampling fields taken from them. */
class VpidRecord
{
      public:
	VpidRecord() = default;
	VpidRecord(uint32_t vpidA, uint32_t vpidB);
	void SetVpidA(uint32_t vpid);
	void SetVpidB(uint32_t vpid);
	uint32_t VpidA() const { return vpidA_; }
	uint32_t VpidB() const { return vpidB_; }
	uint32_t StandardA() const { return standardA_; }
	uint32_t SamplingA() const { return samplingA_; }
	uint32_t StandardB() const { return standardB_; }
	uint32_t SamplingB() const { return samplingB_; }

      private:
	void derive();
	uint32_t vpidA_ = 0, vpidB_ = 0;
	uint32_t standardA_ = 0, samplingA_ = 15, standardB_ = 0, samplingB_ = 15;
};

using VpidRecordList = std::vector<VpidRecord>;

NTV2AudioRate SampleRateCodeFor(uint32_t rate);

struct PlayoutConfig {
	explicit PlayoutConfig(NTV2DeviceID id) : deviceID(id) {}

	NTV2DeviceID deviceID;
	IOSelection ioSelection = Invalid;
	NTV2OutputDestination outputDestination = NTV2_OUTPUTDESTINATION_ANALOG;
	NTV2VideoFormat videoFormat = NTV2_FORMAT_UNKNOWN;
	NTV2FrameBufferFormat pixelFormat = NTV2_FBF_INVALID;
	SDITransport sdiTransport = SDITransport::SingleLink;
	SDITransport4K sdiTransport4K = SDITransport4K::TwoSampleInterleave;
	uint32_t audioChannels = 8;
	uint32_t audioSampleSize = 4;
	uint32_t audioSampleRate = 48000;

	NTV2Channel OutputChannel() const;
	NTV2AudioSystem OutputAudioSystem() const;
	NTV2Channel OutputFrameStore() const;
	NTV2AudioRate SampleRateCode() const { return SampleRateCodeFor(audioSampleRate); }
	uint32_t SampleFrameBytes() const { return audioSampleSize * audioChannels; }
	enum speaker_layout SpeakerLayout() const;
	enum audio_format SampleFormat() const { return AUDIO_FORMAT_32BIT; }
	NTV2FormatDescriptor RasterDescriptor() const;
};

struct CaptureConfig {
	CaptureConfig() = default;

	NTV2DeviceID deviceID = (NTV2DeviceID)-1;
	IOSelection ioSelection = Invalid;
	NTV2VideoFormat videoFormat = NTV2_FORMAT_UNKNOWN;
	NTV2FrameBufferFormat pixelFormat = NTV2_FBF_INVALID;
	SDITransport sdiTransport = SDITransport::SingleLink;
	SDITransport4K sdiTransport4K = SDITransport4K::TwoSampleInterleave;
	VpidRecordList vpids;
	uint32_t audioChannels = 8;
	uint32_t audioSampleSize = 4;
	uint32_t audioSampleRate = 48000;
	bool autoDetect = false;
	bool deactivateWhenNotShowing = false;

	std::vector<NTV2InputSource> InputSources() const { return InputSourcesOf(ioSelection); }
	/* NTV2_INPUTSOURCE_INVALID when the selection has no inputs. */
	NTV2InputSource FirstInputSource() const;
	NTV2Channel InputChannel() const;
	NTV2AudioSystem InputAudioSystem() const { return (NTV2AudioSystem)InputChannel(); }
	NTV2Channel InputFrameStore() const;
	NTV2AudioRate SampleRateCode() const { return SampleRateCodeFor(audioSampleRate); }
	/* Every field but the VPID records. */
	bool Differs(const CaptureConfig &other) const;
};

} // namespace ntv
