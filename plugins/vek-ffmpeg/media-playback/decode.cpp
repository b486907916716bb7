/* One stream decoder of the playback engine: packet queue, decoder (in
 * software, or on a hardware device when asked) and the frame timing. Every
 * function here runs on the engine thread. */

#include "decode.h"
#include "media.h"

#include <util/base.h>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/mastering_display_metadata.h>
}

#include <cmath>
#include <string.h>

namespace
{

// Turns the packets queued for one stream into timed frames. mp_decode_init picks the stream and
// opens its decoder, mp_decode_push_packet queues what the demux loop read, and mp_decode_next
// feeds the queue to libavcodec until one frame is out, then stamps it in nanoseconds at playback
// speed. That frame waits in d->frame with frame_ready set until the engine clears the flag.
// Queued packets go back to the engine's pool, so a decoder has to be freed before the pool is.
constexpr AVRational ns_base = {1, 1000000000};

/* Tried in this order; the first type the codec and the machine support wins. */
constexpr AVHWDeviceType hw_priority[] = {
    AV_HWDEVICE_TYPE_D3D11VA, AV_HWDEVICE_TYPE_DXVA2, AV_HWDEVICE_TYPE_VAAPI,
    AV_HWDEVICE_TYPE_VDPAU,   AV_HWDEVICE_TYPE_QSV,   AV_HWDEVICE_TYPE_VIDEOTOOLBOX,
};

// Walks the codec's hardware configurations until FFmpeg returns null. *hw_format is written only
// on a match, and only configurations that work from a device context count.
bool has_hw_type(const AVCodec *c, AVHWDeviceType type, AVPixelFormat *hw_format)
{
	for (int i = 0;; i++) {
		const AVCodecHWConfig *config = avcodec_get_hw_config(c, i);
		if (!config)
			return false;
		if ((config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) != 0 &&
		    config->device_type == type) {
			*hw_format = config->pix_fmt;
			return true;
		}
	}
}

// Leaves d->hw false when no device type works, and decoding then stays in software. The codec
// context gets a reference of its own, so freeing it does not take away the one in d->hw_ctx.
void init_hw_decoder(mp_decode *d, AVCodecContext *c)
{
	AVBufferRef *hw_ctx = nullptr;
	for (AVHWDeviceType type : hw_priority) {
		if (!has_hw_type(d->codec, type, &d->hw_format))
			continue;
		if (av_hwdevice_ctx_create(&hw_ctx, type, nullptr, nullptr, 0) == 0)
			break;
		hw_ctx = nullptr;
	}
	if (hw_ctx) {
		c->hw_device_ctx = av_buffer_ref(hw_ctx);
		c->opaque = d;
		d->hw_ctx = hw_ctx;
		d->hw = true;
	}
}

bool threads_unsupported(AVCodecID id)
{
	return id == AV_CODEC_ID_PNG || id == AV_CODEC_ID_JPEG2000 || id == AV_CODEC_ID_TIFF ||
	       id == AV_CODEC_ID_MPEG4 || id == AV_CODEC_ID_WEBP;
}

// Returns a negative value on failure, with the context and the device reference released.
// d->decoder is set only after the open succeeded, so mp_decode_free never meets a half-opened
// one.
int mp_open_codec(mp_decode *d, bool hw)
{
	AVCodecContext *c = avcodec_alloc_context3(d->codec);
	if (!c) {
		blog(LOG_WARNING, "MP: Failed to allocate context");
		return -1;
	}
	int ret = avcodec_parameters_to_context(c, d->stream->codecpar);
	if (ret < 0)
		goto fail;
	d->hw = false;
	if (hw)
		init_hw_decoder(d, c);
	// A count of 0 lets libavcodec choose the number of threads; the codecs listed above keep
	// their single one.
	if (c->thread_count == 1 && !threads_unsupported(c->codec_id))
		c->thread_count = 0;
	ret = avcodec_open2(c, d->codec, nullptr);
	if (ret < 0)
		goto fail;
	d->decoder = c;
	return ret;

fail:
	avcodec_free_context(&c);
	av_buffer_unref(&d->hw_ctx);
	d->hw = false;
	return ret;
}

// The content light level wins over the mastering display in either order: found later it
// overwrites the value, found first it ends the loop.
void scan_luminance(mp_decode *d)
{
	for (int i = 0; i < d->stream->nb_side_data; i++) {
		const AVPacketSideData &sd = d->stream->side_data[i];
		if (sd.type == AV_PKT_DATA_MASTERING_DISPLAY_METADATA) {
			auto *md = reinterpret_cast<const AVMasteringDisplayMetadata *>(sd.data);
			if (md->has_luminance)
				d->max_luminance = (uint16_t)std::lround(av_q2d(md->max_luminance));
		} else if (sd.type == AV_PKT_DATA_CONTENT_LIGHT_LEVEL) {
			auto *cll = reinterpret_cast<const AVContentLightMetadata *>(sd.data);
			d->max_luminance = (uint16_t)cll->MaxCLL;
			break;
		}
	}
}

/* Alpha in VP8/VP9 lives in side data only the libvpx decoders read. */
const AVCodec *choose_codec(const AVStream *stream)
{
	AVCodecID id = stream->codecpar->codec_id;
	if (id == AV_CODEC_ID_VP8 || id == AV_CODEC_ID_VP9) {
		AVDictionaryEntry *tag =
		    av_dict_get(stream->metadata, "alpha_mode", nullptr, AV_DICT_IGNORE_SUFFIX);
		if (tag && strcmp(tag->value, "1") == 0) {
			// A build without the libvpx decoder falls through to FFmpeg's default one.
			const AVCodec *c = avcodec_find_decoder_by_name(
			    id == AV_CODEC_ID_VP8 ? "libvpx" : "libvpx-vp9");
			if (c)
				return c;
		}
	}
	return avcodec_find_decoder(id);
}

// The ring buffer holds packet pointers, not packets, so each one is popped and handed back
// singly.
void return_queued_packets(mp_decode *d)
{
	while (d->packets.size) {
		AVPacket *pkt;
		ring_buffer_pop_front(&d->packets, &pkt, sizeof(pkt));
		mp_media_free_packet(d->m, pkt);
	}
}

/* > 0: bytes of the working packet consumed; 0 with no frame: end of
 * stream; < 0: error. */
int decode_packet(mp_decode *d, int *got_frame)
{
	*got_frame = 0;
	// A frame the decoder still holds is taken before more data is sent. The working packet is
	// then untouched, which the result 0 together with *got_frame = 1 tells mp_decode_next.
	int ret = avcodec_receive_frame(d->decoder, d->in_frame);
	if (ret != 0 && ret != AVERROR(EAGAIN))
		return ret == AVERROR_EOF ? 0 : ret;

	if (ret != 0) {
		ret = avcodec_send_packet(d->decoder, d->pkt);
		if (ret != 0 && ret != AVERROR(EAGAIN))
			return ret == AVERROR_EOF ? 0 : ret;
		ret = avcodec_receive_frame(d->decoder, d->in_frame);
		if (ret != 0 && ret != AVERROR(EAGAIN))
			return ret == AVERROR_EOF ? 0 : ret;
		*got_frame = ret == 0;
		ret = d->pkt->size;
	} else {
		ret = 0;
		*got_frame = 1;
	}

	if (*got_frame && d->hw) {
		// The decoder may fall back to software although a device is set; its picture is then
		// already in normal memory and needs no transfer.
		if (d->hw_frame->format != d->hw_format) {
			d->frame = d->hw_frame;
			return ret;
		}
		if (av_hwframe_transfer_data(d->sw_frame, d->hw_frame, 0) < 0) {
			*got_frame = 0;
			return ret;
		}
		// The transfer copies the picture but not its colour tags, which next_video needs to
		// choose the colour space and range.
		d->sw_frame->color_range = d->hw_frame->color_range;
		d->sw_frame->color_primaries = d->hw_frame->color_primaries;
		d->sw_frame->color_trc = d->hw_frame->color_trc;
		d->sw_frame->colorspace = d->hw_frame->colorspace;
		d->frame = d->sw_frame;
	} else if (*got_frame) {
		d->frame = d->sw_frame;
	}
	return ret;
}

} // namespace

