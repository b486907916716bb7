/* The playback engine: control requests, the demux and presentation loop of
 * the engine thread, and the clock that paces frames. */

#include "media.h"
#include "decode.h"
#include "media-formats.h"
#include "shared/ffmpeg-secrets.h"

#include <util/base.h>
#include <util/dstr.h>
#include <util/platform.h>

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavutil/imgutils.h>
}

#include <atomic>
#include <climits>
#include <cstdlib>
#include <string>
#include <string.h>

namespace
{

/* System time of the first engine opened; every timestamp is relative to it. */
std::atomic<int64_t> process_epoch{0};
// Every mp_media_open passes through this, so the FFmpeg set-up runs once per process however many
// engines there are.
pthread_once_t ffmpeg_once = PTHREAD_ONCE_INIT;

// Makes the capture devices available as input formats and prepares the network protocols.
void init_ffmpeg_once()
{
	avdevice_register_all();
	avformat_network_init();
}

// Paths and options are logged through this, since either may carry credentials. Null gives an
// empty string's result.
std::string masked(const char *text)
{
	return ffmpeg_mask_secrets(text ? text : "");
}

std::string av_error_text(int err)
{
	char buf[AV_ERROR_MAX_STRING_SIZE] = {};
	av_strerror(err, buf, sizeof(buf));
	return buf;
}

/* Engine thread, inside blocking FFmpeg calls: takes the mutex at most once
 * every 20 ms. */
int interrupt_callback(void *data)
{
	auto *m = static_cast<mp_media_t *>(data);
	uint64_t ts = os_gettime_ns();
	if (ts - m->interrupt_poll_ts <= 20000000)
		return 0;
	pthread_mutex_lock(&m->mutex);
	// A non-zero result makes FFmpeg give up the blocking call. A read then usually fails with
	// AVERROR_EXIT, which prepare_frames treats like the end of the input.
	bool stop = m->kill || m->stopping;
	pthread_mutex_unlock(&m->mutex);
	m->interrupt_poll_ts = ts;
	return stop;
}

// Reuses the packet returned last and allocates only when the pool is empty; null means the
// allocation failed.
AVPacket *get_packet(mp_media_t *m)
{
	if (m->packet_pool.num) {
		AVPacket *pkt = m->packet_pool.array[m->packet_pool.num - 1];
		da_pop_back(m->packet_pool);
		return pkt;
	}
	return av_packet_alloc();
}

/* Engine thread. */
int next_packet(mp_media_t *m)
{
	AVPacket *pkt = get_packet(m);
	if (!pkt)
		return AVERROR(ENOMEM);
	int ret = av_read_frame(m->fmt, pkt);
	if (ret < 0) {
		if (ret != AVERROR_EOF && ret != AVERROR_EXIT)
			blog(LOG_WARNING, "MP: av_read_frame failed: %s (%d)",
			     av_error_text(ret).c_str(), ret);
		mp_media_free_packet(m, pkt);
		return ret;
	}

	// The packet now belongs to a decoder's queue or goes straight back to the pool. Empty packets
	// are kept out because the decoder would take one as the signal to drain.
	if (pkt->size && m->has_audio && pkt->stream_index == m->a.stream->index)
		mp_decode_push_packet(&m->a, pkt);
	else if (pkt->size && m->has_video && pkt->stream_index == m->v.stream->index)
		mp_decode_push_packet(&m->v, pkt);
	else
		mp_media_free_packet(m, pkt);
	return ret;
}

// Each stream that is present must have a frame waiting or have ended, so the next due time can be
// picked across both.
bool ready_to_start(mp_media_t *m)
{
	if (m->has_video && !m->v.eof && !m->v.frame_ready)
		return false;
	if (m->has_audio && !m->a.eof && !m->a.frame_ready)
		return false;
	return true;
}

// A frame that has not been played yet is left alone; decoding again would overwrite it.
bool decode_frame(mp_decode *d)
{
	return d->frame_ready || mp_decode_next(d);
}

/* The scaler follows the decoded pictures: a stream that changes size or
 * format mid-way gets a new one, so nothing is read past the picture. */
bool init_scaling(mp_media_t *m)
{
	const AVFrame *f = m->v.frame;
	auto format = static_cast<AVPixelFormat>(f->format);
	// The stored size is zero after the open, so the first picture always passes this test.
	if (m->scale_src_w == f->width && m->scale_src_h == f->height &&
	    m->scale_src_format == format)
		return true;

	sws_freeContext(m->swscale);
	m->swscale = nullptr;
	// av_image_alloc makes one block for all planes and its start is in the first pointer, so
	// freeing that one frees them all.
	av_freep(&m->scale_pic[0]);
	memset(m->scale_pic, 0, sizeof(m->scale_pic));
	m->scale_src_w = f->width;
	m->scale_src_h = f->height;
	m->scale_src_format = format;

	m->scale_format = mp_closest_format(format);
	// Without a scaler next_video hands on the decoder's own planes.
	if (m->scale_format == format)
		return true;

	// Both sizes are the same, so only the pixel format changes and point sampling is enough.
	m->swscale = sws_getContext(f->width, f->height, format, f->width, f->height,
				    m->scale_format, SWS_POINT, nullptr, nullptr, nullptr);
	if (!m->swscale) {
		blog(LOG_WARNING, "MP: Failed to initialize scaler");
		return false;
	}
	int full = m->v.decoder->color_range == AVCOL_RANGE_JPEG;
	const int *coeff = sws_getCoefficients(mp_sws_colorspace(m->v.decoder->colorspace));
	// Source and target get the same matrix and range, so neither is converted. Brightness 0 and 1
	// << 16, which is 1.0 in 16.16 fixed point, leave the picture unadjusted.
	sws_setColorspaceDetails(m->swscale, coeff, full, coeff, full, 0, 1 << 16, 1 << 16);

	if (av_image_alloc(m->scale_pic, m->scale_linesizes, f->width, f->height, m->scale_format,
			   32) < 0) {
		blog(LOG_WARNING, "MP: Failed to create scale pic data");
		return false;
	}
	return true;
}

/* Engine thread. False ends the thread. */
bool prepare_frames(mp_media_t *m)
{
	// A seek while paused needs just a picture to show. Running into the end then stops the loop
	// without marking the input as ended.
	bool actively_seeking = m->seek_next_ts && m->paused_pass;
	// One packet is read per turn, then both decoders get a try. Once eof is set nothing more is
	// read, and the turns drain the decoders until each has a frame or reports its end.
	while (!ready_to_start(m)) {
		if (!m->eof) {
			int ret = next_packet(m);
			if (ret == AVERROR_EOF || ret == AVERROR_EXIT) {
				if (actively_seeking)
					break;
				m->eof = true;
			} else if (ret < 0) {
				return false;
			}
		}
		if (m->has_video && !decode_frame(&m->v))
			return false;
		if (m->has_audio && !decode_frame(&m->a))
			return false;
	}

	if (m->has_video && m->v.frame_ready)
		return init_scaling(m);
	return true;
}

// LLONG_MAX when no frame waits; resync tests for it, and clock_step runs only after input_ended
// has found a frame.
int64_t next_min_pts(const mp_media_t *m)
{
	int64_t min_next = LLONG_MAX;
	if (m->has_video && m->v.frame_ready)
		min_next = m->v.frame_pts;
	if (m->has_audio && m->a.frame_ready && m->a.frame_pts < min_next)
		min_next = m->a.frame_pts;
	return min_next;
}

// Where the played material ends, taken from the stream that reaches further. reset adds it to
// base_ts so that timestamps go on rising across loops.
int64_t base_pts(const mp_media_t *m)
{
	int64_t base = 0;
	if (m->has_video && m->v.next_pts > base)
		base = m->v.next_pts;
	if (m->has_audio && m->a.next_pts > base)
		base = m->a.next_pts;
	return base;
}

bool can_play_frame(const mp_media_t *m, const mp_decode *d)
{
	// A frame more than two seconds ahead is taken for a jump in the stream and played at once.
	// With the clock at 10 s, a frame at 10.5 s waits and one at 13 s does not.
	return d->frame_ready &&
	       (d->frame_pts <= m->next_pts_ns || d->frame_pts - m->next_pts_ns > 2000000000LL);
}

// Example: 10 s from earlier runs, a frame at 2.5 s in a run starting at 0.5 s, begun at system
// time 100 s with the epoch at 60 s, gives 10 + 2.5 - 0.5 + 100 - 60 = 52 s.
uint64_t frame_timestamp(const mp_media_t *m, int64_t frame_pts)
{
	return (uint64_t)(m->base_ts + frame_pts - m->start_ts + m->play_sys_ts -
			  process_epoch.load(std::memory_order_relaxed));
}

/* Engine thread. preload: the first picture of a run or of a paused seek. */
void next_video(mp_media_t *m, bool preload)
{
	mp_decode *d = &m->v;
	vek_source_frame *frame = &m->obsframe;
	if (!m->has_video || !d->frame_ready)
		return;
	// A preload leaves frame_ready set, so the same picture is played again when its time comes.
	if (!preload) {
		if (!can_play_frame(m, d))
			return;
		d->frame_ready = false;
		if (!m->v_cb)
			return;
	}

	const AVFrame *f = d->frame;
	bool flip = false;
	if (m->swscale) {
		if (sws_scale(m->swscale, f->data, f->linesize, 0, f->height, m->scale_pic,
			      m->scale_linesizes) < 0)
			return;
		flip = m->scale_linesizes[0] < 0 && m->scale_linesizes[1] == 0;
		for (size_t i = 0; i < MAX_AV_PLANES; i++) {
			// The scaler's arrays have four planes; the core's remaining ones are cleared.
			frame->data[i] = i < 4 ? m->scale_pic[i] : nullptr;
			frame->linesize[i] = i < 4 ? (uint32_t)std::abs(m->scale_linesizes[i]) : 0;
		}
	} else {
		// A negative line size on a single-plane picture means its rows are stored bottom-up.
		// data[0] then points at the last row in memory and is moved back below: with 7680 bytes a
		// row and 1080 rows, by 7680 * 1079 bytes.
		flip = f->linesize[0] < 0 && f->linesize[1] == 0;
		for (size_t i = 0; i < MAX_AV_PLANES; i++) {
			frame->data[i] = f->data[i];
			frame->linesize[i] = (uint32_t)std::abs(f->linesize[i]);
		}
	}
	if (flip)
		frame->data[0] -= (size_t)frame->linesize[0] * (size_t)(f->height - 1);

	video_format new_format = mp_video_format(m->scale_format);
	video_colorspace new_space =
	    ffmpeg_to_color_space(f->colorspace, f->color_trc, f->color_primaries);
	// A forced range wins; otherwise the picture's own tag decides.
	video_range_type new_range = m->force_range;
	if (new_range == VIDEO_RANGE_DEFAULT && f->color_range == AVCOL_RANGE_JPEG)
		new_range = VIDEO_RANGE_FULL;

	// The matrix is looked up again only when something changed. After a failed lookup the format
	// stays NONE, so the next picture tries again.
	if (new_format != frame->format || new_space != m->cur_space || new_range != m->cur_range) {
		frame->format = new_format;
		frame->full_range = new_range == VIDEO_RANGE_FULL;
		bool ok = video_format_get_parameters_for_format(
		    new_space, new_range, new_format, frame->color_matrix, frame->color_range_min,
		    frame->color_range_max);
		m->cur_space = new_space;
		m->cur_range = new_range;
		if (!ok) {
			frame->format = VIDEO_FORMAT_NONE;
			return;
		}
	}
	if (frame->format == VIDEO_FORMAT_NONE)
		return;

	frame->timestamp = frame_timestamp(m, d->frame_pts);
	frame->width = (uint32_t)f->width;
	frame->height = (uint32_t)f->height;
	frame->max_luminance = d->max_luminance;
	frame->flip = flip;
	frame->flags = m->is_linear_alpha ? VEK_SOURCE_FRAME_LINEAR_ALPHA : 0;
	frame->trc = (uint8_t)ffmpeg_to_video_trc(f->color_trc);

	// A network stream can be joined between key frames, and pictures before the first one may
	// refer to data that was never received.
	if (!m->is_local_file && !d->got_first_keyframe) {
		if (!f->key_frame)
			return;
		d->got_first_keyframe = true;
	}

	// Both callers that preload have checked v_preload_cb, so the last branch needs no test.
	if (!preload)
		m->v_cb(m->opaque, frame);
	else if (m->seek_next_ts && m->v_seek_cb)
		m->v_seek_cb(m->opaque, frame);
	else
		m->v_preload_cb(m->opaque, frame);
}

/* Engine thread. */
void next_audio(mp_media_t *m)
{
	mp_decode *d = &m->a;
	if (!m->has_audio || !can_play_frame(m, d))
		return;
	// The frame counts as played even when it is dropped below; otherwise it would hold up the
	// clock.
	d->frame_ready = false;
	if (!m->a_cb)
		return;

	const AVFrame *f = d->frame;
	vek_source_audio audio = {};
	for (size_t i = 0; i < MAX_AV_PLANES; i++)
		audio.data[i] = f->data[i];
	// The samples are not resampled. 48000 Hz at speed 50 is declared as 24000 Hz, so they last
	// twice as long, in step with the scaled timestamps.
	audio.samples_per_sec = (uint32_t)((int64_t)f->sample_rate * m->speed / 100);
	audio.speakers = get_speaker_layout((uint32_t)f->ch_layout.nb_channels);
	audio.format = ffmpeg_to_audio_format(f->format);
	audio.frames = (uint32_t)f->nb_samples;
	audio.timestamp = frame_timestamp(m, d->frame_pts);
	if (audio.format == AUDIO_FORMAT_UNKNOWN)
		return;
	m->a_cb(m->opaque, &audio);
}

/* Engine thread. pos in microseconds. */
void seek_to(mp_media_t *m, int64_t pos)
{
	if (m->is_local_file && m->fmt->nb_streams) {
		AVStream *stream = m->fmt->streams[0];
		int64_t seek_pos = pos;
		int flags = AVSEEK_FLAG_FRAME;
		if (m->fmt->duration != AV_NOPTS_VALUE) {
			// Microseconds to the time base of stream 0: 5000000 becomes 450000 at 1/90000. The
			// backward flag lands on a key frame at or before the position.
			seek_pos = av_rescale_q(pos, AV_TIME_BASE_Q, stream->time_base);
			flags = AVSEEK_FLAG_BACKWARD;
		}
		int ret = av_seek_frame(m->fmt, 0, seek_pos, flags);
		if (ret < 0)
			blog(LOG_WARNING, "MP: Failed to seek: %s", av_error_text(ret).c_str());
		else
			m->eof = false; /* a short input may have been read to its end */
	}

	if (m->has_video && m->is_local_file) {
		mp_decode_flush(&m->v);
		// The main loop presents nothing while paused, so the picture at the new position is
		// decoded and shown from here.
		if (m->seek_next_ts && m->paused_pass && m->v_preload_cb && prepare_frames(m))
			next_video(m, true);
	}
	if (m->has_audio && m->is_local_file)
		mp_decode_flush(&m->a);
}

/* Engine thread: the start of each run. */
bool reset(mp_media_t *m)
{
	// Both values have to be taken before seek_to, whose flush zeroes next_pts. With the clock at
	// 9.96 s and the material ending at 10 s, the offset is the last frame's 40 ms and base_ts
	// grows by 10 s.
	int64_t next_ts = base_pts(m);
	int64_t offset = next_ts - m->next_pts_ns;
	int64_t start_time = m->fmt->start_time;
	if (start_time == AV_NOPTS_VALUE)
		start_time = 0;

	m->eof = false;
	m->base_ts += next_ts;
	// A rewind is not a user's seek: seek_to shows no picture for it, and the first picture goes
	// to the preload callback.
	m->seek_next_ts = false;
	seek_to(m, start_time);

	// Taken and cleared before prepare_frames reads, because interrupt_callback would abort those
	// reads while stopping is set. The local copy decides about the stop callback, which runs
	// without the lock.
	pthread_mutex_lock(&m->mutex);
	bool stopping = m->stopping;
	bool active = m->active;
	m->stopping = false;
	pthread_mutex_unlock(&m->mutex);

	if (!prepare_frames(m))
		return false;

	if (active) {
		if (!m->play_sys_ts)
			m->play_sys_ts = (int64_t)os_gettime_ns();
		m->start_ts = m->next_pts_ns = next_min_pts(m);
		// The first frame of the next loop falls due when the last frame of this one has run its
		// length. A zero next_ns means nothing is scheduled yet and stays zero.
		if (m->next_ns)
			m->next_ns += offset;
	} else {
		m->start_ts = m->next_pts_ns = next_min_pts(m);
		m->play_sys_ts = (int64_t)os_gettime_ns();
		m->next_ns = 0;
	}

	// An engine that is not playing still shows the first picture of a local file.
	if (!active && m->is_local_file && m->v_preload_cb)
		next_video(m, true);
	if (stopping && m->stop_cb)
		m->stop_cb(m->opaque);
	return true;
}

/* Engine thread: after unpause and while paused. The run's start moves by
 * the time spent paused, so the next frame is due now and its timestamp
 * follows the last one by that time; the played stream time is not counted
 * a second time. */
void resync(mp_media_t *m)
{
	int64_t next = next_min_pts(m);
	if (next == LLONG_MAX)
		next = m->next_pts_ns;
	// With the run starting at 0 s, the next frame at 5 s and the system clock at 100 s,
	// play_sys_ts becomes 95 s, which puts the frame at now.
	m->play_sys_ts = (int64_t)os_gettime_ns() - (next - m->start_ts);
	m->next_pts_ns = next;
	m->next_ns = 0;
}

void clock_step(mp_media_t *m)
{
	int64_t next_ts = next_min_pts(m);
	// From 1.000 s to 1.040 s the due time moves by 40 ms. After a seek, a step backwards or a gap
	// above three seconds it stays put, so the next frame follows at once instead of after a long
	// sleep.
	int64_t delta = next_ts - m->next_pts_ns;
	if (m->seek_next_ts) {
		delta = 0;
		m->seek_next_ts = false;
	} else if (delta < 0 || delta > 3000000000LL) {
		delta = 0;
	}
	// Adding to the previous due time, not to the current time, keeps sleep inaccuracies from
	// building up.
	m->next_ns += (uint64_t)delta;
	m->next_pts_ns = next_ts;
}

/* True when the wait was cut to 200 ms, so nothing is due yet. */
bool sleep_until_due(mp_media_t *m)
{
	// Nothing is scheduled: the waiting frame is due now and the schedule starts here.
	if (!m->next_ns) {
		m->next_ns = os_gettime_ns();
		return false;
	}
	uint64_t now = os_gettime_ns();
	if (m->next_ns <= now)
		return false;
	// Rounded to the nearest millisecond, so less than half a millisecond counts as due.
	uint64_t wait_ms = (m->next_ns - now + 500000) / 1000000;
	if (!wait_ms)
		return false;
	bool timeout = wait_ms > 200;
	// Short sleeps let the loop look at the control flags in between. A wait of 450 ms becomes
	// 200, 200 and 50.
	os_sleep_ms(timeout ? 200 : (uint32_t)wait_ms);
	return timeout;
}

/* Engine thread: true when the input ran out, after the rewind. */
bool input_ended(mp_media_t *m)
{
	// prepare_frames has just succeeded, so a stream without a frame has reached its end. Both
	// must have ended, since one may outlast the other.
	bool v_ended = !m->has_video || !m->v.frame_ready;
	bool a_ended = !m->has_audio || !m->a.frame_ready;
	if (!v_ended || !a_ended)
		return false;

	pthread_mutex_lock(&m->mutex);
	// Without looping, reset sees the engine inactive and stopping, so it rewinds, shows the first
	// picture and calls the stop callback.
	if (!m->looping) {
		m->active = false;
		m->stopping = true;
	}
	pthread_mutex_unlock(&m->mutex);
	reset(m);
	return true;
}

bool open_input(mp_media_t *m)
{
	const AVInputFormat *format = nullptr;
	if (m->format_name && *m->format_name) {
		// An unknown format name leaves this null, and FFmpeg then probes the input itself.
		format = av_find_input_format(m->format_name);
		if (!format)
			blog(LOG_INFO, "MP: Unable to find input format for '%s'",
			     masked(m->path).c_str());
	}

	AVDictionary *opts = nullptr;
	if (m->buffering && !m->is_local_file && strncmp(m->path, "rist", 4) != 0)
		av_dict_set_int(&opts, "buffer_size", m->buffering, 0);
	if (m->ffmpeg_options) {
		// Parsed after buffer_size was set, so an option of the same name in the text replaces it.
		int ret = av_dict_parse_string(&opts, m->ffmpeg_options, "=", " ", 0);
		if (ret)
			blog(LOG_WARNING, "Failed to parse FFmpeg options: %s\n%s",
			     av_error_text(ret).c_str(), masked(m->ffmpeg_options).c_str());
		else
			blog(LOG_INFO, "Set FFmpeg options: %s", masked(m->ffmpeg_options).c_str());
	}

	/* Built in a context of its own and published once its streams are
	 * read: the source's duration and frame-count queries read `fmt` from
	 * other threads, and a half-opened context gives them nothing. */
	AVFormatContext *fmt = avformat_alloc_context();
	if (!fmt) {
		av_dict_free(&opts);
		return false;
	}
	if (!m->buffering)
		fmt->flags |= AVFMT_FLAG_NOBUFFER;
	if (!m->is_local_file) {
		/* Socket time-out in microseconds; other protocols read "timeout"
		 * differently (RTMP: listen), so only RTSP gets it. */
		if (strncmp(m->path, "rtsp", 4) == 0)
			av_dict_set(&opts, "timeout", "30000000", 0);
		fmt->interrupt_callback.callback = interrupt_callback;
		fmt->interrupt_callback.opaque = m;
	}

	int ret = avformat_open_input(&fmt, m->path, format, opts ? &opts : nullptr);
	// Options FFmpeg did not use remain in the dictionary and are freed here. The context needs no
	// such care after a failure: avformat_open_input has freed it.
	av_dict_free(&opts);
	if (ret < 0) {
		pthread_mutex_lock(&m->mutex);
		// Repeated attempts to reconnect would fill the log with the same warning.
		const bool reconnecting = m->reconnecting;
		pthread_mutex_unlock(&m->mutex);
		if (!reconnecting)
			blog(LOG_WARNING, "MP: Failed to open media: '%s'",
			     masked(m->path).c_str());
		return false;
	}

	const bool have_info = avformat_find_stream_info(fmt, nullptr) >= 0;
	// Published even when reading the stream information failed, because from here on
	// mp_media_close is what closes it.
	__atomic_store_n(&m->fmt, fmt, __ATOMIC_RELEASE);
	if (!have_info) {
		blog(LOG_WARNING, "MP: Failed to find stream info for '%s'",
		     masked(m->path).c_str());
		return false;
	}

	pthread_mutex_lock(&m->mutex);
	m->reconnecting = false;
	pthread_mutex_unlock(&m->mutex);
	/* Read by other threads too (the source's start, the position). */
	__atomic_store_n(&m->has_video, mp_decode_init(m, AVMEDIA_TYPE_VIDEO, m->hw),
			 __ATOMIC_RELAXED);
	__atomic_store_n(&m->has_audio, mp_decode_init(m, AVMEDIA_TYPE_AUDIO, m->hw),
			 __ATOMIC_RELAXED);
	// One usable stream is enough to play.
	if (!m->has_video && !m->has_audio) {
		blog(LOG_WARNING, "MP: Could not initialize audio or video: '%s'",
		     masked(m->path).c_str());
		return false;
	}
	return true;
}

// Returns true only for a kill. A false result makes media_thread call the stop callback, so a
// failed open or read reaches the owner as a stop.
bool thread_loop(mp_media_t *m)
{
	if (!open_input(m) || !reset(m))
		return false;

	for (;;) {
		pthread_mutex_lock(&m->mutex);
		bool is_active = m->active;
		bool pause = m->pause;
		pthread_mutex_unlock(&m->mutex);
		m->paused_pass = pause;

		bool timeout = false;
		if (!is_active || pause) {
			// Every control call posts the semaphore, so a request ends this wait. A post left
			// over from earlier costs one extra pass and nothing more.
			if (os_sem_wait(m->sem) < 0)
				return false;
			if (pause)
				resync(m);
		} else {
			timeout = sleep_until_due(m);
		}

		pthread_mutex_lock(&m->mutex);
		bool restart = m->reset;
		bool kill = m->kill;
		bool seek = m->seek;
		bool reset_time = m->reset_ts;
		// Requests are taken and cleared under one lock, so one made later is kept for the next
		// pass. One is carried out per pass: kill first, then restart, seek and the clock reset.
		m->reset = m->kill = m->seek = m->reset_ts = false;
		pause = m->pause;
		int64_t seek_pos = m->seek_pos;
		pthread_mutex_unlock(&m->mutex);
		m->paused_pass = pause;

		if (kill)
			return true;
		if (restart) {
			reset(m);
			continue;
		}
		if (seek) {
			// Must be set before seek_to, which tests it to show a picture while paused.
			// clock_step clears it once the jump in time is absorbed.
			m->seek_next_ts = true;
			seek_to(m, seek_pos);
			continue;
		}
		if (reset_time) {
			resync(m);
			continue;
		}
		if (pause || !is_active || timeout)
			continue;

		// Due frames are handed out first, then replaced by newly decoded ones; clock_step needs
		// those to know the next due time.
		next_video(m, false);
		next_audio(m);
		if (!prepare_frames(m))
			return false;
		if (input_ended(m))
			continue;
		clock_step(m);
	}
}

void *media_thread(void *opaque)
{
	auto *m = static_cast<mp_media_t *>(opaque);
	os_set_thread_name("mp_media_thread");
	if (!thread_loop(m) && m->stop_cb)
		m->stop_cb(m->opaque);
	return nullptr;
}

} // namespace

