/* Desktop duplicators, one per monitor index of the process, and the monitor
 * queries that map a monitor to its index. */

#include "d3d11-subsystem.hpp"

#include <map>

/* Every entry point runs on the thread that entered the graphics context. */
static std::map<int, gs_duplicator *> instances;

gs_duplicator::gs_duplicator(gs_device_t *device, int monitor_idx)
    : gs_obj(device, gs_type_duplicator), idx(monitor_idx)
{
}

gs_duplicator::~gs_duplicator()
{
	delete texture;
}

// Starts duplication of output idx on the device's current adapter, both at creation and after a
// device rebuild. It throws text for an index with no monitor and HRError for other failures, so
// callers catch both. A negative index turns into a huge UINT and counts as not found.
void gs_duplicator::Start()
{
	com_ptr<IDXGIOutput> output;
	HRESULT hr = device->adapter->EnumOutputs((UINT)idx, output.assign());
	if (hr == DXGI_ERROR_NOT_FOUND)
		throw "Invalid monitor index";
	if (FAILED(hr))
		throw HRError("Failed to get output", hr);

	// The newer interface can deliver floating-point frames, which HDR desktops need; the list
	// also accepts 8-bit BGRA. The older call below is used only when this interface is missing,
	// not when DuplicateOutput1 fails.
	com_ptr<IDXGIOutput5> output5;
	if (SUCCEEDED(output->QueryInterface(IID_PPV_ARGS(output5.assign())))) {
		static const DXGI_FORMAT formats[] = {DXGI_FORMAT_R16G16B16A16_FLOAT,
						      DXGI_FORMAT_B8G8R8A8_UNORM};
		hr = output5->DuplicateOutput1(device->device.get(), 0, 2, formats,
					       duplicator.assign());
		if (FAILED(hr))
			throw HRError("Failed to DuplicateOutput1", hr);
		return;
	}
	com_ptr<IDXGIOutput1> output1;
	hr = output->QueryInterface(IID_PPV_ARGS(output1.assign()));
	if (FAILED(hr))
		throw HRError("Failed to query IDXGIOutput1", hr);
	hr = output1->DuplicateOutput(device->device.get(), duplicator.assign());
	if (FAILED(hr))
		throw HRError("Failed to DuplicateOutput", hr);
}

// Duplicators are shared by monitor index: a second create for monitor 0 returns the same pointer
// with one more reference, and each create needs its own destroy. Returns null when duplication
// cannot start.
gs_duplicator_t *device_duplicator_create(gs_device_t *device, int monitor_idx)
{
	auto it = instances.find(monitor_idx);
	if (it != instances.end()) {
		it->second->refs++;
		return it->second;
	}

	gs_duplicator *duplicator = nullptr;
	try {
		duplicator = new gs_duplicator(device, monitor_idx);
		duplicator->Start();
		// Registered only after Start has succeeded, so a later create never finds one that failed
		// and tries afresh instead.
		instances[monitor_idx] = duplicator;
		return duplicator;
	} catch (const char *error) {
		blog(LOG_DEBUG, "device_duplicator_create: %s", error);
	} catch (const HRError &error) {
		blog(LOG_DEBUG, "device_duplicator_create: %s (%08lX)", error.str,
		     (unsigned long)(uint32_t)error.hr);
	}
	// Reached only after a caught error. The pointer may still be null, which delete accepts.
	delete duplicator;
	return nullptr;
}

void gs_duplicator_destroy(gs_duplicator_t *duplicator)
{
	if (--duplicator->refs == 0) {
		// Erased before the delete, because the key is read from the object and device_begin_frame
		// walks the map.
		instances.erase(duplicator->idx);
		delete duplicator;
	}
}

// Null until a first frame has been copied. An update can replace the texture when the desktop's
// size or format changes, so fetch it again after each update.
gs_texture_t *gs_duplicator_get_texture(gs_duplicator_t *duplicator)
{
	return duplicator->texture;
}

/* The plain 8-bit formats count as their typeless-backed variants. */
static gs_color_format frame_format(DXGI_FORMAT format)
{
	switch (format) {
	case DXGI_FORMAT_R8G8B8A8_TYPELESS:
	case DXGI_FORMAT_R8G8B8A8_UNORM:
		return GS_RGBA;
	case DXGI_FORMAT_B8G8R8A8_TYPELESS:
	case DXGI_FORMAT_B8G8R8A8_UNORM:
		return GS_BGRA;
	case DXGI_FORMAT_B8G8R8X8_TYPELESS:
	case DXGI_FORMAT_B8G8R8X8_UNORM:
		return GS_BGRX;
	default:
		return ConvertDXGITextureFormat(format);
	}
}

