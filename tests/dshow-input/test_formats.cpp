/*
 * Checks the conversions between format codes, four-character codes, subtype GUIDs and DirectShow
 * media types, and the ownership rules of the media types built from them. The table test sends a
 * code through the builder and back, the edge cases start from hand-made types, and the recipe
 * test reads the header fields the builder fills in. A type that owns a format block is passed to
 * MediaTypeFree or MediaTypeDelete when its checks are done, since the block comes from the COM
 * task allocator.
 */
#include <dshow-formats.hpp>

#include <gtest/gtest.h>

#include <cstring>

using namespace DShow;

namespace
{

/* A media type owning a block of `size` zero bytes of the given format. */
AM_MEDIA_TYPE typeWithBlock(REFGUID major, REFGUID subtype, REFGUID formattype, size_t size)
{
	AM_MEDIA_TYPE mt{};
	mt.majortype = major;
	mt.subtype = subtype;
	mt.formattype = formattype;
	// A size of zero leaves pbFormat null and cbFormat 0, which stands for a type that carries no
	// format block at all.
	if (size == 0)
		return mt;
	mt.cbFormat = (ULONG)size;
	mt.pbFormat = static_cast<BYTE *>(CoTaskMemAlloc(size));
	memset(mt.pbFormat, 0, size);
	return mt;
}

} // namespace

TEST(Formats, TableRoundTripsAndOddRows)
{
	struct Row {
		FormatCode code;
		const char *fourcc;
		int bpp;
		int planes;
		bool fourccSubtype;
	};
	const Row rows[] = {
	    {FormatCode::ARGB, "ARGB", 32, 1, false}, {FormatCode::XRGB, "RGB4", 32, 1, false},
	    {FormatCode::I420, "I420", 12, 3, true},  {FormatCode::NV12, "NV12", 12, 2, true},
	    {FormatCode::YV12, "YV12", 12, 2, true},  {FormatCode::Y800, "Y800", 8, 1, true},
	    {FormatCode::P010, "P010", 0, 0, true},   {FormatCode::YVYU, "YVYU", 16, 1, true},
	    {FormatCode::YUY2, "YUY2", 16, 1, true},  {FormatCode::UYVY, "UYVY", 16, 1, true},
	    {FormatCode::HDYC, "HDYC", 0, 0, false},  {FormatCode::MJPEG, "MJPG", 0, 0, true},
	    {FormatCode::H264, "H264", 0, 0, true},   {FormatCode::HEVC, "HEVC", 0, 0, true},
	};
	for (const Row &row : rows) {
		SCOPED_TRACE(row.fourcc);
		const uint32_t fourcc =
		    CgMakeFourCC(row.fourcc[0], row.fourcc[1], row.fourcc[2], row.fourcc[3]);
		EXPECT_EQ(FormatCodeFourCC(row.code), fourcc);
		EXPECT_EQ(FormatCodeBitsPerPixel(row.code), row.bpp);
		EXPECT_EQ(FormatCodePlaneCount(row.code), row.planes);
		// The rows marked false have a subtype that is not derived from their fourcc: ARGB maps to
		// MEDIASUBTYPE_ARGB32, XRGB to MEDIASUBTYPE_RGB32 and HDYC to GUID_NULL. HDYC still has to
		// survive the round trip below, so its code must be recoverable from something other than
		// the subtype.
		if (row.fourccSubtype) {
			EXPECT_TRUE(FormatCodeSubtype(row.code) == CgFourCCSubtype(fourcc));
		}

		/* every offered code comes back from the type built for it */
		AM_MEDIA_TYPE mt{};
		ASSERT_TRUE(BuildRawVideoMediaType(mt, row.code, 64, 32, 333333));
		FormatCode back = FormatCode::Any;
		EXPECT_TRUE(MediaTypeToFormatCode(mt, back));
		EXPECT_EQ(back, row.code);
		MediaTypeFree(mt);
	}
	// The first character sits in the lowest byte: 'Y' is 0x59, 'U' is 0x55 and '2' is 0x32, so
	// reading YUY2 from the last character to the first gives 0x32595559.
	EXPECT_EQ(FormatCodeFourCC(FormatCode::YUY2), 0x32595559u);
	EXPECT_TRUE(FormatCodeSubtype(FormatCode::ARGB) == MEDIASUBTYPE_ARGB32);
	EXPECT_TRUE(FormatCodeSubtype(FormatCode::HDYC) == GUID_NULL);
	// A value outside the enumeration must give the neutral answers, GUID_NULL and 0, rather than
	// index past a table.
	EXPECT_TRUE(FormatCodeSubtype((FormatCode)999) == GUID_NULL);
	EXPECT_EQ(FormatCodeBitsPerPixel((FormatCode)999), 0);
	EXPECT_STREQ(FormatCodeLabel(FormatCode::Any), "VideoFormat.Any");
	EXPECT_EQ(FormatCodeLabel(FormatCode::Unknown), nullptr);
}

