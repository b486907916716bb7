/* Time per load of a generated 2,000-key ini file and a 3,000-line locale
 * file, both read from disk as the front end reads global.ini and its
 * locale files at start-up. */

#include <benchmark/benchmark.h>

#include <util/config-file.h>
#include <util/text-lookup.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{

// Puts the file in a fresh directory of its own, so runs side by side do not collide. Returns an
// empty path when that directory cannot be made.
std::string temp_file(const char *name, const std::string &content)
{
	std::string dir_tmpl =
	    (std::filesystem::temp_directory_path() / "vek-bench-XXXXXX").string();
	// mkdtemp writes the chosen name over the X's in place, hence the writable data().
	if (!mkdtemp(dir_tmpl.data()))
		return {};
	std::string path = dir_tmpl + "/" + name;
	// The unnamed stream is destroyed at the end of this statement, which flushes and closes the
	// file before its path is handed out.
	std::ofstream(path, std::ios::binary) << content;
	return path;
}

// Deletes the whole parent directory, so pass only a path that came from temp_file.
void remove_temp(const std::string &path)
{
	// With an error code, a failed removal is ignored instead of throwing.
	std::error_code ec;
	std::filesystem::remove_all(std::filesystem::path(path).parent_path(), ec);
}

/* 20 sections of 100 keys, values of the usual kinds. */
std::string make_ini()
{
	// A UTF-8 byte order mark, so the first section header does not start at byte 0.
	std::string text = "\xEF\xBB\xBF";
	for (int s = 0; s < 20; s++) {
		if (s)
			text += '\n';
		text += "[Section" + std::to_string(s) + "]\n";
		for (int k = 0; k < 100; k++) {
			text += "SettingName" + std::to_string(k) + "=";
			switch (k % 4) {
			case 0:
				text += std::to_string(k * 1000) + "\n";
				break;
			case 1:
				text += "true\n";
				break;
			case 2:
				text += "0.10000000000000001\n";
				break;
			default:
				// In the file this reads C:\\Users\\someone\\Videos\nline two, with the
				// backslashes still escaped for the parser to decode.
				text += "C:\\\\Users\\\\someone\\\\Videos\\nline two\n";
			}
		}
	}
	return text;
}

/* Keys share long prefixes, as real locale keys do. */
std::string make_locale()
{
	static const char *groups[] = {
	    "Basic.Settings.Output", "Basic.Settings.Video", "Basic.Main", "Basic.Stats",
	    "Source.Properties",     "Transition",           "Hotkeys"};
	std::string text;
	for (int i = 0; i < 3000; i++) {
		// Every 50th line is a comment, which leaves 2,940 entries in the 3,000 lines.
		if (i % 50 == 0) {
			text += "# group " + std::to_string(i / 50) + "\n";
			continue;
		}
		// For i = 1 this gives Basic.Settings.Video.Entry1, with a literal \n inside the quoted
		// value.
		text += std::string(groups[i % 7]) + ".Entry" + std::to_string(i) +
			"=\"Some translated text number " + std::to_string(i) +
			"\\nwith a second line\"\n";
	}
	return text;
}

void BM_config_open_2000_keys(benchmark::State &state)
{
	// Written once, outside the timed loop.
	std::string path = temp_file("global.ini", make_ini());
	for (auto _ : state) {
		config_t *config = nullptr;
		if (config_open(&config, path.c_str(), CONFIG_OPEN_EXISTING) != CONFIG_SUCCESS) {
			state.SkipWithError("could not open the generated ini file");
			break;
		}
		// Reads a key near the end of the last section; 96 % 4 is 0, so its value is 96000.
		benchmark::DoNotOptimize(config_get_int(config, "Section19", "SettingName96"));
		// Closing inside the loop makes each pass parse afresh, and counts the freeing in the
		// time.
		config_close(config);
	}
	remove_temp(path);
}
BENCHMARK(BM_config_open_2000_keys)->Unit(benchmark::kMicrosecond);

void BM_text_lookup_3000_lines(benchmark::State &state)
{
	std::string path = temp_file("en-US.ini", make_locale());
	for (auto _ : state) {
		text_lookup_t *lookup = text_lookup_create(path.c_str());
		if (!lookup) {
			state.SkipWithError("could not load the generated locale file");
			break;
		}
		const char *value = nullptr;
		benchmark::DoNotOptimize(
		    text_lookup_getstr(lookup, "basic.main.entry2997", &value));
		text_lookup_destroy(lookup);
	}
	// Also reached after a failed load, since the loop is left by break.
	remove_temp(path);
}
BENCHMARK(BM_text_lookup_3000_lines)->Unit(benchmark::kMicrosecond);

} // namespace
