/* Staging surfaces, depth-stencil buffers and the copies between textures
 * and into staging surfaces. */

#include "d3d11-subsystem.hpp"

// UNKNOWN stands for every value without a depth format, and device_zstencil_create relies on it
// to refuse such values.
DXGI_FORMAT ConvertGSZStencilFormat(gs_zstencil_format format)
{
	switch (format) {
	case GS_Z16:
		return DXGI_FORMAT_D16_UNORM;
	case GS_Z24_S8:
		return DXGI_FORMAT_D24_UNORM_S8_UINT;
	case GS_Z32F:
		return DXGI_FORMAT_D32_FLOAT;
	case GS_Z32F_S8X24:
		return DXGI_FORMAT_D32_FLOAT_S8X24_UINT;
	default:
		return DXGI_FORMAT_UNKNOWN;
	}
}

gs_stage_surface::gs_stage_surface(gs_device_t *device, uint32_t width, uint32_t height,
				   gs_color_format colorFormat)
    : gs_obj(device, gs_type_stage_surface), width(width), height(height), format(colorFormat),
      dxgiFormat(ConvertGSTextureFormatView(colorFormat))
{
	InitTexture();
}

// The two-plane variant. No single gs_color_format describes both planes, so format stays
// GS_UNKNOWN, which device_stage_texture takes as leave to skip its format comparison. D3D11 wants
// even dimensions for NV12 and P010.
gs_stage_surface::gs_stage_surface(gs_device_t *device, uint32_t width, uint32_t height, bool p010)
    : gs_obj(device, gs_type_stage_surface), width(width), height(height), format(GS_UNKNOWN),
      dxgiFormat(p010 ? DXGI_FORMAT_P010 : DXGI_FORMAT_NV12)
{
	InitTexture();
}

/* One level, one slice, one sample. */
static D3D11_TEXTURE2D_DESC single_level(uint32_t width, uint32_t height, DXGI_FORMAT format,
					 D3D11_USAGE usage, UINT bind, UINT cpu_access)
{
	// Zeroing first leaves MiscFlags at 0, so neither kind of texture made from this is shared.
	D3D11_TEXTURE2D_DESC td = {};
	td.Width = width;
	td.Height = height;
	td.MipLevels = 1;
	td.ArraySize = 1;
	td.Format = format;
	td.SampleDesc = {1, 0};
	td.Usage = usage;
	td.BindFlags = bind;
	td.CPUAccessFlags = cpu_access;
	return td;
}

void gs_stage_surface::InitTexture()
{
	// A staging texture may have no bind flags; CPU read access is what lets gs_stagesurface_map
	// read it.
	td = single_level(width, height, dxgiFormat, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ);
	HRESULT hr = device->device->CreateTexture2D(&td, nullptr, texture.assign());
	if (FAILED(hr))
		throw HRError("Failed to create staging surface", hr);
}

gs_zstencil_buffer::gs_zstencil_buffer(gs_device_t *device, uint32_t width, uint32_t height,
				       gs_zstencil_format format)
    : gs_obj(device, gs_type_zstencil_buffer), width(width), height(height), format(format),
      dxgiFormat(ConvertGSZStencilFormat(format))
{
	InitBuffer();
}

// Creates the texture, then the view on it. A failure of either throws, and the object is never
// handed out half made.
void gs_zstencil_buffer::InitBuffer()
{
	td = single_level(width, height, dxgiFormat, D3D11_USAGE_DEFAULT, D3D11_BIND_DEPTH_STENCIL,
			  0);
	HRESULT hr = device->device->CreateTexture2D(&td, nullptr, texture.assign());
	if (FAILED(hr))
		throw HRError("Failed to create depth stencil texture", hr);

	// Zeroed flags make a view that can write both depth and stencil, and the mip slice of 0 is
	// the only level there is.
	dsvd = {};
	dsvd.Format = dxgiFormat;
	dsvd.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
	hr = device->device->CreateDepthStencilView(texture.get(), &dsvd, view.assign());
	if (FAILED(hr))
		throw HRError("Failed to create depth stencil view", hr);
}