// Drops the data but keeps the packet itself for get_packet. The pool has no lock, so this belongs
// to the engine thread, or to mp_media_close after the join.
void mp_media_free_packet(mp_media_t *m, AVPacket *pkt)
{
	av_packet_unref(pkt);
	da_push_back(m->packet_pool, &pkt);
}

// Clears *m first, so it must not be called on an engine that is still open. True means that the
// thread started; failing to open the input is reported later through the stop callback.
bool mp_media_open(mp_media_t *m, const struct mp_media_desc *info)
{
	memset(m, 0, sizeof(*m));
	m->opaque = info->opaque;
	m->v_cb = info->v_cb;
	m->a_cb = info->a_cb;
	m->stop_cb = info->stop_cb;
	m->v_seek_cb = info->v_seek_cb;
	m->v_preload_cb = info->v_preload_cb;
	m->force_range = info->force_range;
	m->is_linear_alpha = info->is_linear_alpha;
	m->buffering = info->buffering;
	m->speed = info->speed;
	m->is_local_file = info->is_local_file;
	m->hw = info->hardware_decoding;
	// Only local files can change speed; for everything else, and outside 1 to 200, it is 100.
	if (!m->is_local_file || m->speed < 1 || m->speed > 200)
		m->speed = 100;

	pthread_once(&ffmpeg_once, init_ffmpeg_once);
	int64_t unset = 0;
	// Succeeds for the first engine alone; later ones keep the stored epoch, so their timestamps
	// share one origin.
	process_epoch.compare_exchange_strong(unset, (int64_t)os_gettime_ns());

	if (pthread_mutex_init(&m->mutex, nullptr) != 0) {
		blog(LOG_WARNING, "MP: Failed to init mutex");
		return false;
	}
	m->mutex_valid = true;
	if (os_sem_init(&m->sem, 0) != 0) {
		blog(LOG_WARNING, "MP: Failed to init semaphore");
		mp_media_close(m);
		return false;
	}

	// The engine works on copies, so the caller's strings may go away after this call.
	m->path = bstrdup(info->path ? info->path : "");
	m->format_name = info->format ? bstrdup(info->format) : nullptr;
	m->ffmpeg_options = info->ffmpeg_options ? bstrdup(info->ffmpeg_options) : nullptr;

	if (pthread_create(&m->thread, nullptr, media_thread, m) != 0) {
		blog(LOG_WARNING, "MP: Could not create media thread");
		mp_media_close(m);
		return false;
	}
	m->thread_valid = true;
	return true;
}

