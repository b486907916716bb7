/*
 * Declares the C functions through which the core drives a graphics back end. Device calls create
 * objects, bind them and set state, and a draw then uses what is bound; object calls work on a
 * texture, buffer, shader or timer directly. Because binding goes by name, C linkage must stay and
 * a rename has to be made on both sides. A changed signature is just as delicate, since a lookup
 * by name does not check argument types.
 */
#pragma once

/* The entry points a graphics back end exports. The core binds them by name
 * when it opens the back end (see gs_backend_imports); the signatures here
 * are the contract between the two sides. */

#include "graphics.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Device */
EXPORT const char *device_get_name(void);
EXPORT int device_get_type(void);
/* param is the caller's own context for the callback. The id reported with each name has the type
   that device_create takes as its adapter. */
EXPORT bool device_enum_adapters(bool (*callback)(void *param, const char *name, uint32_t id),
				 void *param);
EXPORT const char *device_preprocessor_name(void);
/* The device comes back through the first parameter, because the return value is an int. */
EXPORT int device_create(gs_device_t **device, uint32_t adapter);
/* The pointer is passed by value, so the caller's copy is not cleared and must not be used
   afterwards. */
EXPORT void device_destroy(gs_device_t *device);
/* Pairs with device_leave_context; an early return between the two must still leave. */
EXPORT void device_enter_context(gs_device_t *device);
EXPORT void device_leave_context(gs_device_t *device);
/* Untyped, so a caller has to know which back end is loaded before casting the result. */
EXPORT void *device_get_device_obj(gs_device_t *device);
EXPORT gs_swapchain_t *device_swapchain_create(gs_device_t *device,
					       const struct gs_swapchain_info *data);
/* No swapchain is named, so what gets resized depends on the device's current state. */
EXPORT void device_resize(gs_device_t *device, uint32_t x, uint32_t y);
EXPORT enum gs_color_space device_get_color_space(gs_device_t *device);
EXPORT void device_update_color_space(gs_device_t *device);
EXPORT void device_get_size(const gs_device_t *device, uint32_t *x, uint32_t *y);
EXPORT uint32_t device_get_width(const gs_device_t *device);
EXPORT uint32_t device_get_height(const gs_device_t *device);

/* Creators */
EXPORT gs_texture_t *device_texture_create(gs_device_t *device, uint32_t width, uint32_t height,
					   enum gs_color_format color_format, uint32_t levels,
					   const uint8_t **data, uint32_t flags);
/* One size serves for width and height, as cube faces are square. */
EXPORT gs_texture_t *device_cubetexture_create(gs_device_t *device, uint32_t size,
					       enum gs_color_format color_format, uint32_t levels,
					       const uint8_t **data, uint32_t flags);
/* data is const at both pointer levels here, unlike in the flat and cube creators, so the function
   pointer types differ. */
EXPORT gs_texture_t *device_voltexture_create(gs_device_t *device, uint32_t width, uint32_t height,
					      uint32_t depth, enum gs_color_format color_format,
					      uint32_t levels, const uint8_t *const *data,
					      uint32_t flags);
EXPORT gs_zstencil_t *device_zstencil_create(gs_device_t *device, uint32_t width, uint32_t height,
					     enum gs_zstencil_format format);
/* Takes no initial data: device_stage_texture fills the surface and gs_stagesurface_map gives the
   CPU access to it. */
EXPORT gs_stagesurface_t *device_stagesurface_create(gs_device_t *device, uint32_t width,
						     uint32_t height,
						     enum gs_color_format color_format);
EXPORT gs_samplerstate_t *device_samplerstate_create(gs_device_t *device,
						     const struct gs_sampler_info *info);
/* Vertex and pixel shaders share one C type, so the compiler cannot catch a shader loaded into the
   wrong stage. Error text travels through error_string, since the return value is the shader. */
EXPORT gs_shader_t *device_vertexshader_create(gs_device_t *device, const char *shader,
					       const char *file, char **error_string);
