/* Configurations routed onto simulated cards: the crosspoints, SDI and
 * framestore bits the card ends with, and the preset logged. */

#include "ntv_test.hpp"

#include <ntv-routing.hpp>

using namespace ntv_test;

namespace
{

using Xpts = std::map<NTV2InputCrosspointID, NTV2OutputCrosspointID>;

/* One card of `id`, index 0, as the routing sees it. */
class NtvRouting : public ::testing::Test
{
      protected:
	// The simulated cards are shared state outside the fixture, so each test starts by emptying
	// it. Otherwise index 0 could be a card left by an earlier test.
	void SetUp() override { sim::reset(); }
	void TearDown() override
	{
		// The card object has to go first, while the simulated device it opened still exists.
		card_.reset();
		sim::reset();
	}
	// Adds one simulated card and opens it. Meant for a single call per test: the object opens
	// index 0, which is the first card added, and a second call would destroy the object behind
	// the pointer returned earlier. The fixture owns the card, so callers must not delete it.
	CNTV2Card *plug(NTV2DeviceID id, bool bidirectional = false, UWord hdmiVersion = 1)
	{
		sim::Card c = card(id, "card", "1");
		c.caps.bidirectionalSDI = bidirectional;
		c.caps.hdmiVersion = hdmiVersion;
		handle = sim::add_card(c);
		// Opened after add_card, because index 0 does not exist before that.
		card_ = std::make_unique<CNTV2Card>(0);
		return card_.get();
	}
	// Names the card to the sim functions, which read its registers directly and not through the
	// CNTV2Card under test. PlayoutAudio adds its own card and sets this itself.
	int handle = 0;

      private:
	std::unique_ptr<CNTV2Card> card_;
};

} // namespace

TEST_F(NtvRouting, SdiCapture3Ga)
{
	CNTV2Card *c = plug(DEVICE_ID_KONA4, true);
	// Puts SDI 2 into transmit first, so the check that it is receiving proves that the routing
	// cleared the bit and did not merely find it clear.
	c->SetSDITransmitEnable(NTV2_CHANNEL2, true);
	ntv::CaptureConfig config;
	config.deviceID = DEVICE_ID_KONA4;
	config.ioSelection = SDI2;
	config.videoFormat = NTV2_FORMAT_1080p_5994_A;
	config.pixelFormat = NTV2_FBF_8BIT_YCBCR;
	config.sdiTransport = SDITransport::SDI3Ga;
	LogLines log;
	ntv::CrosspointConnections connections;
	ASSERT_TRUE(ntv::Routing::ConfigureSourceRoute(config, NTV2_MODE_CAPTURE, c, connections));

	// SDI 2 lands on framestore 2, not 1: the route's channel placeholders have been shifted to
	// the selected connector.
	const Xpts expected = {{NTV2_XptFrameBuffer2Input, NTV2_XptSDIIn2}};
	EXPECT_EQ(connections, expected);
	EXPECT_EQ(sim::crosspoints(handle), expected);
	EXPECT_FALSE(bit(sim::reg(handle, kRegSDITransmitControl), 1)) << "receiving";
	// Register runs are indexed from zero, so + 1 is SDI 2, and the same offset selects framestore
	// 2 below.
	const ULWord sdi = sim::reg(handle, kRegSDIOut1Control + 1);
	EXPECT_TRUE(bit(sdi, 24)) << "3G";
	// The other link-mode bits have to be off along with 3G being on. Later tests read 17 as 12G,
	// 22 as RGB level A and 23 as level A to B.
	for (int b : {16, 17, 22, 23, 25})
		EXPECT_FALSE(bit(sdi, b)) << b;
	const ULWord store = sim::reg(handle, kRegCh1Control + 1);
	EXPECT_TRUE(bit(store, 0)) << "capture";
	for (int b : {7, 8, 9, 24, 25, 26})
		EXPECT_FALSE(bit(store, b)) << b;
	// 24 is 1080p59.94 level A, the format set in the configuration.
	EXPECT_EQ(sim::reg(handle, kRegCh1VideoFormat + 1), 24u);
	EXPECT_EQ(sim::reg(handle, kRegCh1PixelFormat + 1), (ULWord)NTV2_FBF_8BIT_YCBCR);
	EXPECT_EQ(sim::reg(handle, kRegCh1Control), 0u) << "channel 1 untouched";
	EXPECT_EQ(log.count(LOG_INFO, "[ NTV Crosspoint Routing Preset ]\n"
				      "Preset: HD_1080p_ST425_3Ga_YCbCr_Capture\n"
				      "VPID Standard: 0x89\nMode: NTV2_MODE_CAPTURE\n"
				      "Channels: 1\nFramestores: 1"),
		  1u);

	/* The VPID the wire carried takes over when the format is detected. */
	config.autoDetect = true;
	// The standard is the top byte, 0x8C. It wins over sdiTransport, which still says SDI3Ga, and
	// selects the 3Gb preset with two framestores. Without autoDetect the standard came out as
	// 0x89 from the configuration alone.
	config.vpids = {ntv::VpidRecord(0x8C000000, 0)};
	// Emptied so that the second route does not build on the connections of the first.
	connections.clear();
	ASSERT_TRUE(ntv::Routing::ConfigureSourceRoute(config, NTV2_MODE_CAPTURE, c, connections));
	EXPECT_EQ(log.count(LOG_INFO, "[ NTV Crosspoint Routing Preset ]\n"
				      "Preset: HD_1080p_ST425_3Gb_YCbCr_Capture\n"
				      "VPID Standard: 0x8c\nMode: NTV2_MODE_CAPTURE\n"
				      "Channels: 1\nFramestores: 2"),
		  1u);
}

