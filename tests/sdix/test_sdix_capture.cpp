/* The capture path through a source of the module: pictures, format
 * detection, audio timing and layouts, captions and start failures. */

#include "sdix_test.hpp"

#include <cmath>

using namespace sdix_test;

namespace
{

// The fixture runs the real path end to end: core started, module loaded, card simulated, source
// created. A test then drives the card with `sim::advance` and reads back what the source
// received, so nothing reaches the core before the test asks for it.
class SdixCapture : public SdixCore
{
      protected:
	/* A card named "Cap" (hash "1_Sim Recorder") and a source on it. */
	vek_source_t *capture(sim::Device desc, const std::string &extra = "",
			      enum speaker_layout core = SPEAKERS_7POINT1)
	{
		// EXPECT and not ASSERT, because this method returns a value and gtest's ASSERT macros can
		// only return void. A failed load is recorded and the method goes on.
		EXPECT_TRUE(start(true, core));
		id = sim::add_device(desc);
		// The card is added and synced before the source exists, so that the source's
		// `device_hash` names a card the module can already look up.
		sim::sync();
		// `extra` is a list of JSON members without braces, applied over the base settings. An
		// empty string gives `{}` and changes nothing, while `"mode_id": -1` replaces the 1 below.
		const std::string more = "{" + extra + "}";
		return create("{\"device_hash\": \"1_Sim Recorder\", \"mode_id\": 1}",
			      more.c_str());
	}
	// The simulator's handle for the card, needed to advance it or read its state. It is 0 until
	// `capture()` has run, so calls using it must come after.
	sim::DeviceId id = 0;
};

/* U Y V Y of one colour. */
std::vector<uint8_t> uyvy(const uint8_t *c)
{
	// `c` holds luma first, then the two chroma values. One UYVY group covers two pixels, so the
	// luma appears twice for a flat colour.
	return {c[1], c[0], c[2], c[0]};
}

// Returns four bytes whatever `bpp` is: one BGRX pixel, or one UYVY group of two pixels. With
// `bpp` 2, `x` must be even, or the bytes start at V and not at U.
std::vector<uint8_t> at(const QueuedFrame &f, uint32_t x, uint32_t y, uint32_t bpp)
{
	const uint8_t *p = f.pixel(x, y, bpp);
	return {p, p + 4};
}

TEST_F(SdixCapture, KnownColourReachesTheCoreAsUyvy709)
{
	sim::Device d = card(L"Cap", 1);
	// Full size, unlike the 64 x 36 default, because the points read below go out to x 1800 and y
	// 1070.
	d.inputModes = {small_mode(L"1080p59.94", bmdModeHD1080p5994, 1920, 1080)};
	vek_source_t *source = capture(d);
	ASSERT_NE(source, nullptr);
	const sim::InputState state = sim::input_state(id);
	EXPECT_TRUE(state.streaming);
	EXPECT_EQ(state.pixelFormat, bmdFormat8BitYUV);
	EXPECT_EQ(state.mode, bmdModeHD1080p5994);
	// A fixed mode asks for no format detection; the automatic mode tests below expect the
	// detection flag here.
	EXPECT_EQ(state.flags, 0u);
	ASSERT_TRUE(sim::advance(id, 2));

	const auto got = frames(source);
	ASSERT_EQ(got.size(), 2u);
	// The second frame is examined because its time is not zero. One frame at 60000/1001 per
	// second lasts 1001/60000 s, which is 16683333 ns once truncated.
	const QueuedFrame &f = got[1];
	EXPECT_EQ(f.format, VIDEO_FORMAT_UYVY);
	EXPECT_EQ(f.width, 1920u);
	EXPECT_EQ(f.height, 1080u);
	EXPECT_FALSE(f.full_range);
	EXPECT_EQ(f.timestamp, 16683333u); /* the second frame's stream time */
	sim::Signal s;
	// Three points with three different colours: the top left corner, then the right side near the
	// top and near the bottom. A flipped or shifted picture would miss at least one of them.
	EXPECT_EQ(at(f, 0, 0, 2), uyvy(s.block));
	EXPECT_EQ(at(f, 1800, 10, 2), uyvy(s.top));
	EXPECT_EQ(at(f, 1800, 1070, 2), uyvy(s.bottom));

	float matrix[16], min[3], max[3];
	// The expected matrix comes from the core's own function, so the test checks which colour
	// space and range the module chose and not the matrix arithmetic.
	ASSERT_TRUE(video_format_get_parameters_for_format(VIDEO_CS_709, VIDEO_RANGE_PARTIAL,
							   VIDEO_FORMAT_UYVY, matrix, min, max));
	for (int i = 0; i < 16; i++)
		EXPECT_FLOAT_EQ(f.color_matrix[i], matrix[i]) << i;
}

// One row of settings and the picture they must give. `space` and `range` serve only to compute
// the expected colour matrix.
struct PictureCase {
	const char *name;
	const char *settings;
	enum video_format format;
	enum video_colorspace space;
	enum video_range_type range;
	// The expected `full_range` flag, held apart from `range` because `VIDEO_RANGE_DEFAULT` goes
	// with true in the Bgra row and with false in the Bt601Override row.
	bool full;
};

class SdixPicture : public SdixCapture, public ::testing::WithParamInterface<PictureCase>
{
};

// Runs once for each table row on a 64 x 36 card, comparing the format, the range flag and all
// sixteen matrix entries of a single frame.
TEST_P(SdixPicture, FormatSpaceAndRange)
{
	const PictureCase &c = GetParam();
	vek_source_t *source = capture(card(L"Cap", 1), c.settings);
	ASSERT_NE(source, nullptr);
	ASSERT_TRUE(sim::advance(id, 1));
	const auto got = frames(source);
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].format, c.format);
	EXPECT_EQ(got[0].full_range, c.full);
	float matrix[16], min[3], max[3];
	ASSERT_TRUE(
	    video_format_get_parameters_for_format(c.space, c.range, c.format, matrix, min, max));
	for (int i = 0; i < 16; i++)
		EXPECT_FLOAT_EQ(got[0].color_matrix[i], matrix[i]) << i;
	if (c.format == VIDEO_FORMAT_BGRX) {
		/* The block's BGR, as the card's own packing gives it. */
		const sim::Frame want = sim::draw_signal({}, bmdFormat8BitBGRA, 64, 36);
		EXPECT_EQ(at(got[0], 0, 0, 4),
			  std::vector<uint8_t>(want.bytes.begin(), want.bytes.begin() + 4));
		// A row is 64 x 4 = 256 bytes, so pixel (60, 30) starts at 30 * 256 + 60 * 4 = 7920. All
		// four bytes are compared, the unused one of BGRX included.
		EXPECT_EQ(at(got[0], 60, 30, 4),
			  std::vector<uint8_t>(want.bytes.begin() + 30 * 256 + 240,
					       want.bytes.begin() + 30 * 256 + 244));
	}
}

