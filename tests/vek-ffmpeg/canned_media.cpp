/*
 * Encodes noise once through libavcodec and replays the stored packets in two ways. The registered
 * encoder kinds ignore the content of incoming frames: each encode call returns the next stored
 * packet, stamped with the frame's pts, and logs that pts under a mutex. made_packet and hand_over
 * skip the encode callbacks and push chosen packets straight into an output, so these never reach
 * the log. Both ways read the media behind get(), which is built on the first call and not changed
 * afterwards, so packets can point into it without copying.
 */
#include "canned_media.hpp"

#include <vek-module.h>
#include <vek-output-internal.h>
#include <vek.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hash.h>
#include <libavutil/opt.h>
}

#include <cmath>
#include <cstring>
#include <mutex>

namespace canned
{

namespace
{

// Returns an empty string if the hash context cannot be allocated; otherwise the hex digest with
// the "MD5:" prefix.
std::string md5_of(const uint8_t *data, size_t size)
{
	struct AVHashContext *hash = nullptr;
	if (av_hash_alloc(&hash, "MD5") < 0)
		return {};
	av_hash_init(hash);
	av_hash_update(hash, data, size);
	char hex[2 * AV_HASH_MAX_SIZE + 1] = {};
	av_hash_final_hex(hash, reinterpret_cast<uint8_t *>(hex), sizeof(hex));
	av_hash_freep(&hash);
	return std::string("MD5:") + hex;
}

/* Sends one frame (or the flush) and keeps every packet that comes out. */
bool drain(AVCodecContext *ctx, AVFrame *frame, std::vector<packet> &out)
{
	if (avcodec_send_frame(ctx, frame) < 0)
		return false;
	AVPacket *pkt = av_packet_alloc();
	int ret;
	// EAGAIN ends the loop when the encoder wants another frame, EOF when the flush is complete;
	// any other code makes the function fail. A frame that yields no packet yet is therefore not
	// an error.
	while ((ret = avcodec_receive_packet(ctx, pkt)) == 0) {
		packet p;
		p.data.assign(pkt->data, pkt->data + pkt->size);
		p.keyframe = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
		p.md5 = md5_of(pkt->data, static_cast<size_t>(pkt->size));
		out.push_back(std::move(p));
		av_packet_unref(pkt);
	}
	av_packet_free(&pkt);
	return ret == AVERROR(EAGAIN) || ret == AVERROR_EOF;
}

/* Small noise from a fixed seed: every frame differs, and the packets are
 * big enough for size limits to be reached within seconds. */
uint32_t next_noise(uint32_t &state)
{
	// Unsigned arithmetic wraps, which the generator relies on. The top eight bits are returned, 0
	// to 255, because the low bits of such a generator repeat with short periods.
	state = state * 1664525u + 1013904223u;
	return state >> 24;
}

bool make_video(media &m)
{
	const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
	if (!codec)
		return false;
	AVCodecContext *ctx = avcodec_alloc_context3(codec);
	ctx->width = width;
	ctx->height = height;
	ctx->pix_fmt = AV_PIX_FMT_YUV420P;
	ctx->time_base = AVRational{1, 30};
	ctx->framerate = AVRational{30, 1};
	ctx->gop_size = gop;
	// Without B-frames packets leave in display order, which lets encode() set dts equal to pts.
	ctx->max_b_frames = 0;
	ctx->thread_count = 1;
	// Puts the parameter sets into extradata, which becomes video_header; the open check below
	// demands that it is not empty.
	ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
	av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
	av_opt_set(ctx->priv_data, "crf", "20", 0);
	// Noise could trigger scene-cut keyframes, which would break the fixed grid checked at the
	// end.
	av_opt_set(ctx->priv_data, "x264-params", "scenecut=0:keyint-min=15", 0);
	bool ok = avcodec_open2(ctx, codec, nullptr) == 0 && ctx->extradata_size > 0;
	if (ok)
		m.video_header.assign(ctx->extradata, ctx->extradata + ctx->extradata_size);

	AVFrame *frame = av_frame_alloc();
	frame->format = AV_PIX_FMT_YUV420P;
	frame->width = width;
	frame->height = height;
	ok = ok && av_frame_get_buffer(frame, 0) == 0;
	uint32_t state = 7;
	for (int n = 0; ok && n < 2 * gop; n++) {
		// The encoder may still hold a reference to the previous picture's buffer, so writing
		// without this could change a frame already sent.
		ok = av_frame_make_writable(frame) == 0;
		for (int plane = 0; ok && plane < 3; plane++) {
			// In 4:2:0 the two chroma planes have half the size each way, here 128x72.
			const uint32_t w = plane ? width / 2 : width,
				       h = plane ? height / 2 : height;
			// Rows are addressed through linesize, as a row may be padded beyond its width.
			// Samples fall between 64 and 191 (64 + 255 / 2).
			for (uint32_t y = 0; y < h; y++)
				for (uint32_t x = 0; x < w; x++)
					frame->data[plane][y * frame->linesize[plane] + x] =
					    static_cast<uint8_t>(64 + next_noise(state) / 2);
		}
		frame->pts = n;
		ok = ok && drain(ctx, frame, m.video);
	}
	ok = ok && drain(ctx, nullptr, m.video);
	av_frame_free(&frame);
	avcodec_free_context(&ctx);
	/* the cycle repeats whole groups, each opened by its keyframe */
	ok = ok && m.video.size() == static_cast<size_t>(2 * gop);
	// With a gop of 15 and 30 packets, exactly packets 0 and 15 must be keyframes.
	for (size_t i = 0; ok && i < m.video.size(); i++)
		ok = m.video[i].keyframe == (i % gop == 0);
	return ok;
}

bool make_audio(media &m)
{
	const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
	if (!codec)
		return false;
	AVCodecContext *ctx = avcodec_alloc_context3(codec);
	ctx->sample_rate = 48000;
	ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
	ctx->bit_rate = 128000;
	ctx->time_base = AVRational{1, 48000};
	av_channel_layout_default(&ctx->ch_layout, 2);
	ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
	// A frame size of 1024 is required because the timestamps, audio_frame_size and
	// packet_offset_usec all count in 1024-sample packets.
	bool ok = avcodec_open2(ctx, codec, nullptr) == 0 && ctx->extradata_size > 0 &&
		  ctx->frame_size == 1024;
	if (ok)
		m.audio_header.assign(ctx->extradata, ctx->extradata + ctx->extradata_size);

	AVFrame *frame = av_frame_alloc();
	frame->format = AV_SAMPLE_FMT_FLTP;
	frame->nb_samples = 1024;
	frame->sample_rate = 48000;
	av_channel_layout_default(&frame->ch_layout, 2);
	ok = ok && av_frame_get_buffer(frame, 0) == 0;
	uint32_t state = 11;
	// Runs a few packets past the wanted number and never flushes; the resize below cuts the
	// surplus, so the end of the stream is not kept.
	for (size_t n = 0; ok && m.audio.size() < audio_packets + 8; n++) {
		ok = av_frame_make_writable(frame) == 0;
		for (int c = 0; ok && c < 2; c++) {
			auto *samples = reinterpret_cast<float *>(frame->data[c]);
			// Maps noise of 0 to 255 onto roughly -0.25 to 0.25, centred near zero.
			for (int i = 0; i < 1024; i++)
				samples[i] = static_cast<float>(next_noise(state)) / 512.0f - 0.25f;
		}
		frame->pts = static_cast<int64_t>(n * 1024);
		ok = ok && drain(ctx, frame, m.audio);
	}
	av_frame_free(&frame);
	avcodec_free_context(&ctx);
	m.audio.resize(ok ? audio_packets : 0);
	return ok;
}

std::mutex log_mutex;
handed_out handed;

// State of one encoder instance. Since next starts at 0, each new video encoder begins on a
// keyframe.
struct canned_encoder {
	bool video;
	size_t next = 0;
};

// Refusing to create an encoder when the media is empty keeps encode() from taking a remainder by
// zero.
void *video_create(vek_data_t *, vek_encoder_t *)
{
	return get().video.empty() ? nullptr : new canned_encoder{true};
}

void *audio_create(vek_data_t *, vek_encoder_t *)
{
	return get().audio.empty() ? nullptr : new canned_encoder{false};
}

void encoder_destroy(void *data)
{
	delete static_cast<canned_encoder *>(data);
}

/* The encoding thread of the encoder. */
bool encode(void *data, struct encoder_frame *frame, struct encoder_packet *out, bool *received)
{
	auto *enc = static_cast<canned_encoder *>(data);
	const std::vector<packet> &list = enc->video ? get().video : get().audio;
	// The index wraps at the list's end: video call 31 has next at 30 and returns packet 0, a
	// keyframe, so the repeated stream stays decodable.
	const packet &p = list[enc->next++ % list.size()];
	out->data = const_cast<uint8_t *>(p.data.data());
	out->size = p.data.size();
	out->pts = frame->pts;
	out->dts = frame->pts;
	out->keyframe = enc->video ? p.keyframe : true;
	out->type = enc->video ? VEK_ENCODER_VIDEO : VEK_ENCODER_AUDIO;
	*received = true;
	// Video and audio encoders may run on different threads; the lock covers only the log, as next
	// belongs to one instance.
	std::lock_guard lock(log_mutex);
	(enc->video ? handed.video_pts : handed.audio_pts).push_back(frame->pts);
	return true;
}

bool extra_data(void *data, uint8_t **extra, size_t *size)
{
	const std::vector<uint8_t> &header =
	    static_cast<canned_encoder *>(data)->video ? get().video_header : get().audio_header;
	*extra = const_cast<uint8_t *>(header.data());
	*size = header.size();
	return true;
}

const char *video_name(void *)
{
	return "Canned H.264";
}

const char *audio_name(void *)
{
	return "Canned AAC";
}

size_t audio_frame_size(void *)
{
	return 1024;
}

void audio_info(void *, struct audio_convert_info *info)
{
	info->format = AUDIO_FORMAT_FLOAT_PLANAR;
}

} // namespace

// The static initialiser runs once even with concurrent first callers. If either kind fails, an
// entirely empty media is kept for the life of the process, with no second attempt.
const media &get()
{
	static const media made = [] {
		av_log_set_level(AV_LOG_ERROR);
		media m;
		if (!make_video(m) || !make_audio(m))
			return media{};
		return m;
	}();
	return made;
}

void register_kinds()
{
	struct vek_encoder_info v = {};
	v.id = "test_canned_h264";
	v.type = VEK_ENCODER_VIDEO;
	v.codec = "h264";
	v.get_name = video_name;
	v.create = video_create;
	v.destroy = encoder_destroy;
	v.encode = encode;
	v.get_extra_data = extra_data;
	vek_register_encoder(&v);

	struct vek_encoder_info a = {};
	a.id = "test_canned_aac";
	a.type = VEK_ENCODER_AUDIO;
	a.codec = "aac";
	a.get_name = audio_name;
	a.create = audio_create;
	a.destroy = encoder_destroy;
	a.encode = encode;
	a.get_extra_data = extra_data;
	a.get_frame_size = audio_frame_size;
	a.get_audio_info = audio_info;
	vek_register_encoder(&a);
}

void make_encoders(struct video_output *video, struct audio_output *audio,
		   struct vek_encoder **video_encoder, struct vek_encoder **audio_encoder)
{
	register_kinds();
	*video_encoder = vek_video_encoder_create("test_canned_h264", "v", nullptr, nullptr);
	vek_encoder_set_video(*video_encoder, video);
	*audio_encoder = vek_audio_encoder_create("test_canned_aac", "a", nullptr, 0, nullptr);
	vek_encoder_set_audio(*audio_encoder, audio);
}

// Computed from n each time rather than summed, so rounding does not build up: video packet 1 is
// at 33333, packet 30 at exactly 1000000; audio packet 1 is at 21333.
int64_t packet_offset_usec(bool video, int64_t n)
{
	return video ? n * 1000000 / 30 : n * 1024 * 1000000 / 48000;
}

// n must not be negative and the media must not be empty, because n is reduced modulo the list
// size. The caller releases the result, as hand_over does.
struct encoder_packet made_packet(struct vek_encoder *encoder, bool video, int64_t n,
				  int64_t start_usec)
{
	const std::vector<packet> &list = video ? get().video : get().audio;
	const packet &p = list[static_cast<size_t>(n) % list.size()];
	struct encoder_packet src = {};
	src.data = const_cast<uint8_t *>(p.data.data());
	src.size = p.data.size();
	src.type = video ? VEK_ENCODER_VIDEO : VEK_ENCODER_AUDIO;
	src.keyframe = video ? p.keyframe : true;
	src.timebase_num = 1;
	src.timebase_den = video ? 30 : 48000;
	// Timestamps are in timebase units: frames for video, samples for audio, so audio packet 3 has
	// pts 3072.
	src.pts = src.dts = video ? n : n * 1024;
	src.dts_usec = src.sys_dts_usec = start_usec + packet_offset_usec(video, n);
	src.encoder = encoder;
	struct encoder_packet out;
	vek_duplicate_encoder_packet(&out, &src);
	return out;
}

// Needs a stop above zero, so that an audio packet exists before it. For 100000, video packets 0
// to 2 and audio packets 0 to 4 come before the stop. The lead is V0 A0 A1 V1 A2 A3 V2, and the
// crossing is V3 (100000), A4 (85333), A5 (106666).
stop_crossing cross_stop(int64_t stop_usec)
{
	stop_crossing c;
	while (packet_offset_usec(true, c.video_before) < stop_usec)
		c.video_before++;
	while (packet_offset_usec(false, c.audio_before) < stop_usec)
		c.audio_before++;
	int64_t v = 0, a = 0;
	while (v < c.video_before || a < c.audio_before - 1) {
		// Merges by time with ties going to video; once one kind has used up its share of the
		// lead, the other supplies the rest.
		const bool video = a >= c.audio_before - 1 ||
				   (v < c.video_before &&
				    packet_offset_usec(true, v) <= packet_offset_usec(false, a));
		c.lead.emplace_back(video, video ? v++ : a++);
	}
	c.crossing = {{true, c.video_before}, {false, c.audio_before - 1}, {false, c.audio_before}};
	return c;
}

void hand_over(struct vek_output *output, struct vek_encoder *video_encoder,
	       struct vek_encoder *audio_encoder,
	       const std::vector<std::pair<bool, int64_t>> &packets, int64_t start_usec)
{
	for (const auto &[video, n] : packets) {
		struct encoder_packet p =
		    made_packet(video ? video_encoder : audio_encoder, video, n, start_usec);
		// Runs the output's callback on the calling thread. The packet is released right after, so
		// an output that keeps it needs its own reference.
		output->info.encoded_packet(output->context.data, &p);
		vek_encoder_packet_release(&p);
	}
}

handed_out handed_log()
{
	std::lock_guard lock(log_mutex);
	return handed;
}

// Clears only the log; running encoders keep their place in the packet cycle.
void reset_log()
{
	std::lock_guard lock(log_mutex);
	handed = {};
}

} // namespace canned
