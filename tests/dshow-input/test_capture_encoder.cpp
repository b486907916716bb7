/* The module's capture-card encoder kinds, registered for the test cards
 * listed before it loads, on a core without graphics: frames pushed into a
 * video output of the test's own, packets taken from the encoder or recorded
 * through the muxing process, and read back with ffprobe. */

#include "source-test-media.hpp"
#include "test-encoder-card.hpp"

#include <dshow-encoder-parts.hpp>

#include <ffprobe_util.hpp>
#include <video_test.hpp>

#include <vek-module.h>
#include <vek-output-internal.h>
#include <vek.h>

#include <fstream>
#include <thread>

using namespace dshow_test;
using dshow_source_test::loadSourceModule;

namespace
{

// Holds its own copy of the payload, so a test can read it after the callback has returned and the
// encoder has stopped.
struct CardPacket {
	bool keyframe;
	std::vector<uint8_t> data;
};

// Collects what the encoder delivers. The mutex keeps the callback from growing `packets` while a
// test copies them out.
struct CardReceiver {
	std::mutex mutex;
	std::vector<CardPacket> packets;

	// `param` is the receiver given to vek_encoder_start. It has to live until vek_encoder_stop is
	// called with the same callback and pointer.
	static void callback(void *param, struct encoder_packet *packet)
	{
		auto *self = static_cast<CardReceiver *>(param);
		std::lock_guard lock(self->mutex);
		self->packets.push_back(
		    {packet->keyframe,
		     std::vector<uint8_t>(packet->data, packet->data + packet->size)});
	}
};

/* NAL unit types of an Annex B stream, in order. */
std::vector<int> nalTypes(const std::vector<uint8_t> &bytes)
{
	std::vector<int> types;
	// The bound guarantees that a byte follows the start code. A four-byte start code is found at
	// its second zero: in 0 0 0 1 0x67, i = 0 fails, i = 1 matches and the unit's header byte is
	// at index 4.
	for (size_t i = 0; i + 3 < bytes.size(); i++)
		if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
			// The low five bits are the type: 0x67 gives 7 (SPS), 0x68 gives 8 (PPS), 0x65 gives 5
			// (IDR slice).
			types.push_back(bytes[i + 3] & 0x1F);
			// Together with the loop's own step this moves past the start code and the header
			// byte.
			i += 3;
		}
	return types;
}

/* The file read back as the C985's 1280 x 720 H.264 with `frames` frames;
 * removed after. */
void expectCardStream(const std::string &path, size_t frames)
{
	const auto probe =
	    media_probe::ffprobe(path, {"-count_frames", "-show_entries",
					"stream=codec_name,width,height,nb_read_frames"});
	// Removed before the checks, so a failed expectation leaves no file behind.
	unlink(path.c_str());
	const auto value = [&](const char *key) {
		// A key ffprobe did not report becomes an empty string, which fails the comparison below
		// instead of dereferencing the end iterator.
		auto it = probe.find(key);
		return it == probe.end() ? std::string() : it->second;
	};
	EXPECT_EQ(value("codec_name"), "h264");
	EXPECT_EQ(value("width"), "1280");
	EXPECT_EQ(value("height"), "720");
	EXPECT_EQ(value("nb_read_frames"), std::to_string(frames));
}