// The last argument names each test after its row. gtest requires these names to be unique and
// made of letters, digits or underscores, so a new row must follow that.
INSTANTIATE_TEST_SUITE_P(Table, SdixPicture,
			 ::testing::Values(
			     /* RGB frames are full range to the core whatever the setting */
			     PictureCase{"Bgra", "\"pixel_format\": 1111970369", VIDEO_FORMAT_BGRX,
					 VIDEO_CS_709, VIDEO_RANGE_DEFAULT, true},
			     PictureCase{"Bt601Override", "\"color_space\": 1", VIDEO_FORMAT_UYVY,
					 VIDEO_CS_601, VIDEO_RANGE_DEFAULT, false},
			     PictureCase{"FullRange", "\"color_range\": 2", VIDEO_FORMAT_UYVY,
					 VIDEO_CS_709, VIDEO_RANGE_FULL, true}),
			 [](const auto &info) { return std::string(info.param.name); });

// Detection must be on for `mode_id` -1 to work, since a card record offers the Auto mode only
// when the card reports this attribute as true.
sim::Device detecting_card()
{
	sim::Device d = card(L"Cap", 1);
	d.formatDetection = true;
	return d;
}

// What the card reports about a signal of 4:2:2 YCbCr at 10 bits. Whether capture follows the bit
// depth depends on the source's `allow_10_bit` setting.
constexpr uint32_t k10BitYuv = bmdDetectedVideoInputYCbCr422 | bmdDetectedVideoInput10BitDepth;
constexpr uint32_t kBothEvents = bmdVideoInputDisplayModeChanged | bmdVideoInputColorspaceChanged;

