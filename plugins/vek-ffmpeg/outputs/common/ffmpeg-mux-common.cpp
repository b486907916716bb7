/* Records, headers, errors and stopping of the outputs that drive the muxing
 * process. Unless said otherwise these run on the core's packet delivery
 * thread (or a replay save thread), which owns the pipe while it works. */

#include "ffmpeg-mux-shared.h"
#include "shared/ffmpeg-secrets.h"
#include "ffmpeg-mux/mux-records.h"

#include <util/platform.h>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include <cstdio>
#include <cstring>

/* The process reports an unsupported target or codec with exit(-2). */
static bool exit_code_unsupported(int code)
{
	// On POSIX systems an exit status keeps only its low eight bits, so exit(-2) arrives as 254;
	// both forms are matched.
	return code == -2 || code == 254;
}

std::string mux_printable_path(ffmpeg_muxer_state *st)
{
	const std::string &shown = st->printable_path.empty() ? st->path : st->printable_path;
	return ffmpeg_mask_secrets(shown, st->stream_key);
}

// The attached encoders decide, with audio track 0 standing for all audio. When neither is
// attached, the output's declared flags are the answer, so the result is not 0 merely for lack of
// encoders.
uint32_t mux_capture_flags(ffmpeg_muxer_state *st)
{
	uint32_t flags = 0;
	if (vek_output_get_video_encoder(st->output))
		flags |= VEK_OUTPUT_VIDEO;
	if (vek_output_get_audio_encoder(st->output, 0))
		flags |= VEK_OUTPUT_AUDIO;
	return flags ? flags : vek_output_get_flags(st->output);
}

namespace
{

// Slot 0 is video and slot 1 + n is audio track n. A track index of MUX_MAX_AUDIO or more falls
// back to slot 1, which keeps the index inside the stop table.
size_t stop_track_of(const struct encoder_packet *p)
{
	if (p->type == VEK_ENCODER_VIDEO)
		return 0;
	return 1 + (p->track_idx < MUX_MAX_AUDIO ? p->track_idx : 0);
}

/* Stamps count 1/timebase_den seconds: a video frame is timebase_num of
 * them, as the core's own times read them. */
int64_t ticks_usec(const struct encoder_packet *p, int64_t ticks)
{
	if (!p->timebase_den)
		return 0;
	// Multiplying first keeps the precision: at 30000/1001 fps one frame is 1001 ticks of 1/30000
	// s, and 1001 * 1000000 / 30000 gives 33366 µs.
	return ticks * 1000000 / p->timebase_den;
}

} // namespace

// Forgets the delays and done marks of an earlier run and notes which tracks a stop has to wait
// for. The audio scan ends at the first empty slot, so audio tracks are expected without gaps.
void mux_stop_reset(ffmpeg_muxer_state *st)
{
	for (mux_track_stop &t : st->stop_tracks)
		t = mux_track_stop();
	st->stop_tracks[0].present = vek_output_get_video_encoder(st->output) != nullptr;
	for (size_t i = 0; i < MUX_MAX_AUDIO && vek_output_get_audio_encoder(st->output, i); i++)
		st->stop_tracks[1 + i].present = true;
}

// Time at which the packet is shown, on the clock of the stop time. With a track delay of 33333
// µs, a packet decoded at 1000000 and shown 50000 after its decode gives 1016667. The delay comes
// from mux_stop_check, which must have seen the track's first packet before.
int64_t mux_shown_usec(const ffmpeg_muxer_state *st, const struct encoder_packet *packet)
{
	const mux_track_stop &t = st->stop_tracks[stop_track_of(packet)];
	return packet->sys_dts_usec + ticks_usec(packet, packet->pts - packet->dts) - t.delay_usec;
}

