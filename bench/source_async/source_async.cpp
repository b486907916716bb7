/* One 1920x1080 frame of an asynchronous source, per iteration: pushed by
 * the source (a copy into its frame cache), chosen by the tick, uploaded and
 * converted to RGB on the GPU (llvmpipe on CI) and read back as BGRA (a copy
 * out of the renderer); beside a peer doing the same copies on the CPU: the
 * frame copied in, converted to BGRA by sws_scale, the picture copied out.
 * Both are measured in CPU time of the whole process (the renderer's
 * threads included); the figure is the ratio of frame rates per CPU
 * second. */
#include "rate-reporter.hpp"

#include <benchmark/benchmark.h>

#include <util/platform.h>
#include <vek-internal.h>

#include "held-clock.hpp"
#include "video-canvas.hpp"

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace
{

constexpr uint32_t frame_w = 1920, frame_h = 1080;
constexpr uint64_t interval = 33333333ULL;

HeldClock held;

void fill(vek_source_frame &f, enum video_format format)
{
	vek_source_frame_init(&f, format, frame_w, frame_h);
	for (uint32_t y = 0; y < frame_h; y++)
		for (uint32_t x = 0; x < frame_w; x++)
			f.data[0][y * f.linesize[0] + x] = (uint8_t)(16 + (x + y) % 220);
	for (uint32_t y = 0; y < frame_h / 2; y++) {
		if (format == VIDEO_FORMAT_NV12) {
			for (uint32_t x = 0; x < frame_w; x++)
				f.data[1][y * f.linesize[1] + x] =
				    (uint8_t)(64 + (x * 3 + y) % 128);
		} else {
			for (uint32_t x = 0; x < frame_w / 2; x++) {
				f.data[1][y * f.linesize[1] + x] =
				    (uint8_t)(64 + (x * 3 + y) % 128);
				f.data[2][y * f.linesize[2] + x] =
				    (uint8_t)(64 + (x + 3 * y) % 128);
			}
		}
	}
	float range_min[3], range_max[3];
	video_format_get_parameters_for_format(VIDEO_CS_709, VIDEO_RANGE_PARTIAL, format,
					       f.color_matrix, range_min, range_max);
	memcpy(f.color_range_min, range_min, sizeof(range_min));
	memcpy(f.color_range_max, range_max, sizeof(range_max));
	f.full_range = false;
}

bool start_core()
{
	unsetenv("DISPLAY");
	if (!vek_startup("en-US", nullptr, nullptr))
		return false;
	struct vek_video_clock clock = {HeldClock::now, HeldClock::sleep_to, &held};
	vek_video_set_clock(&clock);

	if (!bench::reset_canvas(frame_w, frame_h, 30, VIDEO_FORMAT_BGRA))
		return false;

	struct vek_source_info info = {};
	info.id = "bench_async";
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

void BM_SourceAsync(benchmark::State &state, enum video_format format)
{
	vek_source_frame frame = {};
	fill(frame, format);
	vek_source_t *source = vek_source_create_private("bench_async", "bench", nullptr);
	if (!source) {
		vek_source_frame_free(&frame);
		state.SkipWithError("no source");
		return;
	}

	vek_enter_graphics();
	gs_texrender_t *target = gs_texrender_create(GS_BGRA, GS_ZS_NONE);
	gs_stagesurface_t *stage = gs_stagesurface_create(frame_w, frame_h, GS_BGRA);
	vek_leave_graphics();

	uint64_t t = os_gettime_ns();
	frame.timestamp = 1000000000ULL;
	constexpr uint64_t lead = 5000000ULL;
	bool first = true;
	/* One frame through the whole path; false when the tick did not take
	 * the frame just pushed. */
	auto one_frame = [&]() {
		vek_source_output_video(source, &frame);
		async_tick(source, t);
		if (source->cur_async_frame == nullptr ||
		    source->cur_async_frame->timestamp != frame.timestamp)
			return false;

		vek_enter_graphics();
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
			benchmark::DoNotOptimize(
			    data[linesize * (frame_h / 2) + 4 * (frame_w / 2)]);
			gs_stagesurface_unmap(stage);
		}
		vek_leave_graphics();
		/* the end of the tick */
		source->async_rendered = false;

		/* After the first frame (which sets the source's clock) each
		 * frame arrives a little behind the tick, so the tick takes it at
		 * once rather than one frame later. */
		t += interval;
		frame.timestamp += interval - (first ? lead : 0);
		first = false;
		return true;
	};

	/* textures, targets and shaders are made by the first frames */
	bool ok = one_frame() && one_frame() && one_frame();
	for (auto _ : state) {
		if (!ok || !(ok = one_frame())) {
			state.SkipWithError("the pushed frame was not chosen");
			break;
		}
	}
	state.SetItemsProcessed(state.iterations());

	vek_enter_graphics();
	gs_stagesurface_destroy(stage);
	gs_texrender_destroy(target);
	vek_leave_graphics();
	vek_source_release(source);
	vek_source_frame_free(&frame);
}

void BM_SwsScale(benchmark::State &state, enum video_format format)
{
	vek_source_frame frame = {};
	fill(frame, format);
	uint8_t *dst[4] = {};
	int dst_linesize[4] = {};
	if (av_image_alloc(dst, dst_linesize, frame_w, frame_h, AV_PIX_FMT_BGRA, 32) < 0) {
		vek_source_frame_free(&frame);
		state.SkipWithError("av_image_alloc failed");
		return;
	}
	const AVPixelFormat from =
	    format == VIDEO_FORMAT_NV12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
	SwsContext *sws = sws_getContext(frame_w, frame_h, from, frame_w, frame_h, AV_PIX_FMT_BGRA,
					 SWS_BILINEAR, nullptr, nullptr, nullptr);
	if (!sws) {
		av_freep(&dst[0]);
		vek_source_frame_free(&frame);
		state.SkipWithError("sws_getContext failed");
		return;
	}
	const int *coeffs = sws_getCoefficients(SWS_CS_ITU709);
	sws_setColorspaceDetails(sws, coeffs, 0, coeffs, 1, 0, 1 << 16, 1 << 16);

	/* the frame as a source's cache holds it, and the picture as read back */
	vek_source_frame cached = {};
	vek_source_frame_init(&cached, format, frame_w, frame_h);
	std::vector<uint8_t> read_back((size_t)dst_linesize[0] * frame_h);
	const int src_linesize[4] = {(int)cached.linesize[0], (int)cached.linesize[1],
				     (int)cached.linesize[2], 0};
	const uint8_t *const src[4] = {cached.data[0], cached.data[1], cached.data[2], nullptr};
	for (auto _ : state) {
		vek_source_frame_copy(&cached, &frame);
		if (sws_scale(sws, src, src_linesize, 0, frame_h, dst, dst_linesize) <= 0) {
			state.SkipWithError("sws_scale failed");
			break;
		}
		memcpy(read_back.data(), dst[0], read_back.size());
		benchmark::DoNotOptimize(read_back.data());
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations());

	vek_source_frame_free(&cached);
	sws_freeContext(sws);
	av_freep(&dst[0]);
	vek_source_frame_free(&frame);
}

BENCHMARK_CAPTURE(BM_SourceAsync, I420, VIDEO_FORMAT_I420)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_SwsScale, I420, VIDEO_FORMAT_I420)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_SourceAsync, NV12, VIDEO_FORMAT_NV12)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_SwsScale, NV12, VIDEO_FORMAT_NV12)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

/* Prints as usual and keeps each benchmark's frames per second. */
} // namespace

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	if (!start_core()) {
		fprintf(stderr, "the core with the OpenGL back end did not start\n");
		return 1;
	}

	rate_reporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	benchmark::Shutdown();

	held.release();
	vek_shutdown();

	for (const char *name : {"I420", "NV12"}) {
		const double gpu =
		    reporter.per_second[std::string("BM_SourceAsync/") + name + "/process_time"];
		const double sws =
		    reporter.per_second[std::string("BM_SwsScale/") + name + "/process_time"];
		if (gpu > 0 && sws > 0)
			printf("%s 1920x1080 to BGRA, frames per CPU second: source path %.1f, "
			       "copies and sws_scale %.1f, ratio %.3f\n",
			       name, gpu, sws, gpu / sws);
	}
	return 0;
}
