/* CPU time per 1920x1080 frame of the video filters: raw RGBA frames the
 * bench writes, shown as an asynchronous source on the OpenGL back end
 * (llvmpipe on CI), drawn through one filter and read back. Our cost is
 * that minus the same draw and read-back without a filter. Beside it, in
 * the same run, the ffmpeg program's nearest filter on the same frames
 * minus `-vf null`. The figures are the per-filter ratios. Each side's
 * figure is the CPU time of its whole process, as both spread the work
 * over threads. Two filters take other frames: the aspect scale 1440x1080
 * cuts of them, the tone map 10-bit Rec. 2100 PQ frames made from them. */

#include <util/platform.h>
#include <vek-internal.h>

#include "captured-log.hpp"
#include "held-clock.hpp"
#include "process-cpu.hpp"
#include "video-canvas.hpp"

#include <algorithm>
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

/* Frames of one size and pixel format, as the core gets them and as the
 * ffmpeg program reads them from `raw`. */
struct FrameSet {
	uint32_t width = frame_w, height = frame_h;
	bool pq = false; /* P010 in Rec. 2100 PQ, else RGBA */
	std::vector<std::vector<uint8_t>> frames;
	std::string raw;

	const char *pix_fmt() const { return pq ? "p010le" : "rgba"; }
	std::string size() const { return std::to_string(width) + "x" + std::to_string(height); }
};

/* The left 1440 columns of each frame. */
std::vector<std::vector<uint8_t>> cut_4_3(const std::vector<std::vector<uint8_t>> &frames)
{
	constexpr uint32_t w = frame_h * 4 / 3;
	std::vector<std::vector<uint8_t>> cut;
	for (const std::vector<uint8_t> &f : frames) {
		std::vector<uint8_t> c((size_t)w * frame_h * 4);
		for (uint32_t y = 0; y < frame_h; y++)
			memcpy(c.data() + (size_t)y * w * 4, f.data() + (size_t)y * frame_w * 4,
			       (size_t)w * 4);
		cut.push_back(std::move(c));
	}
	return cut;
}

/* Limited-range 10-bit Rec. 2020 codes of the RGBA frames, read as PQ: the
 * bright band reaches thousands of nits, so the tone map has work. */
