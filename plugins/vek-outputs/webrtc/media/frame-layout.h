#pragma once
/* Plane geometry of the raw video formats the WebRTC outputs convert, and
 * the description of one frame copy as it travels to the helper: a block
 * of planes at offsets, each with its own line size and rows. Both sides of
 * the channel use it; the helper checks it against the slot it names. */

#include <cstddef>
#include <cstdint>

/* The formats the helper converts; any other raw format is dropped. */
enum class RawFormat : uint32_t { None = 0, NV12, I420, I444, I010, P010, BGRA, RGBA };

/* `video_format` value of the core (media-io/video-io.h) to ours. */
RawFormat rawFormatFromVideo(int video_format);

constexpr int kMaxFramePlanes = 3;

struct PlaneGeometry {
	uint32_t planes = 0;
	uint32_t rowBytes[kMaxFramePlanes] = {}; /* bytes of pixels in one row */
	uint32_t rows[kMaxFramePlanes] = {};
};

/* False for RawFormat::None, a size of 0 or one past 16384. */
bool planeGeometry(RawFormat format, uint32_t width, uint32_t height, PlaneGeometry &out);

/* One frame copy: planes packed in a block, line size = row bytes. */
struct FrameCopyInfo {
	int32_t slot = -1;
	uint32_t format = 0; /* RawFormat */
	uint32_t width = 0, height = 0;
	uint64_t timestamp = 0; /* ns */
	uint32_t offset[kMaxFramePlanes] = {};
	uint32_t linesize[kMaxFramePlanes] = {};
};

/* Bytes of a packed copy of a frame of that geometry. */
size_t packedSize(const PlaneGeometry &g);

/* Copies the source planes row by row, each with its own line size, into
 * `dst` (at least packedSize bytes) and fills offsets and line sizes. False
 * when a source plane is missing or its line size is below the row. */
bool packFrame(const PlaneGeometry &g, uint8_t *const src[], const uint32_t srcLinesize[],
	       uint8_t *dst, FrameCopyInfo &info);

/* The helper's check of a received description against the slot size:
 * known format, geometry as computed, every plane inside the slot. */
bool frameCopyFits(const FrameCopyInfo &info, size_t slotSize, PlaneGeometry &g);
