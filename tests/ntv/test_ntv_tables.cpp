/* The shared vocabulary and the configuration records, against the rows of
 * their definitions written out here by hand. */

#include "ntv_test.hpp"

#include <ntv-config.hpp>

using namespace ntv_test;

namespace
{

/* The card models the tables consult, with their capability records. */
class NtvTables : public ::testing::Test
{
      protected:
	// Plugs in the four models that the table functions ask about. The records differ on purpose:
	// io4k lists the same inputs as kona4 and yet has to answer differently for HDMI 1, and kona5
	// alone is marked for 12G routing.
	void SetUp() override
	{
		sim::reset();
		sim::Card kona4 = card(DEVICE_ID_KONA4, "kona4", "1");
		kona4.caps.frameStores = 4;
		kona4.caps.inputSources = {NTV2_INPUTSOURCE_SDI1, NTV2_INPUTSOURCE_SDI2,
					   NTV2_INPUTSOURCE_SDI3, NTV2_INPUTSOURCE_SDI4,
					   NTV2_INPUTSOURCE_HDMI1};
		sim::add_card(kona4);
		sim::Card kona5 = card(DEVICE_ID_KONA5, "kona5", "2");
		kona5.caps.routing12G = true;
		sim::add_card(kona5);
		sim::Card io4k = card(DEVICE_ID_IO4K, "io4k", "3");
		io4k.caps.inputSources = kona4.caps.inputSources;
		sim::add_card(io4k);
		sim::Card hdmi = card(DEVICE_ID_KONAHDMI, "konahdmi", "4");
		hdmi.caps.inputSources = {NTV2_INPUTSOURCE_HDMI1, NTV2_INPUTSOURCE_HDMI2};
		sim::add_card(hdmi);
	}
	void TearDown() override { sim::reset(); }
};

// Turns a connector number from 1 to 8 into its destination, relying on the SDI destinations being
// consecutive in the enum. out(3) is SDI1 + 2.
NTV2OutputDestination out(int n)
{
	return (NTV2OutputDestination)(NTV2_OUTPUTDESTINATION_SDI1 + n - 1);
}

// The input counterpart of out, with the same reliance on consecutive values and no range check.
NTV2InputSource in(int n)
{
	return (NTV2InputSource)(NTV2_INPUTSOURCE_SDI1 + n - 1);
}

} // namespace

TEST(NtvSelections, NamesSourcesAndDestinations)
{
	// The row position is the IOSelection value, so rows have to stay in enum order. Inserting one
	// in the middle shifts the names, the sources and the two range checks below.
	const struct {
		const char *name;
		std::vector<NTV2InputSource> inputs;
		std::vector<NTV2OutputDestination> outputs;
	} rows[] = {
	    {"SDI 1", {in(1)}, {out(1)}},
	    {"SDI 2", {in(2)}, {out(2)}},
	    {"SDI 3", {in(3)}, {out(3)}},
	    {"SDI 4", {in(4)}, {out(4)}},
	    {"SDI 5", {in(5)}, {out(5)}},
	    {"SDI 6", {in(6)}, {out(6)}},
	    {"SDI 7", {in(7)}, {out(7)}},
	    {"SDI 8", {in(8)}, {out(8)}},
	    {"SDI 1 & 2", {in(1), in(2)}, {out(1), out(2)}},
	    {"SDI 3 & 4", {in(3), in(4)}, {out(3), out(4)}},
	    {"SDI 5 & 6", {in(5), in(6)}, {out(5), out(6)}},
	    {"SDI 7 & 8", {in(7), in(8)}, {out(7), out(8)}},
	    {"SDI 1-4", {in(1), in(2), in(3), in(4)}, {out(1), out(2), out(3), out(4)}},
	    {"SDI 5-8", {in(5), in(6), in(7), in(8)}, {out(5), out(6), out(7), out(8)}},
	    {"HDMI 1", {NTV2_INPUTSOURCE_HDMI1}, {}},
	    {"HDMI 2", {NTV2_INPUTSOURCE_HDMI2}, {}},
	    {"HDMI 3", {NTV2_INPUTSOURCE_HDMI3}, {}},
	    {"HDMI 4", {NTV2_INPUTSOURCE_HDMI4}, {}},
	    {"HDMI IN", {NTV2_INPUTSOURCE_HDMI1}, {}},
	    {"HDMI OUT", {}, {NTV2_OUTPUTDESTINATION_HDMI}},
	    {"ANALOG IN", {NTV2_INPUTSOURCE_ANALOG1}, {}},
	    {"ANALOG OUT", {}, {NTV2_OUTPUTDESTINATION_ANALOG}},
	    {"Invalid", {}, {}},
	};
	for (uint32_t v = 0; v < std::size(rows); v++) {
		const IOSelection io = (IOSelection)v;
		EXPECT_EQ(ntv::IOSelectionName(io), rows[v].name) << v;
		EXPECT_EQ(ntv::InputSourcesOf(io), rows[v].inputs) << v;
		EXPECT_EQ(ntv::OutputDestinationsOf(io), rows[v].outputs) << v;
		// Values 0 to 13 are the SDI selections: eight single connectors, four pairs and two
		// quads.
		EXPECT_EQ(ntv::IsSDISelection(io), v <= 13) << v;
		// 14 to 19 covers the four HDMI inputs plus "HDMI IN" and "HDMI OUT". The analog
		// selections at 20 and 21 belong to neither kind.
		EXPECT_EQ(ntv::IsHDMISelection(io), v >= 14 && v <= 19) << v;
	}
	// 23 is one past Invalid. A value outside the enum gives an empty name, whereas Invalid itself
	// has a printable one.
	EXPECT_EQ(ntv::IOSelectionName((IOSelection)23), "");
	EXPECT_TRUE(ntv::InputSourcesOf((IOSelection)23).empty());
}