// Copies the newest desktop image into the duplicator's own texture. False means duplication is
// gone, either lost or never restarted, and the duplicator has to be made again. Other failures
// return true and leave the last image in place.
bool gs_duplicator_update_frame(gs_duplicator_t *d)
{
	if (!d->duplicator)
		return false;
	// Shared duplicators acquire at most one image per frame; device_begin_frame clears the flag.
	if (d->updated)
		return true;

	DXGI_OUTDUPL_FRAME_INFO info;
	com_ptr<IDXGIResource> res;
	// A timeout of 0 never blocks rendering. Timing out just means that nothing new is there.
	HRESULT hr = d->duplicator->AcquireNextFrame(0, &info, res.assign());
	if (hr == DXGI_ERROR_ACCESS_LOST)
		return false;
	if (hr == DXGI_ERROR_WAIT_TIMEOUT)
		return true;
	if (FAILED(hr)) {
		blog(LOG_ERROR, "gs_duplicator_update_frame: Failed to update frame (%08lX)",
		     (unsigned long)(uint32_t)hr);
		return true;
	}

	com_ptr<ID3D11Texture2D> tex;
	hr = res->QueryInterface(IID_PPV_ARGS(tex.assign()));
	if (FAILED(hr)) {
		blog(LOG_ERROR,
		     "gs_duplicator_update_frame: Failed to query ID3D11Texture2D (%08lX)",
		     (unsigned long)(uint32_t)hr);
		// An acquired frame has to be released on this path too, or the next acquire fails.
		d->duplicator->ReleaseFrame();
		return true;
	}

	D3D11_TEXTURE2D_DESC desc;
	tex->GetDesc(&desc);
	const gs_color_format format = frame_format(desc.Format);
	// CopyResource needs equal sizes and compatible formats, so any change makes a new texture.
	if (!d->texture || d->texture->width != desc.Width || d->texture->height != desc.Height ||
	    d->texture->format != format) {
		delete d->texture;
		d->texture = (gs_texture_2d *)gs_texture_create(desc.Width, desc.Height, format, 1,
								nullptr, 0);
	}
	if (d->texture)
		d->device->context->CopyResource(d->texture->texture.get(), tex.get());

	// Released only after the copy is queued, since the desktop image may be used only while the
	// frame is held.
	d->duplicator->ReleaseFrame();
	d->updated = true;
	return true;
}

void device_begin_frame(gs_device_t *device)
{
	UNUSED_PARAMETER(device);
	for (auto &entry : instances)
		entry.second->updated = false;
}

// Returns the output number that Start and the monitor info query take, counted on this device's
// adapter, or -1 when the monitor is not attached to it.
int device_duplicator_get_monitor_index(gs_device_t *device, void *monitor)
{
	com_ptr<IDXGIOutput> output;
	for (UINT i = 0;; i++) {
		HRESULT hr = device->adapter->EnumOutputs(i, output.assign());
		if (hr == DXGI_ERROR_NOT_FOUND)
			return -1;
		if (FAILED(hr))
			continue;
		DXGI_OUTPUT_DESC desc;
		hr = output->GetDesc(&desc);
		if (FAILED(hr)) {
			blog(LOG_ERROR,
			     "device_duplicator_get_monitor_index: Failed to get desc (%08lX)",
			     (unsigned long)(uint32_t)hr);
			continue;
		}
		if (desc.Monitor == (HMONITOR)monitor)
			return (int)i;
	}
}

static int rotation_degrees(DXGI_MODE_ROTATION rotation)
{
	switch (rotation) {
	case DXGI_MODE_ROTATION_ROTATE90:
		return 90;
	case DXGI_MODE_ROTATION_ROTATE180:
		return 180;
	case DXGI_MODE_ROTATION_ROTATE270:
		return 270;
	default:
		return 0;
	}
}

// An index without a monitor gives false silently; other failures are logged. The result is
// written only once both queries have succeeded.
bool device_get_duplicator_monitor_info(gs_device_t *device, int monitor_idx, gs_monitor_info *info)
{
	try {
		com_ptr<IDXGIOutput> output;
		HRESULT hr = device->adapter->EnumOutputs((UINT)monitor_idx, output.assign());
		if (hr == DXGI_ERROR_NOT_FOUND)
			return false;
		if (FAILED(hr))
			throw HRError("Failed to get output", hr);
		DXGI_OUTPUT_DESC desc;
		hr = output->GetDesc(&desc);
		if (FAILED(hr))
			throw HRError("GetDesc failed", hr);
		info->rotation_degrees = rotation_degrees(desc.Rotation);
		info->x = desc.DesktopCoordinates.left;
		info->y = desc.DesktopCoordinates.top;
		// A monitor left of the primary one has negative coordinates: left -1920 and right 0 give
		// x = -1920 and cx = 1920.
		info->cx = desc.DesktopCoordinates.right - desc.DesktopCoordinates.left;
		info->cy = desc.DesktopCoordinates.bottom - desc.DesktopCoordinates.top;
		return true;
	} catch (const HRError &error) {
		blog(LOG_ERROR, "device_get_duplicator_monitor_info: %s (%08lX)", error.str,
		     (unsigned long)(uint32_t)error.hr);
	}
	return false;
}
