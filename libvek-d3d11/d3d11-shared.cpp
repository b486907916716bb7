/* Textures that cross devices: shared handles with keyed mutexes, opened and
 * wrapped native textures, two-plane pairs and GDI-compatible textures. */

#include "d3d11-subsystem.hpp"

#include <memory>

// Fills in the description of a native texture made elsewhere, so everything comes from its own
// descriptor. The callers set texture first, because GetDesc and InitResourceView both work on it.
// One level is recorded whatever the native texture has.
void gs_texture_2d::AdoptNative()
{
	texture->GetDesc(&td);
	format = ConvertDXGITextureFormat(td.Format);
	levels = 1;
	width = td.Width;
	height = td.Height;
	dxgiFormatResource = ConvertGSTextureFormatResource(format);
	dxgiFormatView = ConvertGSTextureFormatView(format);
	dxgiFormatViewLinear = ConvertGSTextureFormatViewLinear(format);
	InitResourceView();
}

// Opens a texture another device shares. Opening takes no keyed mutex: where the texture has one,
// device_texture_acquire_sync must still be called before its contents are used.
gs_texture_2d::gs_texture_2d(gs_device_t *device, uint32_t handle, bool ntHandle)
    : gs_texture(device, gs_type_texture_2d, GS_TEXTURE_2D), isShared(true), sharedHandle(handle)
{
	HRESULT hr;
	auto *native = (HANDLE)(uintptr_t)handle;
	if (ntHandle) {
		com_ptr<ID3D11Device1> device1;
		// OpenSharedResource1 exists only from ID3D11Device1 on. If the query fails, the open is
		// skipped and hr keeps the failure, so the one check below covers both calls.
		hr = device->device->QueryInterface(IID_PPV_ARGS(device1.assign()));
		if (SUCCEEDED(hr))
			hr = device1->OpenSharedResource1(native, IID_PPV_ARGS(texture.assign()));
	} else {
		hr = device->device->OpenSharedResource(native, IID_PPV_ARGS(texture.assign()));
	}
	if (FAILED(hr))
		throw HRError("Failed to open shared 2D texture", hr);
	AdoptNative();
}

gs_texture_2d::gs_texture_2d(gs_device_t *device, ID3D11Texture2D *obj)
    : gs_texture(device, gs_type_texture_2d, GS_TEXTURE_2D)
{
	texture.hold(obj);
	AdoptNative();
}

// Makes the chroma half of a pair over the luma half's native texture; no second texture is
// created. Chroma is subsampled by two both ways, so a 1920x1080 NV12 texture gives a 960x540 one
// with two 8-bit channels, and P010 gives two 16-bit channels.
gs_texture_2d::gs_texture_2d(gs_device_t *device, ID3D11Texture2D *nv12, uint32_t flags)
    : gs_texture(device, gs_type_texture_2d, GS_TEXTURE_2D), flags(flags),
      isRenderTarget((flags & GS_RENDER_TARGET) != 0), isDynamic((flags & GS_DYNAMIC) != 0),
      isShared((flags & (GS_SHARED_TEX | GS_SHARED_KM_TEX)) != 0),
      genMipmaps((flags & GS_BUILD_MIPMAPS) != 0), twoPlane(true), chroma(true)
{
	texture.hold(nv12);
	texture->GetDesc(&td);
	bool p010 = td.Format == DXGI_FORMAT_P010;
	format = p010 ? GS_RG16 : GS_R8G8;
	levels = 1;
	width = td.Width / 2;
	height = td.Height / 2;
	// The native format covers both planes; a two-channel view format is what makes D3D11 select
	// the chroma plane.
	dxgiFormatResource = dxgiFormatView = dxgiFormatViewLinear =
	    p010 ? DXGI_FORMAT_R16G16_UNORM : DXGI_FORMAT_R8G8_UNORM;
	InitResourceView();
	if (isRenderTarget)
		InitRenderTargets();
}

bool device_shared_texture_available(void)
{
	return true;
}

bool device_gdi_texture_available(void)
{
	return true;
}

uint32_t device_texture_get_shared_handle(gs_texture_t *tex)
{
	if (tex->type != GS_TEXTURE_2D)
		return GS_INVALID_HANDLE;
	auto *t = static_cast<gs_texture_2d *>(tex);
	return t->isShared ? t->sharedHandle : GS_INVALID_HANDLE;
}

int device_texture_acquire_sync(gs_texture_t *tex, uint64_t key, uint32_t ms)
{
	if (tex->type != GS_TEXTURE_2D)
		return -1;
	auto *t = static_cast<gs_texture_2d *>(tex);
	// Acquiring is not counted: a second call succeeds without touching the mutex, whatever its
	// key, and a single release undoes both.
	if (t->acquired)
		return 0;
	com_ptr<IDXGIKeyedMutex> km;
	if (FAILED(t->texture->QueryInterface(IID_PPV_ARGS(km.assign()))))
		return -1;
	HRESULT hr = km->AcquireSync(key, ms);
	/* An abandoned mutex is held all the same: refusing it would leave it
	 * held for good. */
	if (hr == WAIT_ABANDONED_RESULT)
		blog(LOG_WARNING, "device_texture_acquire_sync (D3D11): the texture's last "
				  "holder went away without releasing it");
	// AcquireSync reports timeouts and abandonment with codes that SUCCEEDED also accepts, so the
	// results are compared one by one.
	if (hr == S_OK || hr == WAIT_ABANDONED_RESULT) {
		t->acquired = true;
		return 0;
	}
	// Callers can tell a timeout, 138, from any other failure, -1.
	return hr == WAIT_TIMEOUT_RESULT ? 138 : -1;
}

