#include "backend_fixture.hpp"

#include <graphics/graphics-internal.h>

#include <dlfcn.h>

#include <set>
#include <string>

/* Each back end's library exports the core's table, and the core binds it by
 * name. */

namespace
{

struct entry {
	const char *name;
	bool required;
};

#define REQUIRED_ENTRY(name) {#name, true},
#define OPTIONAL_ENTRY(name) {#name, false},
const entry table[] = {GS_BACKEND_IMPORTS(REQUIRED_ENTRY, OPTIONAL_ENTRY)};
#undef REQUIRED_ENTRY
#undef OPTIONAL_ENTRY

class GlBinding : public ::testing::TestWithParam<const char *>
{
};

TEST_P(GlBinding, ExportsTheTableOfThisBackEnd)
{
	const std::string lib = std::string(GetParam()) + ".so";
	const bool opengl = std::string(GetParam()) == "libvek-opengl";
	void *module = dlopen((VEK_TEST_RUNDIR "/lib/" + lib).c_str(), RTLD_NOW | RTLD_LOCAL);
	ASSERT_NE(module, nullptr) << dlerror();

	/* Only the library's own definitions count: a look-up through the
	 * handle also finds what its dependencies (the core) define. */
	auto defined_here = [&](const char *name) {
		void *sym = dlsym(module, name);
		Dl_info info = {};
		return sym && dladdr(sym, &info) && info.dli_fname &&
		       std::string(info.dli_fname).find(lib) != std::string::npos;
	};

	for (const entry &e : table) {
		bool present = defined_here(e.name);
		/* Of the optional ones OpenGL has only the rectangle, software
		 * renderer and projection queries; Direct3D 11 all but the
		 * first two. */
		const std::string name = e.name;
		if (e.required)
			EXPECT_TRUE(present) << e.name << " is not exported";
		else if (opengl)
			EXPECT_EQ(present, name == "gs_texture_is_rect" ||
						   name == "device_is_software" ||
						   name == "device_get_projection")
			    << e.name;
		else
			EXPECT_EQ(present,
				  name != "gs_texture_is_rect" && name != "device_is_software")
			    << e.name;
	}

	/* Exported beside the table. */
	EXPECT_TRUE(defined_here("device_load_texture_srgb"));
	dlclose(module);
}

TEST_P(GlBinding, GsCreateBindsTheBackEnd)
{
	const bool opengl = std::string(GetParam()) == "libvek-opengl";
	unsetenv("DISPLAY");
	LogCapture log;
	graphics_t *graphics = nullptr;
	int result = gs_create(&graphics, GetParam(), 0);

	EXPECT_EQ(log.lines.find("Could not load function"), std::string::npos) << log.lines;
	ASSERT_EQ(result, GS_SUCCESS);
	gs_enter_context(graphics);
	EXPECT_STREQ(gs_get_device_name(), opengl ? "OpenGL" : "Direct3D 11");
	EXPECT_EQ(gs_get_device_type(), opengl ? GS_DEVICE_OPENGL : GS_DEVICE_DIRECT3D_11);
	gs_leave_context();
	gs_destroy(graphics);
}

} // namespace

VEK_ON_BOTH_BACK_ENDS(GlBinding);
