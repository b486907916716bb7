/* CPU time per 1920x1080 frame of the video filters: raw RGBA frames the
 * bench writes, shown as an asynchronous source on the OpenGL back end
 * (llvmpipe on CI), drawn through one filter and read back. Our cost is
 * that minus the same draw and read-back without a filter. Beside it, in
 * the same run, the ffmpeg program's nearest filter on the same frames
 * minus `-vf null`. The figures are the per-filter ratios. Each side's
 * figure is the CPU time of its whole process, as both spread the work
 * over threads. */

#include <util/platform.h>
#include <vek-internal.h>

#include "held-clock.hpp"
#include "process-cpu.hpp"
#include "video-canvas.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{

constexpr uint32_t frame_w = 1920, frame_h = 1080;
constexpr int frame_count = 30;
constexpr uint64_t interval = 33333333ULL;

HeldClock held;

/* Green screen frames: a skin-toned block moving over pure green with a
 * grainy bright band at the top, so that every filter has work. */
std::vector<std::vector<uint8_t>> make_frames()
{
	std::vector<std::vector<uint8_t>> frames;
	uint32_t seed = 12345;
	for (int n = 0; n < frame_count; n++) {
		std::vector<uint8_t> frame((size_t)frame_w * frame_h * 4);
		const uint32_t block_x = 200 + 20 * (uint32_t)n;
		for (uint32_t y = 0; y < frame_h; y++)
			for (uint32_t x = 0; x < frame_w; x++) {
				seed = seed * 1664525u + 1013904223u;
				uint8_t *p = frame.data() + ((size_t)y * frame_w + x) * 4;
				const uint8_t grain = (uint8_t)((seed >> 28) & 7);
				if (x >= block_x && x < block_x + 600 && y >= 300 && y < 900) {
					p[0] = 224 - grain, p[1] = 172, p[2] = 140 + grain;
				} else if (y < 200) {
					p[0] = 240 - grain, p[1] = 240, p[2] = (uint8_t)(x % 240);
				} else {
					p[0] = grain, p[1] = 255 - grain, p[2] = grain;
				}
				p[3] = 255;
			}
		frames.push_back(std::move(frame));
	}
	return frames;
}

std::string temp_dir()
{
	char dir[] = "/tmp/vek-bench-filters-XXXXXX";
	return mkdtemp(dir) ? dir : "";
}

bool write_bytes(const std::string &path, const void *data, size_t size)
{
	FILE *f = fopen(path.c_str(), "wb");
	const bool ok = f && fwrite(data, 1, size, f) == size;
	if (f)
		fclose(f);
	return ok;
}

/* A 33-point table that warms the picture, for both sides. */
bool write_cube(const std::string &path)
{
	FILE *f = fopen(path.c_str(), "w");
	if (!f)
		return false;
	fprintf(f, "LUT_3D_SIZE 33\n");
	for (int b = 0; b < 33; b++)
		for (int g = 0; g < 33; g++)
			for (int r = 0; r < 33; r++)
				fprintf(f, "%.6f %.6f %.6f\n", r / 32.0 * 0.9 + 0.1, g / 32.0,
					b / 32.0 * 0.8);
	return fclose(f) == 0;
}

/* A horizontal ramp as both alpha and grey, written as PNG by ffmpeg. */
bool write_mask(const std::string &dir, const std::string &png)
{
	std::vector<uint8_t> raw((size_t)frame_w * frame_h * 4);
	for (uint32_t y = 0; y < frame_h; y++)
		for (uint32_t x = 0; x < frame_w; x++) {
			uint8_t *p = raw.data() + ((size_t)y * frame_w + x) * 4;
			p[0] = p[1] = p[2] = p[3] = (uint8_t)(x * 255 / (frame_w - 1));
		}
	const std::string raw_path = dir + "/mask.raw";
	if (!write_bytes(raw_path, raw.data(), raw.size()))
		return false;
	const std::string size = std::to_string(frame_w) + "x" + std::to_string(frame_h);
	const char *argv[] = {"ffmpeg",     "-nostdin", "-loglevel",      "error",     "-y",
			      "-f",         "rawvideo", "-pix_fmt",       "rgba",      "-s",
			      size.c_str(), "-i",       raw_path.c_str(), "-frames:v", "1",
			      png.c_str(),  nullptr};
	const bool ok = run_program_cpu_seconds(argv) >= 0;
	unlink(raw_path.c_str());
	return ok;
}

