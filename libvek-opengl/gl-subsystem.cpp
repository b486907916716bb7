/* The device: creation, the GL error drain, render targets, viewport and
 * projection, clearing and drawing. */

#include "gl-subsystem.h"

#include <cstring>

// Creates and destroys the device, and carries out target selection, viewport and projection
// setup, clearing and drawing. The load functions mostly just record buffers and shaders in the
// device; device_draw then checks them, finds or links the program for the shader pair, binds the
// vertex input, sets the matrices, uploads parameters and issues the draw call. Render targets are
// reached through a framebuffer object kept with each texture, while a null target means the
// window's framebuffer. Whether such an object is current also decides vertical orientation, which
// the viewport and the projection handle together. GL errors are collected and logged by
// gl_check_error.
static const char *gl_error_to_str(GLenum errorcode)
{
	switch (errorcode) {
	case GL_INVALID_ENUM:
		return "GL_INVALID_ENUM";
	case GL_INVALID_VALUE:
		return "GL_INVALID_VALUE";
	case GL_INVALID_OPERATION:
		return "GL_INVALID_OPERATION";
	case GL_INVALID_FRAMEBUFFER_OPERATION:
		return "GL_INVALID_FRAMEBUFFER_OPERATION";
	case GL_OUT_OF_MEMORY:
		return "GL_OUT_OF_MEMORY";
	case GL_STACK_UNDERFLOW:
		return "GL_STACK_UNDERFLOW";
	case GL_STACK_OVERFLOW:
		return "GL_STACK_OVERFLOW";
	default:
		return "Unknown";
	}
}

// Returns true only if no error was pending. GL holds errors until they are fetched, so one raised
// by an earlier unchecked call is reported under this funcname and makes this check fail too.
bool gl_check_error(const char *funcname)
{
	GLenum errorcode = glGetError();
	if (errorcode == GL_NO_ERROR)
		return true;

	// The limit keeps the loop finite when glGetError never returns GL_NO_ERROR, as can happen
	// without a current context. Three pending errors give three log lines; after the eighth the
	// loop stops whatever was fetched next.
	int attempts = 8;
	do {
		blog(LOG_ERROR, "%s failed, glGetError returned %s(0x%X)", funcname,
		     gl_error_to_str(errorcode), errorcode);
		errorcode = glGetError();

		if (--attempts == 0) {
			blog(LOG_ERROR, "Too many GL errors, moving on");
			break;
		}
	} while (errorcode != GL_NO_ERROR);

	return false;
}

/* ------------------------------------------------------------------------- */
/* Identity and creation */

const char *device_get_name(void)
{
	return "OpenGL";
}

int device_get_type(void)
{
	return GS_DEVICE_OPENGL;
}

const char *device_preprocessor_name(void)
{
	return "_OPENGL";
}

static bool gl_init_extensions(void)
{
	// epoxy encodes the version as ten times the major number plus the minor, so 33 is 3.3. The
	// query needs a current context.
	if (epoxy_gl_version() < 33) {
		blog(LOG_ERROR, "vek-studio requires OpenGL version 3.3 or higher.");
		return false;
	}

	if (!epoxy_has_gl_extension("GL_EXT_texture_sRGB_decode")) {
		blog(LOG_ERROR, "OpenGL extension EXT_texture_sRGB_decode is required.");
		return false;
	}

	gl_enable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
	return true;
}

// Image copies are core since GL 4.3, so the version alone is enough there. Copying through a
// framebuffer comes last because it depends on no extension.
static enum gl_copy_method gl_choose_copy_method(void)
{
	if (epoxy_gl_version() >= 43 || epoxy_has_gl_extension("GL_ARB_copy_image"))
		return GL_COPY_ARB;
	if (epoxy_has_gl_extension("GL_NV_copy_image"))
		return GL_COPY_NV;
	return GL_COPY_FBO_BLIT;
}

// Matches by substring, since the renderer string carries further details after the driver's name.
// A null string counts as hardware.
static bool gl_renderer_is_software(const char *renderer)
{
	if (!renderer)
		return false;
	for (const char *name : {"llvmpipe", "softpipe", "swrast"})
		if (strstr(renderer, name))
			return true;
	return false;
}

bool device_is_software(gs_device_t *device)
{
	return device->software;
}

