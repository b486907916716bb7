/* Format codes and media types. The format block of a media type may come
 * from any device driver: its size is checked before a header is read. */

#include "dshow-formats.hpp"

#include <cstdlib>
#include <cstring>

namespace DShow
{

namespace
{

// Zero in `bpp` and `planes` marks a format without raw frame figures here; a media type built
// from such a row gets an image size of 0.
struct FormatRow {
	FormatCode code;
	const char *label;
	uint32_t fourcc;
	bool fourccSubtype; /* subtype is the FourCC's GUID */
	int bpp;
	int planes;
};

// The array reference takes only literals of four characters plus the terminator, so a code of the
// wrong length does not compile.
constexpr uint32_t fcc(const char (&s)[5])
{
	return CgMakeFourCC(s[0], s[1], s[2], s[3]);
}

const FormatRow formatRows[] = {
    {FormatCode::Any, "VideoFormat.Any", 0, false, 0, 0},
    {FormatCode::Unknown, nullptr, 0, false, 0, 0},
    {FormatCode::ARGB, "ARGB", fcc("ARGB"), false, 32, 1},
    {FormatCode::XRGB, "XRGB", fcc("RGB4"), false, 32, 1},
    {FormatCode::I420, "I420", fcc("I420"), true, 12, 3},
    {FormatCode::NV12, "NV12", fcc("NV12"), true, 12, 2},
    {FormatCode::YV12, "YV12", fcc("YV12"), true, 12, 2},
    {FormatCode::Y800, "Y800", fcc("Y800"), true, 8, 1},
    {FormatCode::P010, "P010", fcc("P010"), true, 0, 0},
    {FormatCode::YVYU, "YVYU", fcc("YVYU"), true, 16, 1},
    {FormatCode::YUY2, "YUY2", fcc("YUY2"), true, 16, 1},
    {FormatCode::UYVY, "UYVY", fcc("UYVY"), true, 16, 1},
    {FormatCode::HDYC, "HDYC", fcc("HDYC"), false, 0, 0},
    {FormatCode::MJPEG, "MJPEG", fcc("MJPG"), true, 0, 0},
    {FormatCode::H264, "H264", fcc("H264"), true, 0, 0},
    {FormatCode::HEVC, "HEVC", fcc("HEVC"), true, 0, 0},
};

// Null for a code without a row, which the lookups below turn into a null label, 0 or GUID_NULL.
const FormatRow *findRow(FormatCode code)
{
	for (auto &row : formatRows)
		if (row.code == code)
			return &row;
	return nullptr;
}

struct Match {
	uint32_t fourcc;
	FormatCode code;
};

/* Subtypes in the order they are compared. */
const Match subtypeFourCCs[] = {
    {fcc("I420"), FormatCode::I420}, {fcc("IYUV"), FormatCode::I420},
    {fcc("YV12"), FormatCode::YV12}, {fcc("NV12"), FormatCode::NV12},
    {fcc("Y800"), FormatCode::Y800}, {fcc("P010"), FormatCode::P010},
    {fcc("YVYU"), FormatCode::YVYU}, {fcc("YUY2"), FormatCode::YUY2},
    {fcc("UYVY"), FormatCode::UYVY}, {fcc("H264"), FormatCode::H264},
    {fcc("HEVC"), FormatCode::HEVC}, {fcc("MJPG"), FormatCode::MJPEG},
};

/* biCompression values, for subtypes none of the above knows. */
const Match compressionFourCCs[] = {
    {fcc("Y800"), FormatCode::Y800}, {fcc("P010"), FormatCode::P010},
    {fcc("I420"), FormatCode::I420}, {fcc("IYUV"), FormatCode::I420},
    {fcc("NV12"), FormatCode::NV12}, {fcc("YV12"), FormatCode::YV12},
    {fcc("RGB2"), FormatCode::XRGB}, {fcc("RGB4"), FormatCode::XRGB},
    {fcc("YUY2"), FormatCode::YUY2}, {fcc("H264"), FormatCode::H264},
    {fcc("ARGB"), FormatCode::ARGB}, {fcc("HEVC"), FormatCode::HEVC},
    {fcc("HDYC"), FormatCode::HDYC}, {fcc("MJPG"), FormatCode::MJPEG},
    {fcc("YVYU"), FormatCode::YVYU}, {fcc("UYVY"), FormatCode::UYVY},
};

} // namespace

const char *FormatCodeLabel(FormatCode code)
{
	const FormatRow *row = findRow(code);
	return row ? row->label : nullptr;
}

// The two RGB formats have subtypes of their own that are not built from a FourCC, so they are
// answered before the table. Any, Unknown and HDYC give GUID_NULL.
GUID FormatCodeSubtype(FormatCode code)
{
	if (code == FormatCode::ARGB)
		return MEDIASUBTYPE_ARGB32;
	if (code == FormatCode::XRGB)
		return MEDIASUBTYPE_RGB32;
	const FormatRow *row = findRow(code);
	return row && row->fourccSubtype ? CgFourCCSubtype(row->fourcc) : GUID_NULL;
}

uint32_t FormatCodeFourCC(FormatCode code)
{
	const FormatRow *row = findRow(code);
	return row ? row->fourcc : 0;
}

int FormatCodeBitsPerPixel(FormatCode code)
{
	const FormatRow *row = findRow(code);
	return row ? row->bpp : 0;
}

int FormatCodePlaneCount(FormatCode code)
{
	const FormatRow *row = findRow(code);
	return row ? row->planes : 0;
}

// The result points into the block of `mt` and dies with it. In a VIDEOINFOHEADER the bitmap
// header starts at byte 48 and takes 40 bytes, so a block of 87 bytes is refused and one of 88
// accepted.
BITMAPINFOHEADER *MediaTypeBitmapHeader(const AM_MEDIA_TYPE &mt)
{
	size_t offset;
	if (mt.formattype == FORMAT_VideoInfo)
		offset = offsetof(VIDEOINFOHEADER, bmiHeader);
	else if (mt.formattype == FORMAT_VideoInfo2)
		offset = offsetof(VIDEOINFOHEADER2, bmiHeader);
	else
		return nullptr;
	if (!mt.pbFormat || mt.cbFormat < offset + sizeof(BITMAPINFOHEADER))
		return nullptr;
	return reinterpret_cast<BITMAPINFOHEADER *>(mt.pbFormat + offset);
}

// The subtype decides first and the compression field is only a fallback, so a known subtype is
// accepted even without a usable format block. For a type that is not video, `code` is left as it
// was.
bool MediaTypeToFormatCode(const AM_MEDIA_TYPE &mt, FormatCode &code)
{
	if (mt.majortype != MEDIATYPE_Video)
		return false;
	code = FormatCode::Unknown;
	const BITMAPINFOHEADER *bmih = MediaTypeBitmapHeader(mt);

	if (mt.subtype == MEDIASUBTYPE_RGB24 || mt.subtype == MEDIASUBTYPE_RGB32) {
		code = FormatCode::XRGB;
		return true;
	}
	if (mt.subtype == MEDIASUBTYPE_ARGB32) {
		code = FormatCode::ARGB;
		return true;
	}
	for (auto &m : subtypeFourCCs) {
		if (mt.subtype == CgFourCCSubtype(m.fourcc)) {
			code = m.code;
			return true;
		}
	}
	if (!bmih)
		return false;
	// Reached by subtypes not known above, such as one for HDYC, which only this table lists.
	for (auto &m : compressionFourCCs) {
		if (bmih->biCompression == m.fourcc) {
			code = m.code;
			return true;
		}
	}
	return false;
}

// NV12 at 1920x1080 gives 12 * 1920 * 1080 / 8 = 3110400 bytes. With an interval of 400000 (25
// frames per second) that is 77760000 bytes per second, or a dwBitRate of 622080000.
bool BuildRawVideoMediaType(AM_MEDIA_TYPE &mt, FormatCode code, int cx, int cy,
			    REFERENCE_TIME interval)
{
	// The old block and reference have to go before the memset wipes their pointers. So `mt` must
	// be zeroed or valid on entry, never uninitialised. If the allocation below fails, it stays
	// all zero.
	MediaTypeFree(mt);
	memset(&mt, 0, sizeof(mt));
	auto *vih = static_cast<VIDEOINFOHEADER *>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
	if (!vih)
		return false;
	memset(vih, 0, sizeof(*vih));

	const int bpp = FormatCodeBitsPerPixel(code);
	/* 64 bits, then stored in the 32-bit field as the block has it */
	const int32_t imageSize = (int32_t)((int64_t)bpp * cx * cy / 8);
	vih->rcSource = vih->rcTarget = RECT{0, 0, cx, cy};
	vih->dwBitRate = interval > 0 ? (DWORD)((int64_t)imageSize * 10000000 / interval * 8) : 0;
	vih->AvgTimePerFrame = interval;
	BITMAPINFOHEADER &bmih = vih->bmiHeader;
	bmih.biSize = sizeof(BITMAPINFOHEADER);
	bmih.biWidth = cx;
	bmih.biHeight = cy;
	bmih.biPlanes = (WORD)FormatCodePlaneCount(code);
	bmih.biBitCount = (WORD)bpp;
	bmih.biCompression = FormatCodeFourCC(code);
	bmih.biSizeImage = (DWORD)imageSize;

	mt.majortype = MEDIATYPE_Video;
	mt.subtype = FormatCodeSubtype(code);
	mt.formattype = FORMAT_VideoInfo;
	mt.bFixedSizeSamples = 1;
	mt.bTemporalCompression = 0;
	mt.lSampleSize = (ULONG)imageSize;
	mt.cbFormat = sizeof(VIDEOINFOHEADER);
	// From here the media type owns the block; MediaTypeFree releases it.
	mt.pbFormat = reinterpret_cast<BYTE *>(vih);
	return true;
}

// `dst` is overwritten without being freed, so whatever it owned must be released by the caller
// beforehand.
HRESULT MediaTypeCopy(AM_MEDIA_TYPE *dst, const AM_MEDIA_TYPE *src)
{
	if (!dst || !src)
		return S_FALSE;
	*dst = *src;
	// The plain assignment left both types pointing at one block; `dst` gets its own copy here, or
	// each side would free the same memory.
	if (src->cbFormat != 0 && src->pbFormat) {
		dst->pbFormat = static_cast<BYTE *>(CoTaskMemAlloc(src->cbFormat));
		if (!dst->pbFormat) {
			dst->cbFormat = 0;
			return E_OUTOFMEMORY;
		}
		memcpy(dst->pbFormat, src->pbFormat, src->cbFormat);
	}
	// The object behind pUnk is shared, not copied, so the second holder needs its own reference
	// for MediaTypeFree to release.
	if (dst->pUnk)
		dst->pUnk->AddRef();
	return S_OK;
}

// Frees what the type owns but not the struct itself. Count and pointers are cleared, so a second
// call does nothing; the type GUIDs stay.
void MediaTypeFree(AM_MEDIA_TYPE &mt)
{
	if (mt.cbFormat != 0) {
		CoTaskMemFree(mt.pbFormat);
		mt.cbFormat = 0;
		mt.pbFormat = nullptr;
	}
	if (mt.pUnk) {
		mt.pUnk->Release();
		mt.pUnk = nullptr;
	}
}

void MediaTypeDelete(AM_MEDIA_TYPE *mt)
{
	if (!mt)
		return;
	// Contents first, since the pointers to them are inside the struct freed next.
	MediaTypeFree(*mt);
	CoTaskMemFree(mt);
}

AM_MEDIA_TYPE *MediaTypeClone(const AM_MEDIA_TYPE &src)
{
	auto *mt = static_cast<AM_MEDIA_TYPE *>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
	if (!mt)
		return nullptr;
	memset(mt, 0, sizeof(*mt));
	/* a failed copy holds no block and took no reference */
	if (MediaTypeCopy(mt, &src) != S_OK) {
		CoTaskMemFree(mt);
		return nullptr;
	}
	return mt;
}

// The fields before cbSize take 16 bytes, so the short PCM form without cbSize passes. Callers
// must check cbFormat themselves before they read cbSize or anything after it.
const WAVEFORMATEX *MediaTypeWaveFormat(const AM_MEDIA_TYPE &mt)
{
	if (mt.formattype != FORMAT_WaveFormatEx || !mt.pbFormat ||
	    mt.cbFormat < offsetof(WAVEFORMATEX, cbSize))
		return nullptr;
	return reinterpret_cast<const WAVEFORMATEX *>(mt.pbFormat);
}

} // namespace DShow
