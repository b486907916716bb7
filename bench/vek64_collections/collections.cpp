/* A generated collection of 200 scenes and 2,000 colour sources: the main
 * window loading and saving it (clearing the old collection, transitions,
 * the lists, the file through its backup) beside the core's own
 * `vek_load_sources` and `vek_data_save_json_safe` on the same arrays. The
 * figures are the two ratios. */

#include "user-dirs.hpp"
#include "vek64-main-window.hpp"

#include <benchmark/benchmark.h>

#include <util/config-file.h>
#include <util/platform.h>

#include <QCoreApplication>

#include <cstdio>
#include <string>
#include <vector>

namespace
{

constexpr int sceneCount = 200;
constexpr int sourcesPerScene = 10;

std::string CollectionPath()
{
	const char *file = config_get_string(App()->GlobalConfig(), "Basic", "SceneCollectionFile");
	char path[1024];
	std::string relative = std::string("Devud/basic/scenes/") + (file ? file : "") + ".json";
	if (!file || GetConfigPath(path, sizeof(path), relative.c_str()) <= 0)
		return {};
	return path;
}

/* The window with the generated collection written to its file; the path,
 * empty when the window did not start. */
std::string Generated(VEKBasic *&main)
{
	static VEKBasic *window = nullptr;
	static std::string path = [] {
		window = bench_main_window("vek-bench-vek64-collections");
		if (!window)
			return std::string();
		for (int s = 0; s < sceneCount; s++) {
			std::string name = "generated scene " + std::to_string(s);
			vek_scene_t *scene = vek_scene_create(name.c_str());
			for (int i = 0; i < sourcesPerScene; i++) {
				std::string source = name + " colour " + std::to_string(i);
				vek_data_t *settings = vek_data_create();
				vek_data_set_int(settings, "color", 0xff000000u | (s * 40503u + i));
				vek_source_t *colour = vek_source_create("color_source", source.c_str(),
									 settings, nullptr);
				vek_scene_add(scene, colour);
				vek_source_release(colour);
				vek_data_release(settings);
			}
			vek_scene_release(scene);
		}
		QCoreApplication::processEvents();
		window->SaveProjectNow();
		return CollectionPath();
	}();
	main = window;
	return path;
}

void RemoveAllSources()
{
	std::vector<vek_source_t *> all;
	auto collect = [](void *param, vek_source_t *source) {
		static_cast<std::vector<vek_source_t *> *>(param)->push_back(
		    vek_source_get_ref(source));
		return true;
	};
	vek_enum_sources(collect, &all);
	vek_enum_scenes(collect, &all);
	for (vek_source_t *source : all) {
		vek_source_remove(source);
		vek_source_release(source);
	}
	QCoreApplication::processEvents();
	/* The next round's load must not share the CPU with these teardowns. */
	vek_wait_for_destroy_queue();
}

double windowLoadMs, coreLoadMs, windowSaveMs, coreSaveMs;

void BM_WindowLoad(benchmark::State &state)
{
	VEKBasic *main;
	std::string path = Generated(main);
	if (path.empty()) {
		state.SkipWithError("the main window did not start");
		return;
	}
	uint64_t ns = 0;
	for (auto _ : state) {
		uint64_t t0 = os_gettime_ns();
		main->Load(path.c_str());
		ns += os_gettime_ns() - t0;
		state.PauseTiming();
		QCoreApplication::processEvents();
		vek_wait_for_destroy_queue();
		state.ResumeTiming();
	}
	windowLoadMs = (double)ns / (double)state.iterations() / 1e6;
	state.counters["ms"] = windowLoadMs;
}
BENCHMARK(BM_WindowLoad)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_WindowSave(benchmark::State &state)
{
	VEKBasic *main;
	if (Generated(main).empty()) {
		state.SkipWithError("the main window did not start");
		return;
	}
	uint64_t ns = 0;
	for (auto _ : state) {
		uint64_t t0 = os_gettime_ns();
		main->SaveProjectNow();
		ns += os_gettime_ns() - t0;
	}
	windowSaveMs = (double)ns / (double)state.iterations() / 1e6;
	state.counters["ms"] = windowSaveMs;
}
BENCHMARK(BM_WindowSave)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_CoreLoadAndSave(benchmark::State &state)
{
	VEKBasic *main;
	std::string path = Generated(main);
	if (path.empty()) {
		state.SkipWithError("the main window did not start");
		return;
	}
	vek_data_t *file = vek_data_create_from_json_file(path.c_str());
	vek_data_array_t *sources = vek_data_get_array(file, "sources");
	main->ClearCollection();
	std::string copy = path + ".bench";
	uint64_t loadNs = 0, saveNs = 0;
	for (auto _ : state) {
		uint64_t t0 = os_gettime_ns();
		vek_load_sources(sources, nullptr, nullptr);
		uint64_t t1 = os_gettime_ns();
		vek_data_save_json_safe(file, copy.c_str(), "tmp", "bak");
		uint64_t t2 = os_gettime_ns();
		loadNs += t1 - t0;
		saveNs += t2 - t1;
		state.PauseTiming();
		RemoveAllSources();
		state.ResumeTiming();
	}
	coreLoadMs = (double)loadNs / (double)state.iterations() / 1e6;
	coreSaveMs = (double)saveNs / (double)state.iterations() / 1e6;
	state.counters["load_ms"] = coreLoadMs;
	state.counters["save_ms"] = coreSaveMs;
	vek_data_array_release(sources);
	vek_data_release(file);
	os_unlink(copy.c_str());
	os_unlink((copy + ".bak").c_str());
}
BENCHMARK(BM_CoreLoadAndSave)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	if (coreLoadMs > 0 && coreSaveMs > 0)
		printf("%d scenes, %d colour sources: window load %.1f ms against core %.1f ms "
		       "(ratio %.2f); window save %.1f ms against core %.1f ms (ratio %.2f)\n",
		       sceneCount, sceneCount * sourcesPerScene, windowLoadMs, coreLoadMs,
		       windowLoadMs / coreLoadMs, windowSaveMs, coreSaveMs,
		       windowSaveMs / coreSaveMs);
	return 0;
}