// The device categories, the core and the module are set up once for the suite, while each test
// opens its own video output. A test creates its encoder after openVideo and releases it at its
// end, before TearDown closes the video it was attached to.
class CaptureCardEncoder : public ::testing::Test
{
      protected:
	static void SetUpTestSuite()
	{
		devices = new TestCategory(CLSID_VideoInputDeviceCategory);
		encoders = new TestCategory(KSCATEGORY_ENCODER);
		crossbars = new TestCategory(AM_KSCATEGORY_CROSSBAR);
		/* two cards of one kind, one of the other; the test cards share
		 * one medium, so the one encoding comes first */
		c985 = addCard(L"Test C985 Card", L"\\\\?\\c985#a", 1280, 720, true);
		addCard(L"Test C353 Card A", L"\\\\?\\c353#a", 64, 48, false);
		addCard(L"Test C353 Card B", L"\\\\?\\c353#b", 64, 48, false);
		CgPtr<CardFilter> c = cardCrossbar();
		crossbars->add(L"Card Crossbar", L"\\\\?\\c985#crossbar", std::move(c));

		log = new video_test::LogCapture;
		ASSERT_TRUE(vek_startup("en-US", nullptr, nullptr));
		loadSourceModule();
		/* the recording path: the muxing module and its process */
		dshow_source_test::loadModule("vek-ffmpeg");
	}
	static void TearDownTestSuite()
	{
		// The core goes down first, while the log capture and the categories that its module may
		// still use exist; these then go in reverse order of creation.
		vek_shutdown();
		delete log;
		delete crossbars;
		delete encoders;
		delete devices;
	}
	void TearDown() override
	{
		if (video)
			video_output_close(video);
		video = nullptr;
	}

	// Lists a device and an encoder filter under the same name in their two categories, with
	// distinct paths made from a common stem. The categories take over the references; the
	// returned pointer is borrowed and holds none of its own.
	static CardDevice *addCard(const wchar_t *name, const wchar_t *path, int cx, int cy,
				   bool analogIn)
	{
		CgPtr<CardDevice> d(new CardDevice(cx, cy, analogIn));
		CgPtr<CardEncoder> e(new CardEncoder(cx, cy));
		CardDevice *device = d.get();
		const std::wstring devicePath = std::wstring(path) + L"#device";
		const std::wstring encoderPath = std::wstring(path) + L"#encoder";
		devices->add(name, devicePath.c_str(), std::move(d));
		encoders->add(name, encoderPath.c_str(), std::move(e));
		return device;
	}

	void openVideo(uint32_t cx, uint32_t cy, uint32_t num, uint32_t den)
	{
		video_output_info info = {};
		info.name = "card test video";
		// pushFrame depends on this format: it fills one full-size luma plane and two chroma
		// planes of half the width and height.
		info.format = VIDEO_FORMAT_I420;
		info.fps_num = num;
		info.fps_den = den;
		info.width = cx;
		info.height = cy;
		info.cache_size = 4;
		info.colorspace = VIDEO_CS_709;
		info.range = VIDEO_RANGE_PARTIAL;
		ASSERT_EQ(video_output_open(&video, &info), VIDEO_OUTPUT_SUCCESS);
	}

	/* A block in the top-left corner over a top half unlike the bottom;
	 * returns once the video thread handed it on. */
	void pushFrame(uint64_t ts, int number)
	{
		const video_output_info *info = video_output_get_info(video);
		// Read before the frame is submitted. Read afterwards, the count might already include
		// this frame, and the wait below would run to its limit.
		const uint32_t before = video_output_get_total_frames(video);
		video_frame frame;
		ASSERT_TRUE(video_output_lock_frame(video, &frame, 1, ts));
		// The upper half gets a different luma for each `number`, so successive frames differ. The
		// largest number used in these tests is 199, giving 239, which still fits a byte.
		for (uint32_t y = 0; y < info->height; y++)
			for (uint32_t x = 0; x < info->width; x++)
				frame.data[0][y * frame.linesize[0] + x] =
				    (uint8_t)(x < 64 && y < 64       ? 235
					      : y < info->height / 2 ? 40 + number
								     : 128);
		for (int p = 1; p < 3; p++)
			for (uint32_t y = 0; y < info->height / 2; y++)
				memset(frame.data[p] + y * frame.linesize[p], p == 1 ? 100 : 160,
				       info->width / 2);
		video_output_unlock_frame(video);
		// Up to 20000 sleeps of a millisecond, so a stuck video thread fails the test after some
		// 20 seconds rather than hanging it.
		for (int i = 0; i < 20000 && video_output_get_total_frames(video) == before; i++)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		ASSERT_NE(video_output_get_total_frames(video), before) << "video thread hangs";
	}

