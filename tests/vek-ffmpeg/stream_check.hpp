#pragma once

/* An encoder's packets checked as a player would meet them: decoded with
 * libavcodec, written to MP4 or FLV with libavformat and read back, and
 * compared with the pictures that went in. */

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace stream_check
{

struct Unit {
	std::string data;
	int64_t pts = 0, dts = 0;
	bool keyframe = false;
};

struct Decoded {
	int width = 0, height = 0;
	/* the decoder's profile number (FF_PROFILE_*) and bits a sample */
	int profile = -1;
	int depth = 0;
	/* pictures in display order: 8-bit luma rows, their pts */
	std::vector<std::vector<uint8_t>> luma;
	std::vector<int64_t> pts;
};

inline void take_frames(AVCodecContext *ctx, AVFrame *frame, Decoded &out)
{
	while (avcodec_receive_frame(ctx, frame) == 0) {
		out.width = frame->width;
		out.height = frame->height;
		out.profile = ctx->profile;
		out.depth = av_pix_fmt_desc_get((AVPixelFormat)frame->format)->comp[0].depth;
		const bool wide =
		    frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P;
		std::vector<uint8_t> y((size_t)frame->width * frame->height);
		for (int r = 0; r < frame->height; r++)
			for (int x = 0; x < frame->width; x++) {
				const uint8_t *row =
				    frame->data[0] + (size_t)r * frame->linesize[0];
				uint16_t v = row[x];
				if (wide)
					v = (uint16_t)((row[2 * x] | row[2 * x + 1] << 8) >> 2);
				y[(size_t)r * frame->width + x] = (uint8_t)v;
			}
		out.luma.push_back(std::move(y));
		out.pts.push_back(frame->best_effort_timestamp);
		av_frame_unref(frame);
	}
}

/* Decodes packets given in stream order with the stream's extra data. */
inline Decoded decode(AVCodecID id, const std::vector<uint8_t> &extra,
		      const std::vector<Unit> &units)
{
	Decoded out;
	const AVCodec *codec = avcodec_find_decoder(id);
	AVCodecContext *ctx = avcodec_alloc_context3(codec);
	if (!extra.empty()) {
		ctx->extradata = (uint8_t *)av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE);
		memcpy(ctx->extradata, extra.data(), extra.size());
		ctx->extradata_size = (int)extra.size();
	}
	if (avcodec_open2(ctx, codec, nullptr) == 0) {
		AVPacket *pkt = av_packet_alloc();
		AVFrame *frame = av_frame_alloc();
		for (const Unit &u : units) {
			av_new_packet(pkt, (int)u.data.size());
			memcpy(pkt->data, u.data.data(), u.data.size());
			pkt->pts = u.pts;
			pkt->dts = u.dts;
			avcodec_send_packet(ctx, pkt);
			av_packet_unref(pkt);
			take_frames(ctx, frame, out);
		}
		avcodec_send_packet(ctx, nullptr);
		take_frames(ctx, frame, out);
		av_frame_free(&frame);
		av_packet_free(&pkt);
	}
	avcodec_free_context(&ctx);
	return out;
}

/* Writes the packets (time base 1/fps) to a file of the format ("mp4",
 * "flv"); false when the muxer refuses them. */
inline bool mux(const std::string &path, const char *format, AVCodecID id, int width, int height,
		int fps, const std::vector<uint8_t> &extra, const std::vector<Unit> &units)
{
	AVFormatContext *fmt = nullptr;
	if (avformat_alloc_output_context2(&fmt, nullptr, format, path.c_str()) < 0)
		return false;
	AVStream *st = avformat_new_stream(fmt, nullptr);
	st->time_base = {1, fps};
	st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
	st->codecpar->codec_id = id;
	st->codecpar->width = width;
	st->codecpar->height = height;
	st->codecpar->extradata =
	    (uint8_t *)av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE);
	memcpy(st->codecpar->extradata, extra.data(), extra.size());
	st->codecpar->extradata_size = (int)extra.size();
	bool ok = avio_open(&fmt->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 &&
		  avformat_write_header(fmt, nullptr) >= 0;
	AVPacket *pkt = av_packet_alloc();
	for (size_t i = 0; ok && i < units.size(); i++) {
		av_new_packet(pkt, (int)units[i].data.size());
		memcpy(pkt->data, units[i].data.data(), units[i].data.size());
		pkt->pts = units[i].pts;
		pkt->dts = units[i].dts;
		pkt->duration = 1;
		pkt->flags = units[i].keyframe ? AV_PKT_FLAG_KEY : 0;
		av_packet_rescale_ts(pkt, {1, fps}, st->time_base);
		ok = av_write_frame(fmt, pkt) >= 0;
		av_packet_unref(pkt);
	}
	av_packet_free(&pkt);
	ok = ok && av_write_trailer(fmt) >= 0;
	if (fmt->pb)
		avio_closep(&fmt->pb);
	avformat_free_context(fmt);
	return ok;
}

/* The file's first video stream read back and decoded. */
inline Decoded decode_file(const std::string &path)
{
	Decoded out;
	AVFormatContext *fmt = nullptr;
	if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0)
		return out;
	if (avformat_find_stream_info(fmt, nullptr) >= 0 && fmt->nb_streams > 0) {
		AVStream *st = fmt->streams[0];
		std::vector<uint8_t> extra(st->codecpar->extradata,
					   st->codecpar->extradata + st->codecpar->extradata_size);
		std::vector<Unit> units;
		AVPacket *pkt = av_packet_alloc();
		while (av_read_frame(fmt, pkt) >= 0) {
			units.push_back({std::string((const char *)pkt->data, pkt->size), pkt->pts,
					 pkt->dts, (pkt->flags & AV_PKT_FLAG_KEY) != 0});
			av_packet_unref(pkt);
		}
		av_packet_free(&pkt);
		out = decode(st->codecpar->codec_id, extra, units);
	}
	avformat_close_input(&fmt);
	return out;
}

/* ffprobe's count of the frames it decodes in the file's video stream, with
 * their size, as "frames WxH". */
inline std::string probe(const std::string &path)
{
	const std::string command =
	    "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
	    "stream=nb_read_frames,width,height -of csv=p=0 '" +
	    path + "' 2>&1";
	std::string out;
	if (FILE *pipe = popen(command.c_str(), "r")) {
		char buf[256];
		while (fgets(buf, sizeof(buf), pipe))
			out += buf;
		pclose(pipe);
	}
	int w = 0, h = 0, n = 0;
	if (sscanf(out.c_str(), "%d,%d,%d", &w, &h, &n) != 3)
		return out;
	return std::to_string(n) + " " + std::to_string(w) + "x" + std::to_string(h);
}

/* Luma PSNR in dB; 99 for identical pictures. */
inline double psnr(const std::vector<uint8_t> &a, const uint8_t *b, size_t n)
{
	if (a.size() < n)
		return 0;
	double sum = 0;
	for (size_t i = 0; i < n; i++) {
		const double d = (double)a[i] - b[i];
		sum += d * d;
	}
	if (sum == 0)
		return 99;
	return 10 * std::log10(255.0 * 255.0 / (sum / (double)n));
}

} // namespace stream_check
