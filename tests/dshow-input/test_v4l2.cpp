#include "pin-answers.hpp"
#include "test-sink.hpp"
#include "test-v4l2-device.hpp"

#include <dshow-device-strings.hpp>
#include <dshow-enum.hpp>
#include <dshow-log.hpp>
#include <dshow-pins.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <glob.h>
#include <thread>
#include <unistd.h>

using namespace DShow;
using namespace dshow_test;

namespace
{

/* The machine's cameras and the user's key store stay out of the tests:
 * every test runs with a port without nodes unless it installs another (or
 * the kernel's, with a null port), and with a key store of its own. */
class IsolatedEnvironment : public ::testing::Environment
{
      public:
	void SetUp() override
	{
		CgSetV4l2Port(&empty);
		char dir[] = "/tmp/vek-capture-graph-test-XXXXXX";
		ASSERT_NE(mkdtemp(dir), nullptr);
		configDir = dir;
		setenv("XDG_CONFIG_HOME", dir, 1);
		/* no sound server unless a test starts its own */
		setenv("PULSE_SERVER", "unix:/nonexistent/vek-capture-graph", 1);
	}
	void TearDown() override
	{
		CgSetV4l2Port(nullptr);
		const std::string removal = "rm -rf '" + configDir + "'";
		EXPECT_EQ(system(removal.c_str()), 0);
	}

      private:
	TestV4l2Port empty;
	std::string configDir;
};

const auto noNodes = ::testing::AddGlobalTestEnvironment(new IsolatedEnvironment);

constexpr std::pair<uint32_t, uint32_t> fps30{1, 30}, fps15{1, 15}, fps25{1, 25};

TestNode discreteNode()
{
	TestNode node;
	node.identity.devnode = "/dev/video0";
	node.identity.index = 0;
	node.identity.bus = "usb";
	node.identity.vendor = 0x0fd9;
	node.identity.product = 0x0066;
	node.identity.interfaceNumber = 0;
	node.identity.portPath = "1-2.3";
	node.card = "Discrete Cam";
	node.rotation = 90;
	node.formats = {
	    {V4L2_PIX_FMT_YUYV, {{640, 480, {fps30, fps15}}, {320, 240, {fps30}}}},
	    /* a format the runtime does not carry */
	    {V4L2_PIX_FMT_SRGGB8, {{640, 480, {fps30}}}},
	    {V4L2_PIX_FMT_MJPEG, {{1920, 1080, {fps30}}}},
	    {V4L2_PIX_FMT_XBGR32, {{160, 120, {fps30}}}},
	};
	return node;
}

TestNode stepwiseNode()
{
	TestNode node;
	node.identity.devnode = "/dev/video1";
	node.identity.index = 1;
	node.identity.bus = "pci";
	node.identity.vendor = 0x1cd7;
	node.identity.product = 0x0010;
	node.identity.subsystemVendor = 0x1cd7;
	node.identity.subsystemDevice = 0x0011;
	node.identity.slot = "0000:03:00.0";
	node.card = "Stepwise Grabber";
	TestNodeFormat nv12{V4L2_PIX_FMT_NV12, {}};
	nv12.stepMin = {320, 240, {}};
	nv12.stepMax = {1920, 1080, {}};
	nv12.stepW = 16;
	nv12.stepH = 8;
	nv12.ivalMin = {1, 60};
	nv12.ivalMax = {1, 5};
	TestNodeFormat yuyv{V4L2_PIX_FMT_YUYV, {}};
	yuyv.stepMin = {640, 480, {}};
	yuyv.stepMax = {1280, 720, {fps30, fps25}};
	yuyv.stepW = 2;
	yuyv.stepH = 2;
	node.formats = {nv12, yuyv};
	return node;
}

class V4l2Node : public ::testing::Test
{
      protected:
	TestV4l2Port port;
	std::unique_ptr<ScopedV4l2Port> installed;

	void SetUp() override
	{
		port.nodes = {discreteNode(), stepwiseNode()};
		installed = std::make_unique<ScopedV4l2Port>(&port);
	}
	void TearDown() override { installed.reset(); }

	CgPtr<IBaseFilter> node(const wchar_t *name)
	{
		return CgPtr<IBaseFilter>(
		    FindFilterByNameAndPath(CLSID_VideoInputDeviceCategory, name, L""));
	}

	static CgPtr<IAMStreamConfig> streamConfig(IBaseFilter *filter)
	{
		CgPtr<IPin> pin(FindPinByCategory(filter, MEDIATYPE_Video, PIN_CATEGORY_CAPTURE,
						  PINDIR_OUTPUT));
		return pin.query<IAMStreamConfig>(IID_IAMStreamConfig);
	}
};

} // namespace