// May fail half-way and leave what it allocated in the decoder; mp_decode_free copes with every
// such state because the struct starts zeroed.
bool mp_decode_init(mp_media_t *m, enum AVMediaType type, bool hw)
{
	mp_decode *d = type == AVMEDIA_TYPE_VIDEO ? &m->v : &m->a;
	memset(d, 0, sizeof(*d));
	d->m = m;
	d->audio = type == AVMEDIA_TYPE_AUDIO;

	int idx = av_find_best_stream(m->fmt, type, -1, -1, nullptr, 0);
	if (idx < 0)
		return false;
	d->stream = m->fmt->streams[idx];

	if (type == AVMEDIA_TYPE_VIDEO)
		scan_luminance(d);

	d->codec = choose_codec(d->stream);
	if (!d->codec) {
		blog(LOG_WARNING, "MP: Failed to find %s codec", av_get_media_type_string(type));
		return false;
	}

	int ret = mp_open_codec(d, hw);
	if (ret < 0) {
		char err[AV_ERROR_MAX_STRING_SIZE] = {};
		av_strerror(ret, err, sizeof(err));
		blog(LOG_WARNING, "MP: Failed to open %s decoder: %s",
		     av_get_media_type_string(type), err);
		return false;
	}

	d->sw_frame = av_frame_alloc();
	if (!d->sw_frame) {
		blog(LOG_WARNING, "MP: Failed to allocate %s frame",
		     av_get_media_type_string(type));
		return false;
	}
	if (d->hw) {
		d->hw_frame = av_frame_alloc();
		if (!d->hw_frame) {
			blog(LOG_WARNING, "MP: Failed to allocate %s hw frame",
			     av_get_media_type_string(type));
			return false;
		}
		// in_frame is what libavcodec fills, frame is what the engine reads. With hardware they
		// differ, and decode_packet fills sw_frame from hw_frame.
		d->in_frame = d->hw_frame;
	} else {
		d->in_frame = d->sw_frame;
	}
	d->frame = d->sw_frame;

	if (d->codec->capabilities & AV_CODEC_CAP_TRUNCATED)
		d->decoder->flags |= AV_CODEC_FLAG_TRUNCATED;

	d->orig_pkt = av_packet_alloc();
	d->pkt = av_packet_alloc();
	return d->orig_pkt && d->pkt;
}

