#pragma once

/* The DXGI part of the layer: factory, adapters (one per GL renderer) and
 * their outputs (the X screen's RandR monitors). */

#include "layer-base.h"

#include <type_traits>

enum DXGI_FORMAT : uint32_t {
	DXGI_FORMAT_UNKNOWN = 0,
	DXGI_FORMAT_R32G32B32A32_FLOAT = 2,
	DXGI_FORMAT_R32G32B32_FLOAT = 6,
	DXGI_FORMAT_R16G16B16A16_FLOAT = 10,
	DXGI_FORMAT_R16G16B16A16_UNORM = 11,
	DXGI_FORMAT_R32G32_FLOAT = 16,
	DXGI_FORMAT_D32_FLOAT_S8X24_UINT = 20,
	DXGI_FORMAT_R10G10B10A2_UNORM = 24,
	DXGI_FORMAT_R8G8B8A8_TYPELESS = 27,
	DXGI_FORMAT_R8G8B8A8_UNORM = 28,
	DXGI_FORMAT_R8G8B8A8_UNORM_SRGB = 29,
	DXGI_FORMAT_R16G16_FLOAT = 34,
	DXGI_FORMAT_R16G16_UNORM = 35,
	DXGI_FORMAT_D32_FLOAT = 40,
	DXGI_FORMAT_R32_FLOAT = 41,
	DXGI_FORMAT_R32_UINT = 42,
	DXGI_FORMAT_D24_UNORM_S8_UINT = 45,
	DXGI_FORMAT_R8G8_UNORM = 49,
	DXGI_FORMAT_R16_FLOAT = 54,
	DXGI_FORMAT_R16_UNORM = 56,
	DXGI_FORMAT_R16_UINT = 57,
	DXGI_FORMAT_D16_UNORM = 55,
	DXGI_FORMAT_R8_UNORM = 61,
	DXGI_FORMAT_A8_UNORM = 65,
	DXGI_FORMAT_BC1_UNORM = 71,
	DXGI_FORMAT_BC2_UNORM = 74,
	DXGI_FORMAT_BC3_UNORM = 77,
	DXGI_FORMAT_B8G8R8A8_UNORM = 87,
	DXGI_FORMAT_B8G8R8X8_UNORM = 88,
	DXGI_FORMAT_B8G8R8A8_TYPELESS = 90,
	DXGI_FORMAT_B8G8R8A8_UNORM_SRGB = 91,
	DXGI_FORMAT_B8G8R8X8_TYPELESS = 92,
	DXGI_FORMAT_B8G8R8X8_UNORM_SRGB = 93,
	DXGI_FORMAT_NV12 = 103,
	DXGI_FORMAT_P010 = 104,
};

enum DXGI_COLOR_SPACE_TYPE : uint32_t {
	DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709 = 0,
	DXGI_COLOR_SPACE_RGB_FULL_G10_NONE_P709 = 1,
	DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020 = 12,
};

enum DXGI_MODE_ROTATION : uint32_t {
	DXGI_MODE_ROTATION_UNSPECIFIED = 0,
	DXGI_MODE_ROTATION_IDENTITY = 1,
	DXGI_MODE_ROTATION_ROTATE90 = 2,
	DXGI_MODE_ROTATION_ROTATE180 = 3,
	DXGI_MODE_ROTATION_ROTATE270 = 4,
};

/* One value per monitor, shared with the display calls of layer-display.h. */
typedef struct layer_monitor *HMONITOR;

struct DXGI_ADAPTER_DESC {
	wchar_t Description[128];
	UINT VendorId;
	UINT DeviceId;
	UINT SubSysId;
	UINT Revision;
	SIZE_T DedicatedVideoMemory;
	SIZE_T DedicatedSystemMemory;
	SIZE_T SharedSystemMemory;
	LUID AdapterLuid;
};

struct DXGI_ADAPTER_DESC1 : DXGI_ADAPTER_DESC {
	UINT Flags;
};

struct DXGI_OUTPUT_DESC {
	wchar_t DeviceName[32];
	RECT DesktopCoordinates;
	BOOL AttachedToDesktop;
	DXGI_MODE_ROTATION Rotation;
	HMONITOR Monitor;
};

struct DXGI_OUTPUT_DESC1 : DXGI_OUTPUT_DESC {
	UINT BitsPerColor;
	DXGI_COLOR_SPACE_TYPE ColorSpace;
	FLOAT RedPrimary[2];
	FLOAT GreenPrimary[2];
	FLOAT BluePrimary[2];
	FLOAT WhitePoint[2];
	FLOAT MinLuminance;
	FLOAT MaxLuminance;
	FLOAT MaxFullFrameLuminance;
};

