#pragma once

/* What the in-process FFmpeg outputs share: their state, the FFmpeg output
 * context, the writer thread and the end of a run, the create operation,
 * the byte count, the error text, the pixel-format table and the HDR side
 * data. */

#include <vek-module.h>
#include <util/threading.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "outputs/mpegts/mpegts-transport.h"

struct ffmpeg_output_config {
	std::string url;
	std::string format_name;
	std::string format_mime_type;
	std::string muxer_settings;
	std::string protocol_settings;
	int gop_size = 0;
	int64_t video_bitrate = 0;
	int64_t audio_bitrate = 0;
	std::string video_encoder;
	std::string audio_encoder;
	int audio_mix_count = 0;
	int audio_tracks = 0;
	enum AVPixelFormat format = AV_PIX_FMT_NONE;
	int color_range = 0;
	int color_primaries = 0, color_trc = 0, colorspace = 0;
	int scale_width = 0, scale_height = 0, width = 0, height = 0;
	int frame_size = 0;
	float hdr_peak = 0.0f;
	/* the FFmpeg output's encoders */
	int video_encoder_id = 0, audio_encoder_id = 0;
	std::string video_settings, audio_settings;
};

/* A stream of the container and the time base its encoder stamps in. */
struct ffmpeg_stream {
	AVStream *stream = nullptr;
	AVRational codec_time_base = {0, 1};
	/* the FFmpeg output's encoder of the stream */
	struct AVCodecContext *codec = nullptr;
};

/* The container and its streams, shared by both kinds; a kind's own media
 * state lives in its own state struct. */
struct ffmpeg_output_data {
	ffmpeg_stream video;
	std::vector<ffmpeg_stream> audio_streams;
	AVFormatContext *format_ctx = nullptr;
	ffmpeg_output_config config;
	std::string last_error;
	bool initialized = false;
};

/* What the MPEG-TS output and the FFmpeg output share: one run at a time,
 * set up on the start thread, packets written by the writer thread, ended
 * by one teardown (ffmpeg_output_end_run). Each kind's state derives from
 * it. */
struct ffmpeg_output_state {
	vek_output_t *output = nullptr;

	/* Flags any thread reads. */
	std::atomic<bool> active{false};
	std::atomic<bool> connecting{false};
	/* set by the stop operation before `stopping`, read by the writer */
	std::atomic<int64_t> stop_ts{0};
	std::atomic<bool> stopping{false};
	/* Set by a graceful stop before it ends the run: the writer writes
	 * what is still queued before it leaves. */
	std::atomic<bool> finish_queue{false};
	/* destroy is waiting for the start thread */
	std::atomic<bool> destroying{false};
	/* A stop or destroy came while the output was setting up. */
	std::atomic<bool> cancel{false};
	std::atomic<uint64_t> total_bytes{0};

	/* Orders a stop during set-up against the begin of capture. */
	std::mutex cancel_mutex;

	/* Joined by the next start or by destroy. */
	std::thread start_thread;

	/* teardown_mutex: the context (written by the start thread before
	 * capture begins, read by the packet and writer threads after), the
	 * writer thread's handle and `write_thread_active`. Teardown can come
	 * from the packet thread, a stop caller, the writer or the start
	 * thread: one at a time. */
	std::recursive_mutex teardown_mutex;
	ffmpeg_output_data ff_data;
	std::atomic<bool> write_thread_active{false};
	std::thread write_thread;
	/* A writer that ended its run itself after a failed write: no
	 * teardown joins it, the next start or the destroy does. */
	std::thread self_ended_writer;

	/* write_mutex: the packets queued for the writer, each owned by the
	 * queue until the writer takes it. One write_sem post per packet. */
	std::mutex write_mutex;
	std::vector<AVPacket *> packets;
	os_sem_t *write_sem = nullptr;
	os_event_t *stop_event = nullptr;
};

/* How one kind writes and ends: the writer thread's loop and its failure
 * path are shared. */
