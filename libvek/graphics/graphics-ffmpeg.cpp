/*
 * Loads an image file into one block of four-byte pixels by way of libavformat, libavcodec and,
 * for formats without a path of their own, libswscale. One ffmpeg_image carries the open file and
 * its decoder through the steps: open and check the size, decode a single frame, convert it with
 * the wanted alpha mode, then turn it upright. Its size and pixel format come from the container
 * at first and are overwritten by the decoded frame's own. Two of the exported functions fall back
 * to wic_image_load for .jxr files.
 */
#include "image-file.h"
#include "image-alpha.hpp"
#include "wic-jxr.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "../util/base.h"
#include "../util/bmem.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace
{

using namespace image_alpha;

/* A broken file can keep the decoder asking for more forever. */
constexpr int max_decode_attempts = 64;

/* The largest side of a texture the graphics device must take; a larger
 * image could never be shown, and decoding it would only cost memory. */
constexpr int max_image_side = 16384;

// Runs on the size the container claims, before the decoder is opened, and again on the decoded
// frame's size. With sides up to 16384, cx * 4 stays within an int.
bool size_fits(const char *file, int cx, int cy)
{
	if (cx > 0 && cy > 0 && cx <= max_image_side && cy <= max_image_side)
		return true;
	blog(LOG_WARNING, "Image '%s' is %dx%d: a texture takes 1 to %d pixels a side", file, cx,
	     cy, max_image_side);
	return false;
}

/* Decoders refuse larger pictures before they allocate them. */
void limit_pixels(AVDictionary **options)
{
	// The limit is 16384 * 16384 = 268435456 pixels and bounds only the product: a 32768x8192
	// picture has exactly that many, so size_fits still has to check each side.
	av_dict_set_int(options, "max_pixels", (int64_t)max_image_side * max_image_side, 0);
}

// Starts out all null, so the destructor can run after a failure at any step of ffmpeg_image_open;
// both FFmpeg calls accept a pointer to null. The file name is borrowed.
struct ffmpeg_image {
	const char *file = nullptr;
	AVFormatContext *fmt_ctx = nullptr;
	AVCodecContext *decoder_ctx = nullptr;
	int cx = 0, cy = 0;
	AVPixelFormat format = AV_PIX_FMT_NONE;

	~ffmpeg_image()
	{
		avcodec_free_context(&decoder_ctx);
		avformat_close_input(&fmt_ctx);
	}
};

const char *err_text(int code, char (&buf)[64])
{
	av_strerror(code, buf, sizeof(buf));
	return buf;
}

bool ffmpeg_image_open(ffmpeg_image &info, const char *file)
{
	char err[64];
	if (!file || !*file)
		return false;
	info.file = file;

	int ret = avformat_open_input(&info.fmt_ctx, file, nullptr, nullptr);
	if (ret < 0) {
		blog(LOG_WARNING, "Failed to open file '%s': %s", file, err_text(ret, err));
		return false;
	}
	// Probing may open decoders itself, so the pixel limit is set before it, in one dictionary per
	// stream as avformat_find_stream_info expects. Without streams one slot is still requested.
	AVDictionary **stream_options = (AVDictionary **)av_calloc(
	    info.fmt_ctx->nb_streams ? info.fmt_ctx->nb_streams : 1, sizeof(AVDictionary *));
	for (unsigned i = 0; stream_options && i < info.fmt_ctx->nb_streams; i++)
		limit_pixels(&stream_options[i]);
	ret = avformat_find_stream_info(info.fmt_ctx, stream_options);
	for (unsigned i = 0; stream_options && i < info.fmt_ctx->nb_streams; i++)
		av_dict_free(&stream_options[i]);
	av_free(stream_options);
	if (ret < 0) {
		blog(LOG_WARNING, "Could not find stream info for file '%s': %s", file,
		     err_text(ret, err));
		return false;
	}
	ret = av_find_best_stream(info.fmt_ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
	if (ret < 0) {
		blog(LOG_WARNING, "Couldn't find video stream in file '%s': %s", file,
		     err_text(ret, err));
		return false;
	}
	AVStream *stream = info.fmt_ctx->streams[ret];
	const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
	if (!codec) {
		blog(LOG_WARNING, "Failed to find decoder for file '%s'", file);
		return false;
	}
	info.decoder_ctx = avcodec_alloc_context3(codec);
	if (!info.decoder_ctx ||
	    avcodec_parameters_to_context(info.decoder_ctx, stream->codecpar) < 0) {
		blog(LOG_WARNING, "Failed to find decoder for file '%s'", file);
		return false;
	}
	info.cx = stream->codecpar->width;
	info.cy = stream->codecpar->height;
	info.format = (AVPixelFormat)stream->codecpar->format;
	if (!size_fits(file, info.cx, info.cy))
		return false;

	AVDictionary *options = nullptr;
	limit_pixels(&options);
	ret = avcodec_open2(info.decoder_ctx, codec, &options);
	// avcodec_open2 leaves entries it did not use in the dictionary, so it is freed on success and
	// failure alike.
	av_dict_free(&options);
	if (ret < 0) {
		blog(LOG_WARNING, "Failed to open video codec for file '%s': %s", file,
		     err_text(ret, err));
		return false;
	}
	return true;
}

// FFmpeg may pad its rows, while the result is packed. With cx = 100 a packed row has 400 bytes;
// at a linesize of 448 each row copies 400 bytes and steps 448 in the source.
void copy_rows(uint8_t *dst, const AVFrame *frame, int cx, int cy)
{
	const size_t dst_line = (size_t)cx * 4;
	const size_t src_line = (size_t)frame->linesize[0];
	if (src_line == dst_line) {
		memcpy(dst, frame->data[0], dst_line * cy);
		return;
	}
	const size_t n = std::min(src_line, dst_line);
	for (int y = 0; y < cy; y++)
		memcpy(dst + dst_line * y, frame->data[0] + src_line * y, n);
}

// Each channel is two bytes, high byte first: 0x80 0x00 becomes 32768 / 65535, about 0.5. Alpha is
// applied to the float, before the reduction to eight bits, which loses less precision.
uint8_t *convert_rgba64be(const AVFrame *frame, int cx, int cy, int alpha_mode)
{
	auto *data = (uint8_t *)bmalloc((size_t)cx * cy * 4);
	memset(data, 0, (size_t)cx * cy * 4);
	const int pixels = std::min(cx, frame->linesize[0] / 8);
	for (int y = 0; y < cy; y++) {
		const uint8_t *src = frame->data[0] + (size_t)frame->linesize[0] * y;
		uint8_t *dst = data + (size_t)cx * 4 * y;
		for (int x = 0; x < pixels; x++, src += 8, dst += 4) {
			float ch[4];
			for (int i = 0; i < 4; i++)
				ch[i] = ((src[i * 2] << 8) | src[i * 2 + 1]) / 65535.0f;
			const float a = ch[3];
			for (int i = 0; i < 3; i++)
				dst[i] = to_byte(premultiply(ch[i], a, alpha_mode));
			dst[3] = to_byte(a);
		}
	}
	return data;
}

// Source and target have the same size, so only the pixel layout changes. BGRA is packed, hence
// one plane pointer and one stride. Returns null on failure, with the block already freed.
uint8_t *convert_swscale(const ffmpeg_image &info, const AVFrame *frame, int alpha_mode)
{
	char err[64];
	SwsContext *sws = sws_getContext(info.cx, info.cy, info.format, info.cx, info.cy,
					 AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
	if (!sws) {
		blog(LOG_WARNING, "Failed to create scale context for '%s'", info.file);
		return nullptr;
	}
	/* Straight into the result: no second full copy of the image. */
	auto *data = (uint8_t *)bmalloc((size_t)info.cx * info.cy * 4);
	uint8_t *pointers[4] = {data};
	int linesizes[4] = {info.cx * 4};
	int ret = sws_scale(sws, frame->data, frame->linesize, 0, info.cy, pointers, linesizes);
	if (ret < 0) {
		blog(LOG_WARNING, "sws_scale failed for '%s': %s", info.file, err_text(ret, err));
		bfree(data);
		data = nullptr;
	} else {
		premultiply_pixels(data, (size_t)info.cx * info.cy, alpha_mode);
	}
	sws_freeContext(sws);
	return data;
}

/* Turns the block upright by its Exif orientation; swaps cx/cy for 5-8. */
uint8_t *apply_orientation(uint8_t *src, int orientation, uint32_t &cx, uint32_t &cy)
{
	// Covers a missing tag, which arrives as 0, the upright value 1 and numbers outside the Exif
	// range: the same block goes back. Otherwise src is freed and replaced by a new block.
	if (orientation < 2 || orientation > 8)
		return src;
	const uint32_t sw = cx, sh = cy;
	const bool swap = orientation >= 5;
	// Sides of the target. Example for orientation 6 on a 4x3 image: W = 3 and H = 4, source pixel
	// (0, 0) goes to dx = 3 - 1 - 0 = 2, dy = 0, the top right corner, and (3, 2) goes to (0, 3).
	const uint32_t W = swap ? sh : sw, H = swap ? sw : sh;
	auto *dst = (uint32_t *)bmalloc((size_t)sw * sh * 4);
	const auto *s = (const uint32_t *)src;
	// With the axes swapped, neighbours in a source row land in different target rows. Blocks of
	// 16x16 keep the rows touched at a time few, which suits the cache.
	constexpr uint32_t tile = 16;
	for (uint32_t ty = 0; ty < sh; ty += tile) {
		for (uint32_t tx = 0; tx < sw; tx += tile) {
			const uint32_t ey = std::min(ty + tile, sh), ex = std::min(tx + tile, sw);
			for (uint32_t y = ty; y < ey; y++) {
				for (uint32_t x = tx; x < ex; x++) {
					uint32_t dx = 0, dy = 0;
					switch (orientation) {
					case 2:
						dx = W - 1 - x;
						dy = y;
						break;
					case 3:
						dx = W - 1 - x;
						dy = H - 1 - y;
						break;
					case 4:
						dx = x;
						dy = H - 1 - y;
						break;
					case 5:
						dx = y;
						dy = x;
						break;
					case 6:
						dx = W - 1 - y;
						dy = x;
						break;
					case 7:
						dx = W - 1 - y;
						dy = H - 1 - x;
						break;
					default:
						dx = y;
						dy = H - 1 - x;
						break;
					}
					dst[(size_t)dy * W + dx] = s[(size_t)y * sw + x];
				}
			}
		}
	}
	bfree(src);
	cx = W;
	cy = H;
	return (uint8_t *)dst;
}

uint8_t *convert_frame(const ffmpeg_image &info, const AVFrame *frame, int alpha_mode,
		       enum gs_color_format &format, uint32_t &cx, uint32_t &cy)
{
	int orientation = 0;
	if (const AVDictionaryEntry *e =
		av_dict_get(frame->metadata, "Orientation", nullptr, AV_DICT_MATCH_CASE))
		orientation = (int)strtol(e->value, nullptr, 10);

	uint8_t *data = nullptr;
	const size_t size = (size_t)info.cx * info.cy * 4;
	switch (info.format) {
	case AV_PIX_FMT_BGR0:
		data = (uint8_t *)bmalloc(size);
		copy_rows(data, frame, info.cx, info.cy);
		format = GS_BGRX;
		break;
	case AV_PIX_FMT_RGBA:
	case AV_PIX_FMT_BGRA:
		format = info.format == AV_PIX_FMT_RGBA ? GS_RGBA : GS_BGRA;
		if (alpha_mode == GS_IMAGE_ALPHA_STRAIGHT) {
			data = (uint8_t *)bmalloc(size);
			copy_rows(data, frame, info.cx, info.cy);
		} else {
			data = (uint8_t *)bmalloc(size);
			memset(data, 0, size);
			const int pixels = std::min(info.cx, frame->linesize[0] / 4);
			// Each row is premultiplied right after it was copied. Alpha is the fourth byte in
			// RGBA and BGRA alike, so one routine serves both.
			for (int y = 0; y < info.cy; y++) {
				uint8_t *row = data + (size_t)info.cx * 4 * y;
				memcpy(row, frame->data[0] + (size_t)frame->linesize[0] * y,
				       (size_t)pixels * 4);
				premultiply_pixels(row, (size_t)pixels, alpha_mode);
			}
		}
		break;
	case AV_PIX_FMT_RGBA64BE:
		data = convert_rgba64be(frame, info.cx, info.cy, alpha_mode);
		format = GS_RGBA;
		break;
	default:
		data = convert_swscale(info, frame, alpha_mode);
		format = GS_BGRA;
		break;
	}
	if (!data)
		return nullptr;
	cx = (uint32_t)info.cx;
	cy = (uint32_t)info.cy;
	return apply_orientation(data, orientation, cx, cy);
}

// Reads one packet and offers it to the decoder until a frame comes out. The result is a block
// separate from the frame, or null on failure.
uint8_t *ffmpeg_image_decode(ffmpeg_image &info, int alpha_mode, enum gs_color_format &format,
			     uint32_t &cx, uint32_t &cy)
{
	char err[64];
	AVFrame *frame = av_frame_alloc();
	if (!frame) {
		blog(LOG_WARNING, "Failed to create frame data for '%s'", info.file);
		return nullptr;
	}
	AVPacket *packet = av_packet_alloc();
	uint8_t *data = nullptr;
	int ret = packet ? av_read_frame(info.fmt_ctx, packet) : AVERROR(ENOMEM);
	if (ret < 0) {
		blog(LOG_WARNING, "Failed to read image frame from '%s': %s", info.file,
		     err_text(ret, err));
	} else {
		bool flushed = false;
		for (int attempt = 0;; attempt++) {
			// After the flush nothing more may be sent, so ret becomes 0 to go straight to
			// receiving. EAGAIN from sending means that output must be taken first.
			ret = flushed ? 0 : avcodec_send_packet(info.decoder_ctx, packet);
			if (ret == 0 || ret == AVERROR(EAGAIN))
				ret = avcodec_receive_frame(info.decoder_ctx, frame);
			if (ret == 0) {
				/* The frame's own layout is what its planes hold. */
				info.cx = frame->width;
				info.cy = frame->height;
				info.format = (AVPixelFormat)frame->format;
				if (size_fits(info.file, info.cx, info.cy))
					data =
					    convert_frame(info, frame, alpha_mode, format, cx, cy);
				break;
			}
			if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) {
				blog(LOG_WARNING, "Failed to decode frame for '%s': %s", info.file,
				     err_text(ret, err));
				break;
			}
			// attempt counts from 0, so draining begins on the 65th pass at the latest. Once
			// flushed, an EOF or an EAGAIN at that count ends the loop.
			if (ret == AVERROR_EOF || attempt >= max_decode_attempts) {
				if (flushed) {
					blog(LOG_WARNING, "Failed to decode frame for '%s': %s",
					     info.file, err_text(ret, err));
					break;
				}
				/* Drain what the decoder holds before giving up. */
				avcodec_send_packet(info.decoder_ctx, nullptr);
				flushed = true;
			}
		}
	}
	av_packet_free(&packet);
	av_frame_free(&frame);
	return data;
}

// The outputs are optional and written only when there is data; on failure the caller's variables
// keep their values. The block comes from bmalloc and passes to the caller.
uint8_t *ffmpeg_image_load(const char *file, int alpha_mode, enum gs_color_format *format,
			   uint32_t *cx, uint32_t *cy, enum gs_color_space *space)
{
	ffmpeg_image info;
	if (!ffmpeg_image_open(info, file))
		return nullptr;
	enum gs_color_format fmt = GS_UNKNOWN;
	uint32_t w = 0, h = 0;
	uint8_t *data = ffmpeg_image_decode(info, alpha_mode, fmt, w, h);
	if (data) {
		if (format)
			*format = fmt;
		if (cx)
			*cx = w;
		if (cy)
			*cy = h;
		if (space)
			*space = GS_CS_SRGB;
	}
	return data;
}

} // namespace

extern "C" {

uint8_t *gs_create_texture_file_data(const char *file, enum gs_color_format *format, uint32_t *cx,
				     uint32_t *cy)
{
	return ffmpeg_image_load(file, GS_IMAGE_ALPHA_STRAIGHT, format, cx, cy, nullptr);
}

uint8_t *gs_create_texture_file_data2(const char *file, enum gs_image_alpha_mode alpha_mode,
				      enum gs_color_format *format, uint32_t *cx, uint32_t *cy)
{
	return gs_create_texture_file_data3(file, alpha_mode, format, cx, cy, nullptr);
}

uint8_t *gs_create_texture_file_data3(const char *file, enum gs_image_alpha_mode alpha_mode,
				      enum gs_color_format *format, uint32_t *cx, uint32_t *cy,
				      enum gs_color_space *space)
{
	uint8_t *data = ffmpeg_image_load(file, alpha_mode, format, cx, cy, space);
	if (data || !file || !*file)
		return data;
	size_t len = strlen(file);
	// The length check keeps file + len - 4 from pointing before the string. For "a.jxr" len is 5
	// and the comparison starts at offset 1; .JXR matches too.
	if (len < 4 || strcasecmp(file + len - 4, ".jxr") != 0) {
		blog(LOG_WARNING, "WIC: Only handle JXR for WIC images for now");
		return nullptr;
	}
	return wic_image_load(file, format, cx, cy, space);
}
}
