/*
 * Derives the planes of a frame from its pixel format and size, then allocates or copies frames by
 * that description. Both video_frame_init and video_frame_copy go through layout_of and span_of,
 * so the rows copied match the rows allocated. A format without an entry has zero planes: init
 * leaves the frame empty and copy does nothing.
 */
#include "video-frame.h"

#include <array>
#include <cstring>

namespace
{

/* A plane's width or height: the frame's, half of it rounded up, or (widths
 * only) the frame's made even. */
enum class span : uint8_t { full, half, even };

struct plane_spec {
	span width;
	span height;
	uint32_t bytes; /* per sample */
};

struct format_layout {
	size_t count = 0;
	std::array<plane_spec, 4> planes{};
};

constexpr plane_spec luma{span::full, span::full, 1};
constexpr plane_spec luma16{span::full, span::full, 2};

format_layout layout_of(enum video_format format)
{
	using s = span;
	switch (format) {
	case VIDEO_FORMAT_I420:
		return {3, {luma, {s::half, s::half, 1}, {s::half, s::half, 1}}};
	case VIDEO_FORMAT_NV12:
		// The second plane interleaves two half-width chroma channels, so its byte width is the
		// luma width made even: a width of 5 gives 3 pairs, 6 bytes.
		return {2, {luma, {s::even, s::half, 1}}};
	case VIDEO_FORMAT_YVYU:
	case VIDEO_FORMAT_YUY2:
	case VIDEO_FORMAT_UYVY:
		// Two neighbouring pixels share four bytes, so an odd width is padded to a whole pair: 5
		// pixels take 6 * 2 = 12 bytes.
		return {1, {plane_spec{s::even, s::full, 2}}};
	case VIDEO_FORMAT_RGBA:
	case VIDEO_FORMAT_BGRA:
	case VIDEO_FORMAT_BGRX:
	case VIDEO_FORMAT_AYUV:
		return {1, {plane_spec{s::full, s::full, 4}}};
	case VIDEO_FORMAT_Y800:
		return {1, {luma}};
	case VIDEO_FORMAT_I444:
		return {3, {luma, luma, luma}};
	case VIDEO_FORMAT_BGR3:
		return {1, {plane_spec{s::full, s::full, 3}}};
	case VIDEO_FORMAT_I422:
		return {3, {luma, {s::half, s::full, 1}, {s::half, s::full, 1}}};
	case VIDEO_FORMAT_I40A:
		return {4, {luma, {s::half, s::half, 1}, {s::half, s::half, 1}, luma}};
	case VIDEO_FORMAT_I42A:
		return {4, {luma, {s::half, s::full, 1}, {s::half, s::full, 1}, luma}};
	case VIDEO_FORMAT_YUVA:
		return {4, {luma, luma, luma, luma}};
	case VIDEO_FORMAT_I010:
		return {3, {luma16, {s::half, s::half, 2}, {s::half, s::half, 2}}};
	case VIDEO_FORMAT_P010:
		return {2, {luma16, {s::even, s::half, 2}}};
	case VIDEO_FORMAT_I210:
		return {3, {luma16, {s::half, s::full, 2}, {s::half, s::full, 2}}};
	case VIDEO_FORMAT_I412:
		return {3, {luma16, luma16, luma16}};
	case VIDEO_FORMAT_YA2L:
		return {4, {luma16, luma16, luma16, luma16}};
	case VIDEO_FORMAT_NONE:
		break;
	}
	return {};
}

size_t span_of(span kind, uint32_t size)
{
	const size_t half = ((size_t)size + 1) / 2;
	switch (kind) {
	case span::half:
		return half;
	case span::even:
		return half * 2;
	case span::full:
		break;
	}
	return size;
}

size_t align_up(size_t value, size_t alignment)
{
	return (value + alignment - 1) / alignment * alignment;
}

} // namespace

void video_frame_init(struct video_frame *frame, enum video_format format, uint32_t width,
		      uint32_t height)
{
	if (!frame)
		return;

	// Done before the format lookup, so an unknown format leaves null planes. Planes the frame
	// already held are forgotten, not freed.
	memset(frame, 0, sizeof(*frame));

	const format_layout l = layout_of(format);
	if (!l.count)
		return;

	const size_t alignment = (size_t)base_get_alignment();
	std::array<size_t, 4> offset{};
	std::array<uint32_t, 4> linesize{};
	size_t total = 0;
	// Only plane starts are aligned; rows are packed. I420 at 5x3 with an alignment of 32: luma is
	// 15 bytes at offset 0, the chroma planes are 3 * 2 = 6 bytes at offsets 32 and 64, and the
	// total of 70 rounds up to 96.
	for (size_t i = 0; i < l.count; i++) {
		const plane_spec &p = l.planes[i];
		linesize[i] = (uint32_t)(span_of(p.width, width) * p.bytes);
		offset[i] = align_up(total, alignment);
		total = offset[i] + linesize[i] * span_of(p.height, height);
	}
	total = align_up(total, alignment);

	auto *base = static_cast<uint8_t *>(bmalloc(total));
	memset(base, 0, total);
	for (size_t i = 0; i < l.count; i++) {
		frame->data[i] = base + offset[i];
		frame->linesize[i] = linesize[i];
	}
}

void video_frame_copy(struct video_frame *dst, const struct video_frame *src,
		      enum video_format format, uint32_t height)
{
	if (!dst || !src)
		return;

	/* Half-height planes have (height + 1) / 2 rows, so an odd height keeps
	 * its last chroma row. */
	const format_layout l = layout_of(format);
	for (size_t i = 0; i < l.count; i++) {
		const size_t rows = span_of(l.planes[i].height, height);
		if (!dst->data[i] || !src->data[i])
			continue;

		const size_t src_line = src->linesize[i], dst_line = dst->linesize[i];
		// Equal strides let the whole plane go in one call, row padding included.
		if (src_line == dst_line) {
			memcpy(dst->data[i], src->data[i], src_line * rows);
			continue;
		}

		/* Differing strides: never write past a destination row. */
		const size_t bytes = src_line < dst_line ? src_line : dst_line;
		for (size_t y = 0; y < rows; y++)
			memcpy(dst->data[i] + y * dst_line, src->data[i] + y * src_line, bytes);
	}
}
