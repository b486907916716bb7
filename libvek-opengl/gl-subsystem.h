#pragma once

/* Records and helpers shared by the files of the OpenGL back end. Internal:
 * nothing here is seen by the core, which only holds the handles. */

#include <graphics/device-exports.h>
#include <graphics/matrix4.h>
#include <util/base.h>
#include <util/bmem.h>

#include <epoxy/gl.h>

#include <atomic>
#include <string>
#include <vector>

#define GS_MAX_TEXTURE_UNITS 8
#define GS_MAX_SAMPLER_SLOTS 8

/* ------------------------------------------------------------------------- */
/* GL error drain and the small call wrappers every file uses */

bool gl_check_error(const char *funcname);

static inline bool gl_success(const char *funcname)
{
	return gl_check_error(funcname);
}

static inline bool gl_gen_textures(GLsizei num, GLuint *textures)
{
	glGenTextures(num, textures);
	return gl_success("glGenTextures");
}

static inline bool gl_bind_texture(GLenum target, GLuint texture)
{
	glBindTexture(target, texture);
	return gl_success("glBindTexture");
}

/* Creation, upload and read-back bind on a unit past the ones shaders read
 * from, so the bindings the device recorded for drawing stay true. */
static inline bool gl_bind_edit_texture(GLenum target, GLuint texture)
{
	glActiveTexture(GL_TEXTURE0 + GS_MAX_TEXTURE_UNITS);
	return gl_success("glActiveTexture") && gl_bind_texture(target, texture);
}

static inline void gl_delete_textures(GLsizei num, const GLuint *textures)
{
	glDeleteTextures(num, textures);
	gl_success("glDeleteTextures");
}

static inline bool gl_gen_buffers(GLsizei num, GLuint *buffers)
{
	glGenBuffers(num, buffers);
	return gl_success("glGenBuffers");
}

static inline bool gl_bind_buffer(GLenum target, GLuint buffer)
{
	glBindBuffer(target, buffer);
	return gl_success("glBindBuffer");
}

static inline void gl_delete_buffers(GLsizei num, const GLuint *buffers)
{
	glDeleteBuffers(num, buffers);
	gl_success("glDeleteBuffers");
}

static inline bool gl_gen_vertex_arrays(GLsizei num, GLuint *arrays)
{
	glGenVertexArrays(num, arrays);
	return gl_success("glGenVertexArrays");
}

static inline bool gl_bind_vertex_array(GLuint array)
{
	glBindVertexArray(array);
	return gl_success("glBindVertexArray");
}

static inline void gl_delete_vertex_arrays(GLsizei num, const GLuint *arrays)
{
	glDeleteVertexArrays(num, arrays);
	gl_success("glDeleteVertexArrays");
}

static inline bool gl_bind_renderbuffer(GLenum target, GLuint buffer)
{
	glBindRenderbuffer(target, buffer);
	return gl_success("glBindRenderbuffer");
}

static inline bool gl_bind_framebuffer(GLenum target, GLuint buffer)
{
	glBindFramebuffer(target, buffer);
	return gl_success("glBindFramebuffer");
}

static inline bool gl_tex_param_i(GLenum target, GLenum param, GLint val)
{
	glTexParameteri(target, param, val);
	return gl_success("glTexParameteri");
}

static inline bool gl_active_texture(GLenum texture_unit)
{
	glActiveTexture(texture_unit);
	return gl_success("glActiveTexture");
}

static inline bool gl_enable(GLenum capability)
{
	glEnable(capability);
	return gl_success("glEnable");
}

static inline bool gl_disable(GLenum capability)
{
	glDisable(capability);
	return gl_success("glDisable");
}

bool gl_buffer_create(GLenum target, GLuint *buffer, GLsizeiptr size, const GLvoid *data,
		      GLenum usage);
bool gl_buffer_update(GLenum target, GLuint buffer, const void *data, size_t size);

/* ------------------------------------------------------------------------- */
/* Colour formats */

struct gl_format_info {
	GLenum format; /* upload format */
	GLenum internal_format;
	GLenum type;  /* pixel type */
	uint32_t bpp; /* bits per pixel */
};

gl_format_info gl_get_format_info(enum gs_color_format format);

static inline bool gs_is_compressed_format(enum gs_color_format format)
{
	return format == GS_DXT1 || format == GS_DXT3 || format == GS_DXT5;
}

/* Rows of transfer buffers follow GL's default alignment of 4. */
static inline uint32_t gl_row_pitch(uint32_t bytes_per_pixel, uint32_t width)
{
	return (bytes_per_pixel * width + 3) & ~3u;
}