struct IDXGIObject : IUnknown {
	D3D11GL_IID(0xaec22fb8, 0x76f3, 0x4639, 0x9b, 0xe0, 0x28, 0xeb, 0x43, 0xa6, 0x7a, 0x2e);
};

/* Shared handles are 32-bit values of a table of the layer naming
 * textures within the process; nothing crosses processes. */
typedef void *HANDLE;
typedef uint32_t DWORD;
typedef uint64_t UINT64;
/* Names a BGRA memory bitmap of a texture; layer-gdi.h reads it. */
typedef struct layer_dc *HDC;

inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr HRESULT WAIT_TIMEOUT_RESULT = 0x102;
/* A success code: the caller holds the mutex, which its last holder left
 * without releasing. */
inline constexpr HRESULT WAIT_ABANDONED_RESULT = 0x80;
inline constexpr UINT DXGI_SHARED_RESOURCE_READ = 0x80000000u;
inline constexpr UINT DXGI_SHARED_RESOURCE_WRITE = 1;

struct IDXGIResource : IDXGIObject {
	D3D11GL_IID(0x035f3ab4, 0x482e, 0x4e50, 0xb4, 0x1f, 0x8a, 0x7f, 0x8b, 0xd8, 0x96, 0x0b);
	/* Only for textures made with the shared or keyed-mutex flag. */
	virtual HRESULT GetSharedHandle(HANDLE *handle) = 0;
	/* Kept and handed back; it changes nothing else. */
	virtual HRESULT SetEvictionPriority(UINT priority) = 0;
	virtual HRESULT GetEvictionPriority(UINT *priority) = 0;
};

struct IDXGIResource1 : IDXGIResource {
	D3D11GL_IID(0x30961379, 0x4609, 0x4a41, 0x99, 0x8e, 0x54, 0xfe, 0x56, 0x7e, 0xe0, 0xc1);
	/* For textures made with the NT-handle flag: the same table's value. */
	virtual HRESULT CreateSharedHandle(const void *attributes, DWORD access,
					   const wchar_t *name, HANDLE *handle) = 0;
};

/* One per shared texture, whichever device opened it. The key starts at 0. */
struct IDXGIKeyedMutex : IDXGIObject {
	D3D11GL_IID(0x9d8e1289, 0xd7b3, 0x465f, 0x81, 0x26, 0x25, 0x0e, 0x34, 0x9a, 0xf8, 0x5d);
	/* Waits until nobody holds the mutex and its key is `key`; answers
	 * WAIT_TIMEOUT_RESULT after `milliseconds` (INFINITE waits on). A
	 * holder released without ReleaseSync hands the mutex to the next
	 * caller whatever its key, who gets WAIT_ABANDONED_RESULT. */
	virtual HRESULT AcquireSync(UINT64 key, DWORD milliseconds) = 0;
	/* Only the holder releases; the mutex then waits for `key`. */
	virtual HRESULT ReleaseSync(UINT64 key) = 0;
};

struct IDXGISurface : IDXGIObject {
	D3D11GL_IID(0xcafcb56c, 0x6ac3, 0x4889, 0xbf, 0x47, 0x9e, 0x23, 0xbb, 0xd2, 0x60, 0xec);
};

/* Textures made GDI-compatible (BGRA, one level). */
struct IDXGISurface1 : IDXGISurface {
	D3D11GL_IID(0x4ae63092, 0x6327, 0x4c1b, 0x80, 0xae, 0xbf, 0xe1, 0x2e, 0xa3, 0x2b, 0x86);
	/* The bitmap holds the texture's pixels unless `discard`. */
	virtual HRESULT GetDC(BOOL discard, HDC *dc) = 0;
	/* Uploads the bitmap; the handle is gone after. */
	virtual HRESULT ReleaseDC(RECT *dirty) = 0;
};

struct IDXGIOutput : IDXGIObject {
	D3D11GL_IID(0xae02eedb, 0xc735, 0x4690, 0x8d, 0x52, 0x5a, 0x8d, 0xc2, 0x02, 0x13, 0xaa);
	virtual HRESULT GetDesc(DXGI_OUTPUT_DESC *desc) = 0;
};

/* layer-duplication.h tells it. */
struct IDXGIOutputDuplication;

/* Duplication of the output's rectangle of the X root window. `device` is
 * the layer's ID3D11Device the frames' textures belong to. */
struct IDXGIOutput1 : IDXGIOutput {
	D3D11GL_IID(0x00cddea8, 0x939b, 0x4b83, 0xa3, 0x40, 0xa6, 0x85, 0x22, 0x66, 0x66, 0xcc);
	virtual HRESULT DuplicateOutput(IUnknown *device, IDXGIOutputDuplication **out) = 0;
};