void mp_media_close(mp_media_t *m)
{
	// mutex_valid shows whether there is anything to take down. It is zeroed at the end, so a
	// second close does nothing.
	if (!m || !m->mutex_valid)
		return;

	// The stop sets stopping, which breaks a blocking network call, and kill then ends the loop.
	// Nothing may be freed before the join.
	mp_media_stop(m);
	if (m->thread_valid) {
		pthread_mutex_lock(&m->mutex);
		m->kill = true;
		pthread_mutex_unlock(&m->mutex);
		os_sem_post(m->sem);
		pthread_join(m->thread, nullptr);
	}

	// Before the pool, to which the decoders return their queued packets, and before the format
	// context, whose streams they point to.
	mp_decode_free(&m->v);
	mp_decode_free(&m->a);
	for (size_t i = 0; i < m->packet_pool.num; i++)
		av_packet_free(&m->packet_pool.array[i]);
	da_free(m->packet_pool);
	avformat_close_input(&m->fmt);

	pthread_mutex_destroy(&m->mutex);
	os_sem_destroy(m->sem);
	sws_freeContext(m->swscale);
	av_freep(&m->scale_pic[0]);
	bfree(m->path);
	bfree(m->format_name);
	bfree(m->ffmpeg_options);
	memset(m, 0, sizeof(*m));
}

