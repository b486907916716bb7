/*
 * Calls the graphics front end from a thread that has entered no graphics context and checks that
 * the calls are refused. A table row pairs the name expected in the log with a lambda that makes
 * the call and returns true when the result is the neutral one; expect_refused_outside_context
 * takes the whole table. A short second part covers calls that must do nothing without logging. No
 * context may be current at any point of the test.
 */
#include <graphics/graphics.h>
#include <gtest/gtest.h>

#include "test-backend-client.h"

#include <functional>

namespace
{

// #fn turns the function's name into the string expected in the log, and the comma operator lets a
// void call yield true: VOID_CASE(gs_resize, 1, 1) gives {"gs_resize", [] { return gs_resize(1,
// 1), true; }}. The lambda captures nothing, so arguments must be constants or objects at
// namespace scope, not locals of the test.
#define VOID_CASE(fn, ...)                                                                         \
	{                                                                                          \
#fn, [] { return fn(__VA_ARGS__), true; }                                          \
	}
// The value expected back comes before the arguments, so NEUTRAL_CASE(gs_texture_acquire_sync, -1,
// kTex, 1, 0) calls gs_texture_acquire_sync(kTex, 1, 0) and compares the result with -1. In the
// gs_swapchain_create row the first nullptr is the expected result and the second is the argument.
#define NEUTRAL_CASE(fn, neutral, ...)                                                             \
	{                                                                                          \
#fn, [] { return fn(__VA_ARGS__) == (neutral); }                                   \
	}

// A non-null address with no object behind it. It keeps a null check from being the reason for a
// refusal, and it must not be dereferenced, so the context check has to come before any use of the
// texture.
auto *const kTex = reinterpret_cast<gs_texture_t *>(0x10);
auto *const kParam = reinterpret_cast<gs_shader_param_t *>(0x10);
// These objects have static storage, so the lambdas can take their addresses without a capture.
const gs_rect kRect = {};
const vec2 kVec2 = {};
const vec3 kVec3 = {};
const matrix4 kMatrix = {};

/* Every call logs the context line under its own name, once, and gives its
 * neutral value. */
TEST(GraphicsFrontOutsideContext, CallsAreRefusedUnderTheirOwnName)
{
	// A row is written by hand where the logged name differs from the function called.
	// gs_texture_create_from_file is refused under gs_texture_create, whereas
	// gs_pixelshader_create_from_file reports its own name. If a function starts to forward to
	// another, its row has to name the one that logs.
	const std::vector<OutsideCase> cases = {
	    /* render state stacks */
	    VOID_CASE(gs_matrix_push),
	    VOID_CASE(gs_matrix_pop),
	    VOID_CASE(gs_matrix_identity),
	    VOID_CASE(gs_matrix_transpose),
	    VOID_CASE(gs_matrix_set, &kMatrix),
	    VOID_CASE(gs_matrix_mul, &kMatrix),
	    VOID_CASE(gs_matrix_translate, &kVec3),
	    VOID_CASE(gs_matrix_rotaa4f, 0, 0, 1, 1),
	    VOID_CASE(gs_matrix_translate3f, 1, 1, 1),
	    VOID_CASE(gs_matrix_scale3f, 1, 1, 1),
	    VOID_CASE(gs_ortho, 0, 1, 0, 1, -1, 1),
	    VOID_CASE(gs_frustum, 0, 1, 0, 1, -1, 1),
	    VOID_CASE(gs_perspective, 90, 1, 1, 10),
	    VOID_CASE(gs_projection_push),
	    VOID_CASE(gs_projection_pop),
	    VOID_CASE(gs_set_2d_mode),
	    VOID_CASE(gs_set_viewport, 0, 0, 1, 1),
	    VOID_CASE(gs_viewport_push),
	    VOID_CASE(gs_viewport_pop),
	    VOID_CASE(gs_reset_viewport),
	    NEUTRAL_CASE(gs_get_width, 0u),
	    NEUTRAL_CASE(gs_get_height, 0u),
	    VOID_CASE(gs_set_scissor_rect, &kRect),
	    VOID_CASE(gs_enable_blending, true),
	    VOID_CASE(gs_blend_function, GS_BLEND_ONE, GS_BLEND_ZERO),
	    VOID_CASE(gs_blend_function_separate, GS_BLEND_ONE, GS_BLEND_ZERO, GS_BLEND_ONE,
		      GS_BLEND_ZERO),
	    VOID_CASE(gs_blend_op, GS_BLEND_OP_ADD),
	    VOID_CASE(gs_blend_state_push),
	    VOID_CASE(gs_blend_state_pop),
	    VOID_CASE(gs_reset_blend_state),
	    VOID_CASE(gs_enable_depth_test, true),
	    VOID_CASE(gs_enable_stencil_test, true),
	    VOID_CASE(gs_enable_stencil_write, true),
	    VOID_CASE(gs_enable_color, true, true, true, true),
	    VOID_CASE(gs_depth_function, GS_LESS),
	    VOID_CASE(gs_stencil_function, GS_STENCIL_BOTH, GS_ALWAYS),
	    VOID_CASE(gs_stencil_op, GS_STENCIL_BOTH, GS_KEEP, GS_KEEP, GS_KEEP),
	    VOID_CASE(gs_set_cull_mode, GS_BACK),
	    NEUTRAL_CASE(gs_get_cull_mode, GS_NEITHER),
	    VOID_CASE(gs_enable_framebuffer_srgb, true),
	    NEUTRAL_CASE(gs_framebuffer_srgb_enabled, false),
	    /* immediate mode and sprites */
	    VOID_CASE(gs_render_start, false),
	    VOID_CASE(gs_render_stop, GS_TRIS),
	    NEUTRAL_CASE(gs_render_save, nullptr),
	    VOID_CASE(gs_vertex2f, 0, 0),
	    VOID_CASE(gs_vertex3f, 0, 0, 0),
	    VOID_CASE(gs_vertex2v, &kVec2),
	    VOID_CASE(gs_normal3f, 0, 0, 0),
	    VOID_CASE(gs_color, 0),
	    VOID_CASE(gs_texcoord, 0, 0, 0),
	    VOID_CASE(gs_texcoord2v, &kVec2, 0),
	    VOID_CASE(gs_draw, GS_TRIS, 0, 0),
	    VOID_CASE(gs_clear, GS_CLEAR_COLOR, nullptr, 1, 0),
	    VOID_CASE(gs_draw_sprite, kTex, 0, 0, 0),
	    VOID_CASE(gs_draw_sprite_subregion, kTex, 0, 0, 0, 1, 1),
	    /* resources */
	    NEUTRAL_CASE(gs_swapchain_create, nullptr, nullptr),
	    VOID_CASE(gs_swapchain_destroy, nullptr),
	    VOID_CASE(gs_load_swapchain, nullptr),
	    VOID_CASE(gs_resize, 1, 1),
	    NEUTRAL_CASE(gs_texture_create, nullptr, 4, 4, GS_RGBA, 1, nullptr, 0),
	    /* the file form reports under the creator's name */
	    {"gs_texture_create", [] { return gs_texture_create_from_file("x.png") == nullptr; }},
	    VOID_CASE(gs_texture_destroy, kTex),
	    NEUTRAL_CASE(gs_texture_get_width, 0u, kTex),
	    NEUTRAL_CASE(gs_texture_get_color_format, GS_UNKNOWN, kTex),
	    NEUTRAL_CASE(gs_texture_is_rect, false, kTex),
	    NEUTRAL_CASE(gs_get_texture_type, GS_TEXTURE_2D, kTex),
	    VOID_CASE(gs_texture_unmap, kTex),
	    VOID_CASE(gs_copy_texture, kTex, kTex),
	    VOID_CASE(gs_stage_texture, nullptr, kTex),
	    VOID_CASE(gs_load_texture, kTex, 0),
	    VOID_CASE(gs_set_render_target, nullptr, nullptr),
	    VOID_CASE(gs_set_render_target_with_color_space, nullptr, nullptr, GS_CS_SRGB),
	    NEUTRAL_CASE(gs_get_render_target, nullptr),
	    NEUTRAL_CASE(gs_get_zstencil_target, nullptr),
	    NEUTRAL_CASE(gs_texture_create_nv12, false, nullptr, nullptr, 2, 2, 0),
	    NEUTRAL_CASE(gs_texture_create_p010, false, nullptr, nullptr, 2, 2, 0),
	    NEUTRAL_CASE(gs_texture_create_gdi, nullptr, 2, 2),
	    NEUTRAL_CASE(gs_texture_open_shared, nullptr, 1),
	    NEUTRAL_CASE(gs_texture_get_shared_handle, GS_INVALID_HANDLE, kTex),
	    NEUTRAL_CASE(gs_texture_acquire_sync, -1, kTex, 1, 0),
	    NEUTRAL_CASE(gs_texture_release_sync, -1, kTex, 1),
	    NEUTRAL_CASE(gs_cubetexture_create, nullptr, 4, GS_RGBA, 1, nullptr, 0),
	    NEUTRAL_CASE(gs_voltexture_create, nullptr, 4, 4, 4, GS_RGBA, 1, nullptr, 0),
	    NEUTRAL_CASE(gs_stagesurface_create, nullptr, 4, 4, GS_RGBA),
	    NEUTRAL_CASE(gs_stagesurface_create_nv12, nullptr, 4, 4),
	    NEUTRAL_CASE(gs_zstencil_create, nullptr, 4, 4, GS_Z16),
	    VOID_CASE(gs_load_default_samplerstate, false, 0),
	    NEUTRAL_CASE(gs_vertexbuffer_create, nullptr, nullptr, 0),
	    VOID_CASE(gs_load_vertexbuffer, nullptr),
	    NEUTRAL_CASE(gs_indexbuffer_create, nullptr, GS_UNSIGNED_SHORT, nullptr, 0, 0),
	    VOID_CASE(gs_load_indexbuffer, nullptr),
	    NEUTRAL_CASE(gs_vertexshader_create, nullptr, "", nullptr, nullptr),
	    NEUTRAL_CASE(gs_pixelshader_create_from_file, nullptr, "x", nullptr),
	    VOID_CASE(gs_shader_set_float, kParam, 1),
	    VOID_CASE(gs_shader_set_vec3, kParam, &kVec3),
	    VOID_CASE(gs_load_pixelshader, nullptr),
	    NEUTRAL_CASE(gs_get_vertex_shader, nullptr),
	    NEUTRAL_CASE(gs_timer_create, nullptr),
	    NEUTRAL_CASE(gs_timer_range_create, nullptr),
	    VOID_CASE(gs_timer_begin, nullptr),
	    NEUTRAL_CASE(gs_duplicator_create, nullptr, 0),
	    NEUTRAL_CASE(gs_duplicator_get_monitor_index, 0, nullptr),
	    /* texture render targets */
	    {"gs_texrender_begin_with_color_space",
	     [] {
		     // Creating and destroying the render target object must not log without a context,
		     // since this row expects a single line. That line comes from the form of begin that
		     // takes a color space, although the plain one is called.
		     gs_texrender_t *tr = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
		     bool refused = !gs_texrender_begin(tr, 4, 4);
		     gs_texrender_destroy(tr);
		     // The context is looked at again because a refused begin must not leave one entered.
		     return refused && gs_get_context() == nullptr;
	     }},
	};

	// An entered context would let the made-up pointers go on to a back end, so the test stops
	// here before the first call.
	ASSERT_EQ(gs_get_context(), nullptr);
	expect_refused_outside_context(cases);

	/* The calls that do nothing never log. */
	BackendLogCapture log;
	// These calls give nothing back to compare, so the empty log is the whole check. The capture
	// starts after the table has run and so does not see its refusals. kTex is passed here too and
	// must stay unread.
	gs_set_3d_mode(60, 1, 100);
	gs_color4v(nullptr);
	gs_cubetexture_set_image(kTex, 0, nullptr, 0, false);
	gs_draw_cube_backdrop(kTex, nullptr, 0, 0, 0, 0, 0);
	EXPECT_TRUE(log.lines().empty());
}

} // namespace
