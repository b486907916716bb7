/*
 * Runs the capture library against a fake box that delivers a ready-made transport stream, and
 * checks that compressed video and sound come out behind the demultiplexer. The fixture lists the
 * box, a crossbar and, on request, an encoder filter in test categories, and routes library log
 * lines and device waits into globals that the tests read back. A test configures a Device,
 * connects its filters and starts it, in that order. Samples then reach EncodedSamples through
 * callbacks on streaming threads, and the test blocks until enough have come. Device objects sit
 * in inner blocks where a test checks what is left after their destruction.
 */
#include "test-ts-box.hpp"

#include <dshow-device.hpp>
#include <dshow-encoded.hpp>
#include <dshow-log.hpp>
#include <dshow-pins.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace DShow;
using namespace dshow_test;

namespace
{

// Guards encodedLog, so that a line logged on another thread cannot move the vector's storage
// while a test searches it.
std::mutex encodedLogMutex;
std::vector<std::wstring> encodedLog;

void keepEncodedLog(LogLevel, const wchar_t *text, void *)
{
	std::lock_guard lock(encodedLogMutex);
	encodedLog.push_back(text);
}

// The whole line has to match; a message with anything added to it does not count.
bool encodedLogHas(const wchar_t *line)
{
	std::lock_guard lock(encodedLogMutex);
	return std::find(encodedLog.begin(), encodedLog.end(), line) != encodedLog.end();
}

// Milliseconds of the waits the library asked for, in order. recordWait returns at once, so a
// requested wait of 5000 ms costs the test no time.
std::vector<unsigned> waits;

void recordWait(unsigned milliseconds)
{
	waits.push_back(milliseconds);
}

/* Compressed samples a device graph delivered, gathered on its streaming
 * threads. */
struct EncodedSamples {
	// Held by the callbacks while they write the members below, and needed by a test that reads
	// them.
	std::mutex mutex;
	std::condition_variable arrived;
	std::vector<std::vector<uint8_t>> video, audio;
	// Start times in step with video: entry i belongs to packet i.
	std::vector<int64_t> videoStarts;
	FormatCode videoFormat = FormatCode::Any;
	AudioFormatCode audioFormat = AudioFormatCode::Any;

	// The callback captures this, so the object has to outlive the Device that calls it. The bytes
	// are copied into a vector of their own, so nothing refers to the buffer once the callback has
	// returned.
	VideoProc videoProc()
	{
		return [this](const VideoConfig &config, unsigned char *data, uint64_t size,
			      int64_t start, int64_t, int32_t) {
			std::lock_guard lock(mutex);
			video.emplace_back(data, data + size);
			videoStarts.push_back(start);
			videoFormat = config.format;
			arrived.notify_all();
		};
	}
	AudioProc audioProc()
	{
		return [this](const AudioConfig &config, unsigned char *data, uint64_t size,
			      int64_t, int64_t) {
			std::lock_guard lock(mutex);
			audio.emplace_back(data, data + size);
			audioFormat = config.format;
			arrived.notify_all();
		};
	}
	// Needs both counts to be reached and returns false if that takes more than 30 seconds, so a
	// stalled graph fails the test instead of hanging it. The condition is evaluated with the
	// mutex held.
	bool waitFor(size_t videoCount, size_t audioCount)
	{
		std::unique_lock lock(mutex);
		return arrived.wait_for(lock, std::chrono::seconds(30), [&] {
			return video.size() >= videoCount && audio.size() >= audioCount;
		});
	}
};

/* How many pictures or sound frames the packets decode to. */
int decodedFrames(AVCodecID id, const std::vector<std::vector<uint8_t>> &packets)
{
	const AVCodec *codec = avcodec_find_decoder(id);
	AVCodecContext *context = codec ? avcodec_alloc_context3(codec) : nullptr;
	// One exit serves a missing decoder and a failed open, as freeing a null context does nothing.
	// The result of -1 fails the callers' lower bounds.
	if (!context || avcodec_open2(context, codec, nullptr) < 0) {
		avcodec_free_context(&context);
		return -1;
	}
	AVPacket *packet = av_packet_alloc();
	AVFrame *frame = av_frame_alloc();
	int frames = 0;
	for (auto &bytes : packets) {
		if (av_new_packet(packet, (int)bytes.size()) < 0)
			break;
		memcpy(packet->data, bytes.data(), bytes.size());
		// A packet the decoder rejects is no error here; it just adds no frames. The decoder keeps
		// its own reference to accepted data, so the packet can be released right away.
		avcodec_send_packet(context, packet);
		av_packet_unref(packet);
		// One packet may yield no frame or several, hence the loop. No flush follows the last
		// packet, so frames the decoder still holds back are not counted.
		while (avcodec_receive_frame(context, frame) == 0) {
			frames++;
			av_frame_unref(frame);
		}
	}
	av_frame_free(&frame);
	av_packet_free(&packet);
	avcodec_free_context(&context);
	return frames;
}

/* A box listed as a video device with its crossbar, and optionally an
 * IT9910 encoder behind it. */
class EncodedDevice : public ::testing::Test
{
      protected:
	TestCategory devices{CLSID_VideoInputDeviceCategory};
	TestCategory crossbars{AM_KSCATEGORY_CROSSBAR};
	TestCategory encoders{KSCATEGORY_ENCODER};
	// Borrowed pointers: addBox hands the owning references to the categories. The encoder pointer
	// stays null for a box without one.
	TsBox *box = nullptr;
	It9910Encoder *encoder = nullptr;

