/* Platform layer: one OpenGL 3.3 core context on an EGL display, and swap
 * chains as EGL window surfaces on X11 windows.
 *
 * With an X server reachable the display is an XCB display on a connection of
 * our own, so window surfaces can share the one context; without one it is
 * Mesa's surfaceless display and only texture targets exist. */

#include "gl-subsystem.h"

#include <epoxy/egl.h>
#include <xcb/xcb.h>

#ifndef EGL_PLATFORM_XCB_EXT
#define EGL_PLATFORM_XCB_EXT 0x31DC
#endif
#ifndef EGL_PLATFORM_XCB_SCREEN_EXT
#define EGL_PLATFORM_XCB_SCREEN_EXT 0x31DE
#endif

struct gl_platform {
	xcb_connection_t *xcb;
	EGLDisplay display;
	EGLContext context;
	/* Where the context is current while no swap chain is loaded:
	 * EGL_NO_SURFACE when the display allows it, else a 1x1 pbuffer. */
	EGLSurface surface;
};

struct gl_windowinfo {
	xcb_window_t window;
	EGLSurface surface;
	bool interval_set; /* presents of this surface no longer wait */
};

namespace
{

void log_egl_error(const char *call)
{
	blog(LOG_ERROR, "%s failed, eglGetError returned 0x%X", call, (unsigned)eglGetError());
}

bool open_x11_display(gl_platform *plat)
{
	if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_xcb"))
		return false;

	int screen = 0;
	xcb_connection_t *xcb = xcb_connect(nullptr, &screen);
	if (xcb_connection_has_error(xcb)) {
		xcb_disconnect(xcb);
		return false;
	}

	const EGLint attribs[] = {EGL_PLATFORM_XCB_SCREEN_EXT, screen, EGL_NONE};
	EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_XCB_EXT, xcb, attribs);
	if (display == EGL_NO_DISPLAY) {
		xcb_disconnect(xcb);
		return false;
	}

	plat->xcb = xcb;
	plat->display = display;
	return true;
}

bool open_surfaceless_display(gl_platform *plat)
{
	if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless"))
		return false;

	plat->display =
	    eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
	return plat->display != EGL_NO_DISPLAY;
}

bool create_context_surface(gl_platform *plat)
{
	if (epoxy_has_egl_extension(plat->display, "EGL_KHR_surfaceless_context")) {
		plat->surface = EGL_NO_SURFACE;
		return true;
	}

	const EGLint config_attribs[] = {EGL_SURFACE_TYPE,
					 EGL_PBUFFER_BIT,
					 EGL_RENDERABLE_TYPE,
					 EGL_OPENGL_BIT,
					 EGL_RED_SIZE,
					 8,
					 EGL_GREEN_SIZE,
					 8,
					 EGL_BLUE_SIZE,
					 8,
					 EGL_NONE};
	EGLConfig config = nullptr;
	EGLint count = 0;
	if (!eglChooseConfig(plat->display, config_attribs, &config, 1, &count) || count < 1) {
		log_egl_error("eglChooseConfig");
		return false;
	}

	const EGLint pbuffer_attribs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
	plat->surface = eglCreatePbufferSurface(plat->display, config, pbuffer_attribs);
	if (plat->surface == EGL_NO_SURFACE) {
		log_egl_error("eglCreatePbufferSurface");
		return false;
	}
	return true;
}

/* Format and visual of a window; false when the id names no window. */
bool get_window_geometry(xcb_connection_t *xcb, xcb_window_t window, uint32_t *width,
			 uint32_t *height, xcb_visualid_t *visual)
{
	xcb_generic_error_t *error = nullptr;
	xcb_get_geometry_reply_t *geometry =
	    xcb_get_geometry_reply(xcb, xcb_get_geometry(xcb, window), &error);
	free(error);
	if (!geometry)
		return false;
	if (width)
		*width = geometry->width;
	if (height)
		*height = geometry->height;
	free(geometry);

	if (visual) {
		xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
		    xcb, xcb_get_window_attributes(xcb, window), &error);
		free(error);
		if (!attributes)
			return false;
		*visual = attributes->visual;
		free(attributes);
	}
	return true;
}

} // namespace

