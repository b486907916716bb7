/* The AAC and Opus encoders on libavcodec: one frame of samples in, packets
 * stamped in samples out. */

#include "encoders/common/ffmpeg-encoders.h"
#include <media-io/ffmpeg-formats.h>
#include "outputs/mpegts/mpegts-transport.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Turns raw audio into AAC or Opus packets through libavcodec. Creation finds the codec, fills its
// context from the core's audio output, opens it and allocates a sample buffer of one frame; a
// failure on the way destroys the half-built record and gives null. An encode call then copies one
// frame into that buffer, stamps it from a running sample count, sends it and takes at most one
// packet. The packet's bytes stay in the encoder's own buffer until the next packet replaces them.
// Both encoders share one callback table and differ only in id, codec, name and create function.
const AVCodec *(*ffmpeg_audio_find_encoder)(const char *name) = avcodec_find_encoder_by_name;

// Expands to code that reads a local variable named enc, so these log macros work only where one
// is in scope.
#define do_log(level, format, ...)                                                                 \
	blog(level, "[FFmpeg %s encoder: '%s'] " format, enc->type,                                \
	     vek_encoder_get_name(enc->encoder), ##__VA_ARGS__)
#define warn(format, ...) do_log(LOG_WARNING, format, ##__VA_ARGS__)
#define info(format, ...) do_log(LOG_INFO, format, ##__VA_ARGS__)

namespace
{

struct ffmpeg_audio_enc {
	vek_encoder_t *encoder = nullptr;
	// The codec name shown in log lines; it becomes the alternative name when the fallback codec
	// was taken.
	const char *type = nullptr;
	const AVCodec *codec = nullptr;
	AVCodecContext *context = nullptr;
	// Plane pointers into a single allocation owned through samples[0]; the other entries must not
	// be freed on their own.
	uint8_t *samples[MAX_AV_PLANES] = {};
	AVFrame *aframe = nullptr;
	// Samples counted so far, the source of each frame's timestamp.
	int64_t total_samples = 0;
	// Holds the bytes of the last packet handed out, since the AVPacket itself is freed before the
	// encode call returns.
	std::vector<uint8_t> packet_buffer;
	// Number of separate buffers to copy per frame: the channel count for planar formats, 1 for
	// interleaved ones.
	size_t audio_planes = 0;
	// Bytes one sample step takes within one plane: 4 for planar float, and also 4 for interleaved
	// 16-bit stereo (2 bytes times 2 channels).
	size_t audio_size = 0;
	int frame_size = 0;
	int frame_size_bytes = 0;
	// Size of the whole allocation as av_samples_alloc reported it, needed again when the frame is
	// pointed at the buffer.
	int buffer_size = 0;
};

// Also cleans up after a failed creation: the libav free functions accept pointers that are still
// null, so it doesn't matter how far the setup came.
void enc_destroy(void *data)
{
	auto *enc = static_cast<ffmpeg_audio_enc *>(data);
	av_freep(&enc->samples[0]);
	avcodec_free_context(&enc->context);
	av_frame_free(&enc->aframe);
	delete enc;
}

/* Allocates the frame, opens the codec and makes the one-frame buffer. */
bool open_codec(ffmpeg_audio_enc *enc)
{
	AVCodecContext *ctx = enc->context;

	enc->aframe = av_frame_alloc();
	if (!enc->aframe) {
		warn("Failed to allocate audio frame");
		return false;
	}

	// The context must be complete by now, and frame_size can be read only afterwards because
	// opening the codec sets it.
	int ret = avcodec_open2(ctx, enc->codec, nullptr);
	if (ret < 0) {
		const std::string error = "Failed to open AAC codec: " + ffmpeg_error_text(ret);
		vek_encoder_set_last_error(enc->encoder, error.c_str());
		warn("Failed to open AAC codec: %s", ffmpeg_error_text(ret).c_str());
		return false;
	}

	// avcodec_fill_audio_frame sets only the data pointers and line size, so format, layout and
	// rate are put on the frame once here.
	enc->aframe->format = ctx->sample_fmt;
	av_channel_layout_copy(&enc->aframe->ch_layout, &ctx->ch_layout);
	enc->aframe->sample_rate = ctx->sample_rate;

	// A codec that takes frames of any length reports 0; 1024 samples are used then. With planar
	// float that makes 1024 * 4 = 4096 bytes per plane.
	enc->frame_size = ctx->frame_size ? ctx->frame_size : 1024;
	enc->frame_size_bytes = enc->frame_size * (int)enc->audio_size;

	// One block for all planes. The alignment argument 0 must match the one given to
	// avcodec_fill_audio_frame in enc_encode, or the plane offsets would differ.
	ret = av_samples_alloc(enc->samples, nullptr, ctx->ch_layout.nb_channels, enc->frame_size,
			       ctx->sample_fmt, 0);
	if (ret < 0) {
		warn("Failed to create audio buffer: %s", ffmpeg_error_text(ret).c_str());
		return false;
	}
	enc->buffer_size = ret;
	return true;
}

/* The supported rate closest to the output's; the output's when the codec
 * lists none. */
int closest_sample_rate(const AVCodec *codec, int rate)
{
	if (!codec->supported_samplerates)
		return rate;
	// Starting at 0 means a rate is taken only if it lies nearer than 0 does. For 44100 and a list
	// of 48000, 24000 and 16000, the first is 3900 away and stays; on a tie the earlier entry
	// wins.
	int closest = 0;
	for (const int *r = codec->supported_samplerates; *r; r++) {
		if (abs(*r - rate) < abs(closest - rate))
			closest = *r;
	}
	// Still 0 when no listed rate was near enough, which gives the output's own rate back.
	return closest ? closest : rate;
}

/* The context from the core's audio: bit rate, channel layout (its mask
 * returned), rate and sample format. */
uint64_t configure_context(ffmpeg_audio_enc *enc, long long bitrate, audio_t *audio,
			   const struct audio_output_info *aoi)
{
	AVCodecContext *ctx = enc->context;
	// The setting is in Kbps, the context wants bits per second: 128 becomes 128000.
	ctx->bit_rate = (int64_t)bitrate * 1000;
	const int channels = (int)audio_output_get_channels(audio);
	const uint64_t mask = ffmpeg_channel_mask(aoi->speakers);
	av_channel_layout_uninit(&ctx->ch_layout);
	// A speaker layout without a mask still opens with the right number of channels, only without
	// saying which speaker each one is.
	if (mask) {
		av_channel_layout_from_mask(&ctx->ch_layout, mask);
	} else {
		ctx->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
		ctx->ch_layout.nb_channels = channels;
	}
	ctx->sample_rate = closest_sample_rate(enc->codec, (int)aoi->samples_per_sec);
	// The codec's first listed format is taken, planar float when it lists none. The core learns
	// the choice through enc_audio_info.
	ctx->sample_fmt = enc->codec->sample_fmts ? enc->codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
	return mask;
}

/* Everything after the codec was chosen; false with the reason logged. */
bool setup_encoder(ffmpeg_audio_enc *enc, long long bitrate, audio_t *audio)
{
	const struct audio_output_info *aoi = audio_output_get_info(audio);
	if (!enc->codec) {
		warn("Couldn't find encoder");
		return false;
	}
	// The upper bound, 2147483, keeps the later multiplication by 1000 within an int.
	if (bitrate <= 0 || bitrate > INT_MAX / 1000) {
		warn("Invalid bitrate specified");
		return false;
	}
	enc->context = avcodec_alloc_context3(enc->codec);
	if (!enc->context || !aoi) {
		warn("Failed to create codec context");
		return false;
	}
	AVCodecContext *ctx = enc->context;
	const uint64_t mask = configure_context(enc, bitrate, audio, aoi);
	// Only the encoder named "aac" gets this private option, and it has to be set before the codec
	// opens.
	if (strcmp(enc->codec->name, "aac") == 0)
		av_opt_set(ctx->priv_data, "aac_coder", "fast", 0);

	info("bitrate: %lld, channels: %d, channel_layout: %x\n", (long long)(ctx->bit_rate / 1000),
	     ctx->ch_layout.nb_channels, (unsigned)mask);

	const enum audio_format format = ffmpeg_to_audio_format(ctx->sample_fmt);
	const size_t speakers = (size_t)get_audio_channels(aoi->speakers);
	const bool planar = av_sample_fmt_is_planar(ctx->sample_fmt) != 0;
	// Both values follow from the sample format chosen in configure_context, and open_codec needs
	// audio_size for the byte count per plane.
	enc->audio_planes = planar ? speakers : 1;
	enc->audio_size = get_audio_bytes_per_channel(format) * (planar ? 1 : speakers);

	// Lets codecs open that libavcodec marks as experimental, among them its own "opus" encoder,
	// the fallback for libopus.
	ctx->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
	// Asks for the codec headers in the context's extradata, which enc_extra_data hands out,
	// instead of in the packets.
	ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
	return open_codec(enc);
}

void *enc_create(vek_data_t *settings, vek_encoder_t *encoder, const char *type, const char *alt)
{
	auto *enc = new ffmpeg_audio_enc();
	enc->encoder = encoder;
	enc->type = type;
	enc->codec = ffmpeg_audio_find_encoder(type);
	// The alternative is tried only when the first name is not found, not when that codec later
	// fails to open.
	if (!enc->codec && alt) {
		enc->codec = ffmpeg_audio_find_encoder(alt);
		if (enc->codec)
			enc->type = alt;
	}

	blog(LOG_INFO, "---------------------------------");
	if (!setup_encoder(enc, vek_data_get_int(settings, "bitrate"),
			   vek_encoder_audio(encoder))) {
		enc_destroy(enc);
		return nullptr;
	}
	return enc;
}

void *aac_create(vek_data_t *settings, vek_encoder_t *encoder)
{
	return enc_create(settings, encoder, "aac", nullptr);
}

void *opus_create(vek_data_t *settings, vek_encoder_t *encoder)
{
	return enc_create(settings, encoder, "libopus", "opus");
}

/* On the audio encoding thread, one frame of samples per call. */
bool enc_encode(void *data, struct encoder_frame *frame, struct encoder_packet *packet,
		bool *received_packet)
{
	auto *enc = static_cast<ffmpeg_audio_enc *>(data);
	AVCodecContext *ctx = enc->context;

	// Every input plane must hold at least frame_size_bytes, so the caller has to deliver exactly
	// the length enc_frame_size reports.
	for (size_t i = 0; i < enc->audio_planes && i < MAX_AV_PLANES; i++)
		memcpy(enc->samples[i], frame->data[i], (size_t)enc->frame_size_bytes);

	enc->aframe->nb_samples = enc->frame_size;
	// Counted in samples, then converted to the codec's time base; with a base of 1/48000 at 48000
	// Hz the number stays the same.
	enc->aframe->pts =
	    av_rescale_q(enc->total_samples, AVRational{1, ctx->sample_rate}, ctx->time_base);

	/* the same layout the buffer was made with, so every plane lines up */
	int ret = avcodec_fill_audio_frame(enc->aframe, ctx->ch_layout.nb_channels, ctx->sample_fmt,
					   enc->samples[0], enc->buffer_size, 0);
	if (ret < 0) {
		warn("avcodec_fill_audio_frame failed: %s", ffmpeg_error_text(ret).c_str());
		return false;
	}

	enc->total_samples += enc->frame_size;

	AVPacket *pkt = av_packet_alloc();
	ret = avcodec_send_frame(ctx, enc->aframe);
	bool got = false;
	if (ret == 0 && pkt) {
		ret = avcodec_receive_packet(ctx, pkt);
		got = ret == 0;
	}
	// EAGAIN from the receive call means the codec wants more input before it gives a packet: the
	// call succeeds with no packet.
	if (ret == AVERROR_EOF || ret == AVERROR(EAGAIN))
		ret = 0;
	if (ret < 0) {
		warn("avcodec_encode_audio2 failed: %s", ffmpeg_error_text(ret).c_str());
		av_packet_free(&pkt);
		return false;
	}

	*received_packet = got;
	if (got) {
		// Timestamps leave in units of one sample. The PASS_MINMAX flag carries an unset timestamp
		// (AV_NOPTS_VALUE) through unchanged instead of scaling it.
		const AVRational samples_tb = {1, ctx->sample_rate};
		const auto rounding = (enum AVRounding)(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX);
		// Copied because pkt is freed below; the pointer handed out stays valid until the next
		// packet or the destruction of the encoder.
		enc->packet_buffer.assign(pkt->data, pkt->data + pkt->size);
		packet->pts = av_rescale_q_rnd(pkt->pts, ctx->time_base, samples_tb, rounding);
		packet->dts = av_rescale_q_rnd(pkt->dts, ctx->time_base, samples_tb, rounding);
		packet->data = enc->packet_buffer.data();
		packet->size = enc->packet_buffer.size();
		packet->type = VEK_ENCODER_AUDIO;
		packet->timebase_num = 1;
		packet->timebase_den = ctx->sample_rate;
	}
	av_packet_free(&pkt);
	return true;
}

size_t enc_frame_size(void *data)
{
	return (size_t) static_cast<ffmpeg_audio_enc *>(data)->frame_size;
}

void enc_defaults(vek_data_t *settings)
{
	vek_data_set_default_int(settings, "bitrate", 128);
}

vek_properties_t *enc_properties(void *)
{
	vek_properties_t *props = vek_properties_create();
	vek_properties_add_int(props, "bitrate", ffmpeg_module_text("Bitrate"), 64, 1024, 32);
	return props;
}

// Lends the context's own extradata without a copy, so the pointer is valid only as long as the
// encoder exists.
bool enc_extra_data(void *data, uint8_t **extra_data, size_t *size)
{
	auto *enc = static_cast<ffmpeg_audio_enc *>(data);
	*extra_data = enc->context->extradata;
	*size = (size_t)enc->context->extradata_size;
	return true;
}

// Reports what the codec was really set up with, which can differ from the core's output, for
// instance 48000 Hz for a 44100 Hz output.
void enc_audio_info(void *data, struct audio_convert_info *info)
{
	auto *enc = static_cast<ffmpeg_audio_enc *>(data);
	info->format = ffmpeg_to_audio_format(enc->context->sample_fmt);
	info->samples_per_sec = (uint32_t)enc->context->sample_rate;
	info->speakers = get_speaker_layout((uint32_t)enc->context->ch_layout.nb_channels);
}

const char *aac_getname(void *)
{
	return ffmpeg_module_text("FFmpegAAC");
}

const char *opus_getname(void *)
{
	return ffmpeg_module_text("FFmpegOpus");
}

// Fills what both encoders share; get_name and create are left null for the register functions to
// set.
struct vek_encoder_info audio_info(const char *id, const char *codec)
{
	struct vek_encoder_info info = {};
	info.id = id;
	info.type = VEK_ENCODER_AUDIO;
	info.codec = codec;
	info.destroy = enc_destroy;
	info.encode = enc_encode;
	info.get_frame_size = enc_frame_size;
	info.get_defaults = enc_defaults;
	info.get_properties = enc_properties;
	info.get_extra_data = enc_extra_data;
	info.get_audio_info = enc_audio_info;
	return info;
}

} // namespace

void ffmpeg_register_aac()
{
	struct vek_encoder_info info = audio_info("ffmpeg_aac", "AAC");
	info.get_name = aac_getname;
	info.create = aac_create;
	vek_register_encoder(&info);
}

void ffmpeg_register_opus()
{
	struct vek_encoder_info info = audio_info("ffmpeg_opus", "opus");
	info.get_name = opus_getname;
	info.create = opus_create;
	vek_register_encoder(&info);
}

#undef do_log
#undef warn
#undef info