TEST(NtvFormats, KindsPixelsAndLevels)
{
	// Picked at the edges of the number ranges, to catch a bound that is off by one: 30 is still
	// HD and 31 unknown, 109 is the last UHD4K before HD resumes at 110, and 307 is followed by an
	// unknown 308.
	const struct {
		NTV2VideoFormat format;
		RasterKind kind;
	} kinds[] = {
	    {0, RasterKind::Unknown},   {1, RasterKind::HD},        {30, RasterKind::HD},
	    {31, RasterKind::Unknown},  {32, RasterKind::SD},       {37, RasterKind::SD},
	    {80, RasterKind::UHD4K},    {109, RasterKind::UHD4K},   {110, RasterKind::HD},
	    {121, RasterKind::HD},      {122, RasterKind::Unknown}, {200, RasterKind::UHD4K},
	    {307, RasterKind::UHD4K},   {308, RasterKind::Unknown}, {350, RasterKind::UHD8K},
	    {361, RasterKind::Unknown}, {414, RasterKind::UHD8K},   {415, RasterKind::Unknown}};
	for (const auto &k : kinds) {
		EXPECT_EQ(ntv::RasterKindOf(k.format), k.kind) << k.format;
		// An 8K raster does not count as 4K, so code that branches on IsFourKFormat has to treat
		// 350 and up separately.
		EXPECT_EQ(ntv::IsFourKFormat(k.format), k.kind == RasterKind::UHD4K) << k.format;
	}

	// Several card formats share one result: 2, 3 and 6 are all BGRA. Formats without a
	// counterpart give VIDEO_FORMAT_NONE, which callers have to expect.
	const struct {
		uint32_t pixel;
		enum video_format format;
	} pixels[] = {{1, VIDEO_FORMAT_UYVY}, {2, VIDEO_FORMAT_BGRA},  {3, VIDEO_FORMAT_BGRA},
		      {6, VIDEO_FORMAT_BGRA}, {12, VIDEO_FORMAT_BGR3}, {13, VIDEO_FORMAT_BGR3},
		      {0, VIDEO_FORMAT_NONE}, {4, VIDEO_FORMAT_NONE},  {32, VIDEO_FORMAT_NONE}};
	for (const auto &p : pixels)
		EXPECT_EQ(ntv::PixelToVideoFormat((NTV2FrameBufferFormat)p.pixel), p.format)
		    << p.pixel;

	// The distance between the pairs is not constant: 19 goes to 24, but 120 goes to 111 and 121
	// to 110. Formats that are not level B come back unchanged, level A ones such as 24 included.
	const std::pair<NTV2VideoFormat, NTV2VideoFormat> levels[] = {
	    {18, 23},   {19, 24},   {20, 25}, {117, 115}, {118, 116}, {119, 114},
	    {120, 111}, {121, 110}, {24, 24}, {2, 2},     {0, 0}};
	for (const auto &l : levels)
		EXPECT_EQ(ntv::LevelBToLevelA(l.first), l.second) << l.first;
}

