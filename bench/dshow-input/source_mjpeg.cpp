/* The per-frame cost of the device source taking 1080p MJPEG frames from a
 * test node into the core (capture, decoding, handing the picture over),
 * and as a ratio to the ffmpeg program decoding the same frames in the same
 * run. */

#include "test-v4l2-device.hpp"

#include <dshow-settings.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <vek-module.h>
#include <vek.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Handed to posix_spawnp so that the ffmpeg program inherits this process's environment.
extern char **environ;

using namespace dshow_test;

namespace
{

constexpr int W = 1920, H = 1080, distinct = 8;

/* Frames of moving bars with a block in one corner. */
std::vector<std::vector<uint8_t>> mjpegFrames()
{
	// Stays empty when the encoder cannot be opened; the benchmark takes that as the sign to skip.
	std::vector<std::vector<uint8_t>> out;
	const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
	AVCodecContext *ctx = avcodec_alloc_context3(codec);
	ctx->width = W;
	ctx->height = H;
	ctx->time_base = {1, 30};
	// 4:2:2 has chroma planes of half the width but the full height, hence W / 2 and H in the
	// chroma loop below.
	ctx->pix_fmt = AV_PIX_FMT_YUVJ422P;
	if (avcodec_open2(ctx, codec, nullptr) < 0) {
		avcodec_free_context(&ctx);
		return out;
	}
	AVFrame *f = av_frame_alloc();
	f->format = ctx->pix_fmt;
	f->width = W;
	f->height = H;
	av_frame_get_buffer(f, 0);
	AVPacket *p = av_packet_alloc();
	for (int i = 0; i < distinct; i++) {
		// The encoder may still hold a reference to the picture just sent; this gives the frame
		// buffers of its own before they are drawn over.
		av_frame_make_writable(f);
		// Bars 240 pixels wide, 30 levels apart, move 40 pixels left per frame. At x = 1000 in
		// frame 2, (1000 + 80) / 240 is 4, so the luma is 120. In frame 7 the columns from 1880 on
		// give 9 * 30 = 270, which the cast wraps to 14.
		for (int y = 0; y < H; y++)
			for (int x = 0; x < W; x++)
				f->data[0][y * f->linesize[0] + x] =
				    (uint8_t)(x < 128 && y < 128 ? 235 : ((x + i * 40) / 240) * 30);
		// The upper half gets 110 in the first chroma plane and 130 in the second; the lower half
		// is neutral 128.
		for (int pl = 1; pl < 3; pl++)
			for (int y = 0; y < H; y++)
				memset(f->data[pl] + y * f->linesize[pl],
				       y < H / 2 ? 90 + pl * 20 : 128, W / 2);
		f->pts = i;
		avcodec_send_frame(ctx, f);
		while (avcodec_receive_packet(ctx, p) == 0) {
			out.emplace_back(p->data, p->data + p->size);
			av_packet_unref(p);
		}
	}
	av_packet_free(&p);
	av_frame_free(&f);
	avcodec_free_context(&ctx);
	return out;
}

/* Seconds per frame of `ffmpeg -f mjpeg -i <file> -f null -` over the
 * frames written `repeat` times. */
double ffmpegSecondsPerFrame(const std::vector<std::vector<uint8_t>> &frames, int repeat)
{
	// mkstemp creates the file to claim a unique name; the descriptor is closed at once and the
	// stream reopens it by path. Each failure in this function returns 0, which the caller reads
	// as no figure.
	char path[] = "/tmp/vek-bench-frames-XXXXXX";
	const int fd = mkstemp(path);
	if (fd < 0)
		return 0;
	close(fd);
	{
		// The inner block ends the stream's life, so the data is flushed to the file before the
		// program opens it.
		std::ofstream file(path, std::ios::binary);
		for (int r = 0; r < repeat; r++)
			for (const auto &f : frames)
				file.write((const char *)f.data(), (std::streamsize)f.size());
	}
	const char *argv[] = {"ffmpeg", "-v", "error", "-threads", "1", "-f",   "mjpeg",
			      "-i",     path, "-f",    "null",     "-", nullptr};
	// This is elapsed time, not CPU time, with decoding asked to use one thread. Program start-up
	// is included, spread over repeat * frames.size() frames: 30 * 8 = 240 here.
	const auto start = std::chrono::steady_clock::now();
	pid_t pid;
	if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, const_cast<char **>(argv), environ) !=
	    0) {
		unlink(path);
		return 0;
	}
	int status = 0;
	waitpid(pid, &status, 0);
	const double seconds =
	    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	unlink(path);
	// The raw wait status is 0 only for a normal exit with code 0, so a signal or an error code
	// gives no figure.
	return status == 0 ? seconds / (double)(repeat * frames.size()) : 0;
}