std::vector<std::vector<uint8_t>> to_p010(const std::vector<std::vector<uint8_t>> &frames)
{
	std::vector<std::vector<uint8_t>> out;
	const size_t luma_size = (size_t)frame_w * frame_h;
	for (const std::vector<uint8_t> &f : frames) {
		std::vector<uint16_t> p(luma_size * 3 / 2);
		auto code = [](double v, double lo, double range) {
			return (uint16_t)((uint16_t)std::clamp(lo + v * range, 64.0, 940.0) << 6);
		};
		for (uint32_t y = 0; y < frame_h; y++)
			for (uint32_t x = 0; x < frame_w; x++) {
				const uint8_t *c = f.data() + ((size_t)y * frame_w + x) * 4;
				const double luma =
				    (0.2627 * c[0] + 0.678 * c[1] + 0.0593 * c[2]) / 255.0;
				p[(size_t)y * frame_w + x] = code(luma, 64.0, 876.0);
				if (x % 2 || y % 2)
					continue;
				const double cb = (c[2] / 255.0 - luma) / 1.8814;
				const double cr = (c[0] / 255.0 - luma) / 1.4746;
				uint16_t *uv = p.data() + luma_size + (size_t)y / 2 * frame_w + x;
				uv[0] = code(cb, 512.0, 896.0);
				uv[1] = code(cr, 512.0, 896.0);
			}
		const auto *bytes = reinterpret_cast<const uint8_t *>(p.data());
		out.emplace_back(bytes, bytes + p.size() * 2);
	}
	return out;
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
	bench::capture_log();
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

/* CPU seconds of this process for every frame of the set drawn through
 * the filter (none: the source alone) and read back at the size the filter
 * gives; negative when the filter did not come up. Rounds before the timed
 * one make the textures, targets and shaders. PQ frames are drawn into a
 * half-float target in the extended linear space. */
double draw_in_process(const FrameSet &set, const char *id, const std::string &json)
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

	const enum gs_color_format target_format = set.pq ? GS_RGBA16F : GS_RGBA;
	const enum gs_color_space target_space = set.pq ? GS_CS_709_EXTENDED : GS_CS_SRGB;
	vek_enter_graphics();
	gs_texrender_t *target = gs_texrender_create(target_format, GS_ZS_NONE);
	vek_leave_graphics();
	gs_stagesurface_t *stage = nullptr;

	struct vek_source_frame frame = {};
	frame.format = set.pq ? VIDEO_FORMAT_P010 : VIDEO_FORMAT_RGBA;
	frame.width = set.width;
	frame.height = set.height;
	frame.linesize[0] = set.width * (set.pq ? 2 : 4);
	frame.linesize[1] = set.pq ? set.width * 2 : 0;
	frame.full_range = !set.pq;
	frame.trc = set.pq ? VIDEO_TRC_PQ : VIDEO_TRC_DEFAULT;
	float range_min[3], range_max[3];
	video_format_get_parameters_for_format(set.pq ? VIDEO_CS_2100_PQ : VIDEO_CS_709,
					       set.pq ? VIDEO_RANGE_PARTIAL : VIDEO_RANGE_FULL,
					       frame.format, frame.color_matrix, range_min,
					       range_max);
	memcpy(frame.color_range_min, range_min, sizeof(range_min));
	memcpy(frame.color_range_max, range_max, sizeof(range_max));

	uint64_t t = os_gettime_ns();
	uint64_t ts = 1000000000ULL;
	auto one_frame = [&](const std::vector<uint8_t> &pixels) {
		frame.data[0] = const_cast<uint8_t *>(pixels.data());
		if (set.pq)
			frame.data[1] = frame.data[0] + (size_t)set.width * set.height * 2;
		frame.timestamp = ts;
		vek_source_output_video(source, &frame);
		vek->video.video_time = t;
		vek_enter_graphics();
		vek_source_video_tick(source, (float)interval / 1e9f);
		if (filter)
			vek_source_video_tick(filter, (float)interval / 1e9f);
		const uint32_t cx = vek_source_get_width(source);
		const uint32_t cy = vek_source_get_height(source);
		if (cx && cy &&
		    (!stage || gs_stagesurface_get_width(stage) != cx ||
		     gs_stagesurface_get_height(stage) != cy)) {
			if (stage)
				gs_stagesurface_destroy(stage);
			stage = gs_stagesurface_create(cx, cy, target_format);
		}
		gs_texrender_reset(target);
		if (stage && gs_texrender_begin_with_color_space(target, cx, cy, target_space)) {
			gs_ortho(0.0f, (float)cx, 0.0f, (float)cy, -100.0f, 100.0f);
			vek_source_video_render(source);
			gs_texrender_end(target);
			gs_stage_texture(stage, gs_texrender_get_texture(target));
			uint8_t *data = nullptr;
			uint32_t linesize = 0;
			if (gs_stagesurface_map(stage, &data, &linesize)) {
				volatile uint8_t sink = data[linesize * (cy / 2)];
				(void)sink;
				gs_stagesurface_unmap(stage);
			}
		}
		vek_leave_graphics();
		t += interval;
		ts += interval;
	};

	for (int i = 0; i < 3; i++)
		one_frame(set.frames[(size_t)i]);
	const double start = self_cpu_seconds();
	for (const std::vector<uint8_t> &pixels : set.frames)
		one_frame(pixels);
	const double seconds = self_cpu_seconds() - start;

	vek_enter_graphics();
	if (stage)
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
double run_ffmpeg(const FrameSet &set, const char *graph, const std::string &mask = "")
{
	const std::string size = set.size();
	std::vector<const char *> argv = {
	    "ffmpeg",      "-nostdin", "-loglevel",  "error", "-f", "rawvideo", "-pix_fmt",
	    set.pix_fmt(), "-s",       size.c_str(), "-r",    "30", "-i",       set.raw.c_str()};
	if (!mask.empty()) {
		argv.insert(argv.end(), {"-i", mask.c_str(), "-filter_complex", graph});
	} else if (graph) {
		argv.insert(argv.end(), {"-vf", graph});
	}
	argv.insert(argv.end(), {"-f", "null", "-", nullptr});
	return run_program_cpu_seconds(argv.data());
}

/* Writes a set's frames for the ffmpeg program, one after the other. */
bool write_set(FrameSet &set, const std::string &path)
{
	set.raw = path;
	FILE *f = fopen(path.c_str(), "wb");
	bool ok = f != nullptr;
	for (size_t i = 0; ok && i < set.frames.size(); i++)
		ok = fwrite(set.frames[i].data(), 1, set.frames[i].size(), f) ==
		     set.frames[i].size();
	if (f)
		ok = fclose(f) == 0 && ok;
	return ok;
}

} // namespace