uint32_t gs_get_total_levels(uint32_t width, uint32_t height, uint32_t depth);

/* ------------------------------------------------------------------------- */
/* Records behind the handles */

struct gl_platform;
struct gl_windowinfo;
struct gl_program;

enum gl_copy_method {
	GL_COPY_ARB = 0,      /* glCopyImageSubData */
	GL_COPY_NV = 1,       /* glCopyImageSubDataNV */
	GL_COPY_FBO_BLIT = 2, /* read-framebuffer copy */
};

enum gl_attrib_kind {
	ATTRIB_POSITION = 0,
	ATTRIB_NORMAL = 1,
	ATTRIB_TANGENT = 2,
	ATTRIB_COLOR = 3,
	ATTRIB_TEXCOORD = 4,
	ATTRIB_TARGET = 5,
};

enum gs_shader_type {
	GS_SHADER_VERTEX = 0,
	GS_SHADER_PIXEL = 1,
};

/* gs_samplerstate_t */
struct gs_sampler_state {
	gs_device_t *device;
	std::atomic<int32_t> ref;
	GLint min_filter;
	GLint mag_filter;
	GLint address_u;
	GLint address_v;
	GLint address_w;
	GLint max_anisotropy;
	float border_color[4];
};
typedef gs_sampler_state gl_sampler;

struct gl_framebuffer {
	GLuint fbo;
	uint32_t width;
	uint32_t height;
	enum gs_color_format format;
	gs_texture_t *cur_render_target;
	int cur_render_side;
	gs_zstencil_t *cur_zstencil_buffer;
};

/* gs_texture_t: 2D, volume and cube textures alike. */
struct gs_texture {
	gs_device_t *device;
	enum gs_texture_type type;
	enum gs_color_format format;
	GLenum gl_format;
	GLenum gl_target;
	GLenum gl_internal_format;
	GLenum gl_type;
	GLuint texture;
	uint32_t levels;
	bool is_dynamic;
	bool is_render_target;
	bool is_dummy; /* storage only: one level, no data */
	bool gen_mipmaps;

	gs_samplerstate_t *cur_sampler;
	GLint srgb_decode; /* last GL_TEXTURE_SRGB_DECODE_EXT set, 0 before any */
	gl_framebuffer *fbo;

	/* 2D and volume; a cube keeps its size in width and height */
	uint32_t width;
	uint32_t height;
	uint32_t depth;
	GLuint unpack_buffer;
	/* Dynamic 2D textures on drivers with buffer storage keep their unpack
	 * buffer mapped for good; the fence marks the last upload read from it,
	 * which the next map waits for before the caller writes. */
	uint8_t *unpack_map;
	GLsync unpack_fence;
};

/* gs_stagesurf_t */
struct gs_stage_surface {
	gs_device_t *device;
	enum gs_color_format format;
	uint32_t width;
	uint32_t height;
	uint32_t bytes_per_pixel;
	GLenum gl_format;
	GLint gl_internal_format;
	GLenum gl_type;
	GLuint pack_buffer;
};

/* gs_zstencil_t */
struct gs_zstencil_buffer {
	gs_device_t *device;
	GLuint buffer;
	GLuint attachment;
	GLenum format;
};

/* gs_vertexbuffer_t */
struct gs_vertex_buffer {
	GLuint vao;
	GLuint vertex_buffer;
	GLuint normal_buffer;
	GLuint tangent_buffer;
	GLuint color_buffer;
	std::vector<GLuint> uv_buffers;
	std::vector<size_t> uv_sizes;

	gs_device_t *device;
	size_t num;
	bool dynamic;
	struct gs_vertexbuffer_data *data; /* kept for dynamic buffers only */
};

/* gs_indexbuffer_t */
struct gs_index_buffer {
	GLuint buffer;
	enum gs_index_type type;
	GLuint gl_type;

	gs_device_t *device;
	void *data; /* kept for dynamic buffers only */
	size_t num;
	size_t width; /* bytes per index */
	size_t size;  /* bytes */
	bool dynamic;
};

/* Shaders, their parameters and linked programs. Parameter and attribute
 * records are filled once when a shader is built; handles into them stay
 * valid for the shader's life. */
struct gl_shader_attrib {
	std::string name;
	enum gl_attrib_kind type;
	int index;
};