	/* A C985 encoder on the video, its instance made (and the settings
	 * applied) as an output starting it would; null on failure. */
	vek_encoder_t *cardEncoder()
	{
		// The video is attached before encoder_initialize because the card's size and frame rate
		// are derived from it. On success the caller owns the reference and has to release it; on
		// failure it is released here.
		vek_encoder_t *encoder =
		    vek_video_encoder_create("dshow_c985_h264", "card", nullptr, nullptr);
		if (!encoder)
			return nullptr;
		vek_encoder_set_video(encoder, video);
		if (encoder_initialize(encoder))
			return encoder;
		vek_encoder_release(encoder);
		return nullptr;
	}

	static TestCategory *devices, *encoders, *crossbars;
	// Borrowed from `devices`; tests read the commands the card received through it.
	static CardDevice *c985;
	static video_test::LogCapture *log;
	video_t *video = nullptr;
};

TestCategory *CaptureCardEncoder::devices = nullptr;
TestCategory *CaptureCardEncoder::encoders = nullptr;
TestCategory *CaptureCardEncoder::crossbars = nullptr;
CardDevice *CaptureCardEncoder::c985 = nullptr;
video_test::LogCapture *CaptureCardEncoder::log = nullptr;

} // namespace

TEST(CaptureCardEncoderParts, OutputSizeFollowsTheNearerAspect)
{
	// 4:3 is 12/9 and 16:9 is 16/9, so the midpoint is 14/9. 1400x900 is exactly 14/9 and goes to
	// the wide size, so a tie counts as 16:9; 1390x900 is about 1.544, just below the midpoint,
	// and goes to 1024x768.
	struct Case {
		uint32_t w, h, cx, cy;
	} cases[] = {
	    {1920, 1080, 1280, 720}, {1440, 1080, 1024, 768}, {1280, 720, 1280, 720},
	    {640, 480, 1024, 768}, /* exactly midway between 4:3 and 16:9 */
	    {1400, 900, 1280, 720},  {1390, 900, 1024, 768},
	};
	for (const Case &c : cases) {
		uint32_t cx = 0, cy = 0;
		dshow_input::EncoderOutputSize(c.w, c.h, cx, cy);
		EXPECT_EQ(cx, c.cx) << c.w << "x" << c.h;
		EXPECT_EQ(cy, c.cy) << c.w << "x" << c.h;
	}
}

TEST(CaptureCardEncoderParts, ParameterSetsAreSplitFromTheFirstPacket)
{
	// The parameter sets have four-byte start codes, the other two units three-byte ones, so both
	// forms are covered. Each unit has to keep its own start code in the output, and the SEI
	// belongs to the body although it precedes the picture.
	const std::vector<uint8_t> sps = {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1f};
	const std::vector<uint8_t> pps = {0, 0, 0, 1, 0x68, 0xee, 0x3c, 0x80};
	const std::vector<uint8_t> sei = {0, 0, 1, 0x06, 0x05, 0x01, 0x80};
	const std::vector<uint8_t> idr = {0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x10};
	std::vector<uint8_t> packet;
	for (const auto *unit : {&sps, &pps, &sei, &idr})
		packet.insert(packet.end(), unit->begin(), unit->end());

	std::vector<uint8_t> header, body;
	dshow_input::SplitParameterSets(packet.data(), packet.size(), header, body);
	std::vector<uint8_t> wantHeader = sps, wantBody = sei;
	wantHeader.insert(wantHeader.end(), pps.begin(), pps.end());
	wantBody.insert(wantBody.end(), idr.begin(), idr.end());
	EXPECT_EQ(header, wantHeader);
	EXPECT_EQ(body, wantBody);

	/* no start code: nothing */
	header.clear();
	body.clear();
	// Both vectors were emptied first, so leftovers of the split above cannot hide or fake a
	// result here.
	const uint8_t noise[] = {1, 2, 3, 4, 5};
	dshow_input::SplitParameterSets(noise, sizeof(noise), header, body);
	EXPECT_TRUE(header.empty());
	EXPECT_TRUE(body.empty());
}