void mp_media_play(mp_media_t *m, bool loop, bool reconnecting)
{
	pthread_mutex_lock(&m->mutex);
	// Already playing means start over. An idle engine stands at the beginning after its last
	// reset and just has to be made active.
	if (m->active)
		m->reset = true;
	/* a run begins playing; the engine's rewinds leave a pause alone */
	m->pause = false;
	m->looping = loop;
	m->active = true;
	m->reconnecting = reconnecting;
	pthread_mutex_unlock(&m->mutex);
	os_sem_post(m->sem);
}

void mp_media_set_paused(mp_media_t *m, bool pause)
{
	pthread_mutex_lock(&m->mutex);
	// Ignored while nothing plays. Only the unpause asks for a clock reset, so the time spent
	// paused is not made up for.
	if (m->active) {
		m->pause = pause;
		m->reset_ts = !pause;
	}
	pthread_mutex_unlock(&m->mutex);
	os_sem_post(m->sem);
}

// Returns without waiting. The engine thread rewinds and then makes the stop callback, and a
// second stop before the next play does nothing.
void mp_media_stop(mp_media_t *m)
{
	pthread_mutex_lock(&m->mutex);
	if (m->active) {
		m->reset = true;
		m->active = false;
		m->stopping = true;
		m->pause = false;
	}
	pthread_mutex_unlock(&m->mutex);
	os_sem_post(m->sem);
}

void mp_media_seek(mp_media_t *m, int64_t pos_ms)
{
	pthread_mutex_lock(&m->mutex);
	if (m->active) {
		m->seek = true;
		// Milliseconds to microseconds: 2500 becomes 2500000. A newer seek replaces one the engine
		// has not taken yet.
		m->seek_pos = pos_ms * 1000;
	}
	pthread_mutex_unlock(&m->mutex);
	os_sem_post(m->sem);
}

int64_t mp_media_get_position(mp_media_t *m)
{
	int64_t base = 0;
	if (__atomic_load_n(&m->has_video, __ATOMIC_RELAXED)) {
		int64_t v = __atomic_load_n(&m->v.next_pts, __ATOMIC_RELAXED);
		if (v > base)
			base = v;
	}
	if (__atomic_load_n(&m->has_audio, __ATOMIC_RELAXED)) {
		int64_t a = __atomic_load_n(&m->a.next_pts, __ATOMIC_RELAXED);
		if (a > base)
			base = a;
	}
	// next_pts is in playback time, so the speed is undone on the way to milliseconds. At speed
	// 50, 10 s of playback is 10000000000 * 50 / 100000000 = 5000 ms of the input.
	return base * m->speed / 100000000;
}
