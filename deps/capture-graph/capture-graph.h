#pragma once
/* The capture device runtime: the part of a COM-style capture interface that
 * the device library calls, declared with its names and slot orders and
 * backed by Linux. One class table and one device list per process.
 *
 * Ownership follows COM: an interface handed out carries one reference the
 * receiver releases; memory handed out by CoTaskMemAlloc is freed by the
 * receiver with CoTaskMemFree. Nothing here throws. */

#include <cstddef>
#include <cstdint>
#include <cwchar>

#define CG_EXPORT __attribute__((visibility("default")))

typedef int32_t HRESULT;
typedef uint32_t ULONG;
typedef int32_t LONG;
typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef int BOOL;
typedef int64_t LONGLONG;
typedef LONGLONG REFERENCE_TIME;
typedef wchar_t *BSTR;

struct GUID {
	uint32_t Data1;
	uint16_t Data2;
	uint16_t Data3;
	uint8_t Data4[8];
};
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID &REFGUID;
typedef const GUID &REFIID;
typedef const GUID &REFCLSID;

inline bool operator==(const GUID &a, const GUID &b)
{
	if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
		return false;
	for (int i = 0; i < 8; i++)
		if (a.Data4[i] != b.Data4[i])
			return false;
	return true;
}
inline bool operator!=(const GUID &a, const GUID &b)
{
	return !(a == b);
}
#define IsEqualGUID(a, b) ((a) == (b))

/* Result codes. errno values become 0x8007xxxx (CgHResultFromErrno). */
#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL ((HRESULT)0x80004001)
#define E_NOINTERFACE ((HRESULT)0x80004002)
#define E_POINTER ((HRESULT)0x80004003)
#define E_ABORT ((HRESULT)0x80004004)
#define E_FAIL ((HRESULT)0x80004005)
#define E_UNEXPECTED ((HRESULT)0x8000FFFF)
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)
#define E_INVALIDARG ((HRESULT)0x80070057)
#define E_DEVICE_IN_USE ((HRESULT)0x8007001F)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154)
#define VFW_E_ALREADY_CONNECTED ((HRESULT)0x80040204)
#define VFW_E_NO_ACCEPTABLE_TYPES ((HRESULT)0x80040207)
#define VFW_E_NOT_CONNECTED ((HRESULT)0x80040209)
#define VFW_E_NOT_STOPPED ((HRESULT)0x80040224)
#define VFW_E_BADALIGN ((HRESULT)0x8004020E)
#define VFW_E_ALREADY_COMMITTED ((HRESULT)0x8004020F)
#define VFW_E_BUFFERS_OUTSTANDING ((HRESULT)0x80040210)
#define VFW_E_NOT_COMMITTED ((HRESULT)0x80040211)
#define VFW_E_SIZENOTSET ((HRESULT)0x80040212)
#define VFW_E_TIMEOUT ((HRESULT)0x8004002E)
#define AM_GBF_NOWAIT 4
#define VFW_E_TYPE_NOT_ACCEPTED ((HRESULT)0x8004022A)
#define VFW_E_INVALIDMEDIATYPE ((HRESULT)0x80040200)
#define VFW_E_NO_ALLOCATOR ((HRESULT)0x8004020A)
#define VFW_E_NOT_FOUND ((HRESULT)0x80040216)
#define VFW_E_SAMPLE_TIME_NOT_SET ((HRESULT)0x80040249)
#define E_PROP_SET_UNSUPPORTED ((HRESULT)0x80070492)
#define SUCCEEDED(hr) ((HRESULT)(hr) >= 0)
#define FAILED(hr) ((HRESULT)(hr) < 0)

#define CLSCTX_INPROC_SERVER 0x1
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

/* The GUIDs the library names. */
#define CG_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)                                   \
	inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

