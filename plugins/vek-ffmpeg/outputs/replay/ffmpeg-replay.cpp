/* The replay buffer: the last seconds of encoded media kept in a ring, and
 * written to a file by a save thread on request. */

#include "outputs/common/ffmpeg-mux-shared.h"
#include "ffmpeg-replay-ring.h"
#include "shared/ffmpeg-secrets.h"

#include <util/platform.h>

#include <algorithm>
#include <cstring>

namespace
{

const char *replay_get_name(void *)
{
	return ffmpeg_module_text("ReplayBuffer");
}

/* Any thread: only stores the request time. */
void request_save(replay_state *st)
{
	if (!st->active)
		return;
	vek_encoder_t *venc = vek_output_get_video_encoder(st->output);
	if (venc && vek_encoder_paused(venc)) {
		mux_log(LOG_INFO, "Could not save buffer because encoders paused");
		return;
	}
	st->save_ts = (int64_t)(os_gettime_ns() / 1000);
}

void save_hotkey(void *data, vek_hotkey_id, vek_hotkey_t *, bool pressed)
{
	if (pressed)
		request_save(mux_state_of<replay_state>(data));
}

void save_proc(void *data, calldata_t *)
{
	request_save(mux_state_of<replay_state>(data));
}

/* Any thread. */
void get_last_replay_proc(void *data, calldata_t *cd)
{
	auto *st = mux_state_of<replay_state>(data);
	std::lock_guard lock(st->path_mutex);
	if (!st->path_in_progress)
		calldata_set_string(cd, "path", st->path.c_str());
}

void *replay_create(vek_data_t *, vek_output_t *output)
{
	auto *st = new replay_state();
	ffmpeg_muxer_state *data = st;
	st->output = output;
	st->hotkey =
	    vek_hotkey_register_output(output, "ReplayBuffer.Save",
				       ffmpeg_module_text("ReplayBuffer.Save"), save_hotkey, data);
	proc_handler_t *ph = vek_output_get_proc_handler(output);
	proc_handler_add(ph, "void save()", save_proc, data);
	proc_handler_add(ph, "void get_last_replay(out string path)", get_last_replay_proc, data);
	signal_handler_add(vek_output_get_signal_handler(output), "void saved()");
	return data;
}

void join_save_thread(replay_state *st)
{
	if (st->mux_thread_joinable) {
		st->mux_thread.join();
		st->mux_thread_joinable = false;
	}
}

void replay_destroy(void *data)
{
	auto *st = mux_state_of<replay_state>(data);
	if (st->hotkey != VEK_INVALID_HOTKEY_ID)
		vek_hotkey_unregister(st->hotkey);
	mux_finish_stop_timer(st);
	replay_ring_release(st);
	join_save_thread(st);
	release_packets(st->mux_packets);
	std::string error;
	close_mux_process(st, error);
	delete st;
}

void replay_defaults(vek_data_t *s)
{
	vek_data_set_default_int(s, "max_time_sec", 15);
	vek_data_set_default_int(s, "max_size_mb", 500);
	vek_data_set_default_string(s, "format", "%CCYY-%MM-%DD %hh-%mm-%ss");
	vek_data_set_default_string(s, "extension", "mp4");
	vek_data_set_default_bool(s, "allow_spaces", true);
}

bool replay_start(void *data)
{
	auto *st = mux_state_of<replay_state>(data);
	if (!vek_output_can_begin_data_capture(st->output, mux_capture_flags(st)) ||
	    !vek_output_initialize_encoders(st->output, mux_capture_flags(st)))
		return false;

	/* A failed save leaves old packets behind; the new run starts empty. */
	replay_ring_release(st);
	st->save_ts = 0;

	vek_data_t *settings = vek_output_get_settings(st->output);
	st->max_time = vek_data_get_int(settings, "max_time_sec") * 1000000LL;
	st->max_size = vek_data_get_int(settings, "max_size_mb") * (1024LL * 1024LL);
	vek_data_release(settings);

	st->stopping = false;
	mux_finish_stop_timer(st);
	mux_stop_reset(st);
	st->active = true;
	st->capturing = true;
	st->total_bytes = 0;
	vek_output_begin_data_capture(st->output, mux_capture_flags(st));
	return true;
}

/* Saves that may wait for the one being written; more are dropped. */
constexpr size_t max_queued_saves = 4;

/* Writes the save of `mux_packets` to `path`; true when the file was
 * finished. Save thread. */
bool write_save(replay_state *st)
{
	bool ok = false;
	start_mux_process(st, st->path);
	if (!st->pipe) {
		mux_log(LOG_WARNING, "Failed to create process pipe");
	} else if (!send_mux_headers(st)) {
		mux_log(LOG_WARNING, "Could not write headers for file '%s'",
			mux_printable_path(st).c_str());
		std::string error;
		close_mux_process(st, error);
	} else {
		ok = true;
		for (struct encoder_packet &p : st->mux_packets) {
			if (!write_mux_packet(st, &p)) {
				/* the error routine closed the process */
				ok = false;
				break;
			}
		}
		if (ok) {
			mux_log(LOG_INFO, "Wrote replay buffer to '%s'",
				mux_printable_path(st).c_str());
			std::string error;
			const int code = close_mux_process(st, error);
			if (code != 0) {
				/* the file was not finished: no "saved" */
				if (!error.empty())
					vek_output_set_last_error(st->output, error.c_str());
				mux_log(LOG_WARNING, "ffmpeg-mux: %s", error.c_str());
				ok = false;
			}
		}
	}
	release_packets(st->mux_packets);
	return ok;
}

/* The written file's path is given from now on; `muxing` ends unless a
 * save waits. True when one does. Save thread. */
bool finish_save(replay_state *st)
{
	std::lock_guard lock(st->path_mutex);
	st->path_in_progress = false;
	if (st->save_queue.empty())
		st->muxing = false;
	return st->muxing;
}

/* Takes the next queued save as the one to write. Save thread. */
void begin_queued_save(replay_state *st)
{
	std::lock_guard lock(st->path_mutex);
	mux_queued_save next = std::move(st->save_queue.front());
	st->save_queue.pop_front();
	/* named now, after the one before it is finished: a name that
	 * repeats within the format's resolution must not overwrite it */
	const std::string previous = st->path;
	st->path = generate_mux_filename(st, true);
	if (st->path == previous)
		st->path = generate_mux_filename(st, false);
	next.snapshot.line.target = st->path;
	st->snapshot = std::move(next.snapshot);
	st->mux_packets = std::move(next.packets);
	st->path_in_progress = true;
}

void save_thread(replay_state *st)
{
	for (;;) {
		const bool ok = write_save(st);
		const bool more = finish_save(st);
		if (ok) {
			calldata_t cd;
			calldata_init(&cd);
			signal_handler_signal(vek_output_get_signal_handler(st->output), "saved",
					      &cd);
			calldata_free(&cd);
		}
		if (!more)
			return;
		begin_queued_save(st);
	}
}

/* The ring's packets for a save, each track starting at 0, in decode time
 * order. Packet delivery thread. */
std::vector<struct encoder_packet> save_packets(replay_state *st)
{
	bool found_video = false;
	int64_t video_pts = 0, video_usec = 0;
	bool found_audio[MUX_MAX_AUDIO] = {};
	int64_t audio_dts[MUX_MAX_AUDIO] = {}, audio_usec[MUX_MAX_AUDIO] = {};

	for (const struct encoder_packet &p : st->packets) {
		if (p.type == VEK_ENCODER_VIDEO) {
			if (!found_video) {
				found_video = true;
				video_pts = p.pts;
				video_usec = p.timebase_den ? p.pts * 1000000 / p.timebase_den : 0;
			}
		} else if (p.track_idx < MUX_MAX_AUDIO && !found_audio[p.track_idx]) {
			found_audio[p.track_idx] = true;
			audio_dts[p.track_idx] = p.dts;
			audio_usec[p.track_idx] = p.dts_usec;
		}
	}

	std::vector<struct encoder_packet> packets;
	for (struct encoder_packet &src : st->packets) {
		struct encoder_packet p;
		vek_encoder_packet_ref(&p, &src);
		if (p.type == VEK_ENCODER_VIDEO) {
			p.pts -= video_pts;
			p.dts -= video_pts;
			p.dts_usec -= video_usec;
		} else {
			const size_t t = p.track_idx < MUX_MAX_AUDIO ? p.track_idx : 0;
			p.pts -= audio_dts[t];
			p.dts -= audio_dts[t];
			p.dts_usec -= audio_usec[t];
		}
		/* after the last packet decoding earlier: before every equal one */
		auto at = std::lower_bound(
		    packets.begin(), packets.end(), p.dts_usec,
		    [](const struct encoder_packet &a, int64_t t) { return a.dts_usec < t; });
		packets.insert(at, p);
	}
	return packets;
}

void start_save(replay_state *st)
{
	st->mux_packets = save_packets(st);
	{
		/* The save thread reads `path` without the lock: nothing else
		 * writes it while `muxing` is set. */
		std::lock_guard lock(st->path_mutex);
		st->path = generate_mux_filename(st, true);
		st->snapshot = mux_make_snapshot(st, st->path);
		st->use_snapshot = true;
		st->muxing = true;
		st->path_in_progress = true;
	}
	try {
		st->mux_thread = std::thread(save_thread, st);
		st->mux_thread_joinable = true;
	} catch (...) {
		mux_log(LOG_WARNING, "Failed to create muxer thread");
		release_packets(st->mux_packets);
		std::lock_guard lock(st->path_mutex);
		st->muxing = false;
		st->path_in_progress = false;
	}
}

/* A save asked for while another is still being written waits for it;
 * false when none is being written any more. Packet delivery thread. */
bool queue_save(replay_state *st)
{
	if (!st->muxing)
		return false;
	mux_queued_save save;
	save.packets = save_packets(st);
	save.snapshot = mux_make_snapshot(st, std::string());
	std::lock_guard lock(st->path_mutex);
	if (!st->muxing || st->save_queue.size() >= max_queued_saves) {
		if (st->muxing)
			mux_log(LOG_WARNING, "Dropping a save: %d saves are still waiting",
				(int)st->save_queue.size());
		release_packets(save.packets);
		return st->muxing;
	}
	st->save_queue.push_back(std::move(save));
	return true;
}

void serve_save(replay_state *st)
{
	join_save_thread(st);
	st->save_ts = 0;
	start_save(st);
}

void shut_down(replay_state *st)
{
	st->active = false;
	st->sent_headers = false;
	st->stopping = false;
	replay_ring_release(st);
	st->max_size = 0;
	st->max_time = 0;
	st->save_ts = 0;
}

/* Every track reached the stop. */
void end_at_stop(ffmpeg_muxer_state *shared)
{
	auto *st = static_cast<replay_state *>(shared);
	/* a stop during a pause may have ended the capture already */
	if (!st->active.exchange(false))
		return;
	/* a save asked for before the end gets what came before the stop from
	 * every track */
	if (st->save_ts && !queue_save(st))
		serve_save(st);
	vek_output_end_data_capture(st->output);
	shut_down(st);
}

void replay_packet(void *data, struct encoder_packet *packet)
{
	auto *st = mux_state_of<replay_state>(data);
	std::lock_guard lock(st->packet_mutex);
	if (!st->active)
		return;
	if (!packet) {
		vek_output_signal_stop(st->output, VEK_OUTPUT_ENCODE_ERROR);
		shut_down(st);
		return;
	}
	if (!mux_stop_lets_through(st, packet, end_at_stop))
		return;

	replay_ring_push(st, packet);

	/* while stopping, a save waits for every track to reach the stop */
	const int64_t save_ts = st->save_ts;
	if (save_ts && !st->stopping && packet->sys_dts_usec >= save_ts && !st->muxing)
		serve_save(st);
}

/* UI thread. Encoders paused by a recording they are shared with send no
 * packet to carry a stop out, so it ends the capture here; the ring is left
 * to the next start or the destroy (a packet already past the active check
 * may still be adding to it). */
void replay_stop(void *data, uint64_t ts)
{
	auto *st = mux_state_of<replay_state>(data);
	vek_encoder_t *venc = vek_output_get_video_encoder(st->output);
	if ((st->capturing || ts == 0) && venc && vek_encoder_paused(venc)) {
		st->capturing = false;
		if (st->active.exchange(false)) {
			st->stopping = false;
			vek_output_end_data_capture(st->output);
		}
		return;
	}
	mux_stop_with_timer(st, ts, end_at_stop);
}

} // namespace

void ffmpeg_register_replay_buffer()
{
	struct vek_output_info info = {};
	info.id = "replay_buffer";
	info.flags = VEK_OUTPUT_VIDEO | VEK_OUTPUT_AUDIO | VEK_OUTPUT_ENCODED |
		     VEK_OUTPUT_MULTI_TRACK | VEK_OUTPUT_CAN_PAUSE;
	info.get_name = replay_get_name;
	info.create = replay_create;
	info.destroy = replay_destroy;
	info.start = replay_start;
	info.stop = replay_stop;
	info.encoded_packet = replay_packet;
	info.get_defaults = replay_defaults;
	info.get_total_bytes = mux_total_bytes;
	vek_register_output(&info);
}