// Drops the packet being decoded and the queue. The two working packets stay allocated for the
// next use.
void mp_decode_clear_packets(mp_decode *d)
{
	if (d->packet_pending) {
		av_packet_unref(d->orig_pkt);
		av_packet_unref(d->pkt);
		d->packet_pending = false;
	}
	return_queued_packets(d);
}

void mp_decode_free(mp_decode *d)
{
	mp_decode_clear_packets(d);
	ring_buffer_free(&d->packets);
	av_packet_free(&d->orig_pkt);
	av_packet_free(&d->pkt);
	if (d->hw_frame) {
		av_frame_unref(d->hw_frame);
		av_frame_free(&d->hw_frame);
	}
	if (d->decoder)
		avcodec_free_context(&d->decoder);
	if (d->sw_frame) {
		av_frame_unref(d->sw_frame);
		av_frame_free(&d->sw_frame);
	}
	av_buffer_unref(&d->hw_ctx);
	memset(d, 0, sizeof(*d));
}

// The queue takes over the packet until it is decoded or cleared.
void mp_decode_push_packet(mp_decode *d, AVPacket *packet)
{
	ring_buffer_push_back(&d->packets, &packet, sizeof(packet));
}

// Stream time to playback time: at speed 50 one second becomes two, at 200 half a second.
// mp_media_open keeps the speed between 1 and 200, so the division is never by zero.
static int64_t scale_speed(const mp_decode *d, int64_t ns)
{
	return d->m->speed == 100 ? ns : ns * 100 / d->m->speed;
}

/* Times derived from earlier frames are already at playback speed; only
 * times read from the stream are scaled, so no value is scaled twice. */