CG_GUID(GUID_NULL, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
CG_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
CG_GUID(IID_IClassFactory, 0x00000001, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
CG_GUID(IID_IPersist, 0x0000010C, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
CG_GUID(IID_IMoniker, 0x0000000F, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
CG_GUID(IID_IEnumMoniker, 0x00000102, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
CG_GUID(IID_IPropertyBag, 0x55272A00, 0x42CB, 0x11CE, 0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8,
	0x51);
CG_GUID(IID_IMediaFilter, 0x56A86899, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
	0x70);
CG_GUID(IID_IBaseFilter, 0x56A86895, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
	0x70);
CG_GUID(IID_IPin, 0x56A86891, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
CG_GUID(IID_IEnumPins, 0x56A86892, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
CG_GUID(IID_IEnumMediaTypes, 0x89C31040, 0x846B, 0x11CE, 0x97, 0xD3, 0x00, 0xAA, 0x00, 0x55, 0x59,
	0x5A);
CG_GUID(IID_IAMStreamConfig, 0xC6E13340, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89,
	0x56);
CG_GUID(IID_IKsPropertySet, 0x31EFAC30, 0x515C, 0x11D0, 0xA9, 0xAA, 0x00, 0xAA, 0x00, 0x61, 0xBE,
	0x93);
CG_GUID(IID_IAMFilterMiscFlags, 0x2DD74950, 0xA890, 0x11D1, 0xAB, 0xE8, 0x00, 0xA0, 0xC9, 0x05,
	0xF3, 0x75);
CG_GUID(IID_IAMBufferNegotiation, 0x56ED71A0, 0xAF5F, 0x11D0, 0xB3, 0xF0, 0x00, 0xAA, 0x00, 0x37,
	0x61, 0xC5);
CG_GUID(IID_IAMCrossbar, 0xC6E13380, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89,
	0x56);
CG_GUID(LOOK_UPSTREAM_ONLY, 0xAC798BE0, 0x98E3, 0x11D1, 0xB3, 0xF1, 0x00, 0xAA, 0x00, 0x37, 0x61,
	0xC5);
CG_GUID(CLSID_AudioRender, 0xE30629D1, 0x27E5, 0x11CE, 0x87, 0x5D, 0x00, 0x60, 0x8C, 0xB7, 0x80,
	0x66);
CG_GUID(CLSID_DSoundRender, 0x79376820, 0x07D0, 0x11CF, 0xA2, 0x4D, 0x00, 0x20, 0xAF, 0xD7, 0x97,
	0x67);
CG_GUID(IID_IKsControl, 0x28F54685, 0x06FD, 0x11D2, 0xB2, 0x7A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);
CG_GUID(IID_IKsTopologyInfo, 0x720D4AC0, 0x7533, 0x11D0, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00,
	0x00);
CG_GUID(KSNODETYPE_DEV_SPECIFIC, 0x941C7AC0, 0xC559, 0x11D0, 0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25,
	0x5A, 0xC1);
CG_GUID(IID_IKsPin, 0xB61178D1, 0xA2D9, 0x11CF, 0x9E, 0x53, 0x00, 0xAA, 0x00, 0xA2, 0x16, 0xA1);
CG_GUID(IID_ICreateDevEnum, 0x29840822, 0x5B84, 0x11D0, 0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE,
	0x86);
CG_GUID(CLSID_SystemDeviceEnum, 0x62BE5D10, 0x60EB, 0x11D0, 0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11,
	0xCE, 0x86);

CG_GUID(IID_IMediaSample, 0x56A8689A, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
	0x70);
CG_GUID(IID_IMemInputPin, 0x56A8689D, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
	0x70);
CG_GUID(IID_IMemAllocator, 0x56A8689C, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
	0x70);
CG_GUID(IID_IReferenceClock, 0x56A86897, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
	0x70);
CG_GUID(IID_IFilterGraph, 0x56A8689F, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
	0x70);
CG_GUID(IID_IEnumFilters, 0x56A86893, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
	0x70);
CG_GUID(IID_IMediaControl, 0x56A868B1, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
	0x70);
CG_GUID(CLSID_FilterGraph, 0xE436EBB3, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
	0x70);
CG_GUID(IID_ICaptureGraphBuilder2, 0x93E5A4E0, 0x2D50, 0x11D2, 0xAB, 0xFA, 0x00, 0xA0, 0xC9, 0xC6,
	0xE3, 0x8D);
CG_GUID(CLSID_CaptureGraphBuilder2, 0xBF87B6E1, 0x8C27, 0x11D0, 0xB3, 0xF0, 0x00, 0xAA, 0x00, 0x37,
	0x61, 0xC5);
CG_GUID(IID_IFilterMapper2, 0xB79BB0B0, 0x33C1, 0x11D1, 0xAB, 0xE1, 0x00, 0xA0, 0xC9, 0x05, 0xF3,
	0x75);
CG_GUID(CLSID_FilterMapper2, 0xCDA42200, 0xBD88, 0x11D0, 0xBD, 0x4E, 0x00, 0xA0, 0xC9, 0x11, 0xCE,
	0x86);
CG_GUID(IID_IAMCameraControl, 0xC6E13370, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89,
	0x56);
CG_GUID(CLSID_MPEG2Demultiplexer, 0xAFB6C280, 0x2C41, 0x11D3, 0x8A, 0x60, 0x00, 0x00, 0xF8, 0x1E,
	0x0E, 0x4A);
CG_GUID(IID_IMpeg2Demultiplexer, 0x436EEE9C, 0x264F, 0x4242, 0x90, 0xE1, 0x4E, 0x33, 0x0C, 0x10,
	0x75, 0x12);
CG_GUID(IID_IMPEG2PIDMap, 0xAFB6C2A1, 0x2C41, 0x11D3, 0x8A, 0x60, 0x00, 0x00, 0xF8, 0x1E, 0x0E,
	0x4A);
CG_GUID(CLSID_MemoryAllocator, 0x1E651CC0, 0xB199, 0x11D0, 0x82, 0x12, 0x00, 0xC0, 0x4F, 0xC3, 0x2C,
	0x45);
CG_GUID(CLSID_SystemClock, 0xE436EBB1, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
	0x70);

CG_GUID(CLSID_VideoInputDeviceCategory, 0x860BB310, 0x5D01, 0x11D0, 0xBD, 0x3B, 0x00, 0xA0, 0xC9,
	0x11, 0xCE, 0x86);
CG_GUID(CLSID_AudioInputDeviceCategory, 0x33D9A762, 0x90C8, 0x11D0, 0xBD, 0x43, 0x00, 0xA0, 0xC9,
	0x11, 0xCE, 0x86);
CG_GUID(KSCATEGORY_CAPTURE, 0x65E8773D, 0x8F56, 0x11D0, 0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31,
	0x96);
CG_GUID(KSCATEGORY_ENCODER, 0x19689BF6, 0xC384, 0x48FD, 0xAD, 0x51, 0x90, 0xE5, 0x8C, 0x79, 0xF7,
	0x0B);
CG_GUID(AM_KSCATEGORY_CROSSBAR, 0xA799A801, 0xA46D, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0x24, 0x01,
	0xDC, 0xD4);

CG_GUID(MEDIATYPE_Video, 0x73646976, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B,
	0x71);
CG_GUID(MEDIATYPE_Audio, 0x73647561, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B,
	0x71);
CG_GUID(MEDIASUBTYPE_RGB24, 0xE436EB7D, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
	0x70);
CG_GUID(MEDIASUBTYPE_RGB32, 0xE436EB7E, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
	0x70);
CG_GUID(MEDIASUBTYPE_ARGB32, 0x773C9AC0, 0x3274, 0x11D0, 0xB7, 0x24, 0x00, 0xAA, 0x00, 0x6C, 0x1A,
	0x01);
CG_GUID(MEDIASUBTYPE_PCM, 0x00000001, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B,
	0x71);
CG_GUID(FORMAT_VideoInfo, 0x05589F80, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59,
	0x5A);
CG_GUID(FORMAT_VideoInfo2, 0xF72A76A0, 0xEB0A, 0x11D0, 0xAC, 0xE4, 0x00, 0x00, 0xC0, 0xCC, 0x16,
	0xBA);
CG_GUID(FORMAT_WaveFormatEx, 0x05589F81, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59,
	0x5A);
CG_GUID(PIN_CATEGORY_CAPTURE, 0xFB6C4281, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16,
	0xBA);
CG_GUID(AMPROPSETID_Pin, 0x9B00F101, 0x1567, 0x11D1, 0xB3, 0xF1, 0x00, 0xAA, 0x00, 0x37, 0x61,
	0xC5);
CG_GUID(KSMEDIUMSETID_Standard, 0x4747B320, 0x62CE, 0x11CF, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1,
	0x00, 0x00);

/* The GUID whose first field is a FourCC ("YUY2" read little-endian). */
constexpr GUID CgFourCCSubtype(uint32_t fourcc)
{
	return GUID{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}
constexpr uint32_t CgMakeFourCC(char a, char b, char c, char d)
{
	return (uint32_t)(uint8_t)a | (uint32_t)(uint8_t)b << 8 | (uint32_t)(uint8_t)c << 16 |
	       (uint32_t)(uint8_t)d << 24;
}

/* Format blocks, laid out as the capture interface has them. */
#pragma pack(push, 1)
struct RECT {
	LONG left, top, right, bottom;
};
struct BITMAPINFOHEADER {
	DWORD biSize;
	LONG biWidth;
	LONG biHeight;
	WORD biPlanes;
	WORD biBitCount;
	DWORD biCompression;
	DWORD biSizeImage;
	LONG biXPelsPerMeter;
	LONG biYPelsPerMeter;
	DWORD biClrUsed;
	DWORD biClrImportant;
};
struct VIDEOINFOHEADER {
	RECT rcSource;
	RECT rcTarget;
	DWORD dwBitRate;
	DWORD dwBitErrorRate;
	REFERENCE_TIME AvgTimePerFrame;
	BITMAPINFOHEADER bmiHeader;
};
struct VIDEOINFOHEADER2 {
	RECT rcSource;
	RECT rcTarget;
	DWORD dwBitRate;
	DWORD dwBitErrorRate;
	REFERENCE_TIME AvgTimePerFrame;
	DWORD dwInterlaceFlags;
	DWORD dwCopyProtectFlags;
	DWORD dwPictAspectRatioX;
	DWORD dwPictAspectRatioY;
	DWORD dwControlFlags;
	DWORD dwReserved2;
	BITMAPINFOHEADER bmiHeader;
};
struct WAVEFORMATEX {
	WORD wFormatTag;
	WORD nChannels;
	DWORD nSamplesPerSec;
	DWORD nAvgBytesPerSec;
	WORD nBlockAlign;
	WORD wBitsPerSample;
	WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(VIDEOINFOHEADER) == 88 && offsetof(VIDEOINFOHEADER, bmiHeader) == 48);
static_assert(offsetof(VIDEOINFOHEADER2, bmiHeader) == 72 && sizeof(WAVEFORMATEX) == 18);

#define WAVE_FORMAT_PCM 1
#define WAVE_FORMAT_IEEE_FLOAT 3

struct SIZE {
	LONG cx, cy;
};

struct VIDEO_STREAM_CONFIG_CAPS {
	GUID guid;
	ULONG VideoStandard;
	SIZE InputSize;
	SIZE MinCroppingSize;
	SIZE MaxCroppingSize;
	int CropGranularityX;
	int CropGranularityY;
	int CropAlignX;
	int CropAlignY;
	SIZE MinOutputSize;
	SIZE MaxOutputSize;
	int OutputGranularityX;
	int OutputGranularityY;
	int StretchTapsX;
	int StretchTapsY;
	int ShrinkTapsX;
	int ShrinkTapsY;
	LONGLONG MinFrameInterval;
	LONGLONG MaxFrameInterval;
	LONG MinBitsPerSecond;
	LONG MaxBitsPerSecond;
};

struct AUDIO_STREAM_CONFIG_CAPS {
	GUID guid;
	ULONG MinimumChannels;
	ULONG MaximumChannels;
	ULONG ChannelsGranularity;
	ULONG MinimumBitsPerSample;
	ULONG MaximumBitsPerSample;
	ULONG BitsPerSampleGranularity;
	ULONG MinimumSampleFrequency;
	ULONG MaximumSampleFrequency;
	ULONG SampleFrequencyGranularity;
};

struct KSPIN_MEDIUM {
	GUID Set;
	ULONG Id;
	ULONG Flags;
};
struct KSMULTIPLE_ITEM {
	ULONG Size; /* bytes, this header included */
	ULONG Count;
};

class IUnknown;

struct AM_MEDIA_TYPE {
	GUID majortype;
	GUID subtype;
	BOOL bFixedSizeSamples;
	BOOL bTemporalCompression;
	ULONG lSampleSize;
	GUID formattype;
	IUnknown *pUnk;
	ULONG cbFormat;
	BYTE *pbFormat;
};

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

class IBaseFilter;
class IFilterGraph;
class IReferenceClock;

struct PIN_INFO {
	IBaseFilter *pFilter; /* one reference */
	PIN_DIRECTION dir;
	wchar_t achName[128];
};
struct FILTER_INFO {
	wchar_t achName[128];
	IFilterGraph *pGraph; /* one reference or none */
};

#define VT_EMPTY 0
#define VT_I4 3
#define VT_BSTR 8
struct VARIANT {
	uint16_t vt;
	union {
		LONG lVal;
		BSTR bstrVal;
	};
};

/* Interfaces: virtual slots in the capture interface's order. */
class IUnknown
{
      public:
	virtual HRESULT QueryInterface(REFIID riid, void **object) = 0;
	virtual ULONG AddRef() = 0;
	virtual ULONG Release() = 0;

      protected:
	~IUnknown() = default;
};

class IClassFactory : public IUnknown
{
      public:
	virtual HRESULT CreateInstance(IUnknown *outer, REFIID riid, void **object) = 0;
	virtual HRESULT LockServer(BOOL lock) = 0;
};

class IPersist : public IUnknown
{
      public:
	virtual HRESULT GetClassID(CLSID *clsid) = 0;
};

class IEnumMediaTypes : public IUnknown
{
      public:
	/* Each type is CoTaskMemAlloc'd with its block; the caller frees both. */
	virtual HRESULT Next(ULONG count, AM_MEDIA_TYPE **types, ULONG *fetched) = 0;
	virtual HRESULT Skip(ULONG count) = 0;
	virtual HRESULT Reset() = 0;
	virtual HRESULT Clone(IEnumMediaTypes **out) = 0;
};

class IPin : public IUnknown
{
      public:
	virtual HRESULT Connect(IPin *receive, const AM_MEDIA_TYPE *mt) = 0;
	virtual HRESULT ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *mt) = 0;
	virtual HRESULT Disconnect() = 0;
	virtual HRESULT ConnectedTo(IPin **pin) = 0;
	virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE *mt) = 0;
	virtual HRESULT QueryPinInfo(PIN_INFO *info) = 0;
	virtual HRESULT QueryDirection(PIN_DIRECTION *dir) = 0;
	virtual HRESULT QueryId(wchar_t **id) = 0;
	virtual HRESULT QueryAccept(const AM_MEDIA_TYPE *mt) = 0;
	virtual HRESULT EnumMediaTypes(IEnumMediaTypes **out) = 0;
	virtual HRESULT QueryInternalConnections(IPin **pins, ULONG *count) = 0;
	virtual HRESULT EndOfStream() = 0;
	virtual HRESULT BeginFlush() = 0;
	virtual HRESULT EndFlush() = 0;
	virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;
};

class IEnumPins : public IUnknown
{
      public:
	virtual HRESULT Next(ULONG count, IPin **pins, ULONG *fetched) = 0;
	virtual HRESULT Skip(ULONG count) = 0;
	virtual HRESULT Reset() = 0;
	virtual HRESULT Clone(IEnumPins **out) = 0;
};

class IMediaFilter : public IPersist
{
      public:
	virtual HRESULT Stop() = 0;
	virtual HRESULT Pause() = 0;
	virtual HRESULT Run(REFERENCE_TIME start) = 0;
	virtual HRESULT GetState(DWORD timeoutMs, FILTER_STATE *state) = 0;
	virtual HRESULT SetSyncSource(IReferenceClock *clock) = 0;
	virtual HRESULT GetSyncSource(IReferenceClock **clock) = 0;
};

class IBaseFilter : public IMediaFilter
{
      public:
	virtual HRESULT EnumPins(IEnumPins **out) = 0;
	virtual HRESULT FindPin(const wchar_t *id, IPin **pin) = 0;
	virtual HRESULT QueryFilterInfo(FILTER_INFO *info) = 0;
	virtual HRESULT JoinFilterGraph(IFilterGraph *graph, const wchar_t *name) = 0;
	virtual HRESULT QueryVendorInfo(wchar_t **info) = 0;
};

class IAMStreamConfig : public IUnknown
{
      public:
	virtual HRESULT SetFormat(AM_MEDIA_TYPE *mt) = 0;
	virtual HRESULT GetFormat(AM_MEDIA_TYPE **mt) = 0;
	virtual HRESULT GetNumberOfCapabilities(int *count, int *size) = 0;
	/* *mt is CoTaskMemAlloc'd with its block; caps is the caller's. */
	virtual HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE **mt, BYTE *caps) = 0;
};

class IKsPropertySet : public IUnknown
{
      public:
	virtual HRESULT Set(REFGUID set, DWORD id, void *instance, DWORD instanceSize, void *data,
			    DWORD dataSize) = 0;
	virtual HRESULT Get(REFGUID set, DWORD id, void *instance, DWORD instanceSize, void *data,
			    DWORD dataSize, DWORD *returned) = 0;
	virtual HRESULT QuerySupported(REFGUID set, DWORD id, DWORD *support) = 0;
};

#define AMPROPERTY_PIN_CATEGORY 0
#define KSPROPERTY_SUPPORT_GET 1

#define AM_FILTER_MISC_FLAGS_IS_RENDERER 1
#define AM_FILTER_MISC_FLAGS_IS_SOURCE 2

class IAMFilterMiscFlags : public IUnknown
{
      public:
	virtual ULONG GetMiscFlags() = 0;
};

struct KSPROPERTY {
	GUID Set;
	ULONG Id;
	ULONG Flags;
};
struct KSP_NODE {
	KSPROPERTY Property;
	ULONG NodeId;
	ULONG Reserved;
};
#define KSPROPERTY_TYPE_GET 0x00000001
#define KSPROPERTY_TYPE_SET 0x00000002
#define KSPROPERTY_TYPE_TOPOLOGY 0x10000000

class IKsControl : public IUnknown
{
      public:
	/* `property` starts with a KSPROPERTY (a KSP_NODE for node properties). */
	virtual HRESULT KsProperty(KSPROPERTY *property, ULONG propertyLength, void *data,
				   ULONG dataLength, ULONG *returned) = 0;
	virtual HRESULT KsMethod(KSPROPERTY *method, ULONG methodLength, void *data,
				 ULONG dataLength, ULONG *returned) = 0;
	virtual HRESULT KsEvent(KSPROPERTY *event, ULONG eventLength, void *data, ULONG dataLength,
				ULONG *returned) = 0;
};

/* The slots up to the node types, which is all the library reads. */
class IKsTopologyInfo : public IUnknown
{
      public:
	virtual HRESULT get_NumCategories(DWORD *count) = 0;
	virtual HRESULT get_Category(DWORD index, GUID *category) = 0;
	virtual HRESULT get_NumConnections(DWORD *count) = 0;
	virtual HRESULT get_ConnectionInfo(DWORD index, void *connection) = 0;
	virtual HRESULT get_NodeName(DWORD node, wchar_t *name, DWORD size, DWORD *needed) = 0;
	virtual HRESULT get_NumNodes(DWORD *count) = 0;
	virtual HRESULT get_NodeType(DWORD node, GUID *type) = 0;
};

/* Only the first slot is declared: nothing calls the later ones. */
class IKsPin : public IUnknown
{
      public:
	/* *items: a KSMULTIPLE_ITEM followed by Count KSPIN_MEDIUM records,
	 * CoTaskMemAlloc'd, freed by the caller. */
	virtual HRESULT KsQueryMediums(KSMULTIPLE_ITEM **items) = 0;
};

/* The MPEG-2 demultiplexer (CLSID_MPEG2Demultiplexer): output pins made by
 * name with a media type, each fed the packets of the packet ids mapped on
 * it. */
class IMpeg2Demultiplexer : public IUnknown
{
      public:
	/* *pin carries one reference; the name is copied. */
	virtual HRESULT CreateOutputPin(AM_MEDIA_TYPE *mt, wchar_t *pinName, IPin **pin) = 0;
	virtual HRESULT SetOutputPinMediaType(wchar_t *pinName, AM_MEDIA_TYPE *mt) = 0;
	virtual HRESULT DeleteOutputPin(wchar_t *pinName) = 0;
};

enum MEDIA_SAMPLE_CONTENT {
	MEDIA_TRANSPORT_PACKET = 0,
	MEDIA_ELEMENTARY_STREAM = 1,
	MEDIA_MPEG2_PSI = 2,
	MEDIA_TRANSPORT_PAYLOAD = 3
};

class IMPEG2PIDMap : public IUnknown
{
      public:
	virtual HRESULT MapPID(ULONG count, ULONG *pids, MEDIA_SAMPLE_CONTENT content) = 0;
	virtual HRESULT UnmapPID(ULONG count, ULONG *pids) = 0;
	virtual HRESULT EnumPIDMap(IUnknown **list) = 0;
};

class IPropertyBag : public IUnknown
{
      public:
	/* A VT_BSTR value is the caller's (SysFreeString, or VariantClear). */
	virtual HRESULT Read(const wchar_t *name, VARIANT *value, void *errorLog) = 0;
	virtual HRESULT Write(const wchar_t *name, VARIANT *value) = 0;
};

/* The moniker's slots up to the two bind calls the library makes. */
class IMoniker : public IPersist
{
      public:
	virtual HRESULT IsDirty() = 0;
	virtual HRESULT Load(void *stream) = 0;
	virtual HRESULT Save(void *stream, BOOL clearDirty) = 0;
	virtual HRESULT GetSizeMax(uint64_t *size) = 0;
	virtual HRESULT BindToObject(void *bindContext, IMoniker *left, REFIID riid,
				     void **object) = 0;
	virtual HRESULT BindToStorage(void *bindContext, IMoniker *left, REFIID riid,
				      void **object) = 0;
};

class IEnumMoniker : public IUnknown
{
      public:
	virtual HRESULT Next(ULONG count, IMoniker **monikers, ULONG *fetched) = 0;
	virtual HRESULT Skip(ULONG count) = 0;
	virtual HRESULT Reset() = 0;
	virtual HRESULT Clone(IEnumMoniker **out) = 0;
};

class ICreateDevEnum : public IUnknown
{
      public:
	/* S_FALSE and no enumerator for an empty category. */
	virtual HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker **out,
					      DWORD flags) = 0;
};

class IReferenceClock : public IUnknown
{
      public:
	/* 100-ns units of CLOCK_MONOTONIC */
	virtual HRESULT GetTime(REFERENCE_TIME *time) = 0;
	virtual HRESULT AdviseTime(REFERENCE_TIME base, REFERENCE_TIME offset, uintptr_t event,
				   uintptr_t *cookie) = 0;
	virtual HRESULT AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period,
				       uintptr_t semaphore, uintptr_t *cookie) = 0;
	virtual HRESULT Unadvise(uintptr_t cookie) = 0;
};

class IMediaSample : public IUnknown
{
      public:
	virtual HRESULT GetPointer(BYTE **buffer) = 0;
	virtual LONG GetSize() = 0;
	virtual HRESULT GetTime(REFERENCE_TIME *start, REFERENCE_TIME *stop) = 0;
	virtual HRESULT SetTime(REFERENCE_TIME *start, REFERENCE_TIME *stop) = 0;
	virtual HRESULT IsSyncPoint() = 0;
	virtual HRESULT SetSyncPoint(BOOL sync) = 0;
	virtual HRESULT IsPreroll() = 0;
	virtual HRESULT SetPreroll(BOOL preroll) = 0;
	virtual LONG GetActualDataLength() = 0;
	virtual HRESULT SetActualDataLength(LONG length) = 0;
	/* S_OK and a CoTaskMemAlloc'd type when the type changed with this
	 * sample, else S_FALSE */
	virtual HRESULT GetMediaType(AM_MEDIA_TYPE **mt) = 0;
	virtual HRESULT SetMediaType(AM_MEDIA_TYPE *mt) = 0;
	virtual HRESULT IsDiscontinuity() = 0;
	virtual HRESULT SetDiscontinuity(BOOL discontinuity) = 0;
	virtual HRESULT GetMediaTime(LONGLONG *start, LONGLONG *end) = 0;
	virtual HRESULT SetMediaTime(LONGLONG *start, LONGLONG *end) = 0;
};

struct ALLOCATOR_PROPERTIES {
	LONG cBuffers;
	LONG cbBuffer;
	LONG cbAlign;
	LONG cbPrefix;
};

/* The allocator a capture pin proposes; -1 leaves a field to the pin. */
class IAMBufferNegotiation : public IUnknown
{
      public:
	virtual HRESULT SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES *props) = 0;
	virtual HRESULT GetAllocatorProperties(ALLOCATOR_PROPERTIES *props) = 0;
};

/* The standard allocator (CLSID_MemoryAllocator): a fixed set of buffers,
 * each lent out as a sample that comes back at its last release. */
class IMemAllocator : public IUnknown
{
      public:
	virtual HRESULT SetProperties(ALLOCATOR_PROPERTIES *request,
				      ALLOCATOR_PROPERTIES *actual) = 0;
	virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES *props) = 0;
	virtual HRESULT Commit() = 0;
	/* Waiting GetBuffer calls return VFW_E_NOT_COMMITTED; lent buffers are
	 * freed as they come back. */
	virtual HRESULT Decommit() = 0;
	/* Waits for a free buffer unless AM_GBF_NOWAIT. */
	virtual HRESULT GetBuffer(IMediaSample **sample, REFERENCE_TIME *start, REFERENCE_TIME *end,
				  DWORD flags) = 0;
	virtual HRESULT ReleaseBuffer(IMediaSample *sample) = 0;
};

/* Capture samples wrap the device's buffers: allocators are offered to
 * the input pin but not negotiated. */
class IMemInputPin : public IUnknown
{
      public:
	virtual HRESULT GetAllocator(IMemAllocator **allocator) = 0;
	virtual HRESULT NotifyAllocator(IMemAllocator *allocator, BOOL readOnly) = 0;
	virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES *properties) = 0;
	virtual HRESULT Receive(IMediaSample *sample) = 0;
	virtual HRESULT ReceiveMultiple(IMediaSample **samples, LONG count, LONG *processed) = 0;
	virtual HRESULT ReceiveCanBlock() = 0;
};