TEST_F(NtvTables, AdjustDetectedFormat)
{
	// The same detected number means different things by selection. Format 19 becomes 1080p59.94a
	// on one connector, stays level B on a pair, and becomes one quadrant of a 4K picture on four.
	// A single SDI connector with format 206 depends on the card: kona4 gives the four-quadrant
	// form, while kona5, with 12G routing, keeps UHDp59.94.
	const struct {
		IOSelection io;
		NTV2VideoFormat detected;
		NTV2DeviceID id;
		const char *expected;
	} cases[] = {
	    {SDI1, 19, DEVICE_ID_KONA4, "1080p59.94a"},
	    {SDI1_2, 19, DEVICE_ID_KONA4, "1080p59.94b"},
	    {SDI1__4, 19, DEVICE_ID_KONA4, "4x1920x1080p59.94"},
	    {SDI1__4, 2, DEVICE_ID_KONA4, "4x1920x1080psf29.97"},
	    {SDI5__8, 206, DEVICE_ID_KONA4, "UHDp59.94"},
	    {HDMI1, 120, DEVICE_ID_KONA4, "2Kp59.94a"},
	    {SDI1, 206, DEVICE_ID_KONA4, "4x1920x1080p59.94"},
	    {SDI1, 203, DEVICE_ID_KONA4, "4x1920x1080p29.97"},
	    {SDI1, 206, DEVICE_ID_KONA5, "UHDp59.94"},
	    {SDI1, 300, DEVICE_ID_KONA4, "UHDp119.88"},
	    {SDI1_2, 206, DEVICE_ID_KONA4, "UHDp59.94"},
	    {SDI1, 2, DEVICE_ID_KONA4, "1080i59.94"},
	};
	// Compares printed names and not numbers, so a failure shows the format in words.
	for (const auto &c : cases)
		EXPECT_EQ(
		    NTV2VideoFormatToString(ntv::AdjustDetectedFormat(c.io, c.detected, c.id)),
		    c.expected)
		    << ntv::IOSelectionName(c.io) << " " << NTV2VideoFormatToString(c.detected);
}

