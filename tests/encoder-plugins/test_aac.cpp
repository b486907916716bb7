/*
 * Tests the AAC encoder module by encoding known signals, decoding the packets with libavcodec and
 * measuring the tone in the result. encode_second is the common path: it initialises the encoder,
 * attaches a Receiver, steps the audio for about a second and returns the configuration with the
 * packets. Other tests read the module's log to see which formats and bitrates it tried or
 * refused, or query its property sheet. Two tests do without the fixture: one feeds the cookie
 * parser directly, the other starts the core itself with the converter library absent.
 */
#include "plugin_fixture.hpp"

#include "../../plugins/aac-coreaudio/ca-cookie.h"

#include <cstdio>
#include <filesystem>
#include <sys/stat.h>

using core_test::LogCapture;
using output_test::Packet;
using namespace plugin_test;

namespace
{

constexpr double amplitude = 0.5;

// A 1 kHz tone computed from the frame index alone, so it is continuous across ticks; at 48 kHz
// one period is 48 frames.
float sine(uint64_t frame, uint32_t rate)
{
	return static_cast<float>(
	    amplitude * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(frame) / rate));
}

struct Encoded {
	std::vector<uint8_t> config;
	std::vector<Packet> packets;
};

/* Runs the audio for about a second into the encoder, through a receiver
 * attached to it as an output would. */
Encoded encode_second(vek_encoder_t *encoder, Harness &audio)
{
	Encoded out;
	Receiver receiver;
	// No output is involved that would initialise the encoder, so it is done here, before the
	// start.
	EXPECT_TRUE(encoder_initialize(encoder)) << vek_encoder_get_last_error(encoder);
	vek_encoder_start(encoder, Receiver::callback, &receiver);
	EXPECT_TRUE(vek_encoder_active(encoder));

	uint8_t *extra = nullptr;
	size_t size = 0;
	EXPECT_TRUE(vek_encoder_get_extra_data(encoder, &extra, &size));
	if (extra)
		out.config.assign(extra, extra + size);

	// 48 ticks of 1024 frames are 49152 frames, or 1.024 s at 48 kHz.
	audio.stepped.run_ticks(48);
	// The receiver lives on this stack frame, so it has to be detached before the function
	// returns.
	vek_encoder_stop(encoder, Receiver::callback, &receiver);
	out.packets = receiver.copy();
	return out;
}

} // namespace

TEST_F(Plugins, SineAtTheInputRateDecodesToTheTone)
{
	open_audio(48000, SPEAKERS_STEREO, [](size_t, uint64_t n) { return sine(n, 48000); });
	vek_encoder_t *encoder = aac("aac", R"({"bitrate":128})");
	const Encoded e = encode_second(encoder, *audio);
	// 49152 frames fill at most 48 packets of 1024; the margin allows for what the encoder still
	// holds at the stop.
	ASSERT_GT(e.packets.size(), 40u);

	/* the configuration is a bare AudioSpecificConfig: AAC-LC, 48 kHz,
	 * two channels (then libavcodec's extension signalling no SBR) */
	ASSERT_GE(e.config.size(), 2u);
	ASSERT_LE(e.config.size(), 5u);
	// The two bytes hold 5 bits of object type (2, AAC-LC), 4 bits of rate index (3, 48 kHz), 4
	// bits of channel configuration (2) and three zero bits.
	EXPECT_EQ(e.config[0], 0x11);
	EXPECT_EQ(e.config[1], 0x90);

	for (size_t i = 0; i < e.packets.size(); i++)
		ASSERT_EQ(e.packets[i].pts, static_cast<int64_t>(i * 1024)) << i;

	const DecodedAudio decoded = decode_aac(e.config, e.packets);
	ASSERT_EQ(decoded.sample_rate, 48000);
	ASSERT_EQ(decoded.channels.size(), 2u);
	for (const std::vector<float> &channel : decoded.channels) {
		// Guarantees that the window from 4800 to 9600 used below lies well inside the decoded
		// samples.
		ASSERT_GT(channel.size(), 3 * 4800u);
		/* past the codec's priming */
		EXPECT_NEAR(tone_level(channel, 4800, 4800, 1000.0, 48000), amplitude, 0.05);
		// 1500 Hz also fits the window in whole periods, 150 of them, so a clean 1 kHz tone adds
		// nothing here and what is measured is distortion or noise.
		EXPECT_LT(tone_level(channel, 4800, 4800, 1500.0, 48000), 0.02);
		EXPECT_NEAR(rms(channel, 4800, 4800), amplitude / std::sqrt(2.0), 0.05);
	}
	vek_encoder_release(encoder);
}