struct ffmpeg_writer_kind {
	const char *thread_name;
	/* Writer thread; owns `pkt` from the call on, also on failure. 0, or a
	 * negative FFmpeg code that ends the run. */
	int (*write)(ffmpeg_output_state *st, AVPacket *pkt);
	/* Every stop writes what is still queued (a recording); otherwise
	 * only a graceful one does (`finish_queue`). */
	bool write_queued_at_stop;
	/* The stop code after a failed write, a full disk aside. */
	int failure_code;
	/* Ends the run after a failed write; called on the writer thread. */
	void (*teardown)(ffmpeg_output_state *st);
};

/* Starts the writer thread; false with the error text set when it cannot
 * begin. Start thread, before capture begins. */
bool ffmpeg_output_start_writer(ffmpeg_output_state *st, const ffmpeg_writer_kind *kind);

/* Counts, muxes and frees the packet (owned by the call, also on failure);
 * a failure is the error text and its code returned. Writer thread. */
int ffmpeg_output_write_frame(ffmpeg_output_state *st, AVPacket *pkt);

/* Appends a packet for the writer, which owns it from then on; any packet
 * thread. */
void ffmpeg_output_queue_packet(ffmpeg_output_state *st, AVPacket *packet);

/* Ends a run: inactive, the writer stopped and joined (without the lock
 * held, so a writer tearing down after a failed write can finish, and never
 * by itself), the packets it did not take freed, then `close` under
 * teardown_mutex. `while_writing`, when given, runs first under the lock if
 * the writer still runs. Any thread. */
void ffmpeg_output_end_run(ffmpeg_output_state *st, const std::function<void()> &while_writing,
			   const std::function<void()> &close);

/* Frees the write semaphore and stop event once a kind's destroy has ended
 * the run; waits out a writer still leaving its own teardown. */
void ffmpeg_output_free_writer(ffmpeg_output_state *st);

/* Sets up the shared part of a kind's state: the semaphore and event, and
 * FFmpeg's log routed to ours (masked). False when one of them fails. */
bool ffmpeg_output_init(ffmpeg_output_state *st, vek_output_t *output);

/* A kind's create: its state, null when the shared part fails. */
template <class State> void *ffmpeg_output_create_as(vek_output_t *output)
{
	auto *st = new State();
	if (!ffmpeg_output_init(st, output)) {
		delete st;
		return nullptr;
	}
	return static_cast<ffmpeg_output_state *>(st);
}

uint64_t ffmpeg_output_total_bytes(void *data);

/* Makes the text the context's last error and logs it. Any thread. */
void report_ffmpeg_error(ffmpeg_output_data *data, int level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

/* Makes the context's error text the output's last error. Any thread. */
void ffmpeg_output_set_last_error(ffmpeg_output_state *st);

/* Resets the per-run state and runs `setup` on the start thread, which
 * clears `connecting` when it returns; false while a set-up runs or when the
 * thread cannot begin. Caller's thread. */
bool ffmpeg_output_begin_setup(ffmpeg_output_state *st, void (*setup)(ffmpeg_output_state *),
			       const char *thread_name);

/* Parses container options ("key=value" words) into *options; false with
 * the error text set. *listed gets one "\n\tkey=value" per option. */
bool ffmpeg_parse_muxer_settings(ffmpeg_output_data *data, AVDictionary **options,
				 std::string *listed);

/* Frames a group: "keyint_sec" at the frame rate (whole frames), 250
 * when the setting is 0. */
int ffmpeg_gop_size(int64_t keyint_sec, uint32_t fps_num, uint32_t fps_den);

/* The FFmpeg pixel format of a core video format; AV_PIX_FMT_NONE for the
 * formats without one. */
enum AVPixelFormat ffmpeg_pixel_format(int core_format);

/* Content light level and mastering display of PQ (transfer 16) and HLG
 * (18) video. */
void ffmpeg_add_hdr_side_data(AVStream *stream, int trc, float hdr_peak);

/* The colour tags and HDR peak of the core's video: range, primaries,
 * transfer and matrix codes. */
void ffmpeg_config_set_colour(ffmpeg_output_config &c, const struct video_output_info *vi);
/* The configuration's colour tags into a stream's or codec's fields; the
 * chroma sits top-left for BT.2020, left otherwise. */
void ffmpeg_config_colour_tags(const ffmpeg_output_config &c, AVColorRange &range,
			       AVColorPrimaries &primaries, AVColorTransferCharacteristic &trc,
			       AVColorSpace &space, AVChromaLocation &chroma);
