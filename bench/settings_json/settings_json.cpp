/* Loads and saves a generated scene collection of about 5 MB, once through
 * the settings tree and once through bare jansson, and prints how much the
 * tree costs on top of the library (target: within 1.5 times). */
#include <benchmark/benchmark.h>

#include <vek-data.h>

#include <jansson.h>

#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <algorithm>
#include <ctime>
#include <random>
#include <string>

/* Keep freed blocks in the heap, so that trimming and mmap thresholds do not
 * decide the timings, whichever side runs first. */
static const int heap_settings = [] {
	// Runs during static initialisation, before main builds the collection. The 0 returned only
	// gives the variable a value.
	mallopt(M_MMAP_THRESHOLD, 256 << 20);
	mallopt(M_TRIM_THRESHOLD, 512 << 20);
	return 0;
}();

namespace
{

/* Shaped like a saved scene collection: sources with settings, filters and
 * hotkeys, scenes holding items with transforms, a few top-level fields. */
json_t *make_source(std::mt19937 &rng, int i)
{
	// Yields 0 to max - 1, so max must be above 0.
	auto num = [&](int max) { return (json_int_t)(rng() % (unsigned)max); };
	// Values run from 0 to about 1030.9. Dividing by 97 mostly gives long fractions, so reading
	// and printing reals at full precision is part of the work.
	auto real = [&]() { return (double)(rng() % 100000) / 97.0; };

	// The _new calls take over the reference passed in, here and below, so no nested value needs a
	// json_decref of its own. Each rng call also advances the shared generator: adding or
	// reordering one changes all the data after it.
	json_t *settings = json_object();
	json_object_set_new(
	    settings, "file",
	    json_string(("/home/user/Videos/clip-" + std::to_string(i) + ".mkv").c_str()));
	json_object_set_new(settings, "looping", json_boolean(rng() % 2));
	json_object_set_new(settings, "speed_percent", json_integer(num(200)));
	json_object_set_new(settings, "color", json_integer(num(0x7fffffff)));
	json_object_set_new(settings, "opacity", json_real(real()));
	// Non-ASCII UTF-8, so that multi-byte text is parsed and written too. A hex escape runs on
	// while hex digits follow; each one here is ended by a t, a space or a backslash.
	const std::string caption = "Caption \xc3\xa9t\xc3\xa9 \xe2\x9c\x93 " + std::to_string(i);
	json_object_set_new(settings, "text", json_string(caption.c_str()));
	json_t *font = json_object();
	json_object_set_new(font, "face", json_string("Sans Serif"));
	json_object_set_new(font, "size", json_integer(num(96) + 8));
	json_object_set_new(font, "style", json_string("Regular"));
	json_object_set_new(font, "flags", json_integer(num(16)));
	json_object_set_new(settings, "font", font);

	json_t *filters = json_array();
	for (int f = 0; f < 3; f++) {
		json_t *filter = json_object();
		json_t *fs = json_object();
		json_object_set_new(fs, "gamma", json_real(real()));
		json_object_set_new(fs, "contrast", json_real(real()));
		json_object_set_new(fs, "brightness", json_real(real()));
		json_object_set_new(filter, "name", json_string("Color Correction"));
		json_object_set_new(filter, "id", json_string("color_filter_v2"));
		json_object_set_new(filter, "enabled", json_true());
		json_object_set_new(filter, "settings", fs);
		json_array_append_new(filters, filter);
	}

	json_t *hotkeys = json_object();
	// Each hotkey gets a bindings array of its own, because the object takes over the reference it
	// is given.
	for (const char *h : {"libvek.mute", "libvek.unmute", "libvek.push-to-talk"}) {
		json_t *bindings = json_array();
		json_t *b = json_object();
		json_object_set_new(b, "key", json_string("VEK_KEY_F5"));
		json_object_set_new(b, "control", json_true());
		json_array_append_new(bindings, b);
		json_object_set_new(hotkeys, h, bindings);
	}

	json_t *src = json_object();
	json_object_set_new(src, "name", json_string(("Source " + std::to_string(i)).c_str()));
	json_object_set_new(src, "id", json_string("ffmpeg_source"));
	json_object_set_new(src, "versioned_id", json_string("ffmpeg_source"));
	json_object_set_new(src, "settings", settings);
	json_object_set_new(src, "filters", filters);
	json_object_set_new(src, "hotkeys", hotkeys);
	// A real, not an integer: jansson writes it as 1.0, and the check in tree_round_trip compares
	// text, so the kind of number has to survive the trip.
	json_object_set_new(src, "volume", json_real(1.0));
	json_object_set_new(src, "balance", json_real(0.5));
	json_object_set_new(src, "mixers", json_integer(255));
	json_object_set_new(src, "sync", json_integer(0));
	json_object_set_new(src, "flags", json_integer(0));
	json_object_set_new(src, "enabled", json_true());
	json_object_set_new(src, "muted", json_false());
	json_object_set_new(src, "deinterlace_mode", json_integer(0));
	json_object_set_new(src, "monitoring_type", json_integer(0));
	json_object_set_new(src, "private_settings", json_object());
	// The caller owns the returned object; make_collection passes it straight on to the sources
	// array.
	return src;
}

// Needs sources above 0, as it is the divisor for the item names. With sources at 9 the items name
// "Source 0" to "Source 8", the ones made so far.
json_t *make_scene(std::mt19937 &rng, int i, int sources)
{
	// Takes doubles and stores reals, so a whole position such as 640 is written as 640.0.
	auto vec2 = [&](double x, double y) {
		json_t *v = json_object();
		json_object_set_new(v, "x", json_real(x));
		json_object_set_new(v, "y", json_real(y));
		return v;
	};
	json_t *items = json_array();
	for (int k = 0; k < 12; k++) {
		json_t *item = json_object();
		json_object_set_new(
		    item, "name",
		    json_string(("Source " + std::to_string(rng() % sources)).c_str()));
		json_object_set_new(item, "id", json_integer(k + 1));
		json_object_set_new(item, "visible", json_true());
		json_object_set_new(item, "locked", json_false());
		json_object_set_new(item, "rot", json_real(0.0));
		json_object_set_new(item, "pos", vec2(rng() % 1920, rng() % 1080));
		json_object_set_new(item, "scale", vec2(1.0, 1.0));
		json_object_set_new(item, "bounds", vec2(0.0, 0.0));
		json_object_set_new(item, "align", json_integer(5));
		json_object_set_new(item, "bounds_type", json_integer(0));
		json_object_set_new(item, "crop_left", json_integer(0));
		json_object_set_new(item, "crop_top", json_integer(0));
		json_object_set_new(item, "crop_right", json_integer(0));
		json_object_set_new(item, "crop_bottom", json_integer(0));
		json_object_set_new(item, "scale_filter", json_string("disable"));
		json_object_set_new(item, "blend_type", json_string("normal"));
		json_array_append_new(items, item);
	}
	json_t *settings = json_object();
	json_object_set_new(settings, "items", items);
	// Equals the last item id given above (k + 1 with k at 11); change it along with the loop's
	// count.
	json_object_set_new(settings, "id_counter", json_integer(12));
	json_t *scene = json_object();
	json_object_set_new(scene, "name", json_string(("Scene " + std::to_string(i)).c_str()));
	json_object_set_new(scene, "id", json_string("scene"));
	json_object_set_new(scene, "settings", settings);
	return scene;
}

/* A collection as the settings tree writes it (members in name order). */
std::string make_collection(size_t target_bytes)
{
	// The fixed seed makes each run of a build work on the same text, so figures can be compared
	// between runs.
	std::mt19937 rng(42);
	json_t *sources = json_array();
	json_t *root = json_object();
	json_object_set_new(root, "name", json_string("Benchmark collection"));
	json_object_set_new(root, "current_scene", json_string("Scene 0"));
	json_object_set_new(root, "current_transition", json_string("Fade"));
	json_object_set_new(root, "transition_duration", json_integer(300));
	// The root owns the array from here on, but the pointer stays good for appending until the
	// root is released.
	json_object_set_new(root, "sources", sources);

	std::string text;
	// There is no limit on i: the loop ends only through the size test below.
	for (int i = 0;; i++) {
		json_array_append_new(sources, make_source(rng, i));
		// A scene follows every fourth source: i = 0 adds "Scene 0", which current_scene names,
		// and i = 4 adds "Scene 1".
		if (i % 4 == 0)
			json_array_append_new(sources, make_scene(rng, i / 4, i + 1));
		// Measuring the size means writing out the whole collection, so it is done once per 64
		// sources, first at i = 63. The text may therefore pass the target by up to one batch.
		if (i % 64 == 63) {
			// Compact and sorted by key, because the tree's output is later compared with this
			// text byte for byte.
			char *dump = json_dumps(root, JSON_COMPACT | JSON_SORT_KEYS);
			// Copied into the string first, since the dump is a malloc block freed on the next
			// line.
			text = dump;
			free(dump);
			if (text.size() >= target_bytes)
				break;
		}
	}
	json_decref(root);
	return text;
}

const std::string &collection()
{
	// Built on the first call and shared afterwards. The target is 5,242,880 bytes. main calls
	// this before the benchmarks, so the building is not timed.
	static const std::string text = make_collection(5 << 20);
	return text;
}

// Parse, write and release, all inside whatever timing the caller does. The written text belongs
// to data, so it is used before the release and not freed here. With check set, null or differing
// output ends the program.
void tree_round_trip(const std::string &text, bool check)
{
	vek_data_t *data = vek_data_create_from_json(text.c_str());
	const char *out = vek_data_get_json(data);
	benchmark::DoNotOptimize(out);
	if (check && (!out || text != out)) {
		std::fprintf(stderr, "the settings tree did not write back the same text\n");
		std::exit(1);
	}
	vek_data_release(data);
}

// The same steps with the library alone. Freeing the text and the tree is included, to match the
// release in tree_round_trip.
void jansson_round_trip(const std::string &text)
{
	json_error_t error;
	json_t *root = json_loads(text.c_str(), JSON_REJECT_DUPLICATES, &error);
	char *out = json_dumps(root, JSON_PRESERVE_ORDER | JSON_COMPACT);
	benchmark::DoNotOptimize(out);
	free(out);
	json_decref(root);
}

void BM_SettingsTree(benchmark::State &state)
{
	const std::string &text = collection();
	for (auto _ : state)
		tree_round_trip(text, false);
	// Counts the input size once per iteration, which the library turns into bytes per second.
	state.SetBytesProcessed(state.iterations() * (int64_t)text.size());
}

void BM_BareJansson(benchmark::State &state)
{
	const std::string &text = collection();
	for (auto _ : state)
		jansson_round_trip(text);
	state.SetBytesProcessed(state.iterations() * (int64_t)text.size());
}

BENCHMARK(BM_SettingsTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareJansson)->Unit(benchmark::kMillisecond);

// CPU time of the calling thread only, so waiting and other threads do not count.
double cpu_seconds()
{
	timespec ts;
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
	return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

// Runs fn exactly once; repeating and choosing the best is left to the caller.
template <typename Fn> double time_once(Fn fn)
{
	double start = cpu_seconds();
	fn();
	return cpu_seconds() - start;
}

} // namespace

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	const std::string &text = collection();
	std::printf("scene collection: %zu bytes\n", text.size());
	// An untimed pass that proves the tree gives back the same text before its speed is measured.
	// The timed calls pass false, so the comparison costs them nothing.
	tree_round_trip(text, true);

	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();

	/* The ratio from alternating rounds (best of each, thread CPU time), so
	 * that neither side always inherits the other's heap. */
	double tree = 1e9, bare = 1e9;
	// The minimum of nine rounds is the one least disturbed by the rest of the system. The
	// starting 1e9 seconds is only there to be beaten by the first round.
	for (int round = 0; round < 9; round++) {
		tree = std::min(tree, time_once([&] { tree_round_trip(text, false); }));
		bare = std::min(bare, time_once([&] { jansson_round_trip(text); }));
	}
	// For example, 60 ms for the tree and 50 ms for jansson print 1.20. The target is printed for
	// the reader; missing it does not change the exit code.
	std::printf("load + save: settings tree %.1f ms, bare jansson %.1f ms, ratio %.2f "
		    "(target 1.50)\n",
		    tree * 1e3, bare * 1e3, tree / bare);
	return 0;
}
