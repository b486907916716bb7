#pragma once

#include "audio-converter.h"

#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#define AC_EXPORT extern "C" __attribute__((visibility("default")))

namespace audio_converter
{

constexpr uint32_t aac_frames_per_packet = 1024;
/* MPEG-4 audio object type of AAC-LC, kept in the format flags */
constexpr uint32_t aac_lc_object = 2;

/* libavcodec's own AAC encoder; null when the build lacks it. */
const AVCodec *aac_codec();

bool rate_supported(uint32_t rate);
std::vector<uint32_t> supported_rates();

/* The channel layout the encoder takes for that many channels, or false. */
bool layout_for(uint32_t channels, AVChannelLayout *layout);

/* Accepted bitrates (bit/s) for a channel count at an output rate. */
std::vector<uint32_t> accepted_bitrates(uint32_t channels, uint32_t rate);

/* The largest packet one frame of that many channels can give. */
inline uint32_t max_packet_size(uint32_t channels)
{
	return 768 * channels;
}

/* Completes an AAC-LC output description; a format error otherwise. */
ac_status complete_format(struct ac_stream_description *desc);

/* Copies a value out to a caller's buffer of *size bytes. */
ac_status copy_out(const void *value, uint32_t value_size, uint32_t *size, void *data);

} // namespace audio_converter
