#include "main-window/jpeg-xr-writer.hpp"

#include <util/bmem.h>
#include <util/utf8.h>

#include <cstring>
#include <cwchar>

/* jxrlib's headers define min and max as macros: include them last. */
#include <JXRGlue.h>
#undef min
#undef max

namespace
{

/* One owner per jxrlib object; each released once, in reverse order. */
struct Encoding {
	PKCodecFactory *codecs = nullptr;
	struct WMPStream *stream = nullptr;
	PKImageEncode *encoder = nullptr;

	~Encoding()
	{
		/* The encoder closes its stream when it goes; the header and
		 * index are written then. */
		if (encoder)
			encoder->Release(&encoder);
		else if (stream)
			stream->Close(&stream);
		if (codecs)
			codecs->Release(&codecs);
	}
};

} // namespace

jxr_result WriteJpegXr(const wchar_t *path, const uint8_t *pixels, uint32_t width, uint32_t height)
{
	if (!path || !pixels || !width || !height || width > INT32_MAX / 8 ||
	    height > INT32_MAX / (width * 8))
		return JXR_INVALIDARG;

	char *file = nullptr;
	if (!os_wcs_to_utf8_ptr(path, wcslen(path), &file))
		return JXR_INVALIDARG;

	Encoding e;
	ERR err = PKCreateCodecFactory(&e.codecs, WMP_SDK_VERSION);
	if (Failed(err) || !e.codecs) {
		bfree(file);
		return JXR_FAIL;
	}
	err = CreateWS_File(&e.stream, file, "wb");
	bfree(file);
	if (Failed(err) || !e.stream)
		return JXR_CANTWRITE;
	err = e.codecs->CreateCodec(&IID_PKImageWmpEncode, (void **)&e.encoder);
	if (Failed(err) || !e.encoder)
		return JXR_FAIL;

	CWMIStrCodecParam params;
	memset(&params, 0, sizeof(params));
	/* Quantiser 1 keeps every value: lossless. */
	params.uiDefaultQPIndex = 1;
	params.uiDefaultQPIndexAlpha = 1;
	params.cfColorFormat = YUV_444;
	params.bdBitDepth = BD_LONG;
	params.bfBitstreamFormat = FREQUENCY;
	params.bProgressiveMode = TRUE;
	params.olOverlap = OL_ONE;
	params.sbSubband = SB_ALL;
	params.uAlphaMode = 2;
	if (Failed(e.encoder->Initialize(e.encoder, e.stream, &params, sizeof(params))))
		return JXR_FAIL;

	const PKPixelFormatGUID format = GUID_PKPixelFormat64bppRGBAHalf;
	if (Failed(e.encoder->SetPixelFormat(e.encoder, format)))
		return JXR_FAIL;
	if (memcmp(&e.encoder->guidPixFormat, &format, sizeof(format)) != 0)
		return JXR_FAIL;
	if (Failed(e.encoder->SetSize(e.encoder, (I32)width, (I32)height)))
		return JXR_FAIL;
	if (Failed(e.encoder->SetResolution(e.encoder, 72.0f, 72.0f)))
		return JXR_FAIL;
	/* jxrlib reads the rows without changing them. */
	if (Failed(e.encoder->WritePixels(e.encoder, height, const_cast<U8 *>(pixels), width * 8)))
		return JXR_CANTWRITE;
	return JXR_OK;
}
