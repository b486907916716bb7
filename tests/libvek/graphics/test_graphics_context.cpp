/*
 * Runs the graphics front end against test back ends and compares the calls that reach the back
 * end, the captured log lines and the front's own fields with exact expected values. The first
 * group of tests creates objects with gs_create, covering both successful binding and refusals.
 * The GraphicsContext fixture then covers entering, leaving, switching and destroying on a ready
 * object, and the last test makes the same calls with no context current. Recorded calls
 * accumulate in the Backend object, so tests reset it whenever earlier calls would disturb a
 * comparison. The current context belongs to the calling thread, so a test has to leave or destroy
 * what it entered before the next one starts.
 */
#include <graphics/graphics-internal.h>
#include <util/base.h>
#include <gtest/gtest.h>

#include "test-backend-client.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

namespace
{

// RTLD_NOLOAD makes dlopen return a handle only if the library is already in the process, so the
// question itself loads nothing. A handle obtained this way still raises the reference count, and
// without the dlclose below the library would stay loaded after the check.
bool module_loaded(const std::string &name)
{
	void *h = dlopen((name + ".so").c_str(), RTLD_NOW | RTLD_NOLOAD);
	if (h)
		dlclose(h);
	return h != nullptr;
}

// The count is read atomically, so a test can look at it without holding the graphics mutex, for
// instance after the object has been left.
int32_t entry_count(graphics_t *g)
{
	return __atomic_load_n(&g->entry_count, __ATOMIC_SEQ_CST);
}

/* Whether another thread would find the graphics mutex taken. */
bool mutex_held(graphics_t *g)
{
	// The trylock runs on a fresh thread because the caller may hold the mutex itself, and its own
	// attempt would not show what another thread sees. The join comes before the return, so result
	// is written by then and needs no lock.
	int result = 0;
	std::thread([&] {
		result = pthread_mutex_trylock(&g->mutex);
		// A probe that succeeds has taken the mutex and must give it back before its thread ends,
		// or later calls would block on it.
		if (result == 0)
			pthread_mutex_unlock(&g->mutex);
	}).join();
	// EBUSY alone counts as held; a free mutex gives 0, and another error code also reads as not
	// held.
	return result == EBUSY;
}

// A marker that is compared but not dereferenced. The failure tests preset their pointer to it,
// because a null start value could not tell an output that was left alone from one that was
// overwritten with null.
graphics_t *const kUntouched = reinterpret_cast<graphics_t *>(0x1234);

/* The table the core binds, in its order: the interface both back ends
 * implement. Optional ones are marked. */
struct EntryPoint {
	const char *name;
	// When set, a back end may lack the symbol: its slot is then null and no error is logged. When
	// clear, a missing symbol makes gs_create fail.
	bool optional;
};

const std::vector<EntryPoint> &entry_points()
{
	// Order matters here, since entry i is compared with pointer slot i of g->imports and the
	// expected log lines follow the same sequence. An import added to the core needs its entry at
	// the same position, with the counts in RequiredSetIsExactlyTheTable adjusted to match. The
	// table is static, so it is built once, on the first call.
	static const std::vector<EntryPoint> table = {
	    {"device_get_name", false},
	    {"device_get_type", false},
	    {"device_enum_adapters", true},
	    {"device_preprocessor_name", false},
	    {"device_create", false},
	    {"device_destroy", false},
	    {"device_enter_context", false},
	    {"device_leave_context", false},
	    {"device_get_device_obj", false},
	    {"device_swapchain_create", false},
	    {"device_resize", false},
	    {"device_get_color_space", false},
	    {"device_update_color_space", false},
	    {"device_get_size", false},
	    {"device_get_width", false},
	    {"device_get_height", false},
	    {"device_texture_create", false},
	    {"device_cubetexture_create", false},
	    {"device_voltexture_create", false},
	    {"device_zstencil_create", false},
	    {"device_stagesurface_create", false},
	    {"device_samplerstate_create", false},
	    {"device_vertexshader_create", false},
	    {"device_pixelshader_create", false},
	    {"device_vertexbuffer_create", false},
	    {"device_indexbuffer_create", false},
	    {"device_timer_create", false},
	    {"device_timer_range_create", false},
	    {"device_get_texture_type", false},
	    {"device_load_vertexbuffer", false},
	    {"device_load_indexbuffer", false},
	    {"device_load_texture", false},
	    {"device_load_samplerstate", false},
	    {"device_load_vertexshader", false},
	    {"device_load_pixelshader", false},
	    {"device_load_default_samplerstate", false},
	    {"device_get_vertex_shader", false},
	    {"device_get_pixel_shader", false},
	    {"device_get_render_target", false},
	    {"device_get_zstencil_target", false},
	    {"device_set_render_target", false},
	    {"device_set_render_target_with_color_space", false},
	    {"device_set_cube_render_target", false},
	    {"device_enable_framebuffer_srgb", false},
	    {"device_framebuffer_srgb_enabled", false},
	    {"device_copy_texture", false},
	    {"device_copy_texture_region", false},
	    {"device_stage_texture", false},
	    {"device_begin_frame", false},
	    {"device_begin_scene", false},
	    {"device_draw", false},
	    {"device_end_scene", false},
	    {"device_load_swapchain", false},
	    {"device_clear", false},
	    {"device_is_present_ready", false},
	    {"device_present", false},
	    {"device_flush", false},
	    {"device_set_cull_mode", false},
	    {"device_get_cull_mode", false},
	    {"device_enable_blending", false},
	    {"device_enable_depth_test", false},
	    {"device_enable_stencil_test", false},
	    {"device_enable_stencil_write", false},
	    {"device_enable_color", false},
	    {"device_blend_function", false},
	    {"device_blend_function_separate", false},
	    {"device_blend_op", false},
	    {"device_depth_function", false},
	    {"device_stencil_function", false},
	    {"device_stencil_op", false},
	    {"device_set_viewport", false},
	    {"device_get_viewport", false},
	    {"device_set_scissor_rect", false},
	    {"device_ortho", false},
	    {"device_frustum", false},
	    {"device_projection_push", false},
	    {"device_projection_pop", false},
	    {"gs_swapchain_destroy", false},
	    {"gs_texture_destroy", false},
	    {"gs_texture_get_width", false},
	    {"gs_texture_get_height", false},
	    {"gs_texture_get_color_format", false},
	    {"gs_texture_map", false},
	    {"gs_texture_unmap", false},
	    {"gs_texture_is_rect", true},
	    {"gs_texture_get_obj", false},
	    {"gs_cubetexture_destroy", false},
	    {"gs_cubetexture_get_size", false},
	    {"gs_cubetexture_get_color_format", false},
	    {"gs_voltexture_destroy", false},
	    {"gs_voltexture_get_width", false},
	    {"gs_voltexture_get_height", false},
	    {"gs_voltexture_get_depth", false},
	    {"gs_voltexture_get_color_format", false},
	    {"gs_stagesurface_destroy", false},
	    {"gs_stagesurface_get_width", false},
	    {"gs_stagesurface_get_height", false},
	    {"gs_stagesurface_get_color_format", false},
	    {"gs_stagesurface_map", false},
	    {"gs_stagesurface_unmap", false},
	    {"gs_zstencil_destroy", false},
	    {"gs_samplerstate_destroy", false},
	    {"gs_vertexbuffer_destroy", false},
	    {"gs_vertexbuffer_flush", false},
	    {"gs_vertexbuffer_flush_direct", false},
	    {"gs_vertexbuffer_get_data", false},
	    {"gs_indexbuffer_destroy", false},
	    {"gs_indexbuffer_flush", false},
	    {"gs_indexbuffer_flush_direct", false},
	    {"gs_indexbuffer_get_data", false},
	    {"gs_indexbuffer_get_num_indices", false},
	    {"gs_indexbuffer_get_type", false},
	    {"gs_timer_destroy", false},
	    {"gs_timer_begin", false},
	    {"gs_timer_end", false},
	    {"gs_timer_get_data", false},
	    {"gs_timer_range_destroy", false},
	    {"gs_timer_range_begin", false},
	    {"gs_timer_range_end", false},
	    {"gs_timer_range_get_data", false},
	    {"gs_shader_destroy", false},
	    {"gs_shader_get_num_params", false},
	    {"gs_shader_get_param_by_idx", false},
	    {"gs_shader_get_param_by_name", false},
	    {"gs_shader_get_viewproj_matrix", false},
	    {"gs_shader_get_world_matrix", false},
	    {"gs_shader_get_param_info", false},
	    {"gs_shader_set_bool", false},
	    {"gs_shader_set_float", false},
	    {"gs_shader_set_int", false},
	    {"gs_shader_set_matrix3", false},
	    {"gs_shader_set_matrix4", false},
	    {"gs_shader_set_vec2", false},
	    {"gs_shader_set_vec3", false},
	    {"gs_shader_set_vec4", false},
	    {"gs_shader_set_texture", false},
	    {"gs_shader_set_val", false},
	    {"gs_shader_set_default", false},
	    {"gs_shader_set_next_sampler", false},
	    {"device_nv12_available", true},
	    {"device_p010_available", true},
	    {"device_is_software", true},
	    {"device_is_monitor_hdr", false},
	    {"device_debug_marker_begin", false},
	    {"device_debug_marker_end", false},
	    {"device_gdi_texture_available", false},
	    {"device_shared_texture_available", false},
	    {"device_get_duplicator_monitor_info", true},
	    {"device_duplicator_get_monitor_index", true},
	    {"device_duplicator_create", true},
	    {"gs_duplicator_destroy", true},
	    {"gs_duplicator_update_frame", true},
	    {"gs_duplicator_get_texture", true},
	    {"gs_get_adapter_count", true},
	    {"device_texture_create_gdi", true},
	    {"gs_texture_get_dc", true},
	    {"gs_texture_release_dc", true},
	    {"device_texture_open_shared", true},
	    {"device_texture_open_nt_shared", true},
	    {"device_texture_get_shared_handle", true},
	    {"device_texture_wrap_obj", true},
	    {"device_texture_acquire_sync", true},
	    {"device_texture_release_sync", true},
	    {"device_texture_create_nv12", true},
	    {"device_texture_create_p010", true},
	    {"device_stagesurface_create_nv12", true},
	    {"device_stagesurface_create_p010", true},
	    {"device_register_loss_callbacks", true},
	    {"device_unregister_loss_callbacks", true},
	    {"device_get_projection", true},
	};
	return table;
}

std::string missing_line(const char *entry, const std::string &module)
{
	// Has to match the core's log text character for character, because the tests compare whole
	// lines. The module appears exactly as it was passed to gs_create, without the .so suffix.
	return std::string("Could not load function '") + entry + "' from module '" + module + "'";
}

/* ------------------------------------------------------------------------- */
/* Creation and binding */

TEST(GraphicsCreate, GoodBackendIsBoundInitialisedAndLeft)
{
	Backend backend("vek-test-backend");
	BackendLogCapture log;
	graphics_t *g = nullptr;

	ASSERT_EQ(gs_create(&g, backend.name().c_str(), 3), GS_SUCCESS);
	ASSERT_NE(g, nullptr);
	// Creation enters the new context to set up its buffers and blend state, but leaves it again
	// before returning, so the caller has to enter explicitly.
	EXPECT_EQ(gs_get_context(), nullptr);

	// The whole sequence is compared, so an extra, missing or reordered call fails. Buffer and
	// blend setup have to lie between the enter and leave calls. The four separate blend factors
	// arrive as source colour, destination colour, source alpha, destination alpha; 5 appears
	// twice because both destinations use GS_BLEND_INVSRCALPHA, as the field checks further down
	// confirm.
	EXPECT_EQ(backend.calls(),
		  (std::vector<std::string>{
		      "device_create adapter=3",
		      "device_enter_context",
		      "device_vertexbuffer_create num=512 points=1 normals=1 tangents=0 "
		      "colors=1 tex=1 width=2 flags=2",
		      "device_vertexbuffer_create num=4 points=1 normals=0 tangents=0 "
		      "colors=0 tex=1 width=2 flags=2",
		      "device_blend_function_separate 4 5 1 5",
		      "device_blend_op 0",
		      "device_leave_context",
		  }));

	/* Every pointer of the table is the back end's own symbol. */
	auto *slots = reinterpret_cast<void *const *>(&g->imports);
	// The import struct is read as a plain array of pointers, which works only while it holds
	// nothing else and has one slot per table entry. The assertion stops the test before a
	// mismatch could send the loop past the end.
	ASSERT_EQ(sizeof(g->imports) / sizeof(void *), entry_points().size());
	// The lookup goes through the back end's own handle, so a slot that was bound to a function of
	// the same name in another library would differ and fail.
	for (size_t i = 0; i < entry_points().size(); i++)
		EXPECT_EQ(slots[i], dlsym(backend.handle(), entry_points()[i].name))
		    << entry_points()[i].name;

	/* The front's own state after creation. */
	ASSERT_EQ(g->matrix_stack.num, 1u);
	EXPECT_EQ(g->matrix_top, 0u);
	matrix4 ident;
	matrix4_identity(&ident);
	// The bottom of the matrix stack is compared byte by byte with a fresh identity. The assertion
	// on num above has already made sure that element 0 exists.
	EXPECT_EQ(memcmp(&g->matrix_stack.array[0], &ident, sizeof(ident)), 0);
	// The front keeps its own copy of the blend state, and it must agree with what was sent to the
	// device during creation.
	EXPECT_TRUE(g->blend.enabled);
	EXPECT_EQ(g->blend.src_color, GS_BLEND_SRCALPHA);
	EXPECT_EQ(g->blend.dest_color, GS_BLEND_INVSRCALPHA);
	EXPECT_EQ(g->blend.src_alpha, GS_BLEND_ONE);
	EXPECT_EQ(g->blend.dest_alpha, GS_BLEND_INVSRCALPHA);
	EXPECT_EQ(g->blend.op, GS_BLEND_OP_ADD);
	EXPECT_EQ(entry_count(g), 0);
	EXPECT_FALSE(mutex_held(g));
	EXPECT_TRUE(log.at(LOG_ERROR).empty());

	// Forgets the creation calls, so that the next comparison sees the teardown alone.
	backend.reset();
	gs_destroy(g);
	// Teardown enters the context first, because the two vertex buffers have to be released while
	// the device is current and before it goes away. No leave call follows device_destroy, yet the
	// thread ends up with no current context.
	EXPECT_EQ(backend.calls(), (std::vector<std::string>{
				       "device_enter_context",
				       "gs_vertexbuffer_destroy",
				       "gs_vertexbuffer_destroy",
				       "device_destroy",
				   }));
	EXPECT_EQ(gs_get_context(), nullptr);
}

TEST(GraphicsCreate, MissingModuleGivesMinusTwo)
{
	// Both spellings are tried, the one from backend_name and the bare name, so each way of
	// locating a module has to end in the same error code without touching the output pointer.
	graphics_t *g = kUntouched;
	EXPECT_EQ(gs_create(&g, backend_name("vek-no-such-backend").c_str(), 0),
		  GS_ERROR_MODULE_NOT_FOUND);
	EXPECT_EQ(gs_create(&g, "vek-no-such-backend", 0), GS_ERROR_MODULE_NOT_FOUND);
	EXPECT_EQ(g, kUntouched);
}

TEST(GraphicsCreate, BareNameIsFoundBesideTheCoreLibrary)
{
	// The process id keeps the link name distinct when several test processes run at once against
	// the same directory.
	std::string name = "vek-test-backend-linked-" + std::to_string(getpid());
	std::string link = std::string(VEK_TEST_RUNDIR) + "/lib/" + name + ".so";
	ASSERT_EQ(symlink((backend_name("vek-test-backend") + ".so").c_str(), link.c_str()), 0);

	graphics_t *g = nullptr;
	// The result is kept instead of asserted at once, because a failed ASSERT returns from the
	// test and would leave the link behind. Once the library is loaded, removing the link does not
	// affect it.
	int result = gs_create(&g, name.c_str(), 0);
	unlink(link.c_str());

	ASSERT_EQ(result, GS_SUCCESS);
	gs_enter_context(g);
	// The name reported by the test back end shows that the bare name was resolved through the
	// link to that library.
	EXPECT_STREQ(gs_get_device_name(), "Test");
	gs_leave_context();
	gs_destroy(g);
}

TEST(GraphicsCreate, MissingRequiredEntryPointIsRefused)
{
	// Only the name is used here. A handle opened by the test itself would keep the library loaded
	// and make the module_loaded check at the end fail.
	std::string name = backend_name("vek-test-backend-no-hdr");
	BackendLogCapture log;
	graphics_t *g = kUntouched;

	EXPECT_EQ(gs_create(&g, name.c_str(), 0), GS_ERROR_FAIL);
	EXPECT_EQ(g, kUntouched);
	EXPECT_EQ(log.at(LOG_ERROR),
		  (std::vector<std::string>{missing_line("device_is_monitor_hdr", name)}));
	/* Refused as a whole: the library is closed again. */
	EXPECT_FALSE(module_loaded(name));
}

TEST(GraphicsCreate, EveryMissingRequiredNameIsLoggedInTableOrder)
{
	// This back end lacks two required symbols that lie far apart in the table. Both must be
	// logged, so binding has to carry on after the first failure and refuse the module only at the
	// end.
	std::string name = backend_name("vek-test-backend-no-two");
	BackendLogCapture log;
	graphics_t *g = kUntouched;

	EXPECT_EQ(gs_create(&g, name.c_str(), 0), GS_ERROR_FAIL);
	EXPECT_EQ(g, kUntouched);
	EXPECT_EQ(log.at(LOG_ERROR), (std::vector<std::string>{
					 missing_line("device_get_width", name),
					 missing_line("gs_shader_set_default", name),
				     }));
}

TEST(GraphicsCreate, RequiredSetIsExactlyTheTable)
{
	// With a back end that exports none of the entry points, the log lists the required names in
	// full. Comparing it with the table catches a name that is required on one side and optional
	// on the other.
	std::string name = backend_name("vek-test-backend-empty");
	BackendLogCapture log;
	graphics_t *g = kUntouched;

	EXPECT_EQ(gs_create(&g, name.c_str(), 0), GS_ERROR_FAIL);
	EXPECT_EQ(g, kUntouched);

	// Builds the expected log from the table itself, skipping the optional entries, whose absence
	// must stay silent.
	std::vector<std::string> expected;
	size_t optional = 0;
	for (const auto &entry : entry_points()) {
		if (entry.optional)
			optional++;
		else
			expected.push_back(missing_line(entry.name, name));
	}
	// The literal counts pin the table: 142 required and 28 optional make 170 entries. Without
	// them, a change made alike in the table and the core would pass unnoticed.
	EXPECT_EQ(expected.size(), 142u);
	EXPECT_EQ(optional, 28u);
	EXPECT_EQ(log.at(LOG_ERROR), expected);
}

TEST(GraphicsCreate, OptionalEntryPointsMayBeAbsent)
{
	Backend backend("vek-test-backend-required");
	BackendLogCapture log;
	graphics_t *g = nullptr;

	ASSERT_EQ(gs_create(&g, backend.name().c_str(), 0), GS_SUCCESS);
	EXPECT_TRUE(log.at(LOG_ERROR).empty());

	/* Absent means null, even where the core exports a front function of
	 * the same name that the back end's own dependencies would offer. */
	auto *slots = reinterpret_cast<void *const *>(&g->imports);
	// The comparison works both ways: an optional slot has to be null and a required one has to be
	// filled.
	for (size_t i = 0; i < entry_points().size(); i++)
		EXPECT_EQ(slots[i] == nullptr, entry_points()[i].optional)
		    << entry_points()[i].name;

	// The reset comes after entering, so device_enter_context is already dropped and the check for
	// no calls at the end covers only the front's fallbacks.
	gs_enter_context(g);
	backend.reset();
	EXPECT_FALSE(gs_nv12_available());
	EXPECT_FALSE(gs_p010_available());
	EXPECT_EQ(gs_get_adapter_count(), 0u);

	std::vector<std::pair<std::string, uint32_t>> adapters;
	// Without an enumeration entry point the front reports one adapter of its own, "Default" with
	// id 0. The lambda captures nothing so that it converts to a plain function pointer; the list
	// travels through param instead.
	gs_enum_adapters(
	    [](void *param, const char *name, uint32_t id) {
		    static_cast<decltype(adapters) *>(param)->emplace_back(name, id);
		    return true;
	    },
	    &adapters);
	EXPECT_EQ(adapters, (decltype(adapters){{"Default", 0}}));

	gs_device_loss loss = {};
	// With the entry points absent, registering and unregistering do nothing, and even a null
	// argument is accepted by the unregister call.
	gs_register_loss_callbacks(&loss);
	gs_unregister_loss_callbacks(nullptr);
	EXPECT_TRUE(backend.calls().empty());

	gs_leave_context();
	gs_destroy(g);
}

TEST(GraphicsCreate, DeviceCreateCodePassesThrough)
{
	Backend backend("vek-test-backend");
	// Has to be set before gs_create, which reads the code from device_create and hands it on
	// unchanged rather than turning it into GS_ERROR_FAIL.
	backend.set_create_result(GS_ERROR_NOT_SUPPORTED);
	graphics_t *g = kUntouched;

	EXPECT_EQ(gs_create(&g, backend.name().c_str(), 1), GS_ERROR_NOT_SUPPORTED);
	EXPECT_EQ(g, kUntouched);
	/* No device was made, so none is destroyed. */
	EXPECT_EQ(backend.calls(), (std::vector<std::string>{"device_create adapter=1"}));
}

TEST(GraphicsCreate, FailedBufferCreationFailsAndTearsDown)
{
	Backend backend("vek-test-backend");
	// Lets the first vertex buffer succeed and the second one fail, which leaves the object half
	// built when creation gives up.
	backend.fail_vertexbuffer(2);
	graphics_t *g = kUntouched;

	EXPECT_EQ(gs_create(&g, backend.name().c_str(), 0), GS_ERROR_FAIL);
	EXPECT_EQ(g, kUntouched);

	auto calls = backend.calls();
	// Guards the indexing below. The calls at 2 and 3 are not compared; in the normal order that
	// is where the two buffer creations fall.
	ASSERT_EQ(calls.size(), 8u);
	EXPECT_EQ(calls[0], "device_create adapter=0");
	EXPECT_EQ(calls[1], "device_enter_context");
	// The context is left after the failure, then entered again by the teardown. Only one buffer
	// is destroyed, since the second was not made, and the device goes last.
	EXPECT_EQ(calls[4], "device_leave_context");
	EXPECT_EQ(calls[5], "device_enter_context");
	EXPECT_EQ(calls[6], "gs_vertexbuffer_destroy");
	EXPECT_EQ(calls[7], "device_destroy");
}

TEST(GraphicsCreate, NullArgumentsAreRefused)
{
	BackendLogCapture log;
	graphics_t *g = kUntouched;
	EXPECT_EQ(gs_create(nullptr, backend_name("vek-test-backend").c_str(), 0), GS_ERROR_FAIL);
	EXPECT_EQ(gs_create(&g, nullptr, 0), GS_ERROR_FAIL);
	EXPECT_EQ(g, kUntouched);
	// Destroying null is harmless apart from a log line, which is why three messages are expected
	// below and not two.
	gs_destroy(nullptr);

	EXPECT_EQ(log.at(LOG_DEBUG), (std::vector<std::string>{
					 "gs_create: Null 'graphics' parameter",
					 "gs_create: Null 'module' parameter",
					 "gs_destroy: Null 'graphics' parameter",
				     }));
}

/* ------------------------------------------------------------------------- */
/* Entering and leaving */

class GraphicsContext : public testing::Test
{
      protected:
	void SetUp() override
	{
		// If this fails, the test body is skipped but TearDown still runs, with g left at null.
		ASSERT_EQ(gs_create(&g, backend.name().c_str(), 0), GS_SUCCESS);
		// Drops the calls made during creation, so each test starts from an empty record.
		backend.reset();
	}