static void time_frame(mp_decode *d)
{
	// Zero means no earlier frame since the open or a flush, so the distance to the last frame is
	// not used as a duration.
	int64_t last_pts = d->frame_pts;
	int64_t best = d->in_frame->best_effort_timestamp;
	if (best == AV_NOPTS_VALUE)
		d->frame_pts = d->next_pts;
	else
		d->frame_pts = scale_speed(d, av_rescale_q(best, d->stream->time_base, ns_base));

	int64_t duration = d->frame->pkt_duration;
	if (duration) {
		duration = scale_speed(d, av_rescale_q(duration, d->stream->time_base, ns_base));
	} else if (d->audio) {
		int rate = d->frame->sample_rate;
		duration = rate > 0 ? scale_speed(d, av_rescale_q(d->frame->nb_samples,
								  AVRational{1, rate}, ns_base))
				    : 0;
	} else if (last_pts) {
		// With frames at 40 ms and 80 ms the duration is 40 ms and next_pts becomes 120 ms.
		duration = d->frame_pts - last_pts;
	} else if (d->last_duration) {
		duration = d->last_duration;
	} else if (d->decoder->time_base.num > 0 && d->decoder->time_base.den > 0) {
		duration = scale_speed(d, av_rescale_q(1, d->decoder->time_base, ns_base));
	}

	d->last_duration = duration;
	// Atomic because mp_media_get_position reads it from other threads.
	__atomic_store_n(&d->next_pts, d->frame_pts + duration, __ATOMIC_RELAXED);
}

// Returns true on every path, also after a decode error; callers look at frame_ready and eof to
// learn what happened.
bool mp_decode_next(mp_decode *d)
{
	bool eof = d->m->eof;
	d->frame_ready = false;
	if (!eof && !d->packets.size)
		return true;

	while (!d->frame_ready) {
		if (!d->packet_pending) {
			if (!d->packets.size) {
				if (!eof)
					return true;
				// An empty packet puts the decoder into draining, so frames it held back for
				// reordering still come out at the end of the input.
				av_packet_unref(d->pkt);
			} else {
				AVPacket *queued;
				ring_buffer_pop_front(&d->packets, &queued, sizeof(queued));
				av_packet_unref(d->orig_pkt);
				av_packet_move_ref(d->orig_pkt, queued);
				mp_media_free_packet(d->m, queued);
				// pkt is a second reference whose data and size move forward while orig_pkt stays
				// as it was read.
				av_packet_ref(d->pkt, d->orig_pkt);
				d->packet_pending = true;
			}
		}

		int got_frame;
		int ret = decode_packet(d, &got_frame);
		if (!got_frame && ret == 0) {
			// Lets ready_to_start stop waiting for this stream.
			d->eof = true;
			return true;
		}
		if (ret < 0) {
			// A packet that cannot be decoded is dropped, and playback goes on with the next one.
			if (d->packet_pending) {
				av_packet_unref(d->orig_pkt);
				av_packet_unref(d->pkt);
				d->packet_pending = false;
			}
			return true;
		}

		d->frame_ready = got_frame != 0;
		if (d->packet_pending) {
			if (d->pkt->size) {
				// A 1200-byte packet stays whole when decode_packet returned 0 for a held frame;
				// the call that sends it returns 1200, the size reaches 0 and both references are
				// released.
				d->pkt->data += ret;
				d->pkt->size -= ret;
			}
			if (d->pkt->size <= 0) {
				av_packet_unref(d->orig_pkt);
				av_packet_unref(d->pkt);
				d->packet_pending = false;
			}
		}
	}

	time_frame(d);
	return true;
}

// For use after a seek. The decoder must be open. Clearing frame_pts keeps time_frame from
// measuring a duration across the jump, while last_duration survives as the estimate for the first
// new frame.
void mp_decode_flush(mp_decode *d)
{
	avcodec_flush_buffers(d->decoder);
	mp_decode_clear_packets(d);
	d->eof = false;
	d->frame_pts = 0;
	d->frame_ready = false;
	__atomic_store_n(&d->next_pts, 0, __ATOMIC_RELAXED);
}
