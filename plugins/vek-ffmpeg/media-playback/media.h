#pragma once

/* The playback engine: demuxes one file or network input on a thread of its
 * own, decodes its best video and audio streams and hands frames stamped on
 * the system clock to its owner's callbacks (all called on that thread). */

#include <vek-source-audio.h>
#include <vek-source-video.h>
#include <util/darray.h>
#include <util/ring-buffer.h>
#include <util/threading.h>

#include <pthread.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

struct mp_media;

struct mp_decode {
	struct mp_media *m;
	AVStream *stream;
	bool audio;

	AVCodecContext *decoder;
	AVBufferRef *hw_ctx;
	const AVCodec *codec;

	int64_t last_duration;
	int64_t frame_pts;
	int64_t next_pts;

	AVFrame *in_frame;
	AVFrame *sw_frame;
	AVFrame *hw_frame;
	AVFrame *frame;
	enum AVPixelFormat hw_format;

	bool got_first_keyframe;
	bool frame_ready;
	bool eof;
	bool hw;
	uint16_t max_luminance;

	AVPacket *orig_pkt;
	AVPacket *pkt;
	bool packet_pending;
	struct ring_buffer packets; /* AVPacket * in arrival order */
};

typedef void (*mp_video_cb)(void *opaque, struct vek_source_frame *frame);
typedef void (*mp_audio_cb)(void *opaque, struct vek_source_audio *audio);
typedef void (*mp_stop_cb)(void *opaque);

struct mp_media_desc {
	void *opaque;

	mp_video_cb v_cb;
	mp_video_cb v_preload_cb;
	mp_video_cb v_seek_cb;
	mp_audio_cb a_cb;
	mp_stop_cb stop_cb;

	const char *path;
	const char *format;
	const char *ffmpeg_options;
	int buffering;
	int speed;
	enum video_range_type force_range;
	bool is_linear_alpha;
	bool hardware_decoding;
	bool is_local_file;
};

/* Zeroed at open and at close; every field below the control flags belongs
 * to the engine thread once it runs. */
struct mp_media {
	AVFormatContext *fmt;

	mp_video_cb v_preload_cb;
	mp_video_cb v_seek_cb;
	mp_stop_cb stop_cb;
	mp_video_cb v_cb;
	mp_audio_cb a_cb;
	void *opaque;

	char *path;
	char *format_name;
	/* Copied: the owner may replace its text while a slow open still reads it. */
	char *ffmpeg_options;
	int buffering;
	int speed;

	enum AVPixelFormat scale_format;
	struct SwsContext *swscale;
	int scale_linesizes[4];
	uint8_t *scale_pic[4];
	/* What the scaler was made for; a change rebuilds it. */
	int scale_src_w, scale_src_h;
	enum AVPixelFormat scale_src_format;

	DARRAY(AVPacket *) packet_pool;
	struct mp_decode v;
	struct mp_decode a;
	bool is_local_file;
	bool reconnecting;
	bool has_video;
	bool has_audio;
	bool eof;
	bool hw;

	struct vek_source_frame obsframe;
	enum video_colorspace cur_space;
	enum video_range_type cur_range;
	enum video_range_type force_range;
	bool is_linear_alpha;

	int64_t play_sys_ts;
	int64_t next_pts_ns;
	uint64_t next_ns;
	int64_t start_ts;
	int64_t base_ts;

	uint64_t interrupt_poll_ts;

	pthread_mutex_t mutex;
	bool mutex_valid;
	os_sem_t *sem;
	bool stopping;
	bool looping;
	bool active;
	bool reset;
	bool kill;

	bool thread_valid;
	pthread_t thread;

	/* Control flags under `mutex`: set by the owner's threads, read and
	 * cleared by the engine thread once per pass. Only play and stop
	 * clear `pause`. */
	bool pause;
	/* engine thread: `pause` as this pass read it */
	bool paused_pass;
	bool reset_ts;
	bool seek;
	bool seek_next_ts;
	int64_t seek_pos;
};

typedef struct mp_media mp_media_t;

/* Owner's thread. Starts the engine thread; the input is opened there. */
bool mp_media_open(mp_media_t *media, const struct mp_media_desc *desc);
/* Owner's thread; joins the engine thread before freeing anything. */
void mp_media_close(mp_media_t *media);

/* Owner's threads; each takes the engine mutex and posts the semaphore. */
void mp_media_play(mp_media_t *media, bool loop, bool reconnecting);
void mp_media_stop(mp_media_t *media);
void mp_media_set_paused(mp_media_t *media, bool pause);
void mp_media_seek(mp_media_t *media, int64_t pos_ms);
/* Milliseconds; any thread (the decoders' next pts are read relaxed). */
int64_t mp_media_get_position(mp_media_t *media);
