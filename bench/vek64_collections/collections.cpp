/* A generated collection of 200 scenes and 2,000 colour sources: the main
 * window loading and saving it (clearing the old collection, transitions,
 * the lists, the file through its backup) beside the core's own
 * `vek_load_sources` and `vek_data_save_json_safe` on the same arrays. The
 * figures are the two ratios. Then the Scene Collection menu rebuilt over
 * 100 collection files of 2 MB, beside python3 reading each file's "name"
 * with its json module: a third ratio. Last, collections of 500 and of
 * 5,000 empty scenes: loading ten times the scenes should take at most twice
 * ten times as long. */

#include "app-core/user-dirs.hpp"
#include "vek64-main-window.hpp"

#include <benchmark/benchmark.h>

#include <util/config-file.h>
#include <util/platform.h>

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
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

constexpr int largeFileCount = 100;
constexpr size_t largeFileSize = 2 * 1024 * 1024;
double menuRefreshMs, pythonNamesMs;

/* The scenes folder with 100 more collections of about 2 MB each, padded
 * with colour sources; empty when the window did not start. */
std::string LargeCollections(VEKBasic *&main)
{
	std::string path = Generated(main);
	if (path.empty())
		return {};
	std::string folder = path.substr(0, path.rfind('/'));
	for (int f = 0; f < largeFileCount; f++) {
		std::string text = "{\"name\": \"Large " + std::to_string(f) + "\", \"sources\": [";
		for (int i = 0; text.size() < largeFileSize; i++)
			text += (i ? ", " : "") + std::string("{\"id\": \"color_source\", \"name\": ") +
				"\"colour " + std::to_string(i) + "\", \"settings\": {\"color\": " +
				std::to_string(4278190080u + (unsigned)i) + "}}";
		text += "]}";
		std::ofstream(folder + "/large" + std::to_string(f) + ".json") << text;
	}
	return folder;
}

/* python3 printing nothing but parsing every file; its run time in ns, or
 * 0 when it failed. */
uint64_t PythonReadsNames(const std::string &folder)
{
	const char *script = "import glob, json, sys\n"
			     "for p in sorted(glob.glob(sys.argv[1] + '/*.json')):\n"
			     "    with open(p, 'rb') as f:\n"
			     "        json.load(f).get('name')\n";
	std::string program = "/usr/bin/python3";
	std::string dashC = "-c";
	std::string code = script;
	std::string dir = folder;
	char *argv[] = {program.data(), dashC.data(), code.data(), dir.data(), nullptr};
	uint64_t t0 = os_gettime_ns();
	pid_t pid;
	if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0)
		return 0;
	int status = 0;
	waitpid(pid, &status, 0);
	uint64_t ns = os_gettime_ns() - t0;
	return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ns : 0;
}

void BM_CollectionMenuOverLargeFiles(benchmark::State &state)
{
	VEKBasic *main;
	std::string folder = LargeCollections(main);
	if (folder.empty()) {
		state.SkipWithError("the main window did not start");
		return;
	}
	uint64_t menuNs = 0, pythonNs = 0;
	for (auto _ : state) {
		uint64_t t0 = os_gettime_ns();
		main->Collections().RefreshSceneCollections();
		menuNs += os_gettime_ns() - t0;
		state.PauseTiming();
		uint64_t ns = PythonReadsNames(folder);
		state.ResumeTiming();
		if (!ns) {
			state.SkipWithError("python3 did not read the files");
			break;
		}
		pythonNs += ns;
	}
	for (int f = 0; f < largeFileCount; f++)
		os_unlink((folder + "/large" + std::to_string(f) + ".json").c_str());
	main->Collections().RefreshSceneCollections();
	menuRefreshMs = (double)menuNs / (double)state.iterations() / 1e6;
	pythonNamesMs = (double)pythonNs / (double)state.iterations() / 1e6;
	state.counters["menu_ms"] = menuRefreshMs;
	state.counters["python_ms"] = pythonNamesMs;
}
BENCHMARK(BM_CollectionMenuOverLargeFiles)->Unit(benchmark::kMillisecond)->Iterations(3);