gs_stagesurface_t *device_stagesurface_create(gs_device_t *device, uint32_t width, uint32_t height,
					      enum gs_color_format color_format)
{
	return create_logged(device, "device_stagesurface_create", [&]() -> gs_stagesurface_t * {
		return new gs_stage_surface(device, width, height, color_format);
	});
}

gs_stagesurface_t *device_stagesurface_create_nv12(gs_device_t *device, uint32_t width,
						   uint32_t height)
{
	return create_logged(device, "device_stagesurface_create", [&]() -> gs_stagesurface_t * {
		return new gs_stage_surface(device, width, height, false);
	});
}

gs_stagesurface_t *device_stagesurface_create_p010(gs_device_t *device, uint32_t width,
						   uint32_t height)
{
	return create_logged(device, "device_stagesurface_create", [&]() -> gs_stagesurface_t * {
		return new gs_stage_surface(device, width, height, true);
	});
}

/* A zstencil format outside 1 to 4 is refused here rather than handed to the
 * layer as UNKNOWN. */
gs_zstencil_t *device_zstencil_create(gs_device_t *device, uint32_t width, uint32_t height,
				      enum gs_zstencil_format format)
{
	return create_logged(device, "device_zstencil_create", [&]() -> gs_zstencil_t * {
		// Tested before construction, so no call reaches D3D11 with a bad format; the throw ends
		// up in the same log path as a failed creation.
		if (ConvertGSZStencilFormat(format) == DXGI_FORMAT_UNKNOWN)
			throw HRError("Failed to create depth stencil texture", E_INVALIDARG);
		return new gs_zstencil_buffer(device, width, height, format);
	});
}

void gs_stagesurface_destroy(gs_stagesurface_t *stagesurf)
{
	delete stagesurf;
}

void gs_zstencil_destroy(gs_zstencil_t *zstencil)
{
	/* Detached first: the next clear or draw would use the freed view. */
	if (zstencil && zstencil->device->curZStencilBuffer == zstencil) {
		gs_device_t *device = zstencil->device;
		device->curZStencilBuffer = nullptr;
		// Has the framebuffer set up again without the buffer. A buffer that is not current leaves
		// the bindings alone.
		device->curFramebufferInvalidate = true;
	}
	delete zstencil;
}

uint32_t gs_stagesurface_get_width(const gs_stagesurface_t *stagesurf)
{
	return stagesurf->width;
}

uint32_t gs_stagesurface_get_height(const gs_stagesurface_t *stagesurf)
{
	return stagesurf->height;
}

enum gs_color_format gs_stagesurface_get_color_format(const gs_stagesurface_t *stagesurf)
{
	return stagesurf->format;
}

// The pointer is good only until gs_stagesurface_unmap. Rows can be padded, so step through them
// by linesize rather than by width times pixel size.
bool gs_stagesurface_map(gs_stagesurface_t *stagesurf, uint8_t **data, uint32_t *linesize)
{
	return map_first_subresource(stagesurf->device, stagesurf->texture.get(), D3D11_MAP_READ,
				     data, linesize);
}

void gs_stagesurface_unmap(gs_stagesurface_t *stagesurf)
{
	stagesurf->device->context->Unmap(stagesurf->texture.get(), 0);
}

/* The native resource a texture copies from and to. */
static ID3D11Texture2D *native_2d(gs_texture_t *tex)
{
	// The cast is unchecked: callers must have tested for GS_TEXTURE_2D.
	return static_cast<gs_texture_2d *>(tex)->texture.get();
}

// Copies a whole texture into a staging surface. CopyResource returns nothing and drops mismatched
// copies, so the conditions are tested here and a failure is logged rather than returned.
void device_stage_texture(gs_device_t *device, gs_stagesurface_t *dst, gs_texture_t *src)
{
	try {
		if (!src)
			throw "Source texture is NULL";
		if (src->type != GS_TEXTURE_2D)
			throw "Source texture must be a 2D texture";
		if (!dst)
			throw "Destination surface is NULL";
		if (dst->format != GS_UNKNOWN && dst->format != src->format)
			throw "Source and destination formats do not match";
		auto *src2d = static_cast<gs_texture_2d *>(src);
		// For a two-plane surface the luma half is the one to pass: it has the full size, and its
		// native texture brings both planes along. The chroma half, 960x540 for a 1920x1080
		// surface, fails this test.
		if (dst->width != src2d->width || dst->height != src2d->height)
			throw "Source and destination must have the same dimensions";
		device->context->CopyResource(dst->texture.get(), native_2d(src));
	} catch (const char *error) {
		blog(LOG_ERROR, "device_copy_texture (D3D11): %s", error);
	}
}

