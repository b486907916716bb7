/* A fade and a luma wipe of the transitions module rendered at 1920x1080 on
 * the OpenGL back end (llvmpipe), one frame per iteration: both sides drawn
 * into their targets, the blend, and the picture read back. Beside the fade,
 * ffmpeg's xfade fade; beside the luma wipe, ffmpeg blending the same two
 * inputs through the same luma picture (maskedmerge, the mask made once at
 * the wipe's softness and progress), and our own fade. The ffmpeg inputs
 * are two generated RGBA frames of the same size, to the null muxer. The
 * figure is CPU time per frame of the whole process (llvmpipe and ffmpeg
 * work on threads of their own); the ffmpeg figure includes generating its
 * two input frames. */

#include "held-core.hpp"
#include "process-cpu.hpp"
#include "rate-reporter.hpp"

#include <benchmark/benchmark.h>

#include <vek-internal.h>
#include <vek-module.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace
{

constexpr uint32_t width = 1920, height = 1080;
constexpr int ffmpeg_frames = 150;

/* A side: one solid colour over the whole area. */
struct Side {
	struct vec4 colour;
};

void register_side_kind()
{
	struct vek_source_info info = {};
	info.id = "bench_side";
	info.type = VEK_SOURCE_TYPE_INPUT;
	info.output_flags = VEK_SOURCE_VIDEO | VEK_SOURCE_CUSTOM_DRAW;
	info.get_name = [](void *) { return "Side"; };
	info.create = [](vek_data_t *settings, vek_source_t *) -> void * {
		auto *side = new Side;
		const auto abgr = (uint32_t)vek_data_get_int(settings, "color");
		vec4_set(&side->colour, (float)(abgr & 0xFF) / 255.0f,
			 (float)((abgr >> 8) & 0xFF) / 255.0f,
			 (float)((abgr >> 16) & 0xFF) / 255.0f, (float)(abgr >> 24) / 255.0f);
		return side;
	};
	info.destroy = [](void *data) { delete static_cast<Side *>(data); };
	info.get_width = [](void *) { return width; };
	info.get_height = [](void *) { return height; };
	info.video_render = [](void *data, gs_effect_t *) {
		gs_effect_t *solid = vek_get_base_effect(VEK_EFFECT_SOLID);
		gs_effect_set_vec4(gs_effect_get_param_by_name(solid, "color"),
				   &static_cast<Side *>(data)->colour);
		while (gs_effect_loop(solid, "Solid"))
			gs_draw_sprite(nullptr, 0, width, height);
	};
	vek_register_source(&info);
}

vek_source_t *make_side(const char *name, uint32_t abgr)
{
	vek_data_t *settings = vek_data_create();
	vek_data_set_int(settings, "color", abgr);
	vek_source_t *side = vek_source_create_private("bench_side", name, settings);
	vek_data_release(settings);
	return side;
}

/* The held core with the module and its test clock. */
struct Core : bench::HeldCore {
	Core() : HeldCore("vek-transitions", "/tmp/vek-bench-transitions")
	{
		if (!ok)
			return;
		register_side_kind();
		transition_set_test_clock(1000000000ull);
	}
};

void render_transition(benchmark::State &state, const char *id)
{
	Core core;
	if (!core.ok) {
		state.SkipWithError("core or module did not start");
		return;
	}
	vek_source_t *a = make_side("a", 0xFF0028C8);
	vek_source_t *b = make_side("b", 0xFFDC3C00);
	vek_source_t *tr = vek_source_create_private(id, "transition", nullptr);
	vek_transition_set(tr, a);
	vek_transition_start(tr, VEK_TRANSITION_MODE_MANUAL, 0, b);
	vek_transition_set_manual_time(tr, 0.5f);

	vek_enter_graphics();
	gs_texrender_t *target = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
	gs_stagesurface_t *stage = gs_stagesurface_create(width, height, GS_RGBA);
	vek_leave_graphics();

	const double cpu_before = self_cpu_seconds();
	for (auto _ : state) {
		vek_enter_graphics();
		vek_source_video_tick(tr, 1.0f / 30.0f);
		gs_texrender_reset(target);
		if (gs_texrender_begin(target, width, height)) {
			struct vec4 clear = {};
			gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
			gs_ortho(0.0f, (float)width, 0.0f, (float)height, -100.0f, 100.0f);
			vek_source_video_render(tr);
			gs_texrender_end(target);
			gs_stage_texture(stage, gs_texrender_get_texture(target));
			uint8_t *data;
			uint32_t linesize;
			if (gs_stagesurface_map(stage, &data, &linesize)) {
				benchmark::DoNotOptimize(data[0]);
				gs_stagesurface_unmap(stage);
			}
		}
		vek_leave_graphics();
	}
	const double cpu = self_cpu_seconds() - cpu_before;
	state.counters["cpu_ms_per_frame"] = 1000.0 * cpu / (double)state.iterations();

	vek_enter_graphics();
	gs_stagesurface_destroy(stage);
	gs_texrender_destroy(target);
	vek_leave_graphics();
	vek_source_release(tr);
	vek_source_release(a);
	vek_source_release(b);
}

void BM_VekFade(benchmark::State &state)
{
	render_transition(state, "fade_transition");
}

void BM_VekLumaWipe(benchmark::State &state)
{
	render_transition(state, "wipe_transition");
}

/* The ffmpeg program's CPU seconds for ffmpeg_frames frames of the two
 * inputs, as RGBA planes, through the filter graph that ends in [a][b];
 * extra inputs come before. Negative when it failed. */
double run_ffmpeg(const std::vector<std::string> &extra_inputs, const std::string &filter)
{
	const double seconds = ffmpeg_frames / 30.0;
	char size[64], a[128], b[128];
	snprintf(size, sizeof(size), "s=%ux%u:r=30:d=%.3f", width, height, seconds);
	snprintf(a, sizeof(a), "color=c=0xC82800:%s", size);
	snprintf(b, sizeof(b), "color=c=0x003CDC:%s", size);
	const std::string graph = "[0]format=gbrap[a];[1]format=gbrap[b];" + filter;
	const std::string frames = std::to_string(ffmpeg_frames);
	std::vector<const char *> argv = {"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
					  a,        "-f", "lavfi", "-i", b};
	for (const std::string &in : extra_inputs)
		argv.push_back(in.c_str());
	for (const char *arg :
	     {"-filter_complex", graph.c_str(), "-frames:v", frames.c_str(), "-f", "null", "-"})
		argv.push_back(arg);
	argv.push_back(nullptr);
	return run_program_cpu_seconds(argv.data());
}

double run_xfade_fade()
{
	char filter[128];
	snprintf(filter, sizeof(filter), "[a][b]xfade=transition=fade:duration=%.3f:offset=0",
		 ffmpeg_frames / 30.0);
	return run_ffmpeg({}, filter);
}

/* The wipe's blend at the bench's progress (0.5) and the default softness
 * (0.03) through the default luma picture: the mask is scaled and made
 * once, then every frame blends through it. */
double run_luma_maskedmerge()
{
	const std::string luma =
	    std::string(VEK_TEST_RUNDIR) + "/data/vek-plugins/vek-transitions/luma_wipes/linear-h.png";
	char filter[384];
	snprintf(filter, sizeof(filter),
		 "[2]scale=%u:%u,format=gray,lut=y='clip((0.515-val/255)/0.03\\,0\\,1)*255',"
		 "format=gbrap,loop=loop=-1:size=1,settb=1/30,setpts=N[m];[a][b][m]maskedmerge",
		 width, height);
	return run_ffmpeg({"-i", luma}, filter);
}

BENCHMARK(BM_VekFade)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_VekLumaWipe)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

} // namespace

