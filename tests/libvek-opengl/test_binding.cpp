#include "gl_fixture.hpp"

#include <graphics/graphics-internal.h>

#include <dlfcn.h>

#include <set>
#include <string>

/* Entry points of the shader and pipeline-state layer, which comes on its
 * own; everything else of the table must be there already. */
static const std::set<std::string> pending_entry_points = {
    "device_vertexshader_create",
    "device_pixelshader_create",
    "device_samplerstate_create",
    "device_timer_create",
    "device_timer_range_create",
    "device_load_samplerstate",
    "device_enable_framebuffer_srgb",
    "device_framebuffer_srgb_enabled",
    "device_set_cull_mode",
    "device_get_cull_mode",
    "device_enable_blending",
    "device_enable_depth_test",
    "device_enable_stencil_test",
    "device_enable_stencil_write",
    "device_enable_color",
    "device_blend_function",
    "device_blend_function_separate",
    "device_blend_op",
    "device_depth_function",
    "device_stencil_function",
    "device_stencil_op",
    "gs_samplerstate_destroy",
    "gs_timer_destroy",
    "gs_timer_begin",
    "gs_timer_end",
    "gs_timer_get_data",
    "gs_timer_range_destroy",
    "gs_timer_range_begin",
    "gs_timer_range_end",
    "gs_timer_range_get_data",
    "gs_shader_destroy",
    "gs_shader_get_num_params",
    "gs_shader_get_param_by_idx",
    "gs_shader_get_param_by_name",
    "gs_shader_get_viewproj_matrix",
    "gs_shader_get_world_matrix",
    "gs_shader_get_param_info",
    "gs_shader_set_bool",
    "gs_shader_set_float",
    "gs_shader_set_int",
    "gs_shader_set_matrix3",
    "gs_shader_set_vec2",
    "gs_shader_set_vec3",
    "gs_shader_set_vec4",
    "gs_shader_set_texture",
    "gs_shader_set_val",
    "gs_shader_set_default",
    "gs_shader_set_next_sampler",
    "device_debug_marker_begin",
    "device_debug_marker_end",
};

struct entry {
	const char *name;
	bool required;
};

#define REQUIRED_ENTRY(name) {#name, true},
#define OPTIONAL_ENTRY(name) {#name, false},
static const entry table[] = {GS_BACKEND_IMPORTS(REQUIRED_ENTRY, OPTIONAL_ENTRY)};
#undef REQUIRED_ENTRY
#undef OPTIONAL_ENTRY

TEST(GlBinding, ExportsTheTableOfThisBackEnd)
{
	void *module = dlopen(VEK_TEST_RUNDIR "/lib/libvek-opengl.so", RTLD_NOW | RTLD_LOCAL);
	ASSERT_NE(module, nullptr) << dlerror();

	/* Only the library's own definitions count: a look-up through the
	 * handle also finds what its dependencies (the core) define. */
	auto defined_here = [&](const char *name) {
		void *sym = dlsym(module, name);
		Dl_info info = {};
		return sym && dladdr(sym, &info) && info.dli_fname &&
		       std::string(info.dli_fname).find("libvek-opengl.so") != std::string::npos;
	};

	std::set<std::string> missing_required;
	for (const entry &e : table) {
		bool present = defined_here(e.name);
		if (e.required && !present)
			missing_required.insert(e.name);
		/* Of the optional ones only the rectangle query is ours. */
		if (!e.required) {
			EXPECT_EQ(present, std::string(e.name) == "gs_texture_is_rect") << e.name;
		}
	}
	for (const std::string &name : missing_required)
		EXPECT_EQ(pending_entry_points.count(name), 1u) << name << " is not exported";

	/* Exported beside the table. */
	EXPECT_TRUE(defined_here("device_load_texture_srgb"));
	dlclose(module);
}

TEST(GlBinding, GsCreateBindsTheBackEnd)
{
	unsetenv("DISPLAY");
	LogCapture log;
	graphics_t *graphics = nullptr;
	int result = gs_create(&graphics, "libvek-opengl", 0);

	/* Every entry point the core could not bind is one still to come. */
	std::set<std::string> missing;
	const std::string prefix = "100:Could not load function '";
	for (size_t pos = log.lines.find(prefix); pos != std::string::npos;
	     pos = log.lines.find(prefix, pos + 1)) {
		size_t start = pos + prefix.size();
		missing.insert(log.lines.substr(start, log.lines.find('\'', start) - start));
	}
	for (const std::string &name : missing)
		EXPECT_EQ(pending_entry_points.count(name), 1u) << name;

	if (missing.empty()) {
		ASSERT_EQ(result, GS_SUCCESS);
		gs_enter_context(graphics);
		EXPECT_STREQ(gs_get_device_name(), "OpenGL");
		EXPECT_EQ(gs_get_device_type(), GS_DEVICE_OPENGL);
		gs_leave_context();
		gs_destroy(graphics);
	} else {
		EXPECT_EQ(result, GS_ERROR_FAIL);
		EXPECT_EQ(graphics, nullptr);
	}
}