// The fixture lists two C353 cards, yet their kind has to appear once: types go by the kind of
// card, not by the device.
TEST_F(CaptureCardEncoder, EachCardKindRegistersOnce)
{
	int c985Kinds = 0, c353Kinds = 0;
	const char *id;
	for (size_t i = 0; vek_enum_encoder_types(i, &id); i++) {
		c985Kinds += strcmp(id, "dshow_c985_h264") == 0;
		c353Kinds += strcmp(id, "dshow_c353_h264") == 0;
	}
	EXPECT_EQ(c985Kinds, 1);
	EXPECT_EQ(c353Kinds, 1);
	EXPECT_STREQ(vek_encoder_get_display_name("dshow_c985_h264"),
		     "Capture card H.264 encoder (C985)");
}

TEST_F(CaptureCardEncoder, ConfigurationFollowsTheProgramVideo)
{
	openVideo(1920, 1080, 60000, 1001);
	// The card is shared by the whole suite, so its command list may already hold entries from
	// earlier tests. Only those added from here on are examined.
	const size_t before = c985->commands.size();
	vek_encoder_t *encoder = cardEncoder();
	ASSERT_NE(encoder, nullptr);
	CardReceiver receiver;
	vek_encoder_start(encoder, CardReceiver::callback, &receiver);
	vek_encoder_stop(encoder, CardReceiver::callback, &receiver);
	EXPECT_EQ(vek_encoder_get_width(encoder), 1280u);
	EXPECT_EQ(vek_encoder_get_height(encoder), 720u);

	EXPECT_EQ(log->count(LOG_DEBUG, "dshow-input-encoder:\n\tencoder: Test C985 Card\n"
					"\twidth:   1280\n\theight:  720\n\tfps_num: 60000\n"
					"\tfps_den: 1001"),
		  1u);
	// The flags are assigned anew at each matching command, so the last one of each kind decides,
	// not just any one that fits.
	bool gop = false, size = false;
	for (size_t i = before; i < c985->commands.size(); i++) {
		const auto &c = c985->commands[i];
		if (c.command == 4)
			gop = c.value1 == 119;
		if (c.command == 2)
			size = c.value1 == 1280 && c.value2 == 720;
	}
	EXPECT_TRUE(gop);
	EXPECT_TRUE(size);
	vek_encoder_release(encoder);
}

TEST_F(CaptureCardEncoder, FramesComeBackAsAnH264StreamThatProbes)
{
	openVideo(1280, 720, 30, 1);
	vek_encoder_t *encoder = cardEncoder();
	ASSERT_NE(encoder, nullptr);

	CardReceiver receiver;
	vek_encoder_start(encoder, CardReceiver::callback, &receiver);
	const int sent = 12;
	for (int i = 0; i < sent; i++)
		pushFrame(1000000000ULL + (uint64_t)i * 33333333ULL, i);

	/* the header lives as long as the instance, which the last stop ends */
	uint8_t *extra = nullptr;
	size_t extraSize = 0;
	EXPECT_TRUE(vek_encoder_get_extra_data(encoder, &extra, &extraSize));
	// Copied now, since `extra` points into memory the encoder owns. If the call above failed,
	// this is an empty vector and the check for types 7 and 8 fails.
	const std::vector<uint8_t> header(extra, extra + extraSize);
	vek_encoder_stop(encoder, CardReceiver::callback, &receiver);
	EXPECT_EQ(nalTypes(header), (std::vector<int>{7, 8}));

	std::vector<CardPacket> packets;
	{
		std::lock_guard lock(receiver.mutex);
		packets = receiver.packets;
	}
	ASSERT_FALSE(packets.empty());
	EXPECT_TRUE(packets[0].keyframe);
	// The parameter sets were moved to the header, so the first packet must not carry them a
	// second time.
	for (int type : nalTypes(packets[0].data))
		EXPECT_TRUE(type != 7 && type != 8) << type;

	const std::string path =
	    ::testing::TempDir() + "card-" + std::to_string(getpid()) + ".h264";
	{
		std::ofstream file(path, std::ios::binary);
		// A raw H.264 file has no container to hold the parameter sets, so they have to come
		// before the first packet for the stream to decode.
		file.write((const char *)header.data(), (std::streamsize)header.size());
		for (const auto &p : packets)
			file.write((const char *)p.data.data(), (std::streamsize)p.data.size());
	}
	// Compared with the packets received rather than the 12 frames sent, so a frame still inside
	// the card at the stop does not count as an error.
	expectCardStream(path, packets.size());
	vek_encoder_release(encoder);
}

