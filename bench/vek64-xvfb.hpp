#pragma once
/* A private Xvfb for the benchmarks that run the whole main window, the
 * window started on it, and event pumping for a wall time or until a
 * condition holds. */

#include "vek-app.hpp"
#include "main-window/main-window.hpp"

#include <util/config-file.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <functional>
#include <spawn.h>
#include <string>
#include <unistd.h>

/* A display number nobody uses, with Xvfb on it; its pid. */
inline pid_t start_xvfb()
{
	extern char **environ;
	int n = 90;
	while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)))
		n++;
	std::string display = ":" + std::to_string(n);
	const char *argv[] = {"Xvfb", display.c_str(), "-screen", "0", "1920x1080x24", nullptr};
	pid_t pid = -1;
	if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char **>(argv), environ) != 0)
		return -1;
	for (int i = 0; i < 100 && !std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n));
	     i++)
		usleep(50000);
	setenv("DISPLAY", display.c_str(), 1);
	return pid;
}

inline void pump(int ms)
{
	QElapsedTimer timer;
	timer.start();
	while (timer.elapsed() < ms)
		QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

inline bool pump_until(const std::function<bool()> &done, int ms)
{
	QElapsedTimer timer;
	timer.start();
	while (!done() && timer.elapsed() < ms)
		QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
	return done();
}

/* The program on DISPLAY with a configuration root made from root (a
 * mkdtemp template, kept for the caller to remove); null when it did not
 * start. */
inline VEKBasic *start_main_window(VEKApp *&app, char *root)
{
	setenv("XDG_CONFIG_HOME", mkdtemp(root), 1);
	setenv("QT_QPA_PLATFORM", "xcb", 1);
	std::filesystem::current_path(VEK_TEST_RUNDIR);

	static int argc = 1;
	static char name[] = "bench";
	static char *argv[] = {name, nullptr};
	app = new VEKApp(argc, argv, nullptr);
	try {
		app->AppInit();
		if (app->VEKInit())
			return VEKBasic::Get();
	} catch (const char *error) {
		fprintf(stderr, "start: %s\n", error);
	}
	return nullptr;
}

/* A 1920x1080 canvas and output at 30 fps in the profile. */
inline void use_1080p30(config_t *config)
{
	for (const char *key : {"BaseCX", "OutputCX"})
		config_set_uint(config, "Video", key, 1920);
	for (const char *key : {"BaseCY", "OutputCY"})
		config_set_uint(config, "Video", key, 1080);
	config_set_uint(config, "Video", "FPSType", 1);
	config_set_uint(config, "Video", "FPSInt", 30);
}
