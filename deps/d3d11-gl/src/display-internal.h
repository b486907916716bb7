#pragma once

/* The X screen's monitors as the layer's outputs and display calls see them. */

#include <d3d11-gl/layer-display.h>

#include <string>
#include <vector>

namespace d3d11gl
{

struct monitor_record {
	std::string name;          /* the RandR monitor's */
	std::string friendly_name; /* from the EDID, else the RandR name */
	bool name_from_edid = false;
	DISPLAYCONFIG_VIDEO_OUTPUT_TECHNOLOGY technology = DISPLAYCONFIG_OUTPUT_TECHNOLOGY_OTHER;
	RECT rect = {};
	bool primary = false;
	/* Hz from the mode's timings; 0 when it has none. */
	UINT refresh = 0;
	/* The CRTC's turn, clockwise as DXGI counts it. */
	DXGI_MODE_ROTATION rotation = DXGI_MODE_ROTATION_IDENTITY;
	HMONITOR handle = nullptr;
};

/* The monitors of the X screen named by DISPLAY; none without one. Any
 * thread: each call has its own connection. */
std::vector<monitor_record> x_monitors();

/* The name tagged in an EDID block; empty when it has none. Pure: the fuzz
 * target calls it. */
std::string edid_monitor_name(const uint8_t *edid, size_t size);

/* The test switch's HDR mode of the named monitor. */
bool output_is_hdr(const std::string &name);
/* The RandR rotation (RR_Rotate_*) the test switch gave the named monitor;
 * 0 when none. */
unsigned output_test_rotation(const std::string &name);
/* Changes with every switch of an output's mode: a factory made before is
 * no longer current. */
unsigned display_generation();

/* Duplicates the monitor's rectangle of the root window for the device. */
HRESULT create_duplication(const monitor_record &monitor, IUnknown *device,
			   IDXGIOutputDuplication **out);

HRESULT create_output(const monitor_record &monitor, IDXGIOutput **output);

} // namespace d3d11gl
