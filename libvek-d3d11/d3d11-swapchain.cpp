/* Swap chains: creation in the flip model, target and depth buffer, resizing,
 * the HDR choice and its cache, presentation and present readiness. */

#include "d3d11-subsystem.hpp"

// Ties a window to a DXGI swap chain and offers its back buffer as a render target with a matching
// depth buffer. Construction settles the presentation model and colour space, then builds the
// target and depth buffer; a resize repeats that last part on new buffers. The device's current
// swap chain is the shared state: resizing, colour space updates, readiness, size queries and
// presenting act on it, so device_load_swapchain has to come first. Resizing and presenting unbind
// the targets and mark the framebuffer invalid. Whether a monitor is in HDR is cached on the
// device until its factory goes stale.
gs_swap_chain::gs_swap_chain(gs_device_t *device_, const gs_swapchain_info *data)
    : gs_obj(device_, gs_type_swap_chain), hwnd(layer_hwnd_of((uint32_t)data->window.id)),
      initData(*data), zs(nullptr)
{
	DXGI_SWAP_EFFECT effect = DXGI_SWAP_EFFECT_DISCARD;
	UINT flags = 0;
	com_ptr<IDXGIFactory5> factory5;
	if (SUCCEEDED(device->factory->QueryInterface(IID_PPV_ARGS(factory5.assign())))) {
		// The flip model refuses a single buffer, so a request for 1 becomes 2, while 3 stays 3.
		initData.num_backbuffers = std::max(2u, initData.num_backbuffers);
		effect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
		flags = DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT;
	}
	// Must be stored before WindowColorSpace() runs, which reads it and answers SDR for a chain
	// outside the flip model.
	swapDesc.SwapEffect = effect;
	space = WindowColorSpace();

	swapDesc.BufferDesc.Width = initData.cx;
	swapDesc.BufferDesc.Height = initData.cy;
	// Depends on the space chosen above. The view format is used because a swap chain cannot be
	// typeless: GS_RGBA gives R8G8B8A8_UNORM here.
	swapDesc.BufferDesc.Format = ConvertGSTextureFormatView(EffectiveFormat());
	swapDesc.SampleDesc = {1, 0};
	swapDesc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
	swapDesc.BufferCount = initData.num_backbuffers;
	swapDesc.OutputWindow = hwnd;
	swapDesc.Windowed = true;
	swapDesc.Flags = flags;

	HRESULT hr =
	    device->factory->CreateSwapChain(device->device.get(), &swapDesc, swap.assign());
	if (FAILED(hr))
		throw HRError("Failed to create swap chain", hr);
	device->factory->MakeWindowAssociation(hwnd, DXGI_MWA_NO_ALT_ENTER);

	if (flags & DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT) {
		com_ptr<IDXGISwapChain2> swap2;
		hr = swap->QueryInterface(IID_PPV_ARGS(swap2.assign()));
		if (FAILED(hr))
			throw HRError("Failed to GetFrameLatencyWaitableObject", hr);
		hWaitable = swap2->GetFrameLatencyWaitableObject();
		if (!hWaitable)
			throw HRError("Failed to GetFrameLatencyWaitableObject", E_FAIL);
	}

	Init();
}

gs_swap_chain::~gs_swap_chain()
{
	// Set only for chains created with the waitable flag. DXGI leaves closing this handle to its
	// receiver.
	if (hWaitable)
		CloseHandle(hWaitable);
}

// scRGB values are linear and can exceed 1.0, so they need half floats. initData.format keeps the
// SDR choice, ready for the window's return to an SDR monitor.
gs_color_format gs_swap_chain::EffectiveFormat() const
{
	return space == GS_CS_709_SCRGB ? GS_RGBA16F : initData.format;
}

gs_color_space gs_swap_chain::WindowColorSpace() const
{
	if (swapDesc.SwapEffect != DXGI_SWAP_EFFECT_FLIP_DISCARD)
		return GS_CS_SRGB;
	// A window spanning two monitors counts for the one holding its larger part, and one that is
	// off screen for the nearest.
	HMONITOR monitor = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST);
	return monitor && device->IsMonitorHDR(monitor) ? GS_CS_709_SCRGB : GS_CS_SRGB;
}