class IEnumFilters : public IUnknown
{
      public:
	virtual HRESULT Next(ULONG count, IBaseFilter **filters, ULONG *fetched) = 0;
	virtual HRESULT Skip(ULONG count) = 0;
	virtual HRESULT Reset() = 0;
	virtual HRESULT Clone(IEnumFilters **out) = 0;
};

class IFilterGraph : public IUnknown
{
      public:
	virtual HRESULT AddFilter(IBaseFilter *filter, const wchar_t *name) = 0;
	virtual HRESULT RemoveFilter(IBaseFilter *filter) = 0;
	virtual HRESULT EnumFilters(IEnumFilters **out) = 0;
	virtual HRESULT FindFilterByName(const wchar_t *name, IBaseFilter **filter) = 0;
	virtual HRESULT ConnectDirect(IPin *out, IPin *in, const AM_MEDIA_TYPE *mt) = 0;
	virtual HRESULT Reconnect(IPin *pin) = 0;
	virtual HRESULT Disconnect(IPin *pin) = 0;
	virtual HRESULT SetDefaultSyncSource() = 0;
};

/* The automation slots come first, as on the original dual interface. */
class IMediaControl : public IUnknown
{
      public:
	virtual HRESULT GetTypeInfoCount(unsigned *count) = 0;
	virtual HRESULT GetTypeInfo(unsigned index, DWORD locale, void **info) = 0;
	virtual HRESULT GetIDsOfNames(REFIID riid, wchar_t **names, unsigned count, DWORD locale,
				      LONG *ids) = 0;
	virtual HRESULT Invoke(LONG id, REFIID riid, DWORD locale, WORD flags, void *params,
			       void *result, void *exception, unsigned *argError) = 0;
	virtual HRESULT Run() = 0;
	virtual HRESULT Pause() = 0;
	virtual HRESULT Stop() = 0;
	virtual HRESULT GetState(LONG timeoutMs, LONG *state) = 0;
	virtual HRESULT RenderFile(BSTR file) = 0;
	virtual HRESULT AddSourceFilter(BSTR file, void **out) = 0;
	virtual HRESULT get_FilterCollection(void **out) = 0;
	virtual HRESULT get_RegFilterCollection(void **out) = 0;
	virtual HRESULT StopWhenReady() = 0;
};

