/*
 * Defines the core's graphics object and, from one macro list, the table of function pointers
 * through which it reaches the loaded back end. The list is expanded several times with different
 * macros: here into a function type and a pointer field per entry point, in the loader into lookup
 * rows. A graphics call first gets the calling thread's current object from gs_context_valid, then
 * calls through its imports, handing over device where the entry point takes one. Two mutexes
 * divide the shared state: one covers the context and the drawing state, the other insertion into
 * the effect list.
 */
#pragma once

/* The core's graphics object and the table of back-end entry points. Only
 * the core includes this. */

#include "graphics.h"
#include "device-exports.h"
#include "../util/darray.h"
#include "../util/bmem.h"

#include <pthread.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Every back-end entry point in table order, each marked required (REQ) or
 * optional (OPT). The table's fields, the names looked up and the check of
 * which are required all come from this one list. */
#define GS_BACKEND_IMPORTS(REQ, OPT)                                                               \
	REQ(device_get_name)                                                                       \
	REQ(device_get_type)                                                                       \
	OPT(device_enum_adapters)                                                                  \
	REQ(device_preprocessor_name)                                                              \
	REQ(device_create)                                                                         \
	REQ(device_destroy)                                                                        \
	REQ(device_enter_context)                                                                  \
	REQ(device_leave_context)                                                                  \
	REQ(device_get_device_obj)                                                                 \
	REQ(device_swapchain_create)                                                               \
	REQ(device_resize)                                                                         \
	REQ(device_get_color_space)                                                                \
	REQ(device_update_color_space)                                                             \
	REQ(device_get_size)                                                                       \
	REQ(device_get_width)                                                                      \
	REQ(device_get_height)                                                                     \
	REQ(device_texture_create)                                                                 \
	REQ(device_cubetexture_create)                                                             \
	REQ(device_voltexture_create)                                                              \
	REQ(device_zstencil_create)                                                                \
	REQ(device_stagesurface_create)                                                            \
	REQ(device_samplerstate_create)                                                            \
	REQ(device_vertexshader_create)                                                            \
	REQ(device_pixelshader_create)                                                             \
	REQ(device_vertexbuffer_create)                                                            \
	REQ(device_indexbuffer_create)                                                             \
	REQ(device_timer_create)                                                                   \
	REQ(device_timer_range_create)                                                             \
	REQ(device_get_texture_type)                                                               \
	REQ(device_load_vertexbuffer)                                                              \
	REQ(device_load_indexbuffer)                                                               \
	REQ(device_load_texture)                                                                   \
	REQ(device_load_samplerstate)                                                              \
	REQ(device_load_vertexshader)                                                              \
	REQ(device_load_pixelshader)                                                               \
	REQ(device_load_default_samplerstate)                                                      \
	REQ(device_get_vertex_shader)                                                              \
	REQ(device_get_pixel_shader)                                                               \
	REQ(device_get_render_target)                                                              \
	REQ(device_get_zstencil_target)                                                            \
	REQ(device_set_render_target)                                                              \
	REQ(device_set_render_target_with_color_space)                                             \
	REQ(device_set_cube_render_target)                                                         \
	REQ(device_enable_framebuffer_srgb)                                                        \
	REQ(device_framebuffer_srgb_enabled)                                                       \
	REQ(device_copy_texture)                                                                   \
	REQ(device_copy_texture_region)                                                            \
	REQ(device_stage_texture)                                                                  \
	REQ(device_begin_frame)                                                                    \
	REQ(device_begin_scene)                                                                    \
	REQ(device_draw)                                                                           \
	REQ(device_end_scene)                                                                      \
	REQ(device_load_swapchain)                                                                 \
	REQ(device_clear)                                                                          \
	REQ(device_is_present_ready)                                                               \
	REQ(device_present)                                                                        \
	REQ(device_flush)                                                                          \
	REQ(device_set_cull_mode)                                                                  \
	REQ(device_get_cull_mode)                                                                  \
	REQ(device_enable_blending)                                                                \
	REQ(device_enable_depth_test)                                                              \
	REQ(device_enable_stencil_test)                                                            \
	REQ(device_enable_stencil_write)                                                           \
	REQ(device_enable_color)                                                                   \
	REQ(device_blend_function)                                                                 \
	REQ(device_blend_function_separate)                                                        \
	REQ(device_blend_op)                                                                       \
	REQ(device_depth_function)                                                                 \
	REQ(device_stencil_function)                                                               \
	REQ(device_stencil_op)                                                                     \
	REQ(device_set_viewport)                                                                   \
	REQ(device_get_viewport)                                                                   \
	REQ(device_set_scissor_rect)                                                               \
	REQ(device_ortho)                                                                          \
	REQ(device_frustum)                                                                        \
	REQ(device_projection_push)                                                                \
	REQ(device_projection_pop)                                                                 \
	REQ(gs_swapchain_destroy)                                                                  \
	REQ(gs_texture_destroy)                                                                    \
	REQ(gs_texture_get_width)                                                                  \
	REQ(gs_texture_get_height)                                                                 \
	REQ(gs_texture_get_color_format)                                                           \
	REQ(gs_texture_map)                                                                        \
	REQ(gs_texture_unmap)                                                                      \
	OPT(gs_texture_is_rect)                                                                    \
	REQ(gs_texture_get_obj)                                                                    \
	REQ(gs_cubetexture_destroy)                                                                \
	REQ(gs_cubetexture_get_size)                                                               \
	REQ(gs_cubetexture_get_color_format)                                                       \
	REQ(gs_voltexture_destroy)                                                                 \
	REQ(gs_voltexture_get_width)                                                               \
	REQ(gs_voltexture_get_height)                                                              \
	REQ(gs_voltexture_get_depth)                                                               \
	REQ(gs_voltexture_get_color_format)                                                        \
	REQ(gs_stagesurface_destroy)                                                               \
	REQ(gs_stagesurface_get_width)                                                             \
	REQ(gs_stagesurface_get_height)                                                            \
	REQ(gs_stagesurface_get_color_format)                                                      \
	REQ(gs_stagesurface_map)                                                                   \
	REQ(gs_stagesurface_unmap)                                                                 \
	REQ(gs_zstencil_destroy)                                                                   \
	REQ(gs_samplerstate_destroy)                                                               \
	REQ(gs_vertexbuffer_destroy)                                                               \
	REQ(gs_vertexbuffer_flush)                                                                 \
	REQ(gs_vertexbuffer_flush_direct)                                                          \
	REQ(gs_vertexbuffer_get_data)                                                              \
	REQ(gs_indexbuffer_destroy)                                                                \
	REQ(gs_indexbuffer_flush)                                                                  \
	REQ(gs_indexbuffer_flush_direct)                                                           \
	REQ(gs_indexbuffer_get_data)                                                               \
	REQ(gs_indexbuffer_get_num_indices)                                                        \
	REQ(gs_indexbuffer_get_type)                                                               \
	REQ(gs_timer_destroy)                                                                      \
	REQ(gs_timer_begin)                                                                        \
	REQ(gs_timer_end)                                                                          \
	REQ(gs_timer_get_data)                                                                     \
	REQ(gs_timer_range_destroy)                                                                \
	REQ(gs_timer_range_begin)                                                                  \
	REQ(gs_timer_range_end)                                                                    \
	REQ(gs_timer_range_get_data)                                                               \
	REQ(gs_shader_destroy)                                                                     \
	REQ(gs_shader_get_num_params)                                                              \
	REQ(gs_shader_get_param_by_idx)                                                            \
	REQ(gs_shader_get_param_by_name)                                                           \
	REQ(gs_shader_get_viewproj_matrix)                                                         \
	REQ(gs_shader_get_world_matrix)                                                            \
	REQ(gs_shader_get_param_info)                                                              \
	REQ(gs_shader_set_bool)                                                                    \
	REQ(gs_shader_set_float)                                                                   \
	REQ(gs_shader_set_int)                                                                     \
	REQ(gs_shader_set_matrix3)                                                                 \
	REQ(gs_shader_set_matrix4)                                                                 \
	REQ(gs_shader_set_vec2)                                                                    \
	REQ(gs_shader_set_vec3)                                                                    \
	REQ(gs_shader_set_vec4)                                                                    \
	REQ(gs_shader_set_texture)                                                                 \
	REQ(gs_shader_set_val)                                                                     \
	REQ(gs_shader_set_default)                                                                 \
	REQ(gs_shader_set_next_sampler)                                                            \
	OPT(device_nv12_available)                                                                 \
	OPT(device_p010_available)                                                                 \
	OPT(device_is_software)                                                                    \
	REQ(device_is_monitor_hdr)                                                                 \
	REQ(device_debug_marker_begin)                                                             \
	REQ(device_debug_marker_end)                                                               \
	REQ(device_gdi_texture_available)                                                          \
	REQ(device_shared_texture_available)                                                       \
	OPT(device_get_duplicator_monitor_info)                                                    \
	OPT(device_duplicator_get_monitor_index)                                                   \
	OPT(device_duplicator_create)                                                              \
	OPT(gs_duplicator_destroy)                                                                 \
	OPT(gs_duplicator_update_frame)                                                            \
	OPT(gs_duplicator_get_texture)                                                             \
	OPT(gs_get_adapter_count)                                                                  \
	OPT(device_texture_create_gdi)                                                             \
	OPT(gs_texture_get_dc)                                                                     \
	OPT(gs_texture_release_dc)                                                                 \
	OPT(device_texture_open_shared)                                                            \
	OPT(device_texture_open_nt_shared)                                                         \
	OPT(device_texture_get_shared_handle)                                                      \
	OPT(device_texture_wrap_obj)                                                               \
	OPT(device_texture_acquire_sync)                                                           \
	OPT(device_texture_release_sync)                                                           \
	OPT(device_texture_create_nv12)                                                            \
	OPT(device_texture_create_p010)                                                            \
	OPT(device_stagesurface_create_nv12)                                                       \
	OPT(device_stagesurface_create_p010)                                                       \
	OPT(device_register_loss_callbacks)                                                        \
	OPT(device_unregister_loss_callbacks)                                                      \
	OPT(device_get_projection)

