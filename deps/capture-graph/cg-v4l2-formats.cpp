/*
 * Lists what an open V4L2 node can deliver and translates it into the terms of the capture
 * interface. CgReadNodeCaps walks the format, size and interval ioctls in nested loops and keeps
 * just the formats found in one static table; the caps it returns point into that table. A cap's
 * row can then be passed to CgNodeMediaType and CgLayoutOf, which work from their arguments alone
 * and keep no state. Listed caps have positive intervals in 100 ns units, which CgNodeCapsRecord
 * needs because it divides by them.
 */
#include "cg-v4l2-formats.hpp"

#include <algorithm>
#include <cstring>
#include <linux/videodev2.h>

namespace
{

// The array has five elements because a four-letter literal carries its ending NUL; a code of
// another length does not compile.
constexpr GUID fourccType(const char (&s)[5])
{
	return CgFourCCSubtype(CgMakeFourCC(s[0], s[1], s[2], s[3]));
}
constexpr uint32_t fcc(const char (&s)[5])
{
	return CgMakeFourCC(s[0], s[1], s[2], s[3]);
}

// Several V4L2 formats may share one fourcc, as NV12 and NV12M do, so CgLayoutOf tells those apart
// by `v4l2`. RGB rows have fourcc 0, the biCompression value of plain RGB. `bits` is the average
// per pixel over all planes: NV12 has 8 for luma and 4 for chroma, so 12. Compressed rows have 0,
// which makes the sizes and bit rates computed from them 0.
const CgPixelRow pixelRows[] = {
    {V4L2_PIX_FMT_YUYV, fcc("YUY2"), fourccType("YUY2"), 16, false, false},
    {V4L2_PIX_FMT_UYVY, fcc("UYVY"), fourccType("UYVY"), 16, false, false},
    {V4L2_PIX_FMT_YVYU, fcc("YVYU"), fourccType("YVYU"), 16, false, false},
    {V4L2_PIX_FMT_NV12, fcc("NV12"), fourccType("NV12"), 12, false, false},
    {V4L2_PIX_FMT_YUV420, fcc("I420"), fourccType("I420"), 12, false, false},
    {V4L2_PIX_FMT_YVU420, fcc("YV12"), fourccType("YV12"), 12, false, false},
    {V4L2_PIX_FMT_GREY, fcc("Y800"), fourccType("Y800"), 8, false, false},
    {V4L2_PIX_FMT_P010, fcc("P010"), fourccType("P010"), 24, false, false},
    /* the same pictures with a buffer per plane (multi-planar nodes) */
    {V4L2_PIX_FMT_NV12M, fcc("NV12"), fourccType("NV12"), 12, false, false},
    {V4L2_PIX_FMT_YUV420M, fcc("I420"), fourccType("I420"), 12, false, false},
    {V4L2_PIX_FMT_YVU420M, fcc("YV12"), fourccType("YV12"), 12, false, false},
    {V4L2_PIX_FMT_XBGR32, 0, MEDIASUBTYPE_RGB32, 32, true, false},
    {V4L2_PIX_FMT_BGR32, 0, MEDIASUBTYPE_RGB32, 32, true, false},
    {V4L2_PIX_FMT_ABGR32, 0, MEDIASUBTYPE_ARGB32, 32, true, false},
    {V4L2_PIX_FMT_MJPEG, fcc("MJPG"), fourccType("MJPG"), 0, false, true},
    {V4L2_PIX_FMT_JPEG, fcc("MJPG"), fourccType("MJPG"), 0, false, true},
    {V4L2_PIX_FMT_H264, fcc("H264"), fourccType("H264"), 0, false, true},
    {V4L2_PIX_FMT_HEVC, fcc("HEVC"), fourccType("HEVC"), 0, false, true},
};

/* Bounds on what a driver may list, so that one that never ends its lists
 * cannot hold the enumeration. */
constexpr uint32_t maxFormats = 64;
constexpr uint32_t maxSizes = 256;
constexpr uint32_t maxIntervals = 64;
// Shared by all formats of a node: once the list is this long the size and interval loops stop,
// though the format loop still runs to its own end.
constexpr size_t maxCaps = 4096;
// Keeps sizes well inside int; a picture of 32 bits a pixel at 16384 x 16384 takes 2^30 bytes,
// which fits a uint32_t.
constexpr uint32_t maxDimension = 16384;

bool sane(uint32_t w, uint32_t h)
{
	return w > 0 && h > 0 && w <= maxDimension && h <= maxDimension;
}

/* The intervals offered at one size, appended as caps over `size`. */
void readIntervals(CgV4l2Port &port, int fd, uint32_t pixelformat, uint32_t w, uint32_t h,
		   CgNodeCap size, std::vector<CgNodeCap> &caps)
{
	for (uint32_t i = 0; i < maxIntervals && caps.size() < maxCaps; i++) {
		v4l2_frmivalenum ival{};
		ival.index = i;
		ival.pixel_format = pixelformat;
		ival.width = w;
		ival.height = h;
		if (port.ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &ival) != 0)
			return;
		CgNodeCap cap = size;
		if (ival.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
			cap.minInterval = cap.maxInterval =
			    CgIntervalOf(ival.discrete.numerator, ival.discrete.denominator);
			// A fraction without value, or one that rounds down to 0, is dropped here because
			// CgNodeCapsRecord divides by the interval.
			if (cap.minInterval > 0)
				caps.push_back(cap);
			continue;
		}
		cap.minInterval =
		    CgIntervalOf(ival.stepwise.min.numerator, ival.stepwise.min.denominator);
		cap.maxInterval =
		    CgIntervalOf(ival.stepwise.max.numerator, ival.stepwise.max.denominator);
		if (cap.minInterval > 0 && cap.maxInterval >= cap.minInterval)
			caps.push_back(cap);
		return; /* a range is the only entry */
	}
}

} // namespace

