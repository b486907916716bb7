#pragma once

/* What the outputs that drive the muxing process share: their state, the
 * command line, the records and the stop and error handling. */

#include <vek-module.h>
#include <vek.h>
#include <vek-packet-queue.hpp>
#include <util/pipe.h>
#include <util/threading.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#define MUX_MAX_AUDIO 6

const char *ffmpeg_module_text(const char *key);

/* A track's packets run in decode order, but with reordered frames a packet
 * decoded before the stop can be shown after it and one decoded after it
 * shown before. `delay_usec` is the track's reorder delay, taken from the
 * first packet it delivered (a keyframe, shown as it is decoded). */
struct mux_track_stop {
	bool present = false;
	bool seen = false;
	bool done = false;
	int64_t delay_usec = 0;
};

enum class mux_stop_verdict { write, drop, end };

/* ---- command line ---- */

struct mux_line_video {
	std::string codec;
	int64_t bitrate = 0;
	uint32_t width = 0, height = 0;
	int colorspace = 0;
	bool full_range = false;
	float hdr_peak = 0.0f;
	uint32_t fps_num = 0, fps_den = 0;
};

struct mux_line_audio {
	std::string name;
	int64_t bitrate = 0;
	uint32_t sample_rate = 0;
	size_t frame_size = 0;
	size_t channels = 0;
};

struct mux_line_params {
	std::string executable;
	std::string target;
	bool has_video = false;
	mux_line_video video;
	std::vector<mux_line_audio> audio;
	std::string muxer_settings;
};

/* What a muxing process is started with when the encoders may be gone by
 * then: the line and each encoder's header data (video, then audio). */
struct mux_snapshot {
	mux_line_params line;
	std::vector<uint8_t> headers[1 + MUX_MAX_AUDIO];
};

/* A replay save asked for while another one is being written: its packets
 * in muxing order and the encoders as they were at the stop. */
struct mux_queued_save {
	std::vector<struct encoder_packet> packets;
	mux_snapshot snapshot;
};

/* What the recording, the replay buffer and the HLS output share: the
 * muxing process, the records written to it and the stop. Each kind's
 * state derives from it (recording_state in ffmpeg-muxer.cpp, replay_state
 * and hls_state in their headers). */
struct ffmpeg_muxer_state {
	vek_output_t *output = nullptr;
	os_process_pipe_t *pipe = nullptr;
	/* Written by the stop operation on the caller's thread before
	 * `stopping` is set, read by the packet thread. */
	std::atomic<int64_t> stop_ts{0};
	uint64_t total_bytes = 0;
	bool sent_headers = false;
	std::atomic<bool> active{false};
	std::atomic<bool> capturing{false};
	std::atomic<bool> stopping{false};
	std::string path;
	std::string printable_path;
	std::string muxer_settings;
	std::string stream_key;

	/* A recording split into files counts the current file's bytes and
	 * stamps each file's media from 0 (the offsets); the replay buffer
	 * counts its ring's bytes in `cur_size`. */
	bool split_file = false;
	int64_t cur_size = 0;
	int64_t video_pts_offset = 0;
	int64_t audio_dts_offsets[MUX_MAX_AUDIO] = {};

	/* Where each track ends at a stop (video, then the audio tracks);
	 * packet delivery thread. */
	mux_track_stop stop_tracks[1 + MUX_MAX_AUDIO];

	/* Set by HLS: a failed pipe write only sets `write_failed` and the
	 * caller ends the output, instead of report_mux_error on the spot. */
	bool defer_write_errors = false;
	std::atomic<bool> write_failed{false};

	/* A replay save's encoders as they were when it began: the save
	 * thread may outlive the capture, whose end takes the encoders' header
	 * data away. Written by the packet thread before the replay buffer's
	 * `muxing` is set, read by the save thread. */
	bool use_snapshot = false;
	mux_snapshot snapshot;

	/* The stop's bound on the wall clock (recording, replay buffer):
	 * encoders that send nothing after the stop leave no packet to end it.
	 * `stop_timer` runs `stop_end` at `stop_deadline` unless a packet
	 * ended the stop first (`stop_ended`); all under `stop_timer_mutex`.
	 * `packet_mutex` serialises that end with the packet thread. */
	std::mutex packet_mutex;
	std::mutex stop_timer_mutex;
	std::condition_variable stop_timer_cv;
	std::thread stop_timer;
	std::chrono::steady_clock::time_point stop_deadline;
	bool stop_ended = false;
	void (*stop_end)(ffmpeg_muxer_state *st) = nullptr;

	/* Media records written to the current process; a stop with none
	 * written is a failed recording, not an empty success. */
	uint64_t media_records = 0;
	/* The encoder whose header data could not be read, for the error of a
	 * recording that never began. */
	std::string missing_header_encoder;
};

