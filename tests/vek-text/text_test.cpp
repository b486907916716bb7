/*
 * Builds the fixture for tests that draw text sources and inspect the pixels. SetUp points
 * fontconfig at a generated file before the core starts, then loads the text module on top of the
 * running core. From there text() makes a source and ticks it, texture() draws it at its own size,
 * and ink_of() reduces the pixels to a bounding box. inject_failure() reaches the loaded module by
 * symbol name.
 */
#include "text_test.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace text_test
{

namespace
{

/* fontconfig reads its file once per process: one file for every case. */
void use_test_fonts()
{
	static const bool done = [] {
		const fs::path dir = fs::path(VEK_TEST_BINARY_DIR) / "tests" / "vek-text-fonts";
		fs::create_directories(dir);
		/* cases run in processes side by side: each writes its own copy
		 * and renames it over the shared name, so none reads half a file */
		const fs::path conf = dir / "fonts.conf";
		const fs::path mine = dir / ("fonts.conf." + std::to_string(getpid()));
		std::ofstream out(mine);
		out << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
		       "<fontconfig>\n"
		       "  <dir>/usr/share/fonts/truetype/dejavu</dir>\n"
		       "  <cachedir>"
		    << (dir / "cache").string()
		    << "</cachedir>\n"
		       "  <alias><family>Arial</family><prefer><family>DejaVu Sans</family>"
		       "</prefer></alias>\n"
		       "</fontconfig>\n";
		// Closing flushes the text, so the rename publishes a complete file.
		out.close();
		fs::rename(mine, conf);
		setenv("FONTCONFIG_FILE", conf.c_str(), 1);
		return true;
	}();
	(void)done;
}

using namespace picture_test;

} // namespace

Ink ink_of(const Pixels &p)
{
	Ink ink;
	for (uint32_t y = 0; y < p.height; y++)
		for (uint32_t x = 0; x < p.width; x++) {
			if (p.at(x, y).a == 0)
				continue;
			// The first inked pixel has to set all four bounds, or x0 and y0 would stay at 0.
			// Pixels (5,1) and then (3,2) give x 3 to 5, y 1 to 2.
			if (ink.empty) {
				ink = {false, x, y, x, y};
				continue;
			}
			ink.x0 = std::min(ink.x0, x);
			ink.x1 = std::max(ink.x1, x);
			ink.y0 = std::min(ink.y0, y);
			ink.y1 = std::max(ink.y1, y);
		}
	return ink;
}

void TextCore::SetUp()
{
	use_test_fonts();
	PictureCore::SetUp();
	// A fatal failure in the base SetUp only returns from that function, so it is checked here
	// before a module is opened.
	if (HasFatalFailure())
		return;
	const std::string rundir = VEK_TEST_RUNDIR;
	vek_module_t *module = nullptr;
	ASSERT_EQ(vek_open_module(&module, (rundir + "/vek-plugins/vek-text.so").c_str(),
				  (rundir + "/data/vek-plugins/vek-text").c_str()),
		  MODULE_OPEN_SUCCESS);
	ASSERT_TRUE(vek_init_module(module));
}

void TextCore::TearDown()
{
	inject_failure("", 0);
	PictureCore::TearDown();
}

vek_source_t *TextCore::text(const std::string &json, const char *id)
{
	vek_source_t *source = create(id, "words", json.c_str());
	if (source)
		tick(source, 0.0f);
	return source;
}

Pixels TextCore::texture(vek_source_t *source)
{
	return render_with(vek_source_get_width(source), vek_source_get_height(source), [source] {
		gs_enable_blending(false);
		vek_source_video_render(source);
	});
}

void TextCore::inject_failure(const char *call, int status)
{
	const std::string path = std::string(VEK_TEST_RUNDIR) + "/vek-plugins/vek-text.so";
	// RTLD_NOLOAD gives a handle only when the module is already in the process, so this cannot
	// load it by itself. The handle counts as a reference, which dlclose drops again.
	void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
	if (!handle)
		return;
	auto fn = (void (*)(const char *, int))dlsym(handle, "vek_text_inject_failure");
	if (fn)
		fn(call, status);
	dlclose(handle);
}

} // namespace text_test