// On success the caller owns the device and must end it with device_destroy. On failure *p_device
// is null and the return value tells an unsupported driver (GS_ERROR_NOT_SUPPORTED) from any other
// failure.
int device_create(gs_device_t **p_device, uint32_t adapter)
{
	// The braces zero the whole record, so every cached binding starts out null and the program
	// list empty.
	auto *device = new gs_device{};
	int errorcode = GS_ERROR_FAIL;

	blog(LOG_INFO, "---------------------------------");
	blog(LOG_INFO, "Initializing OpenGL...");

	// Has to come first: the string and version queries below need a current context.
	device->plat = gl_platform_create(device, adapter);
	if (!device->plat)
		goto fail;

	blog(LOG_INFO, "Loading up OpenGL on adapter %s %s", glGetString(GL_VENDOR),
	     glGetString(GL_RENDERER));
	device->software = gl_renderer_is_software((const char *)glGetString(GL_RENDERER));

	if (!gl_init_extensions()) {
		errorcode = GS_ERROR_NOT_SUPPORTED;
		goto fail;
	}

	device->copy_type = gl_choose_copy_method();
	// Buffer storage is core since GL 4.4; older drivers may still offer it as an extension.
	device->buffer_storage =
	    epoxy_gl_version() >= 44 || epoxy_has_gl_extension("GL_ARB_buffer_storage");

	blog(LOG_INFO, "OpenGL loaded successfully, version %s, shading language %s",
	     glGetString(GL_VERSION), glGetString(GL_SHADING_LANGUAGE_VERSION));

	gl_enable(GL_CULL_FACE);
	gl_gen_vertex_arrays(1, &device->empty_vao);

	{
		// The enclosing block ends this variable's scope before the fail label. C++ does not let a
		// goto jump past an initialisation into its scope, so without the block the jumps above
		// would not compile.
		struct gs_sampler_info raw_load_info = {};
		raw_load_info.filter = GS_FILTER_POINT;
		raw_load_info.address_u = GS_ADDRESS_BORDER;
		raw_load_info.address_v = GS_ADDRESS_BORDER;
		raw_load_info.address_w = GS_ADDRESS_BORDER;
		raw_load_info.max_anisotropy = 1;
		// Together with border addressing, a border colour of 0 asks for zeros from reads outside
		// the texture.
		raw_load_info.border_color = 0;
		device->raw_load_sampler = gl_sampler_create(device, &raw_load_info);
	}

	device_leave_context(device);
	device->cur_swap = nullptr;

	/* OpenGL is this platform's own renderer: nothing to recommend. */
	blog(LOG_INFO, "The OpenGL renderer is in use.");

	*p_device = device;
	return GS_SUCCESS;

fail:
	blog(LOG_ERROR, "device_create (GL) failed");
	gl_platform_destroy(device->plat);
	delete device;
	*p_device = nullptr;
	return errorcode;
}

void device_destroy(gs_device_t *device)
{
	if (!device)
		return;

	// The loop ends only because gl_program_destroy takes the program off the list and moves
	// first_program on; that must stay so.
	while (device->first_program)
		gl_program_destroy(device->first_program);

	gl_sampler_release(device->raw_load_sampler);

	glDeleteVertexArrays(1, &device->empty_vao);
	gl_success("glDeleteVertexArrays");

	// The platform goes last, since the deletions above still need its GL context.
	gl_platform_destroy(device->plat);
	delete device;
}

/* ------------------------------------------------------------------------- */
/* Frames and bindings */

void device_begin_frame(gs_device_t *device)
{
	UNUSED_PARAMETER(device);
}

void device_begin_scene(gs_device_t *device)
{
	gl_unbind_textures(device);
}

void device_end_scene(gs_device_t *device)
{
	UNUSED_PARAMETER(device);
}

// Does nothing: the starting samplers come from the pixel shader, set by
// load_default_pixelshader_samplers.
void device_load_default_samplerstate(gs_device_t *device, bool b_3d, int unit)
{
	UNUSED_PARAMETER(device);
	UNUSED_PARAMETER(b_3d);
	UNUSED_PARAMETER(unit);
}

// Only records the pointer; GL sees the buffer when bind_vertex_input runs in device_draw. Null is
// allowed and selects drawing without vertex data.
void device_load_vertexbuffer(gs_device_t *device, gs_vertexbuffer_t *vb)
{
	device->cur_vertex_buffer = vb;
}

void device_load_indexbuffer(gs_device_t *device, gs_indexbuffer_t *ib)
{
	device->cur_index_buffer = ib;
}

