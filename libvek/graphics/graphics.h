#pragma once

/* The device-independent graphics interface shared by the core, both graphics
 * back ends and every plug-in that draws. Plain C. */

#include "../util/c99defs.h"
#include "math-defs.h"
#include "vec2.h"
#include "vec3.h"
#include "vec4.h"
#include "quat.h"
#include "axisang.h"
#include "matrix3.h"
#include "matrix4.h"
#include "plane.h"
#include "bounds.h"
#include "math-extra.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------- */
/* Enumerations with fixed values: callers pass them through unchanged and
 * each back end maps them to its own API. */

enum gs_color_format {
	GS_UNKNOWN = 0,
	GS_A8 = 1,
	GS_R8 = 2,
	GS_RGBA = 3, /* an sRGB view can be made of it */
	GS_BGRX = 4,
	GS_BGRA = 5,
	GS_R10G10B10A2 = 6,
	GS_RGBA16 = 7,
	GS_R16 = 8,
	GS_RGBA16F = 9,
	GS_RGBA32F = 10,
	GS_RG16F = 11,
	GS_RG32F = 12,
	GS_R16F = 13,
	GS_R32F = 14,
	GS_DXT1 = 15,
	GS_DXT3 = 16,
	GS_DXT5 = 17,
	GS_R8G8 = 18,
	GS_RGBA_UNORM = 19, /* 8-bit RGBA without an sRGB view */
	GS_BGRX_UNORM = 20,
	GS_BGRA_UNORM = 21,
	GS_RG16 = 22,
};

enum gs_zstencil_format {
	GS_ZS_NONE = 0,
	GS_Z16 = 1,
	GS_Z24_S8 = 2,
	GS_Z32F = 3,
	GS_Z32F_S8X24 = 4,
};

enum gs_index_type {
	GS_UNSIGNED_SHORT = 0,
	GS_UNSIGNED_LONG = 1,
};

enum gs_texture_type {
	GS_TEXTURE_2D = 0,
	GS_TEXTURE_3D = 1,
	GS_TEXTURE_CUBE = 2,
};

/* gs_texture_flags: bits, combinable. */
#define GS_BUILD_MIPMAPS (1 << 0)
#define GS_DYNAMIC (1 << 1)
#define GS_RENDER_TARGET (1 << 2)
#define GS_STORAGE_ONLY (1 << 3) /* one level, no data */
#define GS_DUP_BUFFER (1 << 4)
#define GS_SHARED_TEX (1 << 5)
#define GS_SHARED_KM_TEX (1 << 6)

enum gs_draw_mode {
	GS_POINTS = 0,
	GS_LINES = 1,
	GS_LINESTRIP = 2,
	GS_TRIS = 3,
	GS_TRISTRIP = 4,
};

enum gs_blend_type {
	GS_BLEND_ZERO = 0,
	GS_BLEND_ONE = 1,
	GS_BLEND_SRCCOLOR = 2,
	GS_BLEND_INVSRCCOLOR = 3,
	GS_BLEND_SRCALPHA = 4,
	GS_BLEND_INVSRCALPHA = 5,
	GS_BLEND_DSTCOLOR = 6,
	GS_BLEND_INVDSTCOLOR = 7,
	GS_BLEND_DSTALPHA = 8,
	GS_BLEND_INVDSTALPHA = 9,
	GS_BLEND_SRCALPHASAT = 10,
};

enum gs_blend_op_type {
	GS_BLEND_OP_ADD = 0,
	GS_BLEND_OP_SUBTRACT = 1,
	GS_BLEND_OP_REVERSE_SUBTRACT = 2,
	GS_BLEND_OP_MIN = 3,
	GS_BLEND_OP_MAX = 4,
};

/* Depth tests and stencil comparisons alike. */
enum gs_depth_test {
	GS_NEVER = 0,
	GS_LESS = 1,
	GS_LEQUAL = 2,
	GS_EQUAL = 3,
	GS_GEQUAL = 4,
	GS_GREATER = 5,
	GS_NOTEQUAL = 6,
	GS_ALWAYS = 7,
};

enum gs_stencil_side {
	GS_STENCIL_FRONT = 1,
	GS_STENCIL_BACK = 2,
	GS_STENCIL_BOTH = 3,
};

enum gs_stencil_op_type {
	GS_KEEP = 0,
	GS_ZERO = 1,
	GS_REPLACE = 2,
	GS_INCR = 3,
	GS_DECR = 4,
	GS_INVERT = 5,
};

enum gs_cull_mode {
	GS_BACK = 0,
	GS_FRONT = 1,
	GS_NEITHER = 2,
};

