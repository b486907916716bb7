/* Ten seconds of a 1080p30 clip (FFV1 with a 440 Hz tone, made once by the
 * ffmpeg program) played by a media source on the program's main window and
 * recorded by the simple output handler: x264 veryfast CBR 6000, AAC 160,
 * MKV. Beside it the ffmpeg program encodes the same clip with libx264
 * veryfast at 6000k and aac into MKV. Reports the CPU time of the program
 * while it records (the muxer runs inside it), of the ffmpeg program, their
 * ratio, and the program's CPU time over the same ten seconds without
 * recording. Runs on a private Xvfb. */

#include "process-cpu.hpp"
#include "vek64-xvfb.hpp"
#include "vek-app.hpp"
#include "main-window/main-window.hpp"
#include "output/output-handler.hpp"

#include <util/config-file.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

extern char **environ;

namespace
{

constexpr int seconds = 10;

vek_source_t *play(vek_scene_t *scene, const fs::path &clip)
{
	vek_data_t *settings = vek_data_create();
	vek_data_set_bool(settings, "is_local_file", true);
	vek_data_set_string(settings, "local_file", clip.c_str());
	vek_source_t *source = vek_source_create("ffmpeg_source", "clip", settings, nullptr);
	vek_data_release(settings);
	vek_scene_add(scene, source);
	return source;
}

} // namespace

int main()
{
	fs::path dir = fs::temp_directory_path() / "vek-bench-recording";
	fs::create_directories(dir / "rec");
	fs::path clip = dir / "clip.mkv";
	if (!fs::exists(clip) &&
	    !run_program({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
		  "testsrc2=size=1920x1080:rate=30:duration=" + std::to_string(seconds), "-f",
		  "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(seconds), "-c:v",
		  "ffv1", "-c:a", "pcm_s16le", clip.string()})) {
		fprintf(stderr, "could not make the clip\n");
		return 1;
	}

	pid_t xvfb = start_xvfb();
	char root[] = "/tmp/vek-bench-recording-cfg-XXXXXX";
	VEKApp *app = nullptr;
	VEKBasic *main = start_main_window(app, root);
	if (!main) {
		kill(xvfb, SIGTERM);
		return 1;
	}

	config_t *config = main->GetProfileConfig();
	use_1080p30(config);
	config_set_string(config, "SimpleOutput", "FilePath", (dir / "rec").c_str());
	config_set_string(config, "SimpleOutput", "StreamEncoder", "x264");
	config_set_string(config, "SimpleOutput", "Preset", "veryfast");
	config_set_uint(config, "SimpleOutput", "VBitrate", 6000);
	config_set_uint(config, "SimpleOutput", "ABitrate", 160);
	config_set_string(config, "SimpleOutput", "RecQuality", "Stream");
	config_set_string(config, "SimpleOutput", "RecFormat", "mkv");
	config_set_bool(config, "Stream1", "IgnoreRecommended", true);
	main->ResetVideo();
	main->ResetOutputs();
	VEKScene scene = main->GetCurrentScene();

	vek_source_t *idle = play(scene, clip);
	pump(500);
	double before = self_cpu_seconds();
	pump(seconds * 1000);
	double idleCpu = self_cpu_seconds() - before;
	vek_source_remove(idle);
	vek_source_release(idle);

	BasicOutputHandler *handler = main->OutputsSetup().Handler();
	before = self_cpu_seconds();
	vek_source_t *source = play(scene, clip);
	bool recorded = handler->StartRecording();
	pump(seconds * 1000);
	handler->StopRecording();
	recorded = recorded && pump_until([&] { return !handler->Active(); }, 30000);
	double programCpu = self_cpu_seconds() - before;
	vek_source_remove(source);
	vek_source_release(source);

	std::string cliOut = (dir / "cli.mkv").string();
	const char *cli[] = {"ffmpeg",     "-v",           "error",   "-y",      "-i",
			     clip.c_str(), "-c:v",         "libx264", "-preset", "veryfast",
			     "-b:v",       "6000k",        "-c:a",    "aac",     "-b:a",
			     "160k",       cliOut.c_str(), nullptr};
	double cliCpu = run_program_cpu_seconds(cli);

	printf("program recording %d s: %.2f s CPU%s\n", seconds, programCpu,
	       recorded ? "" : " (recording failed)");
	printf("program without recording: %.2f s CPU\n", idleCpu);
	printf("ffmpeg program: %.2f s CPU\n", cliCpu);
	if (cliCpu > 0)
		printf("ratio program/ffmpeg: %.2f\n", programCpu / cliCpu);

	scene = VEKScene();
	delete app;
	kill(xvfb, SIGTERM);
	waitpid(xvfb, nullptr, 0);
	fs::remove_all(root);
	fs::remove_all(dir / "rec");
	fs::remove(cliOut);
	return recorded && cliCpu > 0 ? 0 : 1;
}
