#pragma once
/* Frame formats as small codes, and the media types built from and read into
 * them. A media type's format block is CoTaskMemAlloc'd and belongs to the
 * media type. */

#include <capture-graph.h>

namespace DShow
{

enum class FormatCode : int32_t {
	Any = 0,
	Unknown = 1,
	/* 1xx RGB */
	ARGB = 100,
	XRGB = 101,
	/* 2xx planar YUV */
	I420 = 200,
	NV12 = 201,
	YV12 = 202,
	Y800 = 203,
	P010 = 204,
	/* 3xx packed YUV */
	YVYU = 300,
	YUY2 = 301,
	UYVY = 302,
	HDYC = 303,
	/* 4xx compressed */
	MJPEG = 400,
	H264 = 401,
	HEVC = 402,
};

enum class AudioFormatCode : int32_t {
	Any = 0,
	Unknown = 1,
	Pcm16Bit = 100,
	PcmFloat = 101,
	Aac = 200,
	Ac3 = 201,
	MpegAudio = 202,
};

/* The label shown for a code (the locale key for Any), or null. */
const char *FormatCodeLabel(FormatCode code);

/* False for anything but video; `code` is Unknown unless a rule matched. */
bool MediaTypeToFormatCode(const AM_MEDIA_TYPE &mt, FormatCode &code);

GUID FormatCodeSubtype(FormatCode code);
uint32_t FormatCodeFourCC(FormatCode code);
int FormatCodeBitsPerPixel(FormatCode code);
int FormatCodePlaneCount(FormatCode code);

/* Inside the media type's block (VideoInfo or VideoInfo2), or null. */
BITMAPINFOHEADER *MediaTypeBitmapHeader(const AM_MEDIA_TYPE &mt);

/* Inside a FORMAT_WaveFormatEx block that covers it up to the sample
 * width, or null. */
const WAVEFORMATEX *MediaTypeWaveFormat(const AM_MEDIA_TYPE &mt);

/* Replaces mt (its previous block is freed). `interval` is in 100 ns; one
 * of 0 or less gives dwBitRate 0. False when the block cannot be had. */
bool BuildRawVideoMediaType(AM_MEDIA_TYPE &mt, FormatCode code, int cx, int cy,
			    REFERENCE_TIME interval);

/* S_FALSE when either is missing. On E_OUTOFMEMORY dst has no block. */
HRESULT MediaTypeCopy(AM_MEDIA_TYPE *dst, const AM_MEDIA_TYPE *src);
void MediaTypeFree(AM_MEDIA_TYPE &mt);
/* For a type CoTaskMemAlloc'd itself (from an enumerator or GetStreamCaps). */
void MediaTypeDelete(AM_MEDIA_TYPE *mt);
/* A CoTaskMemAlloc'd copy with its own block, or null; MediaTypeDelete
 * frees it. */
AM_MEDIA_TYPE *MediaTypeClone(const AM_MEDIA_TYPE &src);

} // namespace DShow