// Decides per packet whether it is written, dropped, or ends the output. It has to see packets
// before any stop too, because the first one of each track supplies that track's delay.
mux_stop_verdict mux_stop_check(ffmpeg_muxer_state *st, const struct encoder_packet *packet)
{
	mux_track_stop &t = st->stop_tracks[stop_track_of(packet)];
	if (!t.seen) {
		t.delay_usec = ticks_usec(packet, packet->pts - packet->dts);
		t.seen = true;
	}
	if (!st->stopping)
		return mux_stop_verdict::write;

	const int64_t stop = st->stop_ts;
	/* Later packets decode no earlier than this one, and none is shown
	 * sooner than its decode time less the delay. */
	const int64_t decoded = packet->sys_dts_usec - t.delay_usec;
	// The mark stays set once made. With a stop at 5000000 and a delay of 33333, the packet with
	// sys_dts_usec 5033333 is the first that can set it.
	if (decoded >= stop)
		t.done = true;
	// Around the stop, reordered frames fall on both sides of it. With stop 5000000 and delay
	// 33333, a packet decoded at 5000000 is written if its pts is 16667 µs after its dts (shown at
	// 4983334), and dropped if it is 50000 after (shown at 5016667).
	if (!t.done)
		return mux_shown_usec(st, packet) < stop ? mux_stop_verdict::write
							 : mux_stop_verdict::drop;
	// This packet's own track is done here, so only the other present tracks can still hold the
	// stop open.
	int waiting = 0;
	for (const mux_track_stop &other : st->stop_tracks)
		if (other.present && !other.done)
			waiting++;
	if (!waiting)
		return mux_stop_verdict::end;
	/* A track whose encoder sends nothing more would hold the stop for
	 * ever: the others' media time bounds the wait. */
	if (decoded - stop < mux_stop_wait_usec)
		return mux_stop_verdict::drop;
	mux_log(LOG_WARNING,
		"Stopping without %d track(s) that sent nothing past the stop time within %d s",
		waiting, (int)(mux_stop_wait_usec / 1000000));
	return mux_stop_verdict::end;
}

/* The stop timer has nothing more to do. */
static void mux_stop_timer_done(ffmpeg_muxer_state *st)
{
	{
		// The flag changes under the mutex so that the timer thread cannot test it, miss the
		// notification and then sleep until the deadline.
		std::lock_guard lock(st->stop_timer_mutex);
		st->stop_ended = true;
	}
	st->stop_timer_cv.notify_all();
}

// Returns true only for a packet to be written. The packet that completes the stop is not written
// itself: it runs the given end function and then dismisses the timer.
bool mux_stop_lets_through(ffmpeg_muxer_state *st, const struct encoder_packet *packet,
			   void (*end)(ffmpeg_muxer_state *st))
{
	const mux_stop_verdict verdict = mux_stop_check(st, packet);
	if (verdict == mux_stop_verdict::end) {
		end(st);
		mux_stop_timer_done(st);
	}
	return verdict == mux_stop_verdict::write;
}

/* The stop timer's thread: an output still waiting for its tracks at the
 * deadline ends with what it has. */
static void run_stop_timer(ffmpeg_muxer_state *st)
{
	os_set_thread_name("ffmpeg-mux: stop timer");
	{
		std::unique_lock lock(st->stop_timer_mutex);
		// The deadline is read again after each wake, so a shorter one set by mux_stop_with_timer
		// takes effect and a spurious wake does no harm.
		while (!st->stop_ended && std::chrono::steady_clock::now() < st->stop_deadline)
			st->stop_timer_cv.wait_until(lock, st->stop_deadline);
		if (st->stop_ended)
			return;
	}
	// The timer mutex is released before this lock is taken, and it must be free again by the end
	// of this function, where mux_stop_timer_done locks it.
	std::lock_guard lock(st->packet_mutex);
	// Packets may have ended the output while this thread waited for the packet mutex, so the
	// state is tested again under it.
	if (!st->active || !st->stopping)
		return;
	// A stop time of 0 asks for an immediate end. No track was waited for, so there is nothing to
	// warn about.
	if (st->stop_ts != 0) {
		int waiting = 0;
		for (const mux_track_stop &t : st->stop_tracks)
			if (t.present && !t.done)
				waiting++;
		mux_log(LOG_WARNING,
			"Stopping without %d track(s) that sent nothing past the stop time "
			"within %d s",
			waiting, (int)(mux_stop_wait_usec / 1000000));
	}
	st->stop_end(st);
	mux_stop_timer_done(st);
}