// Null unloads the shader, after which can_render refuses to draw. A shader of the wrong type is
// rejected and the previous one stays loaded.
void device_load_vertexshader(gs_device_t *device, gs_shader_t *vertshader)
{
	if (device->cur_vertex_shader == vertshader)
		return;

	if (vertshader && vertshader->type != GS_SHADER_VERTEX) {
		blog(LOG_ERROR, "Specified shader is not a vertex shader");
		blog(LOG_ERROR, "device_load_vertexshader (GL) failed");
		return;
	}

	device->cur_vertex_shader = vertshader;
}

static void load_default_pixelshader_samplers(gs_device_t *device, gs_shader_t *ps)
{
	size_t i = 0;
	if (ps) {
		/* Slots beyond the device's eight are not reachable by any
		 * texture unit, so further sampler states are left out. */
		for (; i < ps->samplers.size() && i < GS_MAX_SAMPLER_SLOTS; i++)
			device->cur_samplers[i] = ps->samplers[i];
	}
	// Clears the slots the shader does not fill, so none keeps a sampler of the previous shader.
	// With three samplers, slots 0 to 2 are set and 3 to 7 become null.
	for (; i < GS_MAX_SAMPLER_SLOTS; i++)
		device->cur_samplers[i] = nullptr;
}

// Loading the current shader again changes nothing, so samplers set since through
// device_load_samplerstate remain.
void device_load_pixelshader(gs_device_t *device, gs_shader_t *pixelshader)
{
	if (device->cur_pixel_shader == pixelshader)
		return;

	if (pixelshader && pixelshader->type != GS_SHADER_PIXEL) {
		blog(LOG_ERROR, "Specified shader is not a pixel shader");
		blog(LOG_ERROR, "device_load_pixelshader (GL) failed");
		return;
	}

	device->cur_pixel_shader = pixelshader;
	// Texture units are assigned by each shader's own parameters, so old bindings mean nothing to
	// the new one. Textures must therefore be loaded after the shader.
	gl_unbind_textures(device);

	if (pixelshader)
		load_default_pixelshader_samplers(device, pixelshader);
}

gs_shader_t *device_get_vertex_shader(const gs_device_t *device)
{
	return device->cur_vertex_shader;
}

gs_shader_t *device_get_pixel_shader(const gs_device_t *device)
{
	return device->cur_pixel_shader;
}

/* ------------------------------------------------------------------------- */
/* Render targets */

gs_texture_t *device_get_render_target(const gs_device_t *device)
{
	return device->cur_render_target;
}

gs_zstencil_t *device_get_zstencil_target(const gs_device_t *device)
{
	return device->cur_zstencil_buffer;
}

enum gs_color_space device_get_color_space(gs_device_t *device)
{
	return device->cur_color_space;
}

void gl_framebuffer_free(gl_framebuffer *fb)
{
	if (!fb)
		return;
	glDeleteFramebuffers(1, &fb->fbo);
	gl_success("glDeleteFramebuffers");
	delete fb;
}

// Returns the texture's framebuffer object, making a new one when there is none or when size or
// format differ. The texture owns it. The replacement is generated before the old object is freed,
// so a failure leaves the old one in place.
gl_framebuffer *gl_get_framebuffer(gs_texture_t *tex, uint32_t width, uint32_t height)
{
	if (tex->fbo && tex->fbo->width == width && tex->fbo->height == height &&
	    tex->fbo->format == tex->format)
		return tex->fbo;

	GLuint fbo = 0;
	glGenFramebuffers(1, &fbo);
	if (!gl_success("glGenFramebuffers"))
		return nullptr;

	auto *fb = new gl_framebuffer{};
	fb->fbo = fbo;
	fb->width = width;
	fb->height = height;
	fb->format = tex->format;
	// No target is recorded yet, which makes attach_rendertarget do a real attachment on first
	// use.
	fb->cur_render_target = nullptr;
	fb->cur_render_side = 0;
	fb->cur_zstencil_buffer = nullptr;

	gl_framebuffer_free(tex->fbo);
	tex->fbo = fb;
	return fb;
}

static bool set_current_fbo(gs_device_t *device, gl_framebuffer *fb)
{
	if (device->cur_fbo == fb)
		return true;

	// Only the draw binding changes; the read framebuffer is left alone. If binding fails, cur_fbo
	// still names the earlier object.
	if (!gl_bind_framebuffer(GL_DRAW_FRAMEBUFFER, fb ? fb->fbo : 0))
		return false;

	if (device->cur_fbo) {
		device->cur_fbo->cur_render_target = nullptr;
		device->cur_fbo->cur_zstencil_buffer = nullptr;
	}

	device->cur_fbo = fb;
	return true;
}

