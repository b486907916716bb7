/* The FFmpeg module: registers its kinds in a fixed order. NVIDIA's and
 * AMD's encoders are offered when their probes find them. */

#include "outputs/common/ffmpeg-mux-shared.h"
#include "encoders/common/ffmpeg-encoders.h"
#include "encoders/nvenc/nvenc.h"
#include "encoders/amf/amf-module.h"

VEK_DECLARE_MODULE()
VEK_MODULE_USE_DEFAULT_LOCALE("vek-ffmpeg", "en-US")

void ffmpeg_register_source();
void ffmpeg_register_output();
void ffmpeg_register_muxer();
void ffmpeg_register_mpegts();
void ffmpeg_register_hls();
void ffmpeg_register_replay_buffer();

const char *ffmpeg_module_text(const char *key)
{
	return vek_module_text(key);
}

const char *vek_module_description(void)
{
	return "FFmpeg based sources/outputs/encoders";
}

bool vek_module_load(void)
{
	ffmpeg_register_source();
	ffmpeg_register_output();
	ffmpeg_register_muxer();
	ffmpeg_register_mpegts();
	ffmpeg_register_hls();
	ffmpeg_register_replay_buffer();
	ffmpeg_register_aac();
	ffmpeg_register_av1();
	ffmpeg_register_opus();

	nvenc_register(nvenc_drm_dir);
	amf_load();
	return true;
}

void vek_module_unload(void)
{
	amf_unload();
	nvenc_native_unload();
}