#define CameraControl_Roll 2
#define CameraControl_Flags_Manual 0x2
#define E_PROP_ID_UNSUPPORTED ((HRESULT)0x80070490)

class IAMCameraControl : public IUnknown
{
      public:
	virtual HRESULT GetRange(LONG property, LONG *min, LONG *max, LONG *step,
				 LONG *defaultValue, LONG *flags) = 0;
	virtual HRESULT Set(LONG property, LONG value, LONG flags) = 0;
	virtual HRESULT Get(LONG property, LONG *value, LONG *flags) = 0;
};

/* Connects only directly: no intermediate filters are found or inserted. */
class ICaptureGraphBuilder2 : public IUnknown
{
      public:
	virtual HRESULT SetFiltergraph(IFilterGraph *graph) = 0;
	virtual HRESULT GetFiltergraph(IFilterGraph **graph) = 0;
	virtual HRESULT SetOutputFileName(const GUID *type, const wchar_t *file, IBaseFilter **mux,
					  void **sink) = 0;
	virtual HRESULT FindInterface(const GUID *category, const GUID *type, IBaseFilter *filter,
				      REFIID riid, void **object) = 0;
	virtual HRESULT RenderStream(const GUID *category, const GUID *type, IUnknown *source,
				     IBaseFilter *intermediate, IBaseFilter *sink) = 0;
	virtual HRESULT ControlStream(const GUID *category, const GUID *type, IBaseFilter *filter,
				      REFERENCE_TIME *start, REFERENCE_TIME *stop, WORD startCookie,
				      WORD stopCookie) = 0;
	virtual HRESULT AllocCapFile(const wchar_t *file, uint64_t size) = 0;
	virtual HRESULT CopyCaptureFile(wchar_t *oldFile, wchar_t *newFile, int allowEscAbort,
					void *callback) = 0;
	virtual HRESULT FindPin(IUnknown *source, PIN_DIRECTION dir, const GUID *category,
				const GUID *type, BOOL unconnected, int num, IPin **pin) = 0;
};