TEST_F(V4l2Node, ListsNodesWithExactCapabilities)
{
	std::vector<VideoDeviceEntry> list;
	ASSERT_TRUE(ListVideoDevices(list));
	ASSERT_EQ(list.size(), 2u);
	EXPECT_EQ(list[0].name, L"Discrete Cam");
	EXPECT_EQ(list[0].path, L"\\\\?\\usb#vid_0fd9&pid_0066&mi_00#1-2.3#"
				L"{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\video0");
	EXPECT_EQ(list[1].name, L"Stepwise Grabber");
	EXPECT_EQ(list[1].path, L"\\\\?\\pci#ven_1cd7&dev_0010&subsys_00111cd7#0000:03:00.0#"
				L"{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\video1");

	/* the synthesised paths follow the instance-id rules */
	wchar_t id[DeviceStringMax];
	ASSERT_EQ(DevicePathToInstanceId(list[0].path.c_str(), id), S_OK);
	EXPECT_STREQ(id, L"USB\\VID_0FD9&PID_0066&MI_00\\1-2.3");
	EXPECT_TRUE(IsListedVendorDevice(id));
	ASSERT_EQ(DevicePathToInstanceId(list[1].path.c_str(), id), S_OK);
	EXPECT_STREQ(id, L"PCI\\VEN_1CD7&DEV_0010&SUBSYS_00111CD7\\0000:03:00.0");

	struct Expected {
		FormatCode format;
		int minCX, minCY, maxCX, maxCY, granCX, granCY;
		int64_t minInterval, maxInterval;
	};
	const std::vector<Expected> discrete = {
	    {FormatCode::YUY2, 640, 480, 640, 480, 1, 1, 333333, 333333},
	    {FormatCode::YUY2, 640, 480, 640, 480, 1, 1, 666666, 666666},
	    {FormatCode::YUY2, 320, 240, 320, 240, 1, 1, 333333, 333333},
	    {FormatCode::MJPEG, 1920, 1080, 1920, 1080, 1, 1, 333333, 333333},
	    {FormatCode::XRGB, 160, 120, 160, 120, 1, 1, 333333, 333333},
	};
	const std::vector<Expected> stepwise = {
	    {FormatCode::NV12, 320, 240, 1920, 1080, 16, 8, 166666, 2000000},
	    {FormatCode::YUY2, 640, 480, 1280, 720, 2, 2, 333333, 333333},
	    {FormatCode::YUY2, 640, 480, 1280, 720, 2, 2, 400000, 400000},
	};
	for (size_t d = 0; d < 2; d++) {
		const auto &want = d == 0 ? discrete : stepwise;
		ASSERT_EQ(list[d].caps.size(), want.size()) << d;
		for (size_t i = 0; i < want.size(); i++) {
			SCOPED_TRACE(testing::Message() << "device " << d << " cap " << i);
			const VideoCapsEntry &c = list[d].caps[i];
			EXPECT_EQ(c.format, want[i].format);
			EXPECT_EQ(c.minCX, want[i].minCX);
			EXPECT_EQ(c.minCY, want[i].minCY);
			EXPECT_EQ(c.maxCX, want[i].maxCX);
			EXPECT_EQ(c.maxCY, want[i].maxCY);
			EXPECT_EQ(c.granularityCX, want[i].granCX);
			EXPECT_EQ(c.granularityCY, want[i].granCY);
			EXPECT_EQ(c.minInterval, want[i].minInterval);
			EXPECT_EQ(c.maxInterval, want[i].maxInterval);
		}
	}

	/* RGB types are top-down */
	CgPtr<IAMStreamConfig> config = streamConfig(node(L"Discrete Cam").get());
	ASSERT_TRUE(config);
	AM_MEDIA_TYPE *mt = nullptr;
	VIDEO_STREAM_CONFIG_CAPS caps;
	ASSERT_EQ(config->GetStreamCaps(4, &mt, reinterpret_cast<BYTE *>(&caps)), S_OK);
	EXPECT_EQ(MediaTypeBitmapHeader(*mt)->biHeight, -120);
	MediaTypeDelete(mt);
}

/* The node's pin and filter answer as the library's own filters do: the
 * category, the bounds of the capability list and of its enumerators. */
