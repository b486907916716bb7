#pragma once

/* How the engine maps FFmpeg's pictures onto the core's formats; the colour
 * tags and sample formats are the core's shared table. Pure functions. */

#include <media-io/audio-io.h>
#include <media-io/ffmpeg-formats.h>
#include <media-io/video-io.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

/* The format a decoded picture is handed on in (itself when the core reads
 * it directly). */
enum AVPixelFormat mp_closest_format(enum AVPixelFormat format);
enum video_format mp_video_format(enum AVPixelFormat format);
/* SWS_CS_* for the scaler's YUV coefficients. */
int mp_sws_colorspace(enum AVColorSpace space);