/* At 44.1 kHz out of a 48 kHz mix the tone stays at 1 kHz and each packet
 * is stamped with the input frames it stands for. */
TEST_F(Plugins, OtherOutputRateKeepsToneAndTimestamps)
{
	open_audio(48000, SPEAKERS_STEREO, [](size_t, uint64_t n) { return sine(n, 48000); });
	vek_encoder_t *encoder = aac("resampled", R"({"bitrate":128,"samplerate":44100})");
	const Encoded e = encode_second(encoder, *audio);
	ASSERT_GT(e.packets.size(), 30u);

	// Timestamps stay in 48 kHz input frames although a packet holds 1024 frames at 44.1 kHz.
	// Packet 1 is stamped 1114 and packet 2 2229: dividing last rounds each stamp on its own, so
	// the error does not add up.
	for (size_t i = 0; i < e.packets.size(); i++)
		ASSERT_EQ(e.packets[i].pts, static_cast<int64_t>(i * 1024 * 48000 / 44100)) << i;

	const DecodedAudio decoded = decode_aac(e.config, e.packets);
	ASSERT_EQ(decoded.sample_rate, 44100);
	for (const std::vector<float> &channel : decoded.channels) {
		// 4410 samples are 0.1 s at the output rate, again 100 whole periods of the tone.
		EXPECT_NEAR(tone_level(channel, 4410, 4410, 1000.0, 44100), amplitude, 0.05);
		// About 1088 Hz, the tone shifted by the ratio of the two rates. The window does not hold
		// whole periods of it, so a little of the real tone leaks in.
		EXPECT_LT(tone_level(channel, 4410, 4410, 1000.0 * 48000 / 44100, 44100), 0.1);
	}
	vek_encoder_release(encoder);
}

TEST_F(Plugins, HeAttemptsAndTheirFallBack)
{
	struct Case {
		enum speaker_layout speakers;
		bool tries_he;
	};
	// Stereo goes through both HE formats before plain AAC, while 2.1 goes straight to plain AAC.
	// Both cases must end in mode AAC at 128.
	for (const Case &c : {Case{SPEAKERS_STEREO, true}, Case{SPEAKERS_2POINT1, false}}) {
		SCOPED_TRACE(c.speakers);
		open_audio(48000, c.speakers, [](size_t, uint64_t) { return 0.0f; });
		LogCapture log;
		vek_encoder_t *encoder = aac("he", R"({"bitrate":128,"allow he-aac":true})");
		ASSERT_TRUE(encoder_initialize(encoder));

		const std::string text = log.text();
		const size_t created = text.find("[CoreAudio AAC: 'he']: Encoder created:\n");
		ASSERT_NE(created, std::string::npos) << text;
		for (const char *attempt :
		     {"Trying format kAudioFormatMPEG4AAC_HE_V2 (0x61616370)\n",
		      "Trying format kAudioFormatMPEG4AAC_HE (0x61616368)\n"})
			EXPECT_EQ(text.find(attempt, created) != std::string::npos, c.tries_he)
			    << attempt;
		EXPECT_NE(text.find("Trying format kAudioFormatMPEG4AAC (0x61616320)", created),
			  std::string::npos);
		EXPECT_NE(text.find("settings:\n\tmode:          AAC\n\tbitrate:       128\n"),
			  std::string::npos)
		    << text;
		// Released within the round, because the next open_audio destroys the Harness this encoder
		// is bound to.
		vek_encoder_release(encoder);
	}
}

