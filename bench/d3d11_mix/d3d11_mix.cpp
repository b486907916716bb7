/* The core's video mix at 1920x1080 on the Direct3D 11 back end (over our
 * layer) against the OpenGL back end, in one run on the same driver: a
 * scene of a 1920x1080 image with a colour block over its top left corner,
 * rendered, converted and handed out as raw NV12 frames. The graphics
 * thread's clock never waits, so the time per frame is the time between
 * raw frames. The figure is the ratio of the back ends' times per frame. */

#include "rate-reporter.hpp"
#include "video-canvas.hpp"

#include <util/platform.h>
#include <vek-internal.h>
#include <vek-scene.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{

constexpr uint32_t width = 1920, height = 1080;
constexpr uint32_t block_w = 480, block_h = 270;

/* Frame times advance by whole intervals and nothing sleeps. */
struct FreeClock {
	std::atomic<uint64_t> time{1000000000ULL};
	static uint64_t now(void *param) { return static_cast<FreeClock *>(param)->time; }
	static bool sleep_to(void *param, uint64_t time_ns)
	{
		static_cast<FreeClock *>(param)->time = time_ns;
		return true;
	}
};

/* A BMP of the frame's size: light grey top half, dark grey bottom half. */
bool write_picture(const std::string &path)
{
	const uint32_t row = width * 3, size = row * height;
	std::vector<uint8_t> file(54 + (size_t)size, 0);
	auto put32 = [&](size_t at, uint32_t v) {
		for (int i = 0; i < 4; i++)
			file[at + i] = (uint8_t)(v >> (8 * i));
	};
	file[0] = 'B', file[1] = 'M';
	put32(2, (uint32_t)file.size());
	put32(10, 54);
	put32(14, 40);
	put32(18, width);
	put32(22, height);
	file[26] = 1, file[28] = 24;
	put32(34, size);
	/* Rows run bottom up. */
	for (uint32_t y = 0; y < height; y++)
		memset(file.data() + 54 + (size_t)y * row, y < height / 2 ? 60 : 200, row);
	std::ofstream out(path, std::ios::binary);
	out.write((const char *)file.data(), (std::streamsize)file.size());
	return (bool)out;
}

/* Raw frames as they come: their count, and the Y codes at three points
 * of the latest. Written on the video output thread. */
struct Frames {
	std::mutex mutex;
	std::condition_variable cond;
	uint64_t count = 0;
	uint8_t block = 0, top_right = 0, bottom_right = 0;

	static void take(void *param, struct video_data *frame)
	{
		auto *self = static_cast<Frames *>(param);
		const uint8_t *y = frame->data[0];
		const uint32_t ls = frame->linesize[0];
		std::lock_guard lock(self->mutex);
		self->block = y[(size_t)(block_h / 2) * ls + block_w / 2];
		self->top_right = y[(size_t)(height / 4) * ls + width - 10];
		self->bottom_right = y[(size_t)(height * 3 / 4) * ls + width - 10];
		self->count++;
		self->cond.notify_all();
	}

	/* Waits for a frame after seen; false when none came in a minute. */
	bool next(uint64_t *seen)
	{
		std::unique_lock lock(mutex);
		if (!cond.wait_for(lock, std::chrono::seconds(60), [&] { return count > *seen; }))
			return false;
		*seen = count;
		return true;
	}

	/* Limited-range BT.709 codes: the red block, then grey 200 and 60. */
	bool shows_scene()
	{
		std::lock_guard lock(mutex);
		auto near = [](int got, int want) { return got >= want - 6 && got <= want + 6; };
		return near(block, 63) && near(top_right, 188) && near(bottom_right, 67);
	}
};

vek_source_t *make_source(const char *kind, const char *name,
			  const std::function<void(vek_data_t *)> &set)
{
	vek_data_t *settings = vek_data_create();
	set(settings);
	vek_source_t *source = vek_source_create(kind, name, settings, nullptr);
	vek_data_release(settings);
	return source;
}

