/*
 * Runs whole capture graphs against fake V4L2 nodes and fake filters, from choosing a
 * configuration through connecting and starting to the delivered samples. The fixture installs the
 * node port and a log handler before a test and removes them afterwards, so the tests can check
 * the library's warnings as well as its results. The usual order is SetVideoConfig,
 * ConnectFilters, Start; samples then reach the Received collector on the streaming thread, where
 * its mutex guards them. Tests that need exact control over samples use HDevice directly and push
 * PlainSample objects into its capture pin.
 */
#include "test-devices.hpp"
#include "test-v4l2-device.hpp"

#include <dshow-device.hpp>
#include <dshow-log.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace DShow;
using namespace dshow_test;

namespace
{

// Guards deviceLog, since the handler may be called from a streaming thread while the test reads.
std::mutex deviceLogMutex;
std::vector<std::wstring> deviceLog;

void keepDeviceLog(LogLevel, const wchar_t *text, void *)
{
	std::lock_guard<std::mutex> lock(deviceLogMutex);
	deviceLog.push_back(text);
}

// Matches the whole line; tests that know only the start or a part of a line search deviceLog
// themselves.
bool deviceLogHas(const wchar_t *line)
{
	std::lock_guard<std::mutex> lock(deviceLogMutex);
	for (auto &l : deviceLog)
		if (l == line)
			return true;
	return false;
}

// The index keeps two nodes apart in product id and port path: index 1 gives 0x0894 and "1-2".
TestNode graphNode(const char *devnode, int index, const char *card)
{
	TestNode node;
	node.identity.devnode = devnode;
	node.identity.index = index;
	node.identity.bus = "usb";
	node.identity.vendor = 0x046d;
	node.identity.product = 0x0893 + index;
	node.identity.interfaceNumber = 0;
	node.identity.portPath = "1-" + std::to_string(index + 1);
	node.card = card;
	// Tests rely on this layout: 320x240 exists in both formats, 160x120 only as YUYV, and 15
	// frames a second only as YUYV at 320x240.
	node.formats = {
	    {V4L2_PIX_FMT_YUYV, {{320, 240, {{1, 30}, {1, 15}}}, {160, 120, {{1, 30}}}}},
	    {V4L2_PIX_FMT_NV12, {{320, 240, {{1, 30}}}}},
	};
	return node;
}

/* What a device graph delivered, gathered on its streaming thread. */
struct Received {
	std::mutex mutex;
	std::condition_variable arrived;
	std::vector<std::vector<uint8_t>> frames;
	std::vector<int64_t> starts;
	std::vector<int32_t> rotations;
	VideoConfig lastConfig;

	VideoProc videoProc()
	{
		// The callback captures this, so the graph must stop delivering before the Received object
		// goes away.
		return [this](const VideoConfig &config, unsigned char *data, uint64_t size,
			      int64_t start, int64_t, int32_t rotation) {
			std::lock_guard<std::mutex> lock(mutex);
			// Copies the bytes, because the test looks at them long after the callback has
			// returned.
			frames.emplace_back(data, data + size);
			starts.push_back(start);
			rotations.push_back(rotation);
			lastConfig.cx = config.cx;
			lastConfig.format = config.format;
			arrived.notify_all();
		};
	}
	// The predicate is checked under the lock, so a frame that arrived before the call counts and
	// a spurious wake-up does not. Returns false when 20 seconds pass without enough frames.
	bool waitFor(size_t count)
	{
		std::unique_lock<std::mutex> lock(mutex);
		return arrived.wait_for(lock, std::chrono::seconds(20),
					[&] { return frames.size() >= count; });
	}
};

class DeviceGraph : public ::testing::Test
{
      protected:
	// Declared before installed, which keeps a pointer to it, so that the port is destroyed last.
	TestV4l2Port port;
	std::unique_ptr<ScopedV4l2Port> installed;

