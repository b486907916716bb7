/*
 * Works out, from the plain values in a playout or capture configuration, which channel, audio
 * system and framestore of a card to use, and splits VPIDs into fields. The choices are computed
 * afresh on each call, so they follow whatever the fields hold at that moment. Device exceptions
 * are tested before the general mapping, and their order decides the result.
 */
#include "ntv-config.hpp"

namespace ntv
{

VpidRecord::VpidRecord(uint32_t vpidA, uint32_t vpidB) : vpidA_(vpidA), vpidB_(vpidB)
{
	derive();
}

void VpidRecord::SetVpidA(uint32_t vpid)
{
	vpidA_ = vpid;
	derive();
}

void VpidRecord::SetVpidB(uint32_t vpid)
{
	vpidB_ = vpid;
	derive();
}

// Runs after each change so the getters match the stored identifiers: 0x89ca0301 gives standard
// 0x89 and sampling 3. Deriving from zero gives sampling 0, while a default-constructed record
// keeps 15.
void VpidRecord::derive()
{
	standardA_ = (vpidA_ >> 24) & 0xff;
	samplingA_ = (vpidA_ >> 8) & 0xf;
	standardB_ = (vpidB_ >> 24) & 0xff;
	samplingB_ = (vpidB_ >> 8) & 0xf;
}

NTV2AudioRate SampleRateCodeFor(uint32_t rate)
{
	if (rate == 96000)
		return NTV2_AUDIO_96K;
	if (rate == 192000)
		return NTV2_AUDIO_192K;
	// Any other rate, 44100 included, is treated as 48 kHz.
	return NTV2_AUDIO_48K;
}

NTV2Channel PlayoutConfig::OutputChannel() const
{
	if (IsIO4KPair(deviceID) && outputDestination == NTV2_OUTPUTDESTINATION_SDI5)
		return NTV2_CHANNEL4;
	if (deviceID == DEVICE_ID_KONA1)
		return NTV2_CHANNEL2;
	if (outputDestination != NTV2_OUTPUTDESTINATION_HDMI)
		return NTV2OutputDestinationToChannel(outputDestination);
	if (IsHDMIChannel4Card(deviceID) && IsFourKFormat(videoFormat))
		return NTV2_CHANNEL3;
	// Channels count from zero, so a card with four framestores gives NTV2_CHANNEL4.
	return (NTV2Channel)(NTV2DeviceGetNumFrameStores(deviceID) - 1);
}

NTV2AudioSystem PlayoutConfig::OutputAudioSystem() const
{
	return (NTV2AudioSystem)OutputChannel();
}

NTV2Channel PlayoutConfig::OutputFrameStore() const
{
	if (IsIO4KPair(deviceID) && ioSelection == SDI5)
		return NTV2_CHANNEL4;
	if (deviceID == DEVICE_ID_KONA1)
		return NTV2_CHANNEL2;
	if (deviceID == DEVICE_ID_TTAP_PRO)
		return NTV2_CHANNEL1;
	// The monitor output is recognised by the selection here, where OutputChannel() looks at the
	// destination.
	if (ioSelection != HDMIMonitorOut)
		return NTV2OutputDestinationToChannel(outputDestination);
	if (deviceID == DEVICE_ID_KONA5_8K)
		return NTV2_CHANNEL4;
	return IsFourKFormat(videoFormat) ? NTV2_CHANNEL3 : NTV2_CHANNEL4;
}

enum speaker_layout PlayoutConfig::SpeakerLayout() const
{
	return audioChannels == 2 ? SPEAKERS_STEREO : SPEAKERS_7POINT1;
}

NTV2FormatDescriptor PlayoutConfig::RasterDescriptor() const
{
	return NTV2FormatDescriptor(videoFormat, pixelFormat);
}

NTV2InputSource CaptureConfig::FirstInputSource() const
{
	const std::vector<NTV2InputSource> sources = InputSources();
	return sources.empty() ? NTV2_INPUTSOURCE_INVALID : sources.front();
}

NTV2Channel CaptureConfig::InputChannel() const
{
	return NTV2InputSourceToChannel(FirstInputSource());
}

NTV2Channel CaptureConfig::InputFrameStore() const
{
	// Only the framestore moves to channel 3; InputChannel() still follows the source.
	if (deviceID == DEVICE_ID_KONAHDMI && ioSelection == HDMI2 && IsFourKFormat(videoFormat))
		return NTV2_CHANNEL3;
	return InputChannel();
}

bool CaptureConfig::Differs(const CaptureConfig &o) const
{
	// A field added to the struct must be added here too, or its change goes unnoticed.
	return deviceID != o.deviceID || ioSelection != o.ioSelection ||
	       videoFormat != o.videoFormat || pixelFormat != o.pixelFormat ||
	       autoDetect != o.autoDetect || sdiTransport != o.sdiTransport ||
	       sdiTransport4K != o.sdiTransport4K || audioChannels != o.audioChannels ||
	       audioSampleSize != o.audioSampleSize || audioSampleRate != o.audioSampleRate ||
	       deactivateWhenNotShowing != o.deactivateWhenNotShowing;
}

} // namespace ntv