	void TearDown() override
	{
		// A test that destroys the object itself sets g to null to avoid a second destroy here.
		if (g)
			gs_destroy(g);
	}

	// As a member it lives until after TearDown, so the recorder is still there when gs_destroy
	// calls into the back end.
	Backend backend{"vek-test-backend"};
	graphics_t *g = nullptr;
};

TEST_F(GraphicsContext, ReentryIsCountedAndOnlyTheOutermostPairReachesTheDevice)
{
	// The count goes 1, 2, 1, 0 over the two pairs. The device hears of the step from 0 to 1 and
	// of the step from 1 to 0, and the mutex is held between those two.
	gs_enter_context(g);
	gs_enter_context(g);
	EXPECT_EQ(gs_get_context(), g);
	EXPECT_EQ(entry_count(g), 2);
	EXPECT_TRUE(mutex_held(g));

	gs_leave_context();
	EXPECT_EQ(gs_get_context(), g);
	EXPECT_EQ(entry_count(g), 1);
	EXPECT_TRUE(mutex_held(g));
	EXPECT_EQ(backend.calls(), (std::vector<std::string>{"device_enter_context"}));

	gs_leave_context();
	EXPECT_EQ(gs_get_context(), nullptr);
	EXPECT_EQ(entry_count(g), 0);
	EXPECT_FALSE(mutex_held(g));
	EXPECT_EQ(backend.calls(),
		  (std::vector<std::string>{"device_enter_context", "device_leave_context"}));
}

TEST_F(GraphicsContext, EnteringAnotherObjectLeavesTheFirstCompletely)
{
	graphics_t *other = nullptr;
	ASSERT_EQ(gs_create(&other, backend.name().c_str(), 0), GS_SUCCESS);

	// Three levels are opened so that the switch has to undo all of them at once. Undoing just one
	// would leave g with a count of 2 and its mutex locked.
	gs_enter_context(g);
	gs_enter_context(g);
	gs_enter_context(g);
	gs_enter_context(other);

	EXPECT_EQ(gs_get_context(), other);
	EXPECT_EQ(entry_count(g), 0);
	EXPECT_FALSE(mutex_held(g));
	EXPECT_EQ(entry_count(other), 1);
	EXPECT_TRUE(mutex_held(other));

	// One leave is enough for the second object, whose count is 1. The first object does not
	// become current again.
	gs_leave_context();
	EXPECT_EQ(gs_get_context(), nullptr);
	gs_destroy(other);
}

/* Returns once the thread sleeps in the kernel: blocked, here on the
 * graphics mutex. */
static void wait_until_sleeping(pid_t tid)
{
	// The line has the form "123 (name) S ...", with the state letter two characters after the
	// closing parenthesis.
	const std::string stat = "/proc/self/task/" + std::to_string(tid) + "/stat";
	// There is no time limit, so call this only for a thread that is bound to block. An unreadable
	// file gives an empty line and just leads to another try.
	for (;;) {
		std::ifstream f(stat);
		std::string line;
		std::getline(f, line);
		// Searches from the right, because the thread name may itself contain spaces or
		// parentheses and the last one closes it.
		size_t paren = line.rfind(')');
		if (paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'S')
			return;
		std::this_thread::yield();
	}
}

TEST_F(GraphicsContext, SecondThreadWaitsUntilTheHolderLeavesCompletely)
{
	// Zero stands for not started yet, as no running thread has that id.
	std::atomic<pid_t> other_tid{0};
	std::atomic<bool> entered{false};

	gs_enter_context(g);
	gs_enter_context(g);

	std::thread other([&] {
		// Published before the blocking call, so the main thread knows which thread to watch while
		// it waits for the mutex.
		other_tid = gettid();
		gs_enter_context(g);
		// Set only after gs_enter_context has returned, so a true value proves that the thread got
		// in.
		entered = true;
		EXPECT_EQ(gs_get_context(), g);
		gs_leave_context();
	});

	while (!other_tid)
		std::this_thread::yield();
	wait_until_sleeping(other_tid);
	EXPECT_FALSE(entered);

	/* one level left: the other thread stays blocked */
	gs_leave_context();
	wait_until_sleeping(other_tid);
	EXPECT_FALSE(entered);

	// The second leave brings the count to 0 and frees the mutex. The join then waits for the
	// other thread to enter and leave, which makes the final checks free of timing.
	gs_leave_context();
	other.join();
	EXPECT_TRUE(entered);
	EXPECT_EQ(gs_get_context(), nullptr);
}

TEST_F(GraphicsContext, DestroyWhileEnteredOnThisThread)
{
	gs_enter_context(g);
	gs_enter_context(g);
	gs_destroy(g);
	// Keeps TearDown from destroying the object again.
	g = nullptr;

	EXPECT_EQ(gs_get_context(), nullptr);
	// Two enters produced one device call, and destroying unwinds both levels with one
	// device_leave_context. The teardown then enters once more on its own, just as it does when
	// the object was not current.
	EXPECT_EQ(backend.calls(), (std::vector<std::string>{
				       "device_enter_context",
				       "device_leave_context",
				       "device_enter_context",
				       "gs_vertexbuffer_destroy",
				       "gs_vertexbuffer_destroy",
				       "device_destroy",
				   }));
}

TEST_F(GraphicsContext, DeviceCallsPassThrough)
{
	gs_enter_context(g);
	backend.reset();

	EXPECT_STREQ(gs_get_device_name(), "Test");
	EXPECT_EQ(gs_get_device_type(), GS_DEVICE_OPENGL);
	EXPECT_EQ(gs_get_device_obj(), static_cast<void *>(g->device));
	EXPECT_EQ(gs_get_adapter_count(), 2u);
	EXPECT_TRUE(gs_nv12_available());
	EXPECT_TRUE(gs_p010_available());
	EXPECT_TRUE(gs_gdi_texture_available());
	EXPECT_TRUE(gs_shared_texture_available());
	// The test back end answers true for a non-null monitor and false for null. Both calls appear
	// in the record below, so the front hands null on and does not answer by itself.
	EXPECT_TRUE(gs_is_monitor_hdr(reinterpret_cast<void *>(1)));
	EXPECT_FALSE(gs_is_monitor_hdr(nullptr));
	EXPECT_EQ(gs_get_color_space(), GS_CS_709_SCRGB);
	EXPECT_TRUE(gs_is_present_ready());
	// These two are answered by the front alone and leave no entry in the list of calls below.
	EXPECT_EQ(gs_get_effect(), nullptr);
	EXPECT_EQ(gs_get_input(), nullptr);

	gs_begin_frame();
	gs_begin_scene();
	gs_end_scene();
	gs_present();
	gs_flush();
	gs_update_color_space();
	gs_device_loss loss = {};
	gs_register_loss_callbacks(&loss);
	gs_unregister_loss_callbacks(&loss);

	EXPECT_EQ(backend.calls(), (std::vector<std::string>{
				       "device_get_name",
				       "device_get_type",
				       "device_get_device_obj",
				       "gs_get_adapter_count",
				       "device_nv12_available",
				       "device_p010_available",
				       "device_gdi_texture_available",
				       "device_shared_texture_available",
				       "device_is_monitor_hdr",
				       "device_is_monitor_hdr",
				       "device_get_color_space",
				       "device_is_present_ready",
				       "device_begin_frame",
				       "device_begin_scene",
				       "device_end_scene",
				       "device_present",
				       "device_flush",
				       "device_update_color_space",
				       "device_register_loss_callbacks",
				       "device_unregister_loss_callbacks",
				   }));

	/* The linear-sRGB flag is kept by the front alone. */
	EXPECT_FALSE(gs_get_linear_srgb());
	// The setter returns the previous value: setting true gives back false, and the later call
	// that sets false gives back true.
	EXPECT_FALSE(gs_set_linear_srgb(true));
	EXPECT_TRUE(gs_get_linear_srgb());
	EXPECT_TRUE(gs_set_linear_srgb(false));
	EXPECT_FALSE(gs_get_linear_srgb());

	gs_leave_context();
}

TEST_F(GraphicsContext, AdapterEnumeration)
{
	using List = std::vector<std::pair<std::string, uint32_t>>;
	// The return value controls the enumeration: true asks for the next adapter, while false, as
	// in the second callback, ends it after the first.
	auto collect = [](void *param, const char *name, uint32_t id) {
		static_cast<List *>(param)->emplace_back(name, id);
		return true;
	};
	auto first_only = [](void *param, const char *name, uint32_t id) {
		static_cast<List *>(param)->emplace_back(name, id);
		return false;
	};

	gs_enter_context(g);

	List adapters;
	gs_enum_adapters(collect, &adapters);
	EXPECT_EQ(adapters, (List{{"Test Adapter A", 0}, {"Test Adapter B", 1}}));

	adapters.clear();
	gs_enum_adapters(first_only, &adapters);
	EXPECT_EQ(adapters, (List{{"Test Adapter A", 0}}));

	/* A back end that reports it did not enumerate still yields one. */
	backend.set_enum_result(false);
	adapters.clear();
	gs_enum_adapters(collect, &adapters);
	// The two adapters already reported stay in the list and the default entry is added after
	// them, so the fallback depends on the back end's return value and not on whether the callback
	// ran.
	EXPECT_EQ(adapters, (List{{"Test Adapter A", 0}, {"Test Adapter B", 1}, {"Default", 0}}));

	BackendLogCapture log;
	gs_enum_adapters(nullptr, nullptr);
	EXPECT_EQ(log.at(LOG_DEBUG),
		  (std::vector<std::string>{"gs_enum_adapters: Null 'callback' parameter"}));

	gs_leave_context();
}

TEST_F(GraphicsContext, DebugMarkers)
{
	// These fractions are exact in binary, so they print as the short text expected below with no
	// rounding digits.
	const float color[4] = {0.25f, 0.5f, 0.75f, 1.0f};
	std::string long_name(100, 'm');

	gs_enter_context(g);
	backend.reset();

	gs_debug_marker_begin(color, "scene");
	gs_debug_marker_begin(color, nullptr);
	// The formatted text would be 100 letters plus "-7", or 102 characters. The back end receives
	// only the first 63, so the suffix is lost.
	gs_debug_marker_begin_format(color, "%s-%d", long_name.c_str(), 7);
	gs_debug_marker_begin_format(color, nullptr);
	gs_debug_marker_end();

	const std::string tail = " 0.25 0.5 0.75 1";
	EXPECT_EQ(backend.calls(),
		  (std::vector<std::string>{
		      "device_debug_marker_begin 'scene'" + tail,
		      "device_debug_marker_begin '(null)'" + tail,
		      "device_debug_marker_begin '" + std::string(63, 'm') + "'" + tail,
		      "device_debug_marker_begin '(null)'" + tail,
		      "device_debug_marker_end",
		  }));

	BackendLogCapture log;
	gs_debug_marker_begin(nullptr, "no colour");
	EXPECT_EQ(log.at(LOG_DEBUG),
		  (std::vector<std::string>{"gs_debug_marker_begin: Null 'color' parameter"}));

	gs_leave_context();
}

/* ------------------------------------------------------------------------- */
/* Outside a context */

TEST(GraphicsOutsideContext, CallsAreRefusedUnderTheirOwnName)
{
	const float color[4] = {1, 1, 1, 1};
	gs_device_loss loss = {};
	// Each case pairs the name expected for the refusal with a call that returns true when the
	// fallback value is right. Functions returning void use the comma operator to yield true.
	const std::vector<OutsideCase> cases = {
	    {"gs_leave_context", [] { return gs_leave_context(), true; }},
	    {"gs_get_device_name", [] { return gs_get_device_name() == nullptr; }},
	    {"gs_get_device_type", [] { return gs_get_device_type() == -1; }},
	    {"gs_get_device_obj", [] { return gs_get_device_obj() == nullptr; }},
	    {"gs_enum_adapters",
	     [] {
		     // Inside a context an enumeration falls back to a default adapter; here the callback
		     // must not run at all, so the flag has to stay false.
		     bool called = false;
		     gs_enum_adapters([](void *p, const char *,
					 uint32_t) { return *static_cast<bool *>(p) = true; },
				      &called);
		     return !called;
	     }},
	    {"gs_get_adapter_count", [] { return gs_get_adapter_count() == 0; }},
	    {"gs_get_effect", [] { return gs_get_effect() == nullptr; }},
	    {"gs_begin_frame", [] { return gs_begin_frame(), true; }},
	    {"gs_begin_scene", [] { return gs_begin_scene(), true; }},
	    {"gs_end_scene", [] { return gs_end_scene(), true; }},
	    {"gs_present", [] { return gs_present(), true; }},
	    {"gs_flush", [] { return gs_flush(), true; }},
	    {"gs_is_present_ready", [] { return !gs_is_present_ready(); }},
	    {"gs_get_color_space", [] { return gs_get_color_space() == GS_CS_SRGB; }},
	    {"gs_update_color_space", [] { return gs_update_color_space(), true; }},
	    {"gs_is_monitor_hdr", [] { return !gs_is_monitor_hdr(nullptr); }},
	    {"gs_set_linear_srgb", [] { return !gs_set_linear_srgb(true); }},
	    {"gs_get_linear_srgb", [] { return !gs_get_linear_srgb(); }},
	    {"gs_nv12_available", [] { return !gs_nv12_available(); }},
	    {"gs_p010_available", [] { return !gs_p010_available(); }},
	    {"gs_gdi_texture_available", [] { return !gs_gdi_texture_available(); }},
	    {"gs_shared_texture_available", [] { return !gs_shared_texture_available(); }},
	    {"gs_register_loss_callbacks", [&] { return gs_register_loss_callbacks(&loss), true; }},
	    {"gs_unregister_loss_callbacks",
	     [] { return gs_unregister_loss_callbacks(nullptr), true; }},
	    {"gs_debug_marker_begin", [&] { return gs_debug_marker_begin(color, "x"), true; }},
	    /* The formatting form reports under the name it forwards to. */
	    {"gs_debug_marker_begin",
	     [&] { return gs_debug_marker_begin_format(color, "%d", 1), true; }},
	    {"gs_debug_marker_end", [] { return gs_debug_marker_end(), true; }},
	};

	// If a context were still current, the cases would reach a device instead of being refused, so
	// the test stops here in that event.
	ASSERT_EQ(gs_get_context(), nullptr);
	expect_refused_outside_context(cases);

	/* These two never log. */
	BackendLogCapture log;
	EXPECT_EQ(gs_get_context(), nullptr);
	EXPECT_EQ(gs_get_input(), nullptr);
	// The one call here that does log. Exactly one captured line therefore also proves that the
	// two getters before it were silent.
	gs_enter_context(nullptr);
	EXPECT_EQ(log.at(LOG_DEBUG),
		  (std::vector<std::string>{"gs_enter_context: Null 'graphics' parameter"}));
}

} // namespace