TEST_F(Plugins, BitratesThatCannotBeUsed)
{
	struct Case {
		const char *settings;
		const char *line;
	};
	// 4294968 kbit/s is the first value whose bits per second, 4294968000, exceed 32 bits;
	// wrapped, it would look like a mere 704. 100 is a valid number that passes the first check
	// and is refused by the converter for plain AAC.
	const Case cases[] = {
	    {R"({"bitrate":0})", "100:[CoreAudio AAC: 'rate']: Invalid bitrate specified\n"},
	    {R"({"bitrate":-128})", "100:[CoreAudio AAC: 'rate']: Invalid bitrate specified\n"},
	    {R"({"bitrate":4294968})", "100:[CoreAudio AAC: 'rate']: Invalid bitrate specified\n"},
	    {R"({"bitrate":100,"allow he-aac":false})",
	     "100:[CoreAudio AAC: 'rate']: Could not create encoder for selected format:\n"
	     "Trying format kAudioFormatMPEG4AAC (0x61616320)\n"
	     "Encoder does not support bitrate 100000 for format kAudioFormatMPEG4AAC "
	     "(0x61616320)\n"},
	};
	open_audio(48000, SPEAKERS_STEREO, [](size_t, uint64_t) { return 0.0f; });
	for (const Case &c : cases) {
		SCOPED_TRACE(c.settings);
		LogCapture log;
		vek_encoder_t *encoder = aac("rate", c.settings);
		EXPECT_FALSE(encoder_initialize(encoder));
		EXPECT_NE(log.text().find(c.line), std::string::npos) << log.text();
		vek_encoder_release(encoder);
	}
}

/* A tone only in the centre of a 5.1 mix comes out in the centre. */
TEST_F(Plugins, CentreChannelStaysInTheCentre)
{
	open_audio(48000, SPEAKERS_5POINT1,
		   [](size_t plane, uint64_t n) { return plane == 2 ? sine(n, 48000) : 0.0f; });
	vek_encoder_t *encoder = aac("surround", R"({"bitrate":320})");
	const Encoded e = encode_second(encoder, *audio);
	const DecodedAudio decoded = decode_aac(e.config, e.packets);
	ASSERT_EQ(decoded.channels.size(), 6u);
	for (size_t ch = 0; ch < 6; ch++) {
		SCOPED_TRACE(ch);
		const double level = tone_level(decoded.channels[ch], 4800, 4800, 1000.0, 48000);
		// Plane 2 is the centre on the way in and again in libavcodec's output, although AAC
		// itself codes the centre first. A missing or wrong reordering would move the tone to
		// another index.
		if (ch == 2)
			EXPECT_NEAR(level, amplitude, 0.05);
		else
			EXPECT_LT(level, 0.01);
	}
	vek_encoder_release(encoder);
}