TEST_F(NtvRouting, HdmiRgbCapture)
{
	CNTV2Card *c = plug(DEVICE_ID_KONA4, false, 2);
	// Set to a nonzero mode beforehand so that the check for 0 in the low two bits shows a real
	// change.
	c->SetHDMIRasterizerMode(1);
	ntv::CaptureConfig config;
	config.deviceID = DEVICE_ID_KONA4;
	config.ioSelection = HDMI1;
	config.videoFormat = NTV2_FORMAT_1080p_5994_A;
	config.pixelFormat = NTV2_FBF_24BIT_BGR;
	ntv::CrosspointConnections connections;
	ASSERT_TRUE(ntv::Routing::ConfigureSourceRoute(config, NTV2_MODE_CAPTURE, c, connections));
	EXPECT_EQ(sim::crosspoints(handle), (Xpts{{NTV2_XptFrameBuffer1Input, NTV2_XptHDMIIn1}}));
	EXPECT_EQ(sim::reg(handle, kRegRasterizerControl) & 3, 0u);
	EXPECT_EQ(sim::reg(handle, kRegCh1PixelFormat), (ULWord)NTV2_FBF_24BIT_BGR);
	EXPECT_TRUE(bit(sim::reg(handle, kRegCh1Control), 0));

	/* SD over HDMI has no wire format, so no preset. */
	LogLines log;
	// Format 32 is 525i59.94, an SD raster. The rest of the configuration stays as it was when it
	// routed, so the format alone causes the refusal.
	config.videoFormat = 32;
	// A snapshot of the write log. An unchanged length after the refused call shows that the
	// preset is looked up before any register is touched.
	const std::vector<sim::Write> before = sim::writes(handle);
	connections.clear();
	EXPECT_FALSE(ntv::Routing::ConfigureSourceRoute(config, NTV2_MODE_CAPTURE, c, connections));
	EXPECT_EQ(log.count(LOG_WARNING, "No SDI capture routing preset found!"), 1u);
	EXPECT_EQ(sim::writes(handle).size(), before.size());
	EXPECT_TRUE(connections.empty());
}

