/*
 * Drives the hardware encoder classes with a fake card made of a capture filter, an encoder filter
 * and an optional crossbar, each listed in its own test category. HEncoderDevice is used directly
 * where a test looks at the graph or at the commands the card received, and VideoEncoder where
 * lookup, listing or packets matter. Frames go in as separate YV12 planes, and the packets that
 * come back are decoded with libavcodec to compare pictures and times with what was sent. A card
 * has to be configured before it can encode.
 */
#include "test-encoder-card.hpp"

#include <dshow-encoder.hpp>
#include <dshow-log.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>

using namespace DShow;
using namespace dshow_test;

namespace
{

constexpr int cardWidth = 64, cardHeight = 48;

std::vector<std::wstring> encoderLog;

void keepEncoderLog(LogLevel, const wchar_t *text, void *)
{
	encoderLog.push_back(text);
}

// Matches the start of a line, so an expected text may leave out whatever the library appends to
// it.
bool encoderLogHas(const wchar_t *text)
{
	return std::any_of(encoderLog.begin(), encoderLog.end(),
			   [&](const std::wstring &line) { return line.find(text) == 0; });
}

/* One card listed in the capture, encoder and crossbar categories. */
class EncoderCard : public ::testing::Test
{
      protected:
	TestCategory devices{CLSID_VideoInputDeviceCategory};
	TestCategory encoders{KSCATEGORY_ENCODER};
	TestCategory crossbars{AM_KSCATEGORY_CROSSBAR};
	// Borrowed from the categories once addCard has moved the owners there. The crossbar pointer
	// stays null for a card without one.
	CardDevice *device = nullptr;
	CardEncoder *encoder = nullptr;
	CardFilter *crossbar = nullptr;

	void SetUp() override
	{
		encoderLog.clear();
		SetLibraryLogHandler(keepEncoderLog, nullptr);
	}
	void TearDown() override { SetLibraryLogHandler(nullptr, nullptr); }

	void addCard(const wchar_t *name, bool analogIn, bool withCrossbar)
	{
		CgPtr<CardDevice> d(new CardDevice(cardWidth, cardHeight, analogIn));
		CgPtr<CardEncoder> e(new CardEncoder(cardWidth, cardHeight));
		device = d.get();
		encoder = e.get();
		// The capture filter and the encoder share the name but not the path; config() uses the
		// encoder's path, so the capture filter has to be found some other way than by that path.
		devices.add(name, L"\\\\?\\card#device", std::move(d));
		encoders.add(name, L"\\\\?\\card#encoder", std::move(e));
		if (withCrossbar) {
			CgPtr<CardFilter> c = cardCrossbar();
			crossbar = c.get();
			crossbars.add(L"Card Crossbar", L"\\\\?\\card#crossbar", std::move(c));
		}
	}

	static VideoEncoderConfig config(const wchar_t *name)
	{
		VideoEncoderConfig c;
		c.name = name;
		c.path = L"\\\\?\\card#encoder";
		c.fpsNumerator = 30;
		c.fpsDenominator = 1;
		c.bitrate = 2500;
		c.keyframeInterval = 60;
		c.cx = cardWidth;
		c.cy = cardHeight;
		return c;
	}
};

/* A YV12 frame: a bright block in the top-left corner over a dark top half
 * and a mid-grey bottom half, with red and blue differences apart so that a
 * swap of the chroma planes shows; `shade` moves every luma level. */
struct CardFrame {
	// The order of declaration matters: v and u take their size from y, so y has to be initialized
	// first. For 64 by 48 that is 3072 luma bytes and 768 for each chroma plane.
	std::vector<uint8_t> y, v, u;
	explicit CardFrame(int shade)
	    : y((size_t)cardWidth * cardHeight), v(y.size() / 4, 160), u(y.size() / 4, 100)
	{
		for (int row = 0; row < cardHeight; row++)
			for (int col = 0; col < cardWidth; col++) {
				uint8_t level = row < cardHeight / 2 ? 40 : 120;
				if (row < 16 && col < 16)
					level = 220;
				// The sum has to fit in a byte. The largest shade used is 14, which brings the
				// bright block to 234.
				y[(size_t)row * cardWidth + col] = (uint8_t)(level + shade);
			}
	}
	bool encode(VideoEncoder &encoder, int64_t start, EncoderPacket &packet, bool &received)
	{
		// YV12 puts V before U. The other five entries stay null with size zero.
		const uint8_t *planes[8] = {y.data(), v.data(), u.data()};
		const uint32_t sizes[8] = {(uint32_t)y.size(), (uint32_t)v.size(),
					   (uint32_t)u.size()};
		// The end lies one frame later: 333333 units of 100 ns, or 30 frames a second.
		return encoder.Encode(planes, sizes, start, start + 333333, packet, received);
	}
};

} // namespace

