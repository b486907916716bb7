#pragma once

/* What every libavcodec-backed video encoder kind of this module embeds:
 * finding and opening the codec, mapping the core's video settings onto it,
 * copying raw frames in and packets out, and giving up when encoding falls
 * too far behind real time. */

#include <vek-module.h>
#include <vek.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <string>
#include <vector>

/* The locale text of key with "%1" and "%2" filled in (a null part
 * empties its mark). */
std::string ffmpeg_filled_text(const char *key, const char *one, const char *two);

typedef void (*ffmpeg_venc_init_error_t)(void *parent, int error);
/* Fills the packet buffer for the first packet instead of a plain copy. */
typedef void (*ffmpeg_venc_first_packet_t)(void *parent, AVPacket *packet,
					   std::vector<uint8_t> &buffer);

struct ffmpeg_venc_base {
	vek_encoder_t *encoder = nullptr;
	const char *display_name = nullptr;
	const AVCodec *codec = nullptr;
	AVCodecContext *context = nullptr;
	int64_t start_ts = 0;
	bool first_packet = true;
	AVFrame *vframe = nullptr;
	std::vector<uint8_t> packet_buffer;
	int height = 0;
	void *parent = nullptr;
	ffmpeg_venc_init_error_t on_init_error = nullptr;
	ffmpeg_venc_first_packet_t on_first_packet = nullptr;
	bool initialized = false;
};

/* The clock the time-out reads (the system's monotonic ns by default);
 * replaceable so the time-out can be seen without waiting. */
extern uint64_t (*ffmpeg_venc_now_ns)(void);

/* All on the thread creating the encoder. */
bool ffmpeg_venc_base_init(ffmpeg_venc_base *base, void *parent, vek_encoder_t *encoder,
			   const char *lib_name, const char *lib_name2, const char *display_name,
			   ffmpeg_venc_init_error_t on_init_error,
			   ffmpeg_venc_first_packet_t on_first_packet);
void ffmpeg_venc_base_update(ffmpeg_venc_base *base, int bitrate, int keyint_sec,
			     const struct video_output_info *voi,
			     const struct video_scale_info *info, const char *ffmpeg_opts);
bool ffmpeg_venc_base_open_codec(ffmpeg_venc_base *base);
/* Drains what the codec still holds (discarded) and frees everything. */
void ffmpeg_venc_base_free(ffmpeg_venc_base *base);

/* On the encoding thread. False on an encoding error and when the packet
 * handed out is more than 5 s behind real time (paused time excluded). */
bool ffmpeg_video_encode(ffmpeg_venc_base *base, struct encoder_frame *frame,
			 struct encoder_packet *packet, bool *received_packet);

/* The rate control list of the video encoders' property sheets ("CBR",
 * "CQP", "VBR"), with its modified callback. */
vek_property_t *ffmpeg_venc_rate_control_list(vek_properties_t *props,
					      vek_property_modified_t modified);
/* Shows the bitrate for CBR and VBR, the quality level for CQP. */
bool ffmpeg_venc_rate_control_modified(vek_properties_t *props, vek_property_t *,
				       vek_data_t *settings);
/* The rate control list, the bitrate in Kbps up to bitrate_max, the CQP
 * level up to cqp_max and the keyframe interval in seconds. */
void ffmpeg_venc_rate_properties(vek_properties_t *props, int bitrate_max, int cqp_max);