// Requests the stop and bounds it by wall-clock time, for the case where no packets arrive to
// drive mux_stop_check. With ts 0 the deadline is now, so the timer thread ends the output as soon
// as it gets the packet mutex.
void mux_stop_with_timer(ffmpeg_muxer_state *st, uint64_t ts, void (*end)(ffmpeg_muxer_state *st))
{
	stop_mux_output(st, ts);
	// stop_mux_output ignores a timed stop when nothing is being captured; without a stop under
	// way no timer is needed.
	if (!st->stopping)
		return;
	const auto now = std::chrono::steady_clock::now();
	const auto deadline = ts == 0 ? now : now + std::chrono::microseconds(mux_stop_wait_usec);
	std::lock_guard lock(st->stop_timer_mutex);
	// A second stop can only bring the deadline forward, as when ts 0 follows a timed stop. A
	// thread that has finished stays joinable, so mux_finish_stop_timer must join it before a
	// later stop can start a new timer.
	if (st->stop_timer.joinable()) {
		if (deadline < st->stop_deadline) {
			st->stop_deadline = deadline;
			st->stop_timer_cv.notify_all();
		}
		return;
	}
	// The thread reads these fields, so they are set before it starts.
	st->stop_ended = false;
	st->stop_deadline = deadline;
	st->stop_end = end;
	try {
		// std::thread throws when no thread can be created. The stop request stands, and arriving
		// packets can still complete it.
		st->stop_timer = std::thread(run_stop_timer, st);
	} catch (...) {
		mux_log(LOG_WARNING, "Failed to create the stop timer thread");
	}
}

// Wakes the timer thread and waits for it. Do not call this with packet_mutex held, since the
// thread may be waiting for that lock, nor from the timer thread, which cannot join itself.
void mux_finish_stop_timer(ffmpeg_muxer_state *st)
{
	mux_stop_timer_done(st);
	if (st->stop_timer.joinable())
		st->stop_timer.join();
}

void release_packets(std::vector<struct encoder_packet> &packets)
{
	for (struct encoder_packet &p : packets)
		vek_encoder_packet_release(&p);
	packets.clear();
}

// Settings held in the state win over those of the output. The text is copied into a string before
// the settings object that owns it is released.
std::string mux_settings_of(ffmpeg_muxer_state *st)
{
	if (!st->muxer_settings.empty())
		return st->muxer_settings;
	vek_data_t *settings = vek_output_get_settings(st->output);
	std::string out = vek_data_get_string(settings, "muxer_settings");
	vek_data_release(settings);
	return out;
}

// Parses the settings only to log them: "a=1 b=2" gives two lines. Both the failure text and the
// listing are masked, as settings can carry the stream key.
void log_muxer_settings(ffmpeg_muxer_state *st, const std::string &settings)
{
	AVDictionary *dict = nullptr;
	const int ret = av_dict_parse_string(&dict, settings.c_str(), "=", " ", 0);
	if (ret < 0) {
		char err[AV_ERROR_MAX_STRING_SIZE] = {};
		av_strerror(ret, err, sizeof(err));
		mux_log(LOG_WARNING, "Failed to parse muxer settings: %s\n%s", err,
			ffmpeg_mask_secrets(settings, st->stream_key).c_str());
	} else if (av_dict_count(dict) > 0) {
		std::string text;
		const AVDictionaryEntry *e = nullptr;
		// An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the previous
		// entry moves on to the next.
		while ((e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX)))
			text += "\n\t" + std::string(e->key) + "=" + e->value;
		mux_log(LOG_INFO, "Using muxer settings:%s",
			ffmpeg_mask_secrets(text, st->stream_key).c_str());
	}
	// Entries parsed before an error remain in the dictionary, so it is freed on the failure path
	// as well.
	av_dict_free(&dict);
}

static int64_t setting_int(vek_encoder_t *encoder, const char *name)
{
	vek_data_t *settings = vek_encoder_get_settings(encoder);
	const int64_t v = vek_data_get_int(settings, name);
	vek_data_release(settings);
	return v;
}