/* Render targets for spaces 1 to 3 use GS_RGBA16F, space 0 uses GS_RGBA. */
enum gs_color_space {
	GS_CS_SRGB = 0,         /* 8-bit sRGB, standard dynamic range */
	GS_CS_SRGB_16F = 1,     /* sRGB held in 16-bit floats */
	GS_CS_709_EXTENDED = 2, /* extended-range linear Rec. 709 */
	GS_CS_709_SCRGB = 3,    /* linear Rec. 709, 1.0 = 80 nits */
};

enum gs_device_type {
	GS_DEVICE_OPENGL = 1,
	GS_DEVICE_DIRECT3D_11 = 2,
};

/* Flags of gs_clear. */
#define GS_CLEAR_COLOR (1 << 0)
#define GS_CLEAR_DEPTH (1 << 1)
#define GS_CLEAR_STENCIL (1 << 2)

/* Shader-side enumerations of the effect language. */
enum gs_shader_param_type {
	GS_SHADER_PARAM_UNKNOWN = 0,
	GS_SHADER_PARAM_BOOL = 1,
	GS_SHADER_PARAM_FLOAT = 2,
	GS_SHADER_PARAM_INT = 3,
	GS_SHADER_PARAM_STRING = 4,
	GS_SHADER_PARAM_VEC2 = 5,
	GS_SHADER_PARAM_VEC3 = 6,
	GS_SHADER_PARAM_VEC4 = 7,
	GS_SHADER_PARAM_INT2 = 8,
	GS_SHADER_PARAM_INT3 = 9,
	GS_SHADER_PARAM_INT4 = 10,
	GS_SHADER_PARAM_MATRIX4X4 = 11,
	GS_SHADER_PARAM_TEXTURE = 12,
};

enum gs_sample_filter {
	GS_FILTER_POINT = 0,
	GS_FILTER_LINEAR = 1,
	GS_FILTER_ANISOTROPIC = 2,
	GS_FILTER_MIN_MAG_POINT_MIP_LINEAR = 3,
	GS_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT = 4,
	GS_FILTER_MIN_POINT_MAG_MIP_LINEAR = 5,
	GS_FILTER_MIN_LINEAR_MAG_MIP_POINT = 6,
	GS_FILTER_MIN_LINEAR_MAG_POINT_MIP_LINEAR = 7,
	GS_FILTER_MIN_MAG_LINEAR_MIP_POINT = 8,
};

enum gs_address_mode {
	GS_ADDRESS_CLAMP = 0,
	GS_ADDRESS_WRAP = 1,
	GS_ADDRESS_MIRROR = 2,
	GS_ADDRESS_BORDER = 3,
	GS_ADDRESS_MIRRORONCE = 4,
};

/* ------------------------------------------------------------------------- */
/* Handles, opaque outside the back end. Cube and volume textures are
 * gs_texture_t as well. */

struct gs_device;
struct gs_texture;
struct gs_stage_surface;
struct gs_zstencil_buffer;
struct gs_sampler_state;
struct gs_vertex_buffer;
struct gs_index_buffer;
struct gs_shader;
struct gs_shader_param;
struct gs_swap_chain;
struct gs_timer;
struct gs_timer_range;
struct gs_duplicator;
struct gs_effect;
struct gs_effect_technique;
struct gs_effect_pass;
struct gs_effect_param;
struct gs_texture_render;
struct graphics_subsystem;

typedef struct gs_device gs_device_t;
typedef struct gs_texture gs_texture_t;
typedef struct gs_stage_surface gs_stagesurface_t;
typedef struct gs_zstencil_buffer gs_zstencil_t;
typedef struct gs_sampler_state gs_samplerstate_t;
typedef struct gs_vertex_buffer gs_vertexbuffer_t;
typedef struct gs_index_buffer gs_indexbuffer_t;
typedef struct gs_shader gs_shader_t;
typedef struct gs_shader_param gs_shader_param_t;
typedef struct gs_swap_chain gs_swapchain_t;
typedef struct gs_timer gs_timer_t;
typedef struct gs_timer_range gs_timer_range_t;
typedef struct gs_duplicator gs_duplicator_t;
typedef struct gs_effect gs_effect_t;
typedef struct gs_effect_technique gs_technique_t;
typedef struct gs_effect_pass gs_effect_pass_t;
typedef struct gs_effect_param gs_effect_param_t;
typedef struct gs_texture_render gs_texrender_t;
typedef struct graphics_subsystem graphics_t;

/* ------------------------------------------------------------------------- */
/* Records passed to the back ends unchanged. */

/* A native window: the X11 display connection and window id. */
struct gs_window {
	void *display;
	unsigned long id;
};

struct gs_swapchain_info {
	struct gs_window window;
	uint32_t cx, cy;
	uint32_t num_backbuffers; /* 0 is raised to 1 */
	enum gs_color_format format;
	enum gs_zstencil_format format_zs;
	uint32_t adapter;
};