// Has rows for SD, HD and 4K rasters, split by single, dual and other selections, with quad SDI
// apart for 4K. SD gives 0x81 whatever the transport. For YCbCr 1080p59.94, 3G level A gives 0x89
// on one connector but 0x85 on a pair.
TEST(NtvFormats, VPIDStandardForEachBranch)
{
	using T = SDITransport;
	using Q = SDITransport4K;
	const NTV2FrameBufferFormat yuv = NTV2_FBF_8BIT_YCBCR, rgb = NTV2_FBF_24BIT_BGR;
	/* 4 720p59.94, 24 1080p59.94a, 2 1080i59.94, 12 2Kp24, 26 2Kx1080p24,
	 * 32 525i59.94, 203 UHDp29.97, 206 UHDp59.94, 350 UHD2p23.98. */
	const struct {
		IOSelection io;
		NTV2VideoFormat format;
		NTV2FrameBufferFormat pixel;
		T t;
		Q q;
		// 0 means that no standard applies, as for 8K, for an unknown format, or for RGB 4K over a
		// single 3G link. The rows with (Q)2 pass a 4K transport that is neither of the named ones
		// and expect 0 as well.
		uint32_t expected;
	} cases[] = {
	    {SDI1, 32, yuv, T::SingleLink, Q::Squares, 0x81},
	    {SDI1_2, 32, rgb, T::SDI3Gb, Q::TwoSampleInterleave, 0x81},
	    {SDI1, 350, yuv, T::SingleLink, Q::Squares, 0},
	    {SDI1, 0, yuv, T::SingleLink, Q::Squares, 0},
	    /* HD, single SDI. */
	    {SDI1, 4, yuv, T::SDI3Ga, Q::Squares, 0x84},
	    {SDI1, 4, rgb, T::SingleLink, Q::Squares, 0x84},
	    {SDI1, 4, rgb, T::SDI3Ga, Q::Squares, 0x88},
	    {SDI1, 4, rgb, T::SDI3Gb, Q::Squares, 0x8B},
	    {SDI1, 4, rgb, T::HDDualLink, Q::Squares, 0x85},
	    {SDI1, 24, yuv, T::SDI3Ga, Q::Squares, 0x89},
	    {SDI1, 12, rgb, T::SDI3Gb, Q::Squares, 0x8C},
	    {SDI1, 26, yuv, T::SingleLink, Q::Squares, 0x85},
	    {SDI1, 2, yuv, T::SDI3Ga, Q::Squares, 0x85},
	    /* HD, dual SDI. */
	    {SDI1_2, 24, yuv, T::HDDualLink, Q::Squares, 0x87},
	    {SDI1_2, 24, yuv, T::SDI3Ga, Q::Squares, 0x85},
	    {SDI1_2, 4, yuv, T::HDDualLink, Q::Squares, 0x85},
	    {SDI1_2, 4, rgb, T::SDI3Ga, Q::Squares, 0x88},
	    {SDI1_2, 4, rgb, T::SDI3Gb, Q::Squares, 0x8B},
	    {SDI1_2, 4, rgb, T::SingleLink, Q::Squares, 0x85},
	    {SDI1_2, 26, rgb, T::HDDualLink, Q::Squares, 0x87},
	    {SDI1_2, 24, rgb, T::SDI3Ga, Q::Squares, 0x94},
	    {SDI1_2, 12, rgb, T::SDI3Gb, Q::Squares, 0x95},
	    {SDI1_2, 24, rgb, T::SingleLink, Q::Squares, 0x85},
	    {SDI1_2, 2, rgb, T::SDI3Ga, Q::Squares, 0x85},
	    /* HD, other selections. */
	    {SDI1__4, 24, rgb, T::SDI3Ga, Q::Squares, 0x85},
	    {HDMI1, 4, yuv, T::SingleLink, Q::Squares, 0x85},
	    /* 4K, single SDI. */
	    {SDI1, 206, rgb, T::SDI6G, Q::Squares, 0x96},
	    {SDI1, 206, rgb, T::SDI12G, Q::Squares, 0xD1},
	    {SDI1, 206, rgb, T::SDI3Ga, Q::Squares, 0},
	    {SDI1, 206, yuv, T::SDI12G, Q::Squares, 0xCE},
	    {SDI1, 206, yuv, T::SDI6G, Q::Squares, 0xC0},
	    /* 4K, dual SDI. */
	    {SDI1_2, 206, rgb, T::SDI3Ga, Q::TwoSampleInterleave, 0},
	    {SDI1_2, 206, yuv, T::SDI3Ga, Q::Squares, 0x85},
	    {SDI1_2, 203, yuv, T::SDI3Ga, Q::TwoSampleInterleave, 0x96},
	    {SDI1_2, 206, yuv, T::SDI3Ga, Q::TwoSampleInterleave, 0x97},
	    {SDI1_2, 206, yuv, T::SDI3Gb, Q::TwoSampleInterleave, 0x98},
	    {SDI1_2, 206, yuv, T::SDI6G, Q::TwoSampleInterleave, 0x96},
	    {SDI1_2, 206, yuv, T::SDI3Ga, (Q)2, 0},
	    /* 4K, quad SDI. */
	    {SDI1__4, 206, rgb, T::SDI3Ga, Q::Squares, 0x89},
	    {SDI1__4, 206, rgb, T::SDI3Gb, Q::Squares, 0x8A},
	    {SDI1__4, 206, yuv, T::SingleLink, Q::Squares, 0x85},
	    {SDI1__4, 206, rgb, T::SingleLink, Q::Squares, 0},
	    {SDI1__4, 206, rgb, T::SDI3Ga, Q::TwoSampleInterleave, 0},
	    {SDI1__4, 206, yuv, T::SDI3Ga, Q::TwoSampleInterleave, 0x97},
	    {SDI1__4, 206, yuv, T::SDI3Gb, Q::TwoSampleInterleave, 0x98},
	    {SDI1__4, 206, yuv, T::SingleLink, Q::TwoSampleInterleave, 0},
	    {SDI1__4, 206, yuv, T::SDI3Ga, (Q)2, 0},
	    /* 4K, other selections. */
	    {HDMI1, 206, yuv, T::SDI3Ga, Q::Squares, 0},
	};
	// Counts rows so that a failure can be located. The index starts at 0 and skips the comment
	// lines: row 4 is the first of the "HD, single SDI" group.
	for (size_t i = 0; i < std::size(cases); i++) {
		const auto &c = cases[i];
		EXPECT_EQ(ntv::VPIDStandardFor(c.io, c.format, c.pixel, c.t, c.q), c.expected)
		    << "row " << i;
	}
}