// Automatic mode opens the input in a placeholder mode, NTSC, and moves to the real one when the
// driver reports it. The signal is 10-bit here, but without `allow_10_bit` the input must stay at
// 8 bits. The frame width of 64 shows that the new mode took effect.
TEST_F(SdixCapture, AutoWithoutTenBitReenablesIn2vuy)
{
	vek_source_t *source = capture(detecting_card(), "\"mode_id\": -1");
	ASSERT_NE(source, nullptr);
	sim::InputState state = sim::input_state(id);
	EXPECT_EQ(state.mode, bmdModeNTSC);
	EXPECT_EQ(state.pixelFormat, bmdFormat8BitYUV);
	EXPECT_EQ(state.flags, bmdVideoInputEnableFormatDetection);

	ASSERT_EQ(sim::format_change(id, kBothEvents, 0, k10BitYuv), S_OK);
	state = sim::input_state(id);
	EXPECT_EQ(state.mode, bmdModeHD1080p5994);
	EXPECT_EQ(state.pixelFormat, bmdFormat8BitYUV);
	ASSERT_TRUE(sim::advance(id, 1));
	const auto got = frames(source);
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].width, 64u);
	EXPECT_EQ(got[0].format, VIDEO_FORMAT_UYVY);
}

TEST_F(SdixCapture, AutoWithTenBitConvertsV210ToUyvy)
{
	vek_source_t *source = capture(detecting_card(), "\"mode_id\": -1, \"allow_10_bit\": true");
	ASSERT_NE(source, nullptr);
	// With 10 bits allowed the input already opens in the 10-bit format, before any signal has
	// been detected.
	EXPECT_EQ(sim::input_state(id).pixelFormat, bmdFormat10BitYUV);
	ASSERT_EQ(sim::format_change(id, kBothEvents, 0, k10BitYuv), S_OK);
	EXPECT_EQ(sim::input_state(id).pixelFormat, bmdFormat10BitYUV);
	ASSERT_TRUE(sim::advance(id, 1));
	const auto got = frames(source);
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].format, VIDEO_FORMAT_UYVY);
	// 64 pixels of UYVY take 128 bytes. A v210 row of that width would take 256, as v210 stores
	// rows in blocks of 128 bytes per 48 pixels, so this shows the frame was converted and not
	// passed through.
	EXPECT_EQ(got[0].linesize, 128u);
	sim::Signal s;
	EXPECT_EQ(at(got[0], 0, 0, 2), uyvy(s.block));
	EXPECT_EQ(at(got[0], 40, 30, 2), uyvy(s.bottom));
}

// An event carrying only a colour space change leaves the running input alone, yet its RGB report
// must be remembered.
TEST_F(SdixCapture, ColourSpaceEventWaitsForTheNextModeChange)
{
	vek_source_t *source = capture(detecting_card(), "\"mode_id\": -1");
	ASSERT_NE(source, nullptr);
	ASSERT_EQ(
	    sim::format_change(id, bmdVideoInputColorspaceChanged, 0, bmdDetectedVideoInputRGB444),
	    S_OK);
	sim::InputState state = sim::input_state(id);
	EXPECT_EQ(state.mode, bmdModeNTSC);
	EXPECT_EQ(state.pixelFormat, bmdFormat8BitYUV);

	// This event carries no detected format flags of its own (the last argument is 0), so the
	// switch to BGRA can only come from the earlier colour space event.
	ASSERT_EQ(sim::format_change(id, bmdVideoInputDisplayModeChanged, 0, 0), S_OK);
	state = sim::input_state(id);
	EXPECT_EQ(state.mode, bmdModeHD1080p5994);
	EXPECT_EQ(state.pixelFormat, bmdFormat8BitBGRA);
	ASSERT_TRUE(sim::advance(id, 1));
	const auto got = frames(source);
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].format, VIDEO_FORMAT_BGRX);
}

TEST_F(SdixCapture, FailedReenableStopsCapture)
{
	vek_source_t *source = capture(detecting_card(), "\"mode_id\": -1");
	ASSERT_NE(source, nullptr);
	LogLines log;
	// Armed only after the source has started, so the first enable succeeds and the one made in
	// answer to the format change fails. The error is returned to the driver, and the input is
	// left fully stopped, with no callback set.
	sim::fail("EnableVideoInput");
	EXPECT_EQ(sim::format_change(id, kBothEvents, 0, k10BitYuv), E_FAIL);
	EXPECT_TRUE(log.has(LOG_ERROR, "sdix: Failed to enable video input"));
	const sim::InputState state = sim::input_state(id);
	EXPECT_FALSE(state.streaming);
	EXPECT_FALSE(state.videoEnabled);
	EXPECT_FALSE(state.callback);
}

