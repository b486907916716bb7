/* One frame of the multiview (Multiview::Render, layout 0 with labels) over
 * eight colour scenes, beside drawing the same eight scenes and the two
 * main-texture pictures into the same cells without frames and labels,
 * both in the same run into a 1920x1080 target on llvmpipe. The main
 * window runs on a private X server. Each frame ends with a small
 * read-back so that the GPU work is counted. Both are drawn on the core's
 * graphics thread. The figure is the ratio of
 * the process's CPU time per frame on the two sides (llvmpipe draws on
 * threads of its own). */

#include "process-cpu.hpp"
#include "readback-frame.hpp"
#include "vek64-main-window.hpp"
#include "scene-editing/multiview.hpp"

#include <benchmark/benchmark.h>

#include <vek-frontend-api.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <string>
#include <vector>

namespace
{

constexpr uint32_t target_w = 1920, target_h = 1080;
constexpr int scene_count = 8;

struct Wall {
	VEKBasic *main = nullptr;
	/* The window's scenes and studio mode, as a projector reaches them. */
	std::unique_ptr<VEKProjector::Program> program;
	std::vector<VEKScene> scenes;
	std::unique_ptr<Multiview> multiview;
};

int frontend_scene_count()
{
	vek_frontend_source_list list = {};
	vek_frontend_get_scenes(&list);
	int count = (int)list.sources.num;
	vek_frontend_source_list_free(&list);
	return count;
}

Wall wall;

Wall *start_wall()
{
	if (wall.main)
		return &wall;
	wall.main = bench_main_window("vek-bench-vek64-multiview");
	if (!wall.main)
		return nullptr;
	config_t *profile = wall.main->GetProfileConfig();
	config_set_uint(profile, "Video", "BaseCX", target_w);
	config_set_uint(profile, "Video", "BaseCY", target_h);
	if (wall.main->ResetVideo() != 0)
		return nullptr;

	/* The start-up scene stays out of the cells: the eight fill them. */
	const int before = frontend_scene_count();
	{
		VEKScene current = wall.main->GetCurrentScene();
		VEKData hidden(vek_source_get_private_settings(vek_scene_get_source(current)),
			       VEKTakeRef());
		vek_data_set_bool(hidden, "show_in_multiview", false);
	}
	for (int i = 0; i < scene_count; i++) {
		std::string name = "Scene " + std::to_string(i + 1);
		VEKScene scene(vek_scene_create(name.c_str()), VEKTakeRef());
		for (int layer = 0; layer < 2; layer++) {
			VEKData settings(vek_data_create(), VEKTakeRef());
			vek_data_set_int(settings, "width", layer ? 480 : (int)target_w);
			vek_data_set_int(settings, "height", layer ? 270 : (int)target_h);
			vek_data_set_int(settings, "color",
					 layer ? 0xff00ff00 : 0xff000000 | (0x201030u * (i + 1)));
			VEKSource source(vek_source_create("color_source",
							   layer ? "corner" : "fill", settings,
							   nullptr),
					 VEKTakeRef());
			vek_scene_add(scene, source);
		}
		wall.scenes.push_back(scene);
	}
	QDeadlineTimer deadline(20000);
	while (frontend_scene_count() < before + scene_count && !deadline.hasExpired())
		QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
	wall.program.reset(new VEKProjector::Program{*wall.main, wall.main->Studio()});
	wall.multiview = std::make_unique<Multiview>(wall.program.get());
	wall.multiview->Update(MultiviewLayout::HorizontalTop, true, false);
	if (wall.multiview->SourceCount() != scene_count)
		return nullptr;
	/* The labels draw their text on one of the core's next ticks. */
	auto labelsDrawn = [&] {
		for (size_t i = 0; i < 2 + scene_count; i++)
			if (vek_source_get_width(wall.multiview->Label(i)) == 0)
				return false;
		return true;
	};
	while (!labelsDrawn() && !deadline.hasExpired())
		QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
	if (!labelsDrawn())
		return nullptr;
	return &wall;
}

/* Layout 0's cells: preview and program across the top half, the scenes
 * four to a row in the two quarters below. */
void draw_plain(const std::vector<VEKScene> &scenes)
{
	const float half_w = target_w / 2.0f, half_h = target_h / 2.0f;
	for (int cell = 0; cell < 2; cell++) {
		gs_matrix_push();
		gs_matrix_translate3f(cell * half_w, 0.0f, 0.0f);
		gs_matrix_scale3f(0.5f, 0.5f, 1.0f);
		vek_render_main_texture();
		gs_matrix_pop();
	}
	for (size_t i = 0; i < scenes.size(); i++) {
		gs_matrix_push();
		gs_matrix_translate3f((float)(i % 4) * half_w / 2.0f,
				      half_h + (float)(i / 4) * half_h / 2.0f, 0.0f);
		gs_matrix_scale3f(0.25f, 0.25f, 1.0f);
		vek_source_video_render(vek_scene_get_source(scenes[i]));
		gs_matrix_pop();
	}
}

/* One frame of each side, timed, drawn on the graphics thread as the
 * projectors draw: the core takes its mixes lock inside graphics there to
 * find the main texture, and takes it before graphics elsewhere on that
 * thread, so another thread holding graphics would wait on it for ever. */
struct Frames {
	Wall *wall;
	gs_texrender_t *target = nullptr;
	gs_stagesurface_t *stage = nullptr;
	double plainCpu = 0, multiviewCpu = 0;
	bool ok = true;

