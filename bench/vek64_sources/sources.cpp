/* The sources list of a 500-item scene after one item moved in the core:
 * the order sync (one row move) beside a full reload of the same scene
 * (every row and row widget rebuilt). The figure is the ratio of updates
 * per second. */

#include "rate-reporter.hpp"
#include "vek64-app.hpp"
#include "main-window/source-tree.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace
{

constexpr int itemCount = 500;

const char *ItemName(void *)
{
	return "bench item";
}
void *ItemCreate(vek_data_t *, vek_source_t *)
{
	return bmalloc(1);
}

/* A started core with a scene of itemCount items of a kind of our own. */
vek_scene_t *BenchScene()
{
	static vek_scene_t *scene = [] {
		if (!vek_startup("en-US", nullptr, nullptr))
			return (vek_scene_t *)nullptr;
		vek_source_info info = {};
		info.id = "bench_item";
		info.type = VEK_SOURCE_TYPE_INPUT;
		info.get_name = ItemName;
		info.create = ItemCreate;
		info.destroy = bfree;
		vek_register_source(&info);
		vek_scene_t *made = vek_scene_create_private("bench");
		for (int i = 0; i < itemCount; i++) {
			char name[32];
			snprintf(name, sizeof(name), "item %d", i);
			vek_source_t *source =
			    vek_source_create_private("bench_item", name, nullptr);
			vek_scene_add(made, source);
			vek_source_release(source);
		}
		return made;
	}();
	return scene;
}

void Run(benchmark::State &state, bool fullReload)
{
	bench_application();
	vek_scene_t *scene = BenchScene();
	if (!scene) {
		state.SkipWithError("the core did not start");
		return;
	}
	SourceTree tree;
	tree.resize(300, 600);
	SourceTreeModel *model = tree.GetStm();
	model->FollowScene([scene]() { return VEKScene(scene); });
	model->Reload();

	int turn = 0;
	for (auto _ : state) {
		/* One item a third of the way down goes up one and back. */
		vek_sceneitem_t *item = model->ItemAt(itemCount / 3 + (turn++ % 2)).Get();
		vek_sceneitem_set_order(item, VEK_ORDER_MOVE_UP);
		if (fullReload)
			model->Reload();
		else
			model->SyncOrder();
	}
	state.SetItemsProcessed(state.iterations());
}

void BM_SyncOrder(benchmark::State &state)
{
	Run(state, false);
}
BENCHMARK(BM_SyncOrder)->Unit(benchmark::kMicrosecond);

void BM_FullReload(benchmark::State &state)
{
	Run(state, true);
}
BENCHMARK(BM_FullReload)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	rate_reporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	benchmark::Shutdown();

	const double sync = reporter.per_second["BM_SyncOrder"];
	const double reload = reporter.per_second["BM_FullReload"];
	if (sync > 0 && reload > 0)
		printf(
		    "500 items, one core move: order sync %.0f/s, full reload %.0f/s, ratio %.1f\n",
		    sync, reload, sync / reload);
	return 0;
}