TEST_F(NtvTables, SupportsInputSelection)
{
	// A group is supported when its connectors are: SDI1__4 passes on kona4, whose record lists
	// SDI 1 to 4, and SDI5__8 fails. "HDMI IN" and the numbered HDMI inputs exclude each other on
	// two models: io4k takes the former and konahdmi the latter, though both records list HDMI 1.
	const struct {
		NTV2DeviceID id;
		IOSelection io;
		bool expected;
	} cases[] = {
	    {DEVICE_ID_KONA4, SDI1, true},
	    {DEVICE_ID_KONA4, SDI1__4, true},
	    {DEVICE_ID_KONA4, SDI5, false},
	    {DEVICE_ID_KONA4, SDI5__8, false},
	    {DEVICE_ID_KONA4, HDMI1, true},
	    {DEVICE_ID_KONA4, HDMIMonitorIn, true},
	    {DEVICE_ID_IO4K, HDMI1, false},
	    {DEVICE_ID_IO4K, HDMIMonitorIn, true},
	    {DEVICE_ID_KONAHDMI, HDMI2, true},
	    {DEVICE_ID_KONAHDMI, HDMIMonitorIn, false},
	    {DEVICE_ID_KONA4, HDMIMonitorOut, false},
	    {DEVICE_ID_KONA4, AnalogOut, false},
	    {DEVICE_ID_KONA4, Invalid, false},
	};
	for (const auto &c : cases)
		EXPECT_EQ(ntv::SupportsInputSelection(c.id, c.io), c.expected)
		    << NTV2DeviceIDToString(c.id) << " " << ntv::IOSelectionName(c.io);
}

TEST_F(NtvTables, PlayoutChannelsAndFrameStores)
{
	// Channel and framestore are separate answers. For UHD on the HDMI output konahdmi gives
	// channel 2 but framestore 3, and the ttap gives channel 2 with framestore 1. On kona4 the
	// raster decides as well: UHD uses 3, while 1080i uses 4.
	const struct {
		NTV2DeviceID id;
		IOSelection io;
		NTV2VideoFormat format;
		NTV2Channel channel, store;
	} cases[] = {
	    {DEVICE_ID_KONA4, HDMIMonitorOut, 203, NTV2_CHANNEL3, NTV2_CHANNEL3},
	    {DEVICE_ID_KONA4, HDMIMonitorOut, 2, NTV2_CHANNEL4, NTV2_CHANNEL4},
	    {DEVICE_ID_KONAHDMI, HDMIMonitorOut, 203, NTV2_CHANNEL2, NTV2_CHANNEL3},
	    {DEVICE_ID_KONA5_8K, HDMIMonitorOut, 203, NTV2_CHANNEL3, NTV2_CHANNEL4},
	    {DEVICE_ID_KONA4, SDI2, 24, NTV2_CHANNEL2, NTV2_CHANNEL2},
	    {DEVICE_ID_KONA4, SDI3_4, 24, NTV2_CHANNEL3, NTV2_CHANNEL3},
	    {DEVICE_ID_IO4K, SDI5, 24, NTV2_CHANNEL4, NTV2_CHANNEL4},
	    {DEVICE_ID_KONA1, SDI1, 24, NTV2_CHANNEL2, NTV2_CHANNEL2},
	    {DEVICE_ID_KONA1, HDMIMonitorOut, 2, NTV2_CHANNEL2, NTV2_CHANNEL2},
	    {DEVICE_ID_TTAP_PRO, HDMIMonitorOut, 24, NTV2_CHANNEL2, NTV2_CHANNEL1},
	};
	// Two more cards on top of the fixture's four, added before the first PlayoutConfig for them
	// is built.
	sim::Card eightK = card(DEVICE_ID_KONA5_8K, "kona5-8k", "5");
	eightK.caps.frameStores = 4;
	sim::add_card(eightK);
	sim::add_card(card(DEVICE_ID_TTAP_PRO, "ttap", "6"));
	for (const auto &c : cases) {
		ntv::PlayoutConfig p(c.id);
		p.ioSelection = c.io;
		// front() needs at least one destination, so a selection that is input-only must not be
		// added to the cases. A pair such as SDI3_4 contributes its first connector, SDI 3.
		p.outputDestination = ntv::OutputDestinationsOf(c.io).front();
		p.videoFormat = c.format;
		EXPECT_EQ(p.OutputChannel(), c.channel)
		    << NTV2DeviceIDToString(c.id) << " " << ntv::IOSelectionName(c.io);
		// The audio system follows the channel and not the framestore, which matters in the rows
		// where the two differ.
		EXPECT_EQ(p.OutputAudioSystem(), (NTV2AudioSystem)c.channel);
		EXPECT_EQ(p.OutputFrameStore(), c.store)
		    << NTV2DeviceIDToString(c.id) << " " << ntv::IOSelectionName(c.io);
	}
}