	/* Graphics thread. */
	static void Draw(void *param)
	{
		auto *f = static_cast<Frames *>(param);
		vek_enter_graphics();
		if (!f->target) {
			f->target = gs_texrender_create(GS_BGRA, GS_ZS_NONE);
			f->stage = gs_stagesurface_create(target_w, target_h, GS_BGRA);
		}
		auto plain = [&] { draw_plain(f->wall->scenes); };
		auto multiview = [&] { f->wall->multiview->Render(target_w, target_h); };
		double t0 = self_cpu_seconds();
		bool ok = bench::readback_frame(f->target, f->stage, target_w, target_h, plain);
		double t1 = self_cpu_seconds();
		ok =
		    ok && bench::readback_frame(f->target, f->stage, target_w, target_h, multiview);
		double t2 = self_cpu_seconds();
		f->ok = f->ok && ok;
		f->plainCpu += t1 - t0;
		f->multiviewCpu += t2 - t1;
		vek_leave_graphics();
	}

	/* Graphics thread. */
	static void Destroy(void *param)
	{
		auto *f = static_cast<Frames *>(param);
		vek_enter_graphics();
		gs_stagesurface_destroy(f->stage);
		gs_texrender_destroy(f->target);
		vek_leave_graphics();
	}
};

void BM_MultiviewRender(benchmark::State &state)
{
	Wall *wall = start_wall();
	if (!wall) {
		state.SkipWithError("the main window or its eight scenes did not start");
		return;
	}
	Frames frames{wall};
	int64_t count = 0;
	for (auto _ : state) {
		vek_queue_task(VEK_TASK_GRAPHICS, Frames::Draw, &frames, true);
		if (!frames.ok) {
			state.SkipWithError("a frame failed");
			break;
		}
		count++;
	}
	vek_queue_task(VEK_TASK_GRAPHICS, Frames::Destroy, &frames, true);

	if (count) {
		state.counters["plain_cpu_ms"] = frames.plainCpu / (double)count * 1e3;
		state.counters["multiview_cpu_ms"] = frames.multiviewCpu / (double)count * 1e3;
		state.counters["ratio"] =
		    frames.plainCpu > 0 ? frames.multiviewCpu / frames.plainCpu : 0.0;
	}
}
BENCHMARK(BM_MultiviewRender)->Unit(benchmark::kMillisecond)->Iterations(60);

} // namespace

int main(int argc, char **argv)
{
	return bench_main_window_main(argc, argv, [] {
		wall.multiview.reset();
		wall.scenes.clear();
	});
}
