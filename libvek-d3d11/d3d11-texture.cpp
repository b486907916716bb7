/* 2D, cube and volume textures: the format table, kept initial data, views
 * and render targets, maps and the texture queries. */

#include "d3d11-subsystem.hpp"

#include <algorithm>
#include <cstring>

namespace
{

// Creates 2D, cube and volume textures in D3D11 and answers queries about them. The format table
// turns a colour format into its bit count and its DXGI formats, from which the constructors build
// the native texture and then its views, in a plain and a linear form. Initial data is copied into
// the object first, and creation reads from that copy. Shared textures also get a handle, and
// those with a keyed mutex start out acquired. Destroying a 2D or cube texture first clears it
// from the device's slots and current target.
struct format_row {
	// Bits per pixel. Block formats give the average: BC1 stores 16 pixels in 8 bytes, which makes
	// 4.
	uint32_t bits;
	// The resource is typeless where the linear view is an _SRGB format, since both views must be
	// possible on one texture. In the other rows all three are equal.
	DXGI_FORMAT resource, view, linear;
};

// Indexed by the numeric value of gs_color_format, so the rows must stay in the order of that enum
// and a new format needs its row at the same position.
constexpr format_row format_rows[] = {
    {0, DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_UNKNOWN},
    {8, DXGI_FORMAT_A8_UNORM, DXGI_FORMAT_A8_UNORM, DXGI_FORMAT_A8_UNORM},
    {8, DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8_UNORM},
    {32, DXGI_FORMAT_R8G8B8A8_TYPELESS, DXGI_FORMAT_R8G8B8A8_UNORM,
     DXGI_FORMAT_R8G8B8A8_UNORM_SRGB},
    {32, DXGI_FORMAT_B8G8R8X8_TYPELESS, DXGI_FORMAT_B8G8R8X8_UNORM,
     DXGI_FORMAT_B8G8R8X8_UNORM_SRGB},
    {32, DXGI_FORMAT_B8G8R8A8_TYPELESS, DXGI_FORMAT_B8G8R8A8_UNORM,
     DXGI_FORMAT_B8G8R8A8_UNORM_SRGB},
    {32, DXGI_FORMAT_R10G10B10A2_UNORM, DXGI_FORMAT_R10G10B10A2_UNORM,
     DXGI_FORMAT_R10G10B10A2_UNORM},
    {64, DXGI_FORMAT_R16G16B16A16_UNORM, DXGI_FORMAT_R16G16B16A16_UNORM,
     DXGI_FORMAT_R16G16B16A16_UNORM},
    {16, DXGI_FORMAT_R16_UNORM, DXGI_FORMAT_R16_UNORM, DXGI_FORMAT_R16_UNORM},
    {64, DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT,
     DXGI_FORMAT_R16G16B16A16_FLOAT},
    {128, DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT,
     DXGI_FORMAT_R32G32B32A32_FLOAT},
    {32, DXGI_FORMAT_R16G16_FLOAT, DXGI_FORMAT_R16G16_FLOAT, DXGI_FORMAT_R16G16_FLOAT},
    {64, DXGI_FORMAT_R32G32_FLOAT, DXGI_FORMAT_R32G32_FLOAT, DXGI_FORMAT_R32G32_FLOAT},
    {16, DXGI_FORMAT_R16_FLOAT, DXGI_FORMAT_R16_FLOAT, DXGI_FORMAT_R16_FLOAT},
    {32, DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32_FLOAT},
    {4, DXGI_FORMAT_BC1_UNORM, DXGI_FORMAT_BC1_UNORM, DXGI_FORMAT_BC1_UNORM},
    {8, DXGI_FORMAT_BC2_UNORM, DXGI_FORMAT_BC2_UNORM, DXGI_FORMAT_BC2_UNORM},
    {8, DXGI_FORMAT_BC3_UNORM, DXGI_FORMAT_BC3_UNORM, DXGI_FORMAT_BC3_UNORM},
    {16, DXGI_FORMAT_R8G8_UNORM, DXGI_FORMAT_R8G8_UNORM, DXGI_FORMAT_R8G8_UNORM},
    {32, DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM},
    {32, DXGI_FORMAT_B8G8R8X8_UNORM, DXGI_FORMAT_B8G8R8X8_UNORM, DXGI_FORMAT_B8G8R8X8_UNORM},
    {32, DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM},
    {32, DXGI_FORMAT_R16G16_UNORM, DXGI_FORMAT_R16G16_UNORM, DXGI_FORMAT_R16G16_UNORM},
};

// Values beyond the table get row 0, with 0 bits and DXGI_FORMAT_UNKNOWN. A negative value becomes
// a huge index and ends up there too.
const format_row &row_of(gs_color_format format)
{
	auto index = (size_t)format;
	return index < sizeof(format_rows) / sizeof(format_rows[0]) ? format_rows[index]
								    : format_rows[0];
}

bool is_block_format(gs_color_format format)
{
	return format == GS_DXT1 || format == GS_DXT3 || format == GS_DXT5;
}

/* Bytes of a level and of one of its rows. Block formats count whole 4x4
 * blocks (8 bytes for DXT1, 16 for the others). */
size_t level_bytes(gs_color_format format, uint32_t w, uint32_t h, uint32_t d)
{
	// Partial blocks count as whole ones: a 5x5 DXT1 level has 2 by 2 blocks of 8 bytes, so 32
	// bytes.
	if (is_block_format(format))
		return (size_t)((w + 3) / 4) * ((h + 3) / 4) * (format == GS_DXT1 ? 8 : 16) * d;
	// The cast at the front carries the product in size_t. The division comes last: 3x1 pixels at
	// 32 bits are 96 bits, so 12 bytes.
	return (size_t)w * h * d * gs_format_bits(format) / 8;
}

// Distance between rows in tightly packed data. For block formats a row is a row of blocks, so a
// DXT1 level 5 pixels wide has 2 blocks and a pitch of 16.
uint32_t row_pitch(gs_color_format format, uint32_t w)
{
	if (is_block_format(format))
		return (w + 3) / 4 * (format == GS_DXT1 ? 8 : 16);
	return w * gs_format_bits(format) / 8;
}

// Counts the levels down to a single pixel, rounding down at each halving: 256 gives 9, and 5
// gives 3 (5, 2, 1). Zero gives 1.
uint32_t full_chain(uint32_t size)
{
	uint32_t levels = 1;
	while (size > 1) {
		size >>= 1;
		levels++;
	}
	return levels;
}

/* Copies each face's levels (zeroed past the first missing pointer, and past
 * the data up to the native chain) and points one entry at each. */
void keep_initial_data(std::vector<std::vector<uint8_t>> &kept,
		       std::vector<D3D11_SUBRESOURCE_DATA> &srd, gs_color_format format, uint32_t w,
		       uint32_t h, uint32_t d, uint32_t faces, uint32_t stride, uint32_t levels,
		       uint32_t native_levels, const uint8_t *const *data)
{
	kept.clear();
	srd.clear();
	// Faces outside and levels inside is the order in which D3D11 numbers subresources, so the
	// entries can be handed over as they are.
	for (uint32_t face = 0; face < faces; face++) {
		bool ended = false;
		for (uint32_t level = 0; level < native_levels; level++) {
			// The shorter sides stop at 1 while the longest still shrinks: level 7 of a 256x64
			// texture is 2x1.
			uint32_t lw = std::max(1u, w >> level), lh = std::max(1u, h >> level),
				 ld = std::max(1u, d >> level);
			size_t size = level_bytes(format, lw, lh, ld);
			const uint8_t *from = nullptr;
			// The level check comes first, so the caller's array is not read past its own levels.
			// With a stride of 3, level 2 of face 1 is data[5]. A null pointer ends this face
			// only; the next one starts afresh.
			if (level < levels && !ended) {
				from = data[face * stride + level];
				ended = !from;
			}
			// A level without data still needs a buffer, because D3D11 expects an entry for every
			// subresource once initial data is given.
			kept.emplace_back(size, 0);
			if (from)
				memcpy(kept.back().data(), from, size);
			uint32_t pitch = row_pitch(format, lw);
			// The slice pitch counts rows of blocks for block formats, so a level 5 pixels high
			// has 2 rows.
			uint32_t rows = is_block_format(format) ? (lh + 3) / 4 : lh;
			srd.push_back({nullptr, pitch, pitch * rows});
		}
	}
	// Both lists have one entry per subresource in the same order, so the index pairs them. The
	// pointers hold only as long as the kept buffers are neither resized nor freed.
	for (size_t i = 0; i < srd.size(); i++)
		srd[i].pSysMem = kept[i].data();
}

} // namespace

