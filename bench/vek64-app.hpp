#pragma once
/* The program's application object for the widget benchmarks: Qt's offscreen
 * platform, a configuration root of its own, the locale and themes of the
 * source tree's data/. Made once per process. */

#include "vek-app.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

inline VEKApp *bench_application()
{
	static int argc = 1;
	static char name[] = "bench";
	static char *argv[] = {name, nullptr};
	static VEKApp *app = [] {
		setenv("QT_QPA_PLATFORM", "offscreen", 1);
		static char root[] = "/tmp/vek-bench-app-XXXXXX";
		setenv("XDG_CONFIG_HOME", mkdtemp(root), 1);
		std::filesystem::current_path(VEK_BENCH_SOURCE_DIR);
		auto *a = new VEKApp(argc, argv, nullptr);
		try {
			a->AppInit();
		} catch (const char *error) {
			fprintf(stderr, "AppInit: %s\n", error);
			exit(1);
		}
		return a;
	}();
	return app;
}