// Collects from the live encoders what the command line needs. mux_make_snapshot keeps the result
// for a later start, while start_mux_process otherwise calls this directly.
mux_line_params mux_describe_output(ffmpeg_muxer_state *st, const std::string &target)
{
	mux_line_params p;
	p.executable = mux_executable_path();
	p.target = target;

	vek_encoder_t *venc = vek_output_get_video_encoder(st->output);
	if (venc) {
		p.has_video = true;
		mux_line_video &v = p.video;
		v.codec = vek_encoder_get_codec(venc);
		v.bitrate = setting_int(venc, "bitrate");
		v.width = vek_output_get_width(st->output);
		v.height = vek_output_get_height(st->output);
		// If either output dimension is 0, both are taken from the encoder, so width and height
		// never come from different sources.
		if (!v.width || !v.height) {
			v.width = vek_encoder_get_width(venc);
			v.height = vek_encoder_get_height(venc);
		}
		/* The video the encoder reads is the core's mix in the program;
		 * its settings are what was encoded. */
		const video_t *video = vek_encoder_video(venc);
		const struct video_output_info *vi = video ? video_output_get_info(video) : nullptr;
		struct vek_video_info ovi = {};
		if (vi) {
			v.colorspace = vi->colorspace;
			v.full_range = vi->range == VIDEO_RANGE_FULL;
			v.fps_num = vi->fps_num;
			v.fps_den = vi->fps_den;
		} else if (vek_get_video_info(&ovi)) {
			v.colorspace = ovi.colorspace;
			v.full_range = ovi.range == VIDEO_RANGE_FULL;
			v.fps_num = ovi.fps_num;
			v.fps_den = ovi.fps_den;
		}
		v.hdr_peak = vek_get_video_hdr_nominal_peak_level();
	}

	// Stopping at the first empty slot keeps the position in p.audio equal to the track index.
	for (size_t i = 0; i < MUX_MAX_AUDIO; i++) {
		vek_encoder_t *aenc = vek_output_get_audio_encoder(st->output, i);
		if (!aenc)
			break;
		mux_line_audio a;
		a.name = vek_encoder_get_name(aenc);
		a.bitrate = setting_int(aenc, "bitrate");
		a.sample_rate = vek_encoder_get_sample_rate(aenc);
		a.frame_size = vek_encoder_get_frame_size(aenc);
		audio_t *audio = vek_encoder_audio(aenc);
		a.channels = audio ? audio_output_get_channels(audio) : 0;
		p.audio.push_back(a);
	}

	p.muxer_settings = mux_settings_of(st);
	return p;
}

// The pipe may take fewer bytes than offered, so the rest is offered again; a write of 0 bytes
// counts as failure. An empty buffer succeeds without a write.
static bool pipe_write_all(os_process_pipe_t *pipe, const uint8_t *data, size_t size)
{
	while (size > 0) {
		const size_t n = os_process_pipe_write(pipe, data, size);
		if (n == 0)
			return false;
		data += n;
		size -= n;
	}
	return true;
}

// With defer_write_errors the failure is only noted for the caller; otherwise the process is
// closed and the output stopped right here, so st->pipe is null afterwards.
static void fail_write(ffmpeg_muxer_state *st)
{
	if (st->defer_write_errors)
		st->write_failed = true;
	else
		report_mux_error(st);
}

/* Writes one record; a failed write is reported through report_mux_error,
 * or left to the caller (defer_write_errors). */
static bool write_record(ffmpeg_muxer_state *st, int64_t pts, int64_t dts, uint32_t track,
			 uint32_t type, bool keyframe, const uint8_t *data, size_t size)
{
	uint8_t header[MUX_RECORD_HEADER_SIZE];
	mux_record_encode_header(header, pts, dts, (uint32_t)size, track, type, keyframe);
	if (!pipe_write_all(st->pipe, header, sizeof(header))) {
		mux_log(LOG_WARNING, "os_process_pipe_write for info structure failed");
		fail_write(st);
		return false;
	}
	// The header has already announced size bytes, so the payload must follow it directly with no
	// other record between.
	if (size && !pipe_write_all(st->pipe, data, size)) {
		mux_log(LOG_WARNING, "os_process_pipe_write for packet data failed");
		fail_write(st);
		return false;
	}
	// Only payload bytes of complete records count, not the record headers.
	st->total_bytes += size;
	if (st->split_file)
		st->cur_size += (int64_t)size;
	return true;
}