struct gs_monitor_info {
	int32_t rotation_degrees; /* 0, 90, 180 or 270 */
	int32_t x;
	int32_t y;
	int32_t cx;
	int32_t cy;
};

/* Viewport and scissor rectangles. */
struct gs_rect {
	int32_t x;
	int32_t y;
	int32_t cx;
	int32_t cy;
};

struct gs_texcoord_array {
	size_t width; /* floats per vertex */
	void *array;
};

/* Vertex data; once handed to a vertex buffer the buffer owns the record and
 * its arrays and frees them with bfree. Any array may be null. */
struct gs_vertexbuffer_data {
	size_t num;
	struct vec3 *points;
	struct vec3 *normals;
	struct vec3 *tangents;
	uint32_t *colors;
	size_t num_tex;
	struct gs_texcoord_array *tvarray;
};

struct gs_sampler_info {
	enum gs_sample_filter filter;
	enum gs_address_mode address_u;
	enum gs_address_mode address_v;
	enum gs_address_mode address_w;
	int max_anisotropy;
	uint32_t border_color; /* lowest byte red */
};

struct gs_shader_param_info {
	enum gs_shader_param_type type;
	const char *name;
};

/* Device-loss callbacks; copied by value when registered. */
struct gs_device_loss {
	void (*device_loss_release)(void *data);
	void (*device_loss_rebuild)(void *device, void *data);
	void *data;
};

/* ------------------------------------------------------------------------- */
/* Effects: compiled effect files with parameters, techniques and passes. All
 * calls run on the thread that holds the graphics context. */

/* The 16-byte value of a texture parameter as effects upload it to
 * gs_shader_set_val. */
struct texture_param_value {
	gs_texture_t *tex;
	bool srgb;
};

struct gs_effect_param_info {
	const char *name; /* the parameter's own text */
	enum gs_shader_param_type type;
};

/* Effects made from a file name are cached by the graphics context and shared
 * by every caller until the context is destroyed. *error_string, when asked
 * for, receives the parser's messages on failure (bfree it). */
EXPORT gs_effect_t *gs_effect_create_from_file(const char *file, char **error_string);
EXPORT gs_effect_t *gs_effect_create(const char *effect_string, const char *filename,
				     char **error_string);
/* Does nothing for a cached effect. */
EXPORT void gs_effect_destroy(gs_effect_t *effect);

EXPORT gs_technique_t *gs_effect_get_technique(const gs_effect_t *effect, const char *technique);
EXPORT gs_technique_t *gs_effect_get_current_technique(const gs_effect_t *effect);

/* Returns the number of passes. */
EXPORT size_t gs_technique_begin(gs_technique_t *technique);
EXPORT void gs_technique_end(gs_technique_t *technique);
EXPORT bool gs_technique_begin_pass(gs_technique_t *technique, size_t pass);
EXPORT bool gs_technique_begin_pass_by_name(gs_technique_t *technique, const char *name);
EXPORT void gs_technique_end_pass(gs_technique_t *technique);
EXPORT gs_effect_pass_t *gs_technique_get_pass_by_idx(const gs_technique_t *technique, size_t pass);
EXPORT gs_effect_pass_t *gs_technique_get_pass_by_name(const gs_technique_t *technique,
						       const char *name);

/* One pass per call: while (gs_effect_loop(effect, "Draw")) draw(); */
EXPORT bool gs_effect_loop(gs_effect_t *effect, const char *name);

/* Uploads the values changed since the last upload; the back ends call it
 * before every draw. */
EXPORT void gs_effect_update_params(gs_effect_t *effect);

EXPORT size_t gs_effect_get_num_params(const gs_effect_t *effect);
EXPORT gs_effect_param_t *gs_effect_get_param_by_idx(const gs_effect_t *effect, size_t param);
EXPORT gs_effect_param_t *gs_effect_get_param_by_name(const gs_effect_t *effect, const char *name);
EXPORT gs_effect_param_t *gs_effect_get_viewproj_matrix(const gs_effect_t *effect);
EXPORT gs_effect_param_t *gs_effect_get_world_matrix(const gs_effect_t *effect);
EXPORT void gs_effect_get_param_info(const gs_effect_param_t *param,
				     struct gs_effect_param_info *info);

EXPORT size_t gs_param_get_num_annotations(const gs_effect_param_t *param);
EXPORT gs_effect_param_t *gs_param_get_annotation_by_idx(const gs_effect_param_t *param,
							 size_t annotation);
EXPORT gs_effect_param_t *gs_param_get_annotation_by_name(const gs_effect_param_t *param,
							  const char *name);