TEST_F(NtvRouting, TTapProRgbPlayout)
{
	CNTV2Card *c = plug(DEVICE_ID_TTAP_PRO);
	// The configuration takes the device id in its constructor, but the selection and the
	// destination are separate fields and have to be set to match.
	ntv::PlayoutConfig config(DEVICE_ID_TTAP_PRO);
	config.ioSelection = HDMIMonitorOut;
	config.outputDestination = NTV2_OUTPUTDESTINATION_HDMI;
	config.videoFormat = NTV2_FORMAT_1080p_5994_A;
	config.pixelFormat = NTV2_FBF_24BIT_BGR;
	LogLines log;
	ntv::CrosspointConnections connections;
	ASSERT_TRUE(ntv::Routing::ConfigureOutputRoute(config, NTV2_MODE_DISPLAY, c, connections));
	// One RGB framestore output feeds two paths: straight to HDMI, and through the dual-link
	// converter, whose two streams occupy both datastreams of SDI out 1.
	const Xpts expected = {{NTV2_XptDualLinkOut1Input, NTV2_XptFrameBuffer1RGB},
			       {NTV2_XptSDIOut1Input, NTV2_XptDuallinkOut1},
			       {NTV2_XptSDIOut1InputDS2, NTV2_XptDuallinkOut1DS2},
			       {NTV2_XptHDMIOutInput, NTV2_XptFrameBuffer1RGB}};
	EXPECT_EQ(sim::crosspoints(handle), expected);
	EXPECT_TRUE(bit(sim::reg(handle, kRegSDIOut1Control), 22)) << "RGB level A";
	EXPECT_FALSE(bit(sim::reg(handle, kRegCh1Control), 0)) << "display";
	// The HDMI preset is logged without a "VPID Standard" line, unlike the SDI presets above.
	EXPECT_EQ(log.count(LOG_INFO, "[ NTV Crosspoint Routing Preset ]\n"
				      "Preset: HDMI_RGB_HFR_RGB_Display (TTap Pro)\n"
				      "Mode: NTV2_MODE_DISPLAY\nChannels: 1\nFramestores: 1"),
		  1u);
	EXPECT_EQ(log.count(LOG_INFO, "\nCompatible Device IDs: \n - card\n"), 1u);
}

TEST_F(NtvRouting, Kona5TwelveGVerbatim)
{
	CNTV2Card *c = plug(DEVICE_ID_KONA5, true);
	ntv::PlayoutConfig config(DEVICE_ID_KONA5);
	config.ioSelection = SDI3;
	config.outputDestination = NTV2_OUTPUTDESTINATION_SDI3;
	// 206 is UHDp59.94.
	config.videoFormat = 206;
	config.pixelFormat = NTV2_FBF_8BIT_YCBCR;
	config.sdiTransport = SDITransport::SDI12G;
	ntv::CrosspointConnections connections;
	ASSERT_TRUE(ntv::Routing::ConfigureOutputRoute(config, NTV2_MODE_DISPLAY, c, connections));
	/* Framestores 3 and 4 to SDI 1-4, whatever the output's connector. */
	const Xpts expected = {{NTV2_Xpt425Mux3AInput, NTV2_XptFrameBuffer3YUV},
			       {NTV2_Xpt425Mux3BInput, NTV2_XptFrameBuffer3_DS2YUV},
			       {NTV2_Xpt425Mux4AInput, NTV2_XptFrameBuffer4YUV},
			       {NTV2_Xpt425Mux4BInput, NTV2_XptFrameBuffer4_DS2YUV},
			       {NTV2_XptSDIOut1Input, NTV2_Xpt425Mux3AYUV},
			       {NTV2_XptSDIOut2Input, NTV2_Xpt425Mux3BYUV},
			       {NTV2_XptSDIOut3Input, NTV2_Xpt425Mux4AYUV},
			       {NTV2_XptSDIOut4Input, NTV2_Xpt425Mux4BYUV}};
	// Compares the complete map, so an extra connection fails as surely as a missing one.
	EXPECT_EQ(sim::crosspoints(handle), expected);
	// The route draws on framestores 3 and 4 alone, yet the SDI and framestore settings have to be
	// applied to all four channels.
	for (ULWord ch = 0; ch < 4; ch++) {
		const ULWord sdi = sim::reg(handle, kRegSDIOut1Control + ch);
		EXPECT_TRUE(bit(sdi, 17)) << "12G " << ch;
		EXPECT_TRUE(bit(sdi, 23)) << "level A to B " << ch;
		EXPECT_FALSE(bit(sdi, 16) || bit(sdi, 24) || bit(sdi, 25)) << ch;
		EXPECT_TRUE(bit(sim::reg(handle, kRegSDITransmitControl), ch)) << "transmitting";
		const ULWord store = sim::reg(handle, kRegCh1Control + ch);
		EXPECT_TRUE(bit(store, 25)) << "two-sample interleave " << ch;
		EXPECT_FALSE(bit(store, 0) || bit(store, 7) || bit(store, 24)) << ch;
		EXPECT_EQ(sim::reg(handle, kRegCh1VideoFormat + ch), 206u);
	}
	// The next control register in the run is still 0, so the setup stops after four channels.
	EXPECT_EQ(sim::reg(handle, kRegCh1Control + 4), 0u);
}

