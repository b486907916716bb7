/* Frames per second of a scene of 50 colour items drawn into a 1280x720
 * target on the OpenGL back end (llvmpipe on CI), beside the same 50 quads
 * drawn directly with the solid effect, in the same run; and again with
 * every item cropped, so that each goes through its own texture target.
 * Each frame ends with a small read-back so that the GPU work is counted. */

#include "gl_kinds.hpp"
#include "rate-reporter.hpp"
#include "readback-frame.hpp"

#include <benchmark/benchmark.h>

#include <util/platform.h>
#include <vek-internal.h>
#include <vek-scene.h>

#include "held-clock.hpp"
#include "video-canvas.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace
{

constexpr uint32_t canvas_w = 1280, canvas_h = 720, item_side = 96;
constexpr int item_count = 50;

// The core is given this object's address, so it has static storage and stays valid until after
// vek_shutdown in main.
HeldClock held;

bool start_core()
{
	unsetenv("DISPLAY");
	// Drops every log line. It is set before the start-up so that the core's first messages are
	// silent as well.
	base_set_log_handler([](int, const char *, va_list, void *) {}, nullptr);
	if (!vek_startup("en-US", nullptr, nullptr))
		return false;
	struct vek_video_clock clock = {HeldClock::now, HeldClock::sleep_to, &held};
	vek_video_set_clock(&clock);

	if (!bench::reset_canvas(canvas_w, canvas_h, 60, VIDEO_FORMAT_BGRA, false))
		return false;
	gl_kinds::register_kinds();
	return true;
}

// Ten columns 120 apart and five rows 140 apart. Item 49 lands at (1088, 568) and ends at (1184,
// 664), so all 50 squares of 96 fit the canvas and none overlap.
void item_pos(int i, float *x, float *y)
{
	*x = (float)((i % 10) * 120 + 8);
	*y = (float)((i / 10) * 140 + 8);
}

// One byte per channel: the lowest rises by 5 per item while the next falls by 5. Item 49 gives
// 245 and 10, so 0xFF800AF5. An index above 51 would overflow its byte.
uint32_t item_colour(int i)
{
	return 0xFF000000u | (uint32_t)(i * 5) | ((uint32_t)(255 - i * 5) << 8) | (128u << 16);
}

// Shared body of the three benchmarks. Without scene_items the scene stays null, which makes draw
// take the direct path and leaves cropped without effect.
void run(benchmark::State &state, bool scene_items, bool cropped)
{
	vek_scene_t *scene = scene_items ? vek_scene_create_private("bench") : nullptr;
	for (int i = 0; scene && i < item_count; i++) {
		vek_source_t *source =
		    gl_kinds::make_colour("item", item_side, item_side, item_colour(i));
		vek_sceneitem_t *item = vek_scene_add(scene, source);
		// The loop gives up its own reference once the source is in the scene; from here the
		// scene's items are what uses it.
		vek_source_release(source);
		struct vec2 pos;
		item_pos(i, &pos.x, &pos.y);
		vek_sceneitem_set_pos(item, &pos);
		if (cropped) {
			// Four pixels off each side leave 88x88 of the 96x96 square.
			struct vek_sceneitem_crop crop = {4, 4, 4, 4};
			vek_sceneitem_set_crop(item, &crop);
		}
	}
	vek_source_t *scene_source = scene ? vek_scene_get_source(scene) : nullptr;

	vek_enter_graphics();
	gs_texrender_t *target = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
	gs_stagesurface_t *stage = gs_stagesurface_create(canvas_w, canvas_h, GS_RGBA);
	gs_effect_t *solid = vek_get_base_effect(VEK_EFFECT_SOLID);
	gs_effect_param_t *colour = gs_effect_get_param_by_name(solid, "color");
	auto draw = [&] {
		if (scene_source) {
			// Ticked by hand with zero seconds, so the scene's per-frame update is part of the
			// cost but no time passes.
			vek_source_video_tick(scene_source, 0.0f);
			vek_source_video_render(scene_source);
			return;
		}
		for (int i = 0; i < item_count; i++) {
			float x, y;
			item_pos(i, &x, &y);
			struct vec4 c = gl_kinds::unpack(item_colour(i));
			gs_effect_set_vec4(colour, &c);
			// Push and pop keep each translation to its own quad; without them the offsets would
			// add up.
			gs_matrix_push();
			gs_matrix_translate3f(x, y, 0.0f);
			while (gs_effect_loop(solid, "Solid"))
				gs_draw_sprite(nullptr, 0, item_side, item_side);
			gs_matrix_pop();
		}
	};
	// One frame before timing starts, so that first-use costs stay out of the figure. Its result
	// also seeds the check in the loop, since a failure can be reported only once the loop runs.
	bool ok = bench::readback_frame(target, stage, canvas_w, canvas_h, draw);
	vek_leave_graphics();

	for (auto _ : state) {
		if (!ok) {
			state.SkipWithError("drawing failed");
			break;
		}
		vek_enter_graphics();
		ok = bench::readback_frame(target, stage, canvas_w, canvas_h, draw);
		vek_leave_graphics();
	}
	// One item is one frame, so items_per_second, the counter the reporter keeps, reads as frames
	// per second.
	state.SetItemsProcessed(state.iterations());

	// The graphics objects are destroyed inside the context, as they were created.
	vek_enter_graphics();
	gs_stagesurface_destroy(stage);
	gs_texrender_destroy(target);
	vek_leave_graphics();
	vek_scene_release(scene);
}

void BM_Scene50Items(benchmark::State &state)
{
	run(state, true, false);
}
void BM_Direct50Quads(benchmark::State &state)
{
	run(state, false, false);
}
void BM_Scene50CroppedItems(benchmark::State &state)
{
	run(state, true, true);
}

// Wall time counts work done on other threads, such as the software renderer's. UseRealTime also
// adds the "/real_time" suffix that main needs to look the results up.
BENCHMARK(BM_Scene50Items)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Direct50Quads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Scene50CroppedItems)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	// The core starts only after the arguments are accepted, and before any benchmark runs, as
	// they all draw through it.
	if (!start_core()) {
		fprintf(stderr, "no core with the OpenGL back end\n");
		return 1;
	}

	rate_reporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	benchmark::Shutdown();
	// The clock is let go while the core still runs, because the core sleeps on it.
	held.release();
	vek_shutdown();

	// A name that was filtered out or failed is inserted here as 0, and the tests below then skip
	// its line. At 200 fps for the scene and 400 for the quads the ratio is 0.500, so lower means
	// a dearer scene.
	const double scene = reporter.per_second["BM_Scene50Items/real_time"];
	const double direct = reporter.per_second["BM_Direct50Quads/real_time"];
	const double cropped = reporter.per_second["BM_Scene50CroppedItems/real_time"];
	if (scene > 0 && direct > 0)
		printf("50 items 1280x720: scene %.1f fps, direct quads %.1f fps, ratio %.3f\n",
		       scene, direct, scene / direct);
	if (cropped > 0 && direct > 0)
		printf("50 cropped items (texture targets): scene %.1f fps, ratio to direct %.3f\n",
		       cropped, cropped / direct);
	return 0;
}