gl_platform *gl_platform_create(gs_device_t *device, uint32_t adapter)
{
	/* The driver picks the adapter. */
	UNUSED_PARAMETER(device);
	UNUSED_PARAMETER(adapter);

	auto *plat = new gl_platform{};
	plat->surface = EGL_NO_SURFACE;
	EGLint major = 0, minor = 0;

	if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_base")) {
		blog(LOG_ERROR, "Failed to load EGL entry functions.");
		goto fail;
	}

	if (!open_x11_display(plat) && !open_surfaceless_display(plat)) {
		blog(LOG_ERROR, "Failed to get an EGL display");
		goto fail;
	}

	if (!eglInitialize(plat->display, &major, &minor)) {
		log_egl_error("eglInitialize");
		plat->display = EGL_NO_DISPLAY;
		goto fail;
	}

	for (const char *ext : {"EGL_KHR_create_context", "EGL_KHR_no_config_context"}) {
		if (!epoxy_has_egl_extension(plat->display, ext)) {
			blog(LOG_ERROR, "OpenGL extension %s is required", ext);
			goto fail;
		}
	}

	if (!eglBindAPI(EGL_OPENGL_API)) {
		log_egl_error("eglBindAPI");
		goto fail;
	}

	{
		/* Without a config the context is compatible with the surface of
		 * every window, whatever its visual. */
		const EGLint attribs[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
					  EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
					  EGL_CONTEXT_MAJOR_VERSION,
					  3,
					  EGL_CONTEXT_MINOR_VERSION,
					  3,
					  EGL_NONE};
		plat->context =
		    eglCreateContext(plat->display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
		if (plat->context == EGL_NO_CONTEXT) {
			log_egl_error("eglCreateContext");
			goto fail;
		}
	}

	if (!create_context_surface(plat))
		goto fail;

	if (!eglMakeCurrent(plat->display, plat->surface, plat->surface, plat->context)) {
		log_egl_error("eglMakeCurrent");
		goto fail;
	}

	if (epoxy_gl_version() == 0) {
		blog(LOG_ERROR, "Failed to initialize OpenGL entry functions.");
		goto fail;
	}

	return plat;

fail:
	blog(LOG_ERROR, "gl_platform_create failed");
	gl_platform_destroy(plat);
	return nullptr;
}