EXPORT void gs_effect_set_bool(gs_effect_param_t *param, bool val);
EXPORT void gs_effect_set_float(gs_effect_param_t *param, float val);
EXPORT void gs_effect_set_int(gs_effect_param_t *param, int val);
EXPORT void gs_effect_set_matrix4(gs_effect_param_t *param, const struct matrix4 *val);
EXPORT void gs_effect_set_vec2(gs_effect_param_t *param, const struct vec2 *val);
EXPORT void gs_effect_set_vec3(gs_effect_param_t *param, const struct vec3 *val);
EXPORT void gs_effect_set_vec4(gs_effect_param_t *param, const struct vec4 *val);
/* 0xAARRGGBB, stored as a vec4 of red, green, blue and alpha. */
EXPORT void gs_effect_set_color(gs_effect_param_t *param, uint32_t argb);
EXPORT void gs_effect_set_texture(gs_effect_param_t *param, gs_texture_t *val);
/* The back end samples the texture through its sRGB view. */
EXPORT void gs_effect_set_texture_srgb(gs_effect_param_t *param, gs_texture_t *val);
EXPORT void gs_effect_set_val(gs_effect_param_t *param, const void *val, size_t size);
EXPORT void gs_effect_set_default(gs_effect_param_t *param);
/* Texture parameters only. */
EXPORT void gs_effect_set_next_sampler(gs_effect_param_t *param, gs_samplerstate_t *sampler);

/* Copies made with bmalloc (bfree them); null when there is no value. */
EXPORT void *gs_effect_get_val(gs_effect_param_t *param);
EXPORT size_t gs_effect_get_val_size(gs_effect_param_t *param);
EXPORT void *gs_effect_get_default_val(gs_effect_param_t *param);
EXPORT size_t gs_effect_get_default_val_size(gs_effect_param_t *param);

/* ------------------------------------------------------------------------- */
/* Graphics context. Every call below works on the calling thread's current
 * graphics object; outside one it logs "%s: called while not in a graphics
 * context" and returns its neutral value. */

#define GS_SUCCESS 0
#define GS_ERROR_FAIL -1
#define GS_ERROR_MODULE_NOT_FOUND -2
#define GS_ERROR_NOT_SUPPORTED -3

EXPORT int gs_create(graphics_t **graphics, const char *module, uint32_t adapter);
EXPORT void gs_destroy(graphics_t *graphics);

EXPORT void gs_enter_context(graphics_t *graphics);
EXPORT void gs_leave_context(void);
EXPORT graphics_t *gs_get_context(void);

EXPORT const char *gs_get_device_name(void);
EXPORT int gs_get_device_type(void);
EXPORT void *gs_get_device_obj(void);
EXPORT void gs_enum_adapters(bool (*callback)(void *param, const char *name, uint32_t id),
			     void *param);
EXPORT uint32_t gs_get_adapter_count(void);
EXPORT gs_effect_t *gs_get_effect(void);
EXPORT void *gs_get_input(void);

EXPORT void gs_begin_frame(void);
EXPORT void gs_begin_scene(void);
EXPORT void gs_end_scene(void);
EXPORT void gs_present(void);
EXPORT void gs_flush(void);
EXPORT bool gs_is_present_ready(void);

EXPORT enum gs_color_space gs_get_color_space(void);
EXPORT void gs_update_color_space(void);
EXPORT bool gs_is_monitor_hdr(void *monitor);
EXPORT bool gs_set_linear_srgb(bool linear_srgb);
EXPORT bool gs_get_linear_srgb(void);

EXPORT bool gs_nv12_available(void);
EXPORT bool gs_p010_available(void);
/* The device rasterises on the CPU (a software renderer); false when the
 * back end cannot tell. */
EXPORT bool gs_device_is_software(void);
EXPORT bool gs_gdi_texture_available(void);
EXPORT bool gs_shared_texture_available(void);

EXPORT void gs_register_loss_callbacks(const struct gs_device_loss *callbacks);
EXPORT void gs_unregister_loss_callbacks(void *data);

EXPORT void gs_debug_marker_begin(const float color[4], const char *markername);
EXPORT void gs_debug_marker_begin_format(const float color[4], const char *format, ...)
    PRINTFATTR(2, 3);
EXPORT void gs_debug_marker_end(void);

/* ------------------------------------------------------------------------- */
/* Render state stacks. The world matrix and viewport stacks and the blend
 * state are kept here; the projection and every other render state are kept
 * by the back end. */

EXPORT void gs_matrix_push(void);
EXPORT void gs_matrix_pop(void);
EXPORT void gs_matrix_identity(void);
EXPORT void gs_matrix_transpose(void);
EXPORT void gs_matrix_set(const struct matrix4 *matrix);
EXPORT void gs_matrix_get(struct matrix4 *dst);
EXPORT void gs_matrix_mul(const struct matrix4 *matrix);
EXPORT void gs_matrix_rotquat(const struct quat *rot);
EXPORT void gs_matrix_rotaa(const struct axisang *rot);
EXPORT void gs_matrix_translate(const struct vec3 *pos);
EXPORT void gs_matrix_scale(const struct vec3 *scale);
EXPORT void gs_matrix_rotaa4f(float x, float y, float z, float angle);
EXPORT void gs_matrix_translate3f(float x, float y, float z);
EXPORT void gs_matrix_scale3f(float x, float y, float z);

