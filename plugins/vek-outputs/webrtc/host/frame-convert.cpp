/*
 * Turns one raw frame into 8-bit I420 by choosing a converter from the format number in the
 * frame's info. Plane addresses and line sizes are worked out once, then libyuv does the work,
 * except for P010, which has its own loop here. Nothing is checked against the buffer's size, so
 * the caller must have validated the offsets and line sizes first.
 */
#include "frame-convert.h"

#include <third_party/libyuv/include/libyuv/convert.h>

namespace
{

/* P010 keeps its 10 bits at the top of each 16-bit sample: the high byte is
 * the 8-bit value. */
void p010ToI420(const uint8_t *y, int strideY, const uint8_t *uv, int strideUV, int w, int h,
		uint8_t *dstY, int dY, uint8_t *dstU, int dU, uint8_t *dstV, int dV)
{
	for (int row = 0; row < h; row++) {
		// Strides count bytes, so the row address is computed before the cast to 16-bit samples.
		const uint16_t *src = (const uint16_t *)(y + (size_t)row * strideY);
		uint8_t *dst = dstY + (size_t)row * dY;
		// A 10-bit luma of 940 is stored as 940 << 6 = 60160, and 60160 >> 8 gives 235.
		for (int x = 0; x < w; x++)
			dst[x] = (uint8_t)(src[x] >> 8);
	}
	// Odd sizes round up: a width of 1919 needs 960 chroma samples.
	const int cw = (w + 1) / 2, ch = (h + 1) / 2;
	for (int row = 0; row < ch; row++) {
		const uint16_t *src = (const uint16_t *)(uv + (size_t)row * strideUV);
		uint8_t *u = dstU + (size_t)row * dU;
		uint8_t *v = dstV + (size_t)row * dV;
		for (int x = 0; x < cw; x++) {
			u[x] = (uint8_t)(src[2 * x] >> 8);
			v[x] = (uint8_t)(src[2 * x + 1] >> 8);
		}
	}
}

} // namespace

bool convertToI420(const FrameCopyInfo &info, const PlaneGeometry &g, const uint8_t *base,
		   uint8_t *dY, int sY, uint8_t *dU, int sU, uint8_t *dV, int sV)
{
	const int w = (int)info.width, h = (int)info.height;
	const uint8_t *p[kMaxFramePlanes];
	int ls[kMaxFramePlanes];
	for (uint32_t i = 0; i < kMaxFramePlanes; i++) {
		p[i] = i < g.planes ? base + info.offset[i] : nullptr;
		ls[i] = (int)info.linesize[i];
	}
	switch ((RawFormat)info.format) {
	case RawFormat::NV12:
		return libyuv::NV12ToI420(p[0], ls[0], p[1], ls[1], dY, sY, dU, sU, dV, sV, w, h) ==
		       0;
	case RawFormat::I420:
		return libyuv::I420Copy(p[0], ls[0], p[1], ls[1], p[2], ls[2], dY, sY, dU, sU, dV,
					sV, w, h) == 0;
	case RawFormat::I444:
		return libyuv::I444ToI420(p[0], ls[0], p[1], ls[1], p[2], ls[2], dY, sY, dU, sU, dV,
					  sV, w, h) == 0;
	case RawFormat::I010:
		/* 16-bit planes: strides in samples. */
		return libyuv::I010ToI420((const uint16_t *)p[0], ls[0] / 2, (const uint16_t *)p[1],
					  ls[1] / 2, (const uint16_t *)p[2], ls[2] / 2, dY, sY, dU,
					  sU, dV, sV, w, h) == 0;
	case RawFormat::P010:
		p010ToI420(p[0], ls[0], p[1], ls[1], w, h, dY, sY, dU, sU, dV, sV);
		return true;
	// libyuv names formats by the little-endian word, so bytes in B, G, R, A order are its ARGB.
	case RawFormat::BGRA:
		return libyuv::ARGBToI420(p[0], ls[0], dY, sY, dU, sU, dV, sV, w, h) == 0;
	case RawFormat::RGBA:
		return libyuv::ABGRToI420(p[0], ls[0], dY, sY, dU, sU, dV, sV, w, h) == 0;
	case RawFormat::None:
		break;
	}
	return false;
}
