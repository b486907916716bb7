/* A camera client in a process of its own: registers the virtual camera
 * module, finds "VEK Virtual Camera" among the video input devices, asks
 * for a format through IAMStreamConfig and runs the camera into a capture
 * filter. It answers commands on standard input, one a line:
 *   take N   the next N samples, one line each:
 *            "sample <start> <stop> <bytes> <type width> <hash> <probes>",
 *            type width 0 when the sample carried no new type, probes the
 *            Y U V of the top-left block, the top right and the bottom
 *   pause    the filter paused for 20 frame intervals; "paused <samples>"
 *            counts what came in the last 10
 *   run      the filter running again
 *   quit
 * Every wait is bounded; a failure prints "error <what>" and exits 1.
 *
 * Usage: vcam-client <module> <NV12|I420|YUY2> <width> <height> */

#include <dshow-capture-filter.hpp>
#include <dshow-enum.hpp>
#include <dshow-formats.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

using namespace DShow;

namespace
{

struct Sample {
	REFERENCE_TIME start = 0, stop = 0;
	long bytes = 0;
	int typeWidth = 0;
	std::string text;
};

/* Guards the fields below; the camera's frame thread appends. */
std::mutex sampleLock;
std::condition_variable sampleSignal;
std::deque<Sample> samples;
size_t received = 0;
FormatCode format;
int width = 0, height = 0;

uint64_t fnv1a(const uint8_t *data, size_t size)
{
	uint64_t h = 1469598103934665603ULL;
	for (size_t i = 0; i < size; i++)
		h = (h ^ data[i]) * 1099511628211ULL;
	return h;
}

/* Y, U and V at (x, y) of a frame in `code` at w x h. */
void probe(const uint8_t *d, FormatCode code, int w, int h, int x, int y, int out[3])
{
	const size_t n = (size_t)w * h;
	if (code == FormatCode::YUY2) {
		const uint8_t *row = d + (size_t)y * w * 2;
		out[0] = row[x * 2];
		out[1] = row[(x & ~1) * 2 + 1];
		out[2] = row[(x & ~1) * 2 + 3];
	} else if (code == FormatCode::I420) {
		out[0] = d[(size_t)y * w + x];
		out[1] = d[n + (size_t)(y / 2) * (w / 2) + x / 2];
		out[2] = d[n + n / 4 + (size_t)(y / 2) * (w / 2) + x / 2];
	} else {
		out[0] = d[(size_t)y * w + x];
		out[1] = d[n + (size_t)(y / 2) * w + (x & ~1)];
		out[2] = d[n + (size_t)(y / 2) * w + (x & ~1) + 1];
	}
}

void keep(IMediaSample *s)
{
	Sample got;
	s->GetTime(&got.start, &got.stop);
	got.bytes = s->GetActualDataLength();
	AM_MEDIA_TYPE *mt = nullptr;
	std::lock_guard<std::mutex> lock(sampleLock);
	if (s->GetMediaType(&mt) == S_OK && mt) {
		if (const BITMAPINFOHEADER *bmi = MediaTypeBitmapHeader(*mt)) {
			width = bmi->biWidth;
			height = bmi->biHeight;
			got.typeWidth = width;
		}
		MediaTypeToFormatCode(*mt, format);
		MediaTypeDelete(mt);
	}
	BYTE *data = nullptr;
	s->GetPointer(&data);
	const long want = (long)((int64_t)width * height * FormatCodeBitsPerPixel(format) / 8);
	char text[256];
	int yuv[3][3] = {};
	if (data && got.bytes >= want) {
		probe(data, format, width, height, width / 8, height / 8, yuv[0]);
		probe(data, format, width, height, width * 3 / 4, height / 4, yuv[1]);
		probe(data, format, width, height, width / 2, height * 3 / 4, yuv[2]);
	}
	snprintf(text, sizeof(text), "%016llx %d %d %d %d %d %d %d %d %d",
		 (unsigned long long)(data ? fnv1a(data, (size_t)got.bytes) : 0), yuv[0][0],
		 yuv[0][1], yuv[0][2], yuv[1][0], yuv[1][1], yuv[1][2], yuv[2][0], yuv[2][1],
		 yuv[2][2]);
	got.text = text;
	samples.push_back(got);
	received++;
	sampleSignal.notify_all();
}

int fail(const char *what)
{
	printf("error %s\n", what);
	fflush(stdout);
	return 1;
}

bool findCamera(void *param, IBaseFilter *filter, const wchar_t *name, const wchar_t *)
{
	if (wcscmp(name, L"VEK Virtual Camera") != 0)
		return true;
	static_cast<CgPtr<IBaseFilter> *>(param)->share(filter);
	return false;
}

typedef HRESULT (*EntryPoint)();

} // namespace

