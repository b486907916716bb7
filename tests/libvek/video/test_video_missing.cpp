/* Missing effect files and an incomplete runtime module. The core finds its
 * data beside its own library, so each case runs in a child process whose
 * library path leads to a link to the core in a folder of the test's own,
 * beside a data folder that lacks one file. */

#include "video_test.hpp"

#include "test-backend-client.h"

#include <util/platform.h>

#include <dirent.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace video_test;
namespace fs = std::filesystem;

namespace
{

struct child_case {
	const char *name;
	const char *omitted_file; /* null: every data file */
	bool winrt;
};

/* A tree laid out as an installation: lib/libvek.so, data/libvek/. */
std::string make_tree(const child_case &c)
{
	fs::path root = fs::path(VEK_TEST_BINARY_DIR) / "video-child" / c.name;
	fs::remove_all(root);
	fs::create_directories(root / "lib");
	fs::create_directories(root / "data" / "libvek");

	fs::path rundir(VEK_TEST_RUNDIR);
	fs::create_symlink(rundir / "lib" / "libvek.so", root / "lib" / "libvek.so");
	for (const auto &entry : fs::directory_iterator(rundir / "data" / "libvek")) {
		std::string file = entry.path().filename().string();
		if (c.omitted_file && file == c.omitted_file)
			continue;
		fs::create_symlink(entry.path(), root / "data" / "libvek" / file);
	}
	return root.string();
}

int run_child(const child_case &c)
{
	std::string root = make_tree(c);
	std::string lib_path = "LD_LIBRARY_PATH=" + root + "/lib";
	if (c.winrt)
		lib_path += std::string(":") + VEK_TEST_WINRT_DIR;

	std::vector<std::string> env_text;
	for (char **e = environ; *e; e++)
		if (strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0)
			env_text.emplace_back(*e);
	env_text.push_back(lib_path);
	env_text.push_back(std::string("VEK_VIDEO_CHILD=") + c.name);
	env_text.push_back("VEK_VIDEO_CHILD_ROOT=" + root);
	std::vector<char *> envp;
	for (std::string &e : env_text)
		envp.push_back(e.data());
	envp.push_back(nullptr);

	std::string exe = fs::read_symlink("/proc/self/exe").string();
	std::string filter = "--gtest_filter=VideoChild.Run";
	char *argv[] = {exe.data(), filter.data(), nullptr};
	pid_t pid;
	if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
		return -1;
	int status = 0;
	waitpid(pid, &status, 0);
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(VideoMissing, EffectFilesAndRuntimeModule)
{
	const child_case cases[] = {
	    {"no-bicubic", "bicubic_scale.effect", false},
	    {"no-conversion", "format_conversion.effect", false},
	    {"winrt-incomplete", nullptr, true},
	};
	for (const child_case &c : cases)
		EXPECT_EQ(run_child(c), 0) << c.name;
}

/* The child's side: does nothing unless started by the case above. */
TEST(VideoChild, Run)
{
	const char *name = getenv("VEK_VIDEO_CHILD");
	if (!name)
		GTEST_SKIP() << "runs as a child of VideoMissing";
	const std::string root = getenv("VEK_VIDEO_CHILD_ROOT");
	const std::string mark = root + "/winrt-initialized";
	setenv("VEK_WINRT_MARK", mark.c_str(), 1);

	/* The core in use is the one of the child's tree. */
	char *found = vek_find_data_file("default.effect");
	ASSERT_NE(found, nullptr);
	EXPECT_EQ(std::string(found), root + "/data/libvek/default.effect");
	bfree(found);

	Backend backend("vek-test-backend");
	video_test::LogCapture log;
	ASSERT_TRUE(vek_startup("en-US", nullptr, nullptr));
	struct vek_video_info ovi = video_info(backend.name().c_str(), 64, 36, 64, 36);

	const std::string which = name;
	if (which == "no-bicubic") {
		EXPECT_EQ(vek_reset_video(&ovi), VEK_VIDEO_SUCCESS);
		EXPECT_EQ(vek_get_base_effect(VEK_EFFECT_BICUBIC), nullptr);
		EXPECT_NE(vek_get_base_effect(VEK_EFFECT_LANCZOS), nullptr);
	} else if (which == "no-conversion") {
		EXPECT_EQ(vek_reset_video(&ovi), VEK_VIDEO_FAIL);
		EXPECT_FALSE(vek_get_video_info(&ovi));
		EXPECT_EQ(vek_get_video(), nullptr);
	} else if (which == "winrt-incomplete") {
		ASSERT_EQ(vek_reset_video(&ovi), VEK_VIDEO_SUCCESS);
		FrameCounter counter;
		EXPECT_TRUE(counter.wait_frames(2));
	}
	vek_shutdown();

	if (which == "winrt-incomplete") {
		std::vector<std::string> errors = log.at(LOG_ERROR);
		ASSERT_EQ(errors.size(), 1u);
		EXPECT_EQ(errors[0], "Could not load function 'winrt_capture_thread_stop' from "
				     "module 'libvek-winrt'");
		EXPECT_FALSE(os_file_exists(mark.c_str()));
	}
}

} // namespace