TEST_F(EncoderCard, ConfigurationTable)
{
	struct Case {
		const wchar_t *name;
		bool analogIn, crossbar;
		// Number of the command the card rejects, or -1 for none. Command 1 carries the bitrate,
		// so the last case fails with the bitrate warning.
		int refused;
		bool ok;
		const wchar_t *warning;
	} cases[] = {
	    {L"AVerMedia C353 H.264 Encoder", false, false, -1, true, nullptr},
	    {L"AVerMedia C985 H.264 Encoder", true, true, -1, true, nullptr},
	    {L"AVerMedia C985 H.264 Encoder", false, false, -1, false,
	     L"Failed to get Analog Video In pin"},
	    {L"AVerMedia C985 H.264 Encoder", true, false, -1, false,
	     L"Failed to get crossbar filter"},
	    {L"AVerMedia C353 H.264 Encoder", false, false, 1, false,
	     L"Failed to set Avermedia encoder bitrate"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(testing::Message() << (int)(&c - cases));
		// These lists belong to a single case, so a card from one case cannot be found by the
		// next.
		TestCategory devs{CLSID_VideoInputDeviceCategory}, encs{KSCATEGORY_ENCODER},
		    xbars{AM_KSCATEGORY_CROSSBAR};
		CgPtr<CardDevice> d(new CardDevice(cardWidth, cardHeight, c.analogIn));
		d->refusedCommand = c.refused;
		CardDevice *dev = d.get();
		devs.add(c.name, L"\\\\?\\card#device", std::move(d));
		encs.add(c.name, L"\\\\?\\card#encoder",
			 CgPtr<CardEncoder>(new CardEncoder(cardWidth, cardHeight)));
		CardFilter *xbar = nullptr;
		if (c.crossbar) {
			CgPtr<CardFilter> x = cardCrossbar();
			xbar = x.get();
			xbars.add(L"Card Crossbar", L"\\\\?\\card#crossbar", std::move(x));
		}
		encoderLog.clear();
		HEncoderDevice card;
		ASSERT_TRUE(card.graphReady);
		EXPECT_EQ(card.SetConfig(config(c.name)), c.ok);
		EXPECT_EQ(card.active, c.ok);
		if (c.warning) {
			EXPECT_TRUE(encoderLogHas(c.warning));
		}
		// The crossbar has to be connected as soon as one is listed, not merely found.
		if (xbar) {
			EXPECT_TRUE(xbar->pins[0]->peer);
		}
		if (c.ok) {
			// Both ends of the card are checked: the pin that takes raw frames and the one that
			// leads on to the encoder.
			EXPECT_TRUE(dev->yuvIn->peer && dev->virtualOut->peer);
		}
	}
}

TEST_F(EncoderCard, SettingsReachTheCard)
{
	addCard(L"AVerMedia C353 H.264 Encoder", false, false);
	VideoEncoderConfig c = config(L"AVerMedia C353 H.264 Encoder");
	c.fpsNumerator = 60000;
	c.fpsDenominator = 1001;
	c.keyframeInterval = 119;
	HEncoderDevice card;
	ASSERT_TRUE(card.SetConfig(c));

	// Each row is a command with its two values, in the order the card receives them. The rate is
	// cut to a whole number: 60000 / 1001 is 59.94, sent as 59.
	const std::vector<std::array<uint32_t, 3>> expected = {{0, 59, 0},
							       {1, 2500, 0},
							       {2, cardWidth, cardHeight},
							       {3, cardWidth, cardHeight},
							       {4, 119, 0}};
	// Checked as an assertion because the loop below indexes the commands by the expected count.
	ASSERT_EQ(device->commands.size(), expected.size());
	for (size_t i = 0; i < expected.size(); i++) {
		EXPECT_EQ(device->commands[i].command, expected[i][0]);
		EXPECT_EQ(device->commands[i].value1, expected[i][1]);
		EXPECT_EQ(device->commands[i].value2, expected[i][2]);
	}
	FormatCode code;
	int cx = 0, cy = 0;
	REFERENCE_TIME interval = 0;
	card.output->Pin()->CurrentFormat(code, cx, cy, interval);
	EXPECT_EQ(code, FormatCode::YV12);
	// The interval keeps the precision the command loses: 10000000 * 1001 / 60000 is 166833.3, cut
	// to 166833.
	EXPECT_EQ(interval, 166833);
}

TEST_F(EncoderCard, LookupFailures)
{
	addCard(L"AVerMedia C353 H.264 Encoder", false, false);
	VideoEncoder encoder;
	VideoEncoderConfig none;
	EXPECT_FALSE(encoder.SetConfig(none));
	EXPECT_TRUE(encoderLogHas(L"No video encoder name or path specified"));

	VideoEncoderConfig missing = config(L"AVerMedia C985 H.264 Encoder");
	// Neither this name nor this path is listed, so no fallback can find a card.
	missing.path = L"\\\\?\\elsewhere";
	EXPECT_FALSE(encoder.SetConfig(missing));
	EXPECT_TRUE(encoderLogHas(
	    L"Video encoder 'AVerMedia C985 H.264 Encoder': \\\\?\\elsewhere not found"));

	CardFrame frame(0);
	EncoderPacket packet;
	// Starts as true so that the failing call has to clear it.
	bool received = true;
	EXPECT_FALSE(frame.encode(encoder, 0, packet, received));
	EXPECT_FALSE(received);
}

TEST_F(EncoderCard, ListsOnlyEncoderCards)
{
	encoders.add(L"AVerMedia C985 H.264 Encoder", L"\\\\?\\a",
		     CgPtr<CardFilter>(new CardFilter));
	encoders.add(L"Other Encoder", L"\\\\?\\b", CgPtr<CardFilter>(new CardFilter));
	encoders.add(L"AVerMedia C353 Encoder", nullptr, CgPtr<CardFilter>(new CardFilter));
	// The old entry shows that the list is replaced, not extended.
	std::vector<DeviceId> list{{L"stale", L"stale"}};
	ASSERT_TRUE(VideoEncoder::EnumEncoders(list));
	// Of three listed filters, the one without the card maker's name is left out. The null path of
	// the last one comes back as an empty string.
	ASSERT_EQ(list.size(), 2u);
	EXPECT_EQ(list[0].name, L"AVerMedia C985 H.264 Encoder");
	EXPECT_EQ(list[0].path, L"\\\\?\\a");
	EXPECT_EQ(list[1].name, L"AVerMedia C353 Encoder");
	EXPECT_EQ(list[1].path, L"");
}

/* Packets follow the frames in order, each with the start time of the
 * oldest frame still waiting, and decode back to the frames' pictures. */
TEST_F(EncoderCard, PacketsPairWithFrameTimesAndDecode)
{
	addCard(L"AVerMedia C985 H.264 Encoder", true, true);
	ASSERT_TRUE(encoder->ready());
	// The encoder holds back three frames, so the first packet comes with the fourth call.
	encoder->delay = 3;
	VideoEncoder card;
	ASSERT_TRUE(card.SetConfig(config(L"AVerMedia C985 H.264 Encoder")));
	/* a second configuration replaces the running graph */
	ASSERT_TRUE(card.SetConfig(config(L"AVerMedia C985 H.264 Encoder")));
	ASSERT_TRUE(card.Active());

	const AVCodec *h264 = avcodec_find_decoder(AV_CODEC_ID_H264);
	ASSERT_NE(h264, nullptr);
	AVCodecContext *decoder = avcodec_alloc_context3(h264);
	ASSERT_EQ(avcodec_open2(decoder, h264, nullptr), 0);
	AVPacket *avPacket = av_packet_alloc();
	AVFrame *decoded = av_frame_alloc();

	constexpr int frames = 8;
	std::vector<int64_t> times;
	int pictures = 0;
	for (int i = 0; i < frames; i++) {
		CardFrame frame(i * 2);
		EncoderPacket packet;
		bool received = false;
		ASSERT_TRUE(frame.encode(card, 1000000 + i * 333333, packet, received));
		// Calls 0 to 2 succeed without a packet; from call 3 on, each returns one.
		EXPECT_EQ(received, i >= 3) << i;
		if (!received)
			continue;
		times.push_back(packet.timestamp);
		// Equal times mean that the pictures are not reordered.
		EXPECT_EQ(packet.decodeTimestamp, packet.timestamp);
		ASSERT_EQ(av_new_packet(avPacket, (int)packet.size), 0);
		memcpy(avPacket->data, packet.data, packet.size);
		ASSERT_EQ(avcodec_send_packet(decoder, avPacket), 0);
		av_packet_unref(avPacket);
		while (avcodec_receive_frame(decoder, decoded) == 0) {
			/* the picture of frame `pictures` */
			const CardFrame sent(pictures * 2);
			// Rows are linesize bytes apart, which can be more than the picture's width.
			const auto at = [&](int col, int row) {
				return (int)decoded->data[0][row * decoded->linesize[0] + col];
			};
			const auto want = [&](int col, int row) {
				return (int)sent.y[(size_t)row * cardWidth + col];
			};
			ASSERT_EQ(decoded->width, cardWidth);
			// One point in the bright block, one in the dark top half and two in the grey bottom
			// half. For picture 0 the expected levels are 220, 40, 120 and 120, with a margin for
			// lossy coding.
			for (auto [col, row] : {std::pair{4, 4}, {40, 4}, {4, 40}, {40, 40}})
				EXPECT_NEAR(at(col, row), want(col, row), 6)
				    << "picture " << pictures << " at " << col << "," << row;
			// Swapped planes would read 160 here and 100 below, far outside the margin of 6.
			EXPECT_NEAR(decoded->data[1][0], 100, 6); /* U */
			EXPECT_NEAR(decoded->data[2][0], 160, 6); /* V */
			pictures++;
			av_frame_unref(decoded);
		}
	}
	ASSERT_EQ(times.size(), (size_t)frames - 3);
	// The first packet arrives during call 3 but carries the time of frame 0, 1000000; the fifth
	// carries that of frame 4, 2333332.
	for (size_t i = 0; i < times.size(); i++)
		EXPECT_EQ(times[i], 1000000 + (int64_t)i * 333333);
	// Each of the five packets has to give its picture at once, as the decoder is not flushed.
	EXPECT_EQ(pictures, frames - 3);

	av_frame_free(&decoded);
	av_packet_free(&avPacket);
	avcodec_free_context(&decoder);
}