// Works on whatever is bound to GL_DRAW_FRAMEBUFFER, so fb must already be current through
// set_current_fbo.
static bool attach_rendertarget(gl_framebuffer *fb, gs_texture_t *tex, int side)
{
	if (fb->cur_render_target == tex && fb->cur_render_side == side)
		return true;

	fb->cur_render_target = tex;
	fb->cur_render_side = side;

	if (tex->type == GS_TEXTURE_CUBE) {
		// GL numbers the cube faces consecutively from +X, -X, +Y, -Y, +Z to -Z, so side 2 selects
		// the +Y face. Side has to lie between 0 and 5.
		glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
				       GL_TEXTURE_CUBE_MAP_POSITIVE_X + side, tex->texture, 0);
	} else {
		glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
				       tex->texture, 0);
	}
	return gl_success("glFramebufferTexture2D");
}

static bool attach_zstencil(gl_framebuffer *fb, gs_zstencil_t *zs)
{
	if (fb->cur_zstencil_buffer == zs)
		return true;

	fb->cur_zstencil_buffer = zs;

	// Renderbuffer 0 detaches, and the combined attachment point removes depth and stencil in one
	// call.
	GLuint zsobj = zs ? zs->buffer : 0;
	GLenum zs_attachment = zs ? zs->attachment : GL_DEPTH_STENCIL_ATTACHMENT;

	glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, zs_attachment, GL_RENDERBUFFER, zsobj);
	return gl_success("glFramebufferRenderbuffer");
}

// Binds the framebuffer before attaching, as both attach functions act on the current binding.
// With a null texture, framebuffer 0 becomes current and the depth-stencil buffer is recorded but
// not attached.
bool gl_set_target(gs_device_t *device, gs_texture_t *tex, int side, gs_zstencil_t *zs,
		   enum gs_color_space space)
{
	// Stored ahead of the early return, so that a change of colour space alone still takes effect.
	device->cur_color_space = space;

	if (device->cur_render_target == tex && device->cur_zstencil_buffer == zs &&
	    device->cur_render_side == side)
		return true;

	device->cur_render_target = tex;
	device->cur_render_side = side;
	device->cur_zstencil_buffer = zs;

	if (!tex)
		return set_current_fbo(device, nullptr);

	if (tex->type != GS_TEXTURE_2D && tex->type != GS_TEXTURE_CUBE) {
		blog(LOG_ERROR, "Texture must be 2D or cubemap");
		return false;
	}

	gl_framebuffer *fb = gl_get_framebuffer(tex, tex->width, tex->height);
	if (!fb)
		return false;

	if (!set_current_fbo(device, fb))
		return false;
	if (!attach_rendertarget(fb, tex, side))
		return false;
	return attach_zstencil(fb, zs);
}

/* A 2D render target (or none, for the swap chain). */
static bool set_2d_target(gs_device_t *device, gs_texture_t *tex, gs_zstencil_t *zstencil,
			  enum gs_color_space space)
{
	// A null texture skips these checks and selects the window's framebuffer.
	if (tex) {
		if (tex->type != GS_TEXTURE_2D) {
			blog(LOG_ERROR, "Texture is not a 2D texture");
			return false;
		}
		if (!tex->is_render_target) {
			blog(LOG_ERROR, "Texture is not a render target");
			return false;
		}
	}
	return gl_set_target(device, tex, 0, zstencil, space);
}

void device_set_render_target(gs_device_t *device, gs_texture_t *tex, gs_zstencil_t *zstencil)
{
	if (!set_2d_target(device, tex, zstencil, GS_CS_SRGB))
		blog(LOG_ERROR, "device_set_render_target (GL) failed");
}

void device_set_render_target_with_color_space(gs_device_t *device, gs_texture_t *tex,
					       gs_zstencil_t *zstencil, enum gs_color_space space)
{
	if (!set_2d_target(device, tex, zstencil, space))
		blog(LOG_ERROR, "device_set_render_target_with_color_space (GL) failed");
}