const CgPixelRow *CgPixelRowOf(uint32_t v4l2)
{
	for (auto &row : pixelRows)
		if (row.v4l2 == v4l2)
			return &row;
	return nullptr;
}

int64_t CgIntervalOf(uint32_t numerator, uint32_t denominator)
{
	if (numerator == 0 || denominator == 0)
		return 0;
	// Widened before multiplying, as a numerator of 430 would already overflow 32 bits. The
	// division rounds down: 1/30 gives 333333 and 1001/30000 gives 333666.
	return (int64_t)numerator * 10000000 / denominator;
}

// A failed ioctl ends the list it was walking, as V4L2 reports the end of an enumeration by an
// error. A size for which no usable interval is listed yields no cap.
std::vector<CgNodeCap> CgReadNodeCaps(CgV4l2Port &port, int fd, uint32_t bufType)
{
	std::vector<CgNodeCap> caps;
	for (uint32_t f = 0; f < maxFormats; f++) {
		v4l2_fmtdesc desc{};
		desc.index = f;
		desc.type = bufType;
		if (port.ioctl(fd, VIDIOC_ENUM_FMT, &desc) != 0)
			break;
		const CgPixelRow *row = CgPixelRowOf(desc.pixelformat);
		if (!row)
			continue;
		for (uint32_t s = 0; s < maxSizes && caps.size() < maxCaps; s++) {
			v4l2_frmsizeenum size{};
			size.index = s;
			size.pixel_format = desc.pixelformat;
			if (port.ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) != 0)
				break;
			CgNodeCap cap;
			cap.row = row;
			if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
				if (!sane(size.discrete.width, size.discrete.height))
					continue;
				cap.minW = cap.maxW = (int)size.discrete.width;
				cap.minH = cap.maxH = (int)size.discrete.height;
				readIntervals(port, fd, desc.pixelformat, size.discrete.width,
					      size.discrete.height, cap, caps);
				continue;
			}
			const auto &sw = size.stepwise;
			if (!sane(sw.min_width, sw.min_height) ||
			    !sane(sw.max_width, sw.max_height) || sw.max_width < sw.min_width ||
			    sw.max_height < sw.min_height)
				break;
			cap.minW = (int)sw.min_width;
			cap.minH = (int)sw.min_height;
			cap.maxW = (int)sw.max_width;
			cap.maxH = (int)sw.max_height;
			// A step of 0, or one above maxDimension, becomes 1, so the granularity is at least 1.
			cap.stepW = sw.step_width > 1 && sw.step_width <= maxDimension
					? (int)sw.step_width
					: 1;
			cap.stepH = sw.step_height > 1 && sw.step_height <= maxDimension
					? (int)sw.step_height
					: 1;
			// Intervals are asked for at one size, the largest, and the answer stands for the
			// whole range.
			readIntervals(port, fd, desc.pixelformat, sw.max_width, sw.max_height, cap,
				      caps);
			break; /* a range is the only entry */
		}
	}
	return caps;
}

