/* CPU time per frame of 1080p NV12 frames through the soft Quick Sync kind
 * on the test runtime, which encodes nothing and reads no picture, beside
 * libavutil's av_image_copy of the same frames into one NV12 buffer in the
 * same run. The ratio is the kind's per-frame cost (copy into the surface's
 * staging texture, upload into the surface, task hand-out) over a plain
 * copy. */

#include "mfx-test-runtime.h"

#include <vek-internal.h>
#include <vek-output-internal.h>
#include <vek.h>

extern "C" {
#include <libavutil/imgutils.h>
}

#include <dlfcn.h>
#include <sys/resource.h>

#include <cstdio>
#include <vector>

namespace
{

// The product of these two is taken after a cast to size_t wherever it sizes or offsets a buffer:
// 1920 * 1080 is 2,073,600 luma bytes, and a whole NV12 frame is 3,110,400.
constexpr uint32_t width = 1920, height = 1080;
constexpr int frame_count = 300;

// User plus system time of the whole process, so work handed to other threads is counted too. Only
// differences between two calls mean anything here.
double self_cpu()
{
	// Seconds and microseconds are summed apart and need no carry: 600,000 + 700,000 us simply
	// adds 1.3 s.
	struct rusage r = {};
	getrusage(RUSAGE_SELF, &r);
	return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
	       static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

/* Four frames of a moving gradient, used in turn. */
std::vector<std::vector<uint8_t>> make_frames()
{
	std::vector<std::vector<uint8_t>> frames;
	for (uint32_t n = 0; n < 4; n++) {
		std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 3 / 2);
		// Each frame is the same ramp shifted by 7, so the first bytes of the four are 0, 7, 14
		// and 21.
		for (size_t i = 0; i < frame.size(); i++)
			frame[i] = static_cast<uint8_t>((i + 7 * n) % 251);
		frames.push_back(std::move(frame));
	}
	return frames;
}

} // namespace

int main()
{
	void *runtime = dlopen(MFX_RUNTIME, RTLD_NOW);
	if (!runtime) {
		fprintf(stderr, "no test runtime: %s\n", dlerror());
		return 1;
	}
	auto reset = reinterpret_cast<mfxtest_reset_t>(dlsym(runtime, "mfxtest_reset"));
	auto accept = reinterpret_cast<mfxtest_accept_t>(dlsym(runtime, "mfxtest_accept"));
	auto read_pictures =
	    reinterpret_cast<mfxtest_read_pictures_t>(dlsym(runtime, "mfxtest_read_pictures"));
	reset();
	const mfxIMPL impls[] = {MFX_IMPL_HARDWARE_ANY | MFX_IMPL_VIA_D3D11,
				 MFX_IMPL_HARDWARE | MFX_IMPL_VIA_D3D11};
	// The count has to match the number of entries in impls.
	accept(impls, 2);
	read_pictures(false);

	if (!vek_startup("en-US", "/tmp/vek-bench-qsv", nullptr))
		return 1;
	vek_module_t *module = nullptr;
	if (vek_open_module(&module, QSV_TEST_PLUGINS "/vek-qsv11.so",
			    VEK_TEST_RUNDIR "/data/vek-plugins/vek-qsv11") != MODULE_OPEN_SUCCESS ||
	    !vek_init_module(module))
		return 1;

	video_output_info voi = {};
	voi.name = "bench";
	voi.format = VIDEO_FORMAT_NV12;
	voi.fps_num = 60;
	voi.fps_den = 1;
	voi.width = width;
	voi.height = height;
	voi.cache_size = 4;
	voi.colorspace = VIDEO_CS_709;
	voi.range = VIDEO_RANGE_PARTIAL;
	video_t *video = nullptr;
	if (video_output_open(&video, &voi) != VIDEO_OUTPUT_SUCCESS)
		return 1;
	vek_data_t *settings = vek_data_create_from_json(R"({"bframes":0})");
	vek_encoder_t *encoder = vek_video_encoder_create("vek_qsv11_soft", "bench", settings,
							  nullptr);
	vek_data_release(settings);
	vek_encoder_set_video(encoder, video);
	// The encoder is opened directly, without an output, so the loop below makes each encode call
	// itself on this thread.
	if (!encoder_initialize(encoder)) {
		fprintf(stderr, "the soft kind did not open\n");
		return 1;
	}

	// Built before the clock is first read, so that filling the frames is not counted.
	const auto frames = make_frames();
	int packets = 0;
	double start = self_cpu();
	for (int i = 0; i < frame_count; i++) {
		const std::vector<uint8_t> &f = frames[static_cast<size_t>(i) % frames.size()];
		encoder_frame frame = {};
		frame.data[0] = const_cast<uint8_t *>(f.data());
		// The interleaved chroma plane follows the luma without padding. It has 540 rows of 1920
		// bytes, hence the same linesize for both planes.
		frame.data[1] = frame.data[0] + static_cast<size_t>(width) * height;
		frame.linesize[0] = frame.linesize[1] = width;
		frame.pts = i;
		encoder_packet packet = {};
		bool received = false;
		if (!encoder->info.encode(encoder->context.data, &frame, &packet, &received))
			return 1;
		// A bool adds 0 or 1. The encoder is not drained after the loop, so frames it still holds
		// are not in the count.
		packets += received;
	}
	const double kind = (self_cpu() - start) / frame_count;

	std::vector<uint8_t> target(static_cast<size_t>(width) * height * 3 / 2);
	start = self_cpu();
	for (int i = 0; i < frame_count; i++) {
		const std::vector<uint8_t> &f = frames[static_cast<size_t>(i) % frames.size()];
		// The library takes arrays of four planes; NV12 fills two and the rest stay null or zero.
		const uint8_t *src[4] = {f.data(), f.data() + static_cast<size_t>(width) * height};
		const int src_lines[4] = {static_cast<int>(width), static_cast<int>(width)};
		uint8_t *dst[4] = {target.data(), target.data() + static_cast<size_t>(width) * height};
		int dst_lines[4] = {static_cast<int>(width), static_cast<int>(width)};
		av_image_copy(dst, dst_lines, src, src_lines, AV_PIX_FMT_NV12, width, height);
	}
	const double copy = (self_cpu() - start) / frame_count;

	printf("qsv_encoder: %d 1080p NV12 frames, %d packets\n", frame_count, packets);
	printf("  vek_qsv11_soft on the test runtime: %.3f ms CPU per frame\n", kind * 1e3);
	printf("  av_image_copy:                      %.3f ms CPU per frame\n", copy * 1e3);
	// The guard avoids a division by zero when the copy's time reads as 0. With 0.9 ms for the
	// kind and 0.6 ms for the copy this prints 1.50.
	printf("  ratio: %.2f\n", copy > 0 ? kind / copy : 0.0);

	// Tear-down runs backwards: the encoder goes before the video output it was bound to, and the
	// core last.
	vek_encoder_release(encoder);
	video_output_close(video);
	vek_shutdown();
	return 0;
}
