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

void gs_duplicator::Start()
{
	com_ptr<IDXGIOutput> output;
	HRESULT hr = device->adapter->EnumOutputs((UINT)idx, output.assign());
	if (hr == DXGI_ERROR_NOT_FOUND)
		throw "Invalid monitor index";
	if (FAILED(hr))
		throw HRError("Failed to get output", hr);

	/* The layer's outputs offer no duplication yet. */
	com_ptr<IDXGIOutput1> output1;
	hr = output->QueryInterface(IID_PPV_ARGS(output1.assign()));
	throw HRError("Failed to query IDXGIOutput1", FAILED(hr) ? hr : E_NOINTERFACE);
}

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
		instances[monitor_idx] = duplicator;
		return duplicator;
	} catch (const char *error) {
		blog(LOG_DEBUG, "device_duplicator_create: %s", error);
	} catch (const HRError &error) {
		blog(LOG_DEBUG, "device_duplicator_create: %s (%08lX)", error.str,
		     (unsigned long)(uint32_t)error.hr);
	}
	delete duplicator;
	return nullptr;
}

void gs_duplicator_destroy(gs_duplicator_t *duplicator)
{
	if (--duplicator->refs == 0) {
		instances.erase(duplicator->idx);
		delete duplicator;
	}
}

gs_texture_t *gs_duplicator_get_texture(gs_duplicator_t *duplicator)
{
	return duplicator->texture;
}

bool gs_duplicator_update_frame(gs_duplicator_t *duplicator)
{
	/* Duplication never runs on the layer yet: as when it was lost. */
	UNUSED_PARAMETER(duplicator);
	return false;
}

void device_begin_frame(gs_device_t *device)
{
	UNUSED_PARAMETER(device);
	for (auto &entry : instances)
		entry.second->updated = false;
}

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
		info->cx = desc.DesktopCoordinates.right - desc.DesktopCoordinates.left;
		info->cy = desc.DesktopCoordinates.bottom - desc.DesktopCoordinates.top;
		return true;
	} catch (const HRError &error) {
		blog(LOG_ERROR, "device_get_duplicator_monitor_info: %s (%08lX)", error.str,
		     (unsigned long)(uint32_t)error.hr);
	}
	return false;
}
