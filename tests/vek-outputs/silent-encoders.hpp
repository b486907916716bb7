#pragma once

/* Encoders that attach to the pipeline but never put out a packet: the
 * tests hand the outputs packets of their own. Their headers are fixed. */

#include <vek.h>

namespace silent_encoders
{

inline const uint8_t sps_pps[] = {0,    0, 0, 1, 0x67, 0x64, 0x00, 0x1f, 0xac, 0xd9, 0x40,
				  0x50, 0, 0, 0, 1,    0x68, 0xeb, 0xe3, 0xcb, 0x22, 0xc0};
inline const uint8_t aac_config[] = {0x11, 0x90};

inline const char *silent_name(void *)
{
	return "silent";
}
inline void *silent_create(vek_data_t *, vek_encoder_t *)
{
	return (void *)1;
}
inline void silent_destroy(void *) {}
inline bool silent_encode(void *, struct encoder_frame *, struct encoder_packet *, bool *received)
{
	*received = false;
	return true;
}
inline bool silent_video_extra(void *, uint8_t **data, size_t *size)
{
	*data = const_cast<uint8_t *>(sps_pps);
	*size = sizeof(sps_pps);
	return true;
}
inline bool silent_audio_extra(void *, uint8_t **data, size_t *size)
{
	*data = const_cast<uint8_t *>(aac_config);
	*size = sizeof(aac_config);
	return true;
}
inline size_t silent_frame_size(void *)
{
	return 1024;
}

/* Each test's core registers them afresh: "test_silent_h264",
 * "test_silent_aac" and "test_silent_opus". */
inline void register_silent_kinds()
{
	struct vek_encoder_info video = {};
	video.id = "test_silent_h264";
	video.type = VEK_ENCODER_VIDEO;
	video.codec = "h264";
	video.get_name = silent_name;
	video.create = silent_create;
	video.destroy = silent_destroy;
	video.encode = silent_encode;
	video.get_extra_data = silent_video_extra;
	vek_register_encoder(&video);
	struct vek_encoder_info audio = video;
	audio.id = "test_silent_aac";
	audio.type = VEK_ENCODER_AUDIO;
	audio.codec = "aac";
	audio.get_extra_data = silent_audio_extra;
	audio.get_frame_size = silent_frame_size;
	vek_register_encoder(&audio);
	audio.id = "test_silent_opus";
	audio.codec = "opus";
	audio.get_extra_data = nullptr;
	audio.get_frame_size = silent_frame_size;
	vek_register_encoder(&audio);
}

} // namespace silent_encoders
