/* The FFmpeg output's side of libavformat and libavcodec: the container and
 * its streams, the encoders named by the settings, and raw frames and audio
 * encoded into packets for the writer. */

#include "ffmpeg-output-av.h"
#include "outputs/common/ffmpeg-mux-shared.h"
#include "encoders/common/ffmpeg-options.h"
#include "shared/ffmpeg-secrets.h"
#include <media-io/ffmpeg-formats.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
#include <libswscale/swscale.h>
}

#include <cerrno>
#include <cstring>
#include <strings.h>

namespace
{

// Stands in readable text for an empty setting in the "%s" fields of the no-matching-format error.
// The returned pointer belongs to s and lasts only as long as s is alive and unchanged.
const char *ffav_or_null(const std::string &s)
{
	return s.empty() ? "(NULL)" : s.c_str();
}

/* The container's I/O asks between waits: a stop or destroy during set-up
 * ends an open that would otherwise block as long as the peer lets it. */
int ffav_setup_interrupted(void *opaque)
{
	// A non-zero answer makes libavformat give up the blocking call, which then returns an error
	// and takes the ordinary failure path of ffav_open_output.
	return static_cast<ffout_state *>(opaque)->cancel ? 1 : 0;
}

// A name wins over an id: once a name is given the id is not consulted, even if no encoder has
// that name. With no name and id 0 the result is null, which the callers report as an encoder that
// couldn't be found.
const AVCodec *ffav_find_encoder(const std::string &name, int id)
{
	if (!name.empty())
		return avcodec_find_encoder_by_name(name.c_str());
	return id ? avcodec_find_encoder((enum AVCodecID)id) : nullptr;
}

/* Applies "name=value" words to a codec and its private options; a refused
 * one is logged and skipped. */
void ffav_apply_codec_settings(AVCodecContext *ctx, const AVCodec *codec, const std::string &text)
{
	const ffmpeg_options parsed = ffmpeg_options_parse(text.c_str());
	for (const ffmpeg_option &o : parsed.options) {
		// Searching children lets one list of words reach both the generic codec context fields
		// and the encoder's private options. The context must have been allocated for this codec,
		// and options meant for opening must be set before avcodec_open2.
		if (av_opt_set(ctx, o.name.c_str(), o.value.c_str(), AV_OPT_SEARCH_CHILDREN) >= 0)
			continue;
		blog(LOG_WARNING, "Failed to set %s=%s", o.name.c_str(), o.value.c_str());
		if (strcmp(codec->name, "libx264") == 0)
			blog(LOG_WARNING, "If you're trying to set x264 parameters, use "
					  "x264-params=name=value:name=value");
	}
}

bool ffav_wants_global_header(const ffmpeg_output_data &d)
{
	return (d.format_ctx->oformat->flags & AVFMT_GLOBALHEADER) != 0;
}

int ffav_sws_matrix(int colorspace)
{
	switch (colorspace) {
	case AVCOL_SPC_BT709:
		return SWS_CS_ITU709;
	case AVCOL_SPC_BT2020_NCL:
		return SWS_CS_BT2020;
	default:
		return SWS_CS_DEFAULT;
	}
}

// Builds the conversion from the core's frame format and size to the encoder's. A scaler left in
// enc.swscale is also the switch that makes ffmpeg_output_encode_video scale instead of copying
// planes.
bool ffav_create_scaler(ffout_state *st, enum AVPixelFormat to)
{
	ffmpeg_output_data &d = st->ff_data;
	ffmpeg_encoding &e = st->enc;
	const ffmpeg_output_config &c = d.config;
	e.swscale = sws_getContext(c.width, c.height, c.format, c.scale_width, c.scale_height, to,
				   SWS_BICUBIC, nullptr, nullptr, nullptr);
	if (!e.swscale) {
		report_ffmpeg_error(&d, LOG_WARNING, "Could not initialize swscale");
		return false;
	}
	/* The source's matrix and range; libswscale assumes BT.601 otherwise. */
	const int *coefs = sws_getCoefficients(ffav_sws_matrix(c.colorspace));
	const int full = c.color_range == AVCOL_RANGE_JPEG;
	// Source and destination get the same matrix and range, so only size and pixel layout change.
	// The last three values are brightness 0, and contrast and saturation of 1.0 in 16.16 fixed
	// point (1 << 16 = 65536).
	sws_setColorspaceDetails(e.swscale, coefs, full, coefs, full, 0, 1 << 16, 1 << 16);
	return true;
}

// Opens the encoder prepared by ffav_create_video_stream, then allocates the one reusable frame in
// the layout the opened context reports. On failure it frees nothing itself; what was made so far
// stays in the state for ffmpeg_output_data_free.
bool ffav_open_video_codec(ffout_state *st)
{
	ffmpeg_output_data &d = st->ff_data;
	ffmpeg_encoding &e = st->enc;
	AVCodecContext *ctx = d.video.codec;
	// Set ahead of the user's words, so a preset given in video_settings replaces this one.
	if (strcmp(e.video_codec->name, "libx264") == 0)
		av_opt_set(ctx->priv_data, "preset", "veryfast", 0);
	ffav_apply_codec_settings(ctx, e.video_codec, d.config.video_settings);

	int ret = avcodec_open2(ctx, e.video_codec, nullptr);
	if (ret < 0) {
		report_ffmpeg_error(&d, LOG_WARNING, "Failed to open video codec: %s",
				    ffmpeg_error_text(ret).c_str());
		return false;
	}
	e.vframe = av_frame_alloc();
	if (!e.vframe) {
		report_ffmpeg_error(&d, LOG_WARNING, "Failed to allocate video frame");
		return false;
	}
	// The format and dimensions must be in place before av_frame_get_buffer, which sizes the
	// planes from them. The colour fields travel with each frame to the encoder.
	e.vframe->format = ctx->pix_fmt;
	e.vframe->width = ctx->width;
	e.vframe->height = ctx->height;
	e.vframe->color_range = ctx->color_range;
	e.vframe->color_primaries = ctx->color_primaries;
	e.vframe->color_trc = ctx->color_trc;
	e.vframe->colorspace = ctx->colorspace;
	e.vframe->chroma_location = ctx->chroma_sample_location;
	ret = av_frame_get_buffer(e.vframe, base_get_alignment());
	if (ret < 0) {
		report_ffmpeg_error(&d, LOG_WARNING, "Failed to allocate vframe: %s",
				    ffmpeg_error_text(ret).c_str());
		return false;
	}
	// Copied after the open, because the encoder may only then have produced the extradata that
	// the container's header needs.
	avcodec_parameters_from_context(d.video.stream->codecpar, ctx);

	const ffmpeg_output_config &c = d.config;
	// With the same pixel format and size on both sides no scaler is made, and frames are copied
	// plane by plane. A 1920x1080 source scaled to 1280x720 takes the scaler even if the format
	// matches.
	if (ctx->pix_fmt != c.format || c.scale_width != c.width || c.scale_height != c.height)
		return ffav_create_scaler(st, ctx->pix_fmt);
	return true;
}

// Adds the video stream and configures its encoder from the settings and the core's frame rate.
// All context fields and flags here must be set before ffav_open_video_codec, since the encoder
// reads them as it opens.
bool ffav_create_video_stream(ffout_state *st)
{
	ffmpeg_output_data &d = st->ff_data;
	ffmpeg_encoding &e = st->enc;
	const ffmpeg_output_config &c = d.config;
	video_t *video = vek_output_video(st->output);
	const struct video_output_info *vi = video ? video_output_get_info(video) : nullptr;
	if (!vi) {
		report_ffmpeg_error(&d, LOG_WARNING, "No active video");
		return false;
	}
	e.video_codec = ffav_find_encoder(c.video_encoder, c.video_encoder_id);
	if (!e.video_codec) {
		report_ffmpeg_error(&d, LOG_WARNING, "Couldn't find encoder '%s'",
				    c.video_encoder.c_str());
		return false;
	}
	AVStream *stream = avformat_new_stream(d.format_ctx, nullptr);
	// The stream belongs to format_ctx and goes with it, while the codec context is separate and
	// is freed by ffmpeg_output_data_free.
	d.video.codec = stream ? avcodec_alloc_context3(e.video_codec) : nullptr;
	if (!d.video.codec) {
		report_ffmpeg_error(&d, LOG_WARNING, "Couldn't create stream for encoder '%s'",
				    e.video_codec->name);
		return false;
	}
	d.video.stream = stream;
	ffmpeg_add_hdr_side_data(stream, c.color_trc, c.hdr_peak);

	// The source format is kept if the encoder publishes no list. Otherwise the closest listed
	// format is chosen, and a difference from the source makes ffav_open_video_codec create a
	// scaler.
	enum AVPixelFormat pix_fmt = c.format;
	if (e.video_codec->pix_fmts)
		pix_fmt = avcodec_find_best_pix_fmt_of_list(e.video_codec->pix_fmts, c.format, 0,
							    nullptr);

	AVCodecContext *ctx = d.video.codec;
	// The setting counts thousands of bits per second: 2500 becomes 2500000.
	ctx->bit_rate = c.video_bitrate * 1000;
	ctx->width = c.scale_width;
	ctx->height = c.scale_height;
	// One tick lasts one frame, so a plain frame counter can serve as the timestamp. At 30000/1001
	// frames per second the base is 1001/30000, and frame 30 falls at 1.001 seconds.
	ctx->time_base = AVRational{(int)vi->fps_den, (int)vi->fps_num};
	ctx->framerate = AVRational{(int)vi->fps_num, (int)vi->fps_den};
	ctx->gop_size = c.gop_size;
	ctx->pix_fmt = pix_fmt;
	ffmpeg_config_colour_tags(c, ctx->color_range, ctx->color_primaries, ctx->color_trc,
				  ctx->colorspace, ctx->chroma_sample_location);
	// Such containers keep codec headers once in their own header rather than in the packets. The
	// encoder must know this before it opens.
	if (ffav_wants_global_header(d))
		ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
	stream->time_base = ctx->time_base;
	stream->avg_frame_rate = ctx->framerate;
	d.video.codec_time_base = ctx->time_base;
	return ffav_open_video_codec(st);
}

// Opens one track's encoder and gives it a sample buffer for exactly one encoder frame. The time
// base is recorded after the open, so packets are rescaled from the one the encoder really uses.
bool ffav_open_audio_codec(ffout_state *st, ffmpeg_stream &s, ffmpeg_audio_encode &enc)
{
	ffmpeg_output_data &d = st->ff_data;
	ffmpeg_encoding &e = st->enc;
	AVCodecContext *ctx = s.codec;
	ffav_apply_codec_settings(ctx, e.audio_codec, d.config.audio_settings);
	// Lets encoders that libavcodec marks experimental open. It comes after the user's words, so
	// it overrides a compliance level given there.
	ctx->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
	int ret = avcodec_open2(ctx, e.audio_codec, nullptr);
	if (ret < 0) {
		report_ffmpeg_error(&d, LOG_WARNING, "Failed to open audio codec: %s",
				    ffmpeg_error_text(ret).c_str());
		return false;
	}
	// Encoders that accept frames of varying length report 0, and those are fed 1024 samples at a
	// time. The value is shared by the audio tracks, which use the same encoder and settings.
	e.frame_size = ctx->frame_size ? ctx->frame_size : 1024;
	ret = av_samples_alloc(enc.samples, nullptr, ctx->ch_layout.nb_channels, e.frame_size,
			       ctx->sample_fmt, 0);
	if (ret < 0) {
		report_ffmpeg_error(&d, LOG_WARNING, "Failed to create audio buffer: %s",
				    ffmpeg_error_text(ret).c_str());
		return false;
	}
	// Only the frame structure is allocated; ffav_encode_audio_frame points its data at
	// enc.samples before each send.
	enc.aframe = av_frame_alloc();
	if (!enc.aframe) {
		report_ffmpeg_error(&d, LOG_WARNING, "Failed to allocate audio frame");
		return false;
	}
	avcodec_parameters_from_context(s.stream->codecpar, ctx);
	s.codec_time_base = ctx->time_base;
	return true;
}

// Called once per selected mix, so the tracks differ only in the audio they are fed. The order of
// calls fixes the stream order that ffmpeg_output_encode_audio relies on when it turns a mix
// number into an index.
bool ffav_create_audio_stream(ffout_state *st)
{
	ffmpeg_output_data &d = st->ff_data;
	ffmpeg_encoding &e = st->enc;
	const ffmpeg_output_config &c = d.config;
	audio_t *audio = vek_output_audio(st->output);
	const struct audio_output_info *ai = audio ? audio_output_get_info(audio) : nullptr;
	if (!ai) {
		report_ffmpeg_error(&d, LOG_WARNING, "No active audio");
		return false;
	}
	e.audio_codec = ffav_find_encoder(c.audio_encoder, c.audio_encoder_id);
	if (!e.audio_codec) {
		report_ffmpeg_error(&d, LOG_WARNING, "Couldn't find encoder '%s'",
				    c.audio_encoder.c_str());
		return false;
	}
	AVStream *stream = avformat_new_stream(d.format_ctx, nullptr);
	AVCodecContext *ctx = stream ? avcodec_alloc_context3(e.audio_codec) : nullptr;
	if (!ctx) {
		report_ffmpeg_error(&d, LOG_WARNING, "Couldn't create stream for encoder '%s'",
				    e.audio_codec->name);
		return false;
	}
	// Both lists grow together, because an encoder and its sample buffers are paired by index.
	// Storing the context before the open also lets ffmpeg_output_data_free release it if a later
	// step fails.
	d.audio_streams.push_back({stream, {1, (int)ai->samples_per_sec}, ctx});
	e.audio_encode.emplace_back();

	ctx->bit_rate = c.audio_bitrate * 1000;
	ctx->time_base = AVRational{1, (int)ai->samples_per_sec};
	ctx->sample_rate = (int)ai->samples_per_sec;
	if (ai->speakers == SPEAKERS_4POINT1)
		ctx->ch_layout = AV_CHANNEL_LAYOUT_4POINT1;
	else
		av_channel_layout_default(&ctx->ch_layout, (int)get_audio_channels(ai->speakers));
	// The encoder's first listed format is taken, and the core is later asked for audio in the
	// matching raw format, so no resampler is needed here.
	ctx->sample_fmt =
	    e.audio_codec->sample_fmts ? e.audio_codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
	if (ffav_wants_global_header(d))
		ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
	stream->time_base = ctx->time_base;

	e.audio_samplerate = ctx->sample_rate;
	const enum audio_format raw = ffmpeg_raw_audio_format(ctx->sample_fmt);
	e.raw_audio_format = raw;
	// audio_size is the bytes one sample takes in one plane. At 4 bytes, a 1024-sample frame needs
	// 4096 bytes in each plane.
	e.audio_planes = get_audio_planes(raw, ai->speakers);
	e.audio_size = get_audio_block_size(raw, ai->speakers);
	return ffav_open_audio_codec(st, d.audio_streams.back(), e.audio_encode.back());
}

/* The container's options, its target opened and the header written. */
bool ffav_open_output(ffout_state *st)
{
	ffmpeg_output_data &d = st->ff_data;
	const ffmpeg_output_config &c = d.config;
	AVDictionary *options = nullptr;
	std::string listed;
	if (!ffmpeg_parse_muxer_settings(&d, &options, &listed))
		return false;
	if (!listed.empty())
		blog(LOG_INFO, "Using muxer settings: %s", ffmpeg_mask_secrets(listed).c_str());

	// Must be set before anything is opened. Formats flagged AVFMT_NOFILE do their own I/O, so for
	// them avio_open2 is skipped and the context's callback is what reaches that I/O.
	d.format_ctx->interrupt_callback = AVIOInterruptCB{ffav_setup_interrupted, st};
	if (!(d.format_ctx->oformat->flags & AVFMT_NOFILE)) {
		const int ret = avio_open2(&d.format_ctx->pb, c.url.c_str(), AVIO_FLAG_WRITE,
					   &d.format_ctx->interrupt_callback, nullptr);
		if (ret < 0) {
			report_ffmpeg_error(&d, LOG_WARNING, "Couldn't open '%s', %s",
					    c.url.c_str(), ffmpeg_error_text(ret).c_str());
			av_dict_free(&options);
			return false;
		}
	}
	const int ret = avformat_write_header(d.format_ctx, &options);
	if (ret < 0) {
		report_ffmpeg_error(&d, LOG_WARNING, "Error opening '%s': %s", c.url.c_str(),
				    ffmpeg_error_text(ret).c_str());
		av_dict_free(&options);
		return false;
	}
	// avformat_write_header removes the options it used from the dictionary, so whatever remains
	// was recognised by neither the muxer nor the generic context.
	const AVDictionaryEntry *e = nullptr;
	while ((e = av_dict_get(options, "", e, AV_DICT_IGNORE_SUFFIX)))
		blog(LOG_INFO, "Invalid muxer settings: %s", e->key);
	av_dict_free(&options);
	return true;
}

// Picks the container, adds the video stream and then one audio stream per mix, and writes the
// header last, since streams must be complete by then. Any failure returns at once with a partly
// built state, which the caller's teardown releases.
bool ffav_data_init(ffout_state *st)
{
	ffmpeg_output_data &d = st->ff_data;
	ffmpeg_encoding &e = st->enc;
	ffmpeg_output_config &c = d.config;
	if (c.url.empty()) {
		report_ffmpeg_error(&d, LOG_WARNING, "Empty URL");
		return false;
	}
	avformat_network_init();

	const AVOutputFormat *format = nullptr;
	if (strncasecmp(c.url.c_str(), "rtmp://", 7) == 0) {
		format = av_guess_format("flv", nullptr, nullptr);
		c.video_encoder = "libx264";
		c.video_encoder_id = AV_CODEC_ID_H264;
		c.audio_encoder = "aac";
		c.audio_encoder_id = AV_CODEC_ID_AAC;
	} else {
		format = av_guess_format(
		    c.format_name.empty() ? nullptr : c.format_name.c_str(), c.url.c_str(),
		    c.format_mime_type.empty() ? nullptr : c.format_mime_type.c_str());
	}
	if (!format) {
		report_ffmpeg_error(&d, LOG_WARNING,
				    "Couldn't find matching output format with parameters: "
				    "name=%s, url=%s, mime=%s",
				    ffav_or_null(c.format_name), ffav_or_null(c.url),
				    ffav_or_null(c.format_mime_type));
		return false;
	}
	if (avformat_alloc_output_context2(&d.format_ctx, format, nullptr, c.url.c_str()) < 0 ||
	    !d.format_ctx) {
		report_ffmpeg_error(&d, LOG_WARNING, "Couldn't create avformat context");
		return false;
	}

	// A container whose default video codec is none gets no video stream, and the audio branch
	// works likewise. Creating video first gives it stream index 0 whenever it exists.
	if (format->video_codec != AV_CODEC_ID_NONE && !ffav_create_video_stream(st))
		return false;
	if (format->audio_codec != AV_CODEC_ID_NONE) {
		for (int i = 0; i < e.num_audio_streams; i++)
			if (!ffav_create_audio_stream(st))
				return false;
	}
	if (!ffav_open_output(st))
		return false;
	av_dump_format(d.format_ctx, 0, ffmpeg_mask_secrets(c.url).c_str(), 1);
	// Set only once the header is written. It admits raw media to the encoders, and tells
	// ffmpeg_output_data_free that a trailer is due.
	d.initialized = true;
	return true;
}

// Turns encoder ticks into stream ticks: pts 1 at 1/30 becomes 33 at 1/1000. The pass-minmax flag
// leaves AV_NOPTS_VALUE as it is instead of scaling it into a bogus time.
void ffav_rescale_packet(AVPacket *pkt, AVRational from, AVRational to)
{
	const auto rounding = (enum AVRounding)(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX);
	pkt->pts = av_rescale_q_rnd(pkt->pts, from, to, rounding);
	pkt->dts = av_rescale_q_rnd(pkt->dts, from, to, rounding);
	pkt->duration = av_rescale_q(pkt->duration, from, to);
}

/* Sends a frame (null drains) and queues what the encoder hands back;
 * returns the send's error, with try-again and end-of-file as 0. */
int ffav_encode_frame(ffout_state *st, const ffmpeg_stream &s, AVFrame *frame)
{
	int ret = avcodec_send_frame(s.codec, frame);
	if (ret < 0 && ret != AVERROR(EAGAIN) && ret != AVERROR_EOF)
		return ret;
	for (;;) {
		// Each pass needs a packet of its own, because a queued one is handed to the writer and
		// not touched here again.
		AVPacket *pkt = av_packet_alloc();
		if (!pkt)
			return AVERROR(ENOMEM);
		const int got = avcodec_receive_packet(s.codec, pkt);
		if (got < 0) {
			av_packet_free(&pkt);
			return got == AVERROR(EAGAIN) || got == AVERROR_EOF ? 0 : got;
		}
		if (pkt->size == 0) {
			av_packet_free(&pkt);
			continue;
		}
		// The stream's time base is read here, not cached, because avformat_write_header may
		// replace the one requested at set-up.
		ffav_rescale_packet(pkt, s.codec_time_base, s.stream->time_base);
		pkt->stream_index = s.stream->index;
		ffmpeg_output_queue_packet(st, pkt);
	}
}

// Used when format and size already match the encoder's. Rows are copied one at a time because the
// two sides may pad their lines differently; the smaller stride bounds each copy.
void ffav_copy_planes(const ffmpeg_output_data &d, const struct video_data *frame, AVFrame *to)
{
	const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(d.config.format);
	const int planes = av_pix_fmt_count_planes(d.config.format);
	for (int p = 0; p < planes && p < MAX_AV_PLANES; p++) {
		const bool chroma = p == 1 || p == 2;
		// Chroma height is rounded up: with 4:2:0, 1080 luma rows give 540 chroma rows and 1081
		// give 541. Any fourth plane has full height.
		const int rows =
		    chroma ? AV_CEIL_RSHIFT(d.config.height, desc->log2_chroma_h) : d.config.height;
		const size_t bytes = std::min((size_t)frame->linesize[p], (size_t)to->linesize[p]);
		for (int y = 0; y < rows; y++)
			memcpy(to->data[p] + (size_t)y * to->linesize[p],
			       frame->data[p] + (size_t)y * frame->linesize[p], bytes);
	}
}

} // namespace

