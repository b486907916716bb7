/*
 * Turns Direct3D performance events into OpenGL debug groups on the GL thread, with one shared
 * count that keeps ends from popping more than was begun.
 */
#include <d3d11-gl/layer-perf.h>

#include "gl-thread.h"

#include <epoxy/gl.h>

#include <atomic>
#include <string>

namespace
{

/* Groups of every device share the one context, so one depth for all. */
std::atomic<int> depth{0};

void append_utf8(std::string &out, uint32_t c)
{
	if (c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
		c = 0xfffd;
	if (c < 0x80) {
		out += (char)c;
	} else if (c < 0x800) {
		out += (char)(0xc0 | (c >> 6));
		out += (char)(0x80 | (c & 0x3f));
	} else if (c < 0x10000) {
		// U+20AC takes this branch and gives the bytes e2 82 ac.
		out += (char)(0xe0 | (c >> 12));
		out += (char)(0x80 | ((c >> 6) & 0x3f));
		out += (char)(0x80 | (c & 0x3f));
	} else {
		out += (char)(0xf0 | (c >> 18));
		out += (char)(0x80 | ((c >> 12) & 0x3f));
		out += (char)(0x80 | ((c >> 6) & 0x3f));
		out += (char)(0x80 | (c & 0x3f));
	}
}

} // namespace

int D3DPERF_BeginEvent(uint32_t colour, const wchar_t *name)
{
	std::string text;
	for (const wchar_t *c = name; c && *c; c++)
		append_utf8(text, (uint32_t)*c);
	d3d11gl::gl_run([&] {
		glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, colour, (GLsizei)text.size(),
				 text.c_str());
	});
	// Counted only after the push has run, so an end that sees this count queues its pop later.
	return ++depth;
}

int D3DPERF_EndEvent(void)
{
	int open = depth.load();
	// A failed exchange reloads open, so the zero check is made again.
	do {
		if (open <= 0)
			return -1;
	} while (!depth.compare_exchange_weak(open, open - 1));
	d3d11gl::gl_run([] { glPopDebugGroup(); });
	return open - 1;
}