void gs_swap_chain::Init()
{
	target.device = device;
	target.isRenderTarget = true;
	// Keeps the requested format even in HDR; the three DXGI formats below follow the effective
	// one, and InitTarget() builds its views from them.
	target.format = initData.format;
	if (swapDesc.SwapEffect == DXGI_SWAP_EFFECT_FLIP_DISCARD)
		space = WindowColorSpace();
	const gs_color_format format = EffectiveFormat();
	target.dxgiFormatResource = ConvertGSTextureFormatResource(format);
	target.dxgiFormatView = ConvertGSTextureFormatView(format);
	target.dxgiFormatViewLinear = ConvertGSTextureFormatViewLinear(format);
	InitTarget(initData.cx, initData.cy);

	zs.device = device;
	zs.format = initData.format_zs;
	zs.dxgiFormat = ConvertGSZStencilFormat(initData.format_zs);
	InitZStencilBuffer(initData.cx, initData.cy);
}

void gs_swap_chain::InitTarget(uint32_t cx, uint32_t cy)
{
	target.width = cx;
	target.height = cy;
	// In D3D11 buffer 0 stands for the current back buffer after every flip, so one set of views
	// serves all frames.
	HRESULT hr = swap->GetBuffer(0, IID_PPV_ARGS(target.texture.assign()));
	if (FAILED(hr))
		throw HRError("Failed to get swap buffer texture", hr);

	D3D11_RENDER_TARGET_VIEW_DESC rtv = {};
	rtv.Format = target.dxgiFormatView;
	rtv.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
	hr = device->device->CreateRenderTargetView(target.texture.get(), &rtv,
						    target.renderTarget[0].assign());
	if (FAILED(hr))
		throw HRError("Failed to create swap RTV", hr);
	// Half float has no sRGB variant, so one view fills both roles. GS_RGBA differs, with an _SRGB
	// view over the same buffer.
	if (target.dxgiFormatView == target.dxgiFormatViewLinear) {
		target.renderTargetLinear[0].share(target.renderTarget[0]);
		return;
	}
	rtv.Format = target.dxgiFormatViewLinear;
	hr = device->device->CreateRenderTargetView(target.texture.get(), &rtv,
						    target.renderTargetLinear[0].assign());
	if (FAILED(hr))
		throw HRError("Failed to create linear swap RTV", hr);
}

void gs_swap_chain::InitZStencilBuffer(uint32_t cx, uint32_t cy)
{
	zs.width = cx;
	zs.height = cy;
	if (zs.format != GS_ZS_NONE && cx != 0 && cy != 0)
		zs.InitBuffer();
}

void gs_swap_chain::Resize(uint32_t cx, uint32_t cy, gs_color_format format)
{
	// ResizeBuffers fails while references to the back buffer remain, so the texture and both
	// views go first. The caller must already have unbound them from the context.
	target.texture.reset();
	target.renderTarget[0].reset();
	target.renderTargetLinear[0].reset();
	zs.texture.reset();
	zs.view.reset();

	initData.cx = cx;
	initData.cy = cy;
	// Zero means the size of the client area: 0x720 in a window 1280 wide becomes 1280x720.
	// initData keeps the zero as it was asked for.
	if (cx == 0 || cy == 0) {
		RECT clientRect = {};
		GetClientRect(hwnd, &clientRect);
		if (cx == 0)
			cx = (uint32_t)clientRect.right;
		if (cy == 0)
			cy = (uint32_t)clientRect.bottom;
	}

	const DXGI_FORMAT viewFormat = ConvertGSTextureFormatView(format);
	// The waitable flag cannot be added or removed by a resize, so the creation flags are passed
	// again.
	HRESULT hr = swap->ResizeBuffers(swapDesc.BufferCount, cx, cy, viewFormat, swapDesc.Flags);
	if (FAILED(hr))
		throw HRError("Failed to resize swap buffers", hr);

	com_ptr<IDXGISwapChain3> swap3;
	if (SUCCEEDED(swap->QueryInterface(IID_PPV_ARGS(swap3.assign())))) {
		// The colour space has to match the buffer: linear gamma for half float, the usual 2.2
		// curve for the rest.
		const DXGI_COLOR_SPACE_TYPE dxgiSpace =
		    format == GS_RGBA16F ? DXGI_COLOR_SPACE_RGB_FULL_G10_NONE_P709
					 : DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709;
		hr = swap3->SetColorSpace1(dxgiSpace);
		if (FAILED(hr))
			throw HRError("Failed to set color space", hr);
	}

	target.dxgiFormatResource = ConvertGSTextureFormatResource(format);
	target.dxgiFormatView = viewFormat;
	target.dxgiFormatViewLinear = ConvertGSTextureFormatViewLinear(format);
	InitTarget(cx, cy);
	InitZStencilBuffer(cx, cy);
}