	void SetUp() override
	{
		// The globals outlive a single test, so leftovers are dropped before the handlers go in.
		encodedLog.clear();
		waits.clear();
		SetLibraryLogHandler(keepEncodedLog, nullptr);
		SetDeviceWaitFunction(recordWait);
		crossbars.add(L"Box Crossbar", L"\\\\?\\box#crossbar", cardCrossbar());
	}
	void TearDown() override
	{
		SetDeviceWaitFunction(nullptr);
		SetLibraryLogHandler(nullptr, nullptr);
	}

	void addBox(const wchar_t *name, const wchar_t *outName, bool withEncoder,
		    std::vector<uint8_t> stream = {})
	{
		CgPtr<TsBox> b(new TsBox(outName, withEncoder));
		b->stream = std::move(stream);
		// Taken before the move below, which leaves b empty.
		box = b.get();
		devices.add(name, L"\\\\?\\box#video", std::move(b));
		if (withEncoder) {
			CgPtr<It9910Encoder> e(new It9910Encoder);
			encoder = e.get();
			encoders.add(L"IT9910 Encoder", L"\\\\?\\box#encoder", std::move(e));
		}
	}

	// The path is that of the box from addBox; a test with another device has to replace it.
	// Without samples no callback is set.
	static VideoConfig videoConfig(const wchar_t *name, EncodedSamples *samples = nullptr)
	{
		VideoConfig config;
		config.name = name;
		config.path = L"\\\\?\\box#video";
		if (samples)
			config.callback = samples->videoProc();
		return config;
	}
};

/* The filter on the other side of a pin's connection. */
CLSID peerFilterClass(IPin *pin)
{
	// Stays all zero, equal to GUID_NULL, when the pin is null or not connected.
	CLSID clsid{};
	CgPtr<IPin> peer;
	PIN_INFO info{};
	if (pin && SUCCEEDED(pin->ConnectedTo(peer.out())) &&
	    SUCCEEDED(peer->QueryPinInfo(&info)) && info.pFilter) {
		// QueryPinInfo returns the filter with a reference added, which has to be released here.
		info.pFilter->GetClassID(&clsid);
		info.pFilter->Release();
	}
	return clsid;
}

} // namespace

TEST_F(EncodedDevice, HauppaugeBoxGivesH264AndAc3ThatDecode)
{
	std::vector<uint8_t> stream = transportStream(0x1011, 0x1100, "ac3");
	ASSERT_FALSE(stream.empty()) << "ffmpeg could not make the transport stream";
	addBox(L"Hauppauge HD PVR Capture Device", L"MPEG2 TS Out", false, std::move(stream));

	EncodedSamples samples;
	{
		// The inner block ends the device before the results are read, while samples outlives it
		// because the callbacks point into it.
		Device device;
		VideoConfig video = videoConfig(L"Hauppauge HD PVR Capture Device", &samples);
		ASSERT_TRUE(device.SetVideoConfig(&video));
		// Only name, path and callback were set, so these values were written back by
		// SetVideoConfig. An interval of 166833 units of 100 ns is about 59.94 pictures a second.
		EXPECT_EQ(video.format, FormatCode::H264);
		EXPECT_EQ(video.cx, 720);
		EXPECT_EQ(video.cyAbs, 480);
		EXPECT_EQ(video.frameInterval, 166833);

		AudioConfig audio;
		// Takes the sound from the box chosen as video device, which is why the video
		// configuration is made first.
		audio.useVideoDevice = true;
		audio.callback = samples.audioProc();
		ASSERT_TRUE(device.SetAudioConfig(&audio));
		EXPECT_EQ(audio.format, AudioFormatCode::Ac3);
		ASSERT_TRUE(device.ConnectFilters());
		/* no output medium: the box feeds the demultiplexer itself */
		EXPECT_TRUE(peerFilterClass(box->out) == CLSID_MPEG2Demultiplexer);
		ASSERT_EQ(device.Start(), Result::Success);
		ASSERT_TRUE(samples.waitFor(10, 10));
	}
	std::lock_guard lock(samples.mutex);
	EXPECT_EQ(samples.videoFormat, FormatCode::H264);
	EXPECT_EQ(samples.audioFormat, AudioFormatCode::Ac3);
	for (size_t i = 1; i < samples.videoStarts.size(); i++)
		EXPECT_GT(samples.videoStarts[i], samples.videoStarts[i - 1]);
	// At least ten packets of each kind were gathered; five frames are enough because the decoder
	// is not flushed.
	EXPECT_GE(decodedFrames(AV_CODEC_ID_H264, samples.video), 5);
	EXPECT_GE(decodedFrames(AV_CODEC_ID_AC3, samples.audio), 5);
	EXPECT_TRUE(waits.empty());
}

