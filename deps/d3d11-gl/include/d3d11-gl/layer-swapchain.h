#pragma once

/* Swap chains on X windows, and the handles of the layer's waitable objects.
 *
 * A swap chain's buffers are textures of the layer; Present blits the back
 * buffer, flipped to GL's rows, into an EGL window surface of the window and
 * swaps. A display opened surfaceless has no windows: creation fails there.
 * The layer keeps one buffer whatever the count asked: a present copies it
 * out, so no buffer is ever held by the window. */

#include "layer-d3d11.h"
#include "layer-display.h"

inline constexpr HRESULT DXGI_ERROR_DEVICE_RESET = (HRESULT)0x887A0007u;

enum DXGI_SWAP_EFFECT : uint32_t {
	DXGI_SWAP_EFFECT_DISCARD = 0,
	DXGI_SWAP_EFFECT_SEQUENTIAL = 1,
	DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL = 3,
	DXGI_SWAP_EFFECT_FLIP_DISCARD = 4,
};

enum DXGI_MODE_SCANLINE_ORDER : uint32_t {
	DXGI_MODE_SCANLINE_ORDER_UNSPECIFIED = 0,
};

enum DXGI_MODE_SCALING : uint32_t {
	DXGI_MODE_SCALING_UNSPECIFIED = 0,
};

inline constexpr UINT DXGI_USAGE_RENDER_TARGET_OUTPUT = 0x20;
inline constexpr UINT DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT = 64;
inline constexpr UINT DXGI_MWA_NO_WINDOW_CHANGES = 1;
inline constexpr UINT DXGI_MWA_NO_ALT_ENTER = 2;
inline constexpr UINT DXGI_MWA_NO_PRINT_SCREEN = 4;

struct DXGI_RATIONAL {
	UINT Numerator;
	UINT Denominator;
};

struct DXGI_MODE_DESC {
	UINT Width;
	UINT Height;
	DXGI_RATIONAL RefreshRate;
	DXGI_FORMAT Format;
	DXGI_MODE_SCANLINE_ORDER ScanlineOrdering;
	DXGI_MODE_SCALING Scaling;
};

/* Buffer formats: R8G8B8A8_UNORM, B8G8R8A8_UNORM, B8G8R8X8_UNORM,
 * R10G10B10A2_UNORM and R16G16B16A16_FLOAT (clamped when presented). */
struct DXGI_SWAP_CHAIN_DESC {
	DXGI_MODE_DESC BufferDesc;
	DXGI_SAMPLE_DESC SampleDesc;
	UINT BufferUsage;
	UINT BufferCount;
	HWND OutputWindow;
	BOOL Windowed;
	DXGI_SWAP_EFFECT SwapEffect;
	UINT Flags;
};

struct IDXGIDeviceSubObject : IDXGIObject {
	D3D11GL_IID(0x3d3e0379, 0xf9de, 0x4d58, 0xbb, 0x6c, 0x18, 0xd6, 0x29, 0x92, 0xf1, 0xa6);
};

struct IDXGISwapChain : IDXGIDeviceSubObject {
	D3D11GL_IID(0x310d36a0, 0xd2e7, 0x4c0a, 0xaa, 0x04, 0x6a, 0x9d, 0x23, 0xb8, 0x88, 0x6a);
	/* Returns once the window shows the buffer. */
	virtual HRESULT Present(UINT sync_interval, UINT flags) = 0;
	virtual HRESULT GetBuffer(UINT index, REFIID riid, void **surface) = 0;
	/* A zero size takes the window's client area, a zero count and an
	 * unknown format keep theirs. */
	virtual HRESULT ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format,
				      UINT flags) = 0;
	virtual HRESULT GetDesc(DXGI_SWAP_CHAIN_DESC *desc) = 0;
};

struct IDXGISwapChain2 : IDXGISwapChain {
	D3D11GL_IID(0xa8be2ac4, 0x199f, 0x4946, 0xb3, 0x31, 0x79, 0x59, 0x9f, 0xb9, 0x8d, 0xe7);
	/* Only with the waitable flag: a handle of the layer, signalled once
	 * the last present has finished and taken by a wait; the caller closes
	 * it. */
	virtual HANDLE GetFrameLatencyWaitableObject() = 0;
};

struct IDXGISwapChain3 : IDXGISwapChain2 {
	D3D11GL_IID(0x94d99bdb, 0xf1f8, 0x4ab0, 0xb2, 0x36, 0x7d, 0xa0, 0x17, 0x0e, 0xda, 0xb1);
	/* Kept: X11 shows every space as SDR. */
	virtual HRESULT SetColorSpace1(DXGI_COLOR_SPACE_TYPE space) = 0;
};

inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 0x102;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

extern "C" {
/* For the layer's own handles; WAIT_FAILED for any other value. */
D3D11GL_EXPORT DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
D3D11GL_EXPORT BOOL CloseHandle(HANDLE handle);
/* The window's size, from (0, 0); false for a window X does not know. */
D3D11GL_EXPORT BOOL GetClientRect(HWND window, RECT *rect);
}