bool gs_device::IsMonitorHDR(HMONITOR monitor)
{
	// A factory goes stale when the display setup changes and would go on listing the old outputs.
	// The cached answers are dropped along with it.
	if (!factory->IsCurrent()) {
		try {
			InitFactory();
		} catch (const HRError &error) {
			/* Without a factory no output answers; the caller goes on
			 * in SDR. */
			blog(LOG_WARNING, "device_is_monitor_hdr (D3D11): %s (%08lX)", error.str,
			     (unsigned long)(uint32_t)error.hr);
			return false;
		}
		monitor_to_hdr.clear();
	}

	for (const HDRCacheEntry &entry : monitor_to_hdr)
		if (entry.monitor == monitor)
			return entry.hdr;

	com_ptr<IDXGIAdapter> dxgiAdapter;
	for (UINT a = 0; SUCCEEDED(factory->EnumAdapters(a, dxgiAdapter.assign())); a++) {
		com_ptr<IDXGIOutput> output;
		for (UINT o = 0; SUCCEEDED(dxgiAdapter->EnumOutputs(o, output.assign())); o++) {
			com_ptr<IDXGIOutput6> output6;
			DXGI_OUTPUT_DESC1 desc;
			// Outputs that cannot report a colour space are passed over, so their monitor ends up
			// as SDR.
			if (FAILED(output->QueryInterface(IID_PPV_ARGS(output6.assign()))) ||
			    FAILED(output6->GetDesc1(&desc)))
				continue;
			if (desc.Monitor != monitor)
				continue;
			const bool hdr =
			    desc.ColorSpace == DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020;
			monitor_to_hdr.push_back({monitor, hdr});
			return hdr;
		}
	}
	// An unmatched monitor is not cached, so the next call searches again.
	return false;
}

/* ------------------------------------------------------------------------- */
/* Entry points */

gs_swapchain_t *device_swapchain_create(gs_device_t *device, const gs_swapchain_info *data)
{
	try {
		return new gs_swap_chain(device, data);
	} catch (const HRError &error) {
		log_hr_error(device, "device_swapchain_create", error);
	}
	return nullptr;
}

void gs_swapchain_destroy(gs_swapchain_t *swapchain)
{
	// The device may hold pointers to the target and depth buffer inside this object, so it is
	// unloaded before the delete.
	if (swapchain->device->curSwapChain == swapchain)
		device_load_swapchain(swapchain->device, nullptr);
	delete swapchain;
}

void device_load_swapchain(gs_device_t *device, gs_swapchain_t *swapchain)
{
	const bool cube =
	    device->curRenderTarget && device->curRenderTarget->type == GS_TEXTURE_CUBE;
	gs_texture_t *target = device->curRenderTarget;
	gs_zstencil_t *zs = device->curZStencilBuffer;
	// Only pointers into the outgoing chain are dropped; a texture or depth buffer the caller has
	// set stays in use with the new chain.
	if (gs_swap_chain *old = device->curSwapChain) {
		if (target == &old->target)
			target = nullptr;
		if (zs == &old->zs)
			zs = nullptr;
	}

	device->curSwapChain = swapchain;

	if (cube) {
		const int side = device->curRenderSide;
		device_set_cube_render_target(device, target, side, zs);
		return;
	}
	const gs_color_space space = swapchain ? swapchain->space : GS_CS_SRGB;
	device_set_render_target_with_color_space(device, target, zs, space);
}

