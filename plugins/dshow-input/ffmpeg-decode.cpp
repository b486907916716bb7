/*
 * Decodes compressed audio and video samples with libavcodec, in software or through a hardware
 * device, and passes FFmpeg's log on to the program's. ffmpeg_decode_init opens a decoder and
 * ffmpeg_decode_free releases it; between the two, a decode call copies its sample into the
 * record's padded packet buffer, sends it and takes at most one frame. The output gets pointers
 * into d->frame, not copies, so it has to be used before the next decode or free. A true return
 * with got_output false means that the decoder had no frame to give.
 */
#include "ffmpeg-decode.h"

#include <media-io/ffmpeg-formats.h>
#include <util/base.h>
#include <util/bmem.h>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

namespace
{

/* Tried in order; without a render node none can be made and decoding
 * stays in software. */
const enum AVHWDeviceType hw_priority[] = {AV_HWDEVICE_TYPE_VAAPI, AV_HWDEVICE_TYPE_VDPAU};

// Walks the codec's hardware configurations by index until a null marks the end of the list. One
// of the right type counts only if it works from a device context, since that is all
// init_hw_decoder supplies.
bool has_hw_type(const AVCodec *codec, enum AVHWDeviceType type)
{
	for (int i = 0;; i++) {
		const AVCodecHWConfig *config = avcodec_get_hw_config(codec, i);
		if (!config)
			return false;
		if ((config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) &&
		    config->device_type == type)
			return true;
	}
}

// Finding no usable device is not an error: d->hw stays false and the codec opens in software.
// This has to run before avcodec_open2, which needs hw_device_ctx already in place.
void init_hw_decoder(struct ffmpeg_decode *d)
{
	AVBufferRef *ref = nullptr;
	for (enum AVHWDeviceType type : hw_priority) {
		if (!has_hw_type(d->codec, type))
			continue;
		if (av_hwdevice_ctx_create(&ref, type, nullptr, nullptr, 0) == 0)
			break;
		ref = nullptr;
	}
	if (!ref)
		return;
	d->hw_device_ref = ref;
	// Two references to one device: the context drops its own when it is freed, and
	// ffmpeg_decode_free drops the record's.
	d->context->hw_device_ctx = av_buffer_ref(ref);
	d->hw = true;
}

void copy_padded(struct ffmpeg_decode *d, const uint8_t *data, size_t size)
{
	// packet_size is the buffer's capacity with padding, not the sample's length, and it only
	// grows. With 64 bytes of padding a 1000-byte sample makes it 1064; a later one of 900 needs
	// 964 and reuses the buffer.
	const size_t needed = size + AV_INPUT_BUFFER_PADDING_SIZE;
	if (d->packet_size < needed) {
		d->packet_buffer = (uint8_t *)brealloc(d->packet_buffer, needed);
		d->packet_size = needed;
	}
	// libavcodec's bitstream readers may read past the end of the data. A reused buffer can still
	// hold bytes of a longer sample there, so the zeros are written each time.
	memset(d->packet_buffer + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
	if (size)
		memcpy(d->packet_buffer, data, size);
}

// The J formats differ from the plain ones in range, not in layout, so both map to one value and
// the range travels apart in frame->range. A format not listed gives NONE, for which
// ffmpeg_decode_video reports failure.
enum video_format convert_pixel_format(int f)
{
	switch (f) {
	case AV_PIX_FMT_YUV420P:
	case AV_PIX_FMT_YUVJ420P:
		return VIDEO_FORMAT_I420;
	case AV_PIX_FMT_YUYV422:
		return VIDEO_FORMAT_YUY2;
	case AV_PIX_FMT_YUV422P:
	case AV_PIX_FMT_YUVJ422P:
		return VIDEO_FORMAT_I422;
	case AV_PIX_FMT_UYVY422:
		return VIDEO_FORMAT_UYVY;
	case AV_PIX_FMT_NV12:
		return VIDEO_FORMAT_NV12;
	case AV_PIX_FMT_RGBA:
		return VIDEO_FORMAT_RGBA;
	case AV_PIX_FMT_BGRA:
		return VIDEO_FORMAT_BGRA;
	case AV_PIX_FMT_YUV420P10LE:
		return VIDEO_FORMAT_I010;
	case AV_PIX_FMT_YVYU422:
		return VIDEO_FORMAT_YVYU;
	case AV_PIX_FMT_BGR0:
		return VIDEO_FORMAT_BGRX;
	case AV_PIX_FMT_P010LE:
		return VIDEO_FORMAT_P010;
	default:
		return VIDEO_FORMAT_NONE;
	}
}

/* Process-wide, as FFmpeg's log callback is. */
std::atomic<bool> app_fields_logged{false};

// Lower levels are more severe, so the last comparison catches fatal and panic. The text is
// compared before the flag is exchanged, so only the APP fields message sets it: the first one
// passes and later ones are dropped.
void log_filter(void *avcl, int level, const char *format, va_list args)
{
	const char *prefix;
	if (level == AV_LOG_WARNING) {
		prefix = "warning: ";
	} else if (level == AV_LOG_ERROR) {
		/* some cameras send it with every frame */
		if (strcmp(format, "unable to decode APP fields: %s\n") == 0 &&
		    app_fields_logged.exchange(true))
			return;
		prefix = "error:   ";
	} else if (level < AV_LOG_ERROR) {
		prefix = "fatal:   ";
	} else {
		return;
	}

	// The prefixes hold no percent sign, so the joined text still matches the argument list.
	std::string text = prefix;
	text += format;
	if (!text.empty() && text.back() == '\n')
		text.pop_back();

	/* the list is read twice; a consumed va_list cannot be reused */
	va_list copy;
	va_copy(copy, args);
	blogva(LOG_WARNING, text.c_str(), copy);
	va_end(copy);
	av_log_default_callback(avcl, level, format, args);
}

} // namespace

// The record must hold nothing that needs freeing, because its pointers are wiped here without
// being released.
int ffmpeg_decode_init(struct ffmpeg_decode *d, enum AVCodecID id, bool use_hw)
{
	memset(d, 0, sizeof(*d));
	d->codec = avcodec_find_decoder(id);
	if (!d->codec)
		return -1;
	d->context = avcodec_alloc_context3(d->codec);
	if (!d->context)
		return AVERROR(ENOMEM);
	// Zero lets libavcodec choose the number of threads.
	d->context->thread_count = 0;

	if (use_hw)
		init_hw_decoder(d);

	const int ret = avcodec_open2(d->context, d->codec, nullptr);
	if (ret < 0) {
		ffmpeg_decode_free(d);
		return ret;
	}
#if defined(AV_CODEC_FLAG_TRUNCATED)
	if (d->codec->capabilities & AV_CODEC_CAP_TRUNCATED)
		d->context->flags |= AV_CODEC_FLAG_TRUNCATED;
#endif
	return 0;
}

// Copes with a partly filled record, as after a failed avcodec_open2. Zeroing it at the end makes
// ffmpeg_decode_valid false and leaves no stale pointer behind.
void ffmpeg_decode_free(struct ffmpeg_decode *d)
{
	if (d->hw_frame)
		av_frame_free(&d->hw_frame);
	if (d->context)
		avcodec_free_context(&d->context);
	if (d->frame)
		av_frame_free(&d->frame);
	if (d->hw_device_ref)
		av_buffer_unref(&d->hw_device_ref);
	bfree(d->packet_buffer);
	memset(d, 0, sizeof(*d));
}

// A packet may hold several audio frames, but a call takes only one; further calls without data
// fetch the rest until got_output stays false.
bool ffmpeg_decode_audio(struct ffmpeg_decode *d, const uint8_t *data, size_t size,
			 struct vek_source_audio *audio, bool *got_output)
{
	*got_output = false;
	copy_padded(d, data, size);
	if (!d->frame) {
		d->frame = av_frame_alloc();
		if (!d->frame)
			return false;
	}

