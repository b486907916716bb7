#pragma once

/* What the in-process FFmpeg outputs share: their state, the FFmpeg output
 * context, the create operation, the byte count, the error text, the
 * pixel-format table and the HDR side data. */

#include <vek-module.h>
#include <util/threading.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mpegts-transport.h"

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

/* Raw audio of one mix waiting for a whole encoder frame (FFmpeg output). */
struct ffmpeg_audio_encode {
	std::vector<uint8_t> excess_frames[MAX_AV_PLANES];
	uint8_t *samples[MAX_AV_PLANES] = {};
	struct AVFrame *aframe = nullptr;
	int64_t total_samples = 0;
};

struct ffmpeg_output_data {
	ffmpeg_stream video;
	std::vector<ffmpeg_stream> audio_streams;
	AVFormatContext *format_ctx = nullptr;
	ffmpeg_output_config config;
	std::string last_error;
	bool initialized = false;

	/* Encoding of the FFmpeg output; unused by the MPEG-TS output. */
	const struct AVCodec *video_codec = nullptr, *audio_codec = nullptr;
	struct SwsContext *swscale = nullptr;
	struct AVFrame *vframe = nullptr;
	int frame_size = 0;
	int64_t total_frames = 0;
	uint64_t start_timestamp = 0;
	int audio_samplerate = 0;
	int raw_audio_format = 0;
	size_t audio_planes = 0, audio_size = 0;
	int num_audio_streams = 0;
	std::vector<ffmpeg_audio_encode> audio_encode;
};

struct ffmpeg_output_state {
	vek_output_t *output = nullptr;
	std::atomic<bool> active{false};
	ffmpeg_output_data ff_data;
	std::atomic<bool> connecting{false};
	std::thread start_thread;
	std::atomic<uint64_t> total_bytes{0};
	int64_t audio_start_ts = 0, video_start_ts = 0;
	/* set by the stop operation before `stopping`, read by the writer */
	std::atomic<int64_t> stop_ts{0};
	std::atomic<bool> stopping{false};
	/* destroy is waiting for the start thread */
	std::atomic<bool> destroying{false};
	/* A stop or destroy came while the FFmpeg output was setting up. */
	std::atomic<bool> cancel{false};
	/* Orders a stop during set-up against the begin of capture. */
	std::mutex cancel_mutex;

	/* write_mutex: the packets queued for the writer, each owned by the
	 * queue until the writer takes it. One write_sem post per packet. */
	std::mutex write_mutex;
	std::vector<AVPacket *> packets;
	os_sem_t *write_sem = nullptr;
	os_event_t *stop_event = nullptr;
	std::atomic<bool> write_thread_active{false};
	std::thread write_thread;

	transport_url_context *transport = nullptr;
	bool transport_is_rist = false;
	AVIOContext *custom_io = nullptr;
	bool headers_written = false;

	/* Teardown can come from the packet thread, a stop caller, the writer
	 * or the start thread: one at a time. */
	std::recursive_mutex teardown_mutex;
};

/* Shared create: the state with its lock, semaphore and event, and FFmpeg's
 * log routed to ours (masked). Null when any of them fails. */
void *ffmpeg_output_create(vek_data_t *settings, vek_output_t *output);
uint64_t ffmpeg_output_total_bytes(void *data);

/* Makes the text the context's last error and logs it. Any thread. */
void report_ffmpeg_error(ffmpeg_output_data *data, int level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

/* Makes the context's error text the output's last error. Any thread. */
void ffmpeg_output_set_last_error(ffmpeg_output_state *st);

/* Frees the packets the writer has not taken. Any thread. */
void ffmpeg_output_free_queued(ffmpeg_output_state *st);

/* The write thread, ending the run itself: it will tear down without
 * joining itself, unless a teardown already took it to join. Write thread;
 * takes teardown_mutex. */
void ffmpeg_output_release_write_thread(ffmpeg_output_state *st);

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
