/* The WebRTC outputs' per-frame work on a 1080p NV12 frame: the packed copy
 * the module queues or puts in the ring, and the helper's conversion to
 * I420, each also as a ratio to libyuv's plain I420Copy of the same frame
 * measured in the same run. */

#include "frame-convert.h"
#include "frame-layout.h"

#include <benchmark/benchmark.h>
#include <third_party/libyuv/include/libyuv/convert.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace
{

// Each benchmark builds one frame with padded rows and repeats its operation on it. The two NV12
// ones time their own loop, then have i420CopySeconds time the plain copy on the same frame, and
// report turns both into a ratio. W and H must stay even, because the chroma planes are sized with
// W / 2 and H / 2.
constexpr uint32_t W = 1920, H = 1080;

// ls must stay declared before the vectors: members are initialised in declaration order, and y
// and uv take their sizes from it. An interleaved chroma row holds W / 2 pairs, so W bytes, and
// gets the same 1984-byte stride as luma. The out planes have no padding.
struct Nv12Frame {
	uint32_t ls[2] = {W + 64, W + 64}; /* padded rows, as the core may hand */
	std::vector<uint8_t> y, uv, outY, outU, outV;
	Nv12Frame()
	    : y((size_t)ls[0] * H, 90), uv((size_t)ls[1] * H / 2, 128), outY((size_t)W * H),
	      outU((size_t)W / 2 * H / 2), outV((size_t)W / 2 * H / 2)
	{
	}
};

/* Seconds per I420Copy of a 1080p frame, measured now. */
double i420CopySeconds(Nv12Frame &f)
{
	// I420Copy takes U and V as separate planes, so the interleaved uv of the frame cannot serve
	// as its source.
	std::vector<uint8_t> srcU((size_t)W / 2 * H / 2, 128), srcV(srcU);
	const int n = 200;
	const auto start = std::chrono::steady_clock::now();
	for (int i = 0; i < n; i++) {
		libyuv::I420Copy(f.y.data(), (int)f.ls[0], srcU.data(), W / 2, srcV.data(), W / 2,
				 f.outY.data(), W, f.outU.data(), W / 2, f.outV.data(), W / 2, W,
				 H);
		// Makes the compiler assume the written planes are read, so the copies cannot be dropped
		// as dead stores.
		benchmark::ClobberMemory();
	}
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / n;
}

void report(benchmark::State &state, double perFrame, double baseline)
{
	// Above 1 means slower than the plain copy: 0.3 ms against 0.2 ms gives 1.5.
	state.counters["x_I420Copy"] = perFrame / baseline;
	state.counters["frames/s"] =
	    benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

void BM_I420Copy1080p(benchmark::State &state)
{
	Nv12Frame f;
	std::vector<uint8_t> srcU((size_t)W / 2 * H / 2, 128), srcV(srcU);
	for (auto _ : state) {
		libyuv::I420Copy(f.y.data(), (int)f.ls[0], srcU.data(), W / 2, srcV.data(), W / 2,
				 f.outY.data(), W, f.outU.data(), W / 2, f.outV.data(), W / 2, W,
				 H);
		benchmark::ClobberMemory();
	}
}

void BM_QueueCopyNV12_1080p(benchmark::State &state)
{
	Nv12Frame f;
	PlaneGeometry g;
	planeGeometry(RawFormat::NV12, W, H, g);
	// Allocated once, outside the loop, so the timing covers packing without allocation.
	std::vector<uint8_t> block(packedSize(g));
	uint8_t *src[2] = {f.y.data(), f.uv.data()};
	FrameCopyInfo info;
	const auto start = std::chrono::steady_clock::now();
	for (auto _ : state) {
		packFrame(g, src, f.ls, block.data(), info);
		benchmark::ClobberMemory();
	}
	const double per =
	    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
	    (double)state.iterations();
	// The baseline runs after the state loop has ended, which keeps its 200 copies out of the
	// library's own timing.
	report(state, per, i420CopySeconds(f));
}

void BM_ConvertNV12ToI420_1080p(benchmark::State &state)
{
	Nv12Frame f;
	PlaneGeometry g;
	planeGeometry(RawFormat::NV12, W, H, g);
	std::vector<uint8_t> block(packedSize(g));
	uint8_t *src[2] = {f.y.data(), f.uv.data()};
	FrameCopyInfo info;
	// The conversion reads the packed block, not the padded planes, so the frame is packed once
	// before the clock starts.
	packFrame(g, src, f.ls, block.data(), info);
	info.format = (uint32_t)RawFormat::NV12;
	info.width = W;
	info.height = H;
	const auto start = std::chrono::steady_clock::now();
	for (auto _ : state) {
		convertToI420(info, g, block.data(), f.outY.data(), W, f.outU.data(), W / 2,
			      f.outV.data(), W / 2);
		benchmark::ClobberMemory();
	}
	const double per =
	    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
	    (double)state.iterations();
	report(state, per, i420CopySeconds(f));
}

} // namespace

BENCHMARK(BM_I420Copy1080p)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueueCopyNV12_1080p)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConvertNV12ToI420_1080p)->Unit(benchmark::kMicrosecond);