EXPORT gs_shader_t *device_pixelshader_create(gs_device_t *device, const char *shader,
					      const char *file, char **error_string);
EXPORT gs_vertexbuffer_t *
device_vertexbuffer_create(gs_device_t *device, struct gs_vertexbuffer_data *data, uint32_t flags);
/* indices is untyped, so its element width has to agree with type. num counts indices, not bytes. */
EXPORT gs_indexbuffer_t *device_indexbuffer_create(gs_device_t *device, enum gs_index_type type,
						   void *indices, size_t num, uint32_t flags);
/* A timer yields only ticks; the frequency needed to turn them into time comes from a timer range. */
EXPORT gs_timer_t *device_timer_create(gs_device_t *device);
EXPORT gs_timer_range_t *device_timer_range_create(gs_device_t *device);
/* Flat, cube and volume textures share gs_texture_t, and this call tells them apart. */
EXPORT enum gs_texture_type device_get_texture_type(const gs_texture_t *texture);

/* Binding */
EXPORT void device_load_vertexbuffer(gs_device_t *device, gs_vertexbuffer_t *vertbuffer);
EXPORT void device_load_indexbuffer(gs_device_t *device, gs_indexbuffer_t *indexbuffer);
EXPORT void device_load_texture(gs_device_t *device, gs_texture_t *tex, int unit);
EXPORT void device_load_samplerstate(gs_device_t *device, gs_samplerstate_t *samplerstate,
				     int unit);
EXPORT void device_load_vertexshader(gs_device_t *device, gs_shader_t *vertshader);
EXPORT void device_load_pixelshader(gs_device_t *device, gs_shader_t *pixelshader);
EXPORT void device_load_default_samplerstate(gs_device_t *device, bool b_3d, int unit);
/* Reading a binding before changing it lets a caller put it back afterwards. */
EXPORT gs_shader_t *device_get_vertex_shader(const gs_device_t *device);
EXPORT gs_shader_t *device_get_pixel_shader(const gs_device_t *device);
EXPORT gs_texture_t *device_get_render_target(const gs_device_t *device);
EXPORT gs_zstencil_t *device_get_zstencil_target(const gs_device_t *device);
/* Colour and depth-stencil targets are passed together, so a caller changing one must supply the
   other as well. */
EXPORT void device_set_render_target(gs_device_t *device, gs_texture_t *tex,
				     gs_zstencil_t *zstencil);
EXPORT void device_set_render_target_with_color_space(gs_device_t *device, gs_texture_t *tex,
						      gs_zstencil_t *zstencil,
						      enum gs_color_space space);
/* side selects one of the six faces; drawing to a whole cube takes a call for each face. */
EXPORT void device_set_cube_render_target(gs_device_t *device, gs_texture_t *cubetex, int side,
					  gs_zstencil_t *zstencil);
EXPORT void device_enable_framebuffer_srgb(gs_device_t *device, bool enable);
/* Lets a caller save the setting before device_enable_framebuffer_srgb and restore it later. */
EXPORT bool device_framebuffer_srgb_enabled(gs_device_t *device);

/* Drawing */
EXPORT void device_copy_texture(gs_device_t *device, gs_texture_t *dst, gs_texture_t *src);
/* Only the source has a size, so the copy cannot scale. A 64 by 32 region placed at 10, 20 ends at
   74, 52. Note that the destination comes before the source. */
EXPORT void device_copy_texture_region(gs_device_t *device, gs_texture_t *dst, uint32_t dst_x,
				       uint32_t dst_y, gs_texture_t *src, uint32_t src_x,
				       uint32_t src_y, uint32_t src_w, uint32_t src_h);
EXPORT void device_stage_texture(gs_device_t *device, gs_stagesurface_t *dst, gs_texture_t *src);
EXPORT void device_begin_frame(gs_device_t *device);
EXPORT void device_begin_scene(gs_device_t *device);
/* Buffers, shaders and textures are not arguments: they must be loaded beforehand. A start of 6
   with a count of 3 covers elements 6, 7 and 8. */