EXPORT void gs_ortho(float left, float right, float top, float bottom, float znear, float zfar);
EXPORT void gs_frustum(float left, float right, float top, float bottom, float znear, float zfar);
EXPORT void gs_perspective(float angle, float aspect, float znear, float zfar);
EXPORT void gs_projection_push(void);
EXPORT void gs_projection_pop(void);
EXPORT void gs_set_2d_mode(void);
EXPORT void gs_set_3d_mode(double fovy, double znear, double zfar);

EXPORT void gs_set_viewport(int x, int y, int width, int height);
EXPORT void gs_get_viewport(struct gs_rect *rect);
EXPORT void gs_viewport_push(void);
EXPORT void gs_viewport_pop(void);
EXPORT void gs_reset_viewport(void);
EXPORT void gs_get_size(uint32_t *width, uint32_t *height);
EXPORT uint32_t gs_get_width(void);
EXPORT uint32_t gs_get_height(void);
EXPORT void gs_set_scissor_rect(const struct gs_rect *rect);

EXPORT void gs_enable_blending(bool enable);
EXPORT void gs_blend_function(enum gs_blend_type src, enum gs_blend_type dest);
EXPORT void gs_blend_function_separate(enum gs_blend_type src_c, enum gs_blend_type dest_c,
				       enum gs_blend_type src_a, enum gs_blend_type dest_a);
EXPORT void gs_blend_op(enum gs_blend_op_type op);
EXPORT void gs_blend_state_push(void);
EXPORT void gs_blend_state_pop(void);
EXPORT void gs_reset_blend_state(void);
/* Whether an opaque draw (alpha 1) under the current blend state writes its
 * colour unchanged, whatever the target held: blending off, or an added
 * source at full weight over a destination weighted by inverse source
 * alpha. */
EXPORT bool gs_blend_replaces_opaque(void);
/* Whether a sprite of width x height drawn now, unflipped, would cover a
 * rectangle of the current render target texel for texel: the world
 * matrix, projection and viewport place it unscaled and unturned at whole
 * texels inside the target, which is a 2D texture without a depth-stencil
 * buffer, with no scissor rectangle or colour mask set. Its top left texel
 * in x and y. False when the back end cannot tell. */
EXPORT bool gs_sprite_covers_texels(uint32_t width, uint32_t height, uint32_t *x, uint32_t *y);

EXPORT void gs_enable_depth_test(bool enable);
EXPORT void gs_enable_stencil_test(bool enable);
EXPORT void gs_enable_stencil_write(bool enable);
EXPORT void gs_enable_color(bool red, bool green, bool blue, bool alpha);
EXPORT void gs_depth_function(enum gs_depth_test test);
EXPORT void gs_stencil_function(enum gs_stencil_side side, enum gs_depth_test test);
EXPORT void gs_stencil_op(enum gs_stencil_side side, enum gs_stencil_op_type fail,
			  enum gs_stencil_op_type zfail, enum gs_stencil_op_type zpass);
EXPORT void gs_set_cull_mode(enum gs_cull_mode mode);
EXPORT enum gs_cull_mode gs_get_cull_mode(void);
EXPORT void gs_enable_framebuffer_srgb(bool enable);
EXPORT bool gs_framebuffer_srgb_enabled(void);

/* ------------------------------------------------------------------------- */
/* Immediate-mode drawing and sprites */

/* Flip bits of the sprite calls. */
#define GS_FLIP_U (1 << 0)
#define GS_FLIP_V (1 << 1)

/* b_new false: the vertices go to the shared 512-vertex buffer and
 * gs_render_stop draws them; true: they are collected for gs_render_save. */
EXPORT void gs_render_start(bool b_new);
EXPORT void gs_render_stop(enum gs_draw_mode mode);
EXPORT gs_vertexbuffer_t *gs_render_save(void);
EXPORT void gs_vertex2f(float x, float y);
EXPORT void gs_vertex3f(float x, float y, float z);
EXPORT void gs_normal3f(float x, float y, float z);
EXPORT void gs_color(uint32_t color);
EXPORT void gs_texcoord(float x, float y, int unit);
EXPORT void gs_vertex2v(const struct vec2 *v);
EXPORT void gs_vertex3v(const struct vec3 *v);
EXPORT void gs_normal3v(const struct vec3 *v);
EXPORT void gs_color4v(const struct vec4 *v);
EXPORT void gs_texcoord2v(const struct vec2 *v, int unit);