// Walks through the refusals in the order the checks apply, with one log shared by them all. The
// counts are therefore totals so far, and the final checks cover every call at once.
TEST_F(NtvRouting, Refusals)
{
	LogLines log;
	ntv::CrosspointConnections connections;
	ntv::PlayoutConfig playout(DEVICE_ID_KONA4);
	// Made before a card is plugged in: a null card has to be refused and not dereferenced.
	EXPECT_FALSE(
	    ntv::Routing::ConfigureOutputRoute(playout, NTV2_MODE_DISPLAY, nullptr, connections));
	CNTV2Card *c = plug(DEVICE_ID_KONA4);
	// An input selection has no output destination, so this stops earlier than the analog case,
	// which has one but is of an unsupported kind.
	playout.ioSelection = HDMIMonitorIn;
	EXPECT_FALSE(
	    ntv::Routing::ConfigureOutputRoute(playout, NTV2_MODE_DISPLAY, c, connections));
	EXPECT_EQ(log.count(LOG_DEBUG, "No Output Destinations specified to configure routing!"),
		  1u);
	playout.ioSelection = AnalogOut;
	EXPECT_FALSE(
	    ntv::Routing::ConfigureOutputRoute(playout, NTV2_MODE_DISPLAY, c, connections));
	ntv::CaptureConfig capture;
	capture.deviceID = DEVICE_ID_KONA4;
	capture.ioSelection = AnalogIn;
	EXPECT_FALSE(
	    ntv::Routing::ConfigureSourceRoute(capture, NTV2_MODE_CAPTURE, c, connections));
	// Two, because AnalogOut and AnalogIn each log the same warning, one through the output route
	// and one through the source route.
	EXPECT_EQ(log.count(LOG_WARNING, "Unsupported connection kind. SDI and HDMI only!"), 2u);
	playout.ioSelection = SDI1;
	playout.outputDestination = NTV2_OUTPUTDESTINATION_SDI1;
	// 350 is an 8K raster, for which no preset matches although the connector itself is valid.
	playout.videoFormat = 350;
	playout.pixelFormat = NTV2_FBF_8BIT_YCBCR;
	EXPECT_FALSE(
	    ntv::Routing::ConfigureOutputRoute(playout, NTV2_MODE_DISPLAY, c, connections));
	EXPECT_EQ(log.count(LOG_WARNING, "No HDMI output routing preset found!"), 1u);
	EXPECT_TRUE(sim::crosspoints(handle).empty());
	EXPECT_TRUE(connections.empty());
}

