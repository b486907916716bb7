#pragma once

/* The layer's device contexts: a handle from IDXGISurface1::GetDC names a
 * BGRA memory bitmap of the texture, rows top first. Nothing in the layer
 * draws into it; whoever holds the handle writes the pixels. */

#include "layer-dxgi.h"

struct layer_dc_bitmap {
	uint8_t *bits;
	UINT pitch;
	UINT width;
	UINT height;
};

/* False for a handle that is not (or no longer) the layer's. Valid until
 * ReleaseDC. */
extern "C" D3D11GL_EXPORT BOOL d3d11gl_dc_bitmap(HDC dc, layer_dc_bitmap *bitmap);
