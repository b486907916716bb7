/* One frame of the preview's editing overlays (DrawOverflow,
 * DrawSceneEditing, DrawSpacingHelpers) for 100 selected items, every other
 * one cropped, in two groups, beside drawing the same scene alone, both in
 * the same run into a 1280x720 target on llvmpipe. The main window runs on
 * a private X server. Each frame ends with a small read-back so that the
 * GPU work is counted. The figure is the ratio of the two frame times. */

#include "readback-frame.hpp"
#include "vek64-main-window.hpp"

#include <benchmark/benchmark.h>

#include <util/platform.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace
{

// The scene and window are set up once, by start_studio, and kept in a global for the benchmark
// and for the cleanup that main passes on. Each iteration draws two frames into the same texture,
// first the bare scene and then the scene with its overlays, and adds up their times separately.
// The graphics context is held from the creation of the texture to its destruction. Results are
// averaged only over iterations in which both frames succeeded.
constexpr uint32_t canvas_w = 1280, canvas_h = 720;
constexpr int items_per_group = 50;

struct Studio {
	VEKBasic *main = nullptr;
	VEKScene scene;
};

Studio studio;

// Returns null when the window or the video reset fails. Once the window exists, further calls
// return the global without building the scene again.
Studio *start_studio()
{
	if (studio.main)
		return &studio;
	studio.main = bench_main_window("vek-bench-vek64-preview");
	if (!studio.main)
		return nullptr;
	config_t *profile = studio.main->GetProfileConfig();
	config_set_uint(profile, "Video", "BaseCX", canvas_w);
	config_set_uint(profile, "Video", "BaseCY", canvas_h);
	if (studio.main->ResetVideo() != 0)
		return nullptr;

	studio.scene = VEKScene(vek_scene_create("bench"), VEKTakeRef());
	for (int g = 0; g < 2; g++) {
		vek_sceneitem_t *group = vek_scene_add_group(studio.scene, g ? "right" : "left");
		for (int i = 0; i < items_per_group; i++) {
			VEKData settings(vek_data_create(), VEKTakeRef());
			vek_data_set_int(settings, "width", 64);
			vek_data_set_int(settings, "height", 48);
			vek_data_set_int(settings, "color", 0xff008080);
			VEKSource source(
			    vek_source_create("color_source", "item", settings, nullptr),
			    VEKTakeRef());
			vek_sceneitem_t *item = vek_scene_add(studio.scene, source);
			vec2 pos;
			// Ten columns 66 apart for 64-wide items, in five rows 150 apart. The left group
			// starts at x = -20, so its first column hangs over the canvas edge, and its last
			// starts at 574; the right group runs from 620 to 1214.
			vec2_set(&pos, (float)(g * 640 + (i % 10) * 66 - 20),
				 (float)((i / 10) * 150));
			vek_sceneitem_set_pos(item, &pos);
			if (i % 2) {
				struct vek_sceneitem_crop crop = {8, 4, 0, 0};
				vek_sceneitem_set_crop(item, &crop);
			}
			vek_sceneitem_group_add_item(group, item);
			vek_sceneitem_select(item, true);
		}
	}
	studio.main->SetCurrentScene(VEKSource(vek_scene_get_source(studio.scene)), true);
	VEKBasicPreview *preview = studio.main->Preview();
	QDeadlineTimer deadline(20000);
	// The display appears while events are processed, so the loop pumps them in waits of up to 50
	// ms, for at most about 20 seconds.
	while (!preview->GetDisplay() && !deadline.hasExpired())
		QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
	// The fixed scale is set before the resize below, so that it is already in force when the
	// preview is resized.
	preview->SetFixedScaling(true);
	preview->SetScalingAmount(0.5f);
	studio.main->MainView().ResizePreview(canvas_w, canvas_h);
	return &studio;
}

void BM_PreviewOverlays(benchmark::State &state)
{
	Studio *studio = start_studio();
	if (!studio) {
		state.SkipWithError("the main window did not start");
		return;
	}
	VEKBasicPreview *preview = studio->main->Preview();
	vek_source_t *scene = vek_scene_get_source(studio->scene);
	vek_enter_graphics();
	gs_texrender_t *target = gs_texrender_create(GS_BGRA, GS_ZS_NONE);
	gs_stagesurface_t *stage = gs_stagesurface_create(canvas_w, canvas_h, GS_BGRA);

	auto plain = [&] { vek_source_video_render(scene); };
	// Order matters: the overflow goes beneath the scene, the editing marks and spacing helpers on
	// top of it.
	auto edited = [&] {
		preview->DrawOverflow();
		vek_source_video_render(scene);
		preview->DrawSceneEditing();
		preview->DrawSpacingHelpers();
	};
	uint64_t plainNs = 0, editedNs = 0;
	int64_t frames = 0;
	for (auto _ : state) {
		uint64_t t0 = os_gettime_ns();
		bool ok = bench::readback_frame(target, stage, canvas_w, canvas_h, plain);
		uint64_t t1 = os_gettime_ns();
		// Skipped when the plain frame failed; the check below then leaves before either time is
		// added, so both totals cover the same frames.
		ok = ok && bench::readback_frame(target, stage, canvas_w, canvas_h, edited);
		uint64_t t2 = os_gettime_ns();
		if (!ok) {
			state.SkipWithError("a frame failed");
			break;
		}
		plainNs += t1 - t0;
		editedNs += t2 - t1;
		frames++;
	}
	gs_stagesurface_destroy(stage);
	gs_texrender_destroy(target);
	vek_leave_graphics();

	// Guards the divisions when the first frame already failed. Totals of 60 ms and 90 ms give a
	// ratio of 1.5.
	if (frames) {
		state.counters["scene_ms"] = (double)plainNs / (double)frames / 1e6;
		state.counters["with_overlays_ms"] = (double)editedNs / (double)frames / 1e6;
		state.counters["ratio"] = (double)editedNs / (double)plainNs;
	}
}
BENCHMARK(BM_PreviewOverlays)->Unit(benchmark::kMillisecond)->Iterations(60);

} // namespace

int main(int argc, char **argv)
{
	return bench_main_window_main(argc, argv, [] {
		// The global would otherwise hold its scene reference until after main returns, so the
		// callback empties the scene and then drops it.
		bench_main_window_empty_scene(studio.scene);
		studio.scene = VEKScene();
	});
}
