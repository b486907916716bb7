/* A graphics back end for the tests: exports the entry points, records every
 * call in order and owns the objects it hands out. Built several times with
 * entry points left out (see CMakeLists.txt). */

#include <graphics/device-exports.h>
#include <util/bmem.h>

#include "test-backend.h"
#include "test-backend-shaders.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#define TB_EXPORT extern "C" EXPORT

namespace
{

std::mutex calls_mutex;
std::vector<std::string> calls;
int create_result = 0;
int vertexbuffer_failure = 0;
int vertexbuffer_count = 0;
bool enum_result = true;

void rec(const std::string &call)
{
	std::lock_guard lock(calls_mutex);
	calls.push_back(call);
}

void free_vbd(gs_vertexbuffer_data *data)
{
	if (!data)
		return;
	bfree(data->points);
	bfree(data->normals);
	bfree(data->tangents);
	bfree(data->colors);
	for (size_t i = 0; i < data->num_tex; i++)
		bfree(data->tvarray[i].array);
	bfree(data->tvarray);
	bfree(data);
}

} // namespace

struct gs_device {
	int id;
};

struct gs_vertex_buffer {
	gs_vertexbuffer_data *data;
};

/* Handles that need no state: distinct addresses the front passes along. */
static int dummy_object;
#define DUMMY(type) reinterpret_cast<type *>(&dummy_object)

TB_EXPORT void test_backend_reset(void)
{
	std::lock_guard lock(calls_mutex);
	calls.clear();
	create_result = 0;
	vertexbuffer_failure = 0;
	vertexbuffer_count = 0;
	enum_result = true;
	shader_double_reset();
}

TB_EXPORT void test_backend_set_strict_shaders(bool strict)
{
	shader_double_set_strict(strict);
}

TB_EXPORT size_t test_backend_num_calls(void)
{
	std::lock_guard lock(calls_mutex);
	return calls.size();
}

TB_EXPORT const char *test_backend_call(size_t idx)
{
	std::lock_guard lock(calls_mutex);
	return idx < calls.size() ? calls[idx].c_str() : nullptr;
}

TB_EXPORT void test_backend_set_create_result(int result)
{
	create_result = result;
}

TB_EXPORT void test_backend_fail_vertexbuffer(int nth)
{
	vertexbuffer_failure = nth;
}

TB_EXPORT void test_backend_set_enum_result(bool result)
{
	enum_result = result;
}

/* ------------------------------------------------------------------------- */
/* Required entry points */

const char *device_get_name(void)
{
	rec(__func__);
	return "Test";
}

int device_get_type(void)
{
	rec(__func__);
	return GS_DEVICE_OPENGL;
}

const char *device_preprocessor_name(void)
{
	rec(__func__);
	return "_TEST";
}

int device_create(gs_device_t **device, uint32_t adapter)
{
	rec(std::string(__func__) + " adapter=" + std::to_string(adapter));
	if (create_result != 0)
		return create_result;
	*device = new gs_device{7};
	return 0;
}

void device_destroy(gs_device_t *device)
{
	rec(__func__);
	delete device;
}

void device_enter_context(gs_device_t *device)
{
	rec(__func__);
}

void device_leave_context(gs_device_t *device)
{
	rec(__func__);
}

void *device_get_device_obj(gs_device_t *device)
{
	rec(__func__);
	return device;
}

gs_swapchain_t *device_swapchain_create(gs_device_t *, const struct gs_swapchain_info *)
{
	rec(__func__);
	return DUMMY(gs_swapchain_t);
}

void device_resize(gs_device_t *, uint32_t, uint32_t)
{
	rec(__func__);
}

enum gs_color_space device_get_color_space(gs_device_t *)
{
	rec(__func__);
	return GS_CS_709_SCRGB;
}

void device_update_color_space(gs_device_t *)
{
	rec(__func__);
}

void device_get_size(const gs_device_t *, uint32_t *x, uint32_t *y)
{
	rec(__func__);
	*x = 1920;
	*y = 1080;
}

#ifndef TEST_BACKEND_OMIT_TWO
uint32_t device_get_width(const gs_device_t *)
{
	rec(__func__);
	return 1920;
}
#endif

uint32_t device_get_height(const gs_device_t *)
{
	rec(__func__);
	return 1080;
}