void mix(benchmark::State &state, const char *module)
{
	const std::string dir = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
	const std::string picture =
	    dir + "/vek-bench-d3d11-mix-" + std::to_string(getpid()) + ".bmp";
	FreeClock clock;
	Frames frames;
	if (!write_picture(picture) || !vek_startup("en-US", nullptr, nullptr)) {
		state.SkipWithError("no picture or no core");
		return;
	}
	struct vek_video_clock video_clock = {FreeClock::now, FreeClock::sleep_to, &clock};
	vek_video_set_clock(&video_clock);
	const std::string rundir = VEK_TEST_RUNDIR;
	vek_module_t *images = nullptr;
	vek_scene_t *scene = nullptr;
	bool ok = bench::reset_canvas(width, height, 60, VIDEO_FORMAT_NV12, true, module) &&
		  vek_open_module(&images, (rundir + "/vek-plugins/picture-source.so").c_str(),
				  (rundir + "/data/vek-plugins/picture-source").c_str()) ==
		      MODULE_OPEN_SUCCESS &&
		  vek_init_module(images);
	if (ok) {
		scene = vek_scene_create("mix");
		vek_source_t *image = make_source("picture_source", "image", [&](vek_data_t *s) {
			vek_data_set_string(s, "file", picture.c_str());
		});
		vek_source_t *block = make_source("color_source", "block", [](vek_data_t *s) {
			vek_data_set_int(s, "color", 0xFF0000FF);
			vek_data_set_int(s, "width", block_w);
			vek_data_set_int(s, "height", block_h);
		});
		vek_scene_add(scene, image);
		vek_scene_add(scene, block);
		vek_source_release(image);
		vek_source_release(block);
		vek_set_output_source(0, vek_scene_get_source(scene));
		ok = vek_add_raw_video_callback(nullptr, Frames::take, &frames);
	}

	/* Until the image has loaded and the frames show it. */
	uint64_t seen = 0;
	bool shown = false;
	for (int i = 0; ok && i < 600 && !shown; i++) {
		ok = frames.next(&seen);
		shown = ok && frames.shows_scene();
	}
	if (!shown)
		state.SkipWithError("the mix did not show the scene");
	for (auto _ : state) {
		if (!shown || !frames.next(&seen)) {
			state.SkipWithError("no frame came");
			break;
		}
	}
	state.SetItemsProcessed(state.iterations());
	if (shown && !frames.shows_scene())
		state.SkipWithError("the frames lost the scene");

	vek_remove_raw_video_callback(Frames::take, &frames);
	vek_set_output_source(0, nullptr);
	vek_scene_release(scene);
	vek_shutdown();
	os_unlink(picture.c_str());
}

void BM_D3D11Mix(benchmark::State &state)
{
	mix(state, "libvek-d3d11");
}

void BM_OpenGLMix(benchmark::State &state)
{
	mix(state, "libvek-opengl");
}

BENCHMARK(BM_D3D11Mix)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(120);
BENCHMARK(BM_OpenGLMix)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(120);

} // namespace

void quiet(int, const char *, va_list, void *) {}

int main(int argc, char **argv)
{
	/* Never an X server: the mix draws only into textures. */
	unsetenv("DISPLAY");
	setenv("EGL_PLATFORM", "surfaceless", 0);
	base_set_log_handler(quiet, nullptr);
	rate_reporter reporter;
	if (!run_benchmarks(argc, argv, reporter))
		return 1;
	const double d3d11 = reporter.per_second["BM_D3D11Mix/iterations:120/real_time"];
	const double gl = reporter.per_second["BM_OpenGLMix/iterations:120/real_time"];
	if (d3d11 > 0 && gl > 0)
		printf("Video mix 1920x1080, image and colour source, NV12 raw output: "
		       "Direct3D 11 %.2f ms/frame, OpenGL %.2f ms/frame, Direct3D 11 over "
		       "OpenGL %.3f\n",
		       1000.0 / d3d11, 1000.0 / gl, gl / d3d11);
	return 0;
}