// The result fixes the plane count and block size used to cut audio into frames, and set-up asks
// the core to deliver audio in this same format.
enum audio_format ffmpeg_raw_audio_format(int sample_format)
{
	/* planar 16-bit stays planar: fed as interleaved it would scramble the
	 * channels */
	const enum audio_format format = ffmpeg_to_audio_format(sample_format);
	return format == AUDIO_FORMAT_UNKNOWN ? AUDIO_FORMAT_16BIT : format;
}

// Runs before ffmpeg_output_data_init, which depends on the sizes, pixel format and track count
// gathered here.
bool ffmpeg_output_read_config(ffout_state *st)
{
	ffmpeg_output_data &d = st->ff_data;
	ffmpeg_encoding &e = st->enc;
	ffmpeg_output_config &c = d.config;
	video_t *video = vek_output_video(st->output);
	const struct video_output_info *vi = video ? video_output_get_info(video) : nullptr;
	if (!vi) {
		report_ffmpeg_error(&d, LOG_WARNING, "No active video");
		return false;
	}

	vek_data_t *s = vek_output_get_settings(st->output);
	vek_data_set_default_int(s, "gop_size", 120);
	c.url = vek_data_get_string(s, "url");
	c.format_name = vek_data_get_string(s, "format_name");
	c.format_mime_type = vek_data_get_string(s, "format_mime_type");
	c.muxer_settings = vek_data_get_string(s, "muxer_settings");
	c.video_bitrate = vek_data_get_int(s, "video_bitrate");
	c.audio_bitrate = vek_data_get_int(s, "audio_bitrate");
	c.gop_size = (int)vek_data_get_int(s, "gop_size");
	c.video_encoder = vek_data_get_string(s, "video_encoder");
	c.video_encoder_id = (int)vek_data_get_int(s, "video_encoder_id");
	c.audio_encoder = vek_data_get_string(s, "audio_encoder");
	c.audio_encoder_id = (int)vek_data_get_int(s, "audio_encoder_id");
	c.video_settings = vek_data_get_string(s, "video_settings");
	c.audio_settings = vek_data_get_string(s, "audio_settings");
	c.scale_width = (int)vek_data_get_int(s, "scale_width");
	c.scale_height = (int)vek_data_get_int(s, "scale_height");
	// Released only after the strings were copied into the config, since the settings own the text
	// they return.
	vek_data_release(s);

	c.format = ffmpeg_pixel_format(vi->format);
	if (c.format == AV_PIX_FMT_NONE) {
		report_ffmpeg_error(&d, LOG_DEBUG, "invalid pixel format used for FFmpeg output");
		return false;
	}
	c.width = (int)vek_output_get_width(st->output);
	c.height = (int)vek_output_get_height(st->output);
	// Zero means unset, and each side is filled in separately: a width of 1280 with no height on a
	// 1920x1080 output gives 1280x1080.
	if (!c.scale_width)
		c.scale_width = c.width;
	if (!c.scale_height)
		c.scale_height = c.height;
	ffmpeg_config_set_colour(c, vi);

	// Bits beyond the supported mixes are masked off, and the remaining ones are counted to get
	// the streams: mixes 1 and 3 give mask 10 and two streams.
	c.audio_tracks = (int)vek_output_get_mixers(st->output) & ((1 << MAX_AUDIO_MIXES) - 1);
	c.audio_mix_count = __builtin_popcount((unsigned)c.audio_tracks);
	e.num_audio_streams = vek_output_audio(st->output) ? c.audio_mix_count : 0;
	// A starting value for runs that create no audio stream, as set-up still passes a format to
	// the core. ffav_create_audio_stream replaces it.
	e.raw_audio_format = AUDIO_FORMAT_FLOAT_PLANAR;
	return true;
}

