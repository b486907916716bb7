/* The FFmpeg output: raw video and audio of the chosen mixes encoded here
 * with any libavcodec encoder and written by a writer thread into any
 * container or protocol libavformat offers. */

#include "ffmpeg-output-av.h"
#include "outputs/common/ffmpeg-mux-shared.h"

#include <util/platform.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cerrno>

namespace
{

const char *output_get_name(void *)
{
	return ffmpeg_module_text("FFmpegOutput");
}

ffout_state *ffout_of(void *data)
{
	return static_cast<ffout_state *>(static_cast<ffmpeg_output_state *>(data));
}

/* Any thread. `finish`: a stop, so what the encoders hold and what is
 * queued before the stop time is written first; after a failure nothing
 * more goes to the target. */
void ffout_teardown(ffout_state *st, bool finish)
{
	ffmpeg_output_end_run(
	    st,
	    finish ? std::function<void()>([st] { ffmpeg_output_flush_encoders(st); }) : nullptr,
	    [st] { ffmpeg_output_data_free(st); });
}

/* The packet's time on the core's clock, for the stop time. */
int64_t ffout_packet_time_ns(ffout_state *st, const AVPacket *pkt)
{
	const ffmpeg_output_data &d = st->ff_data;
	const bool video = d.video.stream && pkt->stream_index == d.video.stream->index;
	const AVStream *stream = d.format_ctx->streams[pkt->stream_index];
	const int64_t start = video ? st->video_start_ts : st->audio_start_ts;
	return start + av_rescale_q(pkt->pts, stream->time_base, AVRational{1, 1000000000}) +
	       (int64_t)vek_output_get_pause_offset(st->output);
}

/* Writer thread. After a stop, what lies past the stop time is dropped. */
int ffout_write_packet(ffmpeg_output_state *base, AVPacket *pkt)
{
	auto *st = static_cast<ffout_state *>(base);
	if (st->stopping && ffout_packet_time_ns(st, pkt) >= st->stop_ts) {
		av_packet_free(&pkt);
		return 0;
	}
	return ffmpeg_output_write_frame(st, pkt);
}

/* What is queued at a stop still belongs to the recording. */
const ffmpeg_writer_kind ffout_writer = {
    "ffmpeg-output: write", ffout_write_packet, true, VEK_OUTPUT_ERROR,
    [](ffmpeg_output_state *st) { ffout_teardown(static_cast<ffout_state *>(st), false); }};

/* A set-up that cannot go on: the output stops with -2, or with 0 when a
 * stop asked for it (a destroy hears nothing). */
void ffout_end_setup(ffout_state *st, bool failed)
{
	const bool cancelled = st->cancel;
	if (!cancelled)
		ffmpeg_output_set_last_error(st);
	ffout_teardown(st, false);
	if (st->destroying)
		return;
	vek_output_signal_stop(st->output, cancelled || !failed ? VEK_OUTPUT_SUCCESS
								: VEK_OUTPUT_CONNECT_FAILED);
}

void ffout_setup(ffout_state *st)
{
	ffmpeg_output_data &d = st->ff_data;
	st->audio_start_ts = st->video_start_ts = 0;
	if (!ffmpeg_output_read_config(st) || !ffmpeg_output_data_init(st)) {
		ffout_end_setup(st, true);
		return;
	}
	if (!vek_output_can_begin_data_capture(st->output, 0)) {
		report_ffmpeg_error(&d, LOG_WARNING, "Data capture cannot begin");
		ffout_end_setup(st, true);
		return;
	}

	/* Held until capture began, so a cancel and the begin cannot cross; not
	 * teardown_mutex, which the raw media callbacks take while the core
	 * connects them. */
	std::unique_lock lock(st->cancel_mutex);
	if (st->cancel) {
		lock.unlock();
		ffout_end_setup(st, false);
		return;
	}
	if (!ffmpeg_output_start_writer(st, &ffout_writer)) {
		lock.unlock();
		ffout_end_setup(st, true);
		return;
	}

	/* Frames as the core makes them: scaling and conversion happen here. */
	const struct video_output_info *vi = video_output_get_info(vek_output_video(st->output));
	struct video_scale_info vsi = {};
	vsi.format = vi->format;
	vsi.width = (uint32_t)d.config.width;
	vsi.height = (uint32_t)d.config.height;
	vsi.range = vi->range;
	vsi.colorspace = vi->colorspace;
	vek_output_set_video_conversion(st->output, &vsi);
	struct audio_convert_info aci = {};
	aci.format = (enum audio_format)st->enc.raw_audio_format;
	vek_output_set_audio_conversion(st->output, &aci);

	st->active = true;
	vek_output_begin_data_capture(st->output, 0);
}

/* Caller's thread; set-up runs on a thread of its own. */
bool output_start(void *data)
{
	return ffmpeg_output_begin_setup(
	    ffout_of(data),
	    [](ffmpeg_output_state *s) { ffout_setup(static_cast<ffout_state *>(s)); },
	    "ffmpeg-output: start");
}

/* Caller's thread. During set-up the stop only asks set-up to give up. */
void output_stop(void *data, uint64_t ts)
{
	ffout_state *st = ffout_of(data);
	{
		std::lock_guard lock(st->cancel_mutex);
		if (!st->active) {
			if (st->connecting)
				st->cancel = true;
			return;
		}
		if (ts) {
			st->stop_ts = (int64_t)ts;
			st->stopping = true;
		}
	}
	vek_output_end_data_capture(st->output);
	ffout_teardown(st, true);
}

void output_destroy(void *data)
{
	ffout_state *st = ffout_of(data);
	st->destroying = true;
	st->cancel = true;
	if (st->start_thread.joinable())
		st->start_thread.join();
	if (st->active) {
		vek_output_end_data_capture(st->output);
		ffout_teardown(st, true);
	}
	ffmpeg_output_free_writer(st);
	delete st;
}

/* Core's video output thread. */
void output_raw_video(void *data, struct video_data *frame)
{
	ffout_state *st = ffout_of(data);
	std::lock_guard lock(st->teardown_mutex);
	if (st->active)
		ffmpeg_output_encode_video(st, frame);
}

/* Core's audio thread, once per mix. */
void output_raw_audio(void *data, size_t mix, struct audio_data *frames)
{
	ffout_state *st = ffout_of(data);
	std::lock_guard lock(st->teardown_mutex);
	if (st->active)
		ffmpeg_output_encode_audio(st, mix, frames);
}

} // namespace

void ffmpeg_register_output()
{
	struct vek_output_info info = {};
	info.id = "ffmpeg_output";
	info.flags =
	    VEK_OUTPUT_VIDEO | VEK_OUTPUT_AUDIO | VEK_OUTPUT_MULTI_TRACK | VEK_OUTPUT_CAN_PAUSE;
	info.get_name = output_get_name;
	info.create = [](vek_data_t *, vek_output_t *output) {
		return ffmpeg_output_create_as<ffout_state>(output);
	};
	info.destroy = output_destroy;
	info.start = output_start;
	info.stop = output_stop;
	info.raw_video = output_raw_video;
	info.raw_audio2 = output_raw_audio;
	info.get_total_bytes = ffmpeg_output_total_bytes;
	vek_register_output(&info);
}
