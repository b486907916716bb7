#pragma once

/* How the engine maps FFmpeg's picture and sample descriptions onto the
 * core's. Pure functions. */

#include <media-io/audio-io.h>
#include <media-io/video-io.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

/* The format a decoded picture is handed on in (itself when the core reads
 * it directly). */
enum AVPixelFormat mp_closest_format(enum AVPixelFormat format);
enum video_format mp_video_format(enum AVPixelFormat format);
enum video_colorspace mp_color_space(enum AVColorSpace space,
				     enum AVColorTransferCharacteristic trc,
				     enum AVColorPrimaries primaries);
/* SWS_CS_* for the scaler's YUV coefficients. */
int mp_sws_colorspace(enum AVColorSpace space);
uint8_t mp_transfer(enum AVColorTransferCharacteristic trc);
enum speaker_layout mp_speaker_layout(int channels);
enum audio_format mp_audio_format(int sample_format);
