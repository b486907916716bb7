#pragma once

/* The layer's one GL context, on one thread of its own for the process.
 * Every GL call of the layer runs there; callers on any thread queue work
 * and wait only for results. */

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

} // namespace d3d11gl
