#pragma once
/* What a V4L2 node offers, in the terms of the capture interface: its
 * formats, sizes and intervals read through the port (all of it the
 * driver's word, so bounded and checked) and the media types for them. */

#include "cg-v4l2-port.h"

#include <vector>

struct CgPixelRow {
	uint32_t v4l2;
	uint32_t fourcc;
	GUID subtype;
	WORD bits;
	bool rgb;
	bool compressed;
};

/* The row of a V4L2 pixel format we carry, or null. */
const CgPixelRow *CgPixelRowOf(uint32_t v4l2);

/* One capability: a format over a size range at an interval range. */
struct CgNodeCap {
	const CgPixelRow *row = nullptr;
	int minW = 0, minH = 0, maxW = 0, maxH = 0;
	int stepW = 1, stepH = 1;
	int64_t minInterval = 0, maxInterval = 0;
};

/* Every capability of the open node, listed for buffers of `bufType`
 * (single- or multi-planar capture). */
std::vector<CgNodeCap> CgReadNodeCaps(CgV4l2Port &port, int fd, uint32_t bufType);

/* Where one plane of a raw picture lies in the driver's buffers: `rows`
 * rows of `rowBytes` bytes, `stride` apart, from `offset` in memory plane
 * `memPlane`. Samples carry the planes packed, one after the other. */
struct CgPlaneLayout {
	unsigned memPlane = 0;
	size_t offset = 0;
	uint32_t rows = 0;
	uint32_t rowBytes = 0;
	uint32_t stride = 0;
};

struct CgFrameLayout {
	CgPlaneLayout planes[3];
	unsigned planeCount = 0; /* 0: compressed, passed as the driver fills it */
	unsigned memPlanes = 1;  /* buffers per frame (multi-planar formats) */
	size_t packedSize = 0;   /* the bytes of a sample */
	bool packed = true;      /* the driver's layout is the sample's: no copy */
};

/* The layout of `row` at a size, from the strides the driver reports per
 * memory plane (`strides[i]`, 0 or too small: rows without padding). */
CgFrameLayout CgLayoutOf(const CgPixelRow &row, uint32_t width, uint32_t height,
			 const uint32_t *strides, unsigned strideCount);

/* A CoTaskMemAlloc'd type with its block; RGB has a negative height. */
AM_MEDIA_TYPE *CgNodeMediaType(const CgPixelRow &row, int width, int height, int64_t interval);
void CgNodeCapsRecord(const CgNodeCap &cap, VIDEO_STREAM_CONFIG_CAPS &vscc);

/* 100-ns units of a V4L2 time per frame; 0 for a fraction without value. */
int64_t CgIntervalOf(uint32_t numerator, uint32_t denominator);