gs_texture_t *device_texture_create(gs_device_t *, uint32_t, uint32_t, enum gs_color_format,
				    uint32_t, const uint8_t **, uint32_t)
{
	rec(__func__);
	return DUMMY(gs_texture_t);
}

gs_texture_t *device_cubetexture_create(gs_device_t *, uint32_t, enum gs_color_format, uint32_t,
					const uint8_t **, uint32_t)
{
	rec(__func__);
	return DUMMY(gs_texture_t);
}

gs_texture_t *device_voltexture_create(gs_device_t *, uint32_t, uint32_t, uint32_t,
				       enum gs_color_format, uint32_t, const uint8_t *const *,
				       uint32_t)
{
	rec(__func__);
	return DUMMY(gs_texture_t);
}

gs_zstencil_t *device_zstencil_create(gs_device_t *, uint32_t, uint32_t, enum gs_zstencil_format)
{
	rec(__func__);
	return DUMMY(gs_zstencil_t);
}

gs_stagesurface_t *device_stagesurface_create(gs_device_t *, uint32_t, uint32_t,
					      enum gs_color_format)
{
	rec(__func__);
	return DUMMY(gs_stagesurface_t);
}

gs_samplerstate_t *device_samplerstate_create(gs_device_t *, const struct gs_sampler_info *)
{
	rec(__func__);
	return DUMMY(gs_samplerstate_t);
}

struct gs_shader {
};

static gs_shader_t *shader_create(const char *func, bool vertex, const char *text, const char *file)
{
	char desc[64];
	snprintf(desc, sizeof(desc), "%s file=", func);
	rec(std::string(desc) + (file ? file : "(null)") + " text=" + text);
	if (shader_double_refuses(text))
		return nullptr;
	auto *shader = new gs_shader();
	shader_double_add(shader, vertex, text, file);
	return shader;
}

gs_shader_t *device_vertexshader_create(gs_device_t *, const char *shader, const char *file,
					char **)
{
	return shader_create(__func__, true, shader, file);
}

gs_shader_t *device_pixelshader_create(gs_device_t *, const char *shader, const char *file,
				       char **)
{
	return shader_create(__func__, false, shader, file);
}

gs_vertexbuffer_t *device_vertexbuffer_create(gs_device_t *, struct gs_vertexbuffer_data *data,
					      uint32_t flags)
{
	char desc[160];
	snprintf(desc, sizeof(desc),
		 "%s num=%zu points=%d normals=%d tangents=%d colors=%d tex=%zu width=%zu flags=%u",
		 __func__, data->num, data->points != nullptr, data->normals != nullptr,
		 data->tangents != nullptr, data->colors != nullptr, data->num_tex,
		 data->num_tex ? data->tvarray[0].width : 0, flags);
	rec(desc);

	/* Ownership passed with the call, so a failed creation frees it. */
	if (++vertexbuffer_count == vertexbuffer_failure) {
		free_vbd(data);
		return nullptr;
	}
	return new gs_vertex_buffer{data};
}

gs_indexbuffer_t *device_indexbuffer_create(gs_device_t *, enum gs_index_type, void *, size_t,
					    uint32_t)
{
	rec(__func__);
	return DUMMY(gs_indexbuffer_t);
}

gs_timer_t *device_timer_create(gs_device_t *)
{
	rec(__func__);
	return DUMMY(gs_timer_t);
}

gs_timer_range_t *device_timer_range_create(gs_device_t *)
{
	rec(__func__);
	return DUMMY(gs_timer_range_t);
}

enum gs_texture_type device_get_texture_type(const gs_texture_t *)
{
	rec(__func__);
	return GS_TEXTURE_2D;
}

void device_load_vertexbuffer(gs_device_t *, gs_vertexbuffer_t *)
{
	rec(__func__);
}

void device_load_indexbuffer(gs_device_t *, gs_indexbuffer_t *)
{
	rec(__func__);
}

void device_load_texture(gs_device_t *, gs_texture_t *, int)
{
	rec(__func__);
}

void device_load_samplerstate(gs_device_t *, gs_samplerstate_t *, int)
{
	rec(__func__);
}

void device_load_vertexshader(gs_device_t *, gs_shader_t *shader)
{
	rec(__func__ + shader_double_label(shader));
}

void device_load_pixelshader(gs_device_t *, gs_shader_t *shader)
{
	rec(__func__ + shader_double_label(shader));
}