bool ffmpeg_output_data_init(ffout_state *st)
{
	if (ffav_data_init(st))
		return true;
	blog(LOG_WARNING, "ffmpeg_data_init failed");
	return false;
}

// Accepts a state from any stage of set-up, as the libav free calls used on possibly unset
// pointers take null. The trailer goes first, while the container and its target are still open.
void ffmpeg_output_data_free(ffout_state *st)
{
	ffmpeg_output_data &d = st->ff_data;
	ffmpeg_encoding &e = st->enc;
	if (d.initialized && d.format_ctx)
		av_write_trailer(d.format_ctx);
	avcodec_free_context(&d.video.codec);
	av_frame_free(&e.vframe);
	sws_freeContext(e.swscale);
	for (ffmpeg_stream &s : d.audio_streams)
		avcodec_free_context(&s.codec);
	for (ffmpeg_audio_encode &enc : e.audio_encode) {
		// The planes share one allocation that starts at the first pointer, so freeing that one
		// releases them all.
		av_freep(&enc.samples[0]);
		av_frame_free(&enc.aframe);
	}
	if (d.format_ctx) {
		if (!(d.format_ctx->oformat->flags & AVFMT_NOFILE))
			avio_closep(&d.format_ctx->pb);
		avformat_free_context(d.format_ctx);
	}
	// Clears counters, timestamps and the initialized flag too, so the next start begins at frame
	// 0 and the encode functions turn away media until then.
	d = ffmpeg_output_data();
	e = ffmpeg_encoding();
}

