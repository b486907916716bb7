/* The MPEG-TS stream output: video and the first audio track muxed in this
 * process and sent to the service's URL, over SRT or RIST through the
 * transport adapters, or over FFmpeg's own udp, tcp and http protocols. */

#include "outputs/common/ffmpeg-output.h"
#include "outputs/common/ffmpeg-mux-shared.h"
#include "shared/ffmpeg-secrets.h"

#include <util/platform.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <cerrno>
#include <cstring>
#include <sys/eventfd.h>
#include <unistd.h>

#define TS_LOG "[vek-ffmpeg mpegts muxer: '%s'] "
#define ts_log(level, format, ...)                                                                 \
	blog(level, TS_LOG format, vek_output_get_name(st->output), ##__VA_ARGS__)

namespace
{

constexpr int io_buffer_size = 1316;

/* The shared run plus the transport the writer sends through. */
struct mpegts_state : ffmpeg_output_state {
	/* Set up by the start thread, closed by the teardown; the writer and
	 * libavformat use them in between. */
	transport_url_context *transport = nullptr;
	bool transport_is_rist = false;
	AVIOContext *custom_io = nullptr;
	/* teardown_mutex */
	bool headers_written = false;
	/* The service's URL as the start found it, taken on the caller's
	 * thread before the set-up thread begins: the caller may release the
	 * service meanwhile, and the output holds it only once capture begins. */
	bool start_has_service = false;
	std::string start_url;
	/* When a graceful stop gives up on what it still hands over (0: no
	 * such stop). */
	std::atomic<uint64_t> stop_deadline_ns{0};
	/* eventfd the transport's name look-up gives up on: written by a stop
	 * or destroy, drained at the next start; closed with the state. */
	int cancel_fd = -1;
};

/* Caller's thread. */
void cancel_lookup(mpegts_state *st)
{
	const uint64_t one = 1;
	if (st->cancel_fd >= 0 && write(st->cancel_fd, &one, sizeof(one)) < 0)
		ts_log(LOG_WARNING, "Could not cancel the name look-up: %s", strerror(errno));
}

mpegts_state *mpegts_of(void *data)
{
	return static_cast<mpegts_state *>(static_cast<ffmpeg_output_state *>(data));
}

const char *mpegts_get_name(void *)
{
	return ffmpeg_module_text("FFmpegMpegts");
}

bool starts_with(const std::string &s, const char *prefix)
{
	return s.compare(0, strlen(prefix), prefix) == 0;
}

/* FFmpeg's protocols and the adapters ask between waits: a stop or destroy
 * ends a connection that would otherwise wait for ever. Once connected only
 * a graceful stop's deadline ends them: what is queued and the trailer must
 * still go out. */
int interrupt_cb(void *opaque)
{
	auto *st = static_cast<mpegts_state *>(opaque);
	if (st->connecting && (st->stopping || st->destroying))
		return 1;
	const uint64_t deadline = st->stop_deadline_ns;
	return deadline && os_gettime_ns() >= deadline;
}

bool transport_interrupted(void *opaque)
{
	return interrupt_cb(opaque) != 0;
}

/* The writer thread, through libavformat. */
int write_to_transport(void *opaque, uint8_t *buf, int size)
{
	auto *st = static_cast<mpegts_state *>(opaque);
	if (!st->transport)
		return -EINVAL;
	return st->transport_is_rist ? rist_transport_write(st->transport, buf, size)
				     : srt_transport_write(st->transport, buf, size);
}

void close_transport(mpegts_state *st)
{
	ffmpeg_output_data &d = st->ff_data;
	const std::string printable = ffmpeg_mask_secrets(d.config.url);
	if (st->transport) {
		const int ret = st->transport_is_rist ? rist_transport_close(st->transport)
						      : srt_transport_close(st->transport);
		if (ret < 0)
			ts_log(LOG_INFO, "[ffmpeg mpegts muxer:] Error closing URL %s",
			       printable.c_str());
		delete st->transport;
		st->transport = nullptr;
		if (st->custom_io) {
			av_freep(&st->custom_io->buffer);
			avio_context_free(&st->custom_io);
		}
		if (d.format_ctx)
			d.format_ctx->pb = nullptr;
	} else if (d.format_ctx && d.format_ctx->pb) {
		if (avio_closep(&d.format_ctx->pb) < 0)
			ts_log(LOG_INFO, "[ffmpeg mpegts muxer:] Error closing URL %s",
			       printable.c_str());
	}
}

/* Any thread. After a graceful stop the writer has written what was
 * queued, and the transport delivers what it holds, both until the stop's
 * deadline. */
void teardown(mpegts_state *st)
{
	ffmpeg_output_end_run(st, nullptr, [st] {
		ffmpeg_output_data &d = st->ff_data;
		if (d.initialized && d.format_ctx && d.format_ctx->pb)
			av_write_trailer(d.format_ctx);
		close_transport(st);
		if (d.format_ctx)
			avformat_free_context(d.format_ctx);
		d = ffmpeg_output_data();
	});
}

/* ---- set-up (start thread) ---- */

bool fill_config(mpegts_state *st, const char *url)
{
	ffmpeg_output_config &c = st->ff_data.config;
	vek_encoder_t *venc = vek_output_get_video_encoder(st->output);
	vek_encoder_t *aenc = vek_output_get_audio_encoder(st->output, 0);
	video_t *video = vek_output_video(st->output);
	const struct video_output_info *vi = video ? video_output_get_info(video) : nullptr;
	if (!venc || !aenc || !vi) {
		report_ffmpeg_error(&st->ff_data, LOG_WARNING, "No active video");
		return false;
	}

	c.format = ffmpeg_pixel_format(vi->format);
	if (c.format == AV_PIX_FMT_NONE) {
		report_ffmpeg_error(&st->ff_data, LOG_DEBUG,
				    "invalid pixel format used for mpegts output");
		return false;
	}

	vek_data_t *settings = vek_output_get_settings(st->output);
	vek_data_set_default_string(settings, "muxer_settings", "");
	c.muxer_settings = vek_data_get_string(settings, "muxer_settings");
	vek_data_release(settings);

	vek_data_t *vs = vek_encoder_get_settings(venc);
	const int64_t keyint_sec = vek_data_get_int(vs, "keyint_sec");
	c.video_bitrate = vek_data_get_int(vs, "bitrate");
	vek_data_release(vs);
	vek_data_t *as = vek_encoder_get_settings(aenc);
	c.audio_bitrate = vek_data_get_int(as, "bitrate");
	vek_data_release(as);

	c.url = url;
	c.format_name = "mpegts";
	c.format_mime_type = "video/M2PT";
	c.protocol_settings.clear();
	c.gop_size = ffmpeg_gop_size(keyint_sec, vi->fps_num, vi->fps_den);
	c.video_encoder = vek_encoder_get_codec(venc);
	c.audio_encoder = "aac";
	c.audio_mix_count = 1;
	c.audio_tracks = 1;
	ffmpeg_config_set_colour(c, vi);
	c.width = c.scale_width = (int)vek_output_get_width(st->output);
	c.height = c.scale_height = (int)vek_output_get_height(st->output);
	c.frame_size = (int)vek_encoder_get_frame_size(aenc);
	return true;
}

bool new_video_stream(mpegts_state *st)
{
	ffmpeg_output_data &d = st->ff_data;
	const ffmpeg_output_config &c = d.config;
	const struct video_output_info *vi = video_output_get_info(vek_output_video(st->output));
	const AVCodecDescriptor *desc = avcodec_descriptor_get_by_name(c.video_encoder.c_str());
	if (!desc) {
		ts_log(LOG_ERROR, "Couldn't find codec '%s'\n", c.video_encoder.c_str());
		return false;
	}
	AVStream *stream = avformat_new_stream(d.format_ctx, nullptr);
	if (!stream) {
		report_ffmpeg_error(&d, LOG_WARNING, "Couldn't create stream for encoder '%s'",
				    c.video_encoder.c_str());
		return false;
	}
	if (c.color_trc == AVCOL_TRC_SMPTE2084 || c.color_trc == AVCOL_TRC_ARIB_STD_B67)
		ffmpeg_add_hdr_side_data(stream, c.color_trc, c.hdr_peak);

	AVCodecParameters *par = stream->codecpar;
	par->codec_type = desc->type;
	par->codec_id = desc->id;
	par->bit_rate = c.video_bitrate * 1000;
	par->width = c.width;
	par->height = c.height;
	par->format = c.format;
	ffmpeg_config_colour_tags(c, par->color_range, par->color_primaries, par->color_trc,
				  par->color_space, par->chroma_location);
	stream->time_base = AVRational{(int)vi->fps_den, (int)vi->fps_num};
	stream->avg_frame_rate = AVRational{(int)vi->fps_num, (int)vi->fps_den};
	d.video.stream = stream;
	d.video.codec_time_base = stream->time_base;
	return true;
}

bool new_audio_stream(mpegts_state *st)
{
	ffmpeg_output_data &d = st->ff_data;
	const ffmpeg_output_config &c = d.config;
	if (!avcodec_descriptor_get_by_name("aac")) {
		ts_log(LOG_WARNING, "Couldn't find codec '%s'\n", "aac");
		return false;
	}
	audio_t *audio = vek_output_audio(st->output);
	const struct audio_output_info *ai = audio ? audio_output_get_info(audio) : nullptr;
	if (!ai) {
		report_ffmpeg_error(&d, LOG_WARNING, "No active audio");
		return false;
	}
	AVStream *stream = avformat_new_stream(d.format_ctx, nullptr);
	if (!stream) {
		report_ffmpeg_error(&d, LOG_WARNING, "Couldn't create stream for encoder '%s'",
				    "aac");
		return false;
	}
	AVCodecParameters *par = stream->codecpar;
	par->codec_type = AVMEDIA_TYPE_AUDIO;
	par->codec_id = AV_CODEC_ID_AAC;
	par->bit_rate = c.audio_bitrate * 1000;
	par->sample_rate = (int)ai->samples_per_sec;
	par->format = AV_SAMPLE_FMT_S16;
	par->frame_size = c.frame_size;
	const int channels = (int)get_audio_channels(ai->speakers);
	if (ai->speakers == SPEAKERS_4POINT1)
		par->ch_layout = AV_CHANNEL_LAYOUT_4POINT1;
	else
		av_channel_layout_default(&par->ch_layout, channels);
	stream->time_base = AVRational{1, (int)ai->samples_per_sec};
	d.audio_streams.push_back({stream, stream->time_base});
	return true;
}

/* Returns 0 or the code the output stops with. */
int open_transport(mpegts_state *st)
{
	ffmpeg_output_data &d = st->ff_data;
	const std::string &url = d.config.url;
	const bool rist = starts_with(url, "rist");
	if (rist || starts_with(url, "srt")) {
		st->transport = new transport_url_context();
		st->transport->filename = url;
		st->transport->interrupted = transport_interrupted;
		st->transport->opaque = st;
		st->transport->cancel_fd = st->cancel_fd;
		st->transport_is_rist = rist;
		const int ret = rist ? rist_transport_open(st->transport, url.c_str())
				     : srt_transport_open(st->transport, url.c_str());
		if (ret < 0) {
			delete st->transport;
			st->transport = nullptr;
			if (ret == -2 || ret == -3)
				ts_log(LOG_ERROR, "failed to open the url or invalid stream");
			else
				report_ffmpeg_error(&d, LOG_WARNING, "Couldn't open '%s', %s",
						    url.c_str(), ffmpeg_error_text(ret).c_str());
			return ret;
		}
		auto *buffer = static_cast<uint8_t *>(av_malloc(io_buffer_size));
		st->custom_io = buffer ? avio_alloc_context(buffer, io_buffer_size, 1, st, nullptr,
							    write_to_transport, nullptr)
				       : nullptr;
		if (!st->custom_io) {
			av_free(buffer);
			ts_log(LOG_INFO,
			       "Couldn't allocate custom avio_context for rist or srt'%s', %s\n",
			       ffmpeg_mask_secrets(url).c_str(),
			       ffmpeg_error_text(AVERROR(ENOMEM)).c_str());
			return -3;
		}
		st->custom_io->max_packet_size = st->transport->max_packet_size;
		d.format_ctx->pb = st->custom_io;
	} else if (starts_with(url, "udp") || starts_with(url, "tcp") || starts_with(url, "http")) {
		AVDictionary *options = nullptr;
		av_dict_parse_string(&options, d.config.protocol_settings.c_str(), "=", " ", 0);
		const AVIOInterruptCB cb = {interrupt_cb, st};
		const int ret =
		    avio_open2(&d.format_ctx->pb, url.c_str(), AVIO_FLAG_WRITE, &cb, &options);
		av_dict_free(&options);
		if (ret < 0) {
			report_ffmpeg_error(&d, LOG_WARNING, "Couldn't open '%s', %s", url.c_str(),
					    ffmpeg_error_text(ret).c_str());
			return ret;
		}
	} else {
		ts_log(LOG_INFO, "[ffmpeg mpegts muxer:] Invalid protocol: %s",
		       ffmpeg_mask_secrets(url).c_str());
		report_ffmpeg_error(&d, LOG_DEBUG, "Invalid protocol: %s", url.c_str());
		return -1;
	}
	d.format_ctx->flags |= AVFMT_FLAG_AUTO_BSF;
	return 0;
}

/* A set-up that cannot go on: the transport closes, the output stops. */
void fail_setup(mpegts_state *st, int code)
{
	ffmpeg_output_set_last_error(st);
	teardown(st);
	vek_output_signal_stop(st->output, code);
}

extern const ffmpeg_writer_kind mpegts_writer;

/* A setup step's outcome besides an output code: a stop or destroy came
 * during the connection and reported already. */
constexpr int SETUP_QUIET = 1;

/* The service's URL and the options in it. */
int read_stream_config(mpegts_state *st)
{
	ffmpeg_output_data &d = st->ff_data;
	if (!st->start_has_service) {
		report_ffmpeg_error(&d, LOG_WARNING, "No service");
		return VEK_OUTPUT_INVALID_STREAM;
	}
	if (!fill_config(st, st->start_url.c_str()))
		return VEK_OUTPUT_INVALID_STREAM;
	if (d.config.url.empty()) {
		report_ffmpeg_error(&d, LOG_WARNING, "Empty URL");
		return VEK_OUTPUT_INVALID_STREAM;
	}
	return VEK_OUTPUT_SUCCESS;
}

/* The MPEG-TS muxer context and its two streams. */
int open_format(mpegts_state *st)
{
	ffmpeg_output_data &d = st->ff_data;
	avformat_network_init();
	const AVOutputFormat *format = av_guess_format("mpegts", nullptr, "video/M2PT");
	if (!format) {
		report_ffmpeg_error(&d, LOG_WARNING, "Couldn't set output format to mpegts");
		ts_log(LOG_WARNING, "ffmpeg_data_init failed");
		return VEK_OUTPUT_INVALID_STREAM;
	}
	ts_log(LOG_INFO, "info: Output format name and long_name: %s, %s\n",
	       format->name ? format->name : "unknown",
	       format->long_name ? format->long_name : "unknown");
	if (avformat_alloc_output_context2(&d.format_ctx, format, nullptr, nullptr) < 0) {
		report_ffmpeg_error(&d, LOG_WARNING, "Couldn't create avformat context");
		ts_log(LOG_WARNING, "ffmpeg_data_init failed");
		return VEK_OUTPUT_INVALID_STREAM;
	}
	if (!new_video_stream(st) || !new_audio_stream(st)) {
		ts_log(LOG_ERROR, "mpegts avstream failed to be created");
		return VEK_OUTPUT_INVALID_STREAM;
	}
	return VEK_OUTPUT_SUCCESS;
}

int connect_transport(mpegts_state *st)
{
	const int ret = open_transport(st);
	if (ret < 0) {
		ts_log(LOG_ERROR, "failed to open the url");
		return ret == -EINTR ? SETUP_QUIET : ret;
	}
	av_dump_format(st->ff_data.format_ctx, 0, "", 1);
	return st->stopping || st->destroying ? SETUP_QUIET : VEK_OUTPUT_SUCCESS;
}

/* The encoders and the writer thread. */
int start_writing(mpegts_state *st)
{
	ffmpeg_output_data &d = st->ff_data;
	if (!vek_output_can_begin_data_capture(st->output, 0)) {
		report_ffmpeg_error(&d, LOG_WARNING, "Data capture cannot begin");
		return VEK_OUTPUT_INVALID_STREAM;
	}
	if (!vek_output_initialize_encoders(st->output, 0)) {
		const char *error = vek_output_get_last_error(st->output);
		report_ffmpeg_error(&d, LOG_WARNING, "%s",
				    error && *error ? error : "Encoders failed to initialise");
		return VEK_OUTPUT_INVALID_STREAM;
	}
	return ffmpeg_output_start_writer(st, &mpegts_writer) ? VEK_OUTPUT_SUCCESS
							      : VEK_OUTPUT_ERROR;
}

/* Setup thread. Every failure ends in one place: a quiet teardown when a
 * stop or destroy reported already, else the failure's report. */
void setup_stream(mpegts_state *st)
{
	int code = read_stream_config(st);
	if (code == VEK_OUTPUT_SUCCESS)
		code = open_format(st);
	if (code == VEK_OUTPUT_SUCCESS)
		code = connect_transport(st);
	if (code == VEK_OUTPUT_SUCCESS)
		code = start_writing(st);

	if (code == SETUP_QUIET) {
		teardown(st);
	} else if (code != VEK_OUTPUT_SUCCESS) {
		fail_setup(st, code);
	} else {
		st->active = true;
		st->total_bytes = 0;
		vek_output_begin_data_capture(st->output, 0);
	}
}

/* Caller's thread; returns at once. */
bool mpegts_start(void *data)
{
	mpegts_state *st = mpegts_of(data);
	if (st->connecting)
		return false;
	st->headers_written = false;
	vek_service_t *service = vek_output_get_service(st->output);
	const char *url = service ? vek_service_get_url(service) : nullptr;
	st->start_has_service = service != nullptr;
	st->start_url = url ? url : "";
	st->stop_deadline_ns = 0;
	if (st->cancel_fd < 0) {
		st->cancel_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
		if (st->cancel_fd < 0)
			ts_log(LOG_WARNING, "A stop cannot end the name look-up: %s",
			       strerror(errno));
	} else {
		uint64_t pending;
		while (read(st->cancel_fd, &pending, sizeof(pending)) > 0) {
		}
	}
	return ffmpeg_output_begin_setup(
	    st, [](ffmpeg_output_state *s) { setup_stream(static_cast<mpegts_state *>(s)); },
	    "mpegts: start");
}

/* ---- packets (packet delivery thread) ---- */

bool copy_header(AVStream *stream, vek_encoder_t *encoder)
{
	uint8_t *extra = nullptr;
	size_t size = 0;
	if (!encoder || !vek_encoder_get_extra_data(encoder, &extra, &size) || !extra || !size)
		return false;
	AVCodecParameters *par = stream->codecpar;
	av_freep(&par->extradata);
	par->extradata = static_cast<uint8_t *>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
	if (!par->extradata)
		return false;
	memcpy(par->extradata, extra, size);
	par->extradata_size = (int)size;
	return true;
}

bool write_headers(mpegts_state *st)
{
	ffmpeg_output_data &d = st->ff_data;
	bool ok = copy_header(d.video.stream, vek_output_get_video_encoder(st->output));
	for (size_t i = 0; i < d.audio_streams.size(); i++)
		ok = copy_header(d.audio_streams[i].stream,
				 vek_output_get_audio_encoder(st->output, i)) &&
		     ok;
	if (!ok)
		ts_log(LOG_WARNING, "failed to retrieve headers");
	st->headers_written = true;

	AVDictionary *options = nullptr;
	std::string listed;
	if (!ffmpeg_parse_muxer_settings(&d, &options, &listed))
		return false;
	if (!listed.empty())
		ts_log(LOG_INFO, "Using muxer settings: %s", listed.c_str());
	const int ret = avformat_write_header(d.format_ctx, &options);
	if (ret < 0) {
		report_ffmpeg_error(&d, LOG_WARNING, "Error setting stream header for '%s': %s",
				    d.config.url.c_str(), ffmpeg_error_text(ret).c_str());
		av_dict_free(&options);
		ts_log(LOG_ERROR, "failed to write headers");
		return false;
	}
	const AVDictionaryEntry *e = nullptr;
	while ((e = av_dict_get(options, "", e, AV_DICT_IGNORE_SUFFIX)))
		ts_log(LOG_INFO, "[ffmpeg mpegts muxer:] Invalid mpegts muxer settings: %s",
		       e->key);
	av_dict_free(&options);
	av_dump_format(d.format_ctx, 0, "", 1);
	d.initialized = true;
	return ok;
}

/* The core ends capture as part of the stop signal. */
void stop_with(mpegts_state *st, int code)
{
	ffmpeg_output_set_last_error(st);
	const bool was_active = st->active;
	vek_output_signal_stop(st->output, code);
	if (was_active)
		teardown(st);
}

/* The lock keeps a teardown from freeing the context under the packet. */
void mpegts_packet(void *data, struct encoder_packet *packet)
{
	mpegts_state *st = mpegts_of(data);
	ffmpeg_output_data &d = st->ff_data;
	std::unique_lock lock(st->teardown_mutex);
	if (!st->headers_written && st->active && packet) {
		if (!write_headers(st)) {
			lock.unlock();
			stop_with(st, VEK_OUTPUT_INVALID_STREAM);
			return;
		}
	}
	if (!st->active)
		return;
	if (!packet) {
		lock.unlock();
		stop_with(st, VEK_OUTPUT_ENCODE_ERROR);
		return;
	}
	/* a graceful stop still takes what the core delivers before capture
	 * ends, up to the stop time */
	if (st->stopping && !(st->finish_queue && packet->sys_dts_usec * 1000 < st->stop_ts))
		return;

	const ffmpeg_stream *target = nullptr;
	if (packet->type == VEK_ENCODER_VIDEO)
		target = &d.video;
	else if (packet->track_idx == 0 && !d.audio_streams.empty())
		target = &d.audio_streams[0];
	if (!target || !target->stream || !target->codec_time_base.num)
		return;

	AVPacket *pkt = av_packet_alloc();
	if (!pkt || av_new_packet(pkt, (int)packet->size) < 0) {
		av_packet_free(&pkt);
		ts_log(LOG_ERROR, "couldn't allocate packet data");
		return;
	}
	memcpy(pkt->data, packet->data, packet->size);
	pkt->stream_index = target->stream->index;
	const auto rounding = (enum AVRounding)(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX);
	const int64_t num = target->codec_time_base.num;
	pkt->pts = av_rescale_q_rnd(packet->pts / num, target->codec_time_base,
				    target->stream->time_base, rounding);
	pkt->dts = av_rescale_q_rnd(packet->dts / num, target->codec_time_base,
				    target->stream->time_base, rounding);
	if (packet->keyframe)
		pkt->flags |= AV_PKT_FLAG_KEY;

	ffmpeg_output_queue_packet(st, pkt);
}

/* ---- writer ---- */

/* A packet the muxer refuses is skipped; any other failure ends the
 * stream. */
int write_packet(ffmpeg_output_state *st, AVPacket *pkt)
{
	const int ret = ffmpeg_output_write_frame(st, pkt);
	return ret == AVERROR_INVALIDDATA || ret == AVERROR(EINVAL) ? 0 : ret;
}

/* Queued packets are written at a graceful stop and dropped at a forced
 * one. */
const ffmpeg_writer_kind mpegts_writer = {
    "mpegts: write", write_packet, false, VEK_OUTPUT_DISCONNECTED,
    [](ffmpeg_output_state *st) { teardown(static_cast<mpegts_state *>(st)); }};

/* A stop with a time is graceful: what is queued and what the transport
 * holds still go out, within the transport's stop wait. */
void begin_graceful_stop(mpegts_state *st, uint64_t ts)
{
	std::lock_guard lock(st->teardown_mutex);
	const uint64_t wait =
	    st->transport ? st->transport->stop_wait_ns : transport_default_stop_wait_ns;
	const uint64_t deadline = os_gettime_ns() + wait;
	if (st->transport)
		st->transport->stop_deadline_ns = deadline;
	st->stop_deadline_ns = deadline;
	st->stop_ts = (int64_t)ts;
	st->finish_queue = true;
}

/* Caller's thread. */
void mpegts_stop(void *data, uint64_t ts)
{
	mpegts_state *st = mpegts_of(data);
	if (ts && st->active)
		begin_graceful_stop(st, ts);
	st->stopping = true;
	cancel_lookup(st);
	if (!st->active) {
		vek_output_signal_stop(st->output, VEK_OUTPUT_SUCCESS);
		return;
	}
	vek_output_end_data_capture(st->output);
	teardown(st);
}

void mpegts_destroy(void *data)
{
	mpegts_state *st = mpegts_of(data);
	st->destroying = true;
	cancel_lookup(st);
	if (st->start_thread.joinable())
		st->start_thread.join();
	if (st->active)
		vek_output_end_data_capture(st->output);
	teardown(st);
	ffmpeg_output_free_writer(st);
	if (st->cancel_fd >= 0)
		close(st->cancel_fd);
	delete st;
}

} // namespace

vek_properties_t *ffmpeg_mux_path_properties(void *data);

void ffmpeg_register_mpegts()
{
	struct vek_output_info info = {};
	info.id = "ffmpeg_mpegts_muxer";
	info.flags = VEK_OUTPUT_VIDEO | VEK_OUTPUT_AUDIO | VEK_OUTPUT_ENCODED | VEK_OUTPUT_SERVICE |
		     VEK_OUTPUT_MULTI_TRACK;
	info.encoded_video_codecs = "h264;hevc;av1";
	info.encoded_audio_codecs = "aac";
	info.get_name = mpegts_get_name;
	info.create = [](vek_data_t *, vek_output_t *output) {
		return ffmpeg_output_create_as<mpegts_state>(output);
	};
	info.destroy = mpegts_destroy;
	info.start = mpegts_start;
	info.stop = mpegts_stop;
	info.encoded_packet = mpegts_packet;
	info.get_properties = ffmpeg_mux_path_properties;
	info.get_total_bytes = ffmpeg_output_total_bytes;
	vek_register_output(&info);
}
