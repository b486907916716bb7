/* CPU time per delivered 1920x1080 NV12 frame at 30 fps on the OpenGL back
 * end (render, GPU conversion, staging, read-back, delivery), beside the CPU
 * time ffmpeg needs to convert as many 1920x1080 BGRA frames to NV12, both
 * measured in this run. A timed command: it prints both figures and their
 * ratio. */

#include "captured-log.hpp"
#include "video-canvas.hpp"

#include <vek.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

// Takes two measurements one after the other. The core side draws a solid colour from a main
// render callback and counts frames in a raw video callback, while the main thread sleeps on a
// condition variable until the count has moved far enough and reads the process's CPU time at both
// ends. The ffmpeg side spawns a child and reads the CPU time of children once it has been waited
// for. A negative result means failure, which main turns into exit status 1.
extern char **environ;

namespace
{

constexpr uint32_t width = 1920, height = 1080;
constexpr size_t warm_up = 15, measured = 150;

std::mutex mutex;
std::condition_variable cond;
// Guarded by mutex. It is not reset, so it counts the warm-up frames too.
size_t delivered = 0;

void on_frame(void *, struct video_data *)
{
	std::lock_guard lock(mutex);
	delivered++;
	cond.notify_all();
}

void fill(void *, uint32_t cx, uint32_t cy)
{
	gs_effect_t *solid = vek_get_base_effect(VEK_EFFECT_SOLID);
	struct vec4 color;
	vec4_set(&color, 0.78f, 0.39f, 0.2f, 1.0f);
	gs_effect_set_vec4(gs_effect_get_param_by_name(solid, "color"), &color);
	while (gs_effect_loop(solid, "Solid"))
		gs_draw_sprite(nullptr, 0, cx, cy);
}

void wait_frames(size_t n)
{
	std::unique_lock lock(mutex);
	cond.wait(lock, [&] { return delivered >= n; });
}

double cpu_seconds(int who)
{
	struct rusage usage;
	getrusage(who, &usage);
	return (double)usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 +
	       (double)usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

double core_cpu_per_frame()
{
	if (!vek_startup("en-US", nullptr, nullptr))
		return -1;

	if (!bench::reset_canvas(width, height, 30, VIDEO_FORMAT_NV12)) {
		vek_shutdown();
		return -1;
	}

	vek_add_main_render_callback(fill, nullptr);
	vek_add_raw_video_callback(nullptr, on_frame, nullptr);
	wait_frames(warm_up);

	// RUSAGE_SELF sums all threads of the process, so work done on the library's threads counts
	// while this one sleeps.
	double start = cpu_seconds(RUSAGE_SELF);
	size_t first;
	{
		// More than warm_up frames may have arrived by now, so the target starts from the real
		// count: with 17 delivered, the wait ends at 167.
		std::lock_guard lock(mutex);
		first = delivered;
	}
	wait_frames(first + measured);
	double used = cpu_seconds(RUSAGE_SELF) - start;

	vek_remove_raw_video_callback(on_frame, nullptr);
	vek_remove_main_render_callback(fill, nullptr);
	vek_shutdown();
	return used / (double)measured;
}

double ffmpeg_cpu_per_frame()
{
	std::string frames = std::to_string(measured);
	// 0xC86432 is 200, 100, 50, nearly the 0.78, 0.39, 0.2 that fill draws.
	std::string source = "color=c=0xC86432:s=1920x1080:r=30,format=bgra";
	const char *argv[] = {
	    "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",        "-f",
	    "lavfi",  "-i",       source.c_str(), "-frames:v", frames.c_str(), "-pix_fmt",
	    "nv12",   "-f",       "rawvideo",     "-y",        "/dev/null",    nullptr};
	// RUSAGE_CHILDREN counts only children already waited for, so the second reading has to follow
	// waitpid.
	double before = cpu_seconds(RUSAGE_CHILDREN);
	pid_t pid;
	if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, const_cast<char **>(argv), environ) != 0)
		return -1;
	int status = 0;
	waitpid(pid, &status, 0);
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
		return -1;
	return (cpu_seconds(RUSAGE_CHILDREN) - before) / (double)measured;
}

} // namespace

int main()
{
	/* Headless, on the software renderer. */
	setenv("EGL_PLATFORM", "surfaceless", 1);
	// The environment has to be set before vek_startup runs; the ffmpeg child inherits it through
	// environ.
	setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
	unsetenv("DISPLAY");
	bench::capture_log();

	double core = core_cpu_per_frame();
	double ffmpeg = ffmpeg_cpu_per_frame();
	if (core < 0 || ffmpeg < 0) {
		fprintf(stderr, "video_frame: %s failed\n", core < 0 ? "video" : "ffmpeg");
		return 1;
	}

	printf("video_frame: %zu frames 1920x1080 NV12 at 30 fps on llvmpipe\n", measured);
	printf("  core (render, convert, stage, read back): %.3f ms CPU per frame\n", core * 1e3);
	printf("  ffmpeg BGRA to NV12 conversion:          %.3f ms CPU per frame\n", ffmpeg * 1e3);
	printf("  ratio core / ffmpeg:                     %.2f\n", core / ffmpeg);
	return bench::check_log("video_frame");
}