void BM_SourceMjpeg1080p(benchmark::State &state)
{
	const auto frames = mjpegFrames();
	if (frames.empty()) {
		state.SkipWithError("no MJPEG encoder");
		return;
	}

	TestV4l2Port port;
	TestNode node;
	node.identity.devnode = "/dev/video0";
	node.identity.index = 0;
	node.identity.bus = "usb";
	node.identity.vendor = 0x1d6b;
	node.identity.product = 0x0104;
	node.identity.portPath = "1-1";
	node.card = "Bench Cam";
	node.formats = {{V4L2_PIX_FMT_MJPEG, {{W, H, {{1, 30}}}}}};
	/* each dequeue is the frame after the last one the source took */
	std::mutex mutex;
	std::condition_variable taken;
	// Guarded by mutex: the content callback raises it and the benchmark loop waits on it.
	uint64_t dequeued = 0;
	// Frame numbers wrap over the eight pictures, so n = 10 delivers picture 2. The lambda refers
	// to locals of this function, so it must not be called after they are gone.
	node.content = [&](uint32_t n, uint8_t *bytes, size_t length) {
		const auto &f = frames[n % frames.size()];
		memcpy(bytes, f.data(), std::min(length, f.size()));
		std::lock_guard lock(mutex);
		dequeued++;
		taken.notify_all();
		return f.size();
	};
	port.nodes = {node};
	// Installed before the source is created, which has to find the node by its id. Being declared
	// after port, it is destroyed first.
	ScopedV4l2Port installed(&port);

	if (!vek_startup("en-US", nullptr, nullptr)) {
		state.SkipWithError("no core");
		return;
	}
	const std::string rundir = VEK_TEST_RUNDIR;
	vek_module_t *module = nullptr;
	if (vek_open_module(&module, (rundir + "/vek-plugins/dshow-input.so").c_str(),
			    (rundir + "/data/vek-plugins/dshow-input").c_str()) !=
		MODULE_OPEN_SUCCESS ||
	    !vek_init_module(module)) {
		vek_shutdown();
		state.SkipWithError("no module");
		return;
	}
	vek_data_t *settings = vek_data_create_from_json(
	    "{\"res_type\": 1, \"resolution\": \"1920x1080\", \"buffering\": 2, "
	    "\"synchronous_activate\": true}");
	// Built from the node's own card name and identity, so the id matches the one test node.
	vek_data_set_string(
	    settings, "video_device_id",
	    dshow_input::EncodeDeviceId(L"Bench Cam", CgV4l2DevicePath(node.identity)).c_str());
	vek_source_t *source = vek_source_create("dshow_input", "bench", settings, nullptr);
	vek_data_release(settings);

	const double ffmpeg = ffmpegSecondsPerFrame(frames, 30);
	uint64_t wanted;
	{
		// The source may have been taking frames while the ffmpeg program ran. Without starting
		// from the present count, a backlog of 200 would satisfy all 60 iterations at once.
		std::lock_guard lock(mutex);
		wanted = dequeued;
	}
	const auto start = std::chrono::steady_clock::now();
	for (auto _ : state) {
		std::unique_lock lock(mutex);
		if (!taken.wait_for(lock, std::chrono::seconds(10),
				    [&] { return dequeued > wanted; })) {
			state.SkipWithError("frames stopped");
			break;
		}
		// Raised by one rather than set to dequeued, so each iteration stands for exactly one
		// frame even when several arrive together.
		wanted++;
	}
	const double perFrame =
	    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
	    (double)std::max<int64_t>(state.iterations(), 1);
	// The source goes before the core, and both before the locals the callback uses.
	vek_source_release(source);
	vek_shutdown();

	if (ffmpeg > 0)
		state.counters["x_ffmpeg"] = perFrame / ffmpeg;
	state.counters["frames/s"] =
	    benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

} // namespace

// Real time is used because this thread mostly sleeps in the wait while the work happens
// elsewhere. The count is fixed at 60 frames.
BENCHMARK(BM_SourceMjpeg1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(60);