// The side picks the cube face, 0 to 5 in GL's face order. The colour space is always GS_CS_SRGB
// here.
void device_set_cube_render_target(gs_device_t *device, gs_texture_t *cubetex, int side,
				   gs_zstencil_t *zstencil)
{
	if (cubetex) {
		if (cubetex->type != GS_TEXTURE_CUBE) {
			blog(LOG_ERROR, "Texture is not a cube texture");
			goto fail;
		}
		if (!cubetex->is_render_target) {
			blog(LOG_ERROR, "Texture is not a render target");
			goto fail;
		}
	}

	if (!gl_set_target(device, cubetex, side, zstencil, GS_CS_SRGB))
		goto fail;
	return;

fail:
	blog(LOG_ERROR, "device_set_cube_render_target (GL) failed");
}

/* ------------------------------------------------------------------------- */
/* Viewport, scissor and projection */

void device_set_viewport(gs_device_t *device, int x, int y, int width, int height)
{
	uint32_t base_height = 0;

	/* GL's window origin is at the bottom, callers give the top. */
	if (device->cur_render_target) {
		base_height = device->cur_render_target->height;
	} else if (device->cur_swap) {
		uint32_t dw;
		gl_get_client_size(device->cur_swap, &dw, &base_height);
	}

	int gl_y = y;
	// Only window drawing is flipped. With a window 1080 high, y 100 and height 200, GL gets 1080
	// - 100 - 200 = 780. For a texture y passes unchanged, because update_viewproj_matrix flips
	// the projection instead.
	if (base_height && !device->cur_fbo)
		gl_y = (int)base_height - y - height;

	glViewport(x, gl_y, width, height);
	if (!gl_success("glViewport"))
		blog(LOG_ERROR, "device_set_viewport (GL) failed");

	// Keeps the caller's top-based y, not gl_y, so device_get_viewport returns what was set.
	device->cur_viewport.x = x;
	device->cur_viewport.y = y;
	device->cur_viewport.cx = width;
	device->cur_viewport.cy = height;
}

void device_get_viewport(const gs_device_t *device, struct gs_rect *rect)
{
	*rect = device->cur_viewport;
}

// A null rectangle turns the scissor test off; otherwise the rectangle is set first and the test
// enabled after it.
void device_set_scissor_rect(gs_device_t *device, const struct gs_rect *rect)
{
	UNUSED_PARAMETER(device);

	if (rect) {
		glScissor(rect->x, rect->y, rect->cx, rect->cy);
		if (gl_success("glScissor") && gl_enable(GL_SCISSOR_TEST))
			return;
	} else if (gl_disable(GL_SCISSOR_TEST)) {
		return;
	}

	blog(LOG_ERROR, "device_set_scissor_rect (GL) failed");
}

// Builds a projection for row vectors, with the translation in row t. With left 0 and right 1920,
// x 0 maps to -1 and 1920 to 1; with top 0 and bottom 1080, y 0 maps to 1 and 1080 to -1. Points
// at z = -near land on -1 and at z = -far on 1. Each pair of limits must differ, or the divisions
// have a zero divisor.
void device_ortho(gs_device_t *device, float left, float right, float top, float bottom, float near,
		  float far)
{
	struct matrix4 *dst = &device->cur_proj;

	float rml = right - left;
	float bmt = bottom - top;
	float fmn = far - near;

	vec4_zero(&dst->x);
	vec4_zero(&dst->y);
	vec4_zero(&dst->z);
	vec4_zero(&dst->t);

	dst->x.x = 2.0f / rml;
	dst->t.x = (left + right) / -rml;

	dst->y.y = 2.0f / -bmt;
	dst->t.y = (bottom + top) / bmt;

	dst->z.z = -2.0f / fmn;
	dst->t.z = (far + near) / -fmn;

	dst->t.w = 1.0f;
}

void device_get_projection(const gs_device_t *device, struct matrix4 *dst)
{
	matrix4_copy(dst, &device->cur_proj);
}

// Perspective counterpart of device_ortho, under the same rule that paired limits differ. For near
// 1 and far 101, z.z is -1.02 and t.z is -2.02, so a point at z = -1 gives 1.02 - 2.02 = -1 with w
// 1, the near end of GL's depth range.
void device_frustum(gs_device_t *device, float left, float right, float top, float bottom,
		    float near, float far)
{
	struct matrix4 *dst = &device->cur_proj;

	float rml = right - left;
	float tmb = top - bottom;
	float nmf = near - far;
	float nearx2 = 2.0f * near;

	vec4_zero(&dst->x);
	vec4_zero(&dst->y);
	vec4_zero(&dst->z);
	vec4_zero(&dst->t);

	dst->x.x = nearx2 / rml;
	dst->z.x = (left + right) / rml;

	dst->y.y = nearx2 / tmb;
	dst->z.y = (top + bottom) / tmb;

	dst->z.z = (far + near) / nmf;
	dst->t.z = 2.0f * (near * far) / nmf;

	// Makes w equal to -z, so the later division by w shrinks things with distance.
	dst->z.w = -1.0f;
}

