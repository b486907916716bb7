/*
 * Runs OpenGL work on one dedicated thread that keeps a 4.5 core context current. The first
 * gl_renderer, gl_run or gl_has_windows starts the thread and waits until its context is made or
 * has failed. From then on gl_run queues a function and blocks until the thread has run it. The
 * three surface functions use the thread's connection, display and context without a lock, so they
 * belong inside work given to gl_run. At process exit the queue is emptied before the context is
 * closed.
 */
#include "gl-thread.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <xcb/xcb.h>

#include <pthread.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#ifndef EGL_PLATFORM_XCB_EXT
#define EGL_PLATFORM_XCB_EXT 0x31DC
#endif
#ifndef EGL_PLATFORM_XCB_SCREEN_EXT
#define EGL_PLATFORM_XCB_SCREEN_EXT 0x31DE
#endif
#ifndef EGL_DRM_RENDER_NODE_FILE_EXT
#define EGL_DRM_RENDER_NODE_FILE_EXT 0x3377
#endif

namespace d3d11gl
{
namespace
{

/* Invariant: once `started`, `info` no longer changes; work is queued only
 * while the thread runs, and the thread ends only at process exit. */
class gl_thread
{
      public:
	static gl_thread &get()
	{
		// Built at first use, even with several threads racing, and destroyed at process exit,
		// which joins the thread.
		static gl_thread instance;
		return instance;
	}

	/* Any thread. */
	const gl_renderer_info &info()
	{
		// Callers arriving during the start wait in call_once, so reading info_ afterwards needs
		// no lock.
		std::call_once(start_once, [this] { start(); });
		return info_;
	}

	/* Any thread but this one's. */
	bool run(const std::function<void()> &work)
	{
		if (!info().ok)
			return false;
		bool done = false;
		std::unique_lock<std::mutex> lock(mutex);
		// The closure refers to this call's locals, which is sound because run does not return
		// before `done`. On the GL thread itself that wait would never end, as nobody else empties
		// the queue.
		queue.push_back([&] {
			work();
			std::lock_guard<std::mutex> l(mutex);
			done = true;
			cv.notify_all();
		});
		cv.notify_all();
		cv.wait(lock, [&] { return done; });
		return true;
	}

	/* Any thread: set before `ready`, then never again. */
	bool has_windows() { return info().ok && xcb; }

	/* GL thread, as the three below. */
	void *create_window_surface(uint32_t xid)
	{
		if (!xcb || !xid)
			return nullptr;
		// The surface's config must have the same visual as the window, so the window is asked for
		// it first.
		xcb_get_window_attributes_reply_t *attrs = xcb_get_window_attributes_reply(
		    xcb, xcb_get_window_attributes(xcb, xid), nullptr);
		if (!attrs)
			return nullptr;
		const xcb_visualid_t visual = attrs->visual;
		free(attrs);
		const EGLint wanted[] = {EGL_SURFACE_TYPE,
					 EGL_WINDOW_BIT,
					 EGL_RENDERABLE_TYPE,
					 EGL_OPENGL_BIT,
					 EGL_RED_SIZE,
					 8,
					 EGL_GREEN_SIZE,
					 8,
					 EGL_BLUE_SIZE,
					 8,
					 EGL_NONE};
		EGLint count = 0;
		// Called twice: once for the number of matches, then to fetch them.
		if (!eglChooseConfig(display, wanted, nullptr, 0, &count) || count <= 0)
			return nullptr;
		std::vector<EGLConfig> configs((size_t)count);
		eglChooseConfig(display, wanted, configs.data(), count, &count);
		for (EGLint i = 0; i < count; i++) {
			EGLint id = 0;
			if (!eglGetConfigAttrib(display, configs[i], EGL_NATIVE_VISUAL_ID, &id) ||
			    (xcb_visualid_t)id != visual)
				continue;
			xcb_window_t window = xid;
			// This call takes a pointer to the window id, not the id. If one matching config
			// fails, the next is tried.
			EGLSurface surface = eglCreatePlatformWindowSurfaceEXT(display, configs[i],
									       &window, nullptr);
			if (surface != EGL_NO_SURFACE)
				return surface;
		}
		return nullptr;
	}

	void destroy_window_surface(void *surface)
	{
		if (surface)
			eglDestroySurface(display, (EGLSurface)surface);
	}