TEST_F(V4l2Node, PinAndFilterAnswerAsOtherFilters)
{
	CgPtr<IBaseFilter> camera = node(L"Discrete Cam");
	ASSERT_TRUE(camera);
	CgPtr<IPin> pin(
	    FindPinByCategory(camera.get(), MEDIATYPE_Video, PIN_CATEGORY_CAPTURE, PINDIR_OUTPUT));
	ASSERT_TRUE(pin);
	CgPtr<IKsPropertySet> props = pin.query<IKsPropertySet>(IID_IKsPropertySet);
	ASSERT_TRUE(props);
	ExpectCaptureCategory(props.get());
	ExpectOutputPinRefusesInputCalls(pin.get());

	CgPtr<IAMStreamConfig> config = pin.query<IAMStreamConfig>(IID_IAMStreamConfig);
	int count = 0, size = 0;
	ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
	ASSERT_GT(count, 1);
	AM_MEDIA_TYPE *mt = nullptr;
	VIDEO_STREAM_CONFIG_CAPS caps;
	EXPECT_EQ(config->GetStreamCaps(count, &mt, (BYTE *)&caps), S_FALSE);
	EXPECT_EQ(config->GetStreamCaps(-1, &mt, (BYTE *)&caps), E_INVALIDARG);
	ASSERT_EQ(config->GetStreamCaps(1, &mt, (BYTE *)&caps), S_OK);
	const GUID second = mt->subtype;
	MediaTypeDelete(mt);

	/* the types: a skip to the very end is whole, one past it is not, and a
	 * clone goes on where its original stands */
	CgPtr<IEnumMediaTypes> types;
	ASSERT_EQ(pin->EnumMediaTypes(types.out()), S_OK);
	EXPECT_EQ(types->Next(1, nullptr, nullptr), E_POINTER);
	EXPECT_EQ(types->Skip(1), S_OK);
	CgPtr<IEnumMediaTypes> clone;
	ASSERT_EQ(types->Clone(clone.out()), S_OK);
	ULONG fetched = 0;
	ASSERT_EQ(clone->Next(1, &mt, &fetched), S_OK);
	EXPECT_TRUE(mt->subtype == second);
	MediaTypeDelete(mt);
	EXPECT_EQ(types->Skip(ULONG(count - 1)), S_OK);
	EXPECT_EQ(types->Skip(1), S_FALSE);
	EXPECT_EQ(types->Next(1, &mt, &fetched), S_FALSE);
	EXPECT_EQ(fetched, 0u);

	CgPtr<IEnumPins> pins;
	ASSERT_EQ(camera->EnumPins(pins.out()), S_OK);
	EXPECT_EQ(pins->Skip(1), S_OK);
	EXPECT_EQ(pins->Skip(1), S_FALSE);
	CgPtr<IEnumPins> pinsClone;
	ASSERT_EQ(pins->Reset(), S_OK);
	ASSERT_EQ(pins->Clone(pinsClone.out()), S_OK);
	IPin *first = nullptr;
	ASSERT_EQ(pinsClone->Next(1, &first, &fetched), S_OK);
	CgPtr<IPin> held(first);
	EXPECT_EQ(held.get(), pin.get());

	/* outside a graph: no name, no graph, no clock */
	FILTER_INFO info{};
	ASSERT_EQ(camera->QueryFilterInfo(&info), S_OK);
	EXPECT_STREQ(info.achName, L"");
	EXPECT_EQ(info.pGraph, nullptr);
	CgPtr<IReferenceClock> clock;
	EXPECT_EQ(camera->GetSyncSource(clock.out()), S_OK);
	EXPECT_FALSE(clock);
}

TEST_F(V4l2Node, ClosestTypeReachesTheDevice)
{
	CgPtr<IBaseFilter> grabber = node(L"Stepwise Grabber");
	ASSERT_TRUE(grabber);
	VideoConfig request;
	request.cx = 1366;
	request.cyAbs = 768;
	request.frameInterval = 400000;
	request.internalFormat = FormatCode::NV12;
	AM_MEDIA_TYPE mt{};
	ASSERT_TRUE(GetClosestVideoMediaType(grabber.get(), request, mt));
	CgPtr<IAMStreamConfig> config = streamConfig(grabber.get());
	ASSERT_EQ(config->SetFormat(&mt), S_OK);
	MediaTypeFree(mt);
	EXPECT_EQ(port.lastWidth("/dev/video1"), 1360u);
	EXPECT_EQ(port.lastPixelFormat("/dev/video1"), (uint32_t)V4L2_PIX_FMT_NV12);
	EXPECT_EQ(port.lastInterval("/dev/video1").numerator, 400000u);
	EXPECT_EQ(port.lastInterval("/dev/video1").denominator, 10000000u);

	AM_MEDIA_TYPE *actual = nullptr;
	ASSERT_EQ(config->GetFormat(&actual), S_OK);
	const auto *vih = reinterpret_cast<const VIDEOINFOHEADER *>(actual->pbFormat);
	EXPECT_EQ(vih->bmiHeader.biWidth, 1360);
	EXPECT_EQ(vih->bmiHeader.biHeight, 768);
	EXPECT_EQ(vih->AvgTimePerFrame, 400000);
	MediaTypeDelete(actual);

	/* either height sign is taken for a top-down format */
	CgPtr<IAMStreamConfig> cam = streamConfig(node(L"Discrete Cam").get());
	for (int height : {120, -120}) {
		AM_MEDIA_TYPE rgb{};
		ASSERT_TRUE(BuildRawVideoMediaType(rgb, FormatCode::XRGB, 160, height, 333333));
		EXPECT_EQ(cam->SetFormat(&rgb), S_OK) << height;
		EXPECT_EQ(port.lastPixelFormat("/dev/video0"), (uint32_t)V4L2_PIX_FMT_XBGR32);
		MediaTypeFree(rgb);
	}
}