TEST_F(EncodedDevice, DemuxerPinsFollowTheRow)
{
	CgPtr<IBaseFilter> demuxer;
	ASSERT_EQ(CoCreateInstance(CLSID_MPEG2Demultiplexer, nullptr, CLSCTX_INPROC_SERVER,
				   IID_IBaseFilter, (void **)demuxer.out()),
		  S_OK);
	OwnedType video, audio;
	ASSERT_TRUE(
	    CreateDemuxVideoPin(demuxer.get(), video.mt, 720, 480, 166833, FormatCode::H264));
	const BITMAPINFOHEADER *bmi = MediaTypeBitmapHeader(video.mt);
	ASSERT_NE(bmi, nullptr);
	EXPECT_EQ(bmi->biCompression, CgMakeFourCC('H', '2', '6', '4'));
	EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER *>(video.mt.pbFormat)->rcSource.right, 720);
	EXPECT_EQ(video.mt.bTemporalCompression, 1);

	const struct {
		AudioFormatCode code;
		WORD tag;
	} audioRows[] = {{AudioFormatCode::Aac, 0x00FF},
			 {AudioFormatCode::Ac3, 0x2000},
			 {AudioFormatCode::MpegAudio, 0x0050}};
	// Each row gets a new demultiplexer, so a pin made for one format cannot influence the next.
	for (auto &row : audioRows) {
		CgPtr<IBaseFilter> other;
		CoCreateInstance(CLSID_MPEG2Demultiplexer, nullptr, CLSCTX_INPROC_SERVER,
				 IID_IBaseFilter, (void **)other.out());
		ASSERT_TRUE(CreateDemuxAudioPin(other.get(), audio.mt, 48000, 16, 2, row.code));
		const WAVEFORMATEX *wfex = MediaTypeWaveFormat(audio.mt);
		ASSERT_NE(wfex, nullptr);
		EXPECT_EQ(wfex->wFormatTag, row.tag);
		// The tag has to appear in both places: 0x2000 for AC-3 is the wave format's tag and also
		// the value the subtype is built from.
		EXPECT_TRUE(audio.mt.subtype == CgFourCCSubtype(row.tag));
		EXPECT_EQ(wfex->nAvgBytesPerSec, 0u);
	}

	/* no category: the demultiplexer's video pin is its video capture pin */
	CgPtr<IPin> pin(
	    FindPinByCategory(demuxer.get(), MEDIATYPE_Video, PIN_CATEGORY_CAPTURE, PINDIR_OUTPUT));
	ASSERT_TRUE(pin);
	EXPECT_EQ(MapDemuxPid(pin.get(), 0x1011), S_OK);
	// The input pin offers no PID mapping, and the failed interface query comes back as the
	// result.
	CgPtr<IPin> input(FindPinByName(demuxer.get(), PINDIR_INPUT, nullptr));
	EXPECT_EQ(MapDemuxPid(input.get(), 0x1011), E_NOINTERFACE);

	EXPECT_FALSE(
	    CreateDemuxVideoPin(demuxer.get(), video.mt, 720, 480, 166833, FormatCode::HEVC));
	EXPECT_TRUE(encodedLogHas(L"CreateDemuxVideoPin: Invalid video format"));
	EXPECT_FALSE(
	    CreateDemuxAudioPin(demuxer.get(), audio.mt, 48000, 16, 2, AudioFormatCode::Pcm16Bit));
	EXPECT_TRUE(encodedLogHas(L"CreateDemuxAudioPin: Invalid audio format"));
	CgPtr<TestFilter> plain(new TestFilter);
	EXPECT_FALSE(
	    CreateDemuxVideoPin(plain.get(), video.mt, 720, 480, 166833, FormatCode::H264));
	EXPECT_TRUE(
	    encodedLogHas(L"CreateDemuxVideoPin: Failed to get IMpeg2Demultiplexer from filter"));
}

