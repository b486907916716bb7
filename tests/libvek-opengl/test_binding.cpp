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
    "gs_shader_destroy",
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
