/* Pixels of the simulated cards: drawing the wire's picture in a pixel
 * format and the frame converter. Colours are Rec. 709 in partial range. */

#include "sdix-sim-internal.hpp"

#include <algorithm>
#include <cmath>

namespace sdix_sim
{
namespace
{

// Turns a Signal into the bytes of a frame, and copies one frame into another of a different pixel
// format. Both paths go through Row422: draw_signal() fills a row from the signal and encodes it,
// while convert_frame() decodes a source row and encodes it again. A further pixel format would
// therefore need its branch in encode_row(), decode_row() and row_bytes(), and a place in known().
// The row buffer is reused from line to line, and no state outlives a call.
struct Yuv {
	uint8_t y, cb, cr;
};

uint8_t clamp8(double v)
{
	return (uint8_t)std::clamp((int)std::lround(v), 0, 255);
}

// Stretches partial range to full range, so Y 16 becomes 0 and Y 235 becomes 255; results beyond 0
// to 255 are clamped. Alpha is written as opaque.
void to_bgra(const Yuv &c, uint8_t *out)
{
	const double y = (c.y - 16) * 255.0 / 219.0;
	const double cb = (c.cb - 128) * 255.0 / 224.0;
	const double cr = (c.cr - 128) * 255.0 / 224.0;
	out[2] = clamp8(y + 1.5748 * cr);
	out[1] = clamp8(y - 0.1873 * cb - 0.4681 * cr);
	out[0] = clamp8(y + 1.8556 * cb);
	out[3] = 255;
}

// The inverse of to_bgra(), with alpha ignored. Pure red (R 255, G and B 0) has y = 54.2 and gives
// Y 63, Cb 102, Cr 240.
Yuv from_bgra(const uint8_t *p)
{
	const double r = p[2], g = p[1], b = p[0];
	const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
	return {clamp8(16 + y * 219.0 / 255.0), clamp8(128 + (b - y) / 1.8556 * 224.0 / 255.0),
		clamp8(128 + (r - y) / 1.5748 * 224.0 / 255.0)};
}

/* A row as 8-bit 4:2:2: Y per pixel, Cb and Cr per pixel pair. */
struct Row422 {
	std::vector<uint8_t> y, cb, cr;
	// The chroma count is rounded up, so a width of 5 has 3 chroma samples and at(4) still finds
	// one.
	explicit Row422(long width) : y(width), cb((width + 1) / 2), cr((width + 1) / 2) {}
	Yuv at(long x) const { return {y[x], cb[x / 2], cr[x / 2]}; }
};

// ORs the value in, so the row must be zero beforehand. Index 4 lands in word 1, shifted by 10
// bits.
void v210_put(uint8_t *row, long index, uint16_t value)
{
	/* Three 10-bit components to a little-endian 32-bit word. */
	uint32_t *word = reinterpret_cast<uint32_t *>(row) + index / 3;
	*word |= (uint32_t)(value & 0x3ff) << (10 * (index % 3));
}

uint16_t v210_get(const uint8_t *row, long index)
{
	const uint32_t *word = reinterpret_cast<const uint32_t *>(row) + index / 3;
	return (uint16_t)((*word >> (10 * (index % 3))) & 0x3ff);
}

/* Components of a v210 row in order: Cb Y Cr Y per pixel pair. */
void encode_row(const Row422 &r, BMDPixelFormat format, long width, uint8_t *out)
{
	if (format == bmdFormat8BitYUV) {
		for (long x = 0; x < width; x += 2) {
			uint8_t *p = out + x * 2;
			p[0] = r.cb[x / 2];
			p[1] = r.y[x];
			p[2] = r.cr[x / 2];
			// With an odd width the last pixel has no partner, so its luma is repeated to fill the
			// group.
			p[3] = x + 1 < width ? r.y[x + 1] : r.y[x];
		}
	} else if (format == bmdFormat10BitYUV) {
		long i = 0;
		for (long x = 0; x < width; x += 2) {
			// Eight bits become ten by a shift: Y 235 is stored as 940.
			v210_put(out, i++, (uint16_t)(r.cb[x / 2] << 2));
			v210_put(out, i++, (uint16_t)(r.y[x] << 2));
			v210_put(out, i++, (uint16_t)(r.cr[x / 2] << 2));
			v210_put(out, i++, (uint16_t)((x + 1 < width ? r.y[x + 1] : r.y[x]) << 2));
		}
	} else {
		for (long x = 0; x < width; x++)
			to_bgra(r.at(x), out + x * 4);
	}
}

void decode_row(const uint8_t *in, BMDPixelFormat format, long width, Row422 &r)
{
	if (format == bmdFormat8BitYUV) {
		for (long x = 0; x < width; x += 2) {
			const uint8_t *p = in + x * 2;
			r.cb[x / 2] = p[0];
			r.y[x] = p[1];
			r.cr[x / 2] = p[2];
			if (x + 1 < width)
				r.y[x + 1] = p[3];
		}
	} else if (format == bmdFormat10BitYUV) {
		long i = 0;
		for (long x = 0; x < width; x += 2) {
			r.cb[x / 2] = (uint8_t)(v210_get(in, i++) >> 2);
			r.y[x] = (uint8_t)(v210_get(in, i++) >> 2);
			r.cr[x / 2] = (uint8_t)(v210_get(in, i++) >> 2);
			const uint8_t y1 = (uint8_t)(v210_get(in, i++) >> 2);
			if (x + 1 < width)
				r.y[x + 1] = y1;
		}
	} else {
		for (long x = 0; x < width; x++) {
			const Yuv c = from_bgra(in + x * 4);
			r.y[x] = c.y;
			// Chroma comes from the even pixel of each pair; the two are not averaged.
			if (x % 2 == 0) {
				r.cb[x / 2] = c.cb;
				r.cr[x / 2] = c.cr;
			}
		}
	}
}

bool known(BMDPixelFormat f)
{
	return f == bmdFormat8BitYUV || f == bmdFormat10BitYUV || f == bmdFormat8BitBGRA;
}

} // namespace

// The 10-bit format is padded to whole groups of 48 pixels in 128 bytes: 1280 pixels take 27
// groups, or 3456 bytes. 8-bit YUV rounds up to whole pixel pairs, so 5 pixels take 12 bytes.
long row_bytes(BMDPixelFormat format, long width)
{
	if (format == bmdFormat10BitYUV)
		return (width + 47) / 48 * 128;
	if (format == bmdFormat8BitBGRA)
		return width * 4;
	return (width + 1) / 2 * 4;
}

Frame draw_signal(const Signal &signal, BMDPixelFormat format, long width, long height)
{
	Frame frame{width, height, row_bytes(format, width), format, {}};
	// v210_put() depends on these zeros.
	frame.bytes.assign((size_t)frame.rowBytes * height, 0);
	auto colour = [](const uint8_t *c) { return Yuv{c[0], c[1], c[2]}; };
	Row422 row(width);
	for (long y = 0; y < height; y++) {
		for (long x = 0; x < width; x++) {
			const bool top = y < height / 2;
			// The block wins over the top colour in the upper left corner; at 720x486 it is 180
			// pixels wide and 121 rows high.
			const bool block = y < height / 4 && x < width / 4;
			const Yuv c =
			    block ? colour(signal.block) : colour(top ? signal.top : signal.bottom);
			row.y[x] = c.y;
			if (x % 2 == 0) {
				row.cb[x / 2] = c.cb;
				row.cr[x / 2] = c.cr;
			}
		}
		encode_row(row, format, width, frame.bytes.data() + (size_t)y * frame.rowBytes);
	}
	return frame;
}

HRESULT convert_frame(IDeckLinkVideoFrame *src, IDeckLinkVideoFrame *dst)
{
	HRESULT forced;
	if (failing("ConvertFrame", &forced))
		return forced;
	if (!src || !dst)
		return E_INVALIDARG;
	const BMDPixelFormat from = src->GetPixelFormat(), to = dst->GetPixelFormat();
	const long width = src->GetWidth(), height = src->GetHeight();
	/* The converter writes 8-bit formats only, at the source's size. */
	if (!known(from) || (to != bmdFormat8BitYUV && to != bmdFormat8BitBGRA) ||
	    dst->GetWidth() != width || dst->GetHeight() != height)
		return E_FAIL;
	void *in = nullptr, *out = nullptr;
	if (FAILED(src->GetBytes(&in)) || FAILED(dst->GetBytes(&out)) || !in || !out)
		return E_FAIL;
	// A stride may be longer than the pixels need, but a shorter one would make the loop below run
	// past the buffer.
	if (src->GetRowBytes() < row_bytes(from, width) ||
	    dst->GetRowBytes() < row_bytes(to, width))
		return E_FAIL;
	// decode_row() rewrites the whole row, so nothing of one line carries over into the next.
	Row422 row(width);
	for (long y = 0; y < height; y++) {
		decode_row(static_cast<const uint8_t *>(in) + (size_t)y * src->GetRowBytes(), from,
			   width, row);
		encode_row(row, to, width,
			   static_cast<uint8_t *>(out) + (size_t)y * dst->GetRowBytes());
	}
	return S_OK;
}

} // namespace sdix_sim