EXPORT void gs_draw(enum gs_draw_mode draw_mode, uint32_t start_vert, uint32_t num_verts);
EXPORT void gs_clear(uint32_t clear_flags, const struct vec4 *color, float depth, uint8_t stencil);
EXPORT void gs_draw_sprite(gs_texture_t *tex, uint32_t flip, uint32_t width, uint32_t height);
EXPORT void gs_draw_sprite_subregion(gs_texture_t *tex, uint32_t flip, uint32_t x, uint32_t y,
				     uint32_t cx, uint32_t cy);
EXPORT void gs_draw_cube_backdrop(gs_texture_t *cubetex, const struct quat *rot, float left,
				  float right, float top, float bottom, float znear);

/* ------------------------------------------------------------------------- */
/* Graphics resources. Each handle is the back end's object; the front only
 * checks the context and null arguments and forwards. */

EXPORT gs_swapchain_t *gs_swapchain_create(const struct gs_swapchain_info *data);
EXPORT void gs_swapchain_destroy(gs_swapchain_t *swapchain);
EXPORT void gs_load_swapchain(gs_swapchain_t *swapchain);
EXPORT void gs_resize(uint32_t width, uint32_t height);

EXPORT gs_texture_t *gs_texture_create(uint32_t width, uint32_t height,
				       enum gs_color_format color_format, uint32_t levels,
				       const uint8_t **data, uint32_t flags);
EXPORT gs_texture_t *gs_texture_create_from_file(const char *file);
EXPORT void gs_texture_destroy(gs_texture_t *tex);
EXPORT uint32_t gs_texture_get_width(const gs_texture_t *tex);
EXPORT uint32_t gs_texture_get_height(const gs_texture_t *tex);
EXPORT enum gs_color_format gs_texture_get_color_format(const gs_texture_t *tex);
EXPORT bool gs_texture_map(gs_texture_t *tex, uint8_t **ptr, uint32_t *linesize);
EXPORT void gs_texture_unmap(gs_texture_t *tex);
EXPORT bool gs_texture_is_rect(const gs_texture_t *tex);
EXPORT void *gs_texture_get_obj(gs_texture_t *tex);
EXPORT enum gs_texture_type gs_get_texture_type(const gs_texture_t *texture);
EXPORT void gs_texture_set_image(gs_texture_t *tex, const uint8_t *data, uint32_t linesize,
				 bool invert);
EXPORT void gs_copy_texture(gs_texture_t *dst, gs_texture_t *src);
EXPORT void gs_copy_texture_region(gs_texture_t *dst, uint32_t dst_x, uint32_t dst_y,
				   gs_texture_t *src, uint32_t src_x, uint32_t src_y,
				   uint32_t src_w, uint32_t src_h);
EXPORT void gs_stage_texture(gs_stagesurface_t *dst, gs_texture_t *src);
EXPORT void gs_load_texture(gs_texture_t *tex, int unit);

EXPORT void gs_set_render_target(gs_texture_t *tex, gs_zstencil_t *zstencil);
EXPORT void gs_set_render_target_with_color_space(gs_texture_t *tex, gs_zstencil_t *zstencil,
						  enum gs_color_space space);
EXPORT void gs_set_cube_render_target(gs_texture_t *cubetex, int side, gs_zstencil_t *zstencil);
EXPORT gs_texture_t *gs_get_render_target(void);
EXPORT gs_zstencil_t *gs_get_zstencil_target(void);

/* Two plane textures (luma, then chroma at half size); false leaves no
 * texture behind. */
EXPORT bool gs_texture_create_nv12(gs_texture_t **tex_y, gs_texture_t **tex_uv, uint32_t width,
				   uint32_t height, uint32_t flags);
EXPORT bool gs_texture_create_p010(gs_texture_t **tex_y, gs_texture_t **tex_uv, uint32_t width,
				   uint32_t height, uint32_t flags);

EXPORT gs_texture_t *gs_texture_create_gdi(uint32_t width, uint32_t height);
EXPORT void *gs_texture_get_dc(gs_texture_t *gdi_tex);
EXPORT void gs_texture_release_dc(gs_texture_t *gdi_tex);

#define GS_INVALID_HANDLE ((uint32_t)-1)
EXPORT gs_texture_t *gs_texture_open_shared(uint32_t handle);
EXPORT gs_texture_t *gs_texture_open_nt_shared(uint32_t handle);
EXPORT uint32_t gs_texture_get_shared_handle(gs_texture_t *tex);
EXPORT gs_texture_t *gs_texture_wrap_obj(void *obj);
EXPORT int gs_texture_acquire_sync(gs_texture_t *tex, uint64_t key, uint32_t ms);
EXPORT int gs_texture_release_sync(gs_texture_t *tex, uint64_t key);