int main()
{
	const std::string dir = temp_dir();
	if (dir.empty())
		return 1;
	enum { full, cut, pq };
	FrameSet sets[3];
	sets[full].frames = make_frames();
	sets[cut].width = frame_h * 4 / 3;
	sets[cut].frames = cut_4_3(sets[full].frames);
	sets[pq].pq = true;
	sets[pq].frames = to_p010(sets[full].frames);
	const std::string cube = dir + "/grade.cube";
	const std::string mask = dir + "/mask.png";
	if (!write_set(sets[full], dir + "/frames.raw") ||
	    !write_set(sets[cut], dir + "/cut.raw") || !write_set(sets[pq], dir + "/pq.raw") ||
	    !write_cube(cube) || !write_mask(dir, mask)) {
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
		int set;
	} filters[] = {
	    {"colour correction", "color_filter_v2",
	     "{\"contrast\": 0.2, \"brightness\": 0.05, \"saturation\": 0.3, \"hue_shift\": 30}",
	     "eq=contrast=1.2:brightness=0.05:saturation=1.3,hue=h=30", false, full},
	    {"chroma key", "chroma_key_filter_v2", "{}", "chromakey=0x00FF00:0.4:0.08", false,
	     full},
	    {"colour key", "color_key_filter_v2", "{}", "colorkey=0x00FF00:0.08:0.05", false, full},
	    {"LUT", "clut_filter", lut_json, lut3d, false, full},
	    {"sharpness", "sharpness_filter_v2", "{}", "unsharp", false, full},
	    {"luma key", "luma_key_filter_v2", "{\"luma_max\": 0.9, \"luma_max_smooth\": 0.1}",
	     "lumakey=threshold=0.95:tolerance=0.05:softness=0.1", false, full},
	    {"alpha mask", "mask_filter_v2", mask_json, "[1:v]format=gray[m];[0:v][m]alphamerge",
	     true, full},
	    {"crop", "crop_filter", "{\"left\": 100, \"right\": 100, \"top\": 50, \"bottom\": 50}",
	     "crop=1720:980:100:50", false, full},
	    {"pad", "crop_filter", "{\"left\": -100, \"top\": -50}", "pad=2020:1130:100:50", false,
	     full},
	    {"scale to 720p", "scale_filter", "{\"resolution\": \"1280x720\"}",
	     "scale=1280:720:flags=bicubic", false, full},
	    {"1440x1080 to 16:9", "scale_filter", "{\"resolution\": \"16:9\"}",
	     "scale=1920:1080:flags=bicubic", false, cut},
	    /* 100 px/s across 1920 px at 30 frames per second */
	    {"scroll", "scroll_filter", "{\"speed_x\": 100.0}", "scroll=horizontal=0.001736", false,
	     full},
	    /* to linear light at 100 nits per unit, as ours reads PQ */
	    {"Reinhard on PQ", "hdr_tonemap_filter", "{}",
	     "setparams=color_trc=smpte2084:color_primaries=bt2020:colorspace=bt2020nc:range=tv,"
	     "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,"
	     "tonemap=reinhard:desat=0,zscale=t=bt709:m=bt709:r=tv,format=yuv420p",
	     false, pq},
	};

	if (!start_core()) {
		fprintf(stderr,
			"the core with the OpenGL back end and the filters did not start\n");
		return 1;
	}
	double plain[3];
	for (int i = 0; i < 3; i++)
		plain[i] = draw_in_process(sets[i], nullptr, "");
	std::vector<double> ours;
	for (const auto &f : filters)
		ours.push_back(draw_in_process(sets[f.set], f.id, f.json));
	held.release();
	vek_shutdown();

	double reading[3];
	for (int i = 0; i < 3; i++)
		reading[i] = run_ffmpeg(sets[i], "null");
	printf("video filters on %d frames of each set, CPU time per frame beyond drawing "
	       "(ours) or reading (ffmpeg) them:\n",
	       frame_count);
	const char *set_names[] = {"1920x1080 RGBA", "1440x1080 RGBA", "1920x1080 P010 PQ"};
	for (int i = 0; i < 3; i++)
		printf("  %s: ours without a filter %.2f ms, ffmpeg -vf null %.2f ms\n",
		       set_names[i], plain[i] * 1000 / frame_count,
		       reading[i] * 1000 / frame_count);
	int failed = 0;
	for (size_t i = 0; i < std::size(filters); i++) {
		const auto &f = filters[i];
		const double theirs =
		    run_ffmpeg(sets[f.set], f.graph.c_str(), f.with_mask ? mask : "");
		if (ours[i] < 0 || theirs < 0 || plain[f.set] < 0 || reading[f.set] < 0) {
			fprintf(stderr, "video filters: the %s run failed\n", f.name);
			failed++;
			continue;
		}
		const double our_cost = ours[i] - plain[f.set],
			     their_cost = theirs - reading[f.set];
		printf("  %-17s ours %6.2f ms, ffmpeg %6.2f ms (%s), ratio %.2f\n", f.name,
		       our_cost * 1000 / frame_count, their_cost * 1000 / frame_count,
		       f.graph.c_str(), their_cost > 0 ? our_cost / their_cost : 0.0);
	}
	for (const FrameSet &set : sets)
		unlink(set.raw.c_str());
	unlink(cube.c_str());
	unlink(mask.c_str());
	rmdir(dir.c_str());
	return (failed ? 1 : 0) | bench::check_log("video_filters");
}
