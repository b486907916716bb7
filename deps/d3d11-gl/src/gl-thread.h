#pragma once

/* The layer's one GL context, on one thread of its own for the process.
 * Every GL call of the layer runs there; callers on any thread queue work
 * and wait only for results. */

#include <cstdint>
#include <functional>
#include <string>

namespace d3d11gl
{

struct gl_renderer_info {
	bool ok = false;
	std::string renderer;    /* GL_RENDERER */
	std::string version;     /* GL_VERSION */
	std::string render_node; /* empty without one */
};

/* Starts the thread and its context on first use. Any thread. */
const gl_renderer_info &gl_renderer();

/* Runs work on the GL thread and returns when it has run; false when there
 * is no GL context (the work did not run). Any thread but the GL thread. */
bool gl_run(const std::function<void()> &work);

/* Whether the context's display is an X one, which has windows. Any
 * thread; starts the context as gl_renderer does. */
bool gl_has_windows();

/* GL thread only. An EGL window surface on the X window, or null: the
 * display is surfaceless or X does not know the window. */
void *gl_create_window_surface(uint32_t xid);
void gl_destroy_window_surface(void *surface);
/* GL thread only: `texture` (width x height, row 0 on top) scaled over the
 * surface, then swapped; leaves the context without a surface again. */
bool gl_show_in_surface(void *surface, unsigned texture, unsigned width, unsigned height);

} // namespace d3d11gl