EXPORT gs_texture_t *gs_cubetexture_create(uint32_t size, enum gs_color_format color_format,
					   uint32_t levels, const uint8_t **data, uint32_t flags);
EXPORT void gs_cubetexture_destroy(gs_texture_t *cubetex);
EXPORT uint32_t gs_cubetexture_get_size(const gs_texture_t *cubetex);
EXPORT enum gs_color_format gs_cubetexture_get_color_format(const gs_texture_t *cubetex);
EXPORT void gs_cubetexture_set_image(gs_texture_t *cubetex, uint32_t side, const void *data,
				     uint32_t linesize, bool invert);

EXPORT gs_texture_t *gs_voltexture_create(uint32_t width, uint32_t height, uint32_t depth,
					  enum gs_color_format color_format, uint32_t levels,
					  const uint8_t *const *data, uint32_t flags);
EXPORT void gs_voltexture_destroy(gs_texture_t *voltex);
EXPORT uint32_t gs_voltexture_get_width(const gs_texture_t *voltex);
EXPORT uint32_t gs_voltexture_get_height(const gs_texture_t *voltex);
EXPORT uint32_t gs_voltexture_get_depth(const gs_texture_t *voltex);
EXPORT enum gs_color_format gs_voltexture_get_color_format(const gs_texture_t *voltex);

EXPORT gs_stagesurface_t *gs_stagesurface_create(uint32_t width, uint32_t height,
						 enum gs_color_format color_format);
EXPORT gs_stagesurface_t *gs_stagesurface_create_nv12(uint32_t width, uint32_t height);
EXPORT gs_stagesurface_t *gs_stagesurface_create_p010(uint32_t width, uint32_t height);
EXPORT void gs_stagesurface_destroy(gs_stagesurface_t *stagesurf);
EXPORT uint32_t gs_stagesurface_get_width(const gs_stagesurface_t *stagesurf);
EXPORT uint32_t gs_stagesurface_get_height(const gs_stagesurface_t *stagesurf);
EXPORT enum gs_color_format gs_stagesurface_get_color_format(const gs_stagesurface_t *stagesurf);
EXPORT bool gs_stagesurface_map(gs_stagesurface_t *stagesurf, uint8_t **data, uint32_t *linesize);
EXPORT void gs_stagesurface_unmap(gs_stagesurface_t *stagesurf);

EXPORT gs_zstencil_t *gs_zstencil_create(uint32_t width, uint32_t height,
					 enum gs_zstencil_format format);
EXPORT void gs_zstencil_destroy(gs_zstencil_t *zstencil);

EXPORT gs_samplerstate_t *gs_samplerstate_create(const struct gs_sampler_info *info);
EXPORT void gs_samplerstate_destroy(gs_samplerstate_t *samplerstate);
EXPORT void gs_load_samplerstate(gs_samplerstate_t *samplerstate, int unit);
EXPORT void gs_load_default_samplerstate(bool b_3d, int unit);

/* The buffer owns the record passed (with GS_DUP_BUFFER: a copy of it). */
EXPORT gs_vertexbuffer_t *gs_vertexbuffer_create(struct gs_vertexbuffer_data *data, uint32_t flags);
EXPORT void gs_vertexbuffer_destroy(gs_vertexbuffer_t *vertbuffer);
EXPORT void gs_vertexbuffer_flush(gs_vertexbuffer_t *vertbuffer);
EXPORT void gs_vertexbuffer_flush_direct(gs_vertexbuffer_t *vertbuffer,
					 const struct gs_vertexbuffer_data *data);
EXPORT struct gs_vertexbuffer_data *gs_vertexbuffer_get_data(const gs_vertexbuffer_t *vertbuffer);
EXPORT void gs_load_vertexbuffer(gs_vertexbuffer_t *vertbuffer);

EXPORT gs_indexbuffer_t *gs_indexbuffer_create(enum gs_index_type type, void *indices, size_t num,
					       uint32_t flags);
EXPORT void gs_indexbuffer_destroy(gs_indexbuffer_t *indexbuffer);
EXPORT void gs_indexbuffer_flush(gs_indexbuffer_t *indexbuffer);
EXPORT void gs_indexbuffer_flush_direct(gs_indexbuffer_t *indexbuffer, const void *data);
EXPORT void *gs_indexbuffer_get_data(const gs_indexbuffer_t *indexbuffer);
EXPORT size_t gs_indexbuffer_get_num_indices(const gs_indexbuffer_t *indexbuffer);
EXPORT enum gs_index_type gs_indexbuffer_get_type(const gs_indexbuffer_t *indexbuffer);
EXPORT void gs_load_indexbuffer(gs_indexbuffer_t *indexbuffer);

EXPORT gs_shader_t *gs_vertexshader_create(const char *shader, const char *file,
					   char **error_string);
EXPORT gs_shader_t *gs_pixelshader_create(const char *shader, const char *file,
					  char **error_string);