// Starts the process and leaves the outcome in st->pipe: null means failure, also when the process
// started but the key could not be sent.
void start_mux_process(ffmpeg_muxer_state *st, const std::string &target)
{
	st->path = target;
	const std::string settings = mux_settings_of(st);
	log_muxer_settings(st, settings);
	const std::string line = mux_build_command_line(
	    st->use_snapshot ? st->snapshot.line : mux_describe_output(st, target));
	st->pipe = os_process_pipe_create(line.c_str(), "w");
	// Both feed the "nothing was recorded" check in deactivate_muxer and must describe this
	// process only.
	st->media_records = 0;
	st->missing_header_encoder.clear();
	if (!st->pipe || st->stream_key.empty())
		return;

	/* The key never appears in the command line, which every user of the
	 * machine can read. */
	uint8_t header[MUX_RECORD_HEADER_SIZE];
	mux_record_encode_header(header, 0, 0, (uint32_t)st->stream_key.size(), 0,
				 MUX_RECORD_STREAM_KEY, false);
	if (!pipe_write_all(st->pipe, header, sizeof(header)) ||
	    !pipe_write_all(st->pipe, (const uint8_t *)st->stream_key.data(),
			    st->stream_key.size())) {
		std::string error;
		close_mux_process(st, error);
	}
}

// Writes one media packet. When files are split, the track's offset is taken from both stamps, so
// their distance is kept: with offset 600, pts 630 and dts 628 become 30 and 28.
bool write_mux_packet(ffmpeg_muxer_state *st, struct encoder_packet *packet)
{
	int64_t pts = packet->pts, dts = packet->dts;
	const bool video = packet->type == VEK_ENCODER_VIDEO;
	if (st->split_file) {
		const int64_t offset = video
					   ? st->video_pts_offset
					   : st->audio_dts_offsets[packet->track_idx < MUX_MAX_AUDIO
								       ? packet->track_idx
								       : 0];
		pts -= offset;
		dts -= offset;
	}
	if (!write_record(st, pts, dts, (uint32_t)packet->track_idx,
			  video ? MUX_RECORD_VIDEO : MUX_RECORD_AUDIO, packet->keyframe,
			  packet->data, packet->size))
		return false;
	// Codec headers go through write_record directly and are not counted, so 0 here means that no
	// media reached the process.
	st->media_records++;
	return true;
}

// Finds the codec header in the snapshot or in the live encoder. The pointer is borrowed from
// either one and is not freed by the caller; false means there is no usable header.
static bool header_data(ffmpeg_muxer_state *st, vek_encoder_t *encoder, size_t slot, uint8_t **data,
			size_t *size)
{
	if (!st->use_snapshot)
		return vek_encoder_get_extra_data(encoder, data, size) && *data && *size;
	std::vector<uint8_t> &copy = st->snapshot.headers[slot];
	*data = copy.data();
	*size = copy.size();
	return !copy.empty();
}

// Copies the description and the codec headers so that a later start does not depend on what the
// encoders report by then. An absent header leaves its slot empty, which header_data reports as
// missing.
mux_snapshot mux_make_snapshot(ffmpeg_muxer_state *st, const std::string &target)
{
	mux_snapshot snapshot;
	snapshot.line = mux_describe_output(st, target);
	for (size_t slot = 0; slot < 1 + MUX_MAX_AUDIO; slot++) {
		vek_encoder_t *encoder = slot ? vek_output_get_audio_encoder(st->output, slot - 1)
					      : vek_output_get_video_encoder(st->output);
		uint8_t *data = nullptr;
		size_t size = 0;
		if (encoder && vek_encoder_get_extra_data(encoder, &data, &size) && data)
			snapshot.headers[slot].assign(data, data + size);
	}
	return snapshot;
}