	void SetUp() override
	{
		port.nodes = {graphNode("/dev/video0", 0, "Plain Cam"),
			      graphNode("/dev/video1", 1, "Logi StreamCam")};
		// Only the second node reports a roll, which lets the sample test tell a passed-on
		// rotation from a constant one.
		port.nodes[1].rotation = 270;
		installed = std::make_unique<ScopedV4l2Port>(&port);
		// Cleared before the handler is set, so that a test sees no lines from the one before it.
		deviceLog.clear();
		SetLibraryLogHandler(keepDeviceLog, nullptr);
	}
	void TearDown() override
	{
		SetLibraryLogHandler(nullptr, nullptr);
		installed.reset();
	}
};

/* A sample that keeps times only when given them, as the standard ones do. */
class PlainSample final : public CgObject<IMediaSample>
{
      public:
	PlainSample(std::vector<uint8_t> bytes, bool timed, REFERENCE_TIME start)
	    : bytes(std::move(bytes)), timed(timed), start(start)
	{
	}
	HRESULT QueryInterface(REFIID riid, void **object) override
	{
		if (CgOffer<IMediaSample>(riid, IID_IMediaSample, this, object))
			return S_OK;
		*object = nullptr;
		return E_NOINTERFACE;
	}
	HRESULT GetPointer(BYTE **buffer) override
	{
		*buffer = bytes.data();
		return S_OK;
	}
	LONG GetSize() override { return (LONG)bytes.size(); }
	HRESULT GetTime(REFERENCE_TIME *s, REFERENCE_TIME *e) override
	{
		// This failure is what marks a sample as the continuation of a frame; a sample with a time
		// begins a new one.
		if (!timed)
			return (HRESULT)0x80040249; /* no time set */
		*s = start;
		*e = start + 166833;
		return S_OK;
	}
	HRESULT SetTime(REFERENCE_TIME *, REFERENCE_TIME *) override { return E_NOTIMPL; }
	HRESULT IsSyncPoint() override { return S_OK; }
	HRESULT SetSyncPoint(BOOL) override { return S_OK; }
	HRESULT IsPreroll() override { return S_FALSE; }
	HRESULT SetPreroll(BOOL) override { return S_OK; }
	LONG GetActualDataLength() override { return (LONG)bytes.size(); }
	HRESULT SetActualDataLength(LONG) override { return E_NOTIMPL; }
	HRESULT GetMediaType(AM_MEDIA_TYPE **mt) override
	{
		*mt = nullptr;
		// S_FALSE with a null type means that the media type has not changed since the last
		// sample.
		return S_FALSE;
	}
	HRESULT SetMediaType(AM_MEDIA_TYPE *) override { return E_NOTIMPL; }
	HRESULT IsDiscontinuity() override { return S_FALSE; }
	HRESULT SetDiscontinuity(BOOL) override { return S_OK; }
	HRESULT GetMediaTime(LONGLONG *, LONGLONG *) override { return E_NOTIMPL; }
	HRESULT SetMediaTime(LONGLONG *, LONGLONG *) override { return E_NOTIMPL; }

      private:
	std::vector<uint8_t> bytes;
	bool timed;
	REFERENCE_TIME start;
};

// Hands the sample straight to the capture filter's pin on the test's own thread. A completed
// frame has therefore reached the callback when this returns, and no waiting is needed.
void receive(HDevice &device, std::vector<uint8_t> bytes, bool timed, REFERENCE_TIME start)
{
	CgPtr<PlainSample> sample(new PlainSample(std::move(bytes), timed, start));
	device.videoCapture->Pin()->Receive(sample.get());
}

} // namespace