EXPORT gs_shader_t *gs_vertexshader_create_from_file(const char *file, char **error_string);
EXPORT gs_shader_t *gs_pixelshader_create_from_file(const char *file, char **error_string);
EXPORT void gs_shader_destroy(gs_shader_t *shader);
EXPORT int gs_shader_get_num_params(const gs_shader_t *shader);
EXPORT gs_shader_param_t *gs_shader_get_param_by_idx(gs_shader_t *shader, uint32_t param);
EXPORT gs_shader_param_t *gs_shader_get_param_by_name(gs_shader_t *shader, const char *name);
EXPORT gs_shader_param_t *gs_shader_get_viewproj_matrix(const gs_shader_t *shader);
EXPORT gs_shader_param_t *gs_shader_get_world_matrix(const gs_shader_t *shader);
EXPORT void gs_shader_get_param_info(const gs_shader_param_t *param,
				     struct gs_shader_param_info *info);
EXPORT void gs_shader_set_bool(gs_shader_param_t *param, bool val);
EXPORT void gs_shader_set_float(gs_shader_param_t *param, float val);
EXPORT void gs_shader_set_int(gs_shader_param_t *param, int val);
EXPORT void gs_shader_set_matrix3(gs_shader_param_t *param, const struct matrix3 *val);
EXPORT void gs_shader_set_matrix4(gs_shader_param_t *param, const struct matrix4 *val);
EXPORT void gs_shader_set_vec2(gs_shader_param_t *param, const struct vec2 *val);
EXPORT void gs_shader_set_vec3(gs_shader_param_t *param, const struct vec3 *val);
EXPORT void gs_shader_set_vec4(gs_shader_param_t *param, const struct vec4 *val);
EXPORT void gs_shader_set_texture(gs_shader_param_t *param, gs_texture_t *val);
EXPORT void gs_shader_set_val(gs_shader_param_t *param, const void *val, size_t size);
EXPORT void gs_shader_set_default(gs_shader_param_t *param);
EXPORT void gs_shader_set_next_sampler(gs_shader_param_t *param, gs_samplerstate_t *sampler);
EXPORT void gs_load_vertexshader(gs_shader_t *vertshader);
EXPORT void gs_load_pixelshader(gs_shader_t *pixelshader);
EXPORT gs_shader_t *gs_get_vertex_shader(void);
EXPORT gs_shader_t *gs_get_pixel_shader(void);

EXPORT gs_timer_t *gs_timer_create(void);
EXPORT void gs_timer_destroy(gs_timer_t *timer);
EXPORT void gs_timer_begin(gs_timer_t *timer);
EXPORT void gs_timer_end(gs_timer_t *timer);
EXPORT bool gs_timer_get_data(gs_timer_t *timer, uint64_t *ticks);
EXPORT gs_timer_range_t *gs_timer_range_create(void);
EXPORT void gs_timer_range_destroy(gs_timer_range_t *range);
EXPORT void gs_timer_range_begin(gs_timer_range_t *range);
EXPORT void gs_timer_range_end(gs_timer_range_t *range);
EXPORT bool gs_timer_range_get_data(gs_timer_range_t *range, bool *disjoint, uint64_t *frequency);

EXPORT gs_duplicator_t *gs_duplicator_create(int monitor_idx);
EXPORT void gs_duplicator_destroy(gs_duplicator_t *duplicator);
EXPORT bool gs_duplicator_update_frame(gs_duplicator_t *duplicator);
EXPORT gs_texture_t *gs_duplicator_get_texture(gs_duplicator_t *duplicator);
EXPORT bool gs_get_duplicator_monitor_info(int monitor_idx, struct gs_monitor_info *monitor_info);
EXPORT int gs_duplicator_get_monitor_index(void *monitor);

/* ------------------------------------------------------------------------- */
/* Texture render targets: draw into a texture between begin and end, then
 * use the texture. Renders once between resets. */

EXPORT gs_texrender_t *gs_texrender_create(enum gs_color_format format,
					   enum gs_zstencil_format zsformat);
EXPORT void gs_texrender_destroy(gs_texrender_t *texrender);
EXPORT bool gs_texrender_begin(gs_texrender_t *texrender, uint32_t cx, uint32_t cy);
EXPORT bool gs_texrender_begin_with_color_space(gs_texrender_t *texrender, uint32_t cx, uint32_t cy,
						enum gs_color_space space);
EXPORT void gs_texrender_end(gs_texrender_t *texrender);
EXPORT void gs_texrender_reset(gs_texrender_t *texrender);
EXPORT gs_texture_t *gs_texrender_get_texture(const gs_texrender_t *texrender);
EXPORT enum gs_color_format gs_texrender_get_format(const gs_texrender_t *texrender);

#ifdef __cplusplus
}
#endif