struct gs_shader_param {
	enum gs_shader_param_type type;
	std::string name;
	gs_shader_t *shader;
	gs_samplerstate_t *next_sampler;
	GLint texture_id; /* texture unit */
	int sampler_id;   /* -1: read without a sampler */
	size_t array_count;
	gs_texture_t *texture;
	bool srgb;
	std::vector<uint8_t> cur_value;
	std::vector<uint8_t> def_value;
};

struct gs_shader {
	gs_device_t *device;
	enum gs_shader_type type;
	GLuint obj;

	gs_shader_param_t *viewproj;
	gs_shader_param_t *world;

	std::vector<gl_shader_attrib> attribs;
	std::vector<gs_shader_param> params;
	std::vector<gs_samplerstate_t *> samplers;
};

struct gl_program_param {
	GLint obj;
	gs_shader_param_t *param;
};

struct gl_program {
	gs_device_t *device;
	GLuint obj;
	gs_shader_t *vertex_shader;
	gs_shader_t *pixel_shader;

	std::vector<gl_program_param> params;
	std::vector<GLint> attribs;

	gl_program **prev_next;
	gl_program *next;
};

/* gs_swapchain_t */
struct gs_swap_chain {
	gs_device_t *device;
	gl_windowinfo *wi;
	struct gs_swapchain_info info;
};

struct gs_device {
	gl_platform *plat;
	enum gl_copy_method copy_type;
	/* Mesa's software rasterisers, told by the renderer string */
	bool software;
	/* GL 4.4 or ARB_buffer_storage: persistently mapped buffers */
	bool buffer_storage;

	GLuint empty_vao;
	gs_samplerstate_t *raw_load_sampler;

	gs_texture_t *cur_render_target;
	gs_zstencil_t *cur_zstencil_buffer;
	int cur_render_side;
	gs_texture_t *cur_textures[GS_MAX_TEXTURE_UNITS];
	gs_samplerstate_t *cur_samplers[GS_MAX_SAMPLER_SLOTS];
	gs_vertexbuffer_t *cur_vertex_buffer;
	gs_indexbuffer_t *cur_index_buffer;
	gs_shader_t *cur_vertex_shader;
	gs_shader_t *cur_pixel_shader;
	gs_swapchain_t *cur_swap;
	gl_program *cur_program;
	enum gs_color_space cur_color_space;

	gl_program *first_program;

	enum gs_cull_mode cur_cull_mode;
	struct gs_rect cur_viewport;

	struct matrix4 cur_proj;
	struct matrix4 cur_view;
	struct matrix4 cur_viewproj;

	std::vector<struct matrix4> proj_stack;

	gl_framebuffer *cur_fbo;
};

/* ------------------------------------------------------------------------- */
/* Platform layer (EGL) */

gl_platform *gl_platform_create(gs_device_t *device, uint32_t adapter);
void gl_platform_destroy(gl_platform *plat);
void *gl_platform_context(gl_platform *plat);
/* The X server connection window surfaces go through (xcb_connection_t), or
 * null on the surfaceless display. */
void *gl_platform_connection(gl_platform *plat);

gl_windowinfo *gl_windowinfo_create(gl_platform *plat, const struct gs_swapchain_info *info);
void gl_windowinfo_destroy(gl_platform *plat, gl_windowinfo *wi);

void gl_get_client_size(const gs_swapchain_t *swap, uint32_t *width, uint32_t *height);

/* ------------------------------------------------------------------------- */
/* Internal operations shared between the files */

bool gl_set_target(gs_device_t *device, gs_texture_t *tex, int side, gs_zstencil_t *zs,
		   enum gs_color_space space);
gl_framebuffer *gl_get_framebuffer(gs_texture_t *tex, uint32_t width, uint32_t height);
void gl_framebuffer_free(gl_framebuffer *fb);

bool gl_copy_texture(gs_device_t *device, gs_texture_t *dst, uint32_t dst_x, uint32_t dst_y,
		     gs_texture_t *src, uint32_t src_x, uint32_t src_y, uint32_t src_w,
		     uint32_t src_h);

bool gl_load_vertex_arrays(gl_program *program, gs_vertexbuffer_t *vb, gs_indexbuffer_t *ib);

gl_program *gl_program_link(gs_device_t *device);
void gl_program_destroy(gl_program *program);
void gl_program_upload_params(gl_program *program);
size_t gl_param_element_size(enum gs_shader_param_type type);

gs_samplerstate_t *gl_sampler_create(gs_device_t *device, const struct gs_sampler_info *info);
void gl_sampler_release(gs_samplerstate_t *sampler);
bool gl_apply_sampler(gs_texture_t *tex, gs_samplerstate_t *sampler);
void gl_unbind_textures(gs_device_t *device);