TEST_F(DeviceGraph, RefusesUseBeforeGraphAndWhileActive)
{
	// Passing false leaves the device without a graph, so both calls must refuse and log rather
	// than touch one.
	Device idle(false);
	VideoConfig config;
	config.name = L"Plain Cam";
	EXPECT_FALSE(idle.SetVideoConfig(&config));
	EXPECT_TRUE(deviceLogHas(L"SetVideoConfig: context not initialized"));
	EXPECT_EQ(idle.Start(), Result::Error);
	EXPECT_TRUE(deviceLogHas(L"Start: context not initialized"));

	Device device;
	Received got;
	config.callback = got.videoProc();
	ASSERT_TRUE(device.SetVideoConfig(&config));
	ASSERT_TRUE(device.ConnectFilters());
	ASSERT_EQ(device.Start(), Result::Success);
	EXPECT_FALSE(device.SetVideoConfig(&config));
	EXPECT_TRUE(deviceLogHas(L"SetVideoConfig: cannot be used while active"));
	EXPECT_FALSE(device.ConnectFilters());
	EXPECT_TRUE(deviceLogHas(L"ConnectFilters: cannot be used while active"));
	// Needed before the end of the scope: got is declared after device and so destroyed first,
	// while the running graph would still call into it.
	device.ShutdownGraph();
}

TEST_F(DeviceGraph, ConfigurationsFillTheAppliedFields)
{
	struct Case {
		bool useDefault;
		int cx, cy;
		int64_t interval;
		FormatCode internalFormat, format;
		/* after negotiation */
		int wantCx, wantCy;
		int64_t wantInterval;
		FormatCode wantInternal, wantFormat;
	};
	// SetVideoConfig writes the negotiated values back into the configuration it was given, and
	// the want fields describe that. At 666666 the 1/15 interval of the YUYV node is chosen.
	const Case cases[] = {
	    /* the node's current size; the closest choice prefers NV12 there */
	    {true, 0, 0, 0, FormatCode::Any, FormatCode::Any, 320, 240, 333333, FormatCode::NV12,
	     FormatCode::NV12},
	    {false, 160, 120, 333333, FormatCode::YUY2, FormatCode::YUY2, 160, 120, 333333,
	     FormatCode::YUY2, FormatCode::YUY2},
	    {false, 320, 240, 666666, FormatCode::YUY2, FormatCode::YUY2, 320, 240, 666666,
	     FormatCode::YUY2, FormatCode::YUY2},
	    /* a conversion asked for stays asked for */
	    {false, 320, 240, 333333, FormatCode::NV12, FormatCode::YUY2, 320, 240, 333333,
	     FormatCode::NV12, FormatCode::YUY2},
	};
	for (const Case &c : cases) {
		Device device;
		VideoConfig config;
		config.name = L"Plain Cam";
		config.useDefaultConfig = c.useDefault;
		config.cx = c.cx;
		config.cyAbs = c.cy;
		config.frameInterval = c.interval;
		config.internalFormat = c.internalFormat;
		config.format = c.format;
		ASSERT_TRUE(device.SetVideoConfig(&config));
		EXPECT_EQ(config.cx, c.wantCx);
		EXPECT_EQ(config.cyAbs, c.wantCy);
		EXPECT_FALSE(config.cyFlip);
		EXPECT_EQ(config.frameInterval, c.wantInterval);
		EXPECT_EQ(config.internalFormat, c.wantInternal);
		EXPECT_EQ(config.format, c.wantFormat);
	}
}

TEST_F(DeviceGraph, DefaultWithoutGetFormatTakesFirstVideoInfoType)
{
	TestCategory cameras(CLSID_VideoInputDeviceCategory);
	// formatIndex is left alone here, unlike in the audio test below, so the pin names no current
	// type. The first record then serves as the default, 640x360 in NV12.
	CgPtr<TestFilter> camera =
	    videoDevice({videoCaps(FormatCode::NV12, 640, 360, 333333, 333333),
			 videoCaps(FormatCode::YUY2, 320, 240, 333333, 333333)});
	cameras.add(L"Formatless Cam", L"\\\\?\\formatless", std::move(camera));
	Device device;
	VideoConfig config;
	config.name = L"Formatless Cam";
	ASSERT_TRUE(device.SetVideoConfig(&config));
	EXPECT_EQ(config.cx, 640);
	EXPECT_EQ(config.cyAbs, 360);
	EXPECT_EQ(config.internalFormat, FormatCode::NV12);
	EXPECT_EQ(config.format, FormatCode::NV12);
}

