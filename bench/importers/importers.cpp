/* Imports a generated legacy collection (200 scenes of 10 sources: texts,
 * images and references to global texts) and the native file of the same
 * content through the own-format importer, each against the core reading the
 * converted native file into a settings tree, and prints the two ratios. */
#include <benchmark/benchmark.h>

#include "importers.hpp"
#include "process-cpu.hpp"

#include <vek-data.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

constexpr int scene_count = 200;
constexpr int sources_per_scene = 10;
constexpr int global_count = 20;

std::string legacy_text_source(const std::string &indent, int n)
{
	return indent + "class : TextSource\r\n" + indent + "data : {\r\n" + indent +
	       "  text : \"Line " + std::to_string(n) + "\"\r\n" + indent + "  color : -" +
	       std::to_string(65536 + n) + "\r\n" + indent + "  font : Arial\r\n" + indent +
	       "  fontSize : 40\r\n" + indent + "  bold : 1\r\n" + indent + "  align : 1\r\n" +
	       indent + "}\r\n";
}

std::string make_legacy()
{
	std::string text = "scenes : {\r\n";
	for (int s = 0; s < scene_count; s++) {
		text += "  Scene " + std::to_string(s) + " : {\r\n    class : Scene\r\n";
		text += "    sources : {\r\n";
		for (int i = 0; i < sources_per_scene; i++) {
			const int n = s * sources_per_scene + i;
			const std::string indent = "        ";
			if (i % 3 == 0) {
				/* a reference names its global in the element header */
				text += "      Global " + std::to_string(n % global_count) + " : {\r\n";
				text += indent + "class : GlobalSource\r\n";
			} else if (i % 3 == 1) {
				text += "      Source " + std::to_string(n) + " : {\r\n";
				text += legacy_text_source(indent, n);
			} else {
				text += "      Source " + std::to_string(n) + " : {\r\n";
				text += indent + "class : BitmapImageSource\r\n" + indent +
					"data : {\r\n" + indent + "  path : \"./media/picture-" +
					std::to_string(n) + ".png\"\r\n" + indent + "}\r\n";
			}
			text += indent + "x : " + std::to_string(n % 1920) + "\r\n" + indent + "y : " +
				std::to_string(n % 1080) + "\r\n" + indent + "cx : 640\r\n" + indent +
				"cy : 360\r\n" + indent + "crop.left : 4\r\n";
			text += "      }\r\n";
		}
		text += "    }\r\n  }\r\n";
	}
	text += "}\r\nglobal sources : {\r\n";
	for (int g = 0; g < global_count; g++)
		text += "  Global " + std::to_string(g) + " : {\r\n" +
			legacy_text_source("    ", 100000 + g) + "  }\r\n";
	text += "}\r\n";
	return text;
}

struct Files {
	fs::path dir;
	std::string legacy, native;
};

const Files &files()
{
	static const Files f = [] {
		Files out;
		out.dir = fs::temp_directory_path() / ("vek-bench-importers-" + std::to_string(getpid()));
		fs::create_directories(out.dir);
		out.legacy = (out.dir / "live.xconfig").string();
		std::ofstream(out.legacy, std::ios::binary) << make_legacy();

		std::string name;
		ImportJson converted;
		if (ClassicImporter().ImportFile(out.legacy, name, converted) != ImportOk) {
			std::fprintf(stderr, "the legacy collection did not import\n");
			std::exit(1);
		}
		out.native = (out.dir / "live.json").string();
		std::ofstream(out.native, std::ios::binary) << converted.dump();
		return out;
	}();
	return f;
}

void classic_import()
{
	std::string name;
	ImportJson out;
	ClassicImporter().ImportFile(files().legacy, name, out);
	benchmark::DoNotOptimize(out);
}

void studio_import()
{
	std::string name;
	ImportJson out;
	StudioImporter().ImportFile(files().native, name, out);
	benchmark::DoNotOptimize(out);
}

void core_read()
{
	vek_data_t *data = vek_data_create_from_json_file(files().native.c_str());
	benchmark::DoNotOptimize(data);
	vek_data_release(data);
}

void BM_ClassicImport(benchmark::State &state)
{
	for (auto _ : state)
		classic_import();
}

void BM_StudioImport(benchmark::State &state)
{
	for (auto _ : state)
		studio_import();
}

void BM_CoreRead(benchmark::State &state)
{
	for (auto _ : state)
		core_read();
}

BENCHMARK(BM_ClassicImport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StudioImport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoreRead)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	const Files &f = files();
	std::printf("legacy collection: %ju bytes, native: %ju bytes\n",
		    (uintmax_t)fs::file_size(f.legacy), (uintmax_t)fs::file_size(f.native));

	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();

	/* best of alternating rounds, CPU time of this single-threaded run */
	auto time_once = [](void (*fn)()) {
		const double start = self_cpu_seconds();
		fn();
		return self_cpu_seconds() - start;
	};
	double classic = 1e9, studio = 1e9, core = 1e9;
	for (int round = 0; round < 7; round++) {
		classic = std::min(classic, time_once(classic_import));
		studio = std::min(studio, time_once(studio_import));
		core = std::min(core, time_once(core_read));
	}
	std::printf("classic import %.1f ms, own-format import %.1f ms, core read %.1f ms; "
		    "ratios %.2f and %.2f\n",
		    classic * 1e3, studio * 1e3, core * 1e3, classic / core, studio / core);
	fs::remove_all(f.dir);
	return 0;
}