CgFrameLayout CgLayoutOf(const CgPixelRow &row, uint32_t width, uint32_t height,
			 const uint32_t *strides, unsigned strideCount)
{
	CgFrameLayout layout;
	if (row.compressed)
		return layout;
	// Rounded up so that an odd edge keeps its chroma sample: NV12 at 5 x 3 has 3 luma rows of 5
	// bytes and 2 chroma rows of 3 * 2 = 6.
	const uint32_t halfW = (width + 1) / 2, halfH = (height + 1) / 2;
	const bool ownBuffers = row.v4l2 == V4L2_PIX_FMT_NV12M ||
				row.v4l2 == V4L2_PIX_FMT_YUV420M ||
				row.v4l2 == V4L2_PIX_FMT_YVU420M;
	CgPlaneLayout *p = layout.planes;
	switch (row.fourcc) {
	case fcc("NV12"):
		p[0] = {0, 0, height, width, 0};
		p[1] = {0, 0, halfH, halfW * 2, 0};
		layout.planeCount = 2;
		break;
	case fcc("P010"):
		p[0] = {0, 0, height, width * 2, 0};
		p[1] = {0, 0, halfH, halfW * 4, 0};
		layout.planeCount = 2;
		break;
	case fcc("I420"):
	case fcc("YV12"):
		p[0] = {0, 0, height, width, 0};
		p[1] = p[2] = {0, 0, halfH, halfW, 0};
		layout.planeCount = 3;
		break;
	default:
		p[0] = {0, 0, height, width * (row.bits / 8), 0};
		layout.planeCount = 1;
		break;
	}
	const uint32_t lumaStride = strideCount > 0 ? strides[0] : 0;
	size_t offset = 0;
	for (unsigned i = 0; i < layout.planeCount; i++) {
		uint32_t stride = 0;
		if (ownBuffers) {
			p[i].memPlane = i;
			stride = i < strideCount ? strides[i] : 0;
		} else {
			/* one buffer: the chroma rows follow the luma's stride
			 * (halved for the separate U and V planes) */
			stride = i == 0 || layout.planeCount == 2 ? lumaStride : lumaStride / 2;
			p[i].offset = offset;
		}
		p[i].stride = std::max(stride, p[i].rowBytes);
		// Offsets advance by stride, packedSize by rowBytes. NV12 at 1280 x 720 with a stride of
		// 1536 puts the chroma at 1536 * 720 = 1105920, while the sample takes 1280 * 720 + 1280 *
		// 360 = 1382400 bytes.
		offset += (size_t)p[i].stride * p[i].rows;
		layout.packedSize += (size_t)p[i].rowBytes * p[i].rows;
		if (p[i].stride != p[i].rowBytes)
			layout.packed = false;
	}
	layout.memPlanes = ownBuffers ? layout.planeCount : 1;
	// Planes in separate buffers have to be gathered into one sample even when no row is padded.
	if (ownBuffers)
		layout.packed = false;
	return layout;
}