EXPORT void device_draw(gs_device_t *device, enum gs_draw_mode draw_mode, uint32_t start_vert,
			uint32_t num_verts);
EXPORT void device_end_scene(gs_device_t *device);
EXPORT void device_load_swapchain(gs_device_t *device, gs_swapchain_t *swapchain);
/* clear_flags chooses among the colour, depth and stencil values, which are passed together
   whichever are wanted. */
EXPORT void device_clear(gs_device_t *device, uint32_t clear_flags, const struct vec4 *color,
			 float depth, uint8_t stencil);
EXPORT bool device_is_present_ready(gs_device_t *device);
/* Names no swapchain, so device_load_swapchain has to select one first. */
EXPORT void device_present(gs_device_t *device);
EXPORT void device_flush(gs_device_t *device);

/* Render state */
EXPORT void device_set_cull_mode(gs_device_t *device, enum gs_cull_mode mode);
/* Cull mode can be read back, but the blending, depth and stencil switches below have no getter
   here; code that must restore them has to remember them. */
EXPORT enum gs_cull_mode device_get_cull_mode(const gs_device_t *device);
EXPORT void device_enable_blending(gs_device_t *device, bool enable);
EXPORT void device_enable_depth_test(gs_device_t *device, bool enable);
EXPORT void device_enable_stencil_test(gs_device_t *device, bool enable);
/* Separate from the test switch, so drawing can be masked by the stencil without altering it. */
EXPORT void device_enable_stencil_write(gs_device_t *device, bool enable);
EXPORT void device_enable_color(gs_device_t *device, bool red, bool green, bool blue, bool alpha);
/* One pair of factors serves colour and alpha alike; the separate form splits them. With
   source-alpha and inverse-source-alpha factors and an additive op, alpha 0.25 gives a quarter of
   the source plus three quarters of the target. */
EXPORT void device_blend_function(gs_device_t *device, enum gs_blend_type src,
				  enum gs_blend_type dest);
EXPORT void device_blend_function_separate(gs_device_t *device, enum gs_blend_type src_c,
					   enum gs_blend_type dest_c, enum gs_blend_type src_a,
					   enum gs_blend_type dest_a);
EXPORT void device_blend_op(gs_device_t *device, enum gs_blend_op_type op);
EXPORT void device_depth_function(gs_device_t *device, enum gs_depth_test test);
/* Stencil comparisons reuse the depth test enum. */
EXPORT void device_stencil_function(gs_device_t *device, enum gs_stencil_side side,
				    enum gs_depth_test test);
/* fail applies when the stencil test fails, zfail when it passes but depth fails, and zpass when
   both pass. */
EXPORT void device_stencil_op(gs_device_t *device, enum gs_stencil_side side,
			      enum gs_stencil_op_type fail, enum gs_stencil_op_type zfail,
			      enum gs_stencil_op_type zpass);
EXPORT void device_set_viewport(gs_device_t *device, int x, int y, int width, int height);
EXPORT void device_get_viewport(const gs_device_t *device, struct gs_rect *rect);
EXPORT void device_set_scissor_rect(gs_device_t *device, const struct gs_rect *rect);
/* top comes before bottom, the reverse of OpenGL's glOrtho, so arguments copied from there would
   flip the image. */
EXPORT void device_ortho(gs_device_t *device, float left, float right, float top, float bottom,
			 float znear, float zfar);
EXPORT void device_frustum(gs_device_t *device, float left, float right, float top, float bottom,
			   float znear, float zfar);
EXPORT void device_get_projection(const gs_device_t *device, struct matrix4 *dst);
/* Each push needs a matching pop, or later drawing inherits the wrong projection. */
EXPORT void device_projection_push(gs_device_t *device);
EXPORT void device_projection_pop(gs_device_t *device);

/* Objects */
EXPORT void gs_swapchain_destroy(gs_swapchain_t *swapchain);