static void device_resize_internal(gs_device_t *device, uint32_t cx, uint32_t cy,
				   gs_color_space space)
{
	try {
		gs_swap_chain *swap = device->curSwapChain;
		// The context's own binding also counts as a reference to the back buffer and would make
		// the resize fail.
		device->context->OMSetRenderTargets(0, nullptr, nullptr);
		swap->Resize(cx, cy, space == GS_CS_709_SCRGB ? GS_RGBA16F : swap->initData.format);
		// Reached only if Resize() did not throw. After a failure the old space remains, so
		// device_update_color_space still sees a difference and tries again.
		swap->space = space;
		device->curFramebufferInvalidate = true;
	} catch (const HRError &error) {
		log_hr_error(device, "device_resize_internal", error);
	}
}

void device_resize(gs_device_t *device, uint32_t cx, uint32_t cy)
{
	if (!device->curSwapChain) {
		blog(LOG_WARNING, "device_resize (D3D11): No active swap");
		return;
	}
	device_resize_internal(device, cx, cy, device->curSwapChain->WindowColorSpace());
}

void device_update_color_space(gs_device_t *device)
{
	gs_swap_chain *swap = device->curSwapChain;
	if (!swap) {
		blog(LOG_WARNING, "device_update_color_space (D3D11): No active swap");
		return;
	}
	const gs_color_space space = swap->WindowColorSpace();
	// The buffers are rebuilt only on a change; the zeros take the size from the client area.
	if (space != swap->space)
		device_resize_internal(device, 0, 0, space);
}

bool device_is_monitor_hdr(gs_device_t *device, void *monitor)
{
	return device->IsMonitorHDR((HMONITOR)monitor);
}

bool device_is_present_ready(gs_device_t *device)
{
	gs_swap_chain *swap = device->curSwapChain;
	if (!swap) {
		blog(LOG_WARNING, "device_is_present_ready (D3D11): No active swap");
		return false;
	}
	// The zero timeout polls without blocking. A successful wait uses up the signal, so ask once
	// for each present.
	return !swap->hWaitable || WaitForSingleObject(swap->hWaitable, 0) == WAIT_OBJECT_0;
}

void device_present(gs_device_t *device)
{
	gs_swap_chain *swap = device->curSwapChain;
	if (!swap) {
		blog(LOG_WARNING, "device_present (D3D11): No active swap");
		return;
	}
	// Flip presentation unbinds the back buffer anyway, so the cached binding can no longer be
	// relied on.
	device->context->OMSetRenderTargets(0, nullptr, nullptr);
	device->curFramebufferInvalidate = true;
	/* Other failures leave the window as it was; the next present tries
	 * again. */
	const HRESULT hr = swap->swap->Present(swap->hWaitable ? 1 : 0, 0);
	if (hr == DXGI_ERROR_DEVICE_REMOVED || hr == DXGI_ERROR_DEVICE_RESET)
		device_rebuild(device);
}

void device_get_size(const gs_device_t *device, uint32_t *cx, uint32_t *cy)
{
	// Reports the size in use, with zeros already replaced by Resize(), not the size requested.
	if (device->curSwapChain) {
		*cx = device->curSwapChain->target.width;
		*cy = device->curSwapChain->target.height;
	} else {
		blog(LOG_ERROR, "device_get_size (D3D11): no active swap");
		*cx = 0;
		*cy = 0;
	}
}

uint32_t device_get_width(const gs_device_t *device)
{
	if (device->curSwapChain)
		return device->curSwapChain->target.width;
	blog(LOG_ERROR, "device_get_size (D3D11): no active swap");
	return 0;
}

uint32_t device_get_height(const gs_device_t *device)
{
	if (device->curSwapChain)
		return device->curSwapChain->target.height;
	blog(LOG_ERROR, "device_get_size (D3D11): no active swap");
	return 0;
}
