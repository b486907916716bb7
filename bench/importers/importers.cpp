/* Imports a generated legacy collection (200 scenes of 10 sources: texts,
 * images and references to global texts) and the native file of the same
 * content through the own-format importer, a Streamlabs collection and an
 * XSplit presentation of the same size (2,000 sources; the former with
 * filters and hotkeys), each against the core reading its converted native
 * file into a settings tree, and prints the four ratios. */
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

// Three generators build collections of 2,000 sources as text, and files() writes them to a
// temporary folder once, together with the native files converted from them. Small functions
// without arguments then each do one import or one core read of those files. The registered
// benchmarks call some of these, and main calls all seven again in its own timed rounds, from
// which the ratios come. main must call files() before any timing, so that generating and
// converting are not measured, and may remove the folder only after the last round.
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
			// Numbers sources across all scenes, 0 to 1999. The remainder of i then picks the
			// kind, so a scene gets four references (i = 0, 3, 6, 9), three texts and three
			// images. Each branch opens a block that the shared lines below fill with the
			// placement and close.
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
			// The remainders keep positions inside a 1920x1080 canvas: n = 1925 gives x 5 and y
			// 845.
			text += indent + "x : " + std::to_string(n % 1920) + "\r\n" + indent + "y : " +
				std::to_string(n % 1080) + "\r\n" + indent + "cx : 640\r\n" + indent +
				"cy : 360\r\n" + indent + "crop.left : 4\r\n";
			text += "      }\r\n";
		}
		text += "    }\r\n  }\r\n";
	}
	text += "}\r\nglobal sources : {\r\n";
	// Starting at 100000 keeps the global texts distinct from the scene texts, whose numbers stay
	// below 2000.
	for (int g = 0; g < global_count; g++)
		text += "  Global " + std::to_string(g) + " : {\r\n" +
			legacy_text_source("    ", 100000 + g) + "  }\r\n";
	text += "}\r\n";
	return text;
}

// Sources and scenes are built as separate lists and joined at the end. The scene items refer to
// sources by id, "src" and the number, so both loops must count alike; every source is then used
// by exactly one item.
std::string make_streamlabs()
{
	std::string sources, scenes;
	for (int n = 0; n < scene_count * sources_per_scene; n++) {
		const std::string id = std::to_string(n);
		// The comma goes before every element but the first, since JSON allows no trailing one.
		// The line breaks inside the raw strings fall between members, where JSON ignores white
		// space.
		sources += std::string(n ? "," : "") + R"({"id": "src)" + id +
			   R"(", "type": "ffmpeg_source", "name": "Clip )" + id +
			   R"(", "settings": {"local_file": "./media/clip-)" + id +
			   R"(.mp4", "looping": true}, "volume": 0.8, "muted": false,
			   "monitoringType": 0, "syncOffset": {"sec": 0, "nsec": 1000},
			   "filters": {"items": [{"type": "gain_filter", "name": "Gain",
			   "settings": {"db": 3}}]}, "hotkeys": {"items": [{"actionName": "TOGGLE_MUTE",
			   "bindings": [{"key": "KeyM", "modifiers": {"ctrl": true, "shift": false,
			   "alt": false, "meta": false}}]}]}})";
	}
	for (int s = 0; s < scene_count; s++) {
		std::string items;
		for (int i = 0; i < sources_per_scene; i++) {
			const int n = s * sources_per_scene + i;
			items += std::string(i ? "," : "") + R"({"sourceId": "src)" +
				 std::to_string(n) + R"(", "x": )" + std::to_string(n % 1920) +
				 R"(, "y": 10, "scaleX": 1, "scaleY": 1, "rotation": 0, "visible": true,
				 "crop": {"top": 0, "bottom": 0, "left": 4, "right": 0},
				 "hotkeys": {"items": [{"actionName": "TOGGLE_SOURCE_VISIBILITY_SHOW",
				 "bindings": [{"key": "Digit1", "modifiers": {"ctrl": false}}]}]}})";
		}
		scenes += std::string(s ? "," : "") + R"({"id": "scene)" + std::to_string(s) +
			  R"(", "name": "Scene )" + std::to_string(s) +
			  R"(", "hotkeys": {"items": []}, "filters": {"items": []},
			  "sceneItems": {"items": [)" + items + "]}}";
	}
	return R"({"nodeType": "RootNode", "sources": {"items": [)" + sources +
	       R"(]}, "scenes": {"items": [)" + scenes +
	       R"(]}, "transitions": {"defaultTransitionId": "t", "transitions": [
	       {"id": "t", "type": "fade_transition", "name": "Fade", "duration": 300}]}})";
}

// Each scene is a placement element whose items carry everything in attributes. With the same
// remainder rule as the legacy collection, a scene holds four videos, three pictures and three
// titles.
std::string make_xsplit()
{
	std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configuration>\n";
	for (int s = 0; s < scene_count; s++) {
		text += "<placement name=\"Scene " + std::to_string(s) + "\" id=\"p" +
			std::to_string(s) + "\">\n";
		for (int i = 0; i < sources_per_scene; i++) {
			const std::string n = std::to_string(s * sources_per_scene + i);
			text += "<item srcid=\"s" + n + "\" cname=\"Source " + n +
				"\" volume=\"0.8\" visible=\"1\" pos_left=\"0.1\" pos_top=\"0.2\" "
				"pos_right=\"0.6\" pos_bottom=\"0.7\" ";
			// The title item is quoted with apostrophes because its value is JSON full of double
			// quotes; the two file paths can use double quotes.
			if (i % 3 == 0)
				text += "type=\"1\" item=\"C:\\media\\clip-" + n + ".mp4\"";
			else if (i % 3 == 1)
				text += "type=\"4\" item=\"C:\\media\\picture-" + n + ".png\"";
			else
				text += "type=\"8\" item='html:plugin:titleplg*{\"text\":\"Line " + n +
					"\",\"fontStyle\":\"Sans\",\"color\":\"#FF8000\","
					"\"outline\":\"thin\",\"outlineColor\":\"#000000\","
					"\"vertAlign\":\"middle\",\"textAlign\":\"left\",\"opacity\":100}'";
			text += "/>\n";
		}
		text += "</placement>\n";
	}
	return text + "</configuration>\n";
}