/* __typeof__, a GCC and Clang extension, takes the type from the function's own declaration, so
   each listed name must already be declared by the headers above. A changed prototype changes the
   pointer type with it, and callers that no longer fit stop compiling. For gs_texture_map the
   result is gs_import_gs_texture_map_t, which is a function type and not yet a pointer. */
#define GS_IMPORT_TYPEDEF(name) typedef __typeof__(name) gs_import_##name##_t;
/* Required and optional entries get the same treatment here, so one macro serves as both
   arguments. The type names are used outside the table too: the two-plane helpers take the NV12
   types as parameters and receive the P010 functions through them, which compiles only while the
   NV12 and P010 prototypes are the same. */
GS_BACKEND_IMPORTS(GS_IMPORT_TYPEDEF, GS_IMPORT_TYPEDEF)
#undef GS_IMPORT_TYPEDEF

/* One function pointer per entry point; an absent optional one stays null. */
struct gs_backend_imports {
/* The field bears the entry point's own name. That lets the loader use one token both for offsetof
   and, turned into a string, for the symbol lookup. The star is needed because the typedefs name
   function types. */
#define GS_IMPORT_FIELD(name) gs_import_##name##_t *name;
	/* Fields lie in list order with no other member among them; the loader's size check fails if
	   one is added. With 8-byte pointers device_get_name is at offset 0, device_get_type at 8 and
	   device_enum_adapters at 16. Test an OPT field for null before calling through it; a REQ
	   field is non-null once the loader has returned true. */
	GS_BACKEND_IMPORTS(GS_IMPORT_FIELD, GS_IMPORT_FIELD)
#undef GS_IMPORT_FIELD
};