EXPORT void gs_texture_destroy(gs_texture_t *tex);
EXPORT uint32_t gs_texture_get_width(const gs_texture_t *tex);
EXPORT uint32_t gs_texture_get_height(const gs_texture_t *tex);
EXPORT enum gs_color_format gs_texture_get_color_format(const gs_texture_t *tex);
/* Use ptr and linesize only after a true result. Rows may be padded, so step by linesize: with 400
   bytes of pixels and a linesize of 512, row 2 starts at byte 1024. */
EXPORT bool gs_texture_map(gs_texture_t *tex, uint8_t **ptr, uint32_t *linesize);
/* The mapped pointer must not be used after this. */
EXPORT void gs_texture_unmap(gs_texture_t *tex);
EXPORT bool gs_texture_is_rect(const gs_texture_t *tex);
EXPORT void *gs_texture_get_obj(gs_texture_t *tex);

/* Cube and volume textures have their own destroy calls, and the shared C type means the compiler
   will not flag a mismatch. */
EXPORT void gs_cubetexture_destroy(gs_texture_t *cubetex);
EXPORT uint32_t gs_cubetexture_get_size(const gs_texture_t *cubetex);
EXPORT enum gs_color_format gs_cubetexture_get_color_format(const gs_texture_t *cubetex);

EXPORT void gs_voltexture_destroy(gs_texture_t *voltex);
EXPORT uint32_t gs_voltexture_get_width(const gs_texture_t *voltex);
EXPORT uint32_t gs_voltexture_get_height(const gs_texture_t *voltex);
EXPORT uint32_t gs_voltexture_get_depth(const gs_texture_t *voltex);
EXPORT enum gs_color_format gs_voltexture_get_color_format(const gs_texture_t *voltex);

EXPORT void gs_stagesurface_destroy(gs_stagesurface_t *stagesurf);
EXPORT uint32_t gs_stagesurface_get_width(const gs_stagesurface_t *stagesurf);
EXPORT uint32_t gs_stagesurface_get_height(const gs_stagesurface_t *stagesurf);
EXPORT enum gs_color_format gs_stagesurface_get_color_format(const gs_stagesurface_t *stagesurf);
/* linesize is the distance between rows in bytes and can exceed the visible width, as with a
   mapped texture. */
EXPORT bool gs_stagesurface_map(gs_stagesurface_t *stagesurf, uint8_t **data, uint32_t *linesize);
EXPORT void gs_stagesurface_unmap(gs_stagesurface_t *stagesurf);

EXPORT void gs_zstencil_destroy(gs_zstencil_t *zstencil);

EXPORT void gs_samplerstate_destroy(gs_samplerstate_t *samplerstate);

EXPORT void gs_vertexbuffer_destroy(gs_vertexbuffer_t *vertbuffer);
/* Takes no data, so it works from what the buffer already holds; the direct form takes the
   caller's data instead. */
EXPORT void gs_vertexbuffer_flush(gs_vertexbuffer_t *vertbuffer);
EXPORT void gs_vertexbuffer_flush_direct(gs_vertexbuffer_t *vertbuffer,
					 const struct gs_vertexbuffer_data *data);
EXPORT struct gs_vertexbuffer_data *gs_vertexbuffer_get_data(const gs_vertexbuffer_t *vertbuffer);

EXPORT void gs_indexbuffer_destroy(gs_indexbuffer_t *indexbuffer);
EXPORT void gs_indexbuffer_flush(gs_indexbuffer_t *indexbuffer);
/* No length is passed, so data must hold as many indices as the buffer does: 300 indices of 32
   bits need 1200 bytes. */
EXPORT void gs_indexbuffer_flush_direct(gs_indexbuffer_t *indexbuffer, const void *data);
EXPORT void *gs_indexbuffer_get_data(const gs_indexbuffer_t *indexbuffer);
EXPORT size_t gs_indexbuffer_get_num_indices(const gs_indexbuffer_t *indexbuffer);
EXPORT enum gs_index_type gs_indexbuffer_get_type(const gs_indexbuffer_t *indexbuffer);