TEST_F(V4l2Node, RollIsTheNodeRotation)
{
	CgPtr<IBaseFilter> cam = node(L"Discrete Cam");
	CgPtr<IAMCameraControl> control = cam.query<IAMCameraControl>(IID_IAMCameraControl);
	ASSERT_TRUE(control);
	LONG value = 0, flags = 0;
	ASSERT_EQ(control->Get(CameraControl_Roll, &value, &flags), S_OK);
	EXPECT_EQ(value, 90);
	EXPECT_EQ(control->Get(CameraControl_Roll + 1, &value, &flags), E_PROP_ID_UNSUPPORTED);
	/* the property set is on the pins only */
	EXPECT_FALSE(cam.query<IKsPropertySet>(IID_IKsPropertySet));
}

TEST_F(V4l2Node, BusyNodeGivesInUse)
{
	CgPtr<IAMStreamConfig> cam = streamConfig(node(L"Discrete Cam").get());
	port.takeBuffersElsewhere("/dev/video0");
	AM_MEDIA_TYPE mt{};
	ASSERT_TRUE(BuildRawVideoMediaType(mt, FormatCode::YUY2, 320, 240, 333333));
	EXPECT_EQ(cam->SetFormat(&mt), (HRESULT)0x8007001F);
	MediaTypeFree(mt);
}

namespace
{

struct Streaming {
	CgPtr<IFilterGraph> graph;
	CgPtr<IMediaControl> control;
	CgPtr<TestSink> sink{new TestSink};
};

/* The camera at 320 x 240 (YUY2 unless asked), 30 per second, connected
 * to a sink. */
void buildGraph(IBaseFilter *camera, Streaming &s, FormatCode format = FormatCode::YUY2)
{
	ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
				   IID_IFilterGraph, (void **)s.graph.out()),
		  S_OK);
	s.control = s.graph.query<IMediaControl>(IID_IMediaControl);
	ASSERT_TRUE(s.control);
	ASSERT_EQ(s.graph->AddFilter(camera, L"Device"), S_OK);
	ASSERT_EQ(s.graph->AddFilter(s.sink.get(), L"Sink"), S_OK);
	CgPtr<IPin> out(
	    FindPinByCategory(camera, MEDIATYPE_Video, PIN_CATEGORY_CAPTURE, PINDIR_OUTPUT));
	AM_MEDIA_TYPE mt{};
	ASSERT_TRUE(BuildRawVideoMediaType(mt, format, 320, 240, 333333));
	EXPECT_EQ(s.graph->ConnectDirect(out.get(), static_cast<IPin *>(s.sink.get()), &mt), S_OK);
	MediaTypeFree(mt);
}

} // namespace

TEST_F(V4l2Node, RunDeliversFramesAndStopReturnsBuffers)
{
	CgPtr<IBaseFilter> camera = node(L"Discrete Cam");
	Streaming s;
	buildGraph(camera.get(), s);
	ASSERT_EQ(s.control->Run(), S_OK);
	ASSERT_TRUE(s.sink->waitFor(30));
	ASSERT_EQ(s.control->Stop(), S_OK);
	EXPECT_EQ(port.buffersMapped("/dev/video0"), 0);
	EXPECT_EQ(port.buffersAllocated("/dev/video0"), 0);

	const auto samples = s.sink->taken();
	ASSERT_GE(samples.size(), 30u);
	for (size_t i = 0; i < 30; i++) {
		SCOPED_TRACE(i);
		EXPECT_TRUE(samples[i].bytesMatch);
		EXPECT_EQ(samples[i].length, 320 * 240 * 2);
		EXPECT_EQ(samples[i].carriedType, i == 0);
		EXPECT_EQ(samples[i].stop - samples[i].start, 333333);
		/* the driver stamps in microseconds */
		if (i > 0) {
			EXPECT_NEAR(samples[i].start - samples[i - 1].start, 333333, 10);
		}
	}
	EXPECT_EQ(samples[0].typeHeight, 240);
	EXPECT_FALSE(s.sink->endOfStream());
}