TEST_F(DeviceGraph, SamplesCarryTheNodeBytesAndTheRoll)
{
	for (const wchar_t *name : {L"Plain Cam", L"Logi StreamCam"}) {
		SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
		// Lives outside the inner block so that the device is destroyed first. That ends the
		// stream before the frames are examined and before the callback's target goes.
		Received got;
		{
			Device device;
			VideoConfig config;
			config.name = name;
			config.useDefaultConfig = false;
			config.cx = 160;
			config.cyAbs = 120;
			config.frameInterval = 333333;
			config.internalFormat = config.format = FormatCode::YUY2;
			config.callback = got.videoProc();
			ASSERT_TRUE(device.SetVideoConfig(&config));
			ASSERT_TRUE(device.ConnectFilters());
			ASSERT_EQ(device.Start(), Result::Success);
			ASSERT_TRUE(got.waitFor(3));
		}
		std::lock_guard<std::mutex> lock(got.mutex);
		const bool streamCam = std::wstring(name).find(L"StreamCam") != std::wstring::npos;
		for (size_t i = 0; i < 3; i++) {
			// YUY2 takes 2 bytes a pixel: 160 * 120 * 2 = 38400.
			ASSERT_EQ(got.frames[i].size(), 160u * 120 * 2);
			const uint32_t frame = (uint32_t)i;
			// First byte, one inside and the last are compared with the pattern of frame i. A cut,
			// shifted or skipped frame among the first three would show.
			for (size_t offset : {size_t(0), size_t(5000), got.frames[i].size() - 1})
				EXPECT_EQ(got.frames[i][offset], testFramePattern(frame, offset));
			EXPECT_EQ(got.rotations[i], streamCam ? 270 : 0);
			if (i > 0)
				EXPECT_GT(got.starts[i], got.starts[i - 1]);
		}
		EXPECT_EQ(got.lastConfig.cx, 160);
	}
}

TEST_F(DeviceGraph, BusyNodeStartsAsInUse)
{
	Device device;
	VideoConfig config;
	config.name = L"Plain Cam";
	ASSERT_TRUE(device.SetVideoConfig(&config));
	ASSERT_TRUE(device.ConnectFilters());
	// Taken only after the filters are connected: connecting must work, and the conflict must
	// surface in Start as InUse instead of a plain Error.
	port.takeBuffersElsewhere("/dev/video0");
	EXPECT_EQ(device.Start(), Result::InUse);
	bool warned = false;
	for (auto &line : deviceLog)
		warned =
		    warned || line.rfind(L"Run failed, device already in use (0x8007001F)", 0) == 0;
	EXPECT_TRUE(warned);
}