/* A frame the converter cannot produce is dropped, with one warning for
 * the stream; unreadable frames and packets are dropped with theirs. */
struct DropCase {
	const char *name;
	// The simulated driver call that is made to fail from the second frame on.
	const char *call;
	const char *line;
	// The exact number of log lines expected over three failing frames: one per stream for
	// conversion, one per packet for audio.
	size_t warnings;
	// How many of the three frames and audio blocks still arrive. The two are independent: a lost
	// picture keeps its sound, and lost sound keeps its picture.
	size_t frames, blocks;
};

class SdixDrops : public SdixCapture, public ::testing::WithParamInterface<DropCase>
{
};

// One good frame goes through before the failure is armed, hence the `1 +` in the counts below. It
// also means the NoConverter row passes only if the module asks for a conversion object again
// after the first frame.
TEST_P(SdixDrops, DroppedWithAWarning)
{
	const DropCase &c = GetParam();
	/* 10-bit frames, converted for the core */
	vek_source_t *source = capture(card(L"Cap", 1), "\"pixel_format\": 1983000880");
	ASSERT_NE(source, nullptr);
	tap(source);
	ASSERT_TRUE(sim::advance(id, 1));
	ASSERT_EQ(frames(source).size(), 1u);
	LogLines log;
	sim::fail(c.call);
	ASSERT_TRUE(sim::advance(id, 3));
	EXPECT_EQ(log.count(c.line), c.warnings);
	EXPECT_EQ(frames(source).size(), 1 + c.frames);
	EXPECT_EQ(audio().size(), 1 + c.blocks);
}

INSTANTIATE_TEST_SUITE_P(Table, SdixDrops,
			 ::testing::Values(DropCase{"ConverterFails", "ConvertFrame",
						    "sdix: Failed to convert video frame", 1, 0, 3},
					   DropCase{"NoConverter", "CreateVideoConversion",
						    "sdix: Failed to convert video frame", 1, 0, 3},
					   DropCase{"AudioBytes", "GetAudioBytes",
						    "sdix: Failed to get audio packet data", 3, 3,
						    0}),
			 [](const auto &info) { return std::string(info.param.name); });

/* ---- audio ---- */

/* Eight tones told apart by amplitude: channel c peaks at 1000 (c + 1). */
sim::Signal eight_tones()
{
	sim::Signal s;
	for (int c = 0; c < 8; c++)
		s.tones.push_back({1000.0, (int16_t)(1000 * (c + 1))});
	return s;
}

/* Which wire channel each core channel carries (-1: silence). */
std::vector<int> wire_channels(const TappedAudio &block)
{
	std::vector<int> out;
	for (const auto &ch : block.channels) {
		float peak = 0;
		for (float v : ch)
			peak = std::max(peak, std::fabs(v));
		// Samples are floats scaled by 32768, so a peak of 3000 / 32768 gives level 3, which is
		// wire channel 2. Rounding absorbs a sampled peak slightly below the true one, and level 0
		// means silence.
		const int level = (int)std::lround(peak * 32768.0f / 1000.0f);
		out.push_back(level == 0 ? -1 : level - 1);
	}
	return out;
}

struct WindowCase {
	const char *name;
	// Nanoseconds added to the audio packet times from the second packet on; the first one is
	// unshifted and sets the reference.
	int64_t shift;
	/* expected second and third timestamps relative to the second packet's time */
	int64_t second, third;
};

class SdixAudioWindow : public SdixCapture, public ::testing::WithParamInterface<WindowCase>
{
};

// Start times in nanoseconds at 48000 Hz, truncated: 800 / 48000 s and 1601 / 48000 s. The first
// packet thus has 800 samples and the second 801.
constexpr int64_t kPacket2 = 16666666; /* 800 samples */
constexpr int64_t kPacket3 = 33354166; /* 1601 samples */