EXPORT void gs_timer_destroy(gs_timer_t *timer);
EXPORT void gs_timer_begin(gs_timer_t *timer);
EXPORT void gs_timer_end(gs_timer_t *timer);
/* Ticks are not a time until divided by the range's frequency: 5000 ticks at 1,000,000 per second
   are 5 ms. */
EXPORT bool gs_timer_get_data(gs_timer_t *timer, uint64_t *ticks);
EXPORT void gs_timer_range_destroy(gs_timer_range_t *range);
EXPORT void gs_timer_range_begin(gs_timer_range_t *range);
EXPORT void gs_timer_range_end(gs_timer_range_t *range);
/* When disjoint is set, the clock was not steady over the range and its timings should be dropped. */
EXPORT bool gs_timer_range_get_data(gs_timer_range_t *range, bool *disjoint, uint64_t *frequency);

/* Shaders and their parameters */
EXPORT void gs_shader_destroy(gs_shader_t *shader);
/* The count is signed while the index below is unsigned, so take care when comparing them in a
   loop. */
EXPORT int gs_shader_get_num_params(const gs_shader_t *shader);
EXPORT gs_shader_param_t *gs_shader_get_param_by_idx(gs_shader_t *shader, uint32_t param);
EXPORT gs_shader_param_t *gs_shader_get_param_by_name(gs_shader_t *shader, const char *name);
EXPORT gs_shader_param_t *gs_shader_get_viewproj_matrix(const gs_shader_t *shader);
EXPORT gs_shader_param_t *gs_shader_get_world_matrix(const gs_shader_t *shader);
EXPORT void gs_shader_get_param_info(const gs_shader_param_t *param,
				     struct gs_shader_param_info *info);
/* The setters take neither device nor shader, so the parameter handle alone decides where the
   value goes. */
EXPORT void gs_shader_set_bool(gs_shader_param_t *param, bool val);
EXPORT void gs_shader_set_float(gs_shader_param_t *param, float val);
EXPORT void gs_shader_set_int(gs_shader_param_t *param, int val);
EXPORT void gs_shader_set_matrix3(gs_shader_param_t *param, const struct matrix3 *val);
EXPORT void gs_shader_set_matrix4(gs_shader_param_t *param, const struct matrix4 *val);
EXPORT void gs_shader_set_vec2(gs_shader_param_t *param, const struct vec2 *val);
EXPORT void gs_shader_set_vec3(gs_shader_param_t *param, const struct vec3 *val);
EXPORT void gs_shader_set_vec4(gs_shader_param_t *param, const struct vec4 *val);
EXPORT void gs_shader_set_texture(gs_shader_param_t *param, gs_texture_t *val);
/* val is untyped, so size must match the parameter: four floats take 16 bytes. */
EXPORT void gs_shader_set_val(gs_shader_param_t *param, const void *val, size_t size);
EXPORT void gs_shader_set_default(gs_shader_param_t *param);
EXPORT void gs_shader_set_next_sampler(gs_shader_param_t *param, gs_samplerstate_t *sampler);

/* Capabilities, monitors and debug markers */
EXPORT bool device_nv12_available(gs_device_t *device);
/* Ask this before creating P010 textures, as not every device supports the format. */
EXPORT bool device_p010_available(gs_device_t *device);
/* True when the device rasterises on the CPU. */
EXPORT bool device_is_software(gs_device_t *device);
EXPORT bool device_is_monitor_hdr(gs_device_t *device, void *monitor);
/* The array bound is not enforced in C, so color must point to at least four floats. Close each
   marker with device_debug_marker_end. */
EXPORT void device_debug_marker_begin(gs_device_t *device, const char *markername,
				      const float color[4]);
EXPORT void device_debug_marker_end(gs_device_t *device);
/* Takes no device, so it can be asked before one exists; so can the shared texture query. */
EXPORT bool device_gdi_texture_available(void);
EXPORT bool device_shared_texture_available(void);