double sceneListLoadMs[2];

/* A collection of count empty scenes in the scenes folder, written as
 * text (made through the window, the scenes would take the list's cost
 * twice), its sources newest first as the program writes them, so that the
 * load moves each row to its place in the scene order. Its path; empty
 * when the window did not start. */
std::string SceneOnlyCollection(VEKBasic *&main, int count)
{
	std::string generated = Generated(main);
	if (generated.empty())
		return {};
	std::string path =
	    generated.substr(0, generated.rfind('/')) + "/scenes" + std::to_string(count) + ".json";
	std::string order, sources;
	for (int s = 0; s < count; s++) {
		std::string name = "\"listed scene " + std::to_string(s) + "\"";
		std::string newest = "\"listed scene " + std::to_string(count - 1 - s) + "\"";
		order += (s ? ", " : "") + std::string("{\"name\": ") + name + "}";
		sources += (s ? ", " : "") + std::string("{\"id\": \"scene\", \"name\": ") +
			   newest + ", \"settings\": {}}";
	}
	std::ofstream(path) << "{\"name\": \"Scenes " << count
			    << "\", \"current_scene\": \"listed scene 0\", "
			       "\"current_program_scene\": \"listed scene 0\", \"scene_order\": ["
			    << order << "], \"sources\": [" << sources << "]}";
	return path;
}

void BM_SceneListLoad(benchmark::State &state)
{
	VEKBasic *main;
	int count = (int)state.range(0);
	std::string path = SceneOnlyCollection(main, count);
	if (path.empty()) {
		state.SkipWithError("the main window did not start");
		return;
	}
	/* Saves after a load go to the generated collection's file. */
	std::string generated = Generated(main);
	char *kept = os_quick_read_utf8_file(generated.c_str());
	uint64_t ns = 0;
	for (auto _ : state) {
		uint64_t t0 = os_gettime_ns();
		main->Load(path.c_str());
		/* What a deferred layout leaves for the loop counts too. */
		QCoreApplication::processEvents();
		ns += os_gettime_ns() - t0;
		state.PauseTiming();
		vek_wait_for_destroy_queue();
		state.ResumeTiming();
	}
	double ms = (double)ns / (double)state.iterations() / 1e6;
	sceneListLoadMs[count > 500] = ms;
	state.counters["ms"] = ms;
	if (kept)
		os_quick_write_utf8_file(generated.c_str(), kept, strlen(kept), false);
	bfree(kept);
	main->Load(generated.c_str());
	QCoreApplication::processEvents();
	vek_wait_for_destroy_queue();
	os_unlink(path.c_str());
}
BENCHMARK(BM_SceneListLoad)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SceneListLoad)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char **argv)
{
	const int status = bench_main_window_main(argc, argv, [] {});
	if (coreLoadMs > 0 && coreSaveMs > 0)
		printf("%d scenes, %d colour sources: window load %.1f ms against core %.1f ms "
		       "(ratio %.2f); window save %.1f ms against core %.1f ms (ratio %.2f)\n",
		       sceneCount, sceneCount * sourcesPerScene, windowLoadMs, coreLoadMs,
		       windowLoadMs / coreLoadMs, windowSaveMs, coreSaveMs,
		       windowSaveMs / coreSaveMs);
	if (menuRefreshMs > 0 && pythonNamesMs > 0)
		printf("%d collection files of 2 MB: menu refresh %.1f ms against python3 reading "
		       "their names %.1f ms (ratio %.2f)\n",
		       largeFileCount, menuRefreshMs, pythonNamesMs, menuRefreshMs / pythonNamesMs);
	if (sceneListLoadMs[0] > 0 && sceneListLoadMs[1] > 0)
		printf("500 scenes load in %.1f ms, 5000 in %.1f ms (ratio %.1f, goal 20 or "
		       "less)\n",
		       sceneListLoadMs[0], sceneListLoadMs[1],
		       sceneListLoadMs[1] / sceneListLoadMs[0]);
	return status;
}
