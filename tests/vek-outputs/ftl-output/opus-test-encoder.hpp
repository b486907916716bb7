/*
 * Wraps libopus as an encoder kind that the core calls through the table filled in by
 * register_kind. create opens the codec and allocates one frame and one packet, which encode
 * reuses for each call until destroy frees them. Audio is interleaved stereo float at 48 kHz
 * throughout, and audio_info, create and the copy in encode must agree on that.
 */
#pragma once

/* An Opus audio encoder kind of the tests, over libavcodec's libopus: the
 * FTL output takes Opus, and the project has no Opus kind of its own yet. */

#include <vek.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <cstring>
#include <vector>

namespace opus_test
{

struct Encoder {
	AVCodecContext *ctx = nullptr;
	AVFrame *frame = nullptr;
	AVPacket *pkt = nullptr;
	// Backs the data pointer of the last packet handed out, so those bytes hold only until the
	// next successful encode or destroy.
	std::vector<uint8_t> out;
};

inline const char *name(void *)
{
	return "Test Opus";
}

// Also used by create on a half-built encoder; the libavcodec free functions accept members that
// are still null.
inline void destroy(void *data)
{
	auto *e = static_cast<Encoder *>(data);
	av_packet_free(&e->pkt);
	av_frame_free(&e->frame);
	avcodec_free_context(&e->ctx);
	delete e;
}

inline void *create(vek_data_t *settings, vek_encoder_t *)
{
	const AVCodec *codec = avcodec_find_encoder_by_name("libopus");
	if (!codec)
		return nullptr;
	auto *e = new Encoder;
	e->ctx = avcodec_alloc_context3(codec);
	e->ctx->sample_rate = 48000;
	e->ctx->sample_fmt = AV_SAMPLE_FMT_FLT;
	av_channel_layout_default(&e->ctx->ch_layout, 2);
	const int64_t kbps = vek_data_get_int(settings, "bitrate");
	// The setting is in kbps; zero or a negative value falls back to 64, giving 64000 bits per
	// second.
	e->ctx->bit_rate = (kbps > 0 ? kbps : 64) * 1000;
	e->ctx->time_base = {1, 48000};
	e->frame = av_frame_alloc();
	e->pkt = av_packet_alloc();
	if (avcodec_open2(e->ctx, codec, nullptr) < 0) {
		destroy(e);
		return nullptr;
	}
	e->frame->format = AV_SAMPLE_FMT_FLT;
	// The codec sets its frame size while opening, so the buffer can only be sized after that.
	e->frame->nb_samples = e->ctx->frame_size;
	av_channel_layout_copy(&e->frame->ch_layout, &e->ctx->ch_layout);
	if (av_frame_get_buffer(e->frame, 0) < 0) {
		destroy(e);
		return nullptr;
	}
	return e;
}

inline bool encode(void *data, struct encoder_frame *frame, struct encoder_packet *packet,
		   bool *received)
{
	auto *e = static_cast<Encoder *>(data);
	*received = false;
	if (av_frame_make_writable(e->frame) < 0)
		return false;
	// Longer input is cut to one codec frame and shorter input is padded with silence. With a
	// frame size of 960, 500 samples fill 4000 bytes and the other 3680 stay zero.
	const size_t frames = frame->frames < (uint32_t)e->ctx->frame_size
				  ? frame->frames
				  : (size_t)e->ctx->frame_size;
	memset(e->frame->data[0], 0, (size_t)e->ctx->frame_size * 2 * sizeof(float));
	memcpy(e->frame->data[0], frame->data[0], frames * 2 * sizeof(float));
	e->frame->pts = frame->pts;
	if (avcodec_send_frame(e->ctx, e->frame) < 0)
		return false;
	const int r = avcodec_receive_packet(e->ctx, e->pkt);
	// The codec wants more input first: a success with no packet, so received stays false.
	if (r == AVERROR(EAGAIN))
		return true;
	if (r < 0)
		return false;
	// Copied because the unref below gives up the codec's own buffer.
	e->out.assign(e->pkt->data, e->pkt->data + e->pkt->size);
	packet->data = e->out.data();
	packet->size = e->out.size();
	packet->pts = e->pkt->pts;
	packet->dts = e->pkt->dts;
	packet->timebase_num = 1;
	packet->timebase_den = 48000;
	packet->type = VEK_ENCODER_AUDIO;
	packet->keyframe = true;
	av_packet_unref(e->pkt);
	*received = true;
	return true;
}

inline size_t frame_size(void *data)
{
	return (size_t) static_cast<Encoder *>(data)->ctx->frame_size;
}

inline void audio_info(void *, struct audio_convert_info *info)
{
	info->samples_per_sec = 48000;
	info->format = AUDIO_FORMAT_FLOAT;
	info->speakers = SPEAKERS_STEREO;
}

/* Each core registers it afresh. */
inline void register_kind()
{
	struct vek_encoder_info info = {};
	info.id = "test_libopus";
	info.type = VEK_ENCODER_AUDIO;
	info.codec = "opus";
	info.get_name = name;
	info.create = create;
	info.destroy = destroy;
	info.encode = encode;
	info.get_frame_size = frame_size;
	info.get_audio_info = audio_info;
	vek_register_encoder(&info);
}

} // namespace opus_test