AM_MEDIA_TYPE *CgNodeMediaType(const CgPixelRow &row, int width, int height, int64_t interval)
{
	auto *mt = static_cast<AM_MEDIA_TYPE *>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
	auto *vih = static_cast<VIDEOINFOHEADER *>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
	// Either allocation may have failed alone; CoTaskMemFree accepts null, so both can be freed
	// without asking which.
	if (!mt || !vih) {
		CoTaskMemFree(mt);
		CoTaskMemFree(vih);
		return nullptr;
	}
	memset(mt, 0, sizeof(*mt));
	memset(vih, 0, sizeof(*vih));
	// The sign the caller gave is dropped; the one written below depends on row.rgb alone.
	const int absHeight = height < 0 ? -height : height;
	// 640 x 480 in YUY2 gives 640 * 480 * 16 / 8 = 614400 bytes.
	const uint32_t imageSize = (uint32_t)((uint64_t)width * absHeight * row.bits / 8);
	vih->rcSource = vih->rcTarget = RECT{0, 0, width, absHeight};
	vih->AvgTimePerFrame = interval;
	vih->dwBitRate =
	    interval > 0 ? (DWORD)((uint64_t)imageSize * 8 * 10000000 / (uint64_t)interval) : 0;
	BITMAPINFOHEADER &bmih = vih->bmiHeader;
	bmih.biSize = sizeof(BITMAPINFOHEADER);
	bmih.biWidth = width;
	/* V4L2 delivers rows top-down */
	bmih.biHeight = row.rgb ? -absHeight : absHeight;
	bmih.biPlanes = 1;
	bmih.biBitCount = row.bits;
	bmih.biCompression = row.fourcc;
	bmih.biSizeImage = imageSize;
	mt->majortype = MEDIATYPE_Video;
	mt->subtype = row.subtype;
	mt->formattype = FORMAT_VideoInfo;
	mt->bFixedSizeSamples = row.compressed ? 0 : 1;
	mt->bTemporalCompression = row.compressed ? 1 : 0;
	mt->lSampleSize = imageSize;
	mt->cbFormat = sizeof(VIDEOINFOHEADER);
	// The type now holds the block, so whoever frees the type must free pbFormat as well.
	mt->pbFormat = reinterpret_cast<BYTE *>(vih);
	return mt;
}

void CgNodeCapsRecord(const CgNodeCap &cap, VIDEO_STREAM_CONFIG_CAPS &vscc)
{
	memset(&vscc, 0, sizeof(vscc));
	vscc.guid = FORMAT_VideoInfo;
	vscc.InputSize = SIZE{cap.maxW, cap.maxH};
	vscc.MinCroppingSize = vscc.MinOutputSize = SIZE{cap.minW, cap.minH};
	vscc.MaxCroppingSize = vscc.MaxOutputSize = SIZE{cap.maxW, cap.maxH};
	vscc.CropGranularityX = vscc.OutputGranularityX = cap.stepW;
	vscc.CropGranularityY = vscc.OutputGranularityY = cap.stepH;
	vscc.MinFrameInterval = cap.minInterval;
	vscc.MaxFrameInterval = cap.maxInterval;
	const uint64_t maxBits = (uint64_t)cap.maxW * cap.maxH * cap.row->bits;
	const uint64_t minBits = (uint64_t)cap.minW * cap.minH * cap.row->bits;
	// The highest rate pairs the largest size with the shortest interval, the lowest the smallest
	// size with the longest. Both are capped to fit: 3840 x 2160 at 16 bits and an interval of
	// 333333 needs about 3.98 billion bits a second and is recorded as INT32_MAX.
	vscc.MaxBitsPerSecond =
	    (LONG)std::min<uint64_t>(maxBits * 10000000 / (uint64_t)cap.minInterval, INT32_MAX);
	vscc.MinBitsPerSecond =
	    (LONG)std::min<uint64_t>(minBits * 10000000 / (uint64_t)cap.maxInterval, INT32_MAX);
}
