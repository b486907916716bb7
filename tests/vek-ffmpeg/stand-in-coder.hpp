#pragma once

/* The real encoder behind the test runtimes: libx264, libx265 or libaom
 * through libavcodec, fed 4:2:0 planes of 8 or 10 bits, handing back each coded
 * picture with its frame number and type in the order the stream carries
 * them, as a vendor runtime would. Used by one thread at a time (its
 * runtime's lock). */

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace stand_in
{

struct planes420 {
	int width = 0, height = 0;
	/* Y, then U and V at half size */
	std::vector<uint8_t> plane[3];
	/* the same at 10 bits, when the input had them; else empty */
	std::vector<uint16_t> plane10[3];
};

/* The ten bits of a P010 picture (two planes, samples in the top bits)
 * into the picture's plane10. */
inline void take_ten_bits(planes420 &p, const uint8_t *data, size_t pitch)
{
	const size_t w = (size_t)p.width, h = (size_t)p.height;
	auto sample = [](const uint8_t *row, size_t x) -> uint16_t {
		uint16_t v;
		memcpy(&v, row + 2 * x, 2);
		return (uint16_t)(v >> 6);
	};
	p.plane10[0].resize(w * h);
	p.plane10[1].resize(w * h / 4);
	p.plane10[2].resize(w * h / 4);
	for (size_t r = 0; r < h; r++)
		for (size_t x = 0; x < w; x++)
			p.plane10[0][r * w + x] = sample(data + r * pitch, x);
	const uint8_t *uv = data + pitch * h;
	for (size_t r = 0; r < h / 2; r++)
		for (size_t x = 0; x < w / 2; x++) {
			p.plane10[1][r * (w / 2) + x] = sample(uv + r * pitch, 2 * x);
			p.plane10[2][r * (w / 2) + x] = sample(uv + r * pitch, 2 * x + 1);
		}
}

enum class picture_kind { idr, intra, predicted, bidirectional };

struct coded {
	std::vector<uint8_t> data;
	/* the frame number given to encode */
	int64_t number = 0;
	picture_kind kind = picture_kind::predicted;
};

struct coder_settings {
	/* "libx264", "libx265" or "libaom-av1" */
	const char *name = "libx264";
	int width = 0, height = 0;
	/* pictures between references; the stream reorders when above 0 */
	int bframes = 0;
	int gop = 250;
	/* libx264's profile name ("baseline", "main", "high"); empty: its own */
	std::string profile;
	/* 8 or 10 bits a sample (libx265, libaom) */
	int depth = 8;
	/* 0: constant quantiser qp */
	int64_t bitrate = 0;
	int qp = 23;
	/* parameter sets kept apart as extra data too */
	bool global_header = true;
};

class real_coder
{
      public:
	real_coder() = default;
	real_coder(const real_coder &) = delete;
	real_coder &operator=(const real_coder &) = delete;
	~real_coder() { avcodec_free_context(&ctx); }

	bool open(const coder_settings &s)
	{
		const AVCodec *codec = avcodec_find_encoder_by_name(s.name);
		if (!codec)
			return false;
		ctx = avcodec_alloc_context3(codec);
		ctx->width = s.width;
		ctx->height = s.height;
		ctx->pix_fmt = s.depth == 10 ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P;
		ctx->time_base = {1, 30};
		ctx->gop_size = s.gop > 0 ? s.gop : 250;
		ctx->keyint_min = ctx->gop_size;
		ctx->max_b_frames = s.bframes;
		ctx->thread_count = 1;
		if (s.global_header)
			ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
		if (s.bitrate > 0) {
			ctx->bit_rate = s.bitrate;
			ctx->rc_max_rate = s.bitrate;
			ctx->rc_buffer_size = (int)s.bitrate;
		}
		const std::string name = s.name;
		const std::string qp = std::to_string(s.qp);
		if (name == "libx264") {
			/* the fastest preset that keeps CABAC and 8x8 transforms:
			 * the profile asked for is the profile the stream has */
			av_opt_set(ctx->priv_data, "preset", "superfast", 0);
			av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
			av_opt_set(ctx->priv_data, "forced-idr", "1", 0);
			if (!s.profile.empty())
				av_opt_set(ctx->priv_data, "profile", s.profile.c_str(), 0);
			if (s.bitrate <= 0)
				av_opt_set(ctx->priv_data, "qp", qp.c_str(), 0);
			/* a fixed pattern, no look-ahead: a picture waits only
			 * for the reference that closes its group */
			av_opt_set(ctx->priv_data, "x264-params",
				   "repeat-headers=1:scenecut=0:b-adapt=0:rc-lookahead=0:"
				   "sync-lookahead=0:b-pyramid=none:mbtree=0",
				   0);
		} else if (name == "libx265") {
			av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
			av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
			av_opt_set(ctx->priv_data, "forced-idr", "1", 0);
			std::string params = "log-level=error:repeat-headers=1:scenecut=0";
			if (s.bframes > 0)
				params +=
				    ":b-adapt=0:rc-lookahead=" + std::to_string(s.bframes + 1);
			if (s.bitrate <= 0)
				params += ":qp=" + qp;
			av_opt_set(ctx->priv_data, "x265-params", params.c_str(), 0);
		} else {
			/* AV1 carries pictures in display order: no lag */
			ctx->max_b_frames = 0;
			av_opt_set(ctx->priv_data, "usage", "realtime", 0);
			av_opt_set_int(ctx->priv_data, "cpu-used", 8, 0);
			av_opt_set_int(ctx->priv_data, "lag-in-frames", 0, 0);
			if (s.bitrate <= 0)
				av_opt_set(ctx->priv_data, "crf", qp.c_str(), 0);
		}
		if (avcodec_open2(ctx, codec, nullptr) != 0) {
			avcodec_free_context(&ctx);
			return false;
		}
		return true;
	}

	bool is_open() const { return ctx != nullptr; }

	/* The parameter sets: the coder's extra data, or for an AV1 coder that
	 * gives none, the sequence header of the last key picture. */
	std::vector<uint8_t> extradata() const
	{
		if (!ctx || !ctx->extradata || !ctx->extradata_size)
			return sequence_header;
		return std::vector<uint8_t>(ctx->extradata, ctx->extradata + ctx->extradata_size);
	}

	/* What the stream has ready after this picture; false on failure. */
	bool encode(const planes420 &in, int64_t number, bool force_idr, std::vector<coded> &out)
	{
		if (!ctx || in.width != ctx->width || in.height != ctx->height)
			return false;
		AVFrame *f = av_frame_alloc();
		f->format = ctx->pix_fmt;
		f->width = ctx->width;
		f->height = ctx->height;
		bool ok = av_frame_get_buffer(f, 0) == 0;
		const bool wide = ctx->pix_fmt == AV_PIX_FMT_YUV420P10LE;
		for (int p = 0; ok && p < 3; p++) {
			const int w = p ? ctx->width / 2 : ctx->width;
			const int h = p ? ctx->height / 2 : ctx->height;
			for (int r = 0; r < h; r++) {
				uint8_t *row = f->data[p] + (size_t)r * f->linesize[p];
				const size_t at = (size_t)r * w;
				if (!wide) {
					memcpy(row, in.plane[p].data() + at, (size_t)w);
					continue;
				}
				for (int x = 0; x < w; x++) {
					const uint16_t v =
					    in.plane10[p].empty()
						? (uint16_t)(in.plane[p][at + x] << 2)
						: in.plane10[p][at + x];
					memcpy(row + 2 * x, &v, 2);
				}
			}
		}
		f->pts = number;
		if (force_idr) {
			f->pict_type = AV_PICTURE_TYPE_I;
			f->key_frame = 1;
		}
		ok = ok && avcodec_send_frame(ctx, f) == 0 && drain(out);
		av_frame_free(&f);
		return ok;
	}

	/* The pictures still held; the coder takes nothing afterwards. */
	bool flush(std::vector<coded> &out)
	{
		if (!ctx || flushed)
			return true;
		flushed = true;
		return avcodec_send_frame(ctx, nullptr) == 0 && drain(out);
	}

      private:
	AVCodecContext *ctx = nullptr;
	bool flushed = false;
	std::vector<uint8_t> sequence_header;

	/* The sequence header OBU of an AV1 temporal unit, kept whole. */
	void keep_sequence_header(const uint8_t *data, size_t size)
	{
		size_t at = 0;
		while (at < size) {
			const uint8_t header = data[at];
			const int type = (header >> 3) & 0xF;
			size_t pos = at + 1 + ((header & 0x04) ? 1 : 0);
			if (!(header & 0x02))
				return;
			uint64_t length = 0;
			for (int shift = 0; pos < size && shift < 56; shift += 7) {
				const uint8_t b = data[pos++];
				length |= (uint64_t)(b & 0x7F) << shift;
				if (!(b & 0x80))
					break;
			}
			if (length > size - pos)
				return;
			if (type == 1) {
				sequence_header.assign(data + at, data + pos + length);
				return;
			}
			at = pos + (size_t)length;
		}
	}

	bool drain(std::vector<coded> &out)
	{
		AVPacket *pkt = av_packet_alloc();
		int res;
		while ((res = avcodec_receive_packet(ctx, pkt)) == 0) {
			coded c;
			c.data.assign(pkt->data, pkt->data + pkt->size);
			if (ctx->codec_id == AV_CODEC_ID_AV1 && (pkt->flags & AV_PKT_FLAG_KEY))
				keep_sequence_header(pkt->data, (size_t)pkt->size);
			c.number = pkt->pts;
			size_t size = 0;
			const uint8_t *stats =
			    av_packet_get_side_data(pkt, AV_PKT_DATA_QUALITY_STATS, &size);
			const int type =
			    stats && size > 4 ? (int)stats[4] : (int)AV_PICTURE_TYPE_NONE;
			if (pkt->flags & AV_PKT_FLAG_KEY)
				c.kind = picture_kind::idr;
			else if (type == AV_PICTURE_TYPE_I)
				c.kind = picture_kind::intra;
			else if (type == AV_PICTURE_TYPE_B)
				c.kind = picture_kind::bidirectional;
			else
				c.kind = picture_kind::predicted;
			out.push_back(std::move(c));
			av_packet_unref(pkt);
		}
		av_packet_free(&pkt);
		return res == AVERROR(EAGAIN) || res == AVERROR_EOF;
	}
};

/* A unit that decoders pass over, carrying text: SEI user data of our own
 * UUID for H.264 and HEVC, padding for AV1. The tests follow each picture
 * through by it. */
inline void put_text_unit(std::vector<uint8_t> &out, const char *codec, const std::string &text)
{
	const std::string c = codec;
	if (c == "av1") {
		out.push_back(0x7A);                 /* padding OBU with a size field */
		out.push_back((uint8_t)text.size()); /* one leb128 byte: under 128 */
		out.insert(out.end(), text.begin(), text.end());
		return;
	}
	std::string body;
	body += (char)5; /* user data unregistered */
	body += (char)(16 + text.size());
	body += std::string(16, 'N');
	body += text;
	body += (char)0x80;
	out.insert(out.end(), {0, 0, 0, 1});
	if (c == "hevc")
		out.insert(out.end(), {0x4E, 0x01});
	else
		out.push_back(0x06);
	/* text without zero bytes never forms a start code */
	out.insert(out.end(), body.begin(), body.end());
}

} // namespace stand_in
