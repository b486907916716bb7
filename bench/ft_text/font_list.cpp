/* The text module's font list from a folder of 200 font files: read from a
 * valid cache against a full scan, and the full scan against fc-scan of the
 * same folder. CPU seconds per run, both sides in this run. */

#include "process-cpu.hpp"

#include <font-finder.h>

#include <fcntl.h>
#include <spawn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

extern char **environ;

namespace fs = std::filesystem;
using namespace ft_text;

namespace
{

constexpr int font_count = 200;

/* fc-scan's CPU seconds, its output discarded; -1 when it failed. */
double fc_scan_cpu_seconds(const std::string &folder)
{
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
	const char *argv[] = {"fc-scan", "--format", "%{family}\n", folder.c_str(), nullptr};
	pid_t pid;
	const int spawned =
	    posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char **>(argv), environ);
	posix_spawn_file_actions_destroy(&actions);
	if (spawned != 0)
		return -1;
	int status = 0;
	struct rusage ru = {};
	wait4(pid, &status, 0, &ru);
	return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? cpu_seconds(ru) : -1;
}

template <typename Fn> double cpu_per_run(int runs, Fn &&fn)
{
	const double start = self_cpu_seconds();
	for (int i = 0; i < runs; i++)
		fn();
	return (self_cpu_seconds() - start) / runs;
}

} // namespace

int main()
{
	const fs::path root =
	    fs::temp_directory_path() / ("vek-bench-fonts-" + std::to_string(getpid()));
	const fs::path fonts = root / "fonts";
	fs::create_directories(fonts);
	fs::create_directories(root / "fccache");
	std::vector<fs::path> sources;
	for (const auto &e : fs::directory_iterator("/usr/share/fonts/truetype/dejavu"))
		if (e.path().extension() == ".ttf")
			sources.push_back(e.path());
	if (sources.empty()) {
		fprintf(stderr, "ft_text: no DejaVu fonts\n");
		return 1;
	}
	for (int i = 0; i < font_count; i++)
		fs::copy_file(sources[i % sources.size()],
			      fonts / (std::to_string(i) + "-" +
				       sources[i % sources.size()].filename().string()));
	std::ofstream(root / "fonts.conf")
	    << "<?xml version=\"1.0\"?>\n<fontconfig>\n  <dir>" << fonts.string()
	    << "</dir>\n  <cachedir>" << (root / "fccache").string()
	    << "</cachedir>\n</fontconfig>\n";
	setenv("FONTCONFIG_FILE", (root / "fonts.conf").c_str(), 1);
	/* not beside the font folder: its ".." entry is in the checksum */
	fs::create_directories(root / "config");
	const std::string cache = (root / "config" / "font_data.bin").string();

	FT_Library library = nullptr;
	FT_Init_FreeType(&library);
	/* fontconfig's own cache of the folder, as on a machine that has run */
	scan_font_folder(library, cache.c_str());
	const size_t entries = font_list_get().size();
	free_font_list();

	const int runs = 10;
	const double scan = cpu_per_run(runs, [&] {
		scan_font_folder(library, cache.c_str());
		free_font_list();
	});
	bool loaded = true;
	const double load = cpu_per_run(runs, [&] {
		loaded &= load_font_cache(cache.c_str());
		free_font_list();
	});
	double fc_scan = 0;
	for (int i = 0; i < runs; i++)
		fc_scan += fc_scan_cpu_seconds(fonts.string()) / runs;
	FT_Done_FreeType(library);
	fs::remove_all(root);

	printf("ft_text: %d font files, %zu entries\n", font_count, entries);
	printf("  full scan %.2f ms, cache load %.2f ms, fc-scan %.2f ms of CPU per run\n",
	       scan * 1e3, load * 1e3, fc_scan * 1e3);
	if (!loaded || fc_scan <= 0) {
		fprintf(stderr, "ft_text: %s\n",
			loaded ? "fc-scan failed" : "the cache was not used");
		return 1;
	}
	printf("  CPU ratio cache load / full scan: %.3f\n", load / scan);
	printf("  CPU ratio full scan / fc-scan: %.2f\n", scan / fc_scan);
	return 0;
}