void device_load_default_samplerstate(gs_device_t *, bool, int)
{
	rec(__func__);
}

gs_shader_t *device_get_vertex_shader(const gs_device_t *)
{
	rec(__func__);
	return nullptr;
}

gs_shader_t *device_get_pixel_shader(const gs_device_t *)
{
	rec(__func__);
	return nullptr;
}

gs_texture_t *device_get_render_target(const gs_device_t *)
{
	rec(__func__);
	return nullptr;
}

gs_zstencil_t *device_get_zstencil_target(const gs_device_t *)
{
	rec(__func__);
	return nullptr;
}

void device_set_render_target(gs_device_t *, gs_texture_t *, gs_zstencil_t *)
{
	rec(__func__);
}

void device_set_render_target_with_color_space(gs_device_t *, gs_texture_t *, gs_zstencil_t *,
					       enum gs_color_space)
{
	rec(__func__);
}

void device_set_cube_render_target(gs_device_t *, gs_texture_t *, int, gs_zstencil_t *)
{
	rec(__func__);
}

void device_enable_framebuffer_srgb(gs_device_t *, bool)
{
	rec(__func__);
}

bool device_framebuffer_srgb_enabled(gs_device_t *)
{
	rec(__func__);
	return false;
}

void device_copy_texture(gs_device_t *, gs_texture_t *, gs_texture_t *)
{
	rec(__func__);
}

void device_copy_texture_region(gs_device_t *, gs_texture_t *, uint32_t, uint32_t, gs_texture_t *,
				uint32_t, uint32_t, uint32_t, uint32_t)
{
	rec(__func__);
}

void device_stage_texture(gs_device_t *, gs_stagesurface_t *, gs_texture_t *)
{
	rec(__func__);
}

void device_begin_frame(gs_device_t *)
{
	rec(__func__);
}

void device_begin_scene(gs_device_t *)
{
	rec(__func__);
}

void device_draw(gs_device_t *, enum gs_draw_mode, uint32_t, uint32_t)
{
	rec(__func__);
}

void device_end_scene(gs_device_t *)
{
	rec(__func__);
}

void device_load_swapchain(gs_device_t *, gs_swapchain_t *)
{
	rec(__func__);
}

void device_clear(gs_device_t *, uint32_t, const struct vec4 *, float, uint8_t)
{
	rec(__func__);
}

bool device_is_present_ready(gs_device_t *)
{
	rec(__func__);
	return true;
}

void device_present(gs_device_t *)
{
	rec(__func__);
}

void device_flush(gs_device_t *)
{
	rec(__func__);
}

void device_set_cull_mode(gs_device_t *, enum gs_cull_mode)
{
	rec(__func__);
}

enum gs_cull_mode device_get_cull_mode(const gs_device_t *)
{
	rec(__func__);
	return GS_BACK;
}

void device_enable_blending(gs_device_t *, bool)
{
	rec(__func__);
}

void device_enable_depth_test(gs_device_t *, bool)
{
	rec(__func__);
}

void device_enable_stencil_test(gs_device_t *, bool)
{
	rec(__func__);
}

void device_enable_stencil_write(gs_device_t *, bool)
{
	rec(__func__);
}

void device_enable_color(gs_device_t *, bool, bool, bool, bool)
{
	rec(__func__);
}

void device_blend_function(gs_device_t *, enum gs_blend_type, enum gs_blend_type)
{
	rec(__func__);
}

void device_blend_function_separate(gs_device_t *, enum gs_blend_type src_c,
				    enum gs_blend_type dest_c, enum gs_blend_type src_a,
				    enum gs_blend_type dest_a)
{
	char desc[96];
	snprintf(desc, sizeof(desc), "%s %d %d %d %d", __func__, src_c, dest_c, src_a, dest_a);
	rec(desc);
}

void device_blend_op(gs_device_t *, enum gs_blend_op_type op)
{
	rec(std::string(__func__) + " " + std::to_string(op));
}

void device_depth_function(gs_device_t *, enum gs_depth_test)
{
	rec(__func__);
}

void device_stencil_function(gs_device_t *, enum gs_stencil_side, enum gs_depth_test)
{
	rec(__func__);
}

void device_stencil_op(gs_device_t *, enum gs_stencil_side, enum gs_stencil_op_type,
		       enum gs_stencil_op_type, enum gs_stencil_op_type)
{
	rec(__func__);
}

