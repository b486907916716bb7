#pragma once

/* The FFmpeg encoder kinds of this module: their registration and what their
 * tests reach of them. */

#include <vek.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

const char *ffmpeg_module_text(const char *key);

/* One call per registration row, in the module's order. */
void ffmpeg_register_aac();
void ffmpeg_register_av1();
void ffmpeg_register_opus();

/* How the audio encoders find a library encoder by name; replaceable so the
 * fall-back to a second library can be seen on a machine that has both. */
extern const AVCodec *(*ffmpeg_audio_find_encoder)(const char *name);

/* How the AV1 encoders set a private codec option; replaceable so a test
 * sees options this libavcodec's wrapper does not offer. */
extern int (*ffmpeg_av1_set_option)(void *obj, const char *name, const char *value);