/* Registers filters in the key store: a filter registered in a category is
 * listed by the device enumerator with the category's devices. */
class IFilterMapper2 : public IUnknown
{
      public:
	virtual HRESULT CreateCategory(REFCLSID category, DWORD merit,
				       const wchar_t *description) = 0;
	virtual HRESULT UnregisterFilter(const CLSID *category, const wchar_t *instance,
					 REFCLSID filter) = 0;
	/* `moniker` may be null; `info` (pins and merit) is not kept */
	virtual HRESULT RegisterFilter(REFCLSID filter, const wchar_t *name, IMoniker **moniker,
				       const CLSID *category, const wchar_t *instance,
				       const void *info) = 0;
	virtual HRESULT EnumMatchingFilters(void **out, DWORD flags, BOOL exactMatch,
					    DWORD minMerit, BOOL inputNeeded, DWORD inputTypes,
					    const GUID *inputs, const void *inputMedium,
					    const GUID *inputCategory, BOOL render,
					    BOOL outputNeeded, DWORD outputTypes,
					    const GUID *outputs, const void *outputMedium,
					    const GUID *outputCategory) = 0;
};

/* The key store: keys under HKEY_CLASSES_ROOT kept in
 * $XDG_CONFIG_HOME/vek-capture-graph/ (else ~/.config/...), replaced whole
 * on each change, so every process of the user sees each change whole.
 * Results are the store's error codes (0 for success). */
