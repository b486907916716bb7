#pragma once
/* Devices that deliver an MPEG-2 transport stream: the demultiplexer pins
 * their graph needs, the packet-id mapping, the rows describing them and the
 * start command of IT9910 encoders. All on the calling thread. */

#include "dshow-enum.hpp"

namespace DShow
{

/* The row of a device by its name ("C875", "Prif Streambox", "C835",
 * "Hauppauge HD PVR Capture", and "IT9910" when `withIt9910`), or null. */
const EncodedDeviceInfo *EncodedRowForName(const wchar_t *name, bool withIt9910);
/* The row of a device without a video capture pin, by its output pin "656"
 * or "TS Out", or null. */
const EncodedDeviceInfo *EncodedRowForPins(IBaseFilter *filter);

/* `mt` is replaced (its previous block freed) whatever the result. */
bool CreateDemuxVideoPin(IBaseFilter *demuxer, AM_MEDIA_TYPE &mt, int32_t cx, int32_t cy,
			 int64_t interval, FormatCode format);
bool CreateDemuxAudioPin(IBaseFilter *demuxer, AM_MEDIA_TYPE &mt, int32_t sampleRate,
			 int32_t bitsPerSample, int32_t channels, AudioFormatCode format);
HRESULT MapDemuxPid(IPin *pin, ULONG pid);

/* 1 starts the encoder, 0 stops it. */
bool SendIt9910Command(IBaseFilter *encoder, uint32_t value);

/* The waits an IT9910 needs around its start and stop. Null restores the
 * real sleep; set before any device graph exists. */
typedef void (*DeviceWaitFunction)(unsigned milliseconds);
void SetDeviceWaitFunction(DeviceWaitFunction wait);
void DeviceWait(unsigned milliseconds);

} // namespace DShow