// Failures are logged and give GS_INVALID_HANDLE instead of throwing, so the texture stays usable
// on this device without being shared.
uint32_t share_native(ID3D11Resource *native)
{
	native->SetEvictionPriority(0xC8000000);
	com_ptr<IDXGIResource> dxgi_res;
	HRESULT hr = native->QueryInterface(IID_PPV_ARGS(dxgi_res.assign()));
	if (FAILED(hr)) {
		blog(LOG_WARNING, "InitTexture: Failed to query interface: %08lX",
		     (unsigned long)(uint32_t)hr);
		return GS_INVALID_HANDLE;
	}
	HANDLE handle = nullptr;
	// This kind of shared handle is not an NT handle and must not be passed to CloseHandle.
	hr = dxgi_res->GetSharedHandle(&handle);
	if (FAILED(hr)) {
		blog(LOG_WARNING, "GetSharedHandle: Failed to get shared handle: %08lX",
		     (unsigned long)(uint32_t)hr);
		return GS_INVALID_HANDLE;
	}
	// Windows handles have no more than 32 significant bits, even in a 64-bit process, so the
	// narrowing loses nothing.
	return (uint32_t)(uintptr_t)handle;
}

// A new keyed mutex is free under key 0, so the creating device can take it at once. Other devices
// then have to wait until it is released with the key they ask for.
void hold_new_keyed_mutex(ID3D11Resource *native)
{
	com_ptr<IDXGIKeyedMutex> km;
	HRESULT hr = native->QueryInterface(IID_PPV_ARGS(km.assign()));
	if (FAILED(hr))
		throw HRError("Failed to query IDXGIKeyedMutex", hr);
	km->AcquireSync(0, INFINITE);
}