/* Looks every entry point up in the opened back end; logs each missing
 * required one and returns false when any is missing. */
bool graphics_load_backend_imports(struct gs_backend_imports *imports, void *module,
				   const char *module_name);

/* One complete blend setting. It holds plain values and no pointers, so it can be copied whole
   between the blend field of the graphics object and its blend_stack, with nothing to free. */
struct gs_blend_state {
	/* Separate from the factors, so blending can be switched off and on again without losing them. */
	bool enabled;
	/* Colour and alpha have separate factor pairs. In GPU blending the result is source times
	   source factor, combined by op with destination times destination factor. With addition, a
	   source of 0.8 at factor 0.25 over a destination of 0.4 at factor 0.75 gives 0.2 + 0.3 = 0.5. */
	enum gs_blend_type src_color;
	enum gs_blend_type dest_color;
	/* Nothing in this record derives the alpha pair from the colour pair, so code that wants the
	   same factors for both has to fill in both. */
	enum gs_blend_type src_alpha;
	enum gs_blend_type dest_alpha;
	/* A single operation, unlike the factors: there is no separate one for alpha in this record. */
	enum gs_blend_op_type op;
};

/* Texture units of the immediate-mode builder. */
#define GS_MAX_TEXTURES 16
/* Vertices of the shared immediate-mode buffer. */
#define IMMEDIATE_COUNT 512

/* graphics_t: created zeroed by gs_create, freed by gs_destroy. Drawing state
 * (stacks, builder, blend state) is touched only by the thread that holds
 * mutex. */
struct graphics_subsystem {
	/* Handle of the opened back-end library. The pointers in imports lead into its code, so it has
	   to stay open until the last call through them, the one that destroys device included. */
	void *backend_module;
	/* Made and destroyed by the back end through device_create and device_destroy. The front hands
	   it back as the first argument of most device_ calls and does not look inside. */
	gs_device_t *device;
	/* Held by value, so it is zeroed and freed together with the object.
	   graphics_load_backend_imports has to fill it before anything is called through it. */
	struct gs_backend_imports imports;

