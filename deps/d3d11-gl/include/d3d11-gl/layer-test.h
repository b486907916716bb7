#pragma once

/* Switches for tests. Never used by the program.
 *
 * D3D11GL_TEST_ADAPTERS, read each time a factory is made, replaces the
 * adapter list: entries separated by ';', each
 *   description|vendor id|device id|dedicated memory|shared memory
 * with numbers in C notation (0x8086, 536870912). Every listed adapter draws
 * through the same GL renderer. An entry that does not parse is left out. */

#include "layer-swapchain.h"

#define D3D11GL_TEST_ADAPTERS "D3D11GL_TEST_ADAPTERS"

extern "C" {
/* The next call of the method named (as "D3D11CreateDevice",
 * "CreateDXGIFactory1", "EnumAdapters1", "CreateBlendState") fails with hr;
 * one failure per call of this. */
D3D11GL_EXPORT void d3d11gl_test_fail_next(const char *method, HRESULT hr);
/* How often the named method was called since the last reset. */
D3D11GL_EXPORT unsigned d3d11gl_test_calls(const char *method);
/* Forgets the counts and the failures not yet taken. */
D3D11GL_EXPORT void d3d11gl_test_reset(void);
/* Starts or stops recording the GL context's debug-group messages, as the
 * driver reports them to a debug callback: "push <id> <name>;" and "pop;".
 * Starting forgets what was recorded. */
D3D11GL_EXPORT void d3d11gl_test_watch_debug_groups(bool on);
/* What was recorded; valid until the next call of either. */
D3D11GL_EXPORT const char *d3d11gl_test_debug_groups(void);
/* Removes the device with the reason (a failure code), or resets it with
 * DXGI_ERROR_DEVICE_RESET: from then on its creations, maps and query reads
 * answer DXGI_ERROR_DEVICE_REMOVED, its swap chains' presents the reason's
 * kind (removed or reset), and GetDeviceRemovedReason the reason. Its
 * objects show nothing wherever they are used: no draw, copy or clear
 * reads or writes them, a shader reads black through their views. */
D3D11GL_EXPORT void d3d11gl_test_remove_device(ID3D11Device *device, HRESULT reason);
/* Whether the layer's GL context runs on an X display, where swap chains
 * work; it is chosen once per process, by DISPLAY at the first use. */
D3D11GL_EXPORT bool d3d11gl_test_windows_available(void);
/* Marks the output of the RandR monitor named HDR (G2084, P2020, 10 bits)
 * or SDR again; factories made before are no longer current. */
D3D11GL_EXPORT void d3d11gl_test_set_output_hdr(const char *monitor_name, bool hdr);
/* Gives the RandR monitor named the rotation (RR_Rotate_90 and so on) in
 * place of its CRTC's, which Xvfb cannot turn; 0 gives it back its own.
 * Factories made before are no longer current. */
D3D11GL_EXPORT void d3d11gl_test_set_output_rotation(const char *monitor_name,
						     unsigned randr_rotation);
/* The flags the last MakeWindowAssociation gave the window (0 when none). */
D3D11GL_EXPORT UINT d3d11gl_test_window_association(HWND window);
/* What SetColorSpace1 last set (RGB_FULL_G22_NONE_P709 before). */
D3D11GL_EXPORT DXGI_COLOR_SPACE_TYPE d3d11gl_test_swap_chain_color_space(IDXGISwapChain *swap);
}