bool map_first_subresource(gs_device_t *device, ID3D11Resource *resource, D3D11_MAP type,
			   uint8_t **data, uint32_t *linesize)
{
	D3D11_MAPPED_SUBRESOURCE map;
	// Subresource 0 is the top level of the first face. On failure both outputs stay untouched.
	// The row pitch comes from the driver and may exceed the packed width, so callers have to step
	// by it.
	if (FAILED(device->context->Map(resource, 0, type, 0, &map)))
		return false;
	*data = (uint8_t *)map.pData;
	*linesize = map.RowPitch;
	return true;
}

uint32_t gs_format_bits(gs_color_format format)
{
	return row_of(format).bits;
}

DXGI_FORMAT ConvertGSTextureFormatResource(gs_color_format format)
{
	return row_of(format).resource;
}

DXGI_FORMAT ConvertGSTextureFormatView(gs_color_format format)
{
	return row_of(format).view;
}

// Where an _SRGB format exists, the hardware decodes to linear on reading and encodes again on
// writing. Elsewhere this equals the view format, which callers test for so that one view can
// serve twice.
DXGI_FORMAT ConvertGSTextureFormatViewLinear(gs_color_format format)
{
	return row_of(format).linear;
}

// Goes from a native format back to ours. The 8-bit typeless formats give GS_RGBA, GS_BGRA and
// GS_BGRX, while their UNORM forms give the _UNORM names, which keeps apart textures that allow an
// sRGB view and those that do not.
gs_color_format ConvertDXGITextureFormat(DXGI_FORMAT format)
{
	switch (format) {
	case DXGI_FORMAT_R32G32B32A32_FLOAT:
		return GS_RGBA32F;
	case DXGI_FORMAT_R16G16B16A16_FLOAT:
		return GS_RGBA16F;
	case DXGI_FORMAT_R16G16B16A16_UNORM:
		return GS_RGBA16;
	case DXGI_FORMAT_R32G32_FLOAT:
		return GS_RG32F;
	case DXGI_FORMAT_R10G10B10A2_UNORM:
		return GS_R10G10B10A2;
	case DXGI_FORMAT_R8G8B8A8_TYPELESS:
		return GS_RGBA;
	case DXGI_FORMAT_R8G8B8A8_UNORM:
		return GS_RGBA_UNORM;
	case DXGI_FORMAT_R16G16_FLOAT:
		return GS_RG16F;
	case DXGI_FORMAT_R16G16_UNORM:
		return GS_RG16;
	case DXGI_FORMAT_R32_FLOAT:
		return GS_R32F;
	case DXGI_FORMAT_R8G8_UNORM:
		return GS_R8G8;
	case DXGI_FORMAT_R16_FLOAT:
		return GS_R16F;
	case DXGI_FORMAT_R16_UNORM:
		return GS_R16;
	case DXGI_FORMAT_R8_UNORM:
		return GS_R8;
	case DXGI_FORMAT_A8_UNORM:
		return GS_A8;
	case DXGI_FORMAT_BC1_UNORM:
		return GS_DXT1;
	case DXGI_FORMAT_BC2_UNORM:
		return GS_DXT3;
	case DXGI_FORMAT_BC3_UNORM:
		return GS_DXT5;
	case DXGI_FORMAT_B8G8R8A8_UNORM:
		return GS_BGRA_UNORM;
	case DXGI_FORMAT_B8G8R8X8_UNORM:
		return GS_BGRX_UNORM;
	case DXGI_FORMAT_B8G8R8A8_TYPELESS:
		return GS_BGRA;
	case DXGI_FORMAT_B8G8R8X8_TYPELESS:
		return GS_BGRX;
	// Formats without a case, such as the _SRGB ones or NV12, have no counterpart here.
	default:
		return GS_UNKNOWN;
	}
}

