#pragma once

/* Switches for tests. Never used by the program.
 *
 * D3D11GL_TEST_ADAPTERS, read each time a factory is made, replaces the
 * adapter list: entries separated by ';', each
 *   description|vendor id|device id|dedicated memory|shared memory
 * with numbers in C notation (0x8086, 536870912). Every listed adapter draws
 * through the same GL renderer. An entry that does not parse is left out. */

#include "layer-base.h"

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
}