TEST(NtvConfig, PlayoutDefaultsAndAudio)
{
	ntv::PlayoutConfig p(DEVICE_ID_KONA4);
	EXPECT_EQ(p.ioSelection, Invalid);
	EXPECT_EQ(p.videoFormat, 0u);
	EXPECT_EQ(p.pixelFormat, NTV2_FBF_INVALID);
	EXPECT_EQ(p.sdiTransport4K, SDITransport4K::TwoSampleInterleave);
	// Eight channels of four bytes each by default. With two channels the same sum gives 8.
	EXPECT_EQ(p.SampleFrameBytes(), 32u);
	EXPECT_EQ(p.SpeakerLayout(), SPEAKERS_7POINT1);
	EXPECT_EQ(p.SampleFormat(), AUDIO_FORMAT_32BIT);
	p.audioChannels = 2;
	EXPECT_EQ(p.SpeakerLayout(), SPEAKERS_STEREO);
	EXPECT_EQ(p.SampleFrameBytes(), 8u);
	// 44100 has no code of its own and falls back to 48 kHz, so the code alone does not show that
	// the requested rate was unsupported.
	for (const auto &[rate, code] :
	     std::vector<std::pair<uint32_t, NTV2AudioRate>>{{48000, NTV2_AUDIO_48K},
							     {96000, NTV2_AUDIO_96K},
							     {192000, NTV2_AUDIO_192K},
							     {44100, NTV2_AUDIO_48K}}) {
		p.audioSampleRate = rate;
		EXPECT_EQ(p.SampleRateCode(), code) << rate;
	}
	p.videoFormat = 24;
	p.pixelFormat = NTV2_FBF_8BIT_YCBCR;
	const NTV2FormatDescriptor d = p.RasterDescriptor();
	EXPECT_EQ(d.GetRasterWidth(), 1920u);
	EXPECT_EQ(d.GetRasterHeight(), 1080u);
	// 1920 pixels at two bytes each for 8-bit YCbCr.
	EXPECT_EQ(d.GetBytesPerRow(), 3840u);
}