namespace
{

/* One node offering one format at 320 x 240, 30 per second. */
TestNode singleFormatNode(uint32_t pixelformat)
{
	TestNode node;
	node.identity.devnode = "/dev/video4";
	node.identity.index = 4;
	node.card = "Grabber";
	node.formats = {{pixelformat, {{320, 240, {fps30}}}}};
	return node;
}

/* A picture format with its rows padded, and the bytes of its samples. */
struct PictureCase {
	uint32_t pixelformat;
	FormatCode format;
	uint32_t padding;
	LONG size;
};

/* The frames a node gives, read through a graph until `count` samples
 * arrived (or, `nodeFrames`, until the node gave `count` frames). */
std::vector<SinkSample> captureFrames(TestNode node, FormatCode format, size_t count,
				      bool nodeFrames = false)
{
	TestV4l2Port port;
	port.nodes = {std::move(node)};
	ScopedV4l2Port installed(&port);
	CgPtr<IBaseFilter> camera(
	    FindFilterByNameAndPath(CLSID_VideoInputDeviceCategory, L"Grabber", L""));
	if (!camera) {
		ADD_FAILURE() << "the node is not listed";
		return {};
	}
	Streaming s;
	buildGraph(camera.get(), s, format);
	EXPECT_EQ(s.control->Run(), S_OK);
	EXPECT_TRUE(nodeFrames ? port.waitForFrames("/dev/video4", (uint32_t)count)
			       : s.sink->waitFor(count));
	EXPECT_EQ(s.control->Stop(), S_OK);
	EXPECT_EQ(port.buffersMapped("/dev/video4"), 0);
	return s.sink->taken();
}

} // namespace

/* Drivers pad rows to their alignment: samples carry the rows packed, in
 * every plane, without the padding. */
TEST(V4l2Frames, PaddedRowsArrivePacked)
{
	const PictureCase cases[] = {
	    {V4L2_PIX_FMT_YUYV, FormatCode::YUY2, 0, 320 * 240 * 2},
	    {V4L2_PIX_FMT_YUYV, FormatCode::YUY2, 64, 320 * 240 * 2},
	    {V4L2_PIX_FMT_XBGR32, FormatCode::XRGB, 12, 320 * 240 * 4},
	    {V4L2_PIX_FMT_GREY, FormatCode::Y800, 48, 320 * 240},
	    {V4L2_PIX_FMT_NV12, FormatCode::NV12, 0, 320 * 240 * 3 / 2},
	    {V4L2_PIX_FMT_NV12, FormatCode::NV12, 64, 320 * 240 * 3 / 2},
	    {V4L2_PIX_FMT_YUV420, FormatCode::I420, 128, 320 * 240 * 3 / 2},
	};
	for (const PictureCase &c : cases) {
		SCOPED_TRACE(testing::Message() << "format " << std::hex << c.pixelformat
						<< std::dec << " padding " << c.padding);
		TestNode node = singleFormatNode(c.pixelformat);
		node.rowPadding = c.padding;
		const auto samples = captureFrames(std::move(node), c.format, 6);
		ASSERT_GE(samples.size(), 6u);
		for (size_t i = 0; i < 6; i++) {
			EXPECT_TRUE(samples[i].bytesMatch) << i;
			EXPECT_EQ(samples[i].length, c.size) << i;
		}
	}
}

namespace
{

/* The frames of a node whose buffers are shorter than its format says. */
size_t shortFrame(uint32_t, uint8_t *bytes, size_t length)
{
	memset(bytes, 0x11, length);
	return length / 2;
}

} // namespace

TEST(V4l2Frames, ShortPaddedFramesAreDropped)
{
	TestNode node = singleFormatNode(V4L2_PIX_FMT_NV12);
	node.rowPadding = 32;
	node.content = shortFrame;
	EXPECT_EQ(captureFrames(std::move(node), FormatCode::NV12, 20, true).size(), 0u);
}

/* Nodes that capture only through the multi-planar interface (many
 * capture cards and SoC cameras) are listed with their formats and give
 * packed pictures, from one buffer or from a buffer per plane. */