/* ------------------------------------------------------------------------- */
/* 2D and cube textures */

gs_texture_2d::gs_texture_2d(gs_device_t *device, uint32_t width, uint32_t height,
			     gs_color_format colorFormat, uint32_t levels,
			     const uint8_t *const *data, uint32_t flags, gs_texture_type type,
			     bool gdiCompatible, bool twoPlane)
    : gs_texture(device, gs_type_texture_2d, type, levels, colorFormat), width(width),
      height(height), flags(flags), dxgiFormatResource(ConvertGSTextureFormatResource(colorFormat)),
      dxgiFormatView(ConvertGSTextureFormatView(colorFormat)),
      dxgiFormatViewLinear(ConvertGSTextureFormatViewLinear(colorFormat)),
      isRenderTarget((flags & GS_RENDER_TARGET) != 0), isGDICompatible(gdiCompatible),
      isDynamic((flags & GS_DYNAMIC) != 0),
      isShared((flags & (GS_SHARED_TEX | GS_SHARED_KM_TEX)) != 0),
      genMipmaps((flags & GS_BUILD_MIPMAPS) != 0), twoPlane(twoPlane)
{
	// The views are made on the native texture, so it has to exist first. A failure in one of
	// these steps throws out of the constructor.
	InitTexture(data);
	InitResourceView();
	if (isRenderTarget)
		InitRenderTargets();
}

gs_texture_2d::~gs_texture_2d()
{
	// The partner points back at this object, so the link is cut before it dangles. The check
	// leaves a partner alone that has since been paired with another texture.
	if (pairedTexture && pairedTexture->pairedTexture == this)
		pairedTexture->pairedTexture = nullptr;
}

void gs_texture_2d::InitSRD(const uint8_t *const *data)
{
	// The longer side decides the length: 256x64 has 9 levels.
	uint32_t chain = full_chain(std::max(width, height));
	// Zero levels means that the caller supplies the full chain. This is also the number of
	// pointers per face in the caller's array.
	uint32_t L = levels ? levels : chain;
	// Reads td.MipLevels, so InitTexture() must have filled it in already. Zero there stands for
	// the full chain.
	uint32_t native = td.MipLevels ? td.MipLevels : chain;
	// The caller's count and the native count can differ: a 256x256 texture with one level and
	// mipmaps requested has 1 pointer per face but 9 native levels, so level 0 is copied and the
	// other 8 are zeroed.
	keep_initial_data(this->data, srd, format, width, height, 1,
			  type == GS_TEXTURE_CUBE ? 6 : 1, L, std::min(L, native), native, data);
}

