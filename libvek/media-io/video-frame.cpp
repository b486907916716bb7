#include "video-frame.h"

#include <array>
#include <cstring>

namespace
{

struct plane_layout {
	size_t count = 0;
	std::array<size_t, MAX_AV_PLANES> size{};
	std::array<uint32_t, MAX_AV_PLANES> linesize{};

	void add(size_t bytes, uint32_t line)
	{
		size[count] = bytes;
		linesize[count] = line;
		count++;
	}
};

plane_layout layout_for(enum video_format format, uint32_t width, uint32_t height)
{
	const size_t w = width, h = height;
	const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
	const size_t we = cw * 2;
	plane_layout l;

	switch (format) {
	case VIDEO_FORMAT_NONE:
		break;
	case VIDEO_FORMAT_I420:
		l.add(w * h, (uint32_t)w);
		l.add(cw * ch, (uint32_t)cw);
		l.add(cw * ch, (uint32_t)cw);
		break;
	case VIDEO_FORMAT_NV12:
		l.add(w * h, (uint32_t)w);
		l.add(we * ch, (uint32_t)we);
		break;
	case VIDEO_FORMAT_YVYU:
	case VIDEO_FORMAT_YUY2:
	case VIDEO_FORMAT_UYVY:
		l.add(2 * we * h, (uint32_t)(2 * we));
		break;
	case VIDEO_FORMAT_RGBA:
	case VIDEO_FORMAT_BGRA:
	case VIDEO_FORMAT_BGRX:
	case VIDEO_FORMAT_AYUV:
		l.add(4 * w * h, (uint32_t)(4 * w));
		break;
	case VIDEO_FORMAT_Y800:
		l.add(w * h, (uint32_t)w);
		break;
	case VIDEO_FORMAT_I444:
		for (int i = 0; i < 3; i++)
			l.add(w * h, (uint32_t)w);
		break;
	case VIDEO_FORMAT_BGR3:
		l.add(3 * w * h, (uint32_t)(3 * w));
		break;
	case VIDEO_FORMAT_I422:
		l.add(w * h, (uint32_t)w);
		l.add(cw * h, (uint32_t)cw);
		l.add(cw * h, (uint32_t)cw);
		break;
	case VIDEO_FORMAT_I40A:
		l.add(w * h, (uint32_t)w);
		l.add(cw * ch, (uint32_t)cw);
		l.add(cw * ch, (uint32_t)cw);
		l.add(w * h, (uint32_t)w);
		break;
	case VIDEO_FORMAT_I42A:
		l.add(w * h, (uint32_t)w);
		l.add(cw * h, (uint32_t)cw);
		l.add(cw * h, (uint32_t)cw);
		l.add(w * h, (uint32_t)w);
		break;
	case VIDEO_FORMAT_YUVA:
		for (int i = 0; i < 4; i++)
			l.add(w * h, (uint32_t)w);
		break;
	case VIDEO_FORMAT_I010:
		l.add(2 * w * h, (uint32_t)(2 * w));
		l.add(2 * cw * ch, (uint32_t)(2 * cw));
		l.add(2 * cw * ch, (uint32_t)(2 * cw));
		break;
	case VIDEO_FORMAT_P010:
		l.add(2 * w * h, (uint32_t)(2 * w));
		l.add(2 * we * ch, (uint32_t)(2 * we));
		break;
	case VIDEO_FORMAT_I210:
		l.add(2 * w * h, (uint32_t)(2 * w));
		l.add(2 * cw * h, (uint32_t)(2 * cw));
		l.add(2 * cw * h, (uint32_t)(2 * cw));
		break;
	case VIDEO_FORMAT_I412:
		for (int i = 0; i < 3; i++)
			l.add(2 * w * h, (uint32_t)(2 * w));
		break;
	case VIDEO_FORMAT_YA2L:
		for (int i = 0; i < 4; i++)
			l.add(2 * w * h, (uint32_t)(2 * w));
		break;
	}
	return l;
}

size_t align_up(size_t value, size_t alignment)
{
	return (value + alignment - 1) / alignment * alignment;
}

/* Rows of each plane: chroma of the 4:2:0 formats has (height + 1) / 2
 * rows, so an odd height keeps its last chroma row. */
size_t plane_rows(enum video_format format, size_t plane, uint32_t height)
{
	const uint32_t half = (height + 1) / 2;
	switch (format) {
	case VIDEO_FORMAT_I420:
	case VIDEO_FORMAT_I010:
		return plane < 3 ? (plane == 0 ? height : half) : 0;
	case VIDEO_FORMAT_NV12:
	case VIDEO_FORMAT_P010:
		return plane < 2 ? (plane == 0 ? height : half) : 0;
	case VIDEO_FORMAT_I444:
	case VIDEO_FORMAT_I422:
	case VIDEO_FORMAT_I210:
	case VIDEO_FORMAT_I412:
		return plane < 3 ? height : 0;
	case VIDEO_FORMAT_I40A:
		return plane < 4 ? ((plane == 1 || plane == 2) ? half : height) : 0;
	case VIDEO_FORMAT_I42A:
	case VIDEO_FORMAT_YUVA:
	case VIDEO_FORMAT_YA2L:
		return plane < 4 ? height : 0;
	case VIDEO_FORMAT_YVYU:
	case VIDEO_FORMAT_YUY2:
	case VIDEO_FORMAT_UYVY:
	case VIDEO_FORMAT_RGBA:
	case VIDEO_FORMAT_BGRA:
	case VIDEO_FORMAT_BGRX:
	case VIDEO_FORMAT_Y800:
	case VIDEO_FORMAT_BGR3:
	case VIDEO_FORMAT_AYUV:
		return plane == 0 ? height : 0;
	case VIDEO_FORMAT_NONE:
		break;
	}
	return 0;
}

} // namespace

void video_frame_init(struct video_frame *frame, enum video_format format, uint32_t width,
		      uint32_t height)
{
	if (!frame)
		return;

	memset(frame, 0, sizeof(*frame));

	const plane_layout l = layout_for(format, width, height);
	if (!l.count)
		return;

	const size_t alignment = (size_t)base_get_alignment();
	std::array<size_t, MAX_AV_PLANES> offset{};
	size_t total = 0;
	for (size_t i = 0; i < l.count; i++) {
		offset[i] = align_up(total, alignment);
		total = offset[i] + l.size[i];
	}
	total = align_up(total, alignment);

	auto *base = static_cast<uint8_t *>(bmalloc(total));
	memset(base, 0, total);
	for (size_t i = 0; i < l.count; i++) {
		frame->data[i] = base + offset[i];
		frame->linesize[i] = l.linesize[i];
	}
}

void video_frame_copy(struct video_frame *dst, const struct video_frame *src,
		      enum video_format format, uint32_t height)
{
	if (!dst || !src)
		return;

	for (size_t i = 0; i < MAX_AV_PLANES; i++) {
		const size_t rows = plane_rows(format, i, height);
		if (!rows || !dst->data[i] || !src->data[i])
			continue;

		const size_t src_line = src->linesize[i], dst_line = dst->linesize[i];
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