TEST(AacCookie, ParsesOnlyWhatTheCookieHolds)
{
	const std::vector<uint8_t> config = {0x11, 0x90};
	/* ES descriptor > decoder configuration > decoder-specific information,
	 * lengths in the four-byte form */
	std::vector<uint8_t> cookie = {
	    0x03, 0x80, 0x80, 0x80, 0x1F, 0, 0, 0, 0x04, 0x80, 0x80, 0x80, 0x14, 0x40, 0x15, 0,
	    0,    0,    0,    1,    0xF4, 0, 0, 1, 0xF4, 0,    0x05, 0x80, 0x80, 0x80, 0x02};
	cookie.insert(cookie.end(), config.begin(), config.end());
	// Trailing bytes that must not end up in the result.
	cookie.insert(cookie.end(), {0x06, 0x01, 0x02});

	std::vector<uint8_t> out;
	ASSERT_TRUE(ca_parse_cookie(cookie.data(), cookie.size(), out));
	EXPECT_EQ(out, config);

	/* every truncation is refused without reading past its end (each copy
	 * is a heap block of exactly that size) */
	const size_t config_end = cookie.size() - 3;
	// Runs from the empty cookie to one that lacks just the last configuration byte. Losing the
	// three trailing bytes alone is not among the cuts, as the configuration is then still whole.
	for (size_t size = 0; size < config_end; size++) {
		SCOPED_TRACE(size);
		std::vector<uint8_t> cut(cookie.begin(), cookie.begin() + static_cast<long>(size));
		cut.shrink_to_fit();
		EXPECT_FALSE(ca_parse_cookie(cut.data(), cut.size(), out));
		// out held the configuration from the successful parse, so this also shows that a refusal
		// clears it.
		EXPECT_TRUE(out.empty());
	}

	std::vector<uint8_t> wrong = cookie;
	// Byte 8 is the tag of the decoder configuration; with another tag there the parser must not
	// go on to the information nested inside.
	wrong[8] = 0x05;
	EXPECT_FALSE(ca_parse_cookie(wrong.data(), wrong.size(), out));
	EXPECT_TRUE(out.empty());
}

/* A runnable tree whose lib/ lacks the converter library. */
TEST(AacWithoutLibrary, LoadsButRegistersNothing)
{
	namespace fs = std::filesystem;
	const fs::path tree =
	    fs::path(::testing::TempDir()) / ("aac-tree-" + std::to_string(getpid()));
	fs::create_directories(tree / "vek-plugins");
	fs::create_directories(tree / "lib");
	fs::copy_file(rundir_path("vek-plugins/aac-coreaudio.so"),
		      tree / "vek-plugins" / "aac-coreaudio.so");

	// The core is started by hand, since the fixture's SetUp would load the complete module and
	// register the very encoder that has to be absent here.
	ASSERT_TRUE(vek_startup("en-US", "/tmp/vek-encoder-plugin-test", nullptr));
	LogCapture log;
	EXPECT_TRUE(load_plugin("aac-coreaudio", (tree / "vek-plugins").string()));
	EXPECT_TRUE(log.has(LOG_WARNING, "[CoreAudio encoder]: CoreAudio AAC encoder not installed "
					 "on the system or couldn't be loaded"))
	    << log.text();
	EXPECT_EQ(log.count("Adding CoreAudio AAC encoder"), 0u);
	EXPECT_EQ(vek_encoder_get_display_name("CoreAudio_AAC"), nullptr);
	vek_shutdown();
	fs::remove_all(tree);
}

/* The sheet's bitrate list for a chosen rate, with an unusable current
 * bitrate offered but disabled. */
TEST_F(Plugins, BitrateListMarksAnUnsupportedCurrentValue)
{
	vek_properties_t *props = vek_get_encoder_properties("CoreAudio_AAC");
	ASSERT_NE(props, nullptr);
	vek_property_t *bitrates = vek_properties_get(props, "bitrate");
	ASSERT_NE(bitrates, nullptr);

	vek_data_t *settings = vek_data_create_from_json(R"({"samplerate":48000,"bitrate":100})");
	// Reports the rate as changed, which must refill the bitrate list for 48 kHz. The current 100
	// is not a usable rate, so it should appear in its sorted place as the one disabled entry.
	EXPECT_TRUE(vek_property_modified(vek_properties_get(props, "samplerate"), settings));
	vek_data_release(settings);

	std::vector<long long> values;
	for (size_t i = 0; i < vek_property_list_item_count(bitrates); i++) {
		values.push_back(vek_property_list_item_int(bitrates, i));
		EXPECT_EQ(vek_property_list_item_disabled(bitrates, i), values.back() == 100)
		    << values.back();
	}
	ASSERT_FALSE(values.empty());
	EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
	for (long long kbps : {96LL, 100LL, 128LL, 320LL})
		EXPECT_NE(std::find(values.begin(), values.end(), kbps), values.end()) << kbps;
	vek_properties_destroy(props);
}
