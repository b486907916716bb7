/* CPU time per output frame of 2x motion-adaptive deinterlacing at
 * 1920x1080: an asynchronous source in the YADIF_2X mode on the OpenGL back
 * end (llvmpipe on CI) takes each interlaced I420 frame, converts it and
 * draws both fields, each read back as BGRA; beside the ffmpeg program's
 * yadif filter in send-field mode on the same frames, each field converted
 * to BGRA as well, in the same run. Both produce two BGRA pictures a frame;
 * each side's figure is the CPU time of its whole process (the renderer's
 * threads included), as the work is spread over threads on both. The two
 * alternate for three rounds; the figures are medians. */

#include <util/platform.h>
#include <vek-internal.h>

#include "captured-log.hpp"
#include "held-clock.hpp"
#include "process-cpu.hpp"
#include "video-canvas.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{

constexpr uint32_t frame_w = 1920, frame_h = 1080;
constexpr int frame_count = 60;
constexpr uint64_t interval = 33333333ULL;

HeldClock held;

/* I420 frames whose two fields were taken 1/60 s apart: a bright bar moves
 * sideways between the fields over a grainy gradient. */
std::vector<std::vector<uint8_t>> make_frames()
{
	std::vector<std::vector<uint8_t>> frames;
	uint32_t seed = 12345;
	const size_t luma = (size_t)frame_w * frame_h;
	for (int n = 0; n < frame_count; n++) {
		std::vector<uint8_t> frame(luma * 3 / 2, 128);
		for (uint32_t y = 0; y < frame_h; y++) {
			const uint32_t field_time = 2 * (uint32_t)n + (y & 1);
			const uint32_t bar = (field_time * 24) % frame_w;
			for (uint32_t x = 0; x < frame_w; x++) {
				seed = seed * 1664525u + 1013904223u;
				const bool in_bar = x >= bar && x < bar + 160;
				frame[(size_t)y * frame_w + x] =
				    in_bar ? 235
					   : (uint8_t)(16 + (x + 2 * y) % 180 + ((seed >> 28) & 7));
			}
		}
		frames.push_back(std::move(frame));
	}
	return frames;
}

bool start_core()
{
	unsetenv("DISPLAY");
	bench::capture_log();
	if (!vek_startup("en-US", nullptr, nullptr))
		return false;
	struct vek_video_clock clock = {HeldClock::now, HeldClock::sleep_to, &held};
	vek_video_set_clock(&clock);

	if (!bench::reset_canvas(frame_w, frame_h, 60, VIDEO_FORMAT_BGRA))
		return false;

	struct vek_source_info info = {};
	info.id = "bench_interlaced";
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

/* CPU seconds of this process for every frame through the source, both
 * fields drawn and read back; negative when a frame was not taken. Rounds
 * before the timed one make the textures, targets and shaders. */
double deinterlace_in_process(const std::vector<std::vector<uint8_t>> &frames)
{
	vek_source_t *source = vek_source_create_private("bench_interlaced", "bench", nullptr);
	if (!source)
		return -1;
	vek_source_set_async_unbuffered(source, true);
	vek_source_set_deinterlace_mode(source, VEK_DEINTERLACE_MODE_YADIF_2X);

	vek_enter_graphics();
	gs_texrender_t *target = gs_texrender_create(GS_BGRA, GS_ZS_NONE);
	gs_stagesurface_t *stage = gs_stagesurface_create(frame_w, frame_h, GS_BGRA);
	vek_leave_graphics();

	vek_source_frame frame = {};
	vek_source_frame_init(&frame, VIDEO_FORMAT_I420, frame_w, frame_h);
	float range_min[3], range_max[3];
	video_format_get_parameters_for_format(VIDEO_CS_709, VIDEO_RANGE_PARTIAL, VIDEO_FORMAT_I420,
					       frame.color_matrix, range_min, range_max);
	memcpy(frame.color_range_min, range_min, sizeof(range_min));
	memcpy(frame.color_range_max, range_max, sizeof(range_max));

	uint64_t t = os_gettime_ns();
	uint64_t ts = 1000000000ULL;
	auto draw_field = [&](uint64_t video_time) {
		vek->video.video_time = video_time;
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
			volatile uint8_t sink = data[linesize * (frame_h / 2) + 4 * (frame_w / 2)];
			(void)sink;
			gs_stagesurface_unmap(stage);
		}
		vek_leave_graphics();
	};
	auto one_frame = [&](const std::vector<uint8_t> &planes) {
		const uint8_t *src = planes.data();
		const size_t luma = (size_t)frame_w * frame_h;
		for (uint32_t y = 0; y < frame_h; y++)
			memcpy(frame.data[0] + (size_t)y * frame.linesize[0],
			       src + (size_t)y * frame_w, frame_w);
		for (uint32_t y = 0; y < frame_h / 2; y++) {
			memcpy(frame.data[1] + (size_t)y * frame.linesize[1],
			       src + luma + (size_t)y * frame_w / 2, frame_w / 2);
			memcpy(frame.data[2] + (size_t)y * frame.linesize[2],
			       src + luma * 5 / 4 + (size_t)y * frame_w / 2, frame_w / 2);
		}
		frame.timestamp = ts;
		vek_source_output_video(source, &frame);
		async_tick(source, t);
		const bool taken = source->deinterlace_frame_ts == ts;
		draw_field(t);
		draw_field(t + interval / 2);
		/* the end of the tick */
		source->async_rendered = false;
		source->deinterlace_rendered = false;
		t += interval;
		ts += interval;
		return taken;
	};

	bool ok = true;
	for (int i = 0; i < 4 && ok; i++)
		ok = one_frame(frames[(size_t)i]);
	const double start = self_cpu_seconds();
	for (const std::vector<uint8_t> &planes : frames)
		ok = ok && one_frame(planes);
	const double seconds = self_cpu_seconds() - start;

	vek_enter_graphics();
	gs_stagesurface_destroy(stage);
	gs_texrender_destroy(target);
	vek_leave_graphics();
	vek_source_release(source);
	vek_source_frame_free(&frame);
	return ok ? seconds : -1;
}

