#pragma once
/* The program's main window for the benchmarks that need it: a private X
 * server, a configuration root of its own beside the runnable tree's data,
 * the real core and plug-ins. Made once per process; null when it does not
 * start. Taken down with bench_main_window_close. */

#include "app-core/launch-options.hpp"
#include "output/output-handler.hpp"
#include "output/status-bar.hpp"
#include "output/stats-panel.hpp"
#include "scene-editing/projector.hpp"
#include "scene-editing/preview-canvas.hpp"
#include "vek-app.hpp"
#include "main-window/main-window.hpp"
#include "xvfb.hpp"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

struct BenchMainWindow {
	std::unique_ptr<Xvfb> server;
	VEKApp *app = nullptr;
	VEKBasic *main = nullptr;
};

inline BenchMainWindow &bench_main_window_state()
{
	static BenchMainWindow state;
	return state;
}

inline VEKBasic *bench_main_window(const char *program)
{
	BenchMainWindow &s = bench_main_window_state();
	if (s.main || s.server)
		return s.main;
	s.server = std::make_unique<Xvfb>("1920x1080x24");
	if (!s.server->running())
		return nullptr;
	std::string root = std::string("/tmp/") + program + "-XXXXXX";
	std::filesystem::path dir = mkdtemp(root.data());
	std::filesystem::create_directory_symlink(std::filesystem::path(VEK_TEST_RUNDIR) / "data",
						  dir / "data");
	std::filesystem::current_path(dir);
	setenv("XDG_CONFIG_HOME", (dir / "cfg").c_str(), 1);
	setenv("QT_QPA_PLATFORM", "xcb", 1);
	LaunchOptions = LaunchOptionsData();
	static int argc = 1;
	static std::string name = program;
	static char *argv[] = {name.data(), nullptr};
	s.app = new VEKApp(argc, argv, nullptr);
	s.app->AppInit();
	if (!s.app->VEKInit())
		return nullptr;
	s.main = VEKBasic::Get();
	return s.main;
}

/* Called before main returns, once the benchmark has dropped its own
 * references to core objects: the application takes its window and the
 * core down while their X server still runs. Left to the exit, the server
 * went first and the graphics thread lost its display under it. */
inline void bench_main_window_close()
{
	BenchMainWindow &s = bench_main_window_state();
	delete s.app;
	s.app = nullptr;
	s.main = nullptr;
	s.server.reset();
}

/* For a benchmark's release step: takes every item out of a scene the
 * benchmark made, while the core and its modules still run; an item left
 * in was only let go after the modules were unloaded. */
inline void bench_main_window_empty_scene(vek_scene_t *scene)
{
	std::vector<vek_sceneitem_t *> items;
	vek_scene_enum_items(
	    scene,
	    [](vek_scene_t *, vek_sceneitem_t *item, void *param) {
		    static_cast<std::vector<vek_sceneitem_t *> *>(param)->push_back(item);
		    return true;
	    },
	    &items);
	for (vek_sceneitem_t *item : items)
		vek_sceneitem_remove(item);
	QCoreApplication::processEvents();
}

/* The benchmarks' main: runs them (through reporter when given), lets
 * release drop the benchmark's own core references, then takes the window
 * down. */
inline int bench_main_window_main(int argc, char **argv, void (*release)(),
				  benchmark::BenchmarkReporter *reporter = nullptr)
{
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	benchmark::RunSpecifiedBenchmarks(reporter);
	benchmark::Shutdown();
	release();
	bench_main_window_close();
	return 0;
}
