#pragma once
/* A device sample decoded with libavcodec into the core's frame and audio
 * records. A record belongs to one source and is used on that source's
 * streaming thread only; what a decode fills points into the record's own
 * frame and stays valid until the next decode on the same record. */

#include <vek.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
}

struct ffmpeg_decode {
	AVBufferRef *hw_device_ref;
	AVCodecContext *context; /* null while the record is not initialised */
	const AVCodec *codec;
	AVFrame *hw_frame;
	AVFrame *frame;
	bool hw;
	uint8_t *packet_buffer; /* bmalloc'd: the sample and 64 zero bytes */
	size_t packet_size;
};

/* 0, -1 when there is no decoder for the id, else FFmpeg's error; the record
 * is left zeroed on failure. */
int ffmpeg_decode_init(struct ffmpeg_decode *decode, enum AVCodecID id, bool use_hw);
void ffmpeg_decode_free(struct ffmpeg_decode *decode);

static inline bool ffmpeg_decode_valid(const struct ffmpeg_decode *decode)
{
	return decode->context != nullptr;
}

/* False on a decoder error. A null `data` drains a further block. */
bool ffmpeg_decode_audio(struct ffmpeg_decode *decode, const uint8_t *data, size_t size,
			 struct vek_source_audio *audio, bool *got_output);
/* `ts` is the sample's time in, the picture's out (100-ns units). */
bool ffmpeg_decode_video(struct ffmpeg_decode *decode, const uint8_t *data, size_t size,
			 long long *ts, enum video_range_type range,
			 struct vek_source_frame2 *frame, bool *got_output);

/* FFmpeg's log at warning and above into the core's log; process-wide. */
void ffmpeg_install_log_filter(void);