void gs_texture_2d::InitTexture(const uint8_t *const *data)
{
	td.Width = width;
	td.Height = height;
	// Zero makes D3D11 allocate the full chain, whatever number of levels the caller supplies.
	td.MipLevels = genMipmaps ? 0 : levels;
	td.ArraySize = type == GS_TEXTURE_CUBE ? 6 : 1;
	// Both planes live in one native texture: P010 for GS_R16, NV12 for the others. The format
	// member still describes the first plane.
	td.Format = twoPlane ? (format == GS_R16 ? DXGI_FORMAT_P010 : DXGI_FORMAT_NV12)
			     : dxgiFormatResource;
	td.SampleDesc = {1, 0};
	td.Usage = isDynamic ? D3D11_USAGE_DYNAMIC : D3D11_USAGE_DEFAULT;
	td.CPUAccessFlags = isDynamic ? (UINT)D3D11_CPU_ACCESS_WRITE : 0;
	td.BindFlags = D3D11_BIND_SHADER_RESOURCE;
	// D3D11 accepts the GDI-compatible flag only on textures that can be render targets, so the
	// bind flag is added even if the caller did not ask for one.
	if (isRenderTarget || isGDICompatible)
		td.BindFlags |= D3D11_BIND_RENDER_TARGET;
	if (type == GS_TEXTURE_CUBE)
		td.MiscFlags |= D3D11_RESOURCE_MISC_TEXTURECUBE;
	if (isGDICompatible)
		td.MiscFlags |= D3D11_RESOURCE_MISC_GDI_COMPATIBLE;
	// The two sharing flags exclude each other in D3D11, so the keyed mutex wins if both are
	// requested.
	if (flags & GS_SHARED_KM_TEX)
		td.MiscFlags |= D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX;
	else if (flags & GS_SHARED_TEX)
		td.MiscFlags |= D3D11_RESOURCE_MISC_SHARED;

	// Has to follow the description above, because InitSRD() takes the native level count from it.
	// Without data the contents start out undefined.
	if (data)
		InitSRD(data);
	HRESULT hr =
	    device->device->CreateTexture2D(&td, data ? srd.data() : nullptr, texture.assign());
	if (FAILED(hr))
		throw HRError("Failed to create 2D texture", hr);

	if (isGDICompatible) {
		hr = texture->QueryInterface(IID_PPV_ARGS(gdiSurface.assign()));
		if (FAILED(hr))
			throw HRError("Failed to create GDI surface", hr);
	}
	if (isShared)
		sharedHandle = share_native(texture.get());
	if (flags & GS_SHARED_KM_TEX) {
		hold_new_keyed_mutex(texture.get());
		// Records that the mutex is already held, so the creator has to release it before another
		// device can get in.
		acquired = true;
	}
}

void gs_texture_2d::InitResourceView()
{
	viewDesc = {};
	// On a two-plane texture this format also selects the plane: an R16_UNORM view of P010 sees
	// the luma plane.
	viewDesc.Format = dxgiFormatView;
	// Minus one covers all levels that the texture has, which is needed when D3D11 chose their
	// number.
	UINT mips = genMipmaps || !levels ? (UINT)-1 : levels;
	if (type == GS_TEXTURE_CUBE) {
		viewDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURECUBE;
		viewDesc.TextureCube.MipLevels = mips;
	} else {
		viewDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
		viewDesc.Texture2D.MipLevels = mips;
	}
	HRESULT hr =
	    device->device->CreateShaderResourceView(texture.get(), &viewDesc, shaderRes.assign());
	if (FAILED(hr))
		throw HRError("Failed to create SRV", hr);

	viewDescLinear = viewDesc;
	viewDescLinear.Format = dxgiFormatViewLinear;
	// With equal formats a second view would be identical, so both members refer to the same one.
	if (dxgiFormatView == dxgiFormatViewLinear) {
		shaderResLinear.share(shaderRes);
	} else {
		hr = device->device->CreateShaderResourceView(texture.get(), &viewDescLinear,
							      shaderResLinear.assign());
		if (FAILED(hr))
			throw HRError("Failed to create linear SRV", hr);
	}
}

