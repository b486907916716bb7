/*
 * Takes a Direct3D 9 device from creation to release on top of the host-memory layer. init_device
 * makes the layer object, the device and the device manager in that order and stores each as soon
 * as it exists, so close_device can release what was made when a later step fails. The present
 * parameters filled there are kept, and reset_device recomputes only their back buffer size.
 * render_surface asks the frame allocator for the picture's surface and stretches it over the back
 * buffer, so it needs a completed init_device.
 */
#include "device-d3d9.h"
#include "../qsv-session.h"

CD3D9Device::~CD3D9Device()
{
	close_device();
}

void CD3D9Device::back_buffer_size(d3d9::present_parameters &p)
{
	uint32_t screen_w = 0, screen_h = 0;
	d3d9::screen_size(&screen_w, &screen_h);
	uint32_t w = 0, h = 0;
	// Each side is capped by the screen on its own: a 2560 x 900 client area on a 1920 x 1080
	// screen gives 1920 x 900.
	if (p.window && d3d9::client_size(p.window, &w, &h)) {
		p.back_buffer_width = w < screen_w ? w : screen_w;
		p.back_buffer_height = h < screen_h ? h : screen_h;
	} else {
		p.back_buffer_width = screen_w;
		p.back_buffer_height = screen_h;
	}
}

mfxStatus CD3D9Device::fill_present_params(void *win, uint16_t n, d3d9::present_parameters &p)
{
	p.windowed = true;
	p.window = win;
	p.flags = 0x10 | 0x01;
	p.refresh_rate = 0;
	p.presentation_interval = 1;
	p.back_buffer_count = 1;
	p.back_buffer_format = ten_bit ? d3d9::format_a2r10g10b10 : d3d9::format_x8r8g8b8;
	back_buffer_size(p);
	p.swap_effect = n == 2 ? 4 : 1;
	// This reads d3d, so the layer object must exist before the parameters are filled. As
	// overlay_supported answers false, two views end here, before a device is made.
	if (n == 2 && !(d3d && d3d->overlay_supported()))
		return MFX_ERR_UNSUPPORTED;
	return MFX_ERR_NONE;
}

mfxStatus CD3D9Device::init_device(void *win, uint16_t n, uint32_t adapter)
{
	// Zero views pass this check and set up like one view, but render_surface later accepts only 1
	// or 2.
	if (n > 2)
		return MFX_ERR_UNSUPPORTED;
	views = n;
	window = win;
	if (d3d9::create_d3d9ex(32, &d3d) != d3d9::ok) {
		d3d = nullptr;
		return MFX_ERR_DEVICE_FAILED;
	}
	params = {};
	const mfxStatus filled = fill_present_params(win, n, params);
	if (filled != MFX_ERR_NONE) {
		QSV_PRINT_STATUS(filled);
		return filled;
	}
	if (d3d->create_device_ex(adapter, win, 0x26, params, &dev) != d3d9::ok) {
		dev = nullptr;
		return MFX_ERR_NULL_PTR;
	}
	if (win && (dev->reset_ex(params) != d3d9::ok || dev->clear(0xFF000000) != d3d9::ok))
		return MFX_ERR_UNDEFINED_BEHAVIOR;
	if (d3d9::create_device_manager(&reset_token, &manager) != d3d9::ok) {
		manager = nullptr;
		return MFX_ERR_NULL_PTR;
	}
	if (manager->reset_device(dev, reset_token) != d3d9::ok)
		return MFX_ERR_UNDEFINED_BEHAVIOR;
	return MFX_ERR_NONE;
}

mfxStatus CD3D9Device::reset_device()
{
	if (!dev) {
		QSV_PRINT_STATUS(MFX_ERR_NULL_PTR);
		return MFX_ERR_NULL_PTR;
	}
	d3d9::present_parameters p = params;
	back_buffer_size(p);
	// The new size is stored before the reset, so it stays in params even if the reset fails.
	params = p;
	if (dev->reset_ex(p) != d3d9::ok || !manager ||
	    manager->reset_device(dev, reset_token) != d3d9::ok)
		return MFX_ERR_UNDEFINED_BEHAVIOR;
	return MFX_ERR_NONE;
}

mfxStatus CD3D9Device::get_handle(mfxHandleType type, mfxHDL *out)
{
	if (!out)
		return MFX_ERR_UNSUPPORTED;
	// No reference is added for the caller; whoever keeps the manager beyond close_device needs
	// add_ref, as qsv_create_d3d9_device does.
	if (type == MFX_HANDLE_D3D9_DEVICE_MANAGER) {
		*out = manager;
		return MFX_ERR_NONE;
	}
	if (type == qsv_handle_stereo) {
		*out = stereo;
		return MFX_ERR_NONE;
	}
	return MFX_ERR_UNSUPPORTED;
}

mfxStatus CD3D9Device::set_handle(mfxHandleType type, mfxHDL handle)
{
	if (!handle)
		return MFX_ERR_UNSUPPORTED;
	if (type == qsv_handle_stereo) {
		stereo = handle;
		return MFX_ERR_NONE;
	}
	if (type == qsv_handle_window) {
		window = handle;
		// The back buffer follows the new window only at the next reset_device, which sizes it
		// from params.window.
		params.window = handle;
		return MFX_ERR_NONE;
	}
	return MFX_ERR_UNSUPPORTED;
}

mfxStatus CD3D9Device::render_surface(mfxFrameSurface1 *surface, mfxFrameAllocator *allocator)
{
	if (!(views == 1 || (views == 2 && stereo)))
		return MFX_ERR_UNDEFINED_BEHAVIOR;
	if (!manager) {
		QSV_PRINT_STATUS(MFX_ERR_NOT_INITIALIZED);
		return MFX_ERR_NOT_INITIALIZED;
	}
	if (!surface || !allocator) {
		QSV_PRINT_STATUS(MFX_ERR_NULL_PTR);
		return MFX_ERR_NULL_PTR;
	}
	// Of two views only view 0 is drawn; the others count as done.
	if (views == 2 && surface->Info.FrameId.ViewId != 0)
		return MFX_ERR_NONE;
	const d3d9::result level = dev ? dev->test_cooperative_level() : d3d9::fail;
	if (level == d3d9::device_lost)
		return MFX_ERR_DEVICE_LOST;
	if (level != d3d9::ok)
		return MFX_ERR_UNKNOWN;
	mfxHDL handle = nullptr;
	if (allocator->GetHDL(allocator->pthis, surface->Data.MemId, &handle) != MFX_ERR_NONE ||
	    dev->back_buffer()->stretch_from(static_cast<d3d9::surface *>(handle)) != d3d9::ok)
		return MFX_ERR_UNKNOWN;
	if (views == 1 && dev->present() != d3d9::ok)
		return MFX_ERR_DEVICE_FAILED;
	return MFX_ERR_NONE;
}

void CD3D9Device::close_device()
{
	if (manager)
		manager->release();
	if (dev)
		dev->release();
	if (d3d)
		d3d->release();
	// Cleared pointers let the destructor call this again after an explicit close without a second
	// release.
	manager = nullptr;
	dev = nullptr;
	d3d = nullptr;
	stereo = nullptr;
}
