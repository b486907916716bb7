/*
 * Works out how many planes a raw frame has and how many bytes and rows each one holds, and bases
 * the sizing, packing and checking of frame copies on that result. On the packing side the
 * geometry gives the block size through packedSize, and packFrame then fills the block. On the
 * receiving side frameCopyFits computes the geometry again from the description, so nothing but
 * format, width and height has to agree.
 */
#include "frame-layout.h"

#include <media-io/video-io.h>

#include <cstring>

RawFormat rawFormatFromVideo(int video_format)
{
	switch (video_format) {
	case VIDEO_FORMAT_NV12:
		return RawFormat::NV12;
	case VIDEO_FORMAT_I420:
		return RawFormat::I420;
	case VIDEO_FORMAT_I444:
		return RawFormat::I444;
	case VIDEO_FORMAT_I010:
		return RawFormat::I010;
	case VIDEO_FORMAT_P010:
		return RawFormat::P010;
	case VIDEO_FORMAT_BGRA:
	case VIDEO_FORMAT_BGRX:
		return RawFormat::BGRA;
	case VIDEO_FORMAT_RGBA:
		return RawFormat::RGBA;
	default:
		return RawFormat::None;
	}
}

bool planeGeometry(RawFormat format, uint32_t w, uint32_t h, PlaneGeometry &g)
{
	g = PlaneGeometry();
	// The upper limit also keeps plane offsets within 32 bits: the largest frame, four bytes per
	// pixel, takes 2^30 bytes.
	if (w == 0 || h == 0 || w > 16384 || h > 16384)
		return false;
	// Halves round up so an odd edge keeps its chroma: width 5 gives cw 3, hence NV12 rows of 5
	// and 6 bytes.
	const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
	auto set = [&](uint32_t i, uint32_t bytes, uint32_t rows) {
		g.rowBytes[i] = bytes;
		g.rows[i] = rows;
		g.planes = i + 1;
	};
	switch (format) {
	case RawFormat::NV12:
		set(0, w, h);
		set(1, cw * 2, ch);
		return true;
	case RawFormat::I420:
		set(0, w, h);
		set(1, cw, ch);
		set(2, cw, ch);
		return true;
	case RawFormat::I444:
		set(0, w, h);
		set(1, w, h);
		set(2, w, h);
		return true;
	case RawFormat::I010:
		set(0, w * 2, h);
		set(1, cw * 2, ch);
		set(2, cw * 2, ch);
		return true;
	case RawFormat::P010:
		set(0, w * 2, h);
		set(1, cw * 4, ch);
		return true;
	case RawFormat::BGRA:
	case RawFormat::RGBA:
		set(0, w * 4, h);
		return true;
	case RawFormat::None:
		break;
	}
	return false;
}

size_t packedSize(const PlaneGeometry &g)
{
	size_t total = 0;
	for (uint32_t i = 0; i < g.planes; i++)
		total += (size_t)g.rowBytes[i] * g.rows[i];
	return total;
}

// A false return may follow planes already copied, so `dst` and `info` count only on true. Slot,
// format, size and timestamp are not set here.
bool packFrame(const PlaneGeometry &g, uint8_t *const src[], const uint32_t srcLinesize[],
	       uint8_t *dst, FrameCopyInfo &info)
{
	size_t at = 0;
	for (uint32_t i = 0; i < g.planes; i++) {
		if (!src[i] || srcLinesize[i] < g.rowBytes[i])
			return false;
		info.offset[i] = (uint32_t)at;
		info.linesize[i] = g.rowBytes[i];
		for (uint32_t y = 0; y < g.rows[i]; y++)
			memcpy(dst + at + (size_t)y * g.rowBytes[i],
			       src[i] + (size_t)y * srcLinesize[i], g.rowBytes[i]);
		at += (size_t)g.rowBytes[i] * g.rows[i];
	}
	for (uint32_t i = g.planes; i < kMaxFramePlanes; i++)
		info.offset[i] = info.linesize[i] = 0;
	return true;
}

bool frameCopyFits(const FrameCopyInfo &info, size_t slotSize, PlaneGeometry &g)
{
	if (!planeGeometry((RawFormat)info.format, info.width, info.height, g))
		return false;
	// The sum is 64-bit because a received offset and line size could wrap 32 bits. planeGeometry
	// refuses a height of 0, so rows - 1 cannot underflow.
	for (uint32_t i = 0; i < g.planes; i++) {
		if (info.linesize[i] < g.rowBytes[i])
			return false;
		/* The last row needs only its pixels, not a whole line. */
		const uint64_t end = (uint64_t)info.offset[i] +
				     (uint64_t)info.linesize[i] * (g.rows[i] - 1) + g.rowBytes[i];
		if (end > slotSize)
			return false;
	}
	return true;
}