TEST(V4l2Frames, MultiPlanarNodesCapture)
{
	const PictureCase cases[] = {
	    {V4L2_PIX_FMT_NV12M, FormatCode::NV12, 0, 320 * 240 * 3 / 2},
	    {V4L2_PIX_FMT_NV12M, FormatCode::NV12, 64, 320 * 240 * 3 / 2},
	    {V4L2_PIX_FMT_YUV420M, FormatCode::I420, 32, 320 * 240 * 3 / 2},
	    {V4L2_PIX_FMT_NV12, FormatCode::NV12, 0, 320 * 240 * 3 / 2},
	    {V4L2_PIX_FMT_NV12, FormatCode::NV12, 64, 320 * 240 * 3 / 2},
	    {V4L2_PIX_FMT_YUYV, FormatCode::YUY2, 0, 320 * 240 * 2},
	};
	for (const PictureCase &c : cases) {
		SCOPED_TRACE(testing::Message() << "format " << std::hex << c.pixelformat
						<< std::dec << " padding " << c.padding);
		TestNode node = singleFormatNode(c.pixelformat);
		node.multiplanar = true;
		node.rowPadding = c.padding;
		{
			TestV4l2Port port;
			port.nodes = {node};
			ScopedV4l2Port installed(&port);
			std::vector<VideoDeviceEntry> list;
			ASSERT_TRUE(ListVideoDevices(list));
			ASSERT_EQ(list.size(), 1u);
			EXPECT_EQ(list[0].name, L"Grabber");
			ASSERT_EQ(list[0].caps.size(), 1u);
			EXPECT_EQ(list[0].caps[0].format, c.format);
			EXPECT_EQ(list[0].caps[0].maxCX, 320);
		}
		const auto samples = captureFrames(std::move(node), c.format, 6);
		ASSERT_GE(samples.size(), 6u);
		EXPECT_EQ(samples[0].typeHeight, 240);
		for (size_t i = 0; i < 6; i++) {
			EXPECT_TRUE(samples[i].bytesMatch) << i;
			EXPECT_EQ(samples[i].length, c.size) << i;
			if (i > 0) {
				EXPECT_NEAR(samples[i].start - samples[i - 1].start, 333333, 10);
			}
		}
	}
}

/* The bytes a driver says it used are its word: more than the buffer
 * holds is cut to the buffer, a data offset past them drops the frame, and
 * nothing is read outside the mapping. */