	int ret;
	if (data && size) {
		AVPacket *packet = av_packet_alloc();
		if (!packet)
			return false;
		// The packet only borrows the buffer: with no reference count set, av_packet_free leaves
		// the bytes alone and the next sample can reuse them.
		packet->data = d->packet_buffer;
		packet->size = (int)size;
		ret = avcodec_send_packet(d->context, packet);
		av_packet_free(&packet);
		if (ret == 0)
			ret = avcodec_receive_frame(d->context, d->frame);
	} else {
		ret = avcodec_receive_frame(d->context, d->frame);
	}
	if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
		return true;
	if (ret < 0)
		return false;

	for (size_t i = 0; i < MAX_AV_PLANES; i++)
		audio->data[i] = d->frame->data[i];
	audio->samples_per_sec = (uint32_t)d->frame->sample_rate;
	audio->frames = (uint32_t)d->frame->nb_samples;
	audio->speakers = get_speaker_layout((uint32_t)d->context->ch_layout.nb_channels);
	audio->format = ffmpeg_to_audio_format(d->frame->format);
	if (audio->format == AUDIO_FORMAT_UNKNOWN)
		return false;
	*got_output = true;
	return true;
}

bool ffmpeg_decode_video(struct ffmpeg_decode *d, const uint8_t *data, size_t size, long long *ts,
			 enum video_range_type range, struct vek_source_frame2 *frame,
			 bool *got_output)
{
	*got_output = false;
	copy_padded(d, data, size);
	if (!d->frame) {
		d->frame = av_frame_alloc();
		if (!d->frame)
			return false;
	}
	if (d->hw && !d->hw_frame) {
		d->hw_frame = av_frame_alloc();
		if (!d->hw_frame)
			return false;
	}
	// A hardware decoder fills hw_frame, whose picture is then brought into d->frame, so the code
	// below reads d->frame in both cases.
	AVFrame *out = d->hw ? d->hw_frame : d->frame;

	AVPacket *packet = av_packet_alloc();
	if (!packet)
		return false;
	packet->data = d->packet_buffer;
	packet->size = (int)size;
	packet->pts = *ts;
	if ((d->codec->id == AV_CODEC_ID_H264 && vek_avc_keyframe(data, size)) ||
	    (d->codec->id == AV_CODEC_ID_HEVC && vek_hevc_keyframe(data, size)))
		packet->flags |= AV_PKT_FLAG_KEY;
	int ret = avcodec_send_packet(d->context, packet);
	av_packet_free(&packet);
	if (ret == 0)
		ret = avcodec_receive_frame(d->context, out);
	if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
		return true;
	if (ret < 0)
		return false;

	if (d->hw) {
		// With the old buffers dropped, the transfer allocates new ones and picks the software
		// format itself. The pts is set by hand because *ts is read from d->frame below.
		av_frame_unref(d->frame);
		if (av_hwframe_transfer_data(d->frame, d->hw_frame, 0) < 0)
			return false;
		d->frame->pts = d->hw_frame->pts;
	}

	for (size_t i = 0; i < MAX_AV_PLANES; i++) {
		frame->data[i] = d->frame->data[i];
		frame->linesize[i] = (uint32_t)d->frame->linesize[i];
	}
	frame->format = convert_pixel_format(d->frame->format);
	// A range named by the caller wins. Otherwise the frame decides, and one that does not state
	// its range counts as partial.
	if (range == VIDEO_RANGE_DEFAULT)
		range = d->frame->color_range == AVCOL_RANGE_JPEG ? VIDEO_RANGE_FULL
								  : VIDEO_RANGE_PARTIAL;

	const enum video_colorspace space = ffmpeg_to_color_space(
	    d->frame->colorspace, d->frame->color_trc, d->frame->color_primaries);
	if (!video_format_get_parameters_for_format(space, range, frame->format,
						    frame->color_matrix, frame->color_range_min,
						    frame->color_range_max)) {
		blog(LOG_ERROR, "Failed to get video format parameters for video format %u",
		     (unsigned)space);
		return false;
	}

	frame->range = range;
	*ts = d->frame->pts;
	frame->width = (uint32_t)d->frame->width;
	frame->height = (uint32_t)d->frame->height;
	frame->flip = false;
	frame->trc = (uint8_t)ffmpeg_to_video_trc(d->frame->color_trc);

	if (frame->format == VIDEO_FORMAT_NONE)
		return false;
	*got_output = true;
	return true;
}

void ffmpeg_install_log_filter(void)
{
	// The level only governs av_log_default_callback. A callback of one's own is handed messages
	// of every level, which is why log_filter tests the level too.
	av_log_set_level(AV_LOG_WARNING);
	av_log_set_callback(log_filter);
}