void device_set_viewport(gs_device_t *, int, int, int, int)
{
	rec(__func__);
}

void device_get_viewport(const gs_device_t *, struct gs_rect *rect)
{
	rec(__func__);
	*rect = {0, 0, 1920, 1080};
}

void device_set_scissor_rect(gs_device_t *, const struct gs_rect *)
{
	rec(__func__);
}

void device_ortho(gs_device_t *, float, float, float, float, float, float)
{
	rec(__func__);
}

void device_frustum(gs_device_t *, float, float, float, float, float, float)
{
	rec(__func__);
}

void device_projection_push(gs_device_t *)
{
	rec(__func__);
}

void device_projection_pop(gs_device_t *)
{
	rec(__func__);
}

void gs_swapchain_destroy(gs_swapchain_t *)
{
	rec(__func__);
}

void gs_texture_destroy(gs_texture_t *)
{
	rec(__func__);
}

uint32_t gs_texture_get_width(const gs_texture_t *)
{
	rec(__func__);
	return 0;
}

uint32_t gs_texture_get_height(const gs_texture_t *)
{
	rec(__func__);
	return 0;
}

enum gs_color_format gs_texture_get_color_format(const gs_texture_t *)
{
	rec(__func__);
	return GS_RGBA;
}

bool gs_texture_map(gs_texture_t *, uint8_t **, uint32_t *)
{
	rec(__func__);
	return false;
}

void gs_texture_unmap(gs_texture_t *)
{
	rec(__func__);
}

void *gs_texture_get_obj(gs_texture_t *)
{
	rec(__func__);
	return nullptr;
}

void gs_cubetexture_destroy(gs_texture_t *)
{
	rec(__func__);
}

uint32_t gs_cubetexture_get_size(const gs_texture_t *)
{
	rec(__func__);
	return 0;
}

enum gs_color_format gs_cubetexture_get_color_format(const gs_texture_t *)
{
	rec(__func__);
	return GS_RGBA;
}

void gs_voltexture_destroy(gs_texture_t *)
{
	rec(__func__);
}

uint32_t gs_voltexture_get_width(const gs_texture_t *)
{
	rec(__func__);
	return 0;
}

uint32_t gs_voltexture_get_height(const gs_texture_t *)
{
	rec(__func__);
	return 0;
}

uint32_t gs_voltexture_get_depth(const gs_texture_t *)
{
	rec(__func__);
	return 0;
}

enum gs_color_format gs_voltexture_get_color_format(const gs_texture_t *)
{
	rec(__func__);
	return GS_RGBA;
}

void gs_stagesurface_destroy(gs_stagesurface_t *)
{
	rec(__func__);
}

uint32_t gs_stagesurface_get_width(const gs_stagesurface_t *)
{
	rec(__func__);
	return 0;
}

uint32_t gs_stagesurface_get_height(const gs_stagesurface_t *)
{
	rec(__func__);
	return 0;
}

enum gs_color_format gs_stagesurface_get_color_format(const gs_stagesurface_t *)
{
	rec(__func__);
	return GS_RGBA;
}

bool gs_stagesurface_map(gs_stagesurface_t *, uint8_t **, uint32_t *)
{
	rec(__func__);
	return false;
}

void gs_stagesurface_unmap(gs_stagesurface_t *)
{
	rec(__func__);
}

void gs_zstencil_destroy(gs_zstencil_t *)
{
	rec(__func__);
}

void gs_samplerstate_destroy(gs_samplerstate_t *)
{
	rec(__func__);
}

void gs_vertexbuffer_destroy(gs_vertexbuffer_t *vertbuffer)
{
	rec(__func__);
	if (vertbuffer)
		free_vbd(vertbuffer->data);
	delete vertbuffer;
}

void gs_vertexbuffer_flush(gs_vertexbuffer_t *)
{
	rec(__func__);
}

void gs_vertexbuffer_flush_direct(gs_vertexbuffer_t *, const struct gs_vertexbuffer_data *)
{
	rec(__func__);
}

struct gs_vertexbuffer_data *gs_vertexbuffer_get_data(const gs_vertexbuffer_t *vertbuffer)
{
	rec(__func__);
	return vertbuffer->data;
}

void gs_indexbuffer_destroy(gs_indexbuffer_t *)
{
	rec(__func__);
}

void gs_indexbuffer_flush(gs_indexbuffer_t *)
{
	rec(__func__);
}

