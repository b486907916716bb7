/* The playout side of the device instance: the card's output follows the
 * core's frame clock, one synchronous display per frame. */

#include "sdix.hpp"

#include <algorithm>
#include <cstring>

// Runs the card's output for one device instance. Starting takes the driver's output interface,
// enables video and audio, sets the keyer and creates a single frame into which each picture is
// copied; stopping disables both streams and frees that frame. A set mode marks the output as
// started, and the device's keyer mode decides the pixel size, so it has to stay the same from
// start to stop.
long SdixDeviceInstance::OutputRowBytes() const
{
	// A width of 1920 gives 7680 bytes with keying and 3840 without.
	return device->GetKeyerMode() != 0 ? outputWidth * 4 : outputWidth * 2;
}

bool SdixDeviceInstance::StartOutput(SdixDeviceMode *m)
{
	if (mode || !m)
		return false;
	blog(LOG_INFO, "%s: Starting output...", kSdixLog);

	// StopOutput leaves this pointer set, so its reference is given back before GetOutput
	// overwrites it.
	if (output) {
		output->Release();
		output = nullptr;
	}
	if (!device->GetOutput(&output)) {
		output = nullptr;
		return false;
	}
	if (output->EnableVideoOutput(m->GetDisplayMode(), bmdVideoOutputFlagDefault) != S_OK) {
		blog(LOG_ERROR, "%s: Failed to enable video output", kSdixLog);
		return false;
	}
	if (output->EnableAudioOutput(bmdAudioSampleRate48kHz, bmdAudioSampleType16bitInteger, 2,
				      bmdAudioOutputStreamTimestamped) != S_OK) {
		blog(LOG_ERROR, "%s: Failed to enable audio output", kSdixLog);
		return false;
	}
	mode = m;
	outputWidth = m->GetWidth();
	outputHeight = m->GetHeight();

	const int32_t keyerMode = device->GetKeyerMode();
	IDeckLinkKeyer *keyer = nullptr;
	if (device->GetKeyer(&keyer)) {
		if (keyerMode != 0) {
			// True selects external keying, false internal; level 255 is the keyer's full
			// strength.
			keyer->Enable(keyerMode == 1);
			keyer->SetLevel(255);
		} else {
			keyer->Disable();
		}
		keyer->Release();
	}

	const BMDPixelFormat format = keyerMode != 0 ? bmdFormat8BitBGRA : bmdFormat8BitYUV;
	if (playoutFrame) {
		playoutFrame->Release();
		playoutFrame = nullptr;
	}
	const HRESULT result = output->CreateVideoFrame((int32_t)outputWidth, (int32_t)outputHeight,
							(int32_t)OutputRowBytes(), format,
							bmdFrameFlagDefault, &playoutFrame);
	if (result != S_OK) {
		playoutFrame = nullptr;
		blog(LOG_ERROR, "failed to make frame 0x%X", (unsigned)result);
		return false;
	}
	return true;
}

bool SdixDeviceInstance::StopOutput()
{
	if (!mode || !output)
		return false;
	blog(LOG_INFO, "%s: Stopping output of '%s'...", kSdixLog,
	     device->GetDisplayName().c_str());
	output->DisableVideoOutput();
	output->DisableAudioOutput();
	if (playoutFrame) {
		playoutFrame->Release();
		playoutFrame = nullptr;
	}
	mode = nullptr;
	return true;
}

void SdixDeviceInstance::DisplayVideoFrame(const video_data *frame)
{
	if (!playoutFrame || !output)
		return;
	void *bytes = nullptr;
	if (playoutFrame->GetBytes(&bytes) != S_OK || !bytes)
		return;
	/* Row by row: the core may pad its lines beyond the card's row bytes. */
	const size_t rowBytes = (size_t)OutputRowBytes();
	// The shorter length bounds the copy on both sides: lines of 7712 bytes against card rows of
	// 7680 copy 7680 and skip the padding.
	const size_t copy = std::min<size_t>(rowBytes, frame->linesize[0]);
	auto *dst = static_cast<uint8_t *>(bytes);
	for (long y = 0; y < outputHeight; y++)
		memcpy(dst + (size_t)y * rowBytes, frame->data[0] + (size_t)y * frame->linesize[0],
		       copy);
	// The call is synchronous, which lets the next picture reuse the same frame.
	output->DisplayVideoFrameSync(playoutFrame);
}

void SdixDeviceInstance::WriteAudio(const audio_data *frames)
{
	if (!output)
		return;
	uint32_t written = 0;
	output->WriteAudioSamplesSync(frames->data[0], frames->frames, &written);
}
