#pragma once

/* Desktop duplication: each acquired frame is the output's rectangle of the
 * X root window (through MIT-SHM) in a B8G8R8A8_UNORM texture of the
 * duplicating device. XDamage on the root tells whether anything changed
 * since the last frame; the first frame always comes. */

#include "layer-swapchain.h"

inline constexpr HRESULT DXGI_ERROR_ACCESS_LOST = (HRESULT)0x887A0026u;
inline constexpr HRESULT DXGI_ERROR_WAIT_TIMEOUT = (HRESULT)0x887A0027u;

struct DXGI_OUTDUPL_DESC {
	DXGI_MODE_DESC ModeDesc;
	DXGI_MODE_ROTATION Rotation;
	BOOL DesktopImageInSystemMemory;
};

struct DXGI_OUTDUPL_FRAME_INFO {
	LARGE_INTEGER LastPresentTime;
	LARGE_INTEGER LastMouseUpdateTime;
	UINT AccumulatedFrames;
	BOOL RectsCoalesced;
	BOOL ProtectedContentMaskedOut;
};

struct IDXGIOutputDuplication : IDXGIObject {
	D3D11GL_IID(0x191cfac3, 0xa341, 0x470d, 0xb2, 0x6e, 0xa8, 0x64, 0xf4, 0x28, 0x31, 0x9c);
	virtual void GetDesc(DXGI_OUTDUPL_DESC *desc) = 0;
	/* DXGI_ERROR_WAIT_TIMEOUT when the screen did not change within the
	 * time; DXGI_ERROR_ACCESS_LOST once the monitor is gone or changed. The
	 * resource is the caller's reference; one frame at a time. */
	virtual HRESULT AcquireNextFrame(UINT timeout_ms, DXGI_OUTDUPL_FRAME_INFO *info,
					 IDXGIResource **resource) = 0;
	virtual HRESULT ReleaseFrame() = 0;
};
