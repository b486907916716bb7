/*
 * Runs one libavcodec video encoder for the encoder kinds, with all its state in ffmpeg_venc_base.
 * The calls go in order: init finds the codec and allocates the context, update fills it from the
 * settings, open_codec opens it and allocates one reusable frame, then ffmpeg_video_encode runs
 * per picture and free drains and releases. Each encode copies the picture into that frame, sends
 * it and takes at most one packet back. The end of the file builds the rate properties for the
 * settings sheet, which AMD's encoder kinds use too.
 */
#include "ffmpeg-video-encoder.h"
#include "ffmpeg-encoders.h"
#include "ffmpeg-options.h"
#include "outputs/common/ffmpeg-output.h"

#include <util/dstr.h>
#include <util/platform.h>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstring>
#include <string>

uint64_t (*ffmpeg_venc_now_ns)(void) = os_gettime_ns;

// Needs a variable named base in the calling function, with display_name and encoder already set.
#define do_log(level, format, ...)                                                                 \
	blog(level, "[%s encoder: '%s'] " format, base->display_name,                              \
	     vek_encoder_get_name(base->encoder), ##__VA_ARGS__)
#define warn(format, ...) do_log(LOG_WARNING, format, ##__VA_ARGS__)

// %1 is filled before %2, so a "%2" inside the first text would be replaced as well.
std::string ffmpeg_filled_text(const char *key, const char *one, const char *two)
{
	struct dstr text = {};
	dstr_copy(&text, ffmpeg_module_text(key));
	dstr_replace(&text, "%1", one);
	dstr_replace(&text, "%2", two);
	std::string out = text.text ? text.text : "";
	dstr_free(&text);
	return out;
}

namespace
{

constexpr int64_t timeout_sec = 5;

// The default space is described as 709. sRGB differs from 709 only in its transfer curve, and the
// two HDR spaces also place chroma at the top left. A value without a case leaves the context as
// it was.
void set_color_description(AVCodecContext *ctx, enum video_colorspace space)
{
	switch (space) {
	case VIDEO_CS_DEFAULT:
	case VIDEO_CS_709:
		ctx->color_primaries = AVCOL_PRI_BT709;
		ctx->color_trc = AVCOL_TRC_BT709;
		ctx->colorspace = AVCOL_SPC_BT709;
		break;
	case VIDEO_CS_601:
		ctx->color_primaries = AVCOL_PRI_SMPTE170M;
		ctx->color_trc = AVCOL_TRC_SMPTE170M;
		ctx->colorspace = AVCOL_SPC_SMPTE170M;
		break;
	case VIDEO_CS_SRGB:
		ctx->color_primaries = AVCOL_PRI_BT709;
		ctx->color_trc = AVCOL_TRC_IEC61966_2_1;
		ctx->colorspace = AVCOL_SPC_BT709;
		break;
	case VIDEO_CS_2100_PQ:
		ctx->color_primaries = AVCOL_PRI_BT2020;
		ctx->color_trc = AVCOL_TRC_SMPTE2084;
		ctx->colorspace = AVCOL_SPC_BT2020_NCL;
		ctx->chroma_sample_location = AVCHROMA_LOC_TOPLEFT;
		break;
	case VIDEO_CS_2100_HLG:
		ctx->color_primaries = AVCOL_PRI_BT2020;
		ctx->color_trc = AVCOL_TRC_ARIB_STD_B67;
		ctx->colorspace = AVCOL_SPC_BT2020_NCL;
		ctx->chroma_sample_location = AVCHROMA_LOC_TOPLEFT;
		break;
	}
}

} // namespace

// lib_name2 may be null; when given, it is tried only if the first library is absent. On a false
// return no context has been allocated, and just the missing codec leaves an error text on the
// encoder, which names the first library.
bool ffmpeg_venc_base_init(ffmpeg_venc_base *base, void *parent, vek_encoder_t *encoder,
			   const char *lib_name, const char *lib_name2, const char *display_name,
			   ffmpeg_venc_init_error_t on_init_error,
			   ffmpeg_venc_first_packet_t on_first_packet)
{
	base->encoder = encoder;
	base->parent = parent;
	base->display_name = display_name;
	base->on_init_error = on_init_error;
	base->on_first_packet = on_first_packet;
	base->first_packet = true;

	base->codec = avcodec_find_encoder_by_name(lib_name);
	if (!base->codec && lib_name2)
		base->codec = avcodec_find_encoder_by_name(lib_name2);

	blog(LOG_INFO, "---------------------------------");

	if (!base->codec) {
		const std::string error = std::string("Couldn't find encoder: ") + lib_name;
		vek_encoder_set_last_error(encoder, error.c_str());
		warn("Couldn't find encoder: '%s'", lib_name);
		return false;
	}

	base->context = avcodec_alloc_context3(base->codec);
	if (!base->context) {
		warn("Failed to create codec context");
		return false;
	}
	return true;
}

void ffmpeg_venc_base_update(ffmpeg_venc_base *base, int bitrate, int keyint_sec,
			     const struct video_output_info *voi,
			     const struct video_scale_info *info, const char *ffmpeg_opts)
{
	AVCodecContext *ctx = base->context;
	// The bitrate comes in Kbps. The buffer gets the same number of bits, which is one second of
	// the stream.
	ctx->bit_rate = (int64_t)bitrate * 1000;
	ctx->rc_buffer_size = bitrate * 1000;
	ctx->width = (int)vek_encoder_get_width(base->encoder);
	ctx->height = (int)vek_encoder_get_height(base->encoder);
	// The time base is the frame rate turned over: 30000/1001 frames per second gives 1001/30000.
	ctx->time_base = AVRational{(int)voi->fps_den, (int)voi->fps_num};
	ctx->pix_fmt = ffmpeg_pixel_format(info->format);
	ctx->color_range = info->range == VIDEO_RANGE_FULL ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
	set_color_description(ctx, info->colorspace);

	// A zero interval keeps the group size the context already has. Otherwise 2 seconds at
	// 30000/1001 is 60000 / 1001, which gives 59 frames.
	if (keyint_sec && voi->fps_den)
		ctx->gop_size = (int)((int64_t)keyint_sec * voi->fps_num / voi->fps_den);

	base->height = ctx->height;

	// Applied after the fields above, and to the codec's private options only. The result of
	// av_opt_set is not looked at, so a name the codec does not know changes nothing.
	const ffmpeg_options opts = ffmpeg_options_parse(ffmpeg_opts);
	for (const ffmpeg_option &o : opts.options)
		av_opt_set(ctx->priv_data, o.name.c_str(), o.value.c_str(), 0);
}

bool ffmpeg_venc_base_open_codec(ffmpeg_venc_base *base)
{
	AVCodecContext *ctx = base->context;
	const int ret = avcodec_open2(ctx, base->codec, nullptr);
	if (ret < 0) {
		// An error text already on the encoder is kept. Otherwise the kind's own callback reports
		// the failure, and the general text is used only when there is no callback.
		if (!vek_encoder_get_last_error(base->encoder)) {
			if (base->on_init_error) {
				base->on_init_error(base->parent, ret);
			} else {
				const std::string error =
				    ffmpeg_filled_text("Encoder.Error", base->display_name,
						       ffmpeg_error_text(ret).c_str()) +
				    "\r\n\r\n";
				vek_encoder_set_last_error(base->encoder, error.c_str());
			}
		}
		return false;
	}

	base->vframe = av_frame_alloc();
	if (!base->vframe) {
		warn("Failed to allocate video frame");
		return false;
	}

	// Copied after avcodec_open2, so the frame follows the context as opened. Format and size must
	// be set before av_frame_get_buffer, which computes the planes from them.
	AVFrame *f = base->vframe;
	f->format = ctx->pix_fmt;
	f->width = ctx->width;
	f->height = ctx->height;
	f->color_range = ctx->color_range;
	f->color_primaries = ctx->color_primaries;
	f->color_trc = ctx->color_trc;
	f->colorspace = ctx->colorspace;
	f->chroma_location = ctx->chroma_sample_location;

	const int err = av_frame_get_buffer(f, base_get_alignment());
	if (err < 0) {
		warn("Failed to allocate vframe: %s", ffmpeg_error_text(err).c_str());
		return false;
	}

	// Set only once codec and frame both exist; ffmpeg_venc_base_free relies on that before it
	// sends frames.
	base->initialized = true;
	return true;
}

void ffmpeg_venc_base_free(ffmpeg_venc_base *base)
{
	if (base->initialized) {
		AVPacket *pkt = av_packet_alloc();
		/* SVT-AV1 never finishes closing when it was not given a frame
		 * before the end of stream: an encoder that was never used gets
		 * one, whose output is thrown away with the rest. */
		if (!base->start_ts) {
			for (int i = 0; i < AV_NUM_DATA_POINTERS && base->vframe->buf[i]; i++)
				memset(base->vframe->buf[i]->data, 0, base->vframe->buf[i]->size);
			avcodec_send_frame(base->context, base->vframe);
		}
		// The null frame marks the end of the stream. Packets still held are then received and
		// dropped until the codec reports an end or an error.
		avcodec_send_frame(base->context, nullptr);
		while (pkt && avcodec_receive_packet(base->context, pkt) >= 0)
			av_packet_unref(pkt);
		av_packet_free(&pkt);
	}
	// Both calls accept a pointer that is already null and reset it, so this also works after an
	// init or open that stopped halfway.
	avcodec_free_context(&base->context);
	av_frame_free(&base->vframe);
	base->packet_buffer.clear();
	base->packet_buffer.shrink_to_fit();
	base->initialized = false;
}

namespace
{

void copy_planes(ffmpeg_venc_base *base, const struct encoder_frame *frame)
{
	AVFrame *vframe = base->vframe;
	const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(base->context->pix_fmt);
	// Planes after the first have fewer rows when chroma is halved vertically: 1080 lines in 4:2:0
	// give 540.
	const int chroma_shift = desc ? desc->log2_chroma_h : 0;

	for (size_t i = 0; i < MAX_AV_PLANES; i++) {
		/* a frame with more planes than the codec's has nowhere to go */
		if (!frame->data[i] || i >= AV_NUM_DATA_POINTERS || !vframe->data[i])
			continue;
		const int rows = i ? base->height >> chroma_shift : base->height;
		// Line lengths can differ by padding; the smaller one keeps the copy inside both lines.
		const size_t bytes =
		    std::min<size_t>(frame->linesize[i], (size_t)vframe->linesize[i]);
		for (int y = 0; y < rows; y++)
			memcpy(vframe->data[i] + (size_t)y * vframe->linesize[i],
			       frame->data[i] + (size_t)y * frame->linesize[i], bytes);
	}
}

} // namespace

bool ffmpeg_video_encode(ffmpeg_venc_base *base, struct encoder_frame *frame,
			 struct encoder_packet *packet, bool *received_packet)
{
	const int64_t now = (int64_t)ffmpeg_venc_now_ns();
	const int64_t pause_offset = (int64_t)vek_encoder_get_pause_offset(base->encoder);
	// Zero means that no frame has come yet; ffmpeg_venc_base_free tests the same field to tell an
	// unused encoder.
	if (!base->start_ts)
		base->start_ts = now;

	/* A codec that still holds the last frame's buffers (frame threads,
	 * lookahead) gets new ones rather than having them overwritten. */
	int ret = av_frame_make_writable(base->vframe);
	if (ret >= 0) {
		copy_planes(base, frame);
		base->vframe->pts = frame->pts;
		ret = avcodec_send_frame(base->context, base->vframe);
	}

	AVPacket *av_pkt = av_packet_alloc();
	bool got_packet = false;
	if (ret == 0 && av_pkt) {
		ret = avcodec_receive_packet(base->context, av_pkt);
		got_packet = ret == 0;
	}
	// The codec wanting more input before it gives a packet is ordinary: the call succeeds with
	// received_packet false.
	if (ret == AVERROR_EOF || ret == AVERROR(EAGAIN))
		ret = 0;
	if (ret < 0) {
		warn("%s: Error encoding: %s", "ffmpeg_video_encode",
		     ffmpeg_error_text(ret).c_str());
		av_packet_free(&av_pkt);
		return false;
	}

	bool timed_out = false;
	if (got_packet && av_pkt->size) {
		// The callback has to fill packet_buffer itself, since the packet below is read from
		// there. It runs for the first packet with data and not again.
		if (base->on_first_packet && base->first_packet) {
			base->on_first_packet(base->parent, av_pkt, base->packet_buffer);
			base->first_packet = false;
		} else {
			base->packet_buffer.assign(av_pkt->data, av_pkt->data + av_pkt->size);
		}

		packet->pts = av_pkt->pts;
		packet->dts = av_pkt->dts;
		// Points into base->packet_buffer, so the data holds only until the next packet or the
		// free.
		packet->data = base->packet_buffer.data();
		packet->size = base->packet_buffer.size();
		packet->type = VEK_ENCODER_VIDEO;
		packet->keyframe = (av_pkt->flags & AV_PKT_FLAG_KEY) != 0;
		*received_packet = true;

		const int den = base->context->time_base.den > 0 ? base->context->time_base.den : 1;
		// 128 bits, because a large pts times a billion can pass 64.
		const __int128 packet_ns = (__int128)packet->pts * 1000000000 / den;
		// How far the packet trails its own time, with pauses taken off. With den 30, pts 60
		// stands for 2 seconds; if it arrives 8 seconds after the start without a pause, the lag
		// is 6 seconds, over the limit of 5.
		const __int128 lag = (__int128)now - (packet_ns + base->start_ts) - pause_offset;
		timed_out = lag > (__int128)timeout_sec * 1000000000;
	} else {
		*received_packet = false;
	}
	av_packet_free(&av_pkt);

	if (timed_out) {
		const std::string error = ffmpeg_filled_text("Encoder.Timeout", base->display_name,
							     std::to_string(timeout_sec).c_str());
		vek_encoder_set_last_error(base->encoder, error.c_str());
		do_log(LOG_ERROR,
		       "Encoding queue duration surpassed %d seconds, terminating encoder",
		       (int)timeout_sec);
		return false;
	}
	return true;
}

#undef do_log
#undef warn

vek_property_t *ffmpeg_venc_rate_control_list(vek_properties_t *props,
					      vek_property_modified_t modified)
{
	vek_property_t *p =
	    vek_properties_add_list(props, "rate_control", ffmpeg_module_text("RateControl"),
				    VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_STRING);
	for (const char *rc : {"CBR", "CQP", "VBR"})
		vek_property_list_add_string(p, rc, rc);
	vek_property_set_modified_callback(p, modified);
	return p;
}

// Shows either bitrate or cqp, never both. The names must match the properties that
// ffmpeg_venc_rate_properties adds.
bool ffmpeg_venc_rate_control_modified(vek_properties_t *props, vek_property_t *,
				       vek_data_t *settings)
{
	const bool cqp = astrcmpi(vek_data_get_string(settings, "rate_control"), "CQP") == 0;
	vek_property_set_visible(vek_properties_get(props, "bitrate"), !cqp);
	vek_property_set_visible(vek_properties_get(props, "cqp"), cqp);
	return true;
}

void ffmpeg_venc_rate_properties(vek_properties_t *props, int bitrate_max, int cqp_max)
{
	ffmpeg_venc_rate_control_list(props, ffmpeg_venc_rate_control_modified);
	vek_property_t *p = vek_properties_add_int(props, "bitrate", ffmpeg_module_text("Bitrate"),
						   50, bitrate_max, 50);
	vek_property_int_set_suffix(p, " Kbps");
	vek_properties_add_int(props, "cqp", ffmpeg_module_text("NVENC.CQLevel"), 1, cqp_max, 1);
	// Zero is a valid choice: amf_keyint_frames turns it into 250 frames, and
	// ffmpeg_venc_base_update leaves the group size alone.
	p = vek_properties_add_int(props, "keyint_sec", ffmpeg_module_text("KeyframeIntervalSec"),
				   0, 10, 1);
	vek_property_int_set_suffix(p, " s");
}