TEST_F(NtvRouting, CaptureAudio)
{
	CNTV2Card *c = plug(DEVICE_ID_KONA4);
	// Loop-back is switched on for both systems, so that the check in the loop sees it being
	// cleared, including on the system that the capture does not use.
	for (ULWord a = 0; a < 2; a++)
		c->SetAudioLoopBack(NTV2_AUDIO_LOOPBACK_ON, (NTV2AudioSystem)a);
	// Holds the input of system 2 in reset, so that "input running" in the first case proves a
	// release.
	c->SetAudioInputReset(NTV2_AUDIOSYSTEM_2, true);
	const struct {
		IOSelection io;
		ULWord system, select;
	} cases[] = {
	    {SDI2, 1, 0x10000320},  /* embedded, input 2 */
	    {HDMI1, 0, 0x03100000}, /* HDMI */
	    {HDMI2, 1, 0x13110000}, /* HDMI, input 2 */
	};
	// The cases share one card, so state carries over. Stopping SDI 2 leaves system 2 in reset
	// again, and the HDMI 2 case has to release it once more.
	for (const auto &k : cases) {
		ntv::CaptureConfig config;
		config.deviceID = DEVICE_ID_KONA4;
		config.ioSelection = k.io;
		config.audioSampleRate = 48000;
		ntv::Routing::StartSourceAudio(config, c);
		EXPECT_EQ(sim::reg(handle, kRegAud1SourceSelect + k.system), k.select)
		    << ntv::IOSelectionName(k.io);
		const ULWord control = sim::reg(handle, kRegAud1Control + k.system);
		EXPECT_TRUE(bit(control, 0)) << "capturing";
		EXPECT_FALSE(bit(control, 8)) << "input running";
		EXPECT_TRUE(bit(control, 16)) << "eight channels";
		EXPECT_TRUE(bit(control, 31)) << "big buffer";
		EXPECT_EQ((control >> 12) & 3, 0u) << "48 kHz";
		for (ULWord a = 0; a < 2; a++)
			EXPECT_FALSE(bit(sim::reg(handle, kRegAud1Control + a), 3)) << "loop-back";

		// Stopping undoes two things: the capture bit goes off and the input goes back into reset.
		ntv::Routing::StopSourceAudio(config, c);
		EXPECT_FALSE(bit(sim::reg(handle, kRegAud1Control + k.system), 0));
		EXPECT_TRUE(bit(sim::reg(handle, kRegAud1Control + k.system), 8));
	}
}

TEST_F(NtvRouting, PlayoutAudio)
{
	// Built by hand because plug has no parameters for the audio and monitor capabilities, which
	// decide the registers written here.
	sim::Card kona5 = card(DEVICE_ID_KONA5, "kona5", "1");
	kona5.caps.hdmiAudio = true;
	kona5.caps.hdmiAudioRegisters = true;
	kona5.caps.sdiMonitor = true;
	handle = sim::add_card(kona5);
	CNTV2Card c(0);
	// Loop-back and a delay of 77 stand in for settings left by an earlier user of audio system 3.
	// Both have to be gone afterwards.
	c.SetAudioLoopBack(NTV2_AUDIO_LOOPBACK_ON, NTV2_AUDIOSYSTEM_3);
	c.SetAudioOutputDelay(NTV2_AUDIOSYSTEM_3, 77);

	ntv::PlayoutConfig config(DEVICE_ID_KONA5);
	config.ioSelection = SDI3;
	config.outputDestination = NTV2_OUTPUTDESTINATION_SDI3;
	config.audioSampleRate = 96000;
	ntv::Routing::ConfigureOutputAudio(config, &c);

	// Audio system 3 is index 2, following SDI 3.
	const ULWord control = sim::reg(handle, kRegAud1Control + 2);
	EXPECT_TRUE(bit(control, 16)) << "eight channels";
	EXPECT_EQ((control >> 12) & 3, 1u) << "96 kHz";
	EXPECT_TRUE(bit(control, 31)) << "big buffer";
	EXPECT_FALSE(bit(control, 3)) << "loop-back";
	EXPECT_TRUE(bit(control, 9)) << "output held until the playout thread starts it";
	EXPECT_EQ(sim::reg(handle, kRegAud1Delay + 2), 0u);
	/* Audio system 3 on SDI 3, on SDI 1 (this model) and the monitor output. */
	for (ULWord out : {0u, 2u, 4u})
		EXPECT_EQ(sim::reg(handle, kRegSDIOut1Control + out) & 0xFF, 0x22u) << out;
	// SDI 2 is not one of the destinations, so its audio bits stay at 0.
	EXPECT_EQ(sim::reg(handle, kRegSDIOut1Control + 1) & 0xFF, 0u);
	EXPECT_EQ(sim::reg(handle, kRegAudioOutputSourceMap), 0x102222u);
	EXPECT_EQ(sim::reg(handle, kRegHDMIOutControl), 0x20001001u);
	EXPECT_EQ(sim::reg(handle, kRegHDMIAudioControl), 2u);
	EXPECT_EQ(sim::reg(handle, kRegHDMIAudioMask1), 0xffffu);
	EXPECT_EQ(sim::reg(handle, kRegHDMIAudioMask2), 0xffffu);
}