void gs_texture_2d::InitRenderTargets()
{
	D3D11_RENDER_TARGET_VIEW_DESC rtv{};
	// A plain texture has a single view per kind, in slot 0; cubes use one slot for each face.
	if (type == GS_TEXTURE_2D) {
		rtv.Format = dxgiFormatView;
		rtv.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
		HRESULT hr = device->device->CreateRenderTargetView(texture.get(), &rtv,
								    renderTarget[0].assign());
		if (FAILED(hr))
			throw HRError("Failed to create RTV", hr);
		if (dxgiFormatView == dxgiFormatViewLinear) {
			renderTargetLinear[0].share(renderTarget[0]);
			return;
		}
		rtv.Format = dxgiFormatViewLinear;
		hr = device->device->CreateRenderTargetView(texture.get(), &rtv,
							    renderTargetLinear[0].assign());
		if (FAILED(hr))
			throw HRError("Failed to create linear RTV", hr);
		return;
	}
	for (UINT face = 0; face < 6; face++) {
		// Set anew for each face, since the linear view at the end of the previous round may have
		// left its own format here.
		rtv.Format = dxgiFormatView;
		rtv.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DARRAY;
		// Level 0, starting at this face, one slice: drawing to the view reaches a single side of
		// the cube.
		rtv.Texture2DArray = {0, face, 1};
		HRESULT hr = device->device->CreateRenderTargetView(texture.get(), &rtv,
								    renderTarget[face].assign());
		if (FAILED(hr))
			throw HRError("Failed to create cube RTV", hr);
		if (dxgiFormatView == dxgiFormatViewLinear) {
			renderTargetLinear[face].share(renderTarget[face]);
			continue;
		}
		rtv.Format = dxgiFormatViewLinear;
		hr = device->device->CreateRenderTargetView(texture.get(), &rtv,
							    renderTargetLinear[face].assign());
		if (FAILED(hr))
			throw HRError("Failed to create linear cube RTV", hr);
	}
}

/* ------------------------------------------------------------------------- */
/* Volume textures */

gs_texture_3d::gs_texture_3d(gs_device_t *device, uint32_t width, uint32_t height, uint32_t depth,
			     gs_color_format colorFormat, uint32_t levels,
			     const uint8_t *const *data, uint32_t flags)
    : gs_texture(device, gs_type_texture_3d, GS_TEXTURE_3D, levels, colorFormat), width(width),
      height(height), depth(depth), flags(flags),
      dxgiFormatResource(ConvertGSTextureFormatResource(colorFormat)),
      dxgiFormatView(ConvertGSTextureFormatView(colorFormat)),
      dxgiFormatViewLinear(ConvertGSTextureFormatViewLinear(colorFormat)),
      isDynamic((flags & GS_DYNAMIC) != 0),
      isShared((flags & (GS_SHARED_TEX | GS_SHARED_KM_TEX)) != 0),
      genMipmaps((flags & GS_BUILD_MIPMAPS) != 0)
{
	// Same order as for 2D textures, but without render targets, as volumes are only sampled here.
	InitTexture(data);
	InitResourceView();
}

void gs_texture_3d::InitSRD(const uint8_t *const *data)
{
	// Depth counts as well: a 16x16x64 volume has 7 levels, because its depth needs six halvings
	// to reach 1.
	uint32_t chain = full_chain(std::max({width, height, depth}));
	uint32_t L = levels ? levels : chain;
	uint32_t native = td.MipLevels ? td.MipLevels : chain;
	// A volume is a single face whose depth shrinks with each level, so a depth of 64 has 16
	// slices at level 2.
	keep_initial_data(this->data, srd, format, width, height, depth, 1, L, std::min(L, native),
			  native, data);
}