void gl_platform_destroy(gl_platform *plat)
{
	if (!plat)
		return;

	if (plat->display != EGL_NO_DISPLAY) {
		eglMakeCurrent(plat->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
		if (plat->context != EGL_NO_CONTEXT)
			eglDestroyContext(plat->display, plat->context);
		if (plat->surface != EGL_NO_SURFACE)
			eglDestroySurface(plat->display, plat->surface);
		/* The surfaceless display is one per process: terminating it
		 * would unload the driver under the other devices, and the
		 * next device initialises it again for nothing. An X11
		 * display belongs to this device's own connection. */
		if (plat->xcb)
			eglTerminate(plat->display);
	}
	if (plat->xcb)
		xcb_disconnect(plat->xcb);
	delete plat;
}

void *gl_platform_context(gl_platform *plat)
{
	return plat ? plat->context : nullptr;
}

void *gl_platform_connection(gl_platform *plat)
{
	return plat ? plat->xcb : nullptr;
}

/* ------------------------------------------------------------------------- */
/* Window surfaces */

/* The config for a window of the given formats, preferring the one made for
 * the window's visual; null when none fits. */
static EGLConfig gl_init_pixel_format(gl_platform *plat, const struct gs_swapchain_info *info,
				      xcb_visualid_t visual)
{
	if (info->format != GS_RGBA && info->format != GS_BGRA) {
		blog(LOG_ERROR, "gl_init_pixel_format: color format not supported");
		return nullptr;
	}

	EGLint depth_bits = 0;
	EGLint stencil_bits = 0;
	if (info->format_zs == GS_Z16) {
		depth_bits = 16;
	} else if (info->format_zs == GS_Z24_S8) {
		depth_bits = 24;
		stencil_bits = 8;
	}

	const EGLint attribs[] = {EGL_SURFACE_TYPE,
				  EGL_WINDOW_BIT,
				  EGL_RENDERABLE_TYPE,
				  EGL_OPENGL_BIT,
				  EGL_COLOR_BUFFER_TYPE,
				  EGL_RGB_BUFFER,
				  EGL_RED_SIZE,
				  8,
				  EGL_GREEN_SIZE,
				  8,
				  EGL_BLUE_SIZE,
				  8,
				  EGL_DEPTH_SIZE,
				  depth_bits,
				  EGL_STENCIL_SIZE,
				  stencil_bits,
				  EGL_NONE};

	EGLint count = 0;
	if (!eglChooseConfig(plat->display, attribs, nullptr, 0, &count) || count < 1) {
		log_egl_error("eglChooseConfig");
		return nullptr;
	}

	std::vector<EGLConfig> configs(count);
	if (!eglChooseConfig(plat->display, attribs, configs.data(), count, &count) || count < 1) {
		log_egl_error("eglChooseConfig");
		return nullptr;
	}

	for (EGLint i = 0; i < count; i++) {
		EGLint id = 0;
		if (eglGetConfigAttrib(plat->display, configs[i], EGL_NATIVE_VISUAL_ID, &id) &&
		    (xcb_visualid_t)id == visual)
			return configs[i];
	}
	return configs[0];
}

gl_windowinfo *gl_windowinfo_create(gl_platform *plat, const struct gs_swapchain_info *info)
{
	auto *wi = new gl_windowinfo{};
	wi->window = (xcb_window_t)info->window.id;
	wi->surface = EGL_NO_SURFACE;

	xcb_visualid_t visual = 0;
	if (!plat->xcb || !wi->window ||
	    !get_window_geometry(plat->xcb, wi->window, nullptr, nullptr, &visual)) {
		blog(LOG_ERROR, "Unable to get device context from window");
		delete wi;
		return nullptr;
	}

	EGLConfig config = gl_init_pixel_format(plat, info, visual);
	if (config) {
		wi->surface =
		    eglCreatePlatformWindowSurfaceEXT(plat->display, config, &wi->window, nullptr);
		if (wi->surface == EGL_NO_SURFACE)
			log_egl_error("eglCreatePlatformWindowSurfaceEXT");
	}

	if (wi->surface == EGL_NO_SURFACE) {
		blog(LOG_ERROR, "gl_windowinfo_create failed");
		delete wi;
		return nullptr;
	}
	return wi;
}

void gl_windowinfo_destroy(gl_platform *plat, gl_windowinfo *wi)
{
	if (!wi)
		return;
	if (wi->surface != EGL_NO_SURFACE)
		eglDestroySurface(plat->display, wi->surface);
	delete wi;
}

void gl_get_client_size(const gs_swapchain_t *swap, uint32_t *width, uint32_t *height)
{
	*width = 0;
	*height = 0;
	if (!swap)
		return;

	gl_platform *plat = swap->device->plat;
	if (!get_window_geometry(plat->xcb, swap->wi->window, width, height, nullptr)) {
		*width = 0;
		*height = 0;
	}
}

/* ------------------------------------------------------------------------- */
/* Entry points */

/* A context first made current without a surface has no draw buffer for the
 * default framebuffer, and keeps that when a window is bound later: point it
 * at the window's back buffer. */
static void use_back_buffer(void)
{
	GLint draw_fbo = 0;
	GLint read_fbo = 0;
	glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fbo);
	glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fbo);

	gl_bind_framebuffer(GL_FRAMEBUFFER, 0);
	glDrawBuffer(GL_BACK);
	gl_success("glDrawBuffer");
	glReadBuffer(GL_BACK);
	gl_success("glReadBuffer");

	gl_bind_framebuffer(GL_DRAW_FRAMEBUFFER, (GLuint)draw_fbo);
	gl_bind_framebuffer(GL_READ_FRAMEBUFFER, (GLuint)read_fbo);
}

