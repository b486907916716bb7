/* A plain C host of the core loads every module of the runnable tree and
 * the front-end modules with no program around it: it must end normally,
 * every core module loads (but those that find nothing to drive here), and
 * each front-end module declines with one line. No module makes a graphics
 * context before the host creates a back end, which the host then does. */

#include "child.hpp"

#include <algorithm>
#include <set>

namespace
{

std::set<std::string> lines_after(const std::string &text, const std::string &prefix)
{
	std::set<std::string> found;
	std::istringstream in(text);
	for (std::string line; std::getline(in, line);)
		if (line.rfind(prefix, 0) == 0)
			found.insert(line.substr(prefix.size()));
	return found;
}

size_t occurrences(const std::string &text, const std::string &what)
{
	size_t n = 0;
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
		n++;
	return n;
}

} // namespace

TEST(HeadlessHost, LoadsEveryModuleAndTheFrontEndOnesDecline)
{
	TempDir dir;
	std::vector<std::string> args = {HEADLESS_HOST, "--video"};
	std::istringstream folders(FRONTEND_MODULE_DIRS);
	for (std::string folder; std::getline(folders, folder, ':');) {
		args.push_back(folder);
		args.push_back(VEK_TEST_RUNDIR "/data/vek-plugins/%module%");
	}
	Child child(args, {{"XDG_CONFIG_HOME", (dir.path / "cfg").string()}, {"DISPLAY", ""}},
		    dir.path / "out.txt");
	ASSERT_EQ(child.wait(), 0) << child.output();
	const std::string out = child.output();
	EXPECT_NE(out.find("shut down"), std::string::npos) << out;

	/* the card modules find no card: the simulated drivers have none here */
	const std::set<std::string> declining = {"ntv", "sdix"};
	const std::set<std::string> loaded = lines_after(out, "loaded: ");
	size_t modules = 0;
	for (const auto &entry : fs::directory_iterator(VEK_TEST_RUNDIR "/vek-plugins")) {
		if (entry.path().extension() != ".so")
			continue;
		modules++;
		const std::string file = entry.path().filename().string();
		EXPECT_EQ(loaded.count(file),
			  declining.count(entry.path().stem().string()) ? 0u : 1u)
		    << file;
	}
	EXPECT_GT(modules, 10u);

	for (const std::string module :
	     {"ui-tools", "ntv-output-ui", "sdix-output-ui", "sdix-captions"}) {
		EXPECT_EQ(loaded.count(module + ".so"), 0u) << module;
		EXPECT_EQ(
		    occurrences(out, "[" + module +
					 "] No front end (main window and widget application): "
					 "not loaded"),
		    1u)
		    << module;
	}
	EXPECT_EQ(out.find("with no callbacks"), std::string::npos) << "the API was not asked";

	/* no driver loaded, no driver or layer thread until the back end */
	EXPECT_TRUE(lines_after(out, "modules loaded: ").empty()) << out;
	ASSERT_NE(out.find("video: started"), std::string::npos) << out;
	const std::set<std::string> with_video = lines_after(out, "video started: ");
	EXPECT_TRUE(std::any_of(with_video.begin(), with_video.end(), [](const std::string &line) {
		return line.rfind("graphics library ", 0) == 0;
	})) << out;
	EXPECT_TRUE(std::any_of(with_video.begin(), with_video.end(), [](const std::string &line) {
		return line.rfind("graphics thread llvmpipe", 0) == 0;
	})) << out;
}