/* The formats are the caller's preference: B8G8R8A8_UNORM must be among
 * them, as the frames come in it. */
struct IDXGIOutput5 : IDXGIOutput1 {
	D3D11GL_IID(0x80a07424, 0xab52, 0x42eb, 0x83, 0x3c, 0x0c, 0x42, 0xfd, 0x28, 0x2d, 0x98);
	virtual HRESULT DuplicateOutput1(IUnknown *device, UINT flags, UINT count,
					 const DXGI_FORMAT *formats,
					 IDXGIOutputDuplication **out) = 0;
};

/* Only the member the layer's callers need of the later output revisions. */
struct IDXGIOutput6 : IDXGIOutput5 {
	D3D11GL_IID(0x068346e8, 0xaaec, 0x4b84, 0xad, 0xd7, 0x13, 0x7f, 0x51, 0x3f, 0x77, 0xa1);
	virtual HRESULT GetDesc1(DXGI_OUTPUT_DESC1 *desc) = 0;
};

struct IDXGIAdapter : IDXGIObject {
	D3D11GL_IID(0x2411e7e1, 0x12ac, 0x4ccf, 0xbd, 0x14, 0x97, 0x98, 0xe8, 0x53, 0x4d, 0xc0);
	virtual HRESULT EnumOutputs(UINT index, IDXGIOutput **output) = 0;
	virtual HRESULT GetDesc(DXGI_ADAPTER_DESC *desc) = 0;
	/* For IDXGIDevice the user-mode driver version. */
	virtual HRESULT CheckInterfaceSupport(REFGUID name, LARGE_INTEGER *umd_version) = 0;
};

struct IDXGIAdapter1 : IDXGIAdapter {
	D3D11GL_IID(0x29038f61, 0x3839, 0x4626, 0x91, 0xfd, 0x08, 0x68, 0x79, 0x01, 0x1a, 0x05);
	virtual HRESULT GetDesc1(DXGI_ADAPTER_DESC1 *desc) = 0;
};

/* layer-swapchain.h tells these. */
struct DXGI_SWAP_CHAIN_DESC;
struct IDXGISwapChain;
typedef struct layer_window *HWND;

struct IDXGIFactory : IDXGIObject {
	D3D11GL_IID(0x7b7166ec, 0x21c7, 0x44ae, 0xb2, 0x1a, 0xc9, 0xae, 0x32, 0x1a, 0xe3, 0x69);
	virtual HRESULT EnumAdapters(UINT index, IDXGIAdapter **adapter) = 0;
	/* `device` is the layer's ID3D11Device; the window an X window id. */
	virtual HRESULT CreateSwapChain(IUnknown *device, DXGI_SWAP_CHAIN_DESC *desc,
					IDXGISwapChain **swap_chain) = 0;
	virtual HRESULT MakeWindowAssociation(HWND window, UINT flags) = 0;
	virtual HRESULT GetWindowAssociation(HWND *window) = 0;
};

struct IDXGIFactory1 : IDXGIFactory {
	D3D11GL_IID(0x770aae78, 0xf26f, 0x4dba, 0xa8, 0x29, 0x25, 0x3c, 0x83, 0xd1, 0xb3, 0x87);
	virtual HRESULT EnumAdapters1(UINT index, IDXGIAdapter1 **adapter) = 0;
	virtual BOOL IsCurrent() = 0;
};

/* Offered unless a test refuses it ("IDXGIFactory5"): swap chains may then
 * use the flip model. */
struct IDXGIFactory5 : IDXGIFactory1 {
	D3D11GL_IID(0x7632e1f5, 0xee65, 0x4dca, 0x87, 0xfd, 0x84, 0xcd, 0x75, 0xf8, 0x83, 0x8d);
};

struct IDXGIDevice : IDXGIObject {
	D3D11GL_IID(0x54ec77fa, 0x1377, 0x44e6, 0x8c, 0x32, 0x88, 0xfd, 0x5f, 0x44, 0xc8, 0x4c);
	virtual HRESULT GetAdapter(IDXGIAdapter **adapter) = 0;
};

struct IDXGIDevice1 : IDXGIDevice {
	D3D11GL_IID(0x77db970f, 0x6276, 0x48ba, 0xba, 0x28, 0x07, 0x01, 0x43, 0xb4, 0x39, 0x2c);
	virtual HRESULT SetMaximumFrameLatency(UINT max_latency) = 0;
	virtual HRESULT GetMaximumFrameLatency(UINT *max_latency) = 0;
};

extern "C" D3D11GL_EXPORT HRESULT CreateDXGIFactory1(REFIID riid, void **factory);