// Saves a copy and leaves the current projection in force until the caller replaces it.
void device_projection_push(gs_device_t *device)
{
	device->proj_stack.push_back(device->cur_proj);
}

void device_projection_pop(gs_device_t *device)
{
	// A pop without a matching push keeps the current projection.
	if (device->proj_stack.empty())
		return;

	device->cur_proj = device->proj_stack.back();
	device->proj_stack.pop_back();
}

/* ------------------------------------------------------------------------- */
/* Clearing and drawing */

void device_clear(gs_device_t *device, uint32_t clear_flags, const struct vec4 *color, float depth,
		  uint8_t stencil)
{
	UNUSED_PARAMETER(device);
	GLbitfield gl_flags = 0;

	// The colour is read only with this flag, so callers clearing just depth or stencil may pass
	// null.
	if (clear_flags & GS_CLEAR_COLOR) {
		glClearColor(color->x, color->y, color->z, color->w);
		gl_flags |= GL_COLOR_BUFFER_BIT;
	}

	if (clear_flags & GS_CLEAR_DEPTH) {
		glClearDepth(depth);
		gl_flags |= GL_DEPTH_BUFFER_BIT;
	}

	if (clear_flags & GS_CLEAR_STENCIL) {
		glClearStencil(stencil);
		gl_flags |= GL_STENCIL_BUFFER_BIT;
	}

	glClear(gl_flags);
	if (!gl_success("glClear"))
		blog(LOG_ERROR, "device_clear (GL) failed");
}

void device_flush(gs_device_t *device)
{
	UNUSED_PARAMETER(device);
	// Submits the queued commands without waiting for them to finish.
	glFlush();
}

static GLenum convert_gs_topology(enum gs_draw_mode mode)
{
	switch (mode) {
	case GS_POINTS:
		return GL_POINTS;
	case GS_LINES:
		return GL_LINES;
	case GS_LINESTRIP:
		return GL_LINE_STRIP;
	case GS_TRIS:
		return GL_TRIANGLES;
	case GS_TRISTRIP:
		return GL_TRIANGLE_STRIP;
	}
	return GL_POINTS;
}

static bool can_render(const gs_device_t *device, uint32_t num_verts)
{
	if (!device->cur_vertex_shader) {
		blog(LOG_ERROR, "No vertex shader specified");
		return false;
	}

	if (!device->cur_pixel_shader) {
		blog(LOG_ERROR, "No pixel shader specified");
		return false;
	}

	// Drawing without a vertex buffer is allowed when the caller gives a count, as a shader can
	// derive positions from the vertex index. With a count of 0 the buffer is needed to supply
	// one.
	if (!device->cur_vertex_buffer && (num_verts == 0)) {
		blog(LOG_ERROR, "No vertex buffer specified");
		return false;
	}

	if (!device->cur_swap && !device->cur_render_target) {
		blog(LOG_ERROR, "No active swap chain or render target");
		return false;
	}

	return true;
}

// Programs are kept per pair of vertex and pixel shader, so linking happens only when a pair is
// not found in the list. Null means that linking failed.
static gl_program *get_shader_program(gs_device_t *device)
{
	for (gl_program *program = device->first_program; program; program = program->next) {
		if (program->vertex_shader == device->cur_vertex_shader &&
		    program->pixel_shader == device->cur_pixel_shader)
			return program;
	}

	return gl_program_link(device);
}

