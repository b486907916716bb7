#pragma once

/* FFmpeg's sample formats, colour tags and channel masks in the core's terms:
 * the one table that the decoders, the playback engine, the encoders and the
 * resampler share. */

#include "audio-io.h"
#include "video-io.h"
#include "../vek-source-video.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFmpeg's headers have no C++ guard of their own. */
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>

/* AUDIO_FORMAT_UNKNOWN for the formats the core has no name for (double,
 * 64-bit). */
EXPORT enum audio_format ffmpeg_to_audio_format(int sample_format);

/* Untagged BT.2020 primaries are taken as BT.2020 content too. */
EXPORT enum video_colorspace ffmpeg_to_color_space(enum AVColorSpace space,
						   enum AVColorTransferCharacteristic trc,
						   enum AVColorPrimaries primaries);

EXPORT enum video_trc ffmpeg_to_video_trc(enum AVColorTransferCharacteristic trc);

/* 0 for SPEAKERS_UNKNOWN and values outside the enumeration. */
EXPORT uint64_t ffmpeg_channel_mask(enum speaker_layout layout);

#ifdef __cplusplus
}
#endif
