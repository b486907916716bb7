/* Each text source reading a file of over a megabyte (past its bound, so
 * only the start is shown) on a 1280x720 canvas at 30 frames a second with
 * the video on its own clock: intervals from creation until the text is
 * shown, the longest run of intervals without a rendered frame, and the most
 * intervals missed in any second, after creation and after an append. The
 * tests hold these only to fault-sized bounds; the figures are here. */

#include "captured-log.hpp"
#include "video-canvas.hpp"

#include <vek-module.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

constexpr const char *config_dir = "/tmp/vek-bench-text-pace";
constexpr const char *text_file = "/tmp/vek-bench-text-pace.txt";
constexpr size_t file_bytes = 1024 * 1024 + 4096;

struct Sample {
	uint32_t total, lagged;
};

/* A sample at each frame the graphics thread renders. */
class Frames
{
      public:
	Frames() { vek_add_main_render_callback(&Frames::rendered, this); }
	~Frames() { vek_remove_main_render_callback(&Frames::rendered, this); }
	Frames(const Frames &) = delete;
	Frames &operator=(const Frames &) = delete;

	std::vector<Sample> samples()
	{
		std::lock_guard lock(mutex_);
		return samples_;
	}

      private:
	static void rendered(void *param, uint32_t, uint32_t)
	{
		auto *self = static_cast<Frames *>(param);
		std::lock_guard lock(self->mutex_);
		self->samples_.push_back({vek_get_total_frames(), vek_get_lagged_frames()});
	}

	std::mutex mutex_;
	std::vector<Sample> samples_;
};

uint32_t longest_stall(const std::vector<Sample> &s)
{
	uint32_t longest = 0;
	for (size_t i = 1; i < s.size(); i++)
		longest = std::max(longest, s[i].total - s[i - 1].total);
	return longest;
}

uint32_t worst_second(const std::vector<Sample> &s)
{
	uint32_t worst = 0;
	for (size_t i = 0; i < s.size(); i++)
		for (size_t j = i + 1; j < s.size() && s[j].total - s[i].total <= 30; j++)
			worst = std::max(worst, s[j].lagged - s[i].lagged);
	return worst;
}

void write_file()
{
	std::ofstream out(text_file, std::ios::binary | std::ios::trunc);
	char line[64];
	for (int i = 0; (size_t)out.tellp() < file_bytes; i++) {
		snprintf(line, sizeof(line), "line %06d: the quick brown fox jumps over the dog\n",
			 i);
		out << line;
	}
}

/* Waits up to seconds for done; false when it never came. */
template <typename Done> bool wait_for(double seconds, Done done)
{
	const auto until =
	    std::chrono::steady_clock::now() + std::chrono::milliseconds((int64_t)(seconds * 1000));
	while (!done()) {
		if (std::chrono::steady_clock::now() > until)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
	return true;
}

struct Kind {
	const char *label, *id, *settings;
};

/* One source's figures; false when its text never showed. */
bool measure(const Kind &kind)
{
	write_file();
	Frames frames;
	const uint32_t start = vek_get_total_frames();
	vek_data_t *settings = vek_data_create_from_json(kind.settings);
	vek_source_t *source = vek_source_create(kind.id, "long", settings, nullptr);
	vek_data_release(settings);
	if (!source) {
		fprintf(stderr, "text_file_pace: %s: no source\n", kind.label);
		return false;
	}
	vek_set_output_source(0, source);
	const bool shown = wait_for(30, [&] { return vek_source_get_width(source) > 2; });
	const uint32_t shown_after = vek_get_total_frames() - start;
	std::this_thread::sleep_for(std::chrono::seconds(3));
	const std::vector<Sample> created = frames.samples();

	const uint32_t width = vek_source_get_width(source);
	const uint32_t height = vek_source_get_height(source);
	std::ofstream(text_file, std::ios::app) << "appended\n";
	std::this_thread::sleep_for(std::chrono::seconds(5));
	std::vector<Sample> appended = frames.samples();
	appended.erase(appended.begin(), appended.begin() + (long)created.size());

	vek_set_output_source(0, nullptr);
	vek_source_release(source);
	if (!shown) {
		fprintf(stderr, "text_file_pace: %s: the text never showed\n", kind.label);
		return false;
	}
	printf("text_file_pace: %-9s %ux%u shown after %u intervals; after creation: longest "
	       "stall %u, most missed in a second %u of 30; after an append: %u, %u of 30\n",
	       kind.label, width, height, shown_after, longest_stall(created),
	       worst_second(created), longest_stall(appended), worst_second(appended));
	return true;
}

bool load(const char *name)
{
	const std::string rundir = VEK_TEST_RUNDIR;
	vek_module_t *module = nullptr;
	return vek_open_module(&module, (rundir + "/vek-plugins/" + name + ".so").c_str(),
			       (rundir + "/data/vek-plugins/" + name).c_str()) ==
		   MODULE_OPEN_SUCCESS &&
	       vek_init_module(module);
}

} // namespace

int main()
{
	setenv("EGL_PLATFORM", "surfaceless", 0);
	unsetenv("DISPLAY");
	bench::capture_log();
	if (!vek_startup("en-US", config_dir, nullptr) ||
	    !bench::reset_canvas(1280, 720, 30, VIDEO_FORMAT_NV12) || !load("ft-text") ||
	    !load("vek-text")) {
		fprintf(stderr, "text_file_pace: the core or a text module did not start\n");
		return 1;
	}
	const std::string file = text_file;
	const std::string ft = R"({"font": {"face": "DejaVu Sans", "style": "Book", "size": 32}, )"
			       R"("from_file": true, "text_file": ")" +
			       file + "\"}";
	const std::string rich = R"({"font": {"face": "DejaVu Sans", "size": 36}, )"
				 R"("read_from_file": true, "file": ")" +
				 file + "\"}";
	const Kind kinds[] = {{"FreeType", "text_ft2_source", ft.c_str()},
			      {"rich text", "text_gdiplus", rich.c_str()}};
	bool ok = true;
	for (const Kind &kind : kinds)
		ok = measure(kind) && ok;
	vek_shutdown();
	return ok ? bench::check_log("text_file_pace") : 1;
}