static bool send_header(ffmpeg_muxer_state *st, vek_encoder_t *encoder, uint32_t type,
			uint32_t track)
{
	uint8_t *data = nullptr;
	size_t size = 0;
	const size_t slot = type == MUX_RECORD_VIDEO ? 0 : 1 + track;
	if (!header_data(st, encoder, slot, &data, &size)) {
		// Kept so that report_nothing_recorded can name the encoder at fault.
		st->missing_header_encoder = vek_encoder_get_name(encoder);
		return false;
	}
	int64_t offset = 0;
	if (st->split_file)
		offset =
		    type == MUX_RECORD_VIDEO ? st->video_pts_offset : st->audio_dts_offsets[track];
	// A header is stamped like a packet at time 0 after the offset is removed: offset 600 gives
	// -600, and without splitting the stamp is 0.
	return write_record(st, -offset, -offset, track, type, false, data, size);
}

bool send_mux_headers(ffmpeg_muxer_state *st)
{
	/* Headers of every encoder present: an audio-only recording has only
	 * audio headers. */
	vek_encoder_t *venc = vek_output_get_video_encoder(st->output);
	if (venc && !send_header(st, venc, MUX_RECORD_VIDEO, 0))
		return false;
	for (uint32_t i = 0; i < MUX_MAX_AUDIO; i++) {
		vek_encoder_t *aenc = vek_output_get_audio_encoder(st->output, i);
		if (!aenc)
			break;
		if (!send_header(st, aenc, MUX_RECORD_AUDIO, i))
			return false;
	}
	return true;
}

/* Reads what the process wrote to its standard error, masked. */
static std::string read_process_error(ffmpeg_muxer_state *st)
{
	char text[1024];
	size_t got = 0;
	// A read may return only part of the text, so reading goes on until nothing more comes or 1023
	// bytes are held; the last byte is for the terminator.
	while (got < sizeof(text) - 1) {
		const size_t n = os_process_pipe_read_err(st->pipe, (uint8_t *)text + got,
							  sizeof(text) - 1 - got);
		if (n == 0)
			break;
		got += n;
	}
	text[got] = 0;
	return ffmpeg_mask_secrets(text, st->stream_key);
}

static void set_process_error(ffmpeg_muxer_state *st, const std::string &text)
{
	if (text.empty())
		return;
	mux_log(LOG_WARNING, "ffmpeg-mux: %s", text.c_str());
	vek_output_set_last_error(st->output, text.c_str());
}

/* Ends the process: its input closed, its error text (if any) read, then its
 * exit awaited. */
int close_mux_process(ffmpeg_muxer_state *st, std::string &error)
{
	if (!st->pipe)
		return 0;
	// Closing the input tells the process that no more records come. It has to precede the read
	// below, which otherwise could wait on a process that is itself waiting for input.
	os_process_pipe_close_input(st->pipe);
	error = read_process_error(st);
	const int code = os_process_pipe_destroy(st->pipe);
	// A second call then finds no pipe and returns 0.
	st->pipe = nullptr;
	return code;
}

/* The process part of deactivation; -1 when the output was not active. */
static int end_active_process(ffmpeg_muxer_state *st, std::string &error)
{
	if (!st->active)
		return -1;
	const int exit_code = close_mux_process(st, error);
	st->active = false;
	st->sent_headers = false;
	mux_log(LOG_INFO, "Output of file '%s' stopped", mux_printable_path(st).c_str());
	return exit_code;
}

void report_mux_error(ffmpeg_muxer_state *st)
{
	std::string error;
	int exit_code = end_active_process(st, error);
	// The output was not active, as when a write fails before activation, but a process may still
	// be running and has to be closed.
	if (exit_code == -1)
		exit_code = close_mux_process(st, error);
	// The error text is set before the stop signal so that it is already there when the signal is
	// handled.
	set_process_error(st, error);
	st->stopping = false;
	vek_output_signal_stop(st->output, exit_code_unsupported(exit_code)
					       ? VEK_OUTPUT_UNSUPPORTED
					       : VEK_OUTPUT_ENCODE_ERROR);
	st->capturing = false;
}