bool start_core()
{
	unsetenv("DISPLAY");
	base_set_log_handler([](int, const char *, va_list, void *) {}, nullptr);
	if (!vek_startup("en-US", nullptr, nullptr))
		return false;
	struct vek_video_clock clock = held.clock();
	vek_video_set_clock(&clock);
	if (!bench::reset_canvas(frame_w, frame_h, 30, VIDEO_FORMAT_BGRA))
		return false;

	const std::string rundir = VEK_TEST_RUNDIR;
	vek_module_t *module = nullptr;
	if (vek_open_module(&module, (rundir + "/vek-plugins/vek-filters.so").c_str(),
			    (rundir + "/data/vek-plugins/vek-filters").c_str()) !=
		MODULE_OPEN_SUCCESS ||
	    !vek_init_module(module))
		return false;

	struct vek_source_info info = {};
	info.id = "bench_frames";
	info.type = VEK_SOURCE_TYPE_INPUT;
	info.output_flags = VEK_SOURCE_VIDEO | VEK_SOURCE_ASYNC;
	info.get_name = [](void *) { return "bench"; };
	info.create = [](vek_data_t *, vek_source_t *) -> void * {
		static int data;
		return &data;
	};
	info.destroy = [](void *) {};
	vek_register_source(&info);
	return true;
}

/* CPU seconds of this process for every frame drawn through the filter
 * (none: the source alone) and read back; negative when the filter did
 * not come up. Rounds before the timed one make the textures, targets and
 * shaders. */
double draw_in_process(const std::vector<std::vector<uint8_t>> &frames, const char *id,
		       const std::string &json)
{
	vek_source_t *source = vek_source_create_private("bench_frames", "bench", nullptr);
	if (!source)
		return -1;
	vek_source_set_async_unbuffered(source, true);
	vek_source_t *filter = nullptr;
	if (id) {
		vek_data_t *settings = vek_data_create_from_json(json.c_str());
		filter = vek_source_create_private(id, id, settings);
		vek_data_release(settings);
		if (!filter || !filter->context.data) {
			vek_source_release(filter);
			vek_source_release(source);
			return -1;
		}
		vek_source_filter_add(source, filter);
	}

	vek_enter_graphics();
	gs_texrender_t *target = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
	gs_stagesurface_t *stage = gs_stagesurface_create(frame_w, frame_h, GS_RGBA);
	vek_leave_graphics();

	struct vek_source_frame frame = {};
	frame.format = VIDEO_FORMAT_RGBA;
	frame.width = frame_w;
	frame.height = frame_h;
	frame.linesize[0] = frame_w * 4;
	frame.full_range = true;
	float range_min[3], range_max[3];
	video_format_get_parameters_for_format(VIDEO_CS_709, VIDEO_RANGE_FULL, VIDEO_FORMAT_RGBA,
					       frame.color_matrix, range_min, range_max);
	memcpy(frame.color_range_min, range_min, sizeof(range_min));
	memcpy(frame.color_range_max, range_max, sizeof(range_max));

	uint64_t t = os_gettime_ns();
	uint64_t ts = 1000000000ULL;
	auto one_frame = [&](const std::vector<uint8_t> &pixels) {
		frame.data[0] = const_cast<uint8_t *>(pixels.data());
		frame.timestamp = ts;
		vek_source_output_video(source, &frame);
		vek->video.video_time = t;
		vek_enter_graphics();
		vek_source_video_tick(source, (float)interval / 1e9f);
		if (filter)
			vek_source_video_tick(filter, (float)interval / 1e9f);
		gs_texrender_reset(target);
		if (gs_texrender_begin(target, frame_w, frame_h)) {
			gs_ortho(0.0f, (float)frame_w, 0.0f, (float)frame_h, -100.0f, 100.0f);
			vek_source_video_render(source);
			gs_texrender_end(target);
		}
		gs_stage_texture(stage, gs_texrender_get_texture(target));
		uint8_t *data = nullptr;
		uint32_t linesize = 0;
		if (gs_stagesurface_map(stage, &data, &linesize)) {
			volatile uint8_t sink = data[linesize * (frame_h / 2) + 4 * (frame_w / 2)];
			(void)sink;
			gs_stagesurface_unmap(stage);
		}
		vek_leave_graphics();
		t += interval;
		ts += interval;
	};

	for (int i = 0; i < 3; i++)
		one_frame(frames[(size_t)i]);
	const double start = self_cpu_seconds();
	for (const std::vector<uint8_t> &pixels : frames)
		one_frame(pixels);
	const double seconds = self_cpu_seconds() - start;

	vek_enter_graphics();
	gs_stagesurface_destroy(stage);
	gs_texrender_destroy(target);
	vek_leave_graphics();
	if (filter) {
		vek_source_filter_remove(source, filter);
		vek_source_release(filter);
	}
	vek_source_release(source);
	return seconds;
}

/* CPU seconds of the ffmpeg program on the frames, with the filter graph
 * given (or none); a mask input is added for graphs that take one. */
double run_ffmpeg(const std::string &frames, const char *graph, const std::string &mask = "")
{
	const std::string size = std::to_string(frame_w) + "x" + std::to_string(frame_h);
	std::vector<const char *> argv = {
	    "ffmpeg", "-nostdin", "-loglevel",  "error", "-f", "rawvideo", "-pix_fmt",
	    "rgba",   "-s",       size.c_str(), "-r",    "30", "-i",       frames.c_str()};
	if (!mask.empty()) {
		argv.insert(argv.end(), {"-i", mask.c_str(), "-filter_complex", graph});
	} else if (graph) {
		argv.insert(argv.end(), {"-vf", graph});
	}
	argv.insert(argv.end(), {"-f", "null", "-", nullptr});
	return run_program_cpu_seconds(argv.data());
}

} // namespace

