/* Converting and scaling one 1920x1080 NV12 frame to 1280x720 I420 through
 * the core's scaler, beside the same work done by sws_scale directly. The
 * figure is the ratio of frame rates; the difference is the copy out of the
 * scaler's own image into the caller's frame. */
#include "rate-reporter.hpp"

#include <benchmark/benchmark.h>

#include <vek.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace
{

// Two benchmarks fill the same synthetic source picture and convert it to the same size and
// format, one through video_scaler and one through a bare SwsContext. Allocation and set-up stay
// outside the timed loops. main runs both through a reporter that keeps each rate under the
// benchmark's name, then looks up the two names to print the ratio.
constexpr uint32_t src_w = 1920, src_h = 1080, dst_w = 1280, dst_h = 720;

// Luma runs from 16 to 235 and chroma from 64 to 191, inside the partial range. A chroma row is
// src_w bytes wide because NV12 interleaves U and V, but there are only half as many rows.
void fill_source(video_frame &frame)
{
	for (uint32_t y = 0; y < src_h; y++)
		for (uint32_t x = 0; x < src_w; x++)
			frame.data[0][y * frame.linesize[0] + x] = (uint8_t)(16 + (x + y) % 220);
	for (uint32_t y = 0; y < src_h / 2; y++)
		for (uint32_t x = 0; x < src_w; x++)
			frame.data[1][y * frame.linesize[1] + x] =
			    (uint8_t)(64 + (x * 3 + y) % 128);
}

void BM_VideoScaler(benchmark::State &state)
{
	video_frame src, dst;
	video_frame_init(&src, VIDEO_FORMAT_NV12, src_w, src_h);
	video_frame_init(&dst, VIDEO_FORMAT_I420, dst_w, dst_h);
	fill_source(src);

	const video_scale_info from = {VIDEO_FORMAT_NV12, src_w, src_h, VIDEO_RANGE_PARTIAL,
				       VIDEO_CS_709};
	const video_scale_info to = {VIDEO_FORMAT_I420, dst_w, dst_h, VIDEO_RANGE_PARTIAL,
				     VIDEO_CS_709};
	video_scaler_t *scaler = nullptr;
	// The destination description goes before the source one.
	if (video_scaler_create(&scaler, &to, &from, VIDEO_SCALE_FAST_BILINEAR) != 0) {
		state.SkipWithError("video_scaler_create failed");
		return;
	}

	for (auto _ : state) {
		if (!video_scaler_scale(scaler, dst.data, dst.linesize, src.data, src.linesize)) {
			// Leaving the loop with break, not return, lets the clean-up below still run.
			state.SkipWithError("video_scaler_scale failed");
			break;
		}
		// These two keep the compiler from dropping the writes to a picture nobody reads.
		benchmark::DoNotOptimize(dst.data[0]);
		benchmark::ClobberMemory();
	}
	// One item is one frame, so the library's items per second are frames per second.
	state.SetItemsProcessed(state.iterations());

	video_scaler_destroy(scaler);
	video_frame_free(&src);
	video_frame_free(&dst);
}

void BM_SwsScaleDirect(benchmark::State &state)
{
	video_frame src;
	video_frame_init(&src, VIDEO_FORMAT_NV12, src_w, src_h);
	fill_source(src);

	uint8_t *dst[4] = {};
	int dst_linesize[4] = {};
	// The planes share one allocation that starts at dst[0], so freeing dst[0] releases them all.
	if (av_image_alloc(dst, dst_linesize, dst_w, dst_h, AV_PIX_FMT_YUV420P, 32) < 0) {
		state.SkipWithError("av_image_alloc failed");
		return;
	}

	SwsContext *sws =
	    sws_getContext(src_w, src_h, AV_PIX_FMT_NV12, dst_w, dst_h, AV_PIX_FMT_YUV420P,
			   SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
	if (!sws) {
		av_freep(&dst[0]);
		state.SkipWithError("sws_getContext failed");
		return;
	}
	const int *coeffs = sws_getCoefficients(SWS_CS_ITU709);
	// The settings match the other benchmark: BT.709 on both sides and 0 for partial range.
	// Brightness stays at 0, and 1 << 16 is 1.0 in 16.16 fixed point for contrast and saturation.
	sws_setColorspaceDetails(sws, coeffs, 0, coeffs, 0, 0, 1 << 16, 1 << 16);

	const int src_linesize[4] = {(int)src.linesize[0], (int)src.linesize[1], 0, 0};
	const uint8_t *const src_data[4] = {src.data[0], src.data[1], nullptr, nullptr};
	for (auto _ : state) {
		// sws_scale returns the height of the output slice, so zero or less means nothing was
		// written.
		if (sws_scale(sws, src_data, src_linesize, 0, src_h, dst, dst_linesize) <= 0) {
			state.SkipWithError("sws_scale failed");
			break;
		}
		benchmark::DoNotOptimize(dst[0]);
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations());

	sws_freeContext(sws);
	av_freep(&dst[0]);
	video_frame_free(&src);
}

BENCHMARK(BM_VideoScaler)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SwsScaleDirect)->Unit(benchmark::kMillisecond)->UseRealTime();

/* Prints as usual and keeps each benchmark's frames per second. */
} // namespace

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;

	rate_reporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	benchmark::Shutdown();

	// UseRealTime makes the library append "/real_time" to the name; the keys have to change along
	// with the registrations.
	const double ours = reporter.per_second["BM_VideoScaler/real_time"];
	const double direct = reporter.per_second["BM_SwsScaleDirect/real_time"];
	if (ours > 0 && direct > 0)
		printf(
		    "NV12 1920x1080 -> I420 1280x720: video_scaler %.1f fps, sws_scale %.1f fps, "
		    "ratio %.3f\n",
		    ours, direct, ours / direct);
	return 0;
}