void gs_indexbuffer_flush_direct(gs_indexbuffer_t *, const void *)
{
	rec(__func__);
}

void *gs_indexbuffer_get_data(const gs_indexbuffer_t *)
{
	rec(__func__);
	return nullptr;
}

size_t gs_indexbuffer_get_num_indices(const gs_indexbuffer_t *)
{
	rec(__func__);
	return 0;
}

enum gs_index_type gs_indexbuffer_get_type(const gs_indexbuffer_t *)
{
	rec(__func__);
	return GS_UNSIGNED_SHORT;
}

void gs_timer_destroy(gs_timer_t *)
{
	rec(__func__);
}

void gs_timer_begin(gs_timer_t *)
{
	rec(__func__);
}

void gs_timer_end(gs_timer_t *)
{
	rec(__func__);
}

bool gs_timer_get_data(gs_timer_t *, uint64_t *)
{
	rec(__func__);
	return false;
}

void gs_timer_range_destroy(gs_timer_range_t *)
{
	rec(__func__);
}

void gs_timer_range_begin(gs_timer_range_t *)
{
	rec(__func__);
}

void gs_timer_range_end(gs_timer_range_t *)
{
	rec(__func__);
}

bool gs_timer_range_get_data(gs_timer_range_t *, bool *, uint64_t *)
{
	rec(__func__);
	return false;
}

void gs_shader_destroy(gs_shader_t *shader)
{
	rec(__func__ + shader_double_label(shader));
	shader_double_remove(shader);
	delete shader;
}

int gs_shader_get_num_params(const gs_shader_t *)
{
	rec(__func__);
	return 0;
}

gs_shader_param_t *gs_shader_get_param_by_idx(gs_shader_t *, uint32_t)
{
	rec(__func__);
	return nullptr;
}

gs_shader_param_t *gs_shader_get_param_by_name(gs_shader_t *shader, const char *name)
{
	rec(__func__);
	return shader_double_param(shader, name);
}

gs_shader_param_t *gs_shader_get_viewproj_matrix(const gs_shader_t *)
{
	rec(__func__);
	return nullptr;
}

gs_shader_param_t *gs_shader_get_world_matrix(const gs_shader_t *)
{
	rec(__func__);
	return nullptr;
}

void gs_shader_get_param_info(const gs_shader_param_t *param, struct gs_shader_param_info *info)
{
	rec(__func__);
	shader_double_param_info(param, info);
}

void gs_shader_set_bool(gs_shader_param_t *, bool)
{
	rec(__func__);
}

void gs_shader_set_float(gs_shader_param_t *, float)
{
	rec(__func__);
}

void gs_shader_set_int(gs_shader_param_t *, int)
{
	rec(__func__);
}

void gs_shader_set_matrix3(gs_shader_param_t *, const struct matrix3 *)
{
	rec(__func__);
}

void gs_shader_set_matrix4(gs_shader_param_t *, const struct matrix4 *)
{
	rec(__func__);
}

void gs_shader_set_vec2(gs_shader_param_t *, const struct vec2 *)
{
	rec(__func__);
}

void gs_shader_set_vec3(gs_shader_param_t *, const struct vec3 *)
{
	rec(__func__);
}

void gs_shader_set_vec4(gs_shader_param_t *, const struct vec4 *)
{
	rec(__func__);
}

void gs_shader_set_texture(gs_shader_param_t *param, gs_texture_t *tex)
{
	rec(shader_double_describe(__func__, param, shader_double_pointer(tex)));
}

void gs_shader_set_val(gs_shader_param_t *param, const void *val, size_t size)
{
	rec(shader_double_describe_val(__func__, param, val, size));
}

#ifndef TEST_BACKEND_OMIT_TWO
void gs_shader_set_default(gs_shader_param_t *)
{
	rec(__func__);
}
#endif

void gs_shader_set_next_sampler(gs_shader_param_t *param, gs_samplerstate_t *sampler)
{
	rec(shader_double_describe(__func__, param, shader_double_pointer(sampler)));
}

#ifndef TEST_BACKEND_OMIT_HDR
bool device_is_monitor_hdr(gs_device_t *, void *monitor)
{
	rec(__func__);
	return monitor != nullptr;
}
#endif

