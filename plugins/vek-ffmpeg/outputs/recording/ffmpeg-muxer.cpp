/* The recording output: packets go to the muxing process, split into new
 * files on request, by size or by duration at video keyframes. */

#include "outputs/common/ffmpeg-mux-shared.h"
#include "shared/ffmpeg-secrets.h"
#include "ffmpeg-mux/mux-records.h"

#include <util/platform.h>

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace
{

/* The recording's state: the split limits and what a split tracks. */
struct recording_state : ffmpeg_muxer_state {
	// Decode time in microseconds at which the current file began; the time limit is measured from
	// it.
	int64_t cur_time = 0;
	// In bytes, while max_time is in microseconds; zero turns either limit off.
	int64_t max_size = 0;
	int64_t max_time = 0;
	bool found_video = false;
	bool found_audio[MUX_MAX_AUDIO] = {};
	// Set between a successful file switch and the writing of the held video, both within one
	// muxer_packet call.
	bool split_pending = false;
	std::atomic<bool> manual_split{false};
	bool allow_overwrite = false;
	// Video from the splitting keyframe on, held by reference until audio reaches that keyframe's
	// time.
	std::vector<struct encoder_packet> mux_packets;
};

const char *muxer_get_name(void *)
{
	return ffmpeg_module_text("FFmpegMuxer");
}

/* Any thread. */
void split_file_proc(void *data, calldata_t *cd)
{
	auto *st = mux_state_of<recording_state>(data);
	// With splitting off the request is dropped, and the caller learns so from split_file_enabled.
	if (st->split_file)
		st->manual_split = true;
	calldata_set_bool(cd, "split_file_enabled", st->split_file);
}

void *muxer_create(vek_data_t *, vek_output_t *output)
{
	auto *st = new recording_state();
	ffmpeg_muxer_state *data = st;
	st->output = output;
	signal_handler_add(vek_output_get_signal_handler(output),
			   "void file_changed(string next_file)");
	proc_handler_add(vek_output_get_proc_handler(output),
			 "void split_file(out bool split_file_enabled)", split_file_proc, data);
	return data;
}

void muxer_destroy(void *data)
{
	auto *st = mux_state_of<recording_state>(data);
	// Settled before the lock is taken, because the timer's end_recording runs under packet_mutex
	// as well.
	mux_finish_stop_timer(st);
	{
		// The scope ends before the delete: the mutex is a member of the state and has to be
		// unlocked first.
		std::lock_guard lock(st->packet_mutex);
		deactivate_muxer(st, 0);
		release_packets(st->mux_packets);
	}
	delete st;
}

int64_t packet_usec(const struct encoder_packet *p)
{
	// Multiplying first keeps the fraction: pts 1 with a timebase_den of 30 gives 33333, where
	// dividing first would give 0.
	return p->timebase_den ? p->pts * 1000000 / p->timebase_den : 0;
}

bool ends_with_m3u8(const char *path)
{
	const char *dot = strrchr(path, '.');
	return dot && strcmp(dot, ".m3u8") == 0;
}

/* Probes the target by creating it; the probe file is removed again. */
bool path_writable(recording_state *st, const char *path)
{
	// Opening for writing empties whatever is at the path and the unlink removes it, so the probe
	// has to run before the muxing process starts on that path.
	FILE *f = os_fopen(path, "wb");
	if (f) {
		fclose(f);
		os_unlink(path);
		return true;
	}
	std::string error = ffmpeg_module_text("UnableToWritePath");
	const std::string printable = ffmpeg_mask_secrets(path, st->stream_key);
	for (size_t at; (at = error.find("%1")) != std::string::npos;)
		error.replace(at, 2, printable);
	vek_output_set_last_error(st->output, error.c_str());
	return false;
}

bool muxer_start(void *data)
{
	auto *st = mux_state_of<recording_state>(data);
	vek_data_t *settings = vek_output_get_settings(st->output);
	// A copy, because the path is still needed after the settings are released.
	const std::string path = vek_data_get_string(settings, "path");

	vek_encoder_t *venc = vek_output_get_video_encoder(st->output);
	if (venc && ends_with_m3u8(path.c_str())) {
		vek_data_t *s = vek_data_create();
		vek_data_set_bool(s, "repeat_headers", true);
		vek_encoder_update(venc, s);
		vek_data_release(s);
	}

	if (!vek_output_can_begin_data_capture(st->output, mux_capture_flags(st)) ||
	    !vek_output_initialize_encoders(st->output, mux_capture_flags(st))) {
		vek_data_release(settings);
		return false;
	}

	// Seconds become microseconds and mebibytes become bytes: 60 gives 60000000, and 100 gives
	// 104857600.
	st->max_time = vek_data_get_int(settings, "max_time_sec") * 1000000LL;
	st->max_size = vek_data_get_int(settings, "max_size_mb") * (1024LL * 1024LL);
	st->split_file = vek_data_get_bool(settings, "split_file");
	st->allow_overwrite = vek_data_get_bool(settings, "allow_overwrite");
	st->cur_size = 0;
	st->sent_headers = false;
	st->found_video = false;
	memset(st->found_audio, 0, sizeof(st->found_audio));
	st->video_pts_offset = 0;
	memset(st->audio_dts_offsets, 0, sizeof(st->audio_dts_offsets));
	// An earlier run's timer is finished before the stop state is reset, so that it cannot act on
	// the new run.
	mux_finish_stop_timer(st);
	mux_stop_reset(st);
	vek_data_release(settings);

	if (!path_writable(st, path.c_str()))
		return false;

	start_mux_process(st, path);
	if (!st->pipe) {
		vek_output_set_last_error(st->output, ffmpeg_module_text("HelperProcessFailed"));
		mux_log(LOG_WARNING, "Failed to create process pipe");
		return false;
	}

	// Set before capture begins, as muxer_packet drops whatever arrives while this is false.
	st->active = true;
	st->capturing = true;
	st->total_bytes = 0;
	vek_output_begin_data_capture(st->output, mux_capture_flags(st));
	mux_log(LOG_INFO, "Writing file '%s'...", mux_printable_path(st).c_str());
	return true;
}

// Takes a track's first packet in the current file as its zero point, video by pts and audio by
// dts. If the first video pts is 900, the offset stays 900 until the next switch. It has to run
// before that packet is written.
void set_track_offset(recording_state *st, const struct encoder_packet *p)
{
	if (p->type == VEK_ENCODER_VIDEO) {
		if (!st->found_video) {
			st->video_pts_offset = p->pts;
			st->found_video = true;
		}
		return;
	}
	const size_t t = p->track_idx < MUX_MAX_AUDIO ? p->track_idx : 0;
	if (!st->found_audio[t]) {
		st->audio_dts_offsets[t] = p->dts;
		st->found_audio[t] = true;
	}
}

// Moves the running muxing process on to a new file: a record header carrying the path's length,
// the path's bytes without a terminator, then the stream headers again. The opening packet is not
// written here; it only supplies the new start time.
bool switch_mux_file(recording_state *st, const struct encoder_packet *opening)
{
	st->path = generate_mux_filename(st, st->allow_overwrite);
	mux_log(LOG_INFO, "Changing output file to '%s'", mux_printable_path(st).c_str());

	uint8_t header[MUX_RECORD_HEADER_SIZE];
	mux_record_encode_header(header, 0, 0, (uint32_t)st->path.size(), 0, MUX_RECORD_NEW_FILE,
				 false);
	bool ok = os_process_pipe_write(st->pipe, header, sizeof(header)) == sizeof(header);
	if (!ok)
		mux_log(LOG_WARNING, "os_process_pipe_write for info structure failed");
	if (ok && !st->path.empty()) {
		ok = os_process_pipe_write(st->pipe, (const uint8_t *)st->path.data(),
					   st->path.size()) == st->path.size();
		if (!ok)
			mux_log(LOG_WARNING, "os_process_pipe_write for packet data failed");
	}
	if (!ok) {
		report_mux_error(st);
		mux_log(LOG_WARNING, "Failed to send new file name");
		return false;
	}

	calldata_t cd;
	calldata_init(&cd);
	calldata_set_string(&cd, "next_file", st->path.c_str());
	signal_handler_signal(vek_output_get_signal_handler(st->output), "file_changed", &cd);
	calldata_free(&cd);

	/* Every track of the new file starts again at 0: the offsets of the
	 * old file must not apply to its headers. */
	st->found_video = false;
	memset(st->found_audio, 0, sizeof(st->found_audio));
	st->video_pts_offset = 0;
	memset(st->audio_dts_offsets, 0, sizeof(st->audio_dts_offsets));
	if (!send_mux_headers(st))
		return false;

	st->cur_size = 0;
	// With a 60 s limit and an opening packet at 61 s, the time limit next comes due at the first
	// keyframe from 121 s on.
	st->cur_time = opening->dts_usec;
	return true;
}

/* Returns false when the packet is held back or handling must end. */
bool split_decision(recording_state *st, struct encoder_packet *packet)
{
	const bool video = packet->type == VEK_ENCODER_VIDEO;
	if (!st->mux_packets.empty()) {
		const struct encoder_packet &first = st->mux_packets.front();
		// Anything shown before the held keyframe still belongs to the old file. With the keyframe
		// at 10.000 s, audio at 9.980 s passes through, while audio at 10.005 s causes the switch
		// below.
		if (packet_usec(packet) < packet_usec(&first))
			return true;
		if (video) {
			struct encoder_packet held;
			vek_encoder_packet_ref(&held, packet);
			st->mux_packets.push_back(held);
			return false;
		}
		if (!switch_mux_file(st, &first))
			return false;
		// Tells muxer_packet to write the held video ahead of this audio packet.
		st->split_pending = true;
		return true;
	}

	// A new file can only open at a video keyframe, since later frames need it to decode.
	if (!video || !packet->keyframe)
		return true;
	// The incoming packet counts towards the size: at a limit of 1000 bytes with 950 written, a
	// 50-byte keyframe is due and opens the next file.
	const bool due =
	    st->manual_split ||
	    (st->max_size > 0 && st->cur_size + (int64_t)packet->size >= st->max_size) ||
	    (st->max_time > 0 && packet->dts_usec - st->cur_time >= st->max_time);
	if (!due)
		return true;

	// Audio from before this keyframe may still arrive, so the switch waits for the audio to catch
	// up. Without audio there is nothing to wait for and the file changes at once.
	if (vek_output_get_audio_encoder(st->output, 0)) {
		struct encoder_packet held;
		vek_encoder_packet_ref(&held, packet);
		st->mux_packets.push_back(held);
		return false;
	}
	if (!switch_mux_file(st, packet))
		return false;
	st->manual_split = false;
	return true;
}

/* Video held for a pending switch that is stamped before the stop still
 * belongs to the recording: it ends the current file instead of opening
 * the next one. Packet delivery thread. */
void write_held_before_stop(recording_state *st)
{
	// Packets may only follow the headers; if those were never sent, the held video is just
	// released.
	if (st->sent_headers)
		for (struct encoder_packet &held : st->mux_packets)
			if (mux_shown_usec(st, &held) < st->stop_ts && !write_mux_packet(st, &held))
				break;
	release_packets(st->mux_packets);
}

/* The end of a stop: by the packet that carried it out, or by the stop
 * timer. Under `packet_mutex`. */
void end_recording(ffmpeg_muxer_state *shared)
{
	auto *st = static_cast<recording_state *>(shared);
	// Held video has to go out while the recording is still active.
	write_held_before_stop(st);
	deactivate_muxer(st, 0);
}

/* Caller's thread. */
void muxer_stop(void *data, uint64_t ts)
{
	mux_stop_with_timer(mux_state_of<recording_state>(data), ts, end_recording);
}

void muxer_packet(void *data, struct encoder_packet *packet)
{
	auto *st = mux_state_of<recording_state>(data);
	std::lock_guard lock(st->packet_mutex);
	if (!st->active)
		return;
	// A null packet reports an encoder failure and ends the recording with that error.
	if (!packet) {
		deactivate_muxer(st, VEK_OUTPUT_ENCODE_ERROR);
		return;
	}

	/* Checked before the split decision: a switch made by a packet past
	 * the stop would open a file with nothing in it. */
	if (!mux_stop_lets_through(st, packet, end_recording))
		return;

	if (st->split_file && !split_decision(st, packet))
		return;

	// Headers go out with the first packet let through, not at start. When splitting, that
	// packet's decode time also starts the clock for the time limit.
	if (!st->sent_headers) {
		if (!send_mux_headers(st))
			return;
		st->sent_headers = true;
		if (st->split_file)
			st->cur_time = packet->dts_usec;
	}

	if (st->split_file) {
		// The held keyframe comes first and sets the new file's video offset; the audio packet
		// that caused the switch follows after the loop.
		if (st->split_pending) {
			for (struct encoder_packet &held : st->mux_packets) {
				set_track_offset(st, &held);
				const bool ok = write_mux_packet(st, &held);
				if (!ok) {
					release_packets(st->mux_packets);
					st->split_pending = false;
					return;
				}
			}
			release_packets(st->mux_packets);
			st->split_pending = false;
			// Cleared only now, so a request made while video was being held is met by this same
			// split.
			st->manual_split = false;
		}
		// Without splitting this is skipped, and the offsets keep the zeros from muxer_start.
		set_track_offset(st, packet);
	}

	write_mux_packet(st, packet);
}

vek_properties_t *muxer_properties(void *)
{
	vek_properties_t *props = vek_properties_create();
	vek_properties_add_text(props, "path", ffmpeg_module_text("FilePath"), VEK_TEXT_DEFAULT);
	return props;
}

} // namespace

void ffmpeg_register_muxer()
{
	struct vek_output_info info = {};
	info.id = "ffmpeg_muxer";
	info.flags = VEK_OUTPUT_VIDEO | VEK_OUTPUT_AUDIO | VEK_OUTPUT_ENCODED |
		     VEK_OUTPUT_MULTI_TRACK | VEK_OUTPUT_CAN_PAUSE;
	info.get_name = muxer_get_name;
	info.create = muxer_create;
	info.destroy = muxer_destroy;
	info.start = muxer_start;
	info.stop = muxer_stop;
	info.encoded_packet = muxer_packet;
	info.get_properties = muxer_properties;
	info.get_total_bytes = mux_total_bytes;
	vek_register_output(&info);
}

// Gives code outside this file the path property, which muxer_properties builds without using its
// argument.
vek_properties_t *ffmpeg_mux_path_properties(void *data)
{
	return muxer_properties(data);
}