int main()
{
	const std::string dir = temp_dir();
	if (dir.empty())
		return 1;
	const std::vector<std::vector<uint8_t>> frames = make_frames();
	const std::string raw = dir + "/frames.raw";
	const std::string cube = dir + "/grade.cube";
	const std::string mask = dir + "/mask.png";
	std::vector<uint8_t> all;
	for (const std::vector<uint8_t> &f : frames)
		all.insert(all.end(), f.begin(), f.end());
	if (!write_bytes(raw, all.data(), all.size()) || !write_cube(cube) ||
	    !write_mask(dir, mask)) {
		fprintf(stderr, "video filters: could not write the inputs\n");
		return 1;
	}

	const std::string lut3d = "lut3d=file=" + cube;
	const std::string lut_json = "{\"image_path\": \"" + cube + "\"}";
	const std::string mask_json =
	    "{\"image_path\": \"" + mask + "\", \"type\": \"mask_alpha_filter.effect\"}";
	const struct {
		const char *name, *id;
		std::string json;
		std::string graph;
		bool with_mask;
	} filters[] = {
	    {"colour correction", "color_filter_v2",
	     "{\"contrast\": 0.2, \"brightness\": 0.05, \"saturation\": 0.3, \"hue_shift\": 30}",
	     "eq=contrast=1.2:brightness=0.05:saturation=1.3,hue=h=30", false},
	    {"chroma key", "chroma_key_filter_v2", "{}", "chromakey=0x00FF00:0.4:0.08", false},
	    {"colour key", "color_key_filter_v2", "{}", "colorkey=0x00FF00:0.08:0.05", false},
	    {"LUT", "clut_filter", lut_json, lut3d, false},
	    {"sharpness", "sharpness_filter_v2", "{}", "unsharp", false},
	    {"luma key", "luma_key_filter_v2", "{\"luma_max\": 0.9, \"luma_max_smooth\": 0.1}",
	     "lumakey=threshold=0.95:tolerance=0.05:softness=0.1", false},
	    {"alpha mask", "mask_filter_v2", mask_json, "[1:v]format=gray[m];[0:v][m]alphamerge",
	     true},
	    {"crop", "crop_filter", "{\"left\": 100, \"right\": 100, \"top\": 50, \"bottom\": 50}",
	     "crop=1720:980:100:50", false},
	    {"pad", "crop_filter", "{\"left\": -100, \"top\": -50}", "pad=2020:1130:100:50", false},
	    {"scale to 720p", "scale_filter", "{\"resolution\": \"1280x720\"}",
	     "scale=1280:720:flags=bicubic", false},
	    /* 100 px/s across 1920 px at 30 frames per second */
	    {"scroll", "scroll_filter", "{\"speed_x\": 100.0}", "scroll=horizontal=0.001736",
	     false},
	};

	if (!start_core()) {
		fprintf(stderr,
			"the core with the OpenGL back end and the filters did not start\n");
		return 1;
	}
	const double plain = draw_in_process(frames, nullptr, "");
	std::vector<double> ours;
	for (const auto &f : filters)
		ours.push_back(draw_in_process(frames, f.id, f.json));
	held.release();
	vek_shutdown();

	const double reading = run_ffmpeg(raw, "null");
	printf("video filters on %d frames of 1920x1080 RGBA, CPU time per frame beyond drawing "
	       "(ours) or reading (ffmpeg) them:\n",
	       frame_count);
	printf("  ours without a filter %.2f ms, ffmpeg -vf null %.2f ms\n",
	       plain * 1000 / frame_count, reading * 1000 / frame_count);
	int failed = 0;
	for (size_t i = 0; i < std::size(filters); i++) {
		const auto &f = filters[i];
		const double theirs = run_ffmpeg(raw, f.graph.c_str(), f.with_mask ? mask : "");
		if (ours[i] < 0 || theirs < 0 || plain < 0 || reading < 0) {
			fprintf(stderr, "video filters: the %s run failed\n", f.name);
			failed++;
			continue;
		}
		const double our_cost = ours[i] - plain, their_cost = theirs - reading;
		printf("  %-17s ours %6.2f ms, ffmpeg %6.2f ms (%s), ratio %.2f\n", f.name,
		       our_cost * 1000 / frame_count, their_cost * 1000 / frame_count,
		       f.graph.c_str(), their_cost > 0 ? our_cost / their_cost : 0.0);
	}
	unlink(raw.c_str());
	unlink(cube.c_str());
	unlink(mask.c_str());
	rmdir(dir.c_str());
	return failed ? 1 : 0;
}
