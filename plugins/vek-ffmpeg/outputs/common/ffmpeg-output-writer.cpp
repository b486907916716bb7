/* The writer thread of the in-process FFmpeg outputs and the end of a run:
 * the part of a run both kinds share. */

#include "ffmpeg-output.h"

#include <cerrno>

namespace
{

/* The packet the writer owns next, or null. */
AVPacket *take_packet(ffmpeg_output_state *st)
{
	std::lock_guard lock(st->write_mutex);
	if (st->packets.empty())
		return nullptr;
	AVPacket *pkt = st->packets.front();
	st->packets.erase(st->packets.begin());
	return pkt;
}

void free_queued(ffmpeg_output_state *st)
{
	std::lock_guard lock(st->write_mutex);
	for (AVPacket *p : st->packets)
		av_packet_free(&p);
	st->packets.clear();
}

/* The writer ending the run itself: a teardown will not join it, unless one
 * already took it to join; the next start or the destroy does, as its
 * teardown may still be running then. Takes teardown_mutex. */
void release_self(ffmpeg_output_state *st)
{
	std::lock_guard lock(st->teardown_mutex);
	if (st->write_thread.joinable() && st->write_thread.get_id() == std::this_thread::get_id())
		st->self_ended_writer = std::move(st->write_thread);
	st->write_thread_active = false;
}

/* Waits out a writer that ended its run itself. Never on that writer. */
void join_self_ended(ffmpeg_output_state *st)
{
	std::thread ended;
	{
		std::lock_guard lock(st->teardown_mutex);
		ended = std::move(st->self_ended_writer);
	}
	if (ended.joinable())
		ended.join();
}

/* Writer thread: one packet per post until the stop event, or until a write
 * fails, which ends the run from here. */
void write_loop(ffmpeg_output_state *st, const ffmpeg_writer_kind *kind)
{
	os_set_thread_name(kind->thread_name);
	int error = 0;
	while (!error && os_sem_wait(st->write_sem) == 0) {
		if (os_event_try(st->stop_event) == 0) {
			const bool finish = kind->write_queued_at_stop || st->finish_queue;
			while (AVPacket *pkt = finish ? take_packet(st) : nullptr)
				if (kind->write(st, pkt) < 0)
					break;
			break;
		}
		if (AVPacket *pkt = take_packet(st))
			error = kind->write(st, pkt);
	}
	/* a graceful stop out of time: its teardown follows */
	if (!error || st->finish_queue) {
		st->active = false;
		return;
	}

	release_self(st);
	ffmpeg_output_set_last_error(st);
	vek_output_signal_stop(st->output,
			       error == AVERROR(ENOSPC) ? VEK_OUTPUT_NO_SPACE : kind->failure_code);
	kind->teardown(st);
}

} // namespace

bool ffmpeg_output_start_writer(ffmpeg_output_state *st, const ffmpeg_writer_kind *kind)
{
	join_self_ended(st);
	st->write_thread_active = true;
	try {
		st->write_thread = std::thread(write_loop, st, kind);
	} catch (...) {
		st->write_thread_active = false;
		report_ffmpeg_error(&st->ff_data, LOG_WARNING,
				    "ffmpeg_output_start: failed to create write thread.");
		return false;
	}
	return true;
}

int ffmpeg_output_write_frame(ffmpeg_output_state *st, AVPacket *pkt)
{
	st->total_bytes += (uint64_t)pkt->size;
	const int ret = av_interleaved_write_frame(st->ff_data.format_ctx, pkt);
	av_packet_free(&pkt);
	if (ret < 0)
		report_ffmpeg_error(&st->ff_data, LOG_WARNING,
				    "process_packet: Error writing packet: %s",
				    ffmpeg_error_text(ret).c_str());
	return ret < 0 ? ret : 0;
}

void ffmpeg_output_queue_packet(ffmpeg_output_state *st, AVPacket *packet)
{
	{
		std::lock_guard lock(st->write_mutex);
		st->packets.push_back(packet);
	}
	os_sem_post(st->write_sem);
}

void ffmpeg_output_end_run(ffmpeg_output_state *st, const std::function<void()> &while_writing,
			   const std::function<void()> &close)
{
	std::unique_lock lock(st->teardown_mutex);
	st->active = false;
	if (while_writing && st->write_thread_active)
		while_writing();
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
	free_queued(st);
	close();
}

void ffmpeg_output_free_writer(ffmpeg_output_state *st)
{
	join_self_ended(st);
	os_sem_destroy(st->write_sem);
	os_event_destroy(st->stop_event);
}