/* Desktop duplication */
EXPORT bool device_get_duplicator_monitor_info(gs_device_t *device, int monitor_idx,
					       struct gs_monitor_info *monitor_info);
/* Bridges the two ways of naming a monitor: an untyped handle goes in, and the int index used by
   the duplicator calls comes out. */
EXPORT int device_duplicator_get_monitor_index(gs_device_t *device, void *monitor);
EXPORT gs_duplicator_t *device_duplicator_create(gs_device_t *device, int monitor_idx);
EXPORT void gs_duplicator_destroy(gs_duplicator_t *duplicator);
/* Call this before fetching the texture, so that the texture reflects a recent frame. */
EXPORT bool gs_duplicator_update_frame(gs_duplicator_t *duplicator);
EXPORT gs_texture_t *gs_duplicator_get_texture(gs_duplicator_t *duplicator);

EXPORT uint32_t gs_get_adapter_count(void);

/* GDI-compatible, shared and wrapped textures */
EXPORT gs_texture_t *device_texture_create_gdi(gs_device_t *device, uint32_t width,
					       uint32_t height);
/* Gives a GDI device context to draw with; release it before the texture is used for rendering
   again. */
EXPORT void *gs_texture_get_dc(gs_texture_t *gdi_tex);
EXPORT void gs_texture_release_dc(gs_texture_t *gdi_tex);
EXPORT gs_texture_t *device_texture_open_shared(gs_device_t *device, uint32_t handle);
/* Direct3D opens NT handles through a different call from legacy shared handles, so the two kinds
   are not interchangeable. */
EXPORT gs_texture_t *device_texture_open_nt_shared(gs_device_t *device, uint32_t handle);
EXPORT uint32_t device_texture_get_shared_handle(gs_texture_t *tex);
/* The inverse of gs_texture_get_obj: a native object goes in and a texture handle comes out. */
EXPORT gs_texture_t *device_texture_wrap_obj(gs_device_t *device, void *obj);
/* Follows the keyed mutex pattern: waits up to ms milliseconds for the texture to be released with
   this key. The int result has to be checked before the texture is touched. */
EXPORT int device_texture_acquire_sync(gs_texture_t *tex, uint64_t key, uint32_t ms);
/* key names who may go next: releasing with 1 admits a waiter that acquires with 1. */
EXPORT int device_texture_release_sync(gs_texture_t *tex, uint64_t key);

/* Two-plane textures and stage surfaces */
EXPORT bool device_texture_create_nv12(gs_device_t *device, gs_texture_t **tex_y,
				       gs_texture_t **tex_uv, uint32_t width, uint32_t height,
				       uint32_t flags);
/* Same plane layout as NV12, but with 10-bit samples held in 16-bit words. */
EXPORT bool device_texture_create_p010(gs_device_t *device, gs_texture_t **tex_y,
				       gs_texture_t **tex_uv, uint32_t width, uint32_t height,
				       uint32_t flags);
/* One surface holds both planes, unlike the texture pair above. Without row padding, 1920 by 1080
   takes 3,110,400 bytes, half as much again as the brightness plane alone. */
EXPORT gs_stagesurface_t *device_stagesurface_create_nv12(gs_device_t *device, uint32_t width,
							  uint32_t height);
EXPORT gs_stagesurface_t *device_stagesurface_create_p010(gs_device_t *device, uint32_t width,
							  uint32_t height);

/* Device loss */
EXPORT void device_register_loss_callbacks(gs_device_t *device,
					   const struct gs_device_loss *callbacks);
/* Registrations are identified by the data pointer alone, so callers that share a device should
   each use a distinct one. */
EXPORT void device_unregister_loss_callbacks(gs_device_t *device, void *data);

/* Exported by both back ends but never bound by the core. */
EXPORT void device_load_texture_srgb(gs_device_t *device, gs_texture_t *tex, int unit);

#ifdef __cplusplus
}
#endif