typedef struct CgKeyRoot *HKEY;
#define HKEY_CLASSES_ROOT ((HKEY)(uintptr_t)0x80000000u)
#define REG_SZ 1
#define REG_BINARY 3
#define REG_DWORD 4
#define ERROR_SUCCESS 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_PARAMETER 87
#define ERROR_MORE_DATA 234
#define ERROR_NO_MORE_ITEMS 259
#define RRF_RT_ANY 0x0000FFFF

extern "C" {
/* `value` null or empty: the key's default value. */
CG_EXPORT LONG RegSetKeyValueW(HKEY root, const wchar_t *subKey, const wchar_t *value, DWORD type,
			       const void *data, DWORD size);
/* With data null, *size gets the size needed. */
CG_EXPORT LONG RegGetValueW(HKEY root, const wchar_t *subKey, const wchar_t *value, DWORD flags,
			    DWORD *type, void *data, DWORD *size);
CG_EXPORT LONG RegDeleteTreeW(HKEY root, const wchar_t *subKey);
/* The index-th direct subkey's name of `subKey`, in the order written. */
CG_EXPORT LONG CgRegEnumSubKey(HKEY root, const wchar_t *subKey, DWORD index, wchar_t *name,
			       DWORD size);
}

extern "C" {
CG_EXPORT void *CoTaskMemAlloc(size_t size);
CG_EXPORT void CoTaskMemFree(void *block);
CG_EXPORT BSTR SysAllocString(const wchar_t *text);
CG_EXPORT void SysFreeString(BSTR text);
CG_EXPORT void VariantInit(VARIANT *value);
CG_EXPORT HRESULT VariantClear(VARIANT *value);

/* Nothing to set up on this platform; kept for the callers' pairing. */
CG_EXPORT HRESULT CoInitialize(void *reserved);
CG_EXPORT void CoUninitialize(void);

CG_EXPORT HRESULT CoCreateInstance(REFCLSID clsid, IUnknown *outer, DWORD context, REFIID riid,
				   void **object);
/* A class served by this process until revoked; the table keeps a reference
 * to the factory. */
CG_EXPORT HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown *factory, DWORD context,
					DWORD flags, DWORD *cookie);