/* Hands what the encoders still hold to the writer's queue: the frames of
 * the last moments before a stop. */
void ffmpeg_output_flush_encoders(ffout_state *st)
{
	ffmpeg_output_data &d = st->ff_data;
	ffmpeg_encoding &e = st->enc;
	if (!d.initialized)
		return;
	// Only encoders that were given media are drained. The null frame ends the encoder's input, so
	// nothing may be sent to it afterwards.
	if (d.video.codec && e.total_frames > 0)
		ffav_encode_frame(st, d.video, nullptr);
	for (size_t i = 0; i < d.audio_streams.size(); i++)
		if (e.audio_encode[i].total_samples > 0)
			ffav_encode_frame(st, d.audio_streams[i], nullptr);
}

// Brings one core frame into the encoder's layout in the reusable frame, stamps it with the frame
// counter and queues the resulting packets.
void ffmpeg_output_encode_video(ffout_state *st, struct video_data *frame)
{
	ffmpeg_output_data &d = st->ff_data;
	ffmpeg_encoding &e = st->enc;
	if (!d.initialized || !d.video.stream || !e.vframe)
		return;
	// Zero means no frame has arrived yet. Setting it also opens the gate for audio, which is
	// discarded until the video has started.
	if (!e.start_timestamp) {
		e.start_timestamp = frame->timestamp;
		st->video_start_ts = (int64_t)frame->timestamp;
	}

	// The encoder may still hold a reference to the previous picture. This gives the frame a fresh
	// buffer in that case, and has to come before the pixels are overwritten.
	int ret = av_frame_make_writable(e.vframe);
	if (ret < 0) {
		blog(LOG_WARNING, "receive_video: Error obtaining writable AVFrame: %s",
		     ffmpeg_error_text(ret).c_str());
		return;
	}
	if (e.swscale) {
		int linesize[MAX_AV_PLANES];
		for (int i = 0; i < MAX_AV_PLANES; i++)
			linesize[i] = (int)frame->linesize[i];
		sws_scale(e.swscale, frame->data, linesize, 0, d.config.height, e.vframe->data,
			  e.vframe->linesize);
	} else {
		ffav_copy_planes(d, frame, e.vframe);
	}

	e.vframe->pts = e.total_frames;
	ret = ffav_encode_frame(st, d.video, e.vframe);
	if (ret < 0) {
		blog(LOG_WARNING, "receive_video: Error encoding video: %s",
		     ffmpeg_error_text(ret).c_str());
		return;
	}
	// Counts only frames that were encoded without error, so after a failure the next frame takes
	// the same pts and the numbering has no hole.
	e.total_frames++;
}