	bool show_in_surface(void *surface, GLuint texture, GLint width, GLint height)
	{
		if (!eglMakeCurrent(display, (EGLSurface)surface, (EGLSurface)surface, context))
			return false;
		// The window may differ in size from the buffer: 1280 by 720 shown in 640 by 360 is scaled
		// with linear filtering. The target's y runs from 360 down to 0, which puts source row 0
		// at the top.
		EGLint sw = 0, sh = 0;
		eglQuerySurface(display, (EGLSurface)surface, EGL_WIDTH, &sw);
		eglQuerySurface(display, (EGLSurface)surface, EGL_HEIGHT, &sh);
		// Acts on the current surface, so it follows eglMakeCurrent. Without it a swap could wait
		// for the display and hold up all other queued work.
		eglSwapInterval(display, 0);

		GLuint fbo = 0;
		glGenFramebuffers(1, &fbo);
		glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
		glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
				       texture, 0);
		glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
		/* A context first made current without a surface draws into
		 * no buffer of the window's until told. */
		glDrawBuffer(GL_BACK);
		/* The draws' state must not reach the blit. */
		const bool scissor = glIsEnabled(GL_SCISSOR_TEST);
		const bool srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
		GLboolean mask[4] = {};
		glGetBooleani_v(GL_COLOR_WRITEMASK, 0, mask);
		glDisable(GL_SCISSOR_TEST);
		glDisable(GL_FRAMEBUFFER_SRGB);
		glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
		/* Row 0 of the buffer is the window's top row. */
		glBlitFramebuffer(0, 0, width, height, 0, sh, sw, 0, GL_COLOR_BUFFER_BIT,
				  sw == width && sh == height ? GL_NEAREST : GL_LINEAR);
		if (scissor)
			glEnable(GL_SCISSOR_TEST);
		if (srgb)
			glEnable(GL_FRAMEBUFFER_SRGB);
		glColorMaski(0, mask[0], mask[1], mask[2], mask[3]);
		// Both framebuffer bindings end at 0, so later work has to bind its own.
		glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
		glDeleteFramebuffers(1, &fbo);
		const bool swapped = eglSwapBuffers(display, (EGLSurface)surface);
		// Back to no surface, so that the window's surface can be destroyed at any time between
		// frames.
		eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
		/* A round trip: the server has drawn the picture once this
		 * returns, for any client that looks. */
		free(xcb_get_input_focus_reply(xcb, xcb_get_input_focus(xcb), nullptr));
		return swapped;
	}

	~gl_thread()
	{
		// If nobody ever asked for GL, no thread was started.
		if (!thread.joinable())
			return;
		{
			std::lock_guard<std::mutex> lock(mutex);
			// Set under the mutex, or the loop could miss it between testing its condition and
			// going to sleep.
			stopping = true;
			cv.notify_all();
		}
		thread.join();
	}

      private:
	gl_thread() = default;

	/* Caller's thread, once: waits until the context is made or failed. */
	void start()
	{
		std::unique_lock<std::mutex> lock(mutex);
		thread = std::thread([this] { loop(); });
		// The wait gives up the mutex, which the new thread needs to publish its result.
		cv.wait(lock, [this] { return ready; });
	}

	/* The GL thread from here on. */
	void loop()
	{
		pthread_setname_np(pthread_self(), "d3d11-gl");
		gl_renderer_info made;
		if (open_context())
			made = describe();
		{
			std::lock_guard<std::mutex> lock(mutex);
			info_ = made;
			ready = true;
			cv.notify_all();
		}
		// run refuses work when ok is false, so ending here strands nothing in the queue.
		if (!made.ok) {
			close_context();
			return;
		}
		std::unique_lock<std::mutex> lock(mutex);
		for (;;) {
			cv.wait(lock, [this] { return stopping || !queue.empty(); });
			// Awake with an empty queue can only mean stopping; work still queued at that point is
			// run first.
			if (queue.empty())
				break;
			auto work = std::move(queue.front());
			queue.pop_front();
			// Unlocked while working: the closure takes the mutex itself to set `done`, and other
			// threads can queue meanwhile.
			lock.unlock();
			work();
			lock.lock();
		}
		lock.unlock();
		close_context();
	}