	/* Empty after the zeroed creation, in contrast to matrix_stack, which starts with one element. */
	DARRAY(struct gs_rect) viewport_stack;

	/* Never empty: holds the identity from creation on. */
	DARRAY(struct matrix4) matrix_stack;
	/* Position in matrix_stack, kept apart from the array's own count. Code that pushes or pops
	   has to keep the two in step. */
	size_t matrix_top;

	/* Null after the zeroed creation, so code that needs an effect must be ready to find none. */
	gs_effect_t *active_effect;

	/* A back-end object: it has to be destroyed through imports while device and backend_module
	   are still alive. */
	gs_vertexbuffer_t *sprite_vertbuffer;

	/* Immediate-mode builder: true while it fills immediate_vertbuffer,
	 * false while it collects for gs_render_save. */
	bool immediate_mode;
	/* Vertex record of the same type that gs_vertexbuffer_create takes and
	   gs_vertexbuffer_get_data returns. Null after the zeroed creation. */
	struct gs_vertexbuffer_data *builder_data;
	/* Its storage is lent to the builder's arrays below. Destroying it while they still point into
	   it would leave them dangling, so the loan has to be ended first. */
	gs_vertexbuffer_t *immediate_vertbuffer;
	/* In immediate mode this array can stand on storage borrowed from immediate_vertbuffer instead
	   of memory of its own. Growing or freeing it like an ordinary DARRAY would then act on the
	   buffer's memory, and IMMEDIATE_COUNT is the limit on vertices. */
	DARRAY(struct vec3) points;
	/* A vertex record has one num for all its arrays, so an array that is used must have as many
	   elements as there are points: 4 points go with 4 normals or with none. */
	DARRAY(struct vec3) normals;
	/* One 32-bit value per vertex, the element size by which dup_vertex_data copies colours. */
	DARRAY(uint32_t) colors;
	/* One array per texture unit, so valid indices run from 0 to 15. A vec2 is two floats per
	   vertex, which corresponds to a gs_texcoord_array of width 2. */
	DARRAY(struct vec2) texcoords[GS_MAX_TEXTURES];

	/* Guards insertion into effect_list; independent of mutex. */
	pthread_mutex_t effect_mutex;
	/* Null while the list is empty. Holding mutex does not keep another thread from inserting
	   here, so code that walks the list while effects may be added needs effect_mutex as well. */
	gs_effect_t *effect_list;

	/* Held from the outermost gs_enter_context to the matching leave. */
	pthread_mutex_t mutex;
	/* Nesting depth of the context: 1 after the outermost gs_enter_context, 2 inside a nested one.
	   The leave that brings it back to 0 is the one that ends the hold on mutex. */
	int32_t entry_count; /* changed atomically only */

	/* The front's own record of the setting in use. It is needed because the import list has calls
	   to set blending but none to read it back, so saving the state has to start from this copy. */
	struct gs_blend_state blend;
	/* Saved copies of blend. Restoring one means both writing the record above and sending the
	   values to the back end, as changing the record alone does not reach the device. */
	DARRAY(struct gs_blend_state) blend_stack;

	/* State of the front, false after the zeroed creation. The back end's framebuffer switch is a
	   separate thing, reached through device_enable_framebuffer_srgb. */
	bool linear_srgb;
	/* a scissor rectangle or a colour write mask is set: draws leave
	 * pixels of what they cover alone */
	bool scissor_set;
	/* Separate from scissor_set so that clearing one leaves the other in force. Code that asks
	   whether a draw replaces every pixel it covers has to look at both flags. */
	bool color_masked;
};

/* Context check shared by the graphics calls: the calling thread's current
 * graphics object, or null after logging "%s: called while not in a graphics
 * context" with func. */
graphics_t *gs_context_valid(const char *func);

/* As gs_context_valid, then a null ptr is refused with the null-parameter
 * line naming param. */
graphics_t *gs_context_valid_p(const char *func, const char *param, const void *ptr);

/* Name of the define that the back end's shader language wants; used by the
 * effect parser. */
const char *gs_preprocessor_name(void);

/* Frees the immediate-mode builder's arrays; the storage that they borrow
 * from the immediate vertex buffer stays with the buffer. */
void gs_builder_free(graphics_t *graphics);

/* Allocates with bmalloc and clears the block, so pointers start null, counts at 0 and flags
   false. dup_vertex_data relies on this: it fills in only what its source has and leaves the rest
   as it came. Release the block with bfree. Being static inline, it can be included in C and C++
   sources alike without clashing at link time. */
static inline void *gs_zalloc(size_t size)
{
	void *ptr = bmalloc(size);
	memset(ptr, 0, size);
	return ptr;
}

#ifdef __cplusplus
}
#endif