namespace
{

// Expects enc.samples to hold one whole frame for this track, and wraps it without copying.
void ffav_encode_audio_frame(ffout_state *st, size_t index)
{
	ffmpeg_output_data &d = st->ff_data;
	ffmpeg_encoding &e = st->enc;
	ffmpeg_stream &s = d.audio_streams[index];
	ffmpeg_audio_encode &enc = e.audio_encode[index];
	AVCodecContext *ctx = s.codec;
	AVFrame *frame = enc.aframe;

	frame->nb_samples = e.frame_size;
	frame->format = ctx->sample_fmt;
	frame->sample_rate = ctx->sample_rate;
	av_channel_layout_uninit(&frame->ch_layout);
	av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
	// The pts is the number of samples sent before this frame: with a time base of one sample and
	// 1024-sample frames it runs 0, 1024, 2048.
	frame->pts =
	    av_rescale_q(enc.total_samples, AVRational{1, e.audio_samplerate}, ctx->time_base);
	const int size = av_samples_get_buffer_size(nullptr, ctx->ch_layout.nb_channels,
						    e.frame_size, ctx->sample_fmt, 0);
	// This only sets pointers into enc.samples and attaches no counted buffer, so libavcodec
	// copies the samples on sending and the buffer can be refilled for the next frame.
	int ret = avcodec_fill_audio_frame(frame, ctx->ch_layout.nb_channels, ctx->sample_fmt,
					   enc.samples[0], size, 0);
	if (ret < 0) {
		blog(LOG_WARNING, "encode_audio: avcodec_fill_audio_frame failed: %s",
		     ffmpeg_error_text(ret).c_str());
		return;
	}
	// Advanced before the encode, so a frame the encoder refuses leaves a gap instead of pulling
	// later audio earlier.
	enc.total_samples += e.frame_size;
	ret = ffav_encode_frame(st, s, frame);
	if (ret < 0)
		blog(LOG_WARNING, "encode_audio: Error encoding audio: %s",
		     ffmpeg_error_text(ret).c_str());
}

} // namespace