// Sets the matrix on the shader parameter, so it has to run before gl_program_upload_params for
// the current draw to use it.
static void update_viewproj_matrix(gs_device_t *device)
{
	gs_shader_t *vs = device->cur_vertex_shader;
	struct matrix4 cur_proj;

	/* Without an entered context the core has no matrix stack to read. */
	if (gs_get_context())
		gs_matrix_get(&device->cur_view);
	else
		matrix4_identity(&device->cur_view);

	// Works on a copy, so the flip below neither reaches device_get_projection nor piles up from
	// draw to draw.
	matrix4_copy(&cur_proj, &device->cur_proj);

	/* Textures keep the picture's top row first. */
	if (device->cur_fbo) {
		// Negating the y component of every row mirrors the picture vertically: a clip y of 0.5
		// becomes -0.5.
		cur_proj.x.y = -cur_proj.x.y;
		cur_proj.y.y = -cur_proj.y.y;
		cur_proj.z.y = -cur_proj.z.y;
		cur_proj.t.y = -cur_proj.t.y;

		// Mirroring reverses the winding of triangles, so the front face is swapped too; otherwise
		// culling would remove the wrong side.
		glFrontFace(GL_CW);
	} else {
		glFrontFace(GL_CCW);
	}

	gl_success("glFrontFace");

	// View comes first because vectors multiply from the left. The product is transposed before it
	// goes to the shader.
	matrix4_mul(&device->cur_viewproj, &device->cur_view, &cur_proj);
	matrix4_transpose(&device->cur_viewproj, &device->cur_viewproj);

	// Null when the vertex shader declares no such matrix.
	if (vs->viewproj)
		gs_shader_set_matrix4(vs->viewproj, &device->cur_viewproj);
}

static bool bind_vertex_input(gs_device_t *device, gl_program *program)
{
	gs_vertexbuffer_t *vb = device->cur_vertex_buffer;
	gs_indexbuffer_t *ib = device->cur_index_buffer;

	if (vb) {
		/* A missing input is logged; the draw goes on regardless. */
		gl_load_vertex_arrays(program, vb, ib);
		return true;
	}

	// A core profile context refuses to draw with no vertex array bound, even if no attribute is
	// read. The index buffer binding is part of the array object, so this must precede the bind
	// below.
	if (!gl_bind_vertex_array(device->empty_vao))
		return false;

	/* Indices without vertex data still need their buffer: the empty
	 * array object holds none of its own. */
	return gl_bind_buffer(GL_ELEMENT_ARRAY_BUFFER, ib ? ib->buffer : 0);
}

// A num_verts of 0 means everything in the index buffer, or in the vertex buffer if there are no
// indices. With indices, start_vert counts indices, not vertices.
void device_draw(gs_device_t *device, enum gs_draw_mode draw_mode, uint32_t start_vert,
		 uint32_t num_verts)
{
	gs_vertexbuffer_t *vb = device->cur_vertex_buffer;
	gs_indexbuffer_t *ib = device->cur_index_buffer;
	GLenum topology = convert_gs_topology(draw_mode);
	/* Outside a graphics context (the back end driven on its own) there is
	 * no active effect to ask for. */
	gs_effect_t *effect = gs_get_context() ? gs_get_effect() : nullptr;
	// Left without an initialiser so that the first goto may jump past it.
	gl_program *program;

	if (!can_render(device, num_verts))
		goto fail;

	// The effect hands its pending values to the shader parameters here, ahead of their upload.
	if (effect)
		gs_effect_update_params(effect);

	program = get_shader_program(device);
	if (!program)
		goto fail;

	if (!bind_vertex_input(device, program))
		goto fail;

	// Draws that share a program skip the switch, so cur_program has to follow every glUseProgram
	// call.
	if (program != device->cur_program) {
		if (device->cur_program) {
			glUseProgram(0);
			gl_success("glUseProgram (zero)");
		}

		device->cur_program = program;
		glUseProgram(program->obj);
		if (!gl_success("glUseProgram"))
			goto fail;
	}

	update_viewproj_matrix(device);
	gl_program_upload_params(program);

	if (ib) {
		if (num_verts == 0)
			num_verts = (uint32_t)ib->num;
		// With an index buffer bound, GL takes the last argument as a byte offset: starting at
		// index 6 with 2-byte indices gives 12.
		glDrawElements(topology, num_verts, ib->gl_type,
			       (const GLvoid *)((size_t)start_vert * ib->width));
		if (!gl_success("glDrawElements"))
			goto fail;
	} else {
		// The buffer cannot be null in this branch, as can_render rejects a zero count without
		// one.
		if (num_verts == 0)
			num_verts = (uint32_t)vb->num;
		glDrawArrays(topology, start_vert, num_verts);
		if (!gl_success("glDrawArrays"))
			goto fail;
	}

	return;

fail:
	blog(LOG_ERROR, "device_draw (GL) failed");
}