/* A kind's state from the private data its create returned (the shared
 * part, as the operations shared by the kinds take it). */
template <class State> State *mux_state_of(void *data)
{
	return static_cast<State *>(static_cast<ffmpeg_muxer_state *>(data));
}

/* The line the muxing process is started with; token 7, the stream key, is
 * always empty: the key travels as a record. */
std::string mux_build_command_line(const mux_line_params &params);
/* Colour primaries, transfer and matrix codes of a core colour space. */
void mux_color_codes(int colorspace, int codes[3]);

/* The muxing process executable: beside the module's folder, in bin/. */
std::string mux_executable_path();

/* ---- operations shared by the outputs (packet delivery thread unless
 * said otherwise) ---- */

/* Describes the output's encoders and the core's video for the line. */
mux_line_params mux_describe_output(ffmpeg_muxer_state *st, const std::string &target);
/* The snapshot for a save to `target`. */
mux_snapshot mux_make_snapshot(ffmpeg_muxer_state *st, const std::string &target);
/* Builds the line (from the snapshot when one is in use) and starts the
 * process; st->pipe stays null on failure. */
void start_mux_process(ffmpeg_muxer_state *st, const std::string &target);
bool write_mux_packet(ffmpeg_muxer_state *st, struct encoder_packet *packet);
bool send_mux_headers(ffmpeg_muxer_state *st);
void report_mux_error(ffmpeg_muxer_state *st);
/* Closes the process's input, reads its error text and waits for its exit;
 * returns the exit code (0 without a process). */
int close_mux_process(ffmpeg_muxer_state *st, std::string &error);
int deactivate_muxer(ffmpeg_muxer_state *st, int code);
/* Marks the tracks of the output's encoders present, none seen or done;
 * start, before capture begins. */
void mux_stop_reset(ffmpeg_muxer_state *st);
/* How far past the stop time the other tracks' media may run while a track
 * still has not shown it is done. */
constexpr int64_t mux_stop_wait_usec = 5000000;
/* Whether a packet goes into the recording: once stopping, a track writes
 * the frames shown before the stop time and is done at its first packet
 * after which none can be; the recording ends when every track is done, or
 * with a warning once a packet decodes `mux_stop_wait_usec` past the stop
 * time while some track is not. */
mux_stop_verdict mux_stop_check(ffmpeg_muxer_state *st, const struct encoder_packet *packet);
/* The check applied: true when the packet goes on; at the end `end` runs. */
bool mux_stop_lets_through(ffmpeg_muxer_state *st, const struct encoder_packet *packet,
			   void (*end)(ffmpeg_muxer_state *st));
/* A packet's presentation time on the system clock, microseconds. */
int64_t mux_shown_usec(const ffmpeg_muxer_state *st, const struct encoder_packet *packet);
/* The stop operation; caller's thread. */
void stop_mux_output(void *data, uint64_t ts);
/* The stop operation with a bound on the wall clock, for outputs whose
 * packet operation holds `packet_mutex`: when no packet carried the stop
 * out within `mux_stop_wait_usec` (at once for a forced stop, ts 0), a
 * timer thread runs `end` under that lock, with a warning naming the tracks
 * still waiting. Caller's thread. */
void mux_stop_with_timer(ffmpeg_muxer_state *st, uint64_t ts, void (*end)(ffmpeg_muxer_state *st));
/* Lets the stop timer go and joins it: start and destroy. */
void mux_finish_stop_timer(ffmpeg_muxer_state *st);
uint64_t mux_total_bytes(void *data);
std::string generate_mux_filename(ffmpeg_muxer_state *st, bool overwrite);
/* Logs the muxer settings as the process will read them. */
void log_muxer_settings(ffmpeg_muxer_state *st, const std::string &settings);

/* The muxer settings in effect: the state's own, else the output's. */
std::string mux_settings_of(ffmpeg_muxer_state *st);

/* Capture flags of the encoders present, so audio-only and video-only
 * recordings can begin. */
uint32_t mux_capture_flags(ffmpeg_muxer_state *st);

/* Releases every packet of a list. */
void release_packets(std::vector<struct encoder_packet> &packets);

/* The name the log lines show for the state's target. */
std::string mux_printable_path(ffmpeg_muxer_state *st);

/* Tests name another muxing executable; null restores the default. */
extern "C" EXPORT void vek_ffmpeg_set_mux_executable(const char *path);

#define mux_log(level, format, ...)                                                                \
	blog(level, "[ffmpeg muxer: '%s'] " format, vek_output_get_name(st->output), ##__VA_ARGS__)