void gs_texture_3d::InitTexture(const uint8_t *const *data)
{
	td.Width = width;
	td.Height = height;
	td.Depth = depth;
	// As with 2D textures, zero asks for the full chain, and InitSRD() below depends on this
	// value.
	td.MipLevels = genMipmaps ? 0 : levels;
	td.Format = dxgiFormatResource;
	td.Usage = isDynamic ? D3D11_USAGE_DYNAMIC : D3D11_USAGE_DEFAULT;
	td.CPUAccessFlags = isDynamic ? (UINT)D3D11_CPU_ACCESS_WRITE : 0;
	td.BindFlags = D3D11_BIND_SHADER_RESOURCE;
	// The mutex takes precedence here too, as only one of the sharing flags may be set.
	if (flags & GS_SHARED_KM_TEX)
		td.MiscFlags = D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX;
	else if (flags & GS_SHARED_TEX)
		td.MiscFlags = D3D11_RESOURCE_MISC_SHARED;

	if (data)
		InitSRD(data);
	HRESULT hr =
	    device->device->CreateTexture3D(&td, data ? srd.data() : nullptr, texture.assign());
	if (FAILED(hr))
		throw HRError("Failed to create 3D texture", hr);

	if (isShared)
		sharedHandle = share_native(texture.get());
	if (flags & GS_SHARED_KM_TEX) {
		hold_new_keyed_mutex(texture.get());
		acquired = true;
	}
}

void gs_texture_3d::InitResourceView()
{
	viewDesc = {};
	viewDesc.Format = dxgiFormatView;
	viewDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE3D;
	// Covers the whole chain when its length was left to D3D11, and the requested levels
	// otherwise.
	viewDesc.Texture3D.MipLevels = genMipmaps || !levels ? (UINT)-1 : levels;
	HRESULT hr =
	    device->device->CreateShaderResourceView(texture.get(), &viewDesc, shaderRes.assign());
	if (FAILED(hr))
		throw HRError("Failed to create 3D SRV", hr);
	viewDescLinear = viewDesc;
	viewDescLinear.Format = dxgiFormatViewLinear;
	// Formats without an sRGB variant end here with one view in both roles.
	if (dxgiFormatView == dxgiFormatViewLinear) {
		shaderResLinear.share(shaderRes);
		return;
	}
	hr = device->device->CreateShaderResourceView(texture.get(), &viewDescLinear,
						      shaderResLinear.assign());
	if (FAILED(hr))
		throw HRError("Failed to create linear 3D SRV", hr);
}

/* ------------------------------------------------------------------------- */
/* Entry points */

gs_texture_t *device_texture_create(gs_device_t *device, uint32_t width, uint32_t height,
				    enum gs_color_format color_format, uint32_t levels,
				    const uint8_t **data, uint32_t flags)
{
	return create_logged(device, "device_texture_create", [&]() -> gs_texture_t * {
		return new gs_texture_2d(device, width, height, color_format, levels, data, flags,
					 GS_TEXTURE_2D, false);
	});
}

gs_texture_t *device_cubetexture_create(gs_device_t *device, uint32_t size,
					enum gs_color_format color_format, uint32_t levels,
					const uint8_t **data, uint32_t flags)
{
	return create_logged(device, "device_cubetexture_create", [&]() -> gs_texture_t * {
		// Faces are square, so one size serves both sides. The data array lists all levels of a
		// face before the next face: with 3 levels, data[3] is the top level of face 1.
		return new gs_texture_2d(device, size, size, color_format, levels, data, flags,
					 GS_TEXTURE_CUBE, false);
	});
}

gs_texture_t *device_voltexture_create(gs_device_t *device, uint32_t width, uint32_t height,
				       uint32_t depth, enum gs_color_format color_format,
				       uint32_t levels, const uint8_t *const *data, uint32_t flags)
{
	return create_logged(device, "device_voltexture_create", [&]() -> gs_texture_t * {
		return new gs_texture_3d(device, width, height, depth, color_format, levels, data,
					 flags);
	});
}

enum gs_texture_type device_get_texture_type(const gs_texture_t *texture)
{
	return texture->type;
}

/* The device must not keep a freed texture as its target or in a slot: a
 * new texture at the same address would be taken as already bound. */
