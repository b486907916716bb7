#pragma once
/* A core whose graphics thread is held (held-clock.hpp), on a small OpenGL
 * canvas, with one module of the runnable tree loaded, for benches that tick
 * and draw sources themselves. Only warnings and errors are printed. ok is
 * false when a step failed. */

#include "held-clock.hpp"
#include "video-canvas.hpp"

#include <vek-module.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench
{

struct HeldCore {
	HeldClock held;
	bool ok = false;

	HeldCore(const char *module_name, const char *config_dir)
	{
		setenv("EGL_PLATFORM", "surfaceless", 0);
		unsetenv("DISPLAY");
		log_warnings_only();
		if (!vek_startup("en-US", config_dir, nullptr))
			return;
		struct vek_video_clock clock = held.clock();
		vek_video_set_clock(&clock);
		if (!reset_canvas(64, 64, 30, VIDEO_FORMAT_BGRA))
			return;
		const std::string rundir = VEK_TEST_RUNDIR;
		vek_module_t *module = nullptr;
		if (vek_open_module(&module,
				    (rundir + "/vek-plugins/" + module_name + ".so").c_str(),
				    (rundir + "/data/vek-plugins/" + module_name).c_str()) !=
		    MODULE_OPEN_SUCCESS)
			return;
		ok = vek_init_module(module);
	}
	~HeldCore()
	{
		held.release();
		vek_shutdown();
		vek_video_set_clock(nullptr);
	}
	HeldCore(const HeldCore &) = delete;
	HeldCore &operator=(const HeldCore &) = delete;
};

} // namespace bench