TEST(Formats, MediaTypeToCodeEdges)
{
	struct Case {
		const char *name;
		GUID major;
		GUID subtype;
		GUID formattype;
		size_t blockSize;
		uint32_t compression;
		bool result;
		FormatCode code;
	};
	// A subtype that matches no known format, so that the cases using it can only be decided by
	// the compression field of the bitmap header.
	const GUID unknownSubtype = CgFourCCSubtype(CgMakeFourCC('Z', 'Z', 'Z', 'Z'));
	// Block sizes matter here: 88 bytes is exactly a VIDEOINFOHEADER and 112 a VIDEOINFOHEADER2.
	// The 100-byte case is long enough for the first but 12 bytes short of the second, which its
	// format type announces, so its header must not be read.
	const Case cases[] = {
	    {"RGB24 is XRGB", MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 88, 0, true,
	     FormatCode::XRGB},
	    {"IYUV is I420", MEDIATYPE_Video, CgFourCCSubtype(CgMakeFourCC('I', 'Y', 'U', 'V')),
	     FORMAT_VideoInfo, 0, 0, true, FormatCode::I420},
	    {"HDYC by compression in VideoInfo2", MEDIATYPE_Video, unknownSubtype,
	     FORMAT_VideoInfo2, 112, CgMakeFourCC('H', 'D', 'Y', 'C'), true, FormatCode::HDYC},
	    {"RGB2 by compression", MEDIATYPE_Video, unknownSubtype, FORMAT_VideoInfo, 88,
	     CgMakeFourCC('R', 'G', 'B', '2'), true, FormatCode::XRGB},
	    {"uncompressed RGB value 0", MEDIATYPE_Video, unknownSubtype, FORMAT_VideoInfo, 88, 0,
	     false, FormatCode::Unknown},
	    {"block too short for its header", MEDIATYPE_Video, unknownSubtype, FORMAT_VideoInfo2,
	     100, CgMakeFourCC('H', 'D', 'Y', 'C'), false, FormatCode::Unknown},
	    {"wave format block", MEDIATYPE_Video, unknownSubtype, FORMAT_WaveFormatEx, 88,
	     CgMakeFourCC('N', 'V', '1', '2'), false, FormatCode::Unknown},
	    {"audio leaves the code untouched", MEDIATYPE_Audio, MEDIASUBTYPE_RGB32,
	     FORMAT_VideoInfo, 88, 0, false, FormatCode::H264},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		AM_MEDIA_TYPE mt = typeWithBlock(c.major, c.subtype, c.formattype, c.blockSize);
		// Cases without a usable header, such as the empty block, yield null here and keep their
		// compression value unwritten.
		if (BITMAPINFOHEADER *bmih = MediaTypeBitmapHeader(mt))
			bmih->biCompression = c.compression;
		// Starting from H264, which no video case expects, separates the two kinds of failure: an
		// unrecognised video type overwrites the code with Unknown, while a type that is not video
		// leaves H264 in place.
		FormatCode code = FormatCode::H264;
		EXPECT_EQ(MediaTypeToFormatCode(mt, code), c.result);
		EXPECT_EQ(code, c.code);
		MediaTypeFree(mt);
	}

	AM_MEDIA_TYPE mt{};
	ASSERT_TRUE(BuildRawVideoMediaType(mt, FormatCode::XRGB, 16, 16, 333333));
	EXPECT_TRUE(mt.subtype == MEDIASUBTYPE_RGB32);
	EXPECT_EQ(MediaTypeBitmapHeader(mt)->biCompression, CgMakeFourCC('R', 'G', 'B', '4'));
	MediaTypeFree(mt);
}