int main(int argc, char **argv)
{
	counter_reporter reporter("cpu_ms_per_frame");
	if (!run_benchmarks(argc, argv, reporter))
		return 1;

	const char *fade = "BM_VekFade/min_time:3.000/real_time";
	const char *wipe = "BM_VekLumaWipe/min_time:3.000/real_time";
	const struct {
		const char *ours;
		const char *peer;
		double peer_ms; /* negative: the peer's run failed */
	} pairs[] = {
	    {fade, "ffmpeg xfade=fade", 1000.0 * run_xfade_fade() / ffmpeg_frames},
	    {wipe, "ffmpeg maskedmerge through the same luma picture",
	     1000.0 * run_luma_maskedmerge() / ffmpeg_frames},
	    {wipe, "our fade", reporter.values[fade]},
	};
	for (const auto &p : pairs) {
		const double ours = reporter.values[p.ours];
		if (ours <= 0 || p.peer_ms <= 0) {
			printf("%s against %s: no figure (ours %.3f ms, peer %.3f ms)\n", p.ours,
			       p.peer, ours, p.peer_ms);
			continue;
		}
		printf("1920x1080 %s: %.2f ms CPU/frame, %s %.2f ms CPU/frame, ratio %.3f\n",
		       p.ours, ours, p.peer, p.peer_ms, ours / p.peer_ms);
	}
	return 0;
}