// Paths, not contents: each generated file beside the native file converted from it, all inside
// dir.
struct Files {
	fs::path dir;
	std::string legacy, native;
	std::string streamlabs, streamlabs_native, xsplit, xsplit_native;
};

/* Writes the text, imports it and writes the converted native file. */
void write_pair(Importer &&importer, const fs::path &dir, const char *name,
		const std::string &text, std::string &path, std::string &native)
{
	path = (dir / name).string();
	// The temporary stream is destroyed at the end of this statement, so the file is flushed and
	// closed before the importer opens it.
	std::ofstream(path, std::ios::binary) << text;
	std::string collection_name;
	ImportJson converted;
	// Stops the whole program, as a failed conversion would leave no native file to compare with.
	if (importer.ImportFile(path, collection_name, converted) != ImportOk) {
		std::fprintf(stderr, "%s did not import\n", name);
		std::exit(1);
	}
	// Appended to the full name, so show.json becomes show.json.native.json and the source file is
	// not overwritten.
	native = path + ".native.json";
	std::ofstream(native, std::ios::binary) << converted.dump();
}

const Files &files()
{
	// The lambda runs on the first call alone; later calls return the same paths, so the timed
	// functions can call files() at almost no cost.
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
		// The own-format importer and the core both read this file, which puts their times on the
		// same input.
		out.native = (out.dir / "live.json").string();
		std::ofstream(out.native, std::ios::binary) << converted.dump();
		write_pair(SLImporter(), out.dir, "show.json", make_streamlabs(), out.streamlabs,
			   out.streamlabs_native);
		write_pair(XSplitImporter(), out.dir, "Placements.bpres", make_xsplit(), out.xsplit,
			   out.xsplit_native);
		return out;
	}();
	return f;
}

// Starts from a new importer and an empty result, so nothing carries over between runs. The status
// is not checked because files() has already imported this same file with success. Destroying the
// result is part of the time measured in main.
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

void sl_import()
{
	std::string name;
	ImportJson out;
	SLImporter().ImportFile(files().streamlabs, name, out);
	benchmark::DoNotOptimize(out);
}

void xsplit_import()
{
	std::string name;
	ImportJson out;
	XSplitImporter().ImportFile(files().xsplit, name, out);
	benchmark::DoNotOptimize(out);
}

// The release belongs to the measured work: a run covers reading, parsing and freeing the settings
// tree.
void core_read_file(const std::string &path)
{
	vek_data_t *data = vek_data_create_from_json_file(path.c_str());
	benchmark::DoNotOptimize(data);
	vek_data_release(data);
}

void core_read()
{
	core_read_file(files().native);
}

// Has no registered benchmark, like its XSplit counterpart; both serve the rounds in main as the
// base of a ratio.
void sl_core_read()
{
	core_read_file(files().streamlabs_native);
}

void xsplit_core_read()
{
	core_read_file(files().xsplit_native);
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

void BM_StreamlabsImport(benchmark::State &state)
{
	for (auto _ : state)
		sl_import();
}

void BM_XSplitImport(benchmark::State &state)
{
	for (auto _ : state)
		xsplit_import();
}

BENCHMARK(BM_StreamlabsImport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XSplitImport)->Unit(benchmark::kMillisecond);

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
		// Two readings of the process's CPU time, so time spent waiting for the disk is left out.
		const double start = self_cpu_seconds();
		fn();
		return self_cpu_seconds() - start;
	};
	// Starting values far above any real run, in seconds, so that the first round replaces them.
	double classic = 1e9, studio = 1e9, core = 1e9;
	double sl = 1e9, sl_core = 1e9, xsplit = 1e9, xsplit_core = 1e9;
	// Other load on the machine mostly adds time, so the smallest of seven is the steadiest
	// figure. Running all seven functions in every round spreads a slow spell over both sides of a
	// ratio.
	for (int round = 0; round < 7; round++) {
		classic = std::min(classic, time_once(classic_import));
		studio = std::min(studio, time_once(studio_import));
		core = std::min(core, time_once(core_read));
		sl = std::min(sl, time_once(sl_import));
		sl_core = std::min(sl_core, time_once(sl_core_read));
		xsplit = std::min(xsplit, time_once(xsplit_import));
		xsplit_core = std::min(xsplit_core, time_once(xsplit_core_read));
	}
	// Seconds become milliseconds for print, while the ratios use the raw values: 30 ms against 10
	// ms prints 3.00. Both importers here share one core read, since their content is the same.
	std::printf("classic import %.1f ms, own-format import %.1f ms, core read %.1f ms; "
		    "ratios %.2f and %.2f\n",
		    classic * 1e3, studio * 1e3, core * 1e3, classic / core, studio / core);
	std::printf("Streamlabs import %.1f ms, core read %.1f ms; XSplit import %.1f ms, "
		    "core read %.1f ms; ratios %.2f and %.2f\n",
		    sl * 1e3, sl_core * 1e3, xsplit * 1e3, xsplit_core * 1e3, sl / sl_core,
		    xsplit / xsplit_core);
	// The last use of the files; f itself stays valid, as it refers to the static in files().
	fs::remove_all(f.dir);
	return 0;
}