TEST(V4l2Frames, BufferAnswersAreBounded)
{
	struct Case {
		const char *name;
		bool multiplanar;
		std::function<void(v4l2_buffer &)> answer;
		bool delivered;
	};
	const Case cases[] = {
	    {"used past the buffer", false, [](v4l2_buffer &b) { b.bytesused = 0xFFFFFFFF; }, true},
	    {"planes used past their buffers", true,
	     [](v4l2_buffer &b) {
		     for (int i = 0; i < 2; i++)
			     b.m.planes[i].bytesused = 0xFFFFFFFF;
	     },
	     true},
	    {"offset past the bytes used", true,
	     [](v4l2_buffer &b) { b.m.planes[1].data_offset = b.m.planes[1].bytesused + 1; },
	     false},
	    {"offset past the buffer", true,
	     [](v4l2_buffer &b) {
		     b.m.planes[0].data_offset = 0x7FFFFFFF;
		     b.m.planes[0].bytesused = 0xFFFFFFFF;
	     },
	     false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		TestNode node =
		    singleFormatNode(c.multiplanar ? V4L2_PIX_FMT_NV12M : V4L2_PIX_FMT_NV12);
		node.multiplanar = c.multiplanar;
		node.rowPadding = 32;
		node.answer = c.answer;
		if (!c.delivered) {
			EXPECT_EQ(captureFrames(std::move(node), FormatCode::NV12, 20, true).size(),
				  0u);
			continue;
		}
		const auto samples = captureFrames(std::move(node), FormatCode::NV12, 6);
		ASSERT_GE(samples.size(), 6u);
		for (size_t i = 0; i < 6; i++) {
			EXPECT_TRUE(samples[i].bytesMatch) << i;
			EXPECT_EQ(samples[i].length, 320 * 240 * 3 / 2) << i;
		}
	}
}

/* A stamp on the monotonic clock times its frame; a copied one (another
 * clock's), an unknown one or none at all gives way to the arrival. */
TEST(V4l2Frames, OnlyMonotonicStampsTimeFrames)
{
	struct Case {
		uint32_t flags;
		bool zeroStamps;
		bool driverTimes;
	};
	const Case cases[] = {
	    {V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC, false, true},
	    {V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | V4L2_BUF_FLAG_TSTAMP_SRC_SOE, false, true},
	    {V4L2_BUF_FLAG_TIMESTAMP_COPY, false, false},
	    {V4L2_BUF_FLAG_TIMESTAMP_UNKNOWN, false, false},
	    {V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC, true, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message()
			     << "flags " << std::hex << c.flags << " zero " << c.zeroStamps);
		TestNode node = singleFormatNode(V4L2_PIX_FMT_YUYV);
		node.timestampFlags = c.flags;
		node.zeroStamps = c.zeroStamps;
		const REFERENCE_TIME before = CgClockNow();
		const auto samples = captureFrames(std::move(node), FormatCode::YUY2, 6);
		const REFERENCE_TIME span = CgClockNow() - before;
		ASSERT_GE(samples.size(), 6u);
		for (size_t i = 0; i < 6; i++) {
			SCOPED_TRACE(i);
			/* the node's own stamps are one interval apart, from 1 s on
			 * its clock: far before the graph started */
			if (c.driverTimes) {
				EXPECT_LT(samples[i].start, 0);
				EXPECT_NEAR(samples[i].start - samples[0].start,
					    (REFERENCE_TIME)i * 333333, 10);
				continue;
			}
			EXPECT_GE(samples[i].start, 0);
			EXPECT_LE(samples[i].start, span);
			if (i > 0) {
				EXPECT_GE(samples[i].start, samples[i - 1].start);
			}
		}
	}
}

namespace
{

/* The discrete camera streams into a sink until `count` samples, then is
 * unplugged; `opened` is how often its file was opened by then. */
void streamThenUnplug(TestV4l2Port &port, IBaseFilter *camera, Streaming &s, size_t count,
		      unsigned &opened)
{
	buildGraph(camera, s);
	s.sink->checkBytes = false;
	ASSERT_EQ(s.control->Run(), S_OK);
	ASSERT_TRUE(s.sink->waitFor(count));
	port.unplug("/dev/video0");
	opened = port.opens("/dev/video0");
}

} // namespace

/* An unplugged camera does not end the stream: when it is plugged back in
 * (its device file created again) it is opened and streams the same
 * format, and the next sample says so. */
TEST_F(V4l2Node, UnpluggedNodeStreamsAgainWhenItReturns)
{
	CgPtr<IBaseFilter> camera = node(L"Discrete Cam");
	Streaming s;
	unsigned opened = 0;
	ASSERT_NO_FATAL_FAILURE(streamThenUnplug(port, camera.get(), s, 5, opened));
	const size_t before = s.sink->taken().size();
	port.replug("/dev/video0");
	ASSERT_TRUE(port.waitForOpens("/dev/video0", opened + 1));
	/* frames dequeued before the unplug may still arrive */
	ASSERT_TRUE(s.sink->waitFor(before + 4 + 10));
	EXPECT_FALSE(s.sink->endOfStream());
	EXPECT_EQ(s.control->Stop(), S_OK);

	const auto samples = s.sink->taken();
	size_t announced = 0;
	for (size_t i = 0; i < samples.size(); i++) {
		EXPECT_EQ(samples[i].length, 320 * 240 * 2) << i;
		announced += samples[i].carriedType && i > 0;
	}
	EXPECT_EQ(announced, 1u);
	EXPECT_EQ(port.lastWidth("/dev/video0"), 320u);
	s.graph.reset();
	camera.reset();
	EXPECT_EQ(port.buffersMapped("/dev/video0"), 0);
	EXPECT_EQ(port.buffersAllocated("/dev/video0"), 0);
}

/* Another device that takes the gone camera's file name is left alone;
 * the camera itself is taken back when it returns. */
TEST_F(V4l2Node, AnotherDeviceUnderTheNameIsNotTaken)
{
	CgPtr<IBaseFilter> camera = node(L"Discrete Cam");
	Streaming s;
	unsigned opened = 0;
	ASSERT_NO_FATAL_FAILURE(streamThenUnplug(port, camera.get(), s, 3, opened));
	port.replug("/dev/video0", "Other Cam");
	/* a second attempt: the first one left it */
	ASSERT_TRUE(port.waitForOpens("/dev/video0", opened + 2));
	const size_t before = s.sink->taken().size();
	EXPECT_EQ(port.buffersAllocated("/dev/video0"), 0);

	port.unplug("/dev/video0");
	port.replug("/dev/video0", "Discrete Cam");
	ASSERT_TRUE(s.sink->waitFor(before + 10));
	EXPECT_FALSE(s.sink->endOfStream());
	EXPECT_EQ(s.control->Stop(), S_OK);
}

/* Stop ends the wait for a camera that never comes back. */
TEST_F(V4l2Node, StopEndsTheWaitForAGoneNode)
{
	CgPtr<IBaseFilter> camera = node(L"Discrete Cam");
	Streaming s;
	buildGraph(camera.get(), s);
	s.sink->onSample = [this](size_t count) {
		if (count == 5)
			port.unplug("/dev/video0");
	};
	ASSERT_EQ(s.control->Run(), S_OK);
	ASSERT_TRUE(s.sink->waitFor(5));
	EXPECT_EQ(s.control->Stop(), S_OK);
	EXPECT_EQ(s.sink->taken().size(), 5u);
	EXPECT_FALSE(s.sink->endOfStream());
	s.graph.reset();
	camera.reset();
	EXPECT_EQ(port.buffersMapped("/dev/video0"), 0);
}

/* The kernel's port learns of a device file from /dev's directory
 * (inotify): created, or its permissions set, under the node's name. */
TEST(V4l2KernelPort, WaitWakesForTheNodeFileOnly)
{
	char dir[] = "/tmp/vek-v4l2-dev-XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	const std::string node = std::string(dir) + "/video7";
	const std::string other = std::string(dir) + "/video70";
	CgV4l2Port &kernel = *CgKernelV4l2Port();

	/* creates and removes `path` until `done` */
	auto churn = [](const std::string &path, std::atomic<bool> &done) {
		for (int i = 0; i < 2000 && !done; i++) {
			FILE *f = fopen(path.c_str(), "w");
			if (f)
				fclose(f);
			unlink(path.c_str());
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
	};
	{
		std::atomic<bool> done{false};
		std::thread files(churn, other, std::ref(done));
		EXPECT_EQ(kernel.waitForNode(node.c_str(), 200), 0);
		done = true;
		files.join();
	}
	{
		std::atomic<bool> done{false};
		std::thread files(churn, node, std::ref(done));
		EXPECT_EQ(kernel.waitForNode(node.c_str(), 10000), 1);
		done = true;
		files.join();
	}
	EXPECT_LT(kernel.waitForNode((std::string(dir) + "/absent/video0").c_str(), 10), 0);
	rmdir(dir);
}

TEST(V4l2RealNode, CameraIsListed)
{
	glob_t found{};
	const bool any = glob("/dev/video*", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
	globfree(&found);
	if (!any)
		GTEST_SKIP() << "no V4L2 node on this machine";
	ScopedV4l2Port kernel(nullptr);
	std::vector<VideoDeviceEntry> list;
	ASSERT_TRUE(ListVideoDevices(list));
	ASSERT_FALSE(list.empty());
	bool anyCaps = false;
	for (auto &device : list)
		anyCaps = anyCaps || !device.caps.empty();
	EXPECT_TRUE(anyCaps);
}

namespace
{

void keepDebugLine(LogLevel level, const wchar_t *text, void *param)
{
	if (level == LogLevel::Debug)
		static_cast<std::vector<std::wstring> *>(param)->push_back(text);
}

} // namespace

TEST_F(V4l2Node, GraphUtilitiesConnectDirectly)
{
	CgPtr<IFilterGraph> graph;
	CgPtr<ICaptureGraphBuilder2> builder;
	CgPtr<IMediaControl> control;
	ASSERT_TRUE(CreateGraphObjects(graph.out(), builder.out(), control.out()));
	CgPtr<IFilterGraph> bound;
	ASSERT_EQ(builder->GetFiltergraph(bound.out()), S_OK);
	EXPECT_EQ(bound.get(), graph.get());

	CgPtr<IBaseFilter> camera = node(L"Discrete Cam");
	CgPtr<TestSink> sink(new TestSink), other(new TestSink);
	ASSERT_EQ(graph->AddFilter(camera.get(), L"Device Filter"), S_OK);
	ASSERT_EQ(graph->AddFilter(sink.get(), nullptr), S_OK);
	ASSERT_EQ(graph->AddFilter(other.get(), L"Other"), S_OK);

	/* the builder finds the capture pin by category and type */
	CgPtr<IPin> pin;
	ASSERT_EQ(builder->FindPin(camera.get(), PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE,
				   &MEDIATYPE_Video, TRUE, 0, pin.out()),
		  S_OK);
	EXPECT_NE(builder->FindPin(camera.get(), PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE,
				   &MEDIATYPE_Audio, TRUE, 0, pin.out()),
		  S_OK);

	EXPECT_TRUE(DirectConnectFilters(graph.get(), camera.get(), sink.get()));
	/* nothing left to connect */
	EXPECT_FALSE(DirectConnectFilters(graph.get(), camera.get(), other.get()));
	EXPECT_NE(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, camera.get(),
					nullptr, other.get()),
		  S_OK);
	EXPECT_FALSE(DirectConnectFilters(nullptr, camera.get(), other.get()));

	std::vector<std::wstring> lines;
	SetLibraryLogHandler(keepDebugLine, &lines);
	LogGraphFilters(graph.get());
	SetLibraryLogHandler(nullptr, nullptr);
	/* the sinks name themselves */
	EXPECT_EQ(lines, (std::vector<std::wstring>{L"Loaded filters:", L"\tDevice Filter",
						    L"\tSink", L"\tSink"}));

	/* connected without a type, the node's own format flows */
	ASSERT_EQ(control->Run(), S_OK);
	ASSERT_TRUE(sink->waitFor(3));
	EXPECT_EQ(control->Stop(), S_OK);
	EXPECT_TRUE(sink->taken()[0].bytesMatch);
	EXPECT_EQ(sink->taken()[0].typeHeight, 480);
}