TEST_F(DeviceGraph, EncodedFrameSplitOverSamplesArrivesWhole)
{
	TestCategory cameras(CLSID_VideoInputDeviceCategory);
	cameras.add(L"Encoding Cam", L"\\\\?\\encoding",
		    videoDevice({videoCaps(FormatCode::H264, 1280, 720, 166833, 166833)}));
	// The inner class is used in place of Device because receive needs videoCapture. The graph has
	// to be created before a configuration can be set.
	HDevice device;
	ASSERT_TRUE(device.CreateGraph());
	Received got;
	VideoConfig config;
	config.name = L"Encoding Cam";
	config.callback = got.videoProc();
	ASSERT_TRUE(device.SetVideoConfig(&config));
	ASSERT_EQ(device.videoConfig.format, FormatCode::H264);

	// A timed sample opens a frame and untimed ones extend it. The frame is complete only when the
	// next timed sample comes, so nothing is delivered until {7} arrives, and the frame keeps the
	// start time 1000.
	receive(device, {1, 2}, true, 1000);
	receive(device, {3}, false, 0);
	receive(device, {4, 5, 6}, false, 0);
	EXPECT_TRUE(got.frames.empty());
	receive(device, {7}, true, 2000);
	ASSERT_EQ(got.frames.size(), 1u);
	EXPECT_EQ(got.frames[0], (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
	EXPECT_EQ(got.starts[0], 1000);

	/* untimed bytes beyond the cap: that frame is dropped, with one warning,
	 * and the next timed sample starts afresh */
	std::vector<uint8_t> big(EncodedAccumulatorMax / 2 + 1, 9);
	// {7} is still waiting as the open frame. One big block is just over half the cap, so the
	// second one exceeds it and {7} is dropped with it. The third must be ignored without another
	// warning.
	receive(device, big, false, 0);
	receive(device, big, false, 0);
	receive(device, big, false, 0);
	receive(device, {8}, true, 3000);
	// Only closes the frame {8}; {10} itself stays pending and is not delivered.
	receive(device, {10}, true, 4000);
	ASSERT_EQ(got.frames.size(), 2u);
	EXPECT_EQ(got.frames[1], (std::vector<uint8_t>{8}));
	EXPECT_EQ(got.starts[1], 3000);
	size_t warnings = 0;
	for (auto &line : deviceLog)
		warnings += line.find(L"dropping") != std::wstring::npos;
	EXPECT_EQ(warnings, 1u);
}

TEST_F(DeviceGraph, AudioDefaultOf24BitsBecomes16BitPcm)
{
	TestCategory microphones(CLSID_AudioInputDeviceCategory);
	CgPtr<TestFilter> mic = audioDevice(
	    {audioCaps(24, 2, 2, 1, 48000, 48000, 1), audioCaps(16, 1, 2, 1, 44100, 48000, 1)});
	// Makes the 24-bit record the pin's current type, which is what a default configuration starts
	// from.
	mic->pins[0]->formatIndex = 0;
	microphones.add(L"Studio Mic", L"\\\\?\\studio", std::move(mic));
	Device device;
	AudioConfig config;
	config.name = L"Studio Mic";
	config.callback = [](const AudioConfig &, unsigned char *, uint64_t, int64_t, int64_t) {};
	ASSERT_TRUE(device.SetAudioConfig(&config));
	// The 24-bit default is not kept, so the configuration now names its format itself. The 16-bit
	// record allows 1 to 2 channels and 44100 to 48000, so the rate and channel count of the
	// default survive.
	EXPECT_FALSE(config.useDefaultConfig);
	EXPECT_EQ(config.format, AudioFormatCode::Pcm16Bit);
	EXPECT_EQ(config.sampleRate, 48000);
	EXPECT_EQ(config.channels, 2);
}

TEST_F(DeviceGraph, DialogsShowNothingAndWarnWhatIsMissing)
{
	Device device;
	VideoConfig config;
	config.name = L"Plain Cam";
	ASSERT_TRUE(device.SetVideoConfig(&config));
	struct Case {
		DialogType type;
		std::vector<std::wstring> starts; /* the warnings, by their beginnings */
	};
	const Case cases[] = {
	    /* the node offers no property pages: found, nothing shown or said */
	    {DialogType::ConfigVideo, {}},
	    {DialogType::ConfigAudio, {L"Could not find filter to open dialog type: 1 with"}},
	    {DialogType::ConfigCrossbar,
	     {L"Failed to find crossbar (0x80004002)",
	      L"Could not find filter to open dialog type: 2 with"}},
	};
	for (const Case &c : cases) {
		// Drops the lines of the setup and of the previous case, so that the count below covers a
		// single dialog.
		deviceLog.clear();
		device.OpenDialog(nullptr, c.type);
		std::vector<std::wstring> warnings;
		// Lines that mention a media type are left out, as they do not concern the dialogs.
		for (auto &line : deviceLog)
			if (line.find(L"media type") == std::wstring::npos)
				warnings.push_back(line);
		// Fatal on purpose: the loop below indexes c.starts by the warnings found and would run
		// past its end if the counts differed.
		ASSERT_EQ(warnings.size(), c.starts.size()) << (int)c.type;
		for (size_t i = 0; i < warnings.size(); i++)
			EXPECT_EQ(warnings[i].rfind(c.starts[i], 0), 0u)
			    << testing::PrintToString(warnings[i]);
	}
}

/* An analog card: the crossbar on its first input pin's medium is added and
 * connected before the capture pin; when the crossbar will not connect, the
 * capture pin is still rendered to the capture filter. */
TEST_F(DeviceGraph, CrossbarOnTheInputMediumConnectsFirst)
{
	// The value itself has no meaning here; what counts is that the card's input pin and the
	// crossbar's output pin carry the same medium, since that is how the two are paired.
	const GUID analogMedium = {
	    0x3C0F5E21, 0x7A4B, 0x4C55, {0x8E, 0x10, 0x6D, 0x2A, 0x91, 0x03, 0xB7, 0x44}};
	for (bool crossbarConnects : {true, false}) {
		SCOPED_TRACE(crossbarConnects);
		TestCategory cards(CLSID_VideoInputDeviceCategory);
		TestCategory crossbars(AM_KSCATEGORY_CROSSBAR);
		CgPtr<TestFilter> card(new TestFilter);
		TestPin *analogIn = card->addPin(L"Analog Video In", PINDIR_INPUT);
		analogIn->ksPin = true;
		analogIn->mediums = {{analogMedium, 0, 0}};
		// The only difference between the two rounds: when false, the card's pin refuses the
		// crossbar although the mediums match.
		analogIn->linkable = crossbarConnects;
		TestPin *capture = card->addPin(L"Capture", PINDIR_OUTPUT);
		capture->caps.push_back(videoCaps(FormatCode::NV12, 320, 240, 333333, 333333));
		capture->hasCategory = true;
		capture->linkable = true;
		CgPtr<TestFilter> crossbar(new TestFilter);
		TestPin *decoderOut = crossbar->addPin(L"Video Decoder Out", PINDIR_OUTPUT);
		decoderOut->ksPin = true;
		decoderOut->mediums = {{analogMedium, 0, 0}};
		decoderOut->caps.push_back(videoCaps(FormatCode::NV12, 320, 240, 333333, 333333));
		decoderOut->linkable = true;
		// The filters move into their categories, which keep them alive; the raw pin pointers
		// taken above stay usable for the checks.
		cards.add(L"Analog Card", L"\\\\?\\analog#card", std::move(card));
		crossbars.add(L"Analog Crossbar", nullptr, std::move(crossbar));

		{
			Device device;
			VideoConfig config;
			config.name = L"Analog Card";
			config.path = L"\\\\?\\analog#card";
			ASSERT_TRUE(device.SetVideoConfig(&config));
			// Succeeds in both rounds, because a crossbar that will not connect is only logged and
			// the capture pin is still rendered.
			EXPECT_TRUE(device.ConnectFilters());
			EXPECT_EQ((bool)decoderOut->linked, crossbarConnects);
			EXPECT_TRUE(capture->linked);
			if (crossbarConnects)
				EXPECT_EQ(decoderOut->linked.get(), static_cast<IPin *>(analogIn));
			else
				EXPECT_TRUE(deviceLogHas(
				    L"HDevice::ConnectPins: Failed to connect crossbar"));
		}
		/* the graph's end undoes every connection */
		EXPECT_FALSE(decoderOut->linked);
		EXPECT_FALSE(capture->linked);
	}
}
