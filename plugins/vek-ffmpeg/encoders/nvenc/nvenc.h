#pragma once

/* NVIDIA's encoder: the runtime binding, the presence probe with the
 * registration it decides, and the kinds driven through libavcodec. */

#include <vek.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>

/* The preset texts both NVENC kinds read from their settings. */
struct nvenc_preset_texts {
	const char *preset, *preset2, *tune, *multipass, *profile;
};

static inline nvenc_preset_texts nvenc_read_preset_texts(vek_data_t *settings)
{
	return {vek_data_get_string(settings, "preset"), vek_data_get_string(settings, "preset2"),
		vek_data_get_string(settings, "tune"), vek_data_get_string(settings, "multipass"),
		vek_data_get_string(settings, "profile")};
}

/* The part of both NVENC kinds' settings log line from the rate control to
 * the B-frames. */
#define NVENC_SETTINGS_LOG_RATE_TO_BFRAMES                                                         \
	"\trate_control: %s\n"                                                                     \
	"\tbitrate:      %d\n"                                                                     \
	"\tcqp:          %d\n"                                                                     \
	"\tkeyint:       %d\n"                                                                     \
	"\tpreset:       %s\n"                                                                     \
	"\ttuning:       %s\n"                                                                     \
	"\tmultipass:    %s\n"                                                                     \
	"\tprofile:      %s\n"                                                                     \
	"\twidth:        %d\n"                                                                     \
	"\theight:       %d\n"                                                                     \
	"\tb-frames:     %d\n"

/* The runtime library, opened by name as the vendor ships it. Both on the
 * module-load thread, once; the handle lives until the process ends. */
bool nvenc_runtime_load();
/* major × 16 + minor; 0 when the entry point is missing or its call fails.
 * A missing entry point is remembered: later calls answer 0 at once. */
uint32_t nvenc_max_supported_version();

/* The folder of DRM devices whose render nodes' PCI vendors the probe reads. */
constexpr const char *nvenc_drm_dir = "/sys/class/drm";

/* The NVENC rows of the module's registration: probe, log, FFmpeg kinds;
 * the GPUs are read from drm_dir (nvenc_drm_dir). */
void nvenc_register(const char *drm_dir);

/* What the probe reaches; replaceable so tests can take each branch. */
extern const AVCodec *(*nvenc_find_encoder)(const char *name);
/* The graphics layer library standing in for DXGI. */
extern const char *nvenc_dxgi_library;

/* The probe itself: true when the encoder looks usable; the flags say which
 * codecs. Runs its checks at every call (the module calls it once). */
bool nvenc_supported(const char *drm_dir, bool *h264, bool *hevc, bool *av1);

/* The FFmpeg kinds, registered by nvenc_register; `listed` clears their
 * internal bit. */
void ffmpeg_nvenc_register(bool h264, bool hevc, bool listed);

/* The NVENC settings shared by both families; codec 0 H.264, 1 HEVC,
 * 2 AV1. The native sheet adds look-ahead and header repetition. */
void nvenc_defaults(vek_data_t *settings, int codec);
vek_properties_t *nvenc_properties(int codec, bool native);

/* The runtime's NvEncodeAPICreateInstance, resolved once like the version
 * query (a miss logged and remembered); null when absent. */
void *nvenc_create_instance_entry();

/* The native kinds: creates the process-wide lock, registers the H.264 and
 * HEVC kinds as available and, when the driver can encode AV1 and the probe
 * program confirms it, the AV1 kind. Module-load thread. */
void nvenc_native_register(bool h264, bool hevc, bool av1);
/* Destroys the lock; module-unload thread, after every encoder is gone. */
void nvenc_native_unload();

/* What the registration asks the system and the core; tests replace them. */
extern uint32_t (*nvenc_system_version)(void);
extern bool (*nvenc_nv12_active)(void);
extern bool (*nvenc_p010_active)(void);
/* The probe program's path (bfree'd by the caller), null when unknown. */
extern char *(*nvenc_test_program)(void);