/* Formats that copy into each other: the typeless group of the resource. */
static DXGI_FORMAT copy_class(const gs_texture_2d *tex)
{
	switch (tex->dxgiFormatResource) {
	case DXGI_FORMAT_R8G8B8A8_UNORM:
		return DXGI_FORMAT_R8G8B8A8_TYPELESS;
	case DXGI_FORMAT_B8G8R8A8_UNORM:
		return DXGI_FORMAT_B8G8R8A8_TYPELESS;
	case DXGI_FORMAT_B8G8R8X8_UNORM:
		return DXGI_FORMAT_B8G8R8X8_TYPELESS;
	default:
		// The chroma half's resource format names only its own plane, so a two-plane texture is
		// classed by its native format, and NV12 never matches P010.
		return tex->twoPlane ? tex->td.Format : tex->dxgiFormatResource;
	}
}

// A source width or height of 0 means up to the source's edge: with src_x 30 in a texture 100
// wide, 70 columns are copied.
void device_copy_texture_region(gs_device_t *device, gs_texture_t *dst, uint32_t dst_x,
				uint32_t dst_y, gs_texture_t *src, uint32_t src_x, uint32_t src_y,
				uint32_t src_w, uint32_t src_h)
{
	try {
		if (!src)
			throw "Source texture is NULL";
		if (!dst)
			throw "Destination texture is NULL";
		if (src->type != GS_TEXTURE_2D || dst->type != GS_TEXTURE_2D)
			throw "Source and destination textures must be a 2D textures";
		auto *s = static_cast<gs_texture_2d *>(src);
		auto *d = static_cast<gs_texture_2d *>(dst);
		if (copy_class(s) != copy_class(d))
			throw "Source and destination formats do not match";

		/* Offsets past the source's edge copy nothing rather than wrap. */
		uint32_t copyWidth = src_w ? src_w : (src_x < s->width ? s->width - src_x : 0);
		uint32_t copyHeight = src_h ? src_h : (src_y < s->height ? s->height - src_y : 0);
		// Each offset is tested before it is subtracted, so the unsigned difference cannot wrap.
		// With a destination 100 wide and dst_x 90, a width of 10 fits and 20 throws.
		if (dst_x > d->width || copyWidth > d->width - dst_x || dst_y > d->height ||
		    copyHeight > d->height - dst_y)
			throw "Destination texture region is not big enough to hold the source "
			      "region";

		/* A whole resource copies only onto one of its size: anything
		 * else would be dropped without a word. */
		if (!dst_x && !dst_y && !src_x && !src_y && !src_w && !src_h &&
		    s->width == d->width && s->height == d->height && s->levels == d->levels) {
			// This path copies every mip level. Textures that differ in size or level count take
			// the region copy below, which moves level 0 alone.
			device->context->CopyResource(d->texture.get(), s->texture.get());
			return;
		}
		if (!copyWidth || !copyHeight)
			return;
		// Right, bottom and back are exclusive; a 2D texture has a depth of one, hence 0 to 1.
		D3D11_BOX box = {src_x, src_y, 0, src_x + copyWidth, src_y + copyHeight, 1};
		device->context->CopySubresourceRegion(d->texture.get(), 0, dst_x, dst_y, 0,
						       s->texture.get(), 0, &box);
	} catch (const char *error) {
		blog(LOG_ERROR, "device_copy_texture (D3D11): %s", error);
	}
}

void device_copy_texture(gs_device_t *device, gs_texture_t *dst, gs_texture_t *src)
{
	// All zeros ask for the entire source at the destination's origin, which may be larger than
	// the source but not smaller.
	device_copy_texture_region(device, dst, 0, 0, src, 0, 0, 0, 0);
}