/* CPU seconds of the ffmpeg program on the frames in the file, with the
 * filter given (none: reading the frames alone). */
double run_ffmpeg(const char *path, const char *filter)
{
	const std::string size = std::to_string(frame_w) + "x" + std::to_string(frame_h);
	std::vector<const char *> argv = {
	    "ffmpeg",  "-nostdin", "-loglevel",  "error", "-f", "rawvideo", "-pix_fmt",
	    "yuv420p", "-s",       size.c_str(), "-r",    "30", "-i",       path};
	if (filter) {
		argv.push_back("-vf");
		argv.push_back(filter);
	}
	for (const char *arg : {"-f", "null", "-"})
		argv.push_back(arg);
	argv.push_back(nullptr);
	return run_program_cpu_seconds(argv.data());
}

} // namespace

int main()
{
	const std::vector<std::vector<uint8_t>> frames = make_frames();
	char path[] = "/tmp/vek-bench-deinterlace-XXXXXX";
	const int fd = mkstemp(path);
	if (fd < 0)
		return 1;
	for (const std::vector<uint8_t> &frame : frames)
		if (write(fd, frame.data(), frame.size()) != (ssize_t)frame.size())
			break;
	close(fd);

	if (!start_core()) {
		fprintf(stderr, "the core with the OpenGL back end did not start\n");
		unlink(path);
		return 1;
	}
	/* Rounds of ours and the ffmpeg program one after the other, so that
	 * both see the same load of a shared machine; medians of the rounds. */
	constexpr int rounds = 3;
	const double outputs = 2.0 * frame_count;
	std::vector<double> ours_ms, theirs_ms, filters_ms, ratios, filter_ratios;
	bool failed = false;
	for (int round = 0; round < rounds && !failed; round++) {
		const double ours = deinterlace_in_process(frames);
		const double theirs =
		    run_ffmpeg(path, "yadif=mode=send_field:parity=tff,format=bgra");
		const double reading = run_ffmpeg(path, nullptr);
		if (ours < 0 || theirs < 0 || reading < 0) {
			failed = true;
			break;
		}
		const double filtering = theirs - reading > 0 ? theirs - reading : theirs;
		ours_ms.push_back(ours * 1000 / outputs);
		theirs_ms.push_back(theirs * 1000 / outputs);
		filters_ms.push_back(filtering * 1000 / outputs);
		ratios.push_back(ours / theirs);
		filter_ratios.push_back(ours / filtering);
		printf("  round %d: source %.2f ms, ffmpeg %.2f ms (%.2f ms without reading) per "
		       "output frame; ratio %.2f\n",
		       round + 1, ours_ms.back(), theirs_ms.back(), filters_ms.back(),
		       ratios.back());
		fflush(stdout);
	}
	held.release();
	vek_shutdown();
	unlink(path);
	if (failed) {
		fprintf(stderr, "deinterlace: a run failed\n");
		return 1;
	}

	auto median = [](std::vector<double> v) {
		std::sort(v.begin(), v.end());
		return v[v.size() / 2];
	};
	printf("yadif 2x 1920x1080 I420 to BGRA, %d frames, %.0f output frames, CPU time, "
	       "medians of %d rounds:\n",
	       frame_count, outputs, rounds);
	printf("  source (upload, conversion, both fields into the target and read back): "
	       "%.2f ms per output frame\n",
	       median(ours_ms));
	printf("  ffmpeg yadif send_field,format=bgra: %.2f ms per output frame "
	       "(%.2f ms without reading the frames)\n",
	       median(theirs_ms), median(filters_ms));
	printf("  CPU ratio source / ffmpeg: %.2f (%.2f against the filters alone)\n",
	       median(ratios), median(filter_ratios));
	return bench::check_log("deinterlace");
}
