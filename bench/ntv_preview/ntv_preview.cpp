/* CPU time per 1080p frame of the card output panel's preview path (the
 * scene drawn into the panel's own target, read back and copied row by row
 * into its private video output) beside the core's main video output
 * delivering the same scene to a raw consumer, in the same run, and the
 * ratio of the two. The OpenGL back end runs surfaceless (llvmpipe on CI);
 * both figures include the idle core's own frame loop. */

#include "device-preview-frames.hpp"
#include "process-cpu.hpp"
#include "video-canvas.hpp"

#include <benchmark/benchmark.h>

#include <media-io/video-io.h>
#include <vek-module.h>
#include <vek-scene.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

namespace
{

constexpr uint32_t kWidth = 1920, kHeight = 1080;
/* Frames measured, after a few that let the pipeline fill. */
constexpr int kWarmUp = 10, kFrames = 90;

std::mutex deliveredMutex;
std::condition_variable deliveredChanged;
/* Guarded by deliveredMutex. */
int delivered = 0;

/* Video thread of the output it is connected to. */
void CountFrame(void *, struct video_data *)
{
	std::lock_guard lock(deliveredMutex);
	delivered++;
	deliveredChanged.notify_all();
}

bool WaitDelivered(int frames)
{
	std::unique_lock lock(deliveredMutex);
	return deliveredChanged.wait_for(lock, std::chrono::seconds(60),
					 [&] { return delivered >= frames; });
}

/* Process CPU seconds per frame a raw consumer gets, connected to the
 * private video output or, without one, to the core's main video output;
 * negative when the frames did not come. */
double CpuPerFrame(video_t *video)
{
	{
		std::lock_guard lock(deliveredMutex);
		delivered = 0;
	}
	if (video ? !video_output_connect(video, nullptr, CountFrame, nullptr)
		  : !vek_add_raw_video_callback(nullptr, CountFrame, nullptr))
		return -1;
	double perFrame = -1;
	if (WaitDelivered(kWarmUp)) {
		const double before = self_cpu_seconds();
		if (WaitDelivered(kWarmUp + kFrames)) {
			std::lock_guard lock(deliveredMutex);
			perFrame = (self_cpu_seconds() - before) / (delivered - kWarmUp);
		}
	}
	if (video)
		video_output_disconnect(video, CountFrame, nullptr);
	else
		vek_remove_raw_video_callback(CountFrame, nullptr);
	return perFrame;
}

vek_source_t *AddColour(vek_scene_t *scene, uint32_t colour, uint32_t cx, uint32_t cy)
{
	vek_data_t *settings = vek_data_create();
	vek_data_set_int(settings, "color", colour);
	vek_data_set_int(settings, "width", cx);
	vek_data_set_int(settings, "height", cy);
	vek_source_t *source = vek_source_create("color_source", "colour", settings, nullptr);
	vek_data_release(settings);
	if (source)
		vek_scene_add(scene, source);
	return source;
}

bool StartCore()
{
	setenv("EGL_PLATFORM", "surfaceless", 0);
	unsetenv("DISPLAY");
	bench::log_warnings_only();
	if (!vek_startup("en-US", nullptr, nullptr))
		return false;
	if (!bench::reset_canvas(kWidth, kHeight, 30, VIDEO_FORMAT_BGRA, false))
		return false;
	const std::string rundir = VEK_TEST_RUNDIR;
	vek_module_t *module = nullptr;
	return vek_open_module(&module, (rundir + "/vek-plugins/picture-source.so").c_str(),
			       (rundir + "/data/vek-plugins/picture-source").c_str()) ==
		   MODULE_OPEN_SUCCESS &&
	       vek_init_module(module);
}

PreviewFrames frames;
/* Set before the render callback is added, cleared after it is removed. */
vek_source_t *played = nullptr;

void RenderPreview(void *, uint32_t, uint32_t)
{
	frames.Render(played);
}

void PreviewBesideMainOutput(benchmark::State &state)
{
	if (!StartCore()) {
		state.SkipWithError("the core or the colour sources did not start");
		vek_shutdown();
		return;
	}
	/* A red canvas with a green block in its top left corner. */
	vek_scene_t *scene = vek_scene_create("scene");
	vek_source_t *items[] = {AddColour(scene, 0xFF0000FF, kWidth, kHeight),
				 AddColour(scene, 0xFF00FF00, kWidth / 4, kHeight / 4)};

	double mainCpu = -1, previewCpu = -1;
	for (auto _ : state) {
		vek_set_output_source(0, vek_scene_get_source(scene));
		mainCpu = CpuPerFrame(nullptr);
		vek_set_output_source(0, nullptr);

		if (frames.Open("ntv_preview_output")) {
			played = vek_scene_get_source(scene);
			vek_add_main_render_callback(RenderPreview, nullptr);
			previewCpu = CpuPerFrame(frames.video);
			vek_remove_main_render_callback(RenderPreview, nullptr);
			played = nullptr;
			frames.Close();
		}
	}

	for (vek_source_t *item : items)
		vek_source_release(item);
	vek_scene_release(scene);
	vek_shutdown();

	if (mainCpu <= 0 || previewCpu <= 0) {
		state.SkipWithError("frames did not come");
		return;
	}
	state.counters["main_cpu_ms_per_frame"] = mainCpu * 1000.0;
	state.counters["preview_cpu_ms_per_frame"] = previewCpu * 1000.0;
	state.counters["preview_to_main"] = previewCpu / mainCpu;
}

} // namespace

BENCHMARK(PreviewBesideMainOutput)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
