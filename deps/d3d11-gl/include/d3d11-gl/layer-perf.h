#pragma once

/* Performance markers: nested groups on the layer's GL context (KHR_debug),
 * so GL debuggers show them. The colour travels as the group's id. */

#include "layer-base.h"

/* The new nesting depth. Any thread. */
extern "C" D3D11GL_EXPORT int D3DPERF_BeginEvent(uint32_t colour, const wchar_t *name);
/* The depth left, or -1 with no group open. Any thread. */
extern "C" D3D11GL_EXPORT int D3DPERF_EndEvent(void);