TEST_F(NtvTables, CaptureInputsAndDiffers)
{
	ntv::CaptureConfig c;
	EXPECT_EQ(c.deviceID, (NTV2DeviceID)-1);
	EXPECT_EQ(c.FirstInputSource(), NTV2_INPUTSOURCE_INVALID);
	c.ioSelection = HDMIMonitorOut;
	// An output selection has no input source, and the number returned in that case is fixed here.
	EXPECT_EQ(c.FirstInputSource(), 13u);
	c.ioSelection = SDI3_4;
	// A pair is represented by its first connector, and the channel, audio system and framestore
	// follow from it.
	EXPECT_EQ(c.FirstInputSource(), NTV2_INPUTSOURCE_SDI3);
	EXPECT_EQ(c.InputChannel(), NTV2_CHANNEL3);
	EXPECT_EQ(c.InputAudioSystem(), NTV2_AUDIOSYSTEM_3);
	EXPECT_EQ(c.InputFrameStore(), NTV2_CHANNEL3);
	c.deviceID = DEVICE_ID_KONAHDMI;
	c.ioSelection = HDMI2;
	c.videoFormat = 206;
	EXPECT_EQ(c.InputChannel(), NTV2_CHANNEL2);
	// On this model a UHD picture from HDMI 2 goes to framestore 3 while the channel stays 2. Back
	// at 1080p the framestore equals the channel again.
	EXPECT_EQ(c.InputFrameStore(), NTV2_CHANNEL3);
	c.videoFormat = 24;
	EXPECT_EQ(c.InputFrameStore(), NTV2_CHANNEL2);

	const ntv::CaptureConfig base = c;
	// The VPIDs are left out of the comparison on purpose: two configurations that differ in
	// nothing else count as the same.
	ntv::CaptureConfig vpids = base;
	vpids.vpids.push_back(ntv::VpidRecord(0x89C80100, 0));
	EXPECT_FALSE(base.Differs(vpids));
	// One change per compared field, and each value has to differ from the one in base, or the
	// entry tests nothing. A field added to Differs needs an entry here. The lambdas capture
	// nothing, which lets them convert to plain function pointers.
	const std::vector<void (*)(ntv::CaptureConfig &)> changes = {
	    [](ntv::CaptureConfig &x) { x.deviceID = DEVICE_ID_KONA4; },
	    [](ntv::CaptureConfig &x) { x.ioSelection = HDMI1; },
	    [](ntv::CaptureConfig &x) { x.videoFormat = 4; },
	    [](ntv::CaptureConfig &x) { x.pixelFormat = NTV2_FBF_24BIT_BGR; },
	    [](ntv::CaptureConfig &x) { x.autoDetect = true; },
	    [](ntv::CaptureConfig &x) { x.sdiTransport = SDITransport::SDI3Gb; },
	    [](ntv::CaptureConfig &x) { x.sdiTransport4K = SDITransport4K::Squares; },
	    [](ntv::CaptureConfig &x) { x.audioChannels = 2; },
	    [](ntv::CaptureConfig &x) { x.audioSampleSize = 2; },
	    [](ntv::CaptureConfig &x) { x.audioSampleRate = 96000; },
	    [](ntv::CaptureConfig &x) { x.deactivateWhenNotShowing = true; },
	};
	for (size_t i = 0; i < changes.size(); i++) {
		// Starts from base again, so each comparison sees a single changed field. The index in a
		// failure follows the list above: field 5 is sdiTransport.
		ntv::CaptureConfig other = base;
		changes[i](other);
		EXPECT_TRUE(base.Differs(other)) << "field " << i;
	}
}

TEST(NtvConfig, VpidRecordFields)
{
	const ntv::VpidRecord none;
	EXPECT_EQ(none.StandardA(), 0u);
	// An empty record reports sampling 15 and not 0, because 0 is a value that a real VPID can
	// carry, as the 0x85000000 case below shows.
	EXPECT_EQ(none.SamplingA(), 15u);
	EXPECT_EQ(none.SamplingB(), 15u);
	// The standard is the top byte and the sampling comes from the low half of the third:
	// 0x89C80200 gives 0x89 and 2, and 0x8AC80100 gives 0x8A and 1.
	ntv::VpidRecord r(0x89C80200, 0x8AC80100);
	EXPECT_EQ(r.StandardA(), 0x89u);
	EXPECT_EQ(r.SamplingA(), 2u);
	EXPECT_EQ(r.StandardB(), 0x8Au);
	EXPECT_EQ(r.SamplingB(), 1u);
	// Replacing the first VPID has to refresh both values read from it and leave the second VPID
	// alone, as the copy below confirms with 0x8A.
	r.SetVpidA(0x85000000);
	EXPECT_EQ(r.StandardA(), 0x85u);
	EXPECT_EQ(r.SamplingA(), 0u);
	const ntv::VpidRecord copy = r;
	EXPECT_EQ(copy.VpidA(), 0x85000000u);
	EXPECT_EQ(copy.StandardB(), 0x8Au);
}
