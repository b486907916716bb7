/*
 * Opens JPEG XR files through jxrlib and exposes their format, size and pixels. A factory creates
 * decoders, and a decoder is queried and then copied from; each is freed by its own release.
 * Outputs are written only on success. get_pixel_format also sets up alpha decoding, so for
 * half-float images it has to run before copy_pixels.
 */
#include "wic-jxr.hpp"

#include "../util/bmem.h"
#include "../util/utf8.h"

#include <cwchar>

/* jxrlib's headers define min and max as macros: include them last. */
#include <JXRGlue.h>
#undef min
#undef max

namespace wic
{

struct factory {
	PKCodecFactory *codecs = nullptr;
};

struct decoder {
	PKImageDecode *image = nullptr;
};

bool create_factory(factory **out)
{
	auto *f = new factory;
	// A success code with a null factory counts as failure too.
	if (Failed(PKCreateCodecFactory(&f->codecs, WMP_SDK_VERSION)) || !f->codecs) {
		delete f;
		return false;
	}
	*out = f;
	return true;
}

void release(factory *f)
{
	if (!f)
		return;
	if (f->codecs)
		f->codecs->Release(&f->codecs);
	delete f;
}

// jxrlib takes a narrow path, so the wide name is converted to UTF-8 first. The caller owns the
// decoder put in out.
bool create_decoder_from_filename(factory *f, const wchar_t *name, decoder **out)
{
	char *path = nullptr;
	if (!os_wcs_to_utf8_ptr(name, wcslen(name), &path))
		return false;
	PKImageDecode *image = nullptr;
	ERR err = f->codecs->CreateDecoderFromFile(path, &image);
	// Freed before the result is checked, so both outcomes are covered.
	bfree(path);
	if (Failed(err)) {
		/* A file that fails to parse still leaves a decoder and its
		 * stream behind. */
		if (image) {
			// Claiming the stream makes Release close it as well; with no stream there is nothing
			// to claim.
			image->fStreamOwner = image->pStream != nullptr;
			image->Release(&image);
		}
		return false;
	}
	if (!image)
		return false;
	*out = new decoder{image};
	return true;
}

bool get_frame(decoder *d, unsigned index)
{
	U32 count = 0;
	return index == 0 && !Failed(d->image->GetFrameCount(d->image, &count)) && count > 0;
}

void release(decoder *d)
{
	if (!d)
		return;
	if (d->image)
		d->image->Release(&d->image);
	delete d;
}

bool get_pixel_format(decoder *d, pixel_format *out)
{
	PKPixelFormatGUID guid;
	if (Failed(d->image->GetPixelFormat(d->image, &guid)))
		return false;
	if (IsEqualGUID(guid, GUID_PKPixelFormat64bppRGBAHalf)) {
		/* Without this the decoder leaves interleaved alpha at zero. */
		d->image->WMP.wmiSCP.uAlphaMode = 2;
		*out = pixel_format::rgba_half;
	} else if (IsEqualGUID(guid, GUID_PKPixelFormat32bppRGB101010)) {
		*out = pixel_format::bgr101010;
	} else {
		*out = pixel_format::other;
	}
	return true;
}

bool get_size(decoder *d, uint32_t *cx, uint32_t *cy)
{
	// jxrlib reports signed sizes, so zero and negative values are refused before the casts to
	// unsigned.
	I32 w = 0, h = 0;
	if (Failed(d->image->GetSize(d->image, &w, &h)) || w <= 0 || h <= 0)
		return false;
	*cx = (uint32_t)w;
	*cy = (uint32_t)h;
	return true;
}

bool copy_pixels(decoder *d, uint32_t stride, size_t buffer_size, uint8_t *buffer)
{
	uint32_t cx = 0, cy = 0;
	// Widening stride first keeps the product from wrapping at 32 bits: stride 800 with 600 rows
	// needs 480000 bytes.
	if (!get_size(d, &cx, &cy) || (size_t)stride * cy > buffer_size)
		return false;
	PKRect rect = {0, 0, (I32)cx, (I32)cy};
	return !Failed(d->image->Copy(d->image, &rect, buffer, stride));
}

} // namespace wic
