/* The per-frame cost of a 1080p YUY2 frame from a V4L2 node through the
 * capture filter and the graph to a sink (dequeue, sample, delivery,
 * requeue at release), and as a ratio to a memcpy of the same frame
 * measured in the same run. The test node leaves frames unfilled and the
 * sink does not read them: what is measured is the runtime's share. */

#include "test-sink.hpp"
#include "test-v4l2-device.hpp"

#include <dshow-enum.hpp>
#include <dshow-pins.hpp>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

using namespace DShow;
using namespace dshow_test;

namespace
{

constexpr uint32_t W = 1920, H = 1080;
constexpr size_t frameBytes = (size_t)W * H * 2;

/* Seconds per memcpy of one frame, measured now. */
double memcpySeconds()
{
	std::vector<uint8_t> src(frameBytes, 7), dst(frameBytes);
	const int n = 100;
	const auto start = std::chrono::steady_clock::now();
	for (int i = 0; i < n; i++) {
		memcpy(dst.data(), src.data(), frameBytes);
		benchmark::ClobberMemory();
	}
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / n;
}

void BM_Memcpy1080pYuy2(benchmark::State &state)
{
	std::vector<uint8_t> src(frameBytes, 7), dst(frameBytes);
	for (auto _ : state) {
		memcpy(dst.data(), src.data(), frameBytes);
		benchmark::ClobberMemory();
	}
}

void BM_CaptureFrame1080pYuy2(benchmark::State &state)
{
	TestV4l2Port port;
	port.fillFrames = false;
	TestNode node;
	node.identity.devnode = "/dev/video0";
	node.identity.index = 0;
	node.card = "Bench Cam";
	node.formats = {{V4L2_PIX_FMT_YUYV, {{W, H, {{1, 30}}}}}};
	port.nodes = {node};
	ScopedV4l2Port installed(&port);

	CgPtr<IBaseFilter> camera(
	    FindFilterByNameAndPath(CLSID_VideoInputDeviceCategory, L"Bench Cam", L""));
	CgPtr<IFilterGraph> graph;
	if (!camera || FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
					       IID_IFilterGraph, (void **)graph.out()))) {
		state.SkipWithError("no test node or graph");
		return;
	}
	CgPtr<IMediaControl> control = graph.query<IMediaControl>(IID_IMediaControl);
	CgPtr<TestSink> sink(new TestSink);
	sink->checkBytes = false;
	graph->AddFilter(camera.get(), L"Device");
	graph->AddFilter(sink.get(), L"Sink");
	CgPtr<IPin> out(
	    FindPinByCategory(camera.get(), MEDIATYPE_Video, PIN_CATEGORY_CAPTURE, PINDIR_OUTPUT));
	AM_MEDIA_TYPE mt{};
	BuildRawVideoMediaType(mt, FormatCode::YUY2, W, H, 333333);
	const HRESULT hr = graph->ConnectDirect(out.get(), static_cast<IPin *>(sink.get()), &mt);
	MediaTypeFree(mt);
	if (FAILED(hr) || FAILED(control->Run())) {
		state.SkipWithError("the graph did not run");
		return;
	}

	const double baseline = memcpySeconds();
	size_t wanted = 0;
	const auto start = std::chrono::steady_clock::now();
	for (auto _ : state) {
		if (!sink->waitFor(++wanted)) {
			state.SkipWithError("delivery stopped");
			break;
		}
	}
	const double perFrame =
	    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
	    (double)std::max<size_t>(wanted, 1);
	control->Stop();
	state.counters["x_memcpy"] = perFrame / baseline;
	state.counters["frames/s"] =
	    benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_Memcpy1080pYuy2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CaptureFrame1080pYuy2)->Unit(benchmark::kMicrosecond)->UseRealTime();