	bool open_display()
	{
		if (getenv("DISPLAY") &&
		    epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_xcb")) {
			int screen = 0;
			xcb = xcb_connect(nullptr, &screen);
			// xcb_connect returns an object even on failure, so the error is asked for and the
			// object is disconnected either way.
			if (!xcb_connection_has_error(xcb)) {
				const EGLint attribs[] = {EGL_PLATFORM_XCB_SCREEN_EXT, screen,
							  EGL_NONE};
				display =
				    eglGetPlatformDisplayEXT(EGL_PLATFORM_XCB_EXT, xcb, attribs);
				if (display != EGL_NO_DISPLAY)
					return true;
			}
			xcb_disconnect(xcb);
			xcb = nullptr;
		}
		// Fallback without windows: xcb stays null, so has_windows is false and no window surface
		// is made.
		if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless"))
			return false;
		display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA,
						   EGL_DEFAULT_DISPLAY, nullptr);
		return display != EGL_NO_DISPLAY;
	}

	bool open_context()
	{
		if (!open_display())
			return false;
		EGLint major = 0, minor = 0;
		if (!eglInitialize(display, &major, &minor)) {
			// Tells close_context that there is no initialised display to clean up.
			display = EGL_NO_DISPLAY;
			return false;
		}
		// The context is normally current without a surface, which needs this extension. The API
		// choice is per thread and must precede eglCreateContext.
		if (!epoxy_has_egl_extension(display, "EGL_KHR_surfaceless_context") ||
		    !eglBindAPI(EGL_OPENGL_API))
			return false;
		const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION,
					  4,
					  EGL_CONTEXT_MINOR_VERSION,
					  5,
					  EGL_CONTEXT_OPENGL_PROFILE_MASK,
					  EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
					  EGL_NONE};
		// Made without a config because each window's visual decides its config later.
		context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
		if (context == EGL_NO_CONTEXT)
			return false;
		if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
			return false;
		/* Direct3D's depth range, 0 to 1; vertex shaders turn y over (see
		 * shader-reader.cpp). */
		glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
		return true;
	}

	gl_renderer_info describe()
	{
		gl_renderer_info made;
		made.ok = true;
		if (auto *r = (const char *)glGetString(GL_RENDERER))
			made.renderer = r;
		if (auto *v = (const char *)glGetString(GL_VERSION))
			made.version = v;
		// The render node is optional; if it stays empty, the adapter list keeps its ids for
		// software renderers.
		EGLAttrib device = 0;
		if (epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_device_query") &&
		    eglQueryDisplayAttribEXT(display, EGL_DEVICE_EXT, &device) && device) {
			auto *dev = (EGLDeviceEXT)device;
			const char *exts = eglQueryDeviceStringEXT(dev, EGL_EXTENSIONS);
			if (exts && strstr(exts, "EGL_EXT_device_drm_render_node"))
				if (const char *node =
					eglQueryDeviceStringEXT(dev, EGL_DRM_RENDER_NODE_FILE_EXT))
					made.render_node = node;
		}
		return made;
	}

	// Also called after a partial open, hence the tests. The context is let go before it is
	// destroyed, and the X connection goes last because the display uses it.
	void close_context()
	{
		if (display != EGL_NO_DISPLAY) {
			eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
			if (context != EGL_NO_CONTEXT)
				eglDestroyContext(display, context);
			/* The surfaceless display is one per process and the
			 * OpenGL back end keeps using it; only a display of
			 * this thread's own X connection is ours to end. */
			if (xcb)
				eglTerminate(display);
			eglReleaseThread();
		}
		if (xcb)
			xcb_disconnect(xcb);
	}

	std::once_flag start_once;
	std::thread thread;
	/* Guards queue, stopping, ready and info_ until ready. */
	std::mutex mutex;
	std::condition_variable cv;
	std::deque<std::function<void()>> queue;
	bool stopping = false;
	bool ready = false;
	gl_renderer_info info_;

	/* The GL thread's own. */
	xcb_connection_t *xcb = nullptr;
	EGLDisplay display = EGL_NO_DISPLAY;
	EGLContext context = EGL_NO_CONTEXT;
};

} // namespace

const gl_renderer_info &gl_renderer()
{
	return gl_thread::get().info();
}

bool gl_run(const std::function<void()> &work)
{
	return gl_thread::get().run(work);
}

bool gl_has_windows()
{
	return gl_thread::get().has_windows();
}

void *gl_create_window_surface(uint32_t xid)
{
	return gl_thread::get().create_window_surface(xid);
}

void gl_destroy_window_surface(void *surface)
{
	gl_thread::get().destroy_window_surface(surface);
}

bool gl_show_in_surface(void *surface, unsigned texture, unsigned width, unsigned height)
{
	return gl_thread::get().show_in_surface(surface, texture, (GLint)width, (GLint)height);
}

} // namespace d3d11gl