static bool make_current(gs_device_t *device, gs_swapchain_t *swap)
{
	gl_platform *plat = device->plat;
	EGLSurface surface = swap ? swap->wi->surface : plat->surface;

	/* The bound API is per thread, and the core enters from threads that
	 * never created the context. */
	eglBindAPI(EGL_OPENGL_API);

	if (!eglMakeCurrent(plat->display, surface, surface, plat->context)) {
		log_egl_error("eglMakeCurrent");
		return false;
	}

	if (swap) {
		/* A present waiting for vertical blank would hold the graphics
		 * thread: the interval belongs to the surface bound now. */
		if (!swap->wi->interval_set) {
			swap->wi->interval_set = eglSwapInterval(plat->display, 0) == EGL_TRUE;
			if (!swap->wi->interval_set)
				log_egl_error("eglSwapInterval");
		}
		use_back_buffer();
	}
	return true;
}

void device_enter_context(gs_device_t *device)
{
	if (!make_current(device, device->cur_swap))
		blog(LOG_ERROR, "device_enter_context (GL) failed");
}

void device_leave_context(gs_device_t *device)
{
	eglBindAPI(EGL_OPENGL_API);
	eglMakeCurrent(device->plat->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void *device_get_device_obj(gs_device_t *device)
{
	return gl_platform_context(device->plat);
}

gs_swapchain_t *device_swapchain_create(gs_device_t *device, const struct gs_swapchain_info *info)
{
	auto *swap = new gs_swap_chain{};
	swap->device = device;
	swap->info = *info;

	swap->wi = gl_windowinfo_create(device->plat, info);
	if (!swap->wi) {
		blog(LOG_ERROR, "device_swapchain_create (GL) failed");
		delete swap;
		return nullptr;
	}
	return swap;
}

void gs_swapchain_destroy(gs_swapchain_t *swap)
{
	if (!swap)
		return;

	gs_device_t *device = swap->device;
	if (device->cur_swap == swap)
		device_load_swapchain(device, nullptr);

	gl_windowinfo_destroy(device->plat, swap->wi);
	delete swap;
}

void device_load_swapchain(gs_device_t *device, gs_swapchain_t *swap)
{
	if (device->cur_swap == swap)
		return;

	device->cur_swap = swap;
	if (!make_current(device, swap))
		blog(LOG_ERROR, "device_load_swapchain (GL) failed");
}

void device_present(gs_device_t *device)
{
	/* Nothing to show without a window. */
	if (!device->cur_swap)
		return;

	if (!eglSwapBuffers(device->plat->display, device->cur_swap->wi->surface)) {
		log_egl_error("eglSwapBuffers");
		blog(LOG_ERROR, "device_present (GL) failed");
	}
}

bool device_is_present_ready(gs_device_t *device)
{
	UNUSED_PARAMETER(device);
	return true;
}

void device_resize(gs_device_t *device, uint32_t cx, uint32_t cy)
{
	if (!device->cur_swap) {
		blog(LOG_WARNING, "device_resize (GL): No active swap");
		return;
	}
	device->cur_swap->info.cx = cx;
	device->cur_swap->info.cy = cy;
}

void device_get_size(const gs_device_t *device, uint32_t *cx, uint32_t *cy)
{
	if (!device->cur_swap) {
		blog(LOG_WARNING, "device_get_size (GL): No active swap");
		*cx = 0;
		*cy = 0;
		return;
	}
	*cx = device->cur_swap->info.cx;
	*cy = device->cur_swap->info.cy;
}

uint32_t device_get_width(const gs_device_t *device)
{
	if (!device->cur_swap) {
		blog(LOG_WARNING, "device_get_width (GL): No active swap");
		return 0;
	}
	return device->cur_swap->info.cx;
}

uint32_t device_get_height(const gs_device_t *device)
{
	if (!device->cur_swap) {
		blog(LOG_WARNING, "device_get_height (GL): No active swap");
		return 0;
	}
	return device->cur_swap->info.cy;
}

void device_update_color_space(gs_device_t *device)
{
	/* No HDR output on this back end. */
	if (!device->cur_swap)
		blog(LOG_WARNING, "device_display_change (GL): No active swap");
}

bool device_is_monitor_hdr(gs_device_t *device, void *monitor)
{
	UNUSED_PARAMETER(device);
	UNUSED_PARAMETER(monitor);
	return false;
}

bool device_gdi_texture_available(void)
{
	return false;
}

bool device_shared_texture_available(void)
{
	return false;
}