TEST_F(EncodedDevice, It9910StartsWithTheGraphAndStopsAtTeardown)
{
	// In the first round the encoder refuses the start command, in the second it accepts it. Each
	// round lists its own filters, so no recorded command carries over.
	for (bool refuse : {true, false}) {
		SCOPED_TRACE(refuse);
		TestCategory devs{CLSID_VideoInputDeviceCategory}, encs{KSCATEGORY_ENCODER};
		CgPtr<TsBox> b(new TsBox(L"TS Out", true));
		CgPtr<It9910Encoder> e(new It9910Encoder);
		e->refuseStart = refuse;
		It9910Encoder *enc = e.get();
		TsBox *dev = b.get();
		devs.add(L"IT9910 USB Capture", L"\\\\?\\it9910#video", std::move(b));
		encs.add(L"IT9910 Encoder", L"\\\\?\\it9910#encoder", std::move(e));
		waits.clear();
		{
			Device device;
			VideoConfig video = videoConfig(L"IT9910 USB Capture");
			video.path = L"\\\\?\\it9910#video";
			EXPECT_EQ(device.SetVideoConfig(&video), !refuse);
			if (!refuse) {
				// Command 1 has already been sent by SetVideoConfig, before the graph is connected
				// or started.
				EXPECT_EQ(enc->commands, std::vector<uint32_t>{1});
				ASSERT_TRUE(device.ConnectFilters());
				// A peer without a class id: the box is connected, but not to the demultiplexer
				// directly.
				EXPECT_TRUE(peerFilterClass(dev->out) == GUID_NULL);
				EXPECT_TRUE(dev->out->peer);
				ASSERT_EQ(device.Start(), Result::Success);
				EXPECT_EQ(waits, std::vector<unsigned>{5000});
			}
		}
		if (refuse) {
			EXPECT_TRUE(enc->commands.empty());
			EXPECT_TRUE(waits.empty());
		} else {
			// Command 0 and the second wait come from destroying the device, so they can be
			// checked only after the inner block. A refused start leaves neither commands nor
			// waits.
			EXPECT_EQ(enc->commands, (std::vector<uint32_t>{1, 0}));
			EXPECT_EQ(waits, (std::vector<unsigned>{5000, 5000}));
		}
	}
}

TEST_F(EncodedDevice, DeviceWithOnlyATsOutPin)
{
	addBox(L"Plain Stream Box", L"TS Out", false);
	std::vector<VideoDeviceEntry> list;
	ASSERT_TRUE(ListVideoDevices(list));
	ASSERT_EQ(list.size(), 1u);
	ASSERT_EQ(list[0].caps.size(), 1u);
	EXPECT_EQ(list[0].caps[0].format, FormatCode::H264);

	Device device;
	VideoConfig video = videoConfig(L"Plain Stream Box");
	ASSERT_TRUE(device.SetVideoConfig(&video));
	EXPECT_EQ(video.format, FormatCode::H264);
	ASSERT_TRUE(device.ConnectFilters());
	EXPECT_TRUE(peerFilterClass(box->out) == CLSID_MPEG2Demultiplexer);

	/* without the crossbar the chain cannot be built */
	TestCategory devs{CLSID_VideoInputDeviceCategory};
	CgPtr<TsBox> lone(new TsBox(L"TS Out", false));
	// Without a medium on its first pin the box cannot be matched to a crossbar, although the
	// fixture still lists one. SetVideoConfig then fails, and the log shows both the cause and the
	// missing video pin.
	lone->pins[0]->mediums.clear();
	devs.add(L"Lone Stream Box", L"\\\\?\\lone", std::move(lone));
	Device other;
	VideoConfig loneVideo = videoConfig(L"Lone Stream Box");
	loneVideo.path = L"\\\\?\\lone";
	EXPECT_FALSE(other.SetVideoConfig(&loneVideo));
	EXPECT_TRUE(encodedLogHas(L"Encoded Device: Failed to get input pin medium"));
	EXPECT_TRUE(encodedLogHas(L"Could not get video pin"));
}