CG_EXPORT HRESULT CoRevokeClassObject(DWORD cookie);

/* EBUSY gives E_DEVICE_IN_USE; any other errno 0x8007xxxx. */
CG_EXPORT HRESULT CgHResultFromErrno(int error);
/* Now on the clock of every sample: CLOCK_MONOTONIC in 100-ns units. */
CG_EXPORT REFERENCE_TIME CgClockNow(void);
/* The message text of a code, ending in a line break; false (and an empty
 * text) for a code the runtime does not know. Cut to fit `size`. */
CG_EXPORT bool CgErrorText(HRESULT hr, wchar_t *text, size_t size);
}

/* Device categories: a provider adds the category's devices as monikers
 * (`add` takes over the reference). Providers are asked in the order they
 * were added, on the enumerating thread. */
typedef void (*CgAddMoniker)(void *list, IMoniker *moniker);
typedef void (*CgDeviceProvider)(void *param, CgAddMoniker add, void *list);

/* A property-bag value of a device moniker: text, or a number when text is
 * null. */
struct CgDeviceValue {
	const wchar_t *name;
	const wchar_t *text;
	LONG number;
};
/* Makes the device's filter (one reference) when its moniker is bound. */
typedef HRESULT (*CgBindFilter)(void *param, IBaseFilter **filter);

extern "C" {
/* The provider and its param stay valid until removed. */
CG_EXPORT DWORD CgAddDeviceProvider(REFCLSID category, CgDeviceProvider provider, void *param);
CG_EXPORT void CgRemoveDeviceProvider(DWORD cookie);
/* A moniker with a copy of the values. It owns param when freeParam is
 * given (called as it goes), else param must outlive it. */
CG_EXPORT IMoniker *CgCreateDeviceMoniker(const CgDeviceValue *values, size_t count,
					  CgBindFilter bind, void *param,
					  void (*freeParam)(void *param));
}