int main(int argc, char **argv)
{
	if (argc != 5)
		return fail("usage");
	const std::string name = argv[2];
	format = name == "I420"   ? FormatCode::I420
		 : name == "YUY2" ? FormatCode::YUY2
				  : FormatCode::NV12;
	width = atoi(argv[3]);
	height = atoi(argv[4]);

	void *module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
	auto registerServer =
	    module ? reinterpret_cast<EntryPoint>(dlsym(module, "DllRegisterServer")) : nullptr;
	if (!registerServer || registerServer() != S_OK)
		return fail("register");

	int code = 0;
	{
		CgPtr<IBaseFilter> camera;
		EnumCategoryDevices(CLSID_VideoInputDeviceCategory, findCamera, &camera);
		if (!camera)
			return fail("no camera");
		CgPtr<IPin> out;
		CgPtr<IEnumPins> pins;
		if (FAILED(camera->EnumPins(pins.out())) ||
		    pins->Next(1, out.out(), nullptr) != S_OK)
			return fail("no pin");
		CgPtr<IAMStreamConfig> config;
		out->QueryInterface(IID_IAMStreamConfig, (void **)config.out());
		if (!config)
			return fail("no stream config");

		/* a size the camera does not offer is refused */
		AM_MEDIA_TYPE mt{};
		BuildRawVideoMediaType(mt, format, 1000, 500, 333333);
		printf("refused %08x\n", (unsigned)config->SetFormat(&mt));
		BuildRawVideoMediaType(mt, format, width, height, 333333);
		const HRESULT set = config->SetFormat(&mt);
		MediaTypeFree(mt);
		if (set != S_OK)
			return fail("set format");

		CaptureInfo info{keep, MEDIATYPE_Video, FormatCodeSubtype(format)};
		CgPtr<CaptureFilter> sink(new CaptureFilter(info));
		CgPtr<IFilterGraph> graph;
		if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
					    IID_IFilterGraph, (void **)graph.out())))
			return fail("graph");
		CgPtr<IMediaControl> control = graph.query<IMediaControl>(IID_IMediaControl);
		if (!control || graph->AddFilter(camera.get(), L"Camera") != S_OK ||
		    graph->AddFilter(sink.get(), L"Sink") != S_OK ||
		    graph->ConnectDirect(out.get(), sink->Pin(), nullptr) != S_OK ||
		    control->Run() != S_OK)
			return fail("run");
		printf("running\n");
		fflush(stdout);

		/* ten frame intervals of 333333 (100-ns units) */
		const auto tenIntervals = std::chrono::microseconds(10 * 333333 / 10);
		std::string line;
		while (code == 0 && std::getline(std::cin, line)) {
			if (line.rfind("take ", 0) == 0) {
				const size_t count = (size_t)atoi(line.c_str() + 5);
				std::unique_lock<std::mutex> lock(sampleLock);
				samples.clear();
				if (!sampleSignal.wait_for(lock, std::chrono::seconds(30), [&] {
					    return samples.size() >= count;
				    })) {
					code = fail("no samples");
					break;
				}
				for (size_t i = 0; i < count; i++) {
					const Sample &s = samples[i];
					printf("sample %lld %lld %ld %d %s\n", (long long)s.start,
					       (long long)s.stop, s.bytes, s.typeWidth,
					       s.text.c_str());
				}
			} else if (line == "pause") {
				/* a pass that began before the pause may still send */
				camera->Pause();
				std::this_thread::sleep_for(tenIntervals);
				size_t before;
				{
					std::lock_guard<std::mutex> lock(sampleLock);
					before = received;
				}
				std::this_thread::sleep_for(tenIntervals);
				std::lock_guard<std::mutex> lock(sampleLock);
				printf("paused %zu\n", received - before);
			} else if (line == "run") {
				camera->Run(0);
				printf("running\n");
			} else if (line == "quit") {
				break;
			}
			fflush(stdout);
		}
		control->Stop();
		graph->RemoveFilter(camera.get());
		graph->RemoveFilter(sink.get());
	}
	fflush(stdout);
	return code;
}
