/* The FFmpeg output: raw video and audio of the chosen mixes encoded here
 * with any libavcodec encoder and written by a writer thread into any
 * container or protocol libavformat offers. */

#include "ffmpeg-output-av.h"
#include "ffmpeg-mux-shared.h"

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

/* Any thread. `finish`: a stop, so what the encoders hold and what is
 * queued before the stop time is written first; after a failure nothing
 * more goes to the target. The writer is joined without the lock held, so
 * a writer tearing down after a failed write can finish. */
void ffout_teardown(ffmpeg_output_state *st, bool finish)
{
	std::unique_lock lock(st->teardown_mutex);
	st->active = false;
	if (finish && st->write_thread_active)
		ffmpeg_output_flush_encoders(st);
	std::thread writer;
	if (st->write_thread_active && st->write_thread.joinable() &&
	    st->write_thread.get_id() != std::this_thread::get_id()) {
		os_event_signal(st->stop_event);
		os_sem_post(st->write_sem);
		writer = std::move(st->write_thread);
	}
	st->write_thread_active = false;
	lock.unlock();
	if (writer.joinable())
		writer.join();

	lock.lock();
	ffmpeg_output_free_queued(st);
	ffmpeg_output_data_free(st);
}

/* The packet's time on the core's clock, for the stop time. */
int64_t ffout_packet_time_ns(ffmpeg_output_state *st, const AVPacket *pkt)
{
	const ffmpeg_output_data &d = st->ff_data;
	const bool video = d.video.stream && pkt->stream_index == d.video.stream->index;
	const AVStream *stream = d.format_ctx->streams[pkt->stream_index];
	const int64_t start = video ? st->video_start_ts : st->audio_start_ts;
	return start + av_rescale_q(pkt->pts, stream->time_base, AVRational{1, 1000000000}) +
	       (int64_t)vek_output_get_pause_offset(st->output);
}

/* Writer thread; false when the target failed. */
bool ffout_write_packet(ffmpeg_output_state *st, AVPacket *pkt, int *error)
{
	ffmpeg_output_data &d = st->ff_data;
	if (st->stopping && ffout_packet_time_ns(st, pkt) >= st->stop_ts) {
		av_packet_free(&pkt);
		return true;
	}
	st->total_bytes += (uint64_t)pkt->size;
	const int ret = av_interleaved_write_frame(d.format_ctx, pkt);
	av_packet_free(&pkt);
	if (ret >= 0)
		return true;
	report_ffmpeg_error(&d, LOG_WARNING, "process_packet: Error writing packet: %s",
			    ffmpeg_error_text(ret).c_str());
	*error = ret;
	return false;
}

AVPacket *ffout_take_packet(ffmpeg_output_state *st)
{
	std::lock_guard lock(st->write_mutex);
	if (st->packets.empty())
		return nullptr;
	AVPacket *pkt = st->packets.front();
	st->packets.erase(st->packets.begin());
	return pkt;
}

void ffout_write_thread_main(ffmpeg_output_state *st)
{
	os_set_thread_name("ffmpeg-output: write");
	int error = 0;
	bool failed = false;
	while (!failed && os_sem_wait(st->write_sem) == 0) {
		if (os_event_try(st->stop_event) == 0) {
			/* a stop: what is queued still belongs to the recording */
			while (AVPacket *pkt = ffout_take_packet(st))
				if (!ffout_write_packet(st, pkt, &error))
					break;
			st->active = false;
			return;
		}
		if (AVPacket *pkt = ffout_take_packet(st))
			failed = !ffout_write_packet(st, pkt, &error);
	}
	if (!failed) {
		st->active = false;
		return;
	}

	/* The target is gone. */
	ffmpeg_output_release_write_thread(st);
	ffmpeg_output_set_last_error(st);
	vek_output_signal_stop(st->output,
			       error == AVERROR(ENOSPC) ? VEK_OUTPUT_NO_SPACE : VEK_OUTPUT_ERROR);
	ffout_teardown(st, false);
}

/* A set-up that cannot go on: the output stops with -2, or with 0 when a
 * stop asked for it (a destroy hears nothing). */
void ffout_end_setup(ffmpeg_output_state *st, bool failed)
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

void ffout_setup(ffmpeg_output_state *st)
{
	ffmpeg_output_data &d = st->ff_data;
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
	st->write_thread_active = true;
	try {
		st->write_thread = std::thread(ffout_write_thread_main, st);
	} catch (...) {
		st->write_thread_active = false;
		report_ffmpeg_error(&d, LOG_WARNING,
				    "ffmpeg_output_start: failed to create write thread.");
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
	aci.format = (enum audio_format)d.raw_audio_format;
	vek_output_set_audio_conversion(st->output, &aci);

	st->active = true;
	vek_output_begin_data_capture(st->output, 0);
}

/* Caller's thread; set-up runs on a thread of its own. */
bool output_start(void *data)
{
	return ffmpeg_output_begin_setup(static_cast<ffmpeg_output_state *>(data), ffout_setup,
					 "ffmpeg-output: start");
}

/* Caller's thread. During set-up the stop only asks set-up to give up. */
void output_stop(void *data, uint64_t ts)
{
	auto *st = static_cast<ffmpeg_output_state *>(data);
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
	auto *st = static_cast<ffmpeg_output_state *>(data);
	st->destroying = true;
	st->cancel = true;
	if (st->start_thread.joinable())
		st->start_thread.join();
	if (st->active) {
		vek_output_end_data_capture(st->output);
		ffout_teardown(st, true);
	}
	{
		/* a writer that tore down after a failed write may still be
		 * leaving its teardown */
		std::lock_guard lock(st->teardown_mutex);
	}
	os_sem_destroy(st->write_sem);
	os_event_destroy(st->stop_event);
	delete st;
}

/* Core's video output thread. */
void output_raw_video(void *data, struct video_data *frame)
{
	auto *st = static_cast<ffmpeg_output_state *>(data);
	std::lock_guard lock(st->teardown_mutex);
	if (st->active)
		ffmpeg_output_encode_video(st, frame);
}

/* Core's audio thread, once per mix. */
void output_raw_audio(void *data, size_t mix, struct audio_data *frames)
{
	auto *st = static_cast<ffmpeg_output_state *>(data);
	std::lock_guard lock(st->teardown_mutex);
	if (st->active)
		ffmpeg_output_encode_audio(st, mix, frames);
}

} // namespace

void ffmpeg_output_queue_packet(ffmpeg_output_state *st, AVPacket *packet)
{
	{
		std::lock_guard lock(st->write_mutex);
		st->packets.push_back(packet);
	}
	os_sem_post(st->write_sem);
}

void ffmpeg_register_output()
{
	struct vek_output_info info = {};
	info.id = "ffmpeg_output";
	info.flags =
	    VEK_OUTPUT_VIDEO | VEK_OUTPUT_AUDIO | VEK_OUTPUT_MULTI_TRACK | VEK_OUTPUT_CAN_PAUSE;
	info.get_name = output_get_name;
	info.create = ffmpeg_output_create;
	info.destroy = output_destroy;
	info.start = output_start;
	info.stop = output_stop;
	info.raw_video = output_raw_video;
	info.raw_audio2 = output_raw_audio;
	info.get_total_bytes = ffmpeg_output_total_bytes;
	vek_register_output(&info);
}