// Buffered audio keeps the stream's packet times unless they run too far ahead. In the 12 ms row
// the second packet would land at 28666666 but comes out at 16666667, and the same correction of
// -11999999 takes the third from 45354166 to 33354167.
TEST_P(SdixAudioWindow, PacketTimes)
{
	const WindowCase &c = GetParam();
	vek_source_t *source = capture(card(L"Cap", 1), "\"buffering\": true", SPEAKERS_STEREO);
	ASSERT_NE(source, nullptr);
	tap(source);
	sim::Signal s;
	s.tones = {{1000.0, 1000}, {1000.0, 2000}};
	sim::set_signal(id, s);
	ASSERT_TRUE(sim::advance(id, 1));
	// Changed between two advances, so the jump falls exactly between the first packet and the
	// second.
	s.audioShift = c.shift;
	sim::set_signal(id, s);
	ASSERT_TRUE(sim::advance(id, 2));
	const auto blocks = audio();
	ASSERT_EQ(blocks.size(), 3u);
	EXPECT_EQ(blocks[0].timestamp, 0u);
	EXPECT_EQ((int64_t)blocks[1].timestamp, c.second);
	EXPECT_EQ((int64_t)blocks[2].timestamp, c.third);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SdixAudioWindow,
    ::testing::Values(
	/* pulled back to the expected time; the offset stays for later packets */
	WindowCase{"Ahead12ms", 12000000, kPacket2 + 1, kPacket2 + 1 + (kPacket3 - kPacket2)},
	/* the offset goes, the packet's own time holds */
	WindowCase{"Behind2ms", -2000000, kPacket2 - 2000000, kPacket3 - 2000000},
	WindowCase{"Inside", 5000000, kPacket2 + 5000000, kPacket3 + 5000000}),
    [](const auto &info) { return std::string(info.param.name); });

// Without buffering the packet's own time is ignored. The shift of five seconds would show at once
// if stream time were used.
TEST_F(SdixCapture, UnbufferedAudioTakesTheCoreClock)
{
	vek_source_t *source = capture(card(L"Cap", 1), "", SPEAKERS_STEREO);
	ASSERT_NE(source, nullptr);
	tap(source);
	sim::Signal s;
	s.audioShift = 5000000000LL;
	sim::set_signal(id, s);
	// 800 samples last 16666666 ns. The block is stamped with its arrival less this length, which
	// is about when its first sample was taken.
	const uint64_t duration = 800ULL * 1000000000ULL / 48000;
	// The clock is read on both sides of the advance, so the stamp can be bounded without knowing
	// the exact moment the packet was handled.
	const uint64_t before = os_gettime_ns();
	ASSERT_TRUE(sim::advance(id, 1));
	const uint64_t after = os_gettime_ns();
	const auto blocks = audio();
	ASSERT_EQ(blocks.size(), 1u);
	EXPECT_GE(blocks[0].timestamp, before - duration);
	EXPECT_LE(blocks[0].timestamp, after - duration);
}

// One channel setting, the core layout it runs against, and where each tone must end up.
struct LayoutCase {
	const char *name;
	int setting;
	bool swap;
	int64_t maxChannels;
	enum speaker_layout core;
	// The channel count the card's input must be opened with. It can exceed the layout: 2.1 opens
	// eight and keeps three.
	uint32_t enabled;
	// The wire channel expected in each core channel, in core order. {0, 1, 3, 2, 4} means the
	// third and fourth have changed places.
	std::vector<int> channels;
};

class SdixLayouts : public SdixCapture, public ::testing::WithParamInterface<LayoutCase>
{
};

TEST_P(SdixLayouts, ToneLandsInItsChannel)
{
	const LayoutCase &c = GetParam();
	sim::Device d = card(L"Cap", 1);
	d.maxChannels = c.maxChannels;
	const std::string settings = "\"channel_format\": " + std::to_string(c.setting) +
				     ", \"swap\": " + (c.swap ? "true" : "false");
	vek_source_t *source = capture(d, settings, c.core);
	ASSERT_NE(source, nullptr);
	tap(source);
	sim::set_signal(id, eight_tones());
	EXPECT_EQ(sim::input_state(id).channels, c.enabled);
	ASSERT_TRUE(sim::advance(id, 1));
	const auto blocks = audio();
	ASSERT_EQ(blocks.size(), 1u);
	EXPECT_EQ(wire_channels(blocks[0]), c.channels);
}

