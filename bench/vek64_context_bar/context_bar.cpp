/* The context bar following the selection over 200 items of mixed kinds
 * (colour, image, text, media and a kind without a toolbar), the toolbar
 * rebuilt at every step, beside constructing the same toolbars alone. The
 * main window runs on a private X server. The figure is the ratio of the
 * two step rates: what the bar costs beyond the toolbars themselves. */

#include "rate-reporter.hpp"
#include "vek64-main-window.hpp"
#include "main-window/main-window-form.hpp"
#include "scene-editing/context-bar-controls.hpp"
#include "scene-editing/media-controls.hpp"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

constexpr int itemCount = 200;
const char *const kinds[] = {"color_source", "picture_source", "text_ft2_source", "ffmpeg_source",
			     "scene"};

struct Walk {
	VEKBasic *main = nullptr;
	VEKScene scene;
	std::vector<vek_sceneitem_t *> items;
};

Walk walk;

Walk *start_walk()
{
	if (walk.main)
		return &walk;
	walk.main = bench_main_window("vek-bench-vek64-context-bar");
	if (!walk.main)
		return nullptr;
	walk.scene = VEKScene(vek_scene_create("bench"), VEKTakeRef());
	VEKScene inner(vek_scene_create("inner"), VEKTakeRef());
	for (int i = 0; i < itemCount; i++) {
		const char *id = kinds[i % 5];
		VEKSource source =
		    strcmp(id, "scene") == 0
			? VEKSource(vek_scene_get_source(inner))
			: VEKSource(vek_source_create(id, "item", nullptr, nullptr), VEKTakeRef());
		walk.items.push_back(vek_scene_add(walk.scene, source));
	}
	walk.main->SetCurrentScene(VEKSource(vek_scene_get_source(walk.scene)), true);
	QCoreApplication::processEvents();
	return &walk;
}

void BM_SelectionWalk(benchmark::State &state)
{
	Walk *walk = start_walk();
	if (!walk) {
		state.SkipWithError("the main window did not start");
		return;
	}
	size_t step = 0;
	vek_sceneitem_t *last = nullptr;
	for (auto _ : state) {
		vek_sceneitem_t *item = walk->items[step++ % walk->items.size()];
		if (last)
			vek_sceneitem_select(last, false);
		vek_sceneitem_select(item, true);
		last = item;
		/* The list follows the core's selection, then the bar its list. */
		QCoreApplication::processEvents();
		QCoreApplication::processEvents();
	}
	if (last)
		vek_sceneitem_select(last, false);
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SelectionWalk)->Unit(benchmark::kMicrosecond);

/* The toolbar the bar would make for the item, made and deleted alone. */
void BM_ToolbarsAlone(benchmark::State &state)
{
	Walk *walk = start_walk();
	if (!walk) {
		state.SkipWithError("the main window did not start");
		return;
	}
	QWidget *area = walk->main->ui->emptySpace;
	size_t step = 0;
	for (auto _ : state) {
		vek_source_t *source =
		    vek_sceneitem_get_source(walk->items[step++ % walk->items.size()]);
		const char *id = vek_source_get_unversioned_id(source);
		QWidget *toolbar = nullptr;
		if (strcmp(id, "color_source") == 0)
			toolbar = new ColorSourceToolbar(area, source);
		else if (strcmp(id, "picture_source") == 0)
			toolbar = new PictureSourceToolbar(area, source);
		else if (strcmp(id, "text_ft2_source") == 0)
			toolbar = new TextSourceToolbar(area, source);
		else if (strcmp(id, "ffmpeg_source") == 0) {
			auto *controls = new MediaControls(area);
			controls->SetSource(VEKSource(source));
			toolbar = controls;
		}
		delete toolbar;
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ToolbarsAlone)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
	rate_reporter reporter;
	const int status = bench_main_window_main(
	    argc, argv,
	    [] {
		    bench_main_window_empty_scene(walk.scene);
		    walk.items.clear();
		    walk.scene = VEKScene();
	    },
	    &reporter);

	const double walked = reporter.per_second["BM_SelectionWalk"];
	const double alone = reporter.per_second["BM_ToolbarsAlone"];
	if (walked > 0 && alone > 0)
		printf("200 items of mixed kinds: selection walk %.0f/s, toolbars alone %.0f/s, "
		       "ratio %.2f\n",
		       walked, alone, walked / alone);
	return status;
}
