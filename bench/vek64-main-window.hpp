#pragma once
/* The program's main window for the benchmarks that need it: a private X
 * server, a configuration root of its own beside the runnable tree's data,
 * the real core and plug-ins. Made once per process; null when it does not
 * start. */

#include "launch-options.hpp"
#include "output/output-handler.hpp"
#include "output/status-bar.hpp"
#include "output/stats-panel.hpp"
#include "scene-editing/projector.hpp"
#include "scene-editing/preview-canvas.hpp"
#include "vek-app.hpp"
#include "main-window/main-window.hpp"
#include "xvfb.hpp"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

inline VEKBasic *bench_main_window(const char *program)
{
	static std::unique_ptr<Xvfb> server;
	static VEKBasic *main = nullptr;
	if (main || server)
		return main;
	server = std::make_unique<Xvfb>("1920x1080x24");
	if (!server->running())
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
	auto *app = new VEKApp(argc, argv, nullptr);
	app->AppInit();
	if (!app->VEKInit())
		return nullptr;
	main = VEKBasic::Get();
	return main;
}