void device_debug_marker_begin(gs_device_t *, const char *markername, const float color[4])
{
	char desc[160];
	snprintf(desc, sizeof(desc), "%s '%s' %g %g %g %g", __func__, markername, color[0],
		 color[1], color[2], color[3]);
	rec(desc);
}

void device_debug_marker_end(gs_device_t *)
{
	rec(__func__);
}

bool device_gdi_texture_available(void)
{
	rec(__func__);
	return true;
}

bool device_shared_texture_available(void)
{
	rec(__func__);
	return true;
}

void device_load_texture_srgb(gs_device_t *, gs_texture_t *, int)
{
	rec(__func__);
}

/* ------------------------------------------------------------------------- */
/* Optional entry points */

#ifndef TEST_BACKEND_REQUIRED_ONLY

bool device_enum_adapters(bool (*callback)(void *param, const char *name, uint32_t id), void *param)
{
	rec(__func__);
	if (callback(param, "Test Adapter A", 0))
		callback(param, "Test Adapter B", 1);
	return enum_result;
}

bool gs_texture_is_rect(const gs_texture_t *)
{
	rec(__func__);
	return false;
}

bool device_nv12_available(gs_device_t *)
{
	rec(__func__);
	return true;
}

bool device_p010_available(gs_device_t *)
{
	rec(__func__);
	return true;
}

bool device_get_duplicator_monitor_info(gs_device_t *, int, struct gs_monitor_info *)
{
	rec(__func__);
	return false;
}

int device_duplicator_get_monitor_index(gs_device_t *, void *)
{
	rec(__func__);
	return 0;
}

gs_duplicator_t *device_duplicator_create(gs_device_t *, int)
{
	rec(__func__);
	return DUMMY(gs_duplicator_t);
}

void gs_duplicator_destroy(gs_duplicator_t *)
{
	rec(__func__);
}

bool gs_duplicator_update_frame(gs_duplicator_t *)
{
	rec(__func__);
	return false;
}

gs_texture_t *gs_duplicator_get_texture(gs_duplicator_t *)
{
	rec(__func__);
	return nullptr;
}

uint32_t gs_get_adapter_count(void)
{
	rec(__func__);
	return 2;
}

gs_texture_t *device_texture_create_gdi(gs_device_t *, uint32_t, uint32_t)
{
	rec(__func__);
	return DUMMY(gs_texture_t);
}

void *gs_texture_get_dc(gs_texture_t *)
{
	rec(__func__);
	return nullptr;
}

void gs_texture_release_dc(gs_texture_t *)
{
	rec(__func__);
}

gs_texture_t *device_texture_open_shared(gs_device_t *, uint32_t)
{
	rec(__func__);
	return DUMMY(gs_texture_t);
}

gs_texture_t *device_texture_open_nt_shared(gs_device_t *, uint32_t)
{
	rec(__func__);
	return DUMMY(gs_texture_t);
}

uint32_t device_texture_get_shared_handle(gs_texture_t *)
{
	rec(__func__);
	return 0;
}

gs_texture_t *device_texture_wrap_obj(gs_device_t *, void *)
{
	rec(__func__);
	return DUMMY(gs_texture_t);
}

int device_texture_acquire_sync(gs_texture_t *, uint64_t, uint32_t)
{
	rec(__func__);
	return 0;
}

int device_texture_release_sync(gs_texture_t *, uint64_t)
{
	rec(__func__);
	return 0;
}

bool device_texture_create_nv12(gs_device_t *, gs_texture_t **, gs_texture_t **, uint32_t, uint32_t,
				uint32_t)
{
	rec(__func__);
	return false;
}

bool device_texture_create_p010(gs_device_t *, gs_texture_t **, gs_texture_t **, uint32_t, uint32_t,
				uint32_t)
{
	rec(__func__);
	return false;
}

gs_stagesurface_t *device_stagesurface_create_nv12(gs_device_t *, uint32_t, uint32_t)
{
	rec(__func__);
	return DUMMY(gs_stagesurface_t);
}

gs_stagesurface_t *device_stagesurface_create_p010(gs_device_t *, uint32_t, uint32_t)
{
	rec(__func__);
	return DUMMY(gs_stagesurface_t);
}

void device_register_loss_callbacks(gs_device_t *, const struct gs_device_loss *)
{
	rec(__func__);
}

void device_unregister_loss_callbacks(gs_device_t *, void *)
{
	rec(__func__);
}

#endif