/* The message of a recording that stopped with no media written. */
static void report_nothing_recorded(ffmpeg_muxer_state *st)
{
	std::string name = st->missing_header_encoder;
	if (name.empty()) {
		vek_encoder_t *named = vek_output_get_video_encoder(st->output);
		if (!named)
			named = vek_output_get_audio_encoder(st->output, 0);
		name = named ? vek_encoder_get_name(named) : "";
	}
	char text[512];
	snprintf(text, sizeof(text),
		 st->missing_header_encoder.empty()
		     ? "Nothing was recorded: encoder '%s' delivered no data"
		     : "Nothing was recorded: encoder '%s' supplied no header data",
		 name.c_str());
	mux_log(LOG_WARNING, "%s", text);
	vek_output_set_last_error(st->output, text);
}

// Ends the process and tells the core how the output finished. A code of 0 asks for a normal end,
// which a failed exit or an empty recording turns into an error. The return value is the process's
// exit code, or -1 if the output was not active, not the code signalled.
int deactivate_muxer(ffmpeg_muxer_state *st, int code)
{
	std::string error;
	const int exit_code = end_active_process(st, error);

	/* A process that failed while finishing the file, or a stop with
	 * nothing recorded, is no success. */
	if (exit_code != -1 && code == 0 && exit_code != 0) {
		set_process_error(st, error);
		code = exit_code_unsupported(exit_code) ? VEK_OUTPUT_UNSUPPORTED
							: VEK_OUTPUT_ENCODE_ERROR;
	} else if (exit_code != -1 && code == 0 && st->stopping && st->media_records == 0) {
		report_nothing_recorded(st);
		code = VEK_OUTPUT_ENCODE_ERROR;
	}

	// With code 0 and no stop requested the core is told nothing, so the process can be ended
	// while the output carries on.
	if (code != 0)
		vek_output_signal_stop(st->output, code);
	else if (st->stopping)
		vek_output_end_data_capture(st->output);
	st->stopping = false;
	return exit_code;
}

void stop_mux_output(void *data, uint64_t ts)
{
	auto *st = static_cast<ffmpeg_muxer_state *>(data);
	if (st->capturing || ts == 0) {
		// Nanoseconds become the microseconds of sys_dts_usec: 5000000000 is stored as 5000000.
		// Since capturing is cleared below, a repeated timed stop changes nothing, while ts 0
		// always takes effect.
		st->stop_ts = (int64_t)(ts / 1000);
		st->stopping = true;
		st->capturing = false;
	}
}

uint64_t mux_total_bytes(void *data)
{
	return static_cast<ffmpeg_muxer_state *>(data)->total_bytes;
}

std::string generate_mux_filename(ffmpeg_muxer_state *st, bool overwrite)
{
	vek_data_t *settings = vek_output_get_settings(st->output);
	const char *dir = vek_data_get_string(settings, "directory");
	const char *format = vek_data_get_string(settings, "format");
	const char *ext = vek_data_get_string(settings, "extension");
	const bool space = vek_data_get_bool(settings, "allow_spaces");

	char *name = os_generate_formatted_filename(ext, space, format);
	std::string path = dir;
	for (char &c : path)
		if (c == '\\')
			c = '/';
	if (path.empty() || path.back() != '/')
		path += '/';
	path += name;
	bfree(name);
	// The directory, format and extension strings belong to the settings, so the release waits
	// until their last use.
	vek_data_release(settings);

	// The folder is taken from the finished path, so subfolders that come from the name format are
	// created too.
	const size_t slash = path.rfind('/');
	if (slash != std::string::npos && slash > 0)
		os_mkdirs(path.substr(0, slash).c_str());

	const size_t dot = path.rfind('.');
	if (!overwrite && dot != std::string::npos && os_file_exists(path.c_str())) {
		// Numbering starts at 2: if "rec.mkv" exists, "rec_2.mkv" is tried next, or "rec (2).mkv"
		// when spaces are allowed, until a free name is found.
		for (int n = 2;; n++) {
			char suffix[32];
			snprintf(suffix, sizeof(suffix), space ? " (%d)" : "_%d", n);
			std::string candidate = path.substr(0, dot) + suffix + path.substr(dot);
			if (!os_file_exists(candidate.c_str())) {
				path = candidate;
				break;
			}
		}
	}
	return path;
}