// In each row the core layout has as many channels as the expected list, so the tones can be read
// back one to one. A new row should keep to that.
INSTANTIATE_TEST_SUITE_P(
    Table, SdixLayouts,
    ::testing::Values(
	LayoutCase{"Stereo", 2, false, 8, SPEAKERS_STEREO, 2, {0, 1}},
	LayoutCase{"SevenIsFivePointOne", 7, false, 8, SPEAKERS_5POINT1, 8, {0, 1, 2, 3, 4, 5}},
	LayoutCase{"NineIsStereo", 9, false, 8, SPEAKERS_STEREO, 2, {0, 1}},
	LayoutCase{
	    "SevenPointOnePassed", 8, false, 8, SPEAKERS_7POINT1, 8, {0, 1, 2, 3, 4, 5, 6, 7}},
	LayoutCase{
	    "SevenPointOneSwapped", 8, true, 8, SPEAKERS_7POINT1, 8, {0, 1, 3, 2, 4, 5, 6, 7}},
	LayoutCase{"TwoPointOne", 3, false, 8, SPEAKERS_2POINT1, 8, {0, 1, 2}},
	LayoutCase{"FourPointZero", 4, false, 8, SPEAKERS_4POINT0, 8, {0, 1, 2, 3}},
	LayoutCase{"FourPointOneSwapped", 5, true, 8, SPEAKERS_4POINT1, 8, {0, 1, 3, 2, 4}},
	LayoutCase{"FivePointOne", 6, false, 8, SPEAKERS_5POINT1, 8, {0, 1, 2, 3, 4, 5}},
	/* Eight channels captured for 5.1 on a card reporting two: repacked
	 * all the same, so each tone stays in its own channel. */
	LayoutCase{
	    "FivePointOneOnASmallCard", 6, false, 2, SPEAKERS_5POINT1, 8, {0, 1, 2, 3, 4, 5}}),
    [](const auto &info) { return std::string(info.param.name); });

/* ---- captions ---- */

std::vector<uint8_t> cdp(bool timeCode, bool service, uint8_t count, size_t triplets)
{
	// The flag byte tells the reader which sections to expect: 0x80 when a time code follows, 0x02
	// when the caption service is active.
	std::vector<uint8_t> p = {
	    0x96, 0x69, 0x00, 0x4f, (uint8_t)((timeCode ? 0x80 : 0) | (service ? 0x02 : 0)),
	    0x12, 0x34};
	// These five bytes move the caption section from offset 7 to offset 12, so a reader with a
	// fixed offset fails the WithTimeCode row.
	if (timeCode)
		p.insert(p.end(), {0x71, 0xaa, 0xbb, 0xcc, 0xdd});
	// `count` is what the packet claims and may differ from `triplets`, what it holds. Only the
	// low five bits are free beside 0xe0, so it must stay below 32.
	p.insert(p.end(), {0x72, (uint8_t)(0xe0 | count)});
	// Each triplet differs from the others, so one that is lost, repeated or out of order shows up
	// in the comparison.
	for (size_t i = 0; i < triplets; i++)
		p.insert(p.end(),
			 {(uint8_t)(0xfc | (i & 1)), (uint8_t)(0x10 + i), (uint8_t)(0x20 + i)});
	return p;
}

struct CaptionCase {
	const char *name;
	std::vector<uint8_t> packet;
	uint8_t did;
	size_t triplets; /* 0: no caption */
};

class SdixCaptions : public SdixCapture, public ::testing::WithParamInterface<CaptionCase>
{
};

// The caption data must arrive without the packet's header, once per frame. The second caption is
// the one compared, because its time, equal to the second frame's, is not zero.
TEST_P(SdixCaptions, FirstPacketOfTheFrame)
{
	const CaptionCase &c = GetParam();
	vek_source_t *source = capture(card(L"Cap", 1));
	ASSERT_NE(source, nullptr);
	listen_captions(source);
	sim::Signal s;
	s.ancillary = c.packet;
	s.did = c.did;
	sim::set_signal(id, s);
	ASSERT_TRUE(sim::advance(id, 2));
	const auto got = captions();
	if (c.triplets == 0) {
		EXPECT_TRUE(got.empty());
		return;
	}
	ASSERT_EQ(got.size(), 2u);
	std::vector<uint8_t> want;
	for (size_t i = 0; i < c.triplets; i++)
		want.insert(want.end(),
			    {(uint8_t)(0xfc | (i & 1)), (uint8_t)(0x10 + i), (uint8_t)(0x20 + i)});
	EXPECT_EQ(got[1], want);
	EXPECT_EQ(captions_meta()[1].timestamp, 16683333u);
}

