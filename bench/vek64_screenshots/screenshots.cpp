/* Program screenshots of a 1920x1080 canvas (a colour source with a block in
 * one corner) on the main window, on a private Xvfb. Reports the graphics
 * thread's mean frame time over three seconds of screenshots taken back to
 * back against three seconds without them, and the mean wall time of one
 * screenshot from request to written file against the ffmpeg program writing
 * a 1920x1080 colour frame as PNG; each pair as a ratio. */

#include "vek64-xvfb.hpp"
#include "main-window/screenshot-obj.hpp"
#include "vek-app.hpp"
#include "main-window/main-window.hpp"

#include <util/config-file.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sys/wait.h>

namespace fs = std::filesystem;

extern char **environ;

namespace
{

constexpr int rounds = 5;

void add_colour(vek_scene_t *scene, const char *name, uint32_t colour, int cx, int cy)
{
	vek_data_t *settings = vek_data_create();
	vek_data_set_int(settings, "color", colour);
	vek_data_set_int(settings, "width", cx);
	vek_data_set_int(settings, "height", cy);
	vek_source_t *source = vek_source_create("color_source", name, settings, nullptr);
	vek_scene_add(scene, source);
	vek_source_release(source);
	vek_data_release(settings);
}

/* Mean of the core's average frame time, sampled every 100 ms for ms,
 * running between samples what the phase does. */
double mean_frame_ms(int ms, const std::function<void()> &between)
{
	double sum = 0;
	int samples = 0;
	for (int t = 0; t < ms; t += 100) {
		between();
		pump(100);
		sum += vek_get_average_frame_time_ns() / 1e6;
		samples++;
	}
	return samples ? sum / samples : 0;
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main()
{
	fs::path dir = fs::temp_directory_path() / "vek-bench-screenshots";
	fs::remove_all(dir);
	fs::create_directories(dir);

	pid_t xvfb = start_xvfb();
	char root[] = "/tmp/vek-bench-screenshots-cfg-XXXXXX";
	VEKApp *app = nullptr;
	VEKBasic *main = start_main_window(app, root);
	if (!main) {
		kill(xvfb, SIGTERM);
		return 1;
	}

	config_t *config = main->GetProfileConfig();
	use_1080p30(config);
	config_set_string(config, "SimpleOutput", "FilePath", dir.c_str());
	main->ResetVideo();
	VEKScene scene = main->GetCurrentScene();
	add_colour(scene, "frame", 0xFF0000FF, 1920, 1080);
	add_colour(scene, "block", 0xFF00FF00, 480, 270);
	pump(1000);

	const double plainMs = mean_frame_ms(3000, [] {});
	int taken = 0;
	const double shootingMs = mean_frame_ms(3000, [&] {
		if (!main->Shots().InProgress()) {
			main->Shots().Screenshot();
			taken++;
		}
	});
	pump_until([&] { return !main->Shots().InProgress(); }, 30000);

	double oneShot = 0;
	for (int i = 0; i < rounds; i++) {
		auto start = std::chrono::steady_clock::now();
		main->Shots().Screenshot();
		pump_until([&] { return !main->Shots().InProgress(); }, 30000);
		oneShot += seconds_since(start);
	}
	oneShot /= rounds;

	const std::string png = (dir / "cli.png").string();
	const char *cli[] = {"ffmpeg",    "-v",    "error",     "-y",
			     "-f",        "lavfi", "-i",        "color=c=red:size=1920x1080",
			     "-frames:v", "1",     png.c_str(), nullptr};
	double cliSeconds = 0;
	bool cliOk = true;
	for (int i = 0; i < rounds; i++) {
		auto start = std::chrono::steady_clock::now();
		pid_t pid;
		int status = 0;
		cliOk = cliOk && posix_spawnp(&pid, cli[0], nullptr, nullptr,
					      const_cast<char **>(cli), environ) == 0;
		if (cliOk)
			waitpid(pid, &status, 0);
		cliOk = cliOk && WIFEXITED(status) && WEXITSTATUS(status) == 0;
		cliSeconds += seconds_since(start);
	}
	cliSeconds /= rounds;

	printf("frame time without screenshots: %.3f ms\n", plainMs);
	printf("frame time with %d screenshots back to back: %.3f ms\n", taken, shootingMs);
	if (plainMs > 0)
		printf("ratio with/without: %.2f\n", shootingMs / plainMs);
	printf("one screenshot, request to file: %.3f s\n", oneShot);
	printf("ffmpeg program, colour frame to PNG: %.3f s%s\n", cliSeconds,
	       cliOk ? "" : " (failed)");
	if (cliOk && cliSeconds > 0)
		printf("ratio screenshot/ffmpeg: %.2f\n", oneShot / cliSeconds);

	scene = VEKScene();
	delete app;
	kill(xvfb, SIGTERM);
	waitpid(xvfb, nullptr, 0);
	fs::remove_all(root);
	fs::remove_all(dir);
	return cliOk && taken > 0 ? 0 : 1;
}