TEST_F(CaptureCardEncoder, RecordingThroughTheMuxerProbesAsTheCardsH264)
{
	openVideo(1280, 720, 30, 1);
	// cardEncoder is not used here: initializing the encoder is left to the output's start, which
	// is part of what this test covers.
	vek_encoder_t *encoder =
	    vek_video_encoder_create("dshow_c985_h264", "card", nullptr, nullptr);
	ASSERT_NE(encoder, nullptr);
	vek_encoder_set_video(encoder, video);
	const std::string path =
	    ::testing::TempDir() + "card-" + std::to_string(getpid()) + ".mkv";
	vek_data_t *settings = vek_data_create();
	vek_data_set_string(settings, "path", path.c_str());
	vek_output_t *out = vek_output_create("ffmpeg_muxer", "card rec", settings, nullptr);
	vek_data_release(settings);
	ASSERT_NE(out, nullptr);
	vek_output_set_media(out, video, nullptr);
	vek_output_set_video_encoder(out, encoder);
	ASSERT_TRUE(vek_output_start(out)) << vek_output_get_last_error(out);
	/* the muxing process starts on a thread of the output's own */
	for (int w = 0; w < 20000 && !vek_output_active(out); w++)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	ASSERT_TRUE(vek_output_active(out)) << "recording never starts";

	/* everything stamped before the stop time is kept; frames go on until
	 * a packet past it ends the recording */
	const uint64_t t0 = 1000000000ULL, frameNs = 33333333ULL;
	const int sent = 12;
	int i = 0;
	for (; i < sent; i++)
		pushFrame(t0 + (uint64_t)i * frameNs, i);
	// Calls the output's own stop with a chosen timestamp. Frame 11 is stamped t0 + 366666663 and
	// the stop is t0 + 399998996, 1000 before frame 12 at t0 + 399999996. Frames 0 to 11 therefore
	// fall inside, which makes exactly 12.
	out->info.stop(out->context.data, t0 + (uint64_t)sent * frameNs - 1000);
	// The limit of 200 frames ends the loop even if the output does not stop; the assertion below
	// then reports it.
	for (; i < 200 && vek_output_active(out); i++)
		pushFrame(t0 + (uint64_t)i * frameNs, i);
	// Inactive alone is not enough: the thread that ends the data capture must be done too before
	// the file is read and the output released.
	for (int w = 0; w < 20000 && (vek_output_active(out) ||
				      flag_get(&out->end_data_capture_thread_active));
	     w++)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	ASSERT_FALSE(vek_output_active(out)) << "recording never ends";

	// The lambda runs only if the file is missing, as gtest evaluates the streamed message on
	// failure alone. It then shows the captured log, where the cause is likeliest to be found.
	ASSERT_EQ(access(path.c_str(), F_OK), 0) << [&] {
		std::string lines;
		for (int level : {LOG_ERROR, LOG_WARNING, LOG_INFO})
			for (const auto &line : log->at(level))
				lines += std::to_string(level) + ": " + line + "\n";
		return lines;
	}();

	expectCardStream(path, sent);
	vek_output_release(out);
	vek_encoder_release(encoder);
}
