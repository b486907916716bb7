/* Test switches live in the tests' builds alone: no library or module of the
 * runnable tree exports one or names a variable that turns one on. */

#include "../support/tool_output.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

/* Exported functions and globals that only tests may call or set; a name
 * ending in "_" stands for every name it begins. */
const char *const test_exports[] = {
    "vek_video_keep_gpu_conversion_on_software",
    "source_fail_next_init",
    "core_set_clock",
    "core_set_event_wait",
    "os_set_filename_clock",
    "os_set_resolver",
    "audio_monitor_set_device",
    "ft_text_set_clock",
    "nvenc_drm_dir",
    "d3d11gl_test_",
    /* the hooks the shipped files reach weakly, never define */
    "vek_test_switches",
    "vek_test_card_driver",
};

/* Environment variables that once turned test switches on. */
const char *const test_variables[] = {"D3D11GL_TEST_ADAPTERS", "VEK_SDIX_DRIVER", "VEK_NTV_DRIVER"};

/* The names the file defines in its dynamic symbol table. */
std::vector<std::string> defined_exports(const fs::path &file)
{
	std::vector<std::string> names;
	std::istringstream in(tool_output("nm -D --defined-only '" + file.string() + "'"));
	for (std::string line; std::getline(in, line);) {
		const size_t space = line.rfind(' ');
		if (space != std::string::npos)
			names.push_back(line.substr(space + 1));
	}
	return names;
}

std::vector<std::string> test_exports_of(const fs::path &file)
{
	std::vector<std::string> found;
	for (const std::string &name : defined_exports(file))
		for (const std::string test : test_exports)
			if (test.back() == '_' ? name.rfind(test, 0) == 0 : name == test)
				found.push_back(name);
	return found;
}

/* The runnable tree's libraries but the simulated card drivers, which only
 * tests open, its modules and the front-end modules. */
std::vector<fs::path> shipped_files()
{
	std::vector<std::string> folders = {VEK_TEST_RUNDIR "/lib", VEK_TEST_RUNDIR "/vek-plugins"};
	std::istringstream frontend(FRONTEND_MODULE_DIRS);
	for (std::string folder; std::getline(frontend, folder, ':');)
		folders.push_back(folder);
	std::vector<fs::path> files;
	for (const std::string &folder : folders)
		for (const auto &entry : fs::directory_iterator(folder)) {
			const std::string name = entry.path().filename().string();
			if (entry.path().extension() == ".so" &&
			    name.find("-sim") == std::string::npos)
				files.push_back(entry.path());
		}
	return files;
}

} // namespace

TEST(ShippedFiles, CarryNoTestSwitch)
{
	const std::vector<fs::path> files = shipped_files();
	size_t seen = 0;
	for (const std::string name :
	     {"libvek.so", "libvek-opengl.so", "libvek-d3d11.so", "libvek-d3d11-gl.so",
	      "vek-ffmpeg.so", "ft-text.so", "sdix.so", "ntv.so"})
		for (const fs::path &file : files)
			seen += file.filename() == name;
	EXPECT_EQ(seen, 8u);

	for (const fs::path &file : files) {
		SCOPED_TRACE(file.string());
		ASSERT_FALSE(defined_exports(file).empty());
		EXPECT_EQ(test_exports_of(file), std::vector<std::string>{});
		const std::string texts = tool_output("strings -a '" + file.string() + "'");
		ASSERT_FALSE(texts.empty());
		for (const char *variable : test_variables)
			EXPECT_EQ(texts.find(variable), std::string::npos) << variable;
	}
}

/* The same check finds the switches where tests have them. */
TEST(ShippedFiles, TheTestsBuildsCarryTheirSwitches)
{
	EXPECT_EQ(test_exports_of(VEK_TEST_BINARY_DIR "/tests/vek-plugins/ft-text.so"),
		  std::vector<std::string>{"ft_text_set_clock"});
	EXPECT_FALSE(
	    test_exports_of(VEK_TEST_BINARY_DIR "/tests/layer/libvek-d3d11-gl.so").empty());
}
