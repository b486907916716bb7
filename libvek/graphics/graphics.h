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
EXPORT gs_effect_pass_t *gs_technique_get_pass_by_idx(const gs_technique_t *technique,
						      size_t pass);
EXPORT gs_effect_pass_t *gs_technique_get_pass_by_name(const gs_technique_t *technique,
						       const char *name);

/* One pass per call: while (gs_effect_loop(effect, "Draw")) draw(); */
EXPORT bool gs_effect_loop(gs_effect_t *effect, const char *name);

/* Uploads the values changed since the last upload; the back ends call it
 * before every draw. */
EXPORT void gs_effect_update_params(gs_effect_t *effect);

EXPORT size_t gs_effect_get_num_params(const gs_effect_t *effect);
EXPORT gs_effect_param_t *gs_effect_get_param_by_idx(const gs_effect_t *effect, size_t param);
EXPORT gs_effect_param_t *gs_effect_get_param_by_name(const gs_effect_t *effect,
						      const char *name);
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
EXPORT bool gs_gdi_texture_available(void);
EXPORT bool gs_shared_texture_available(void);

EXPORT void gs_register_loss_callbacks(const struct gs_device_loss *callbacks);
EXPORT void gs_unregister_loss_callbacks(void *data);

EXPORT void gs_debug_marker_begin(const float color[4], const char *markername);
EXPORT void gs_debug_marker_begin_format(const float color[4], const char *format, ...)
    PRINTFATTR(2, 3);
EXPORT void gs_debug_marker_end(void);

#ifdef __cplusplus
}
#endif
