#pragma once

/* NVIDIA's encoder: the runtime binding, the presence probe with the
 * registration it decides, and the kinds driven through libavcodec. */

#include <vek.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>

/* The runtime library, opened by name as the vendor ships it. Both on the
 * module-load thread, once; the handle lives until the process ends. */
bool nvenc_runtime_load();
/* major × 16 + minor; 0 when the entry point is missing or its call fails.
 * A missing entry point is remembered: later calls answer 0 at once. */
uint32_t nvenc_max_supported_version();

/* The NVENC rows of the module's registration: probe, log, FFmpeg kinds. */
void nvenc_register();

/* What the probe reaches; replaceable so tests can take each branch. */
extern const AVCodec *(*nvenc_find_encoder)(const char *name);
/* The graphics layer library standing in for DXGI. */
extern const char *nvenc_dxgi_library;

/* The probe itself: true when the encoder looks usable; the flags say which
 * codecs. Runs its checks at every call (the module calls it once). */
bool nvenc_supported(bool *h264, bool *hevc, bool *av1);

/* The FFmpeg kinds, registered by nvenc_register; `listed` clears their
 * internal bit. */
void ffmpeg_nvenc_register(bool h264, bool hevc, bool listed);