// CountBeyondPacket claims nine triplets and holds two; only those two may come out. OtherPacket
// has valid contents under another `did` and must give nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, SdixCaptions,
    ::testing::Values(CaptionCase{"Plain", cdp(false, true, 2, 2), 0x61, 2},
		      CaptionCase{"WithTimeCode", cdp(true, true, 3, 3), 0x61, 3},
		      CaptionCase{"ServiceInactive", cdp(false, false, 2, 2), 0x61, 0},
		      CaptionCase{"CountBeyondPacket", cdp(false, true, 9, 2), 0x61, 2},
		      CaptionCase{"OtherPacket", cdp(false, true, 2, 2), 0x45, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// A mode of width 0 yields no picture, but the audio of both frames still comes through.
TEST_F(SdixCapture, ZeroSizedFrameIsNotPassedOn)
{
	sim::Device d = card(L"Cap", 1);
	d.inputModes = {small_mode(L"Empty", bmdModeHD1080p5994, 0, 36)};
	vek_source_t *source = capture(d);
	ASSERT_NE(source, nullptr);
	tap(source);
	ASSERT_TRUE(sim::advance(id, 2));
	EXPECT_TRUE(frames(source).empty());
	EXPECT_EQ(audio().size(), 2u);
}

/* ---- start failures ---- */

struct StartCase {
	const char *name;
	const char *call;
	int level;
	const char *line;
	// Whether capture goes on despite the failure. Refused video, callback or streams end it;
	// refused audio or configuration does not.
	bool captures;
};

class SdixStart : public SdixCapture, public ::testing::WithParamInterface<StartCase>
{
};

// The failure and the log collector are set up before `capture()`, because the calls under test
// are made while the source is being created.
TEST_P(SdixStart, FailureTextAndEffect)
{
	const StartCase &c = GetParam();
	sim::fail(c.call);
	LogLines log;
	sim::Device d = card(L"Cap", 1);
	// Both connections are given so that the port calls are made at all; the values 2 and 4 come
	// back in the expected messages.
	vek_source_t *source = capture(d, "\"video_connection\": 2, \"audio_connection\": 4");
	// The source is created even when the card cannot start. The failure shows only in the log and
	// in the input's state.
	ASSERT_NE(source, nullptr);
	EXPECT_TRUE(log.has(c.level, c.line)) << c.line;
	const sim::InputState state = sim::input_state(id);
	EXPECT_EQ(state.streaming, c.captures);
	// A failed start must undo the steps that had succeeded. When StartStreams is refused, for
	// instance, video input and callback are checked to be gone again.
	if (!c.captures) {
		EXPECT_FALSE(state.videoEnabled);
		EXPECT_FALSE(state.callback);
		return;
	}
	tap(source);
	ASSERT_TRUE(sim::advance(id, 1));
	EXPECT_EQ(frames(source).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SdixStart,
    ::testing::Values(
	StartCase{"VideoRefused", "EnableVideoInput", LOG_ERROR,
		  "sdix: Failed to enable video input", false},
	StartCase{"CallbackRefused", "SetCallback", LOG_ERROR, "sdix: Failed to set callback",
		  false},
	StartCase{"StreamsRefused", "StartStreams", LOG_ERROR, "sdix: Failed to start streams",
		  false},
	StartCase{"AudioRefused", "EnableAudioInput", LOG_WARNING,
		  "sdix: Failed to enable audio input; continuing...", true},
	StartCase{"NoConfiguration", "QueryInterface:IDeckLinkConfiguration", LOG_ERROR,
		  "sdix: Could not obtain the IDeckLinkConfiguration interface: 80004005\n", true},
	StartCase{"VideoPortRefused", "SetInt:vicn", LOG_ERROR,
		  "sdix: Couldn't set input video port to 2\n\n", true},
	StartCase{"AudioPortRefused", "SetInt:aicn", LOG_ERROR,
		  "sdix: Couldn't set input audio port to 4\n\n", true}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