TEST(Formats, RawVideoRecipe)
{
	struct Case {
		FormatCode code;
		int cx, cy;
		REFERENCE_TIME interval;
		uint32_t imageSize;
		int planes, bpp;
		uint32_t bitRate;
	};
	// For NV12 the image is 1920 * 1080 * 12 / 8 = 3110400 bytes. The rate is rounded down to
	// whole bytes per second before it becomes bits: 3110400 * 10000000 / 333333 gives 93312093,
	// times 8 is 746496744. Multiplying by 8 first would give 746496746 and fail. Formats with 0
	// bits per pixel get no image size and no bit rate.
	const Case cases[] = {
	    {FormatCode::NV12, 1920, 1080, 333333, 3110400, 2, 12, 746496744},
	    {FormatCode::YUY2, 640, 480, 166833, 614400, 1, 16, 294617968},
	    {FormatCode::MJPEG, 1920, 1080, 333333, 0, 0, 0, 0},
	    {FormatCode::H264, 1920, 1080, 333333, 0, 0, 0, 0},
	    {FormatCode::HEVC, 1920, 1080, 333333, 0, 0, 0, 0},
	    {FormatCode::P010, 1920, 1080, 333333, 0, 0, 0, 0},
	    {FormatCode::HDYC, 1920, 1080, 333333, 0, 0, 0, 0},
	    /* no interval: no bit rate rather than a division by zero */
	    {FormatCode::NV12, 1920, 1080, 0, 3110400, 2, 12, 0},
	    {FormatCode::NV12, 1920, 1080, -5, 3110400, 2, 12, 0},
	};
	// Zeroed once outside the loop, because a build releases the block it finds in the type and
	// the first one must find none.
	AM_MEDIA_TYPE mt{};
	for (const Case &c : cases) {
		SCOPED_TRACE(FormatCodeLabel(c.code));
		/* the previous block is released by the next build */
		ASSERT_TRUE(BuildRawVideoMediaType(mt, c.code, c.cx, c.cy, c.interval));
		// Asserted rather than expected, since the cast below reads the block as a full
		// VIDEOINFOHEADER.
		ASSERT_EQ(mt.cbFormat, 88u);
		auto *vih = reinterpret_cast<VIDEOINFOHEADER *>(mt.pbFormat);
		EXPECT_EQ(vih->bmiHeader.biSizeImage, c.imageSize);
		EXPECT_EQ(mt.lSampleSize, c.imageSize);
		EXPECT_EQ(vih->bmiHeader.biPlanes, c.planes);
		EXPECT_EQ(vih->bmiHeader.biBitCount, c.bpp);
		EXPECT_EQ(vih->dwBitRate, c.bitRate);
		EXPECT_EQ(vih->AvgTimePerFrame, c.interval);
		EXPECT_EQ(vih->bmiHeader.biSize, 40u);
		EXPECT_EQ(vih->bmiHeader.biWidth, c.cx);
		EXPECT_EQ(vih->bmiHeader.biHeight, c.cy);
		EXPECT_EQ(vih->rcSource.right, c.cx);
		EXPECT_EQ(vih->rcTarget.bottom, c.cy);
		EXPECT_TRUE(mt.majortype == MEDIATYPE_Video);
		EXPECT_TRUE(mt.formattype == FORMAT_VideoInfo);
		EXPECT_EQ(mt.bFixedSizeSamples, 1);
		EXPECT_EQ(mt.bTemporalCompression, 0);
	}
	MediaTypeFree(mt);
}

namespace
{

// Makes reference counting observable. Release never deletes the object, so it can live on the
// stack and its count can still be read after it has dropped to 0.
class CountedUnknown : public IUnknown
{
      public:
	int refs = 1;
	HRESULT QueryInterface(REFIID, void **) override { return E_NOINTERFACE; }
	ULONG AddRef() override { return ++refs; }
	ULONG Release() override { return --refs; }
};

} // namespace

TEST(Formats, CopyAndFree)
{
	CountedUnknown unknown;
	AM_MEDIA_TYPE src{};
	ASSERT_TRUE(BuildRawVideoMediaType(src, FormatCode::YUY2, 320, 240, 333333));
	// No AddRef here: src takes over the initial reference. The count then goes from 1 to 2 on the
	// copy, back to 1 when the copy is deleted and to 0 when src is freed.
	src.pUnk = &unknown;

	EXPECT_EQ(MediaTypeCopy(nullptr, &src), S_FALSE);
	AM_MEDIA_TYPE untouched{};
	EXPECT_EQ(MediaTypeCopy(&untouched, nullptr), S_FALSE);
	EXPECT_EQ(untouched.pbFormat, nullptr);

	// The structure itself must come from CoTaskMemAlloc because MediaTypeDelete frees it along
	// with its contents. It is not zeroed, so the copy has to treat it as blank storage and not
	// release what it finds there.
	auto *dst = static_cast<AM_MEDIA_TYPE *>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
	ASSERT_EQ(MediaTypeCopy(dst, &src), S_OK);
	// The block must be duplicated, not shared, or freeing both types would free the same memory
	// twice.
	EXPECT_NE(dst->pbFormat, src.pbFormat);
	EXPECT_EQ(memcmp(dst->pbFormat, src.pbFormat, src.cbFormat), 0);
	EXPECT_EQ(unknown.refs, 2);

	/* as a type from an enumerator is freed: its block, its reference, itself */
	MediaTypeDelete(dst);
	EXPECT_EQ(unknown.refs, 1);
	MediaTypeFree(src);
	EXPECT_EQ(unknown.refs, 0);
	EXPECT_EQ(src.pUnk, nullptr);
	EXPECT_EQ(src.cbFormat, 0u);
	EXPECT_EQ(src.pbFormat, nullptr);
}