// Collects a mix's audio until whole encoder frames are available, since the core's blocks need
// not match the encoder's frame size. Unselected mixes are ignored.
void ffmpeg_output_encode_audio(ffout_state *st, size_t mix, struct audio_data *frames)
{
	ffmpeg_output_data &d = st->ff_data;
	ffmpeg_encoding &e = st->enc;
	const unsigned tracks = (unsigned)d.config.audio_tracks;
	if (!d.initialized || mix >= MAX_AUDIO_MIXES || !(tracks & (1u << mix)))
		return;
	// Counts the selected mixes below this one. With tracks 1 and 3 (mask 10), mix 3 keeps bit 1
	// of the lower bits and gets index 1, while mix 1 gets index 0.
	const size_t index = (size_t)__builtin_popcount(tracks & ((1u << mix) - 1));
	if (index >= d.audio_streams.size())
		return;
	/* audio begins with the video */
	if (d.video.stream && !e.start_timestamp)
		return;
	if (!st->audio_start_ts)
		st->audio_start_ts = (int64_t)frames->timestamp;

	ffmpeg_audio_encode &enc = e.audio_encode[index];
	const size_t in_bytes = (size_t)frames->frames * e.audio_size;
	for (size_t p = 0; p < e.audio_planes; p++)
		enc.excess_frames[p].insert(enc.excess_frames[p].end(), frames->data[p],
					    frames->data[p] + in_bytes);

	const size_t frame_bytes = (size_t)e.frame_size * e.audio_size;
	// Planes grow and shrink by equal amounts, so the first one speaks for all. With 1024-sample
	// frames and blocks of 1500, the first block yields one frame and leaves 476, the second one
	// and 952, the third two and 404.
	while (enc.excess_frames[0].size() >= frame_bytes) {
		for (size_t p = 0; p < e.audio_planes; p++) {
			std::vector<uint8_t> &ring = enc.excess_frames[p];
			memcpy(enc.samples[p], ring.data(), frame_bytes);
			ring.erase(ring.begin(), ring.begin() + (ptrdiff_t)frame_bytes);
		}
		ffav_encode_audio_frame(st, index);
	}
}