int device_texture_release_sync(gs_texture_t *tex, uint64_t key)
{
	if (tex->type != GS_TEXTURE_2D)
		return -1;
	auto *t = static_cast<gs_texture_2d *>(tex);
	if (!t->acquired)
		return 0;
	com_ptr<IDXGIKeyedMutex> km;
	if (FAILED(t->texture->QueryInterface(IID_PPV_ARGS(km.assign()))))
		return -1;
	if (FAILED(km->ReleaseSync(key)))
		return -1;
	// Cleared only after a successful release, so a failed one can be tried again.
	t->acquired = false;
	return 0;
}

gs_texture_t *device_texture_open_shared(gs_device_t *device, uint32_t handle)
{
	return create_logged(device, "gs_texture_open_shared",
			     [&]() -> gs_texture_t * { return new gs_texture_2d(device, handle); });
}

gs_texture_t *device_texture_open_nt_shared(gs_device_t *device, uint32_t handle)
{
	return create_logged(device, "gs_texture_open_nt_shared", [&]() -> gs_texture_t * {
		return new gs_texture_2d(device, handle, true);
	});
}

gs_texture_t *device_texture_wrap_obj(gs_device_t *device, void *obj)
{
	return create_logged(device, "gs_texture_wrap_obj", [&]() -> gs_texture_t * {
		// The pointer is cast, not queried, so obj must be exactly an ID3D11Texture2D pointer and
		// not some other interface of the texture.
		return new gs_texture_2d(device, static_cast<ID3D11Texture2D *>(obj));
	});
}

gs_texture_t *device_texture_create_gdi(gs_device_t *device, uint32_t width, uint32_t height)
{
	return create_logged(device, "device_texture_create_gdi", [&]() -> gs_texture_t * {
		// GDI-compatible textures in D3D11 must be BGRA and bindable as render targets, so neither
		// is left to the caller.
		return new gs_texture_2d(device, width, height, GS_BGRA_UNORM, 1, nullptr,
					 GS_RENDER_TARGET, GS_TEXTURE_2D, true);
	});
}

static bool create_pair(gs_device_t *device, const char *func, bool available, bool p010,
			gs_texture_t **p_tex_y, gs_texture_t **p_tex_uv, uint32_t width,
			uint32_t height, uint32_t flags)
{
	// An unsupported format returns before the outputs are touched; past this point both are null
	// unless the whole pair was made.
	if (!available)
		return false;
	*p_tex_y = nullptr;
	*p_tex_uv = nullptr;
	return create_logged(device, func, [&] {
		// Luma comes first because its native texture holds both planes. The unique_ptr frees it
		// if making the chroma half throws.
		std::unique_ptr<gs_texture_2d> luma(
		    new gs_texture_2d(device, width, height, p010 ? GS_R16 : GS_R8, 1, nullptr,
				      flags, GS_TEXTURE_2D, false, true));
		auto *chroma = new gs_texture_2d(device, luma->texture.get(), flags);
		// Each half points to the other, and the outputs are written only once both links stand.
		luma->pairedTexture = chroma;
		chroma->pairedTexture = luma.get();
		*p_tex_y = luma.release();
		*p_tex_uv = chroma;
		return true;
	});
}

bool device_texture_create_nv12(gs_device_t *device, gs_texture_t **p_tex_y,
				gs_texture_t **p_tex_uv, uint32_t width, uint32_t height,
				uint32_t flags)
{
	return create_pair(device, "gs_texture_create_nv12", device->nv12Supported, false, p_tex_y,
			   p_tex_uv, width, height, flags);
}

bool device_texture_create_p010(gs_device_t *device, gs_texture_t **p_tex_y,
				gs_texture_t **p_tex_uv, uint32_t width, uint32_t height,
				uint32_t flags)
{
	return create_pair(device, "gs_texture_create_p010", device->p010Supported, true, p_tex_y,
			   p_tex_uv, width, height, flags);
}

/* Null for other texture types; the log names the entry point. */
static gs_texture_2d *gdi_texture(gs_texture_t *tex, const char *func)
{
	if (tex->type != GS_TEXTURE_2D)
		return nullptr;
	auto *t = static_cast<gs_texture_2d *>(tex);
	if (!t->isGDICompatible) {
		blog(LOG_ERROR, "%s (D3D11): Texture is not GDI compatible", func);
		return nullptr;
	}
	return t;
}

// The device context must be given back through gs_texture_release_dc before Direct3D uses the
// texture again.
void *gs_texture_get_dc(gs_texture_t *tex)
{
	gs_texture_2d *t = gdi_texture(tex, "gs_texture_get_dc");
	if (!t)
		return nullptr;
	HDC hdc = nullptr;
	// True discards the old contents: GDI need not see what was rendered before.
	if (FAILED(t->gdiSurface->GetDC(true, &hdc)))
		return nullptr;
	return hdc;
}

void gs_texture_release_dc(gs_texture_t *tex)
{
	gs_texture_2d *t = gdi_texture(tex, "gs_texture_release_dc");
	// A null rectangle marks the whole surface as changed.
	if (t)
		t->gdiSurface->ReleaseDC(nullptr);
}