static void forget_texture(gs_texture_t *tex)
{
	if (!tex)
		return;
	gs_device_t *device = tex->device;
	// The same texture can sit in several units, so the search goes on after a match.
	for (UINT unit = 0; unit < GS_MAX_TEXTURE_UNITS_D3D11; unit++) {
		if (device->curTextures[unit] == tex) {
			ID3D11ShaderResourceView *none = nullptr;
			device->curTextures[unit] = nullptr;
			device->curTextureViews[unit] = nullptr;
			device->context->PSSetShaderResources(unit, 1, &none);
		}
	}
	// Drawing falls back to the swap chain's own target, or to none if no chain is loaded. The
	// side returns to 0 because that target has just one slot.
	if (device->curRenderTarget == tex) {
		device->curRenderTarget =
		    device->curSwapChain ? &device->curSwapChain->target : nullptr;
		device->curRenderSide = 0;
		device->curFramebufferInvalidate = true;
	}
}

void gs_texture_destroy(gs_texture_t *tex)
{
	forget_texture(tex);
	delete tex;
}

void gs_cubetexture_destroy(gs_texture_t *cubetex)
{
	forget_texture(cubetex);
	delete cubetex;
}

void gs_voltexture_destroy(gs_texture_t *voltex)
{
	delete voltex;
}

// Cube textures are gs_texture_2d objects too, so the type tag decides whether the cast is valid.
// Pass only GS_TEXTURE_2D or GS_TEXTURE_CUBE: a volume is a different class.
static const gs_texture_2d *as_2d(const gs_texture_t *tex, gs_texture_type type)
{
	return tex->type == type ? static_cast<const gs_texture_2d *>(tex) : nullptr;
}

// Cubes and volumes give 0 here, although a cube does have a width; gs_cubetexture_get_size
// answers for those.
uint32_t gs_texture_get_width(const gs_texture_t *tex)
{
	const gs_texture_2d *t = as_2d(tex, GS_TEXTURE_2D);
	return t ? t->width : 0;
}

uint32_t gs_texture_get_height(const gs_texture_t *tex)
{
	const gs_texture_2d *t = as_2d(tex, GS_TEXTURE_2D);
	return t ? t->height : 0;
}

enum gs_color_format gs_texture_get_color_format(const gs_texture_t *tex)
{
	return tex->type == GS_TEXTURE_2D ? tex->format : GS_UNKNOWN;
}

// The pointer is borrowed: it is valid while the texture lives, and a caller who keeps it longer
// must add a reference.
void *gs_texture_get_obj(gs_texture_t *tex)
{
	const gs_texture_2d *t = as_2d(tex, GS_TEXTURE_2D);
	return t ? t->texture.get() : nullptr;
}

uint32_t gs_cubetexture_get_size(const gs_texture_t *cubetex)
{
	const gs_texture_2d *t = as_2d(cubetex, GS_TEXTURE_CUBE);
	return t ? t->width : 0;
}

enum gs_color_format gs_cubetexture_get_color_format(const gs_texture_t *cubetex)
{
	return cubetex->type == GS_TEXTURE_CUBE ? cubetex->format : GS_UNKNOWN;
}

uint32_t gs_voltexture_get_width(const gs_texture_t *voltex)
{
	UNUSED_PARAMETER(voltex);
	return 0;
}

uint32_t gs_voltexture_get_height(const gs_texture_t *voltex)
{
	UNUSED_PARAMETER(voltex);
	return 0;
}

uint32_t gs_voltexture_get_depth(const gs_texture_t *voltex)
{
	UNUSED_PARAMETER(voltex);
	return 0;
}

enum gs_color_format gs_voltexture_get_color_format(const gs_texture_t *voltex)
{
	UNUSED_PARAMETER(voltex);
	return GS_UNKNOWN;
}

bool gs_texture_map(gs_texture_t *tex, uint8_t **ptr, uint32_t *linesize)
{
	if (tex->type != GS_TEXTURE_2D)
		return false;
	auto *t = static_cast<gs_texture_2d *>(tex);
	// Discarding needs a texture created with GS_DYNAMIC and throws away the old contents, so the
	// caller has to write the whole image and not just the changed part.
	return map_first_subresource(t->device, t->texture.get(), D3D11_MAP_WRITE_DISCARD, ptr,
				     linesize);
}

// Call it once after each successful map and before the texture is drawn with; the mapped pointer
// is invalid from then on.
void gs_texture_unmap(gs_texture_t *tex)
{
	if (tex->type != GS_TEXTURE_2D)
		return;
	auto *t = static_cast<gs_texture_2d *>(tex);
	t->device->context->Unmap(t->texture.get(), 0);
}
