/* The playout output kind on a core rendering on llvmpipe: the start rule,
 * the picture and keying on the card, and the audio held to the first frame. */

#include "sdix_test.hpp"

#include <sdix.hpp>
#include <upright_picture.hpp>
#include <video_test.hpp>
#include <vek-output-internal.h>

#include <atomic>
#include <cstdlib>

using namespace sdix_test;

namespace
{

// Runs the playout output against one simulated card and compares what the card received with what
// was fed in. boot() starts a core whose graphics thread waits at a clock gate and plugs in the
// card, then make() creates the output, so boot() has to come first. From there a test either
// opens the gate and lets the core render, or keeps it shut and hands pictures and samples
// straight to the output's callbacks. Results come back through sim::output_state(id), read again
// whenever newer frames are wanted. The canvas and both card modes are 64x36, so pictures can be
// compared without scaling.
constexpr uint32_t kW = 64, kH = 36;

class SdixPlayout : public SdixCore
{
      protected:
	/* A core at that rate with its graphics thread parked, the module,
	 * and a card with a 59.94 and a 30 Hz output mode. */
	void boot(uint32_t num, uint32_t den, bool keyer = true)
	{
		// Without DISPLAY the process names no X server to connect to, whatever the machine
		// running the tests has set.
		unsetenv("DISPLAY");
		ASSERT_TRUE(start());
		struct vek_video_clock clock = gate.clock();
		// Installed before the video reset, so that the graphics thread the reset brings up runs
		// on the gate from the start. wait_parked() below confirms it is held there.
		vek_video_set_clock(&clock);
		struct vek_video_info ovi =
		    video_test::video_info("libvek-opengl", kW, kH, kW, kH, VIDEO_FORMAT_NV12);
		ovi.fps_num = num;
		ovi.fps_den = den;
		ASSERT_EQ(vek_reset_video(&ovi), VEK_VIDEO_SUCCESS);
		ASSERT_TRUE(gate.wait_parked());
		vek_add_main_render_callback(upright::draw, nullptr);

		sim::Device d = card(L"Out", 1);
		d.keyer = keyer;
		d.externalKeying = d.internalKeying = true;
		// The order matters: "mode_id" counts the card's modes from 1, so 1 is p59.94 and 2 is
		// p30.
		d.outputModes = {small_mode(L"Out p59.94", bmdModeHD1080p5994, kW, kH),
				 small_mode(L"Out p30", bmdModeHD1080p30, kW, kH)};
		// A mode's rate is scale over duration: 30000 / 1000 is exactly 30 Hz, which is what
		// boot(30, 1) gives the core. The first mode keeps the 59.94 timing of small_mode().
		d.outputModes[1].duration = 1000;
		d.outputModes[1].scale = 30000;
		id = sim::add_device(d);
		// Lets the arrival of the card be handled before a test creates an output that looks it up
		// by hash.
		sim::sync();
	}

	// The order counts. The output goes first, while the core is still up, and the standard clock
	// returns last, because the core may use the gate until its own teardown is over and the gate
	// dies with this fixture.
	void TearDown() override
	{
		if (output) {
			vek_output_stop(output);
			vek_output_release(output);
		}
		// Tests that never opened the gate still have the graphics thread parked there. It has to
		// run on to leave its loop, or the shutdown would wait for it.
		gate.set_open(true);
		if (started)
			vek_remove_main_render_callback(upright::draw, nullptr);
		SdixCore::TearDown();
		vek_video_set_clock(nullptr);
	}

	// The output is kept in the fixture, which releases it in TearDown(), so callers must not hold
	// on to it. A second call overwrites the pointer, so a test that makes several outputs
	// releases each one before making the next.
	vek_output_t *make(const char *json)
	{
		vek_data_t *settings = vek_data_create_from_json(json);
		output = vek_output_create("sdix_output", "card out", settings, nullptr);
		vek_data_release(settings);
		return output;
	}

	/* The kind's own paths, called as the core's output threads would. */
	void raw_video(uint64_t ts, uint8_t *data, uint32_t linesize)
	{
		// Zeroed so that the unused planes are null: both card formats are packed and need just
		// plane 0.
		struct video_data frame = {};
		frame.data[0] = data;
		frame.linesize[0] = linesize;
		frame.timestamp = ts;
		// Goes past the core's own conversion, so the bytes must already be in the format the
		// output asked for when it started.
		output->info.raw_video(output->context.data, &frame);
	}
	void raw_audio(uint64_t ts, std::vector<int16_t> &samples)
	{
		struct audio_data block = {};
		block.data[0] = reinterpret_cast<uint8_t *>(samples.data());
		// Samples are interleaved stereo, so a vector of 960 values is 480 frames.
		block.frames = (uint32_t)(samples.size() / 2);
		block.timestamp = ts;
		output->info.raw_audio(output->context.data, &block);
	}

	video_test::GateClock gate{1000000000ULL};
	vek_output_t *output = nullptr;
	sim::DeviceId id = 0;
};

TEST_F(SdixPlayout, MatchingRateStartsAndShowsTheProgram)
{
	boot(60000, 1001);
	ASSERT_NE(make("{\"device_hash\": \"1_Sim Recorder\", \"mode_id\": 1}"), nullptr);
	ASSERT_TRUE(vek_output_start(output));
	// Taken with the gate still shut: starting alone has to enable video and audio, before the
	// core renders a picture.
	sim::OutputState state = sim::output_state(id);
	EXPECT_TRUE(state.videoEnabled);
	EXPECT_TRUE(state.audioEnabled);
	EXPECT_EQ(state.channels, 2u);
	EXPECT_EQ(state.mode, bmdModeHD1080p5994);
	EXPECT_FALSE(state.keyerEnabled);

	gate.set_open(true);
	// Polls for at most 2000 times 5 ms, about ten seconds, so a card that gets no frames fails
	// the check below instead of hanging the test.
	for (int i = 0; i < 2000 && sim::output_state(id).frames.size() < 4; i++)
		os_sleep_ms(5);
	state = sim::output_state(id);
	ASSERT_GE(state.frames.size(), 4u);
	// The newest frame is checked because the first ones may date from before the program was
	// drawn. The reference points into `state`, which must stay unchanged while it is used.
	const sim::Frame &f = state.frames.back();
	EXPECT_EQ(f.pixelFormat, bmdFormat8BitYUV);
	EXPECT_EQ(f.rowBytes, (long)kW * 2);
	for (const upright::Spot &spot : upright::spots(kW, kH)) {
		const upright::Rgb c = upright::colour_at(spot.x, spot.y, kW, kH);
		const video_test::Yuv want = video_test::rec709_limited(c.r, c.g, c.b);
		// UYVY stores two pixels in four bytes as U, Y0, V, Y1. For x = 5 the group starts at 5 /
		// 2 * 4 = 8 and the luma sits at 8 + 1 + 2 = 11, while the chroma at 8 and 10 is shared
		// with x = 4.
		const uint8_t *p = f.bytes.data() + (size_t)spot.y * f.rowBytes + spot.x / 2 * 4;
		EXPECT_NEAR(p[1 + (spot.x % 2) * 2], want.y, 3) << spot.where;
		EXPECT_NEAR(p[0], want.u, 3) << spot.where;
		EXPECT_NEAR(p[2], want.v, 3) << spot.where;
	}
}

/* The program turns from green to red while playing: the card shows the
 * colours in that order, the corner block on every frame. */
void phased_draw(void *param, uint32_t cx, uint32_t cy)
{
	// Atomic because the test thread flips the flag while the graphics thread draws.
	const bool red = static_cast<std::atomic<bool> *>(param)->load();
	upright::fill_rect(0, 0, cx, cy,
			   red ? upright::Rgb{200, 40, 40} : upright::Rgb{40, 200, 40});
	// Drawn second so that it lies over the background. On the 64x36 canvas it covers x 0 to 15
	// and y 0 to 8, so the test's point (2, 2) is inside it and (60, 32) is outside.
	upright::fill_rect(0, 0, cx / 4, cy / 4, upright::block_colour);
}

TEST_F(SdixPlayout, CardShowsTheProgramInOrder)
{
	boot(60000, 1001);
	std::atomic<bool> red{false};
	// boot() has already registered upright::draw. This callback fills the whole canvas, so it
	// covers what was drawn before it.
	vek_add_main_render_callback(phased_draw, &red);
	ASSERT_NE(make("{\"device_hash\": \"1_Sim Recorder\", \"mode_id\": 1}"), nullptr);
	ASSERT_TRUE(vek_output_start(output));
	gate.set_open(true);

	const video_test::Yuv green = video_test::rec709_limited(40, 200, 40);
	const video_test::Yuv redYuv = video_test::rec709_limited(200, 40, 40);
	const video_test::Yuv white = video_test::rec709_limited(255, 255, 255);
	// The same UYVY addressing as above: for (60, 32) with 128-byte rows the luma is at 32 * 128 +
	// 120 + 1 = 4217.
	auto luma = [](const sim::Frame &f, uint32_t x, uint32_t y) {
		return (int)f.bytes[(size_t)y * f.rowBytes + x / 2 * 4 + 1 + (x % 2) * 2];
	};
	// Takes a new snapshot on each call, so the polling loops see frames that arrived since the
	// last one. Green has a luma near 149 and red near 80, so the windows of 3 around them cannot
	// overlap.
	auto count = [&](int y) {
		int n = 0;
		for (const sim::Frame &f : sim::output_state(id).frames)
			n += std::abs(luma(f, kW - 4, kH - 4) - y) <= 3;
		return n;
	};
	// The colour may change only once three green frames have reached the card, or the order check
	// below would have too little to compare.
	for (int i = 0; i < 2000 && count(green.y) < 3; i++)
		os_sleep_ms(5);
	red = true;
	for (int i = 0; i < 2000 && count(redYuv.y) < 3; i++)
		os_sleep_ms(5);
	// Stopped first, so the frame list read below is complete. The callback must then go before
	// this test returns, because it points at the local `red`, which TearDown() knows nothing
	// about.
	vek_output_stop(output);
	vek_remove_main_render_callback(phased_draw, &red);

	const auto frames = sim::output_state(id).frames;
	// The latest colour seen: -1 for none yet, 0 for green, 1 for red. It may stay or rise, so a
	// green frame after a red one fails as 0 < 1.
	int phase = -1;
	size_t greens = 0, reds = 0;
	for (size_t i = 0; i < frames.size(); i++) {
		const int y = luma(frames[i], kW - 4, kH - 4);
		const int now = std::abs(y - green.y) <= 3    ? 0
				: std::abs(y - redYuv.y) <= 3 ? 1
							      : -1;
		if (now < 0) {
			/* only frames from before the first drawing */
			EXPECT_EQ(phase, -1) << "frame " << i;
			continue;
		}
		EXPECT_GE(now, phase) << "frame " << i;
		phase = now;
		(now ? reds : greens)++;
		EXPECT_NEAR(luma(frames[i], 2, 2), white.y, 3) << "frame " << i;
	}
	EXPECT_GE(greens, 3u);
	EXPECT_GE(reds, 3u);
}

// 60 Hz is close to 59.94, but the rates have to match exactly: 60/1 equals neither 60000/1001 nor
// 30/1, so the start is refused and no mode is offered.
TEST_F(SdixPlayout, OtherRateFailsAndModesFollowTheRate)
{
	boot(60, 1);
	LogLines log;
	ASSERT_NE(make("{\"device_hash\": \"1_Sim Recorder\", \"mode_id\": 1}"), nullptr);
	EXPECT_FALSE(vek_output_start(output));
	EXPECT_TRUE(log.has(LOG_ERROR, "sdix: Start failed: FPS mismatch!"));
	// The mismatch has to be found before the card is touched.
	EXPECT_FALSE(sim::output_state(id).videoEnabled);

	vek_properties_t *props = vek_output_properties(output);
	vek_property_t *modes = vek_properties_get(props, "mode_id");
	EXPECT_EQ(vek_property_list_item_count(modes), 0u);
	vek_data_t *settings = vek_data_create_from_json("{\"device_hash\": \"1_Sim Recorder\"}");
	// Picking the card runs the callback that refills the mode list. The list stays empty because
	// the rate decides, not the lack of a selected card.
	vek_property_modified(vek_properties_get(props, "device_hash"), settings);
	EXPECT_EQ(vek_property_list_item_count(modes), 0u);
	vek_data_release(settings);
	vek_properties_destroy(props);
}

TEST_F(SdixPlayout, ModeListKeepsModesAtTheVideoRate)
{
	boot(30, 1);
	ASSERT_NE(make("{\"device_hash\": \"1_Sim Recorder\"}"), nullptr);
	vek_properties_t *props = vek_output_properties(output);
	vek_property_t *modes = vek_properties_get(props, "mode_id");
	ASSERT_EQ(vek_property_list_item_count(modes), 1u);
	EXPECT_STREQ(vek_property_list_item_name(modes, 0), "Out p30");
	// The value is the mode's place among all modes of the card, not its place in the filtered
	// list, so a saved id keeps its meaning when the video rate changes.
	EXPECT_EQ(vek_property_list_item_int(modes, 0), 2);
	vek_property_t *keyer = vek_properties_get(props, "keyer");
	ASSERT_EQ(vek_property_list_item_count(keyer), 3u);
	EXPECT_STREQ(vek_property_list_item_name(keyer, 1), "External");
	vek_properties_destroy(props);
}

// One keyer setting with the format expected on both sides: `format` and `rowBytes` on the card,
// `conversion` and `range` in what the output asks of the core. Keying needs alpha, hence BGRA at
// 4 bytes a pixel; without it UYVY takes 2.
struct KeyerCase {
	const char *name;
	int keyer;
	BMDPixelFormat format;
	long rowBytes;
	// `external` is compared only when `enabled` is true.
	bool enabled, external;
	enum video_format conversion;
	enum video_range_type range;
};

class SdixKeyer : public SdixPlayout, public ::testing::WithParamInterface<KeyerCase>
{
};

TEST_P(SdixKeyer, FormatRangeAndKeyer)
{
	const KeyerCase &c = GetParam();
	boot(60000, 1001);
	const std::string json =
	    "{\"device_hash\": \"1_Sim Recorder\", \"mode_id\": 1, \"keyer\": " +
	    std::to_string(c.keyer) + "}";
	ASSERT_NE(make(json.c_str()), nullptr);
	ASSERT_TRUE(vek_output_start(output));
	// An assertion, because the conversion fields below mean something only if the output has set
	// them.
	ASSERT_TRUE(output->video_conversion_set);
	EXPECT_EQ(output->video_conversion.format, c.conversion);
	EXPECT_EQ(output->video_conversion.range, c.range);
	EXPECT_EQ(output->video_conversion.colorspace, VIDEO_CS_709);
	EXPECT_EQ(output->video_conversion.width, kW);
	const sim::OutputState state = sim::output_state(id);
	EXPECT_EQ(state.keyerEnabled, c.enabled);
	if (c.enabled) {
		EXPECT_EQ(state.keyerExternal, c.external);
		EXPECT_EQ(state.keyerLevel, 255);
	}

	std::vector<uint8_t> picture((size_t)c.rowBytes * kH, 0x5a);
	// The gate is still shut, so this is the one frame the card can have, and the count of 1 below
	// is exact.
	raw_video(5000, picture.data(), (uint32_t)c.rowBytes);
	const sim::OutputState shown = sim::output_state(id);
	ASSERT_EQ(shown.frames.size(), 1u);
	EXPECT_EQ(shown.frames[0].pixelFormat, c.format);
	EXPECT_EQ(shown.frames[0].rowBytes, c.rowBytes);
	// Comparing whole vectors checks the size too: 256 * 36 = 9216 bytes for BGRA and 128 * 36 =
	// 4608 for UYVY.
	EXPECT_EQ(shown.frames[0].bytes, picture);
}

INSTANTIATE_TEST_SUITE_P(Table, SdixKeyer,
			 ::testing::Values(KeyerCase{"External", 1, bmdFormat8BitBGRA, kW * 4, true,
						     true, VIDEO_FORMAT_BGRA, VIDEO_RANGE_FULL},
					   KeyerCase{"Internal", 2, bmdFormat8BitBGRA, kW * 4, true,
						     false, VIDEO_FORMAT_BGRA, VIDEO_RANGE_FULL},
					   KeyerCase{"Disabled", 0, bmdFormat8BitYUV, kW * 2, false,
						     false, VIDEO_FORMAT_UYVY,
						     VIDEO_RANGE_PARTIAL}),
			 [](const auto &info) { return std::string(info.param.name); });

TEST_F(SdixPlayout, WithoutAKeyerPlayoutGoesOn)
{
	// The card has no keyer, yet the settings ask for external keying. That costs a message, not
	// the playout.
	boot(60000, 1001, false);
	ASSERT_NE(make("{\"device_hash\": \"1_Sim Recorder\", \"mode_id\": 1, \"keyer\": 1}"),
		  nullptr);
	testing::internal::CaptureStderr();
	const bool startedOutput = vek_output_start(output);
	// Ends the capture before the first assertion, so a failed start cannot leave stderr
	// redirected for later tests.
	const std::string err = testing::internal::GetCapturedStderr();
	ASSERT_TRUE(startedOutput);
	EXPECT_NE(err.find("Could not obtain the IDeckLinkKeyer interface\n"), std::string::npos);
	EXPECT_TRUE(sim::output_state(id).videoEnabled);
}

/* A core frame whose lines are padded beyond the card's row bytes plays
 * row by row, not sheared. */
TEST_F(SdixPlayout, PaddedLinesPlayUnsheared)
{
	boot(60000, 1001);
	ASSERT_NE(make("{\"device_hash\": \"1_Sim Recorder\", \"mode_id\": 1}"), nullptr);
	ASSERT_TRUE(vek_output_start(output));
	// 128 bytes of picture and 32 of padding make 160 per line. The padding byte 0xee (238) lies
	// outside the picture's values, 100 to 106 above and 38 to 55 below, so padding copied into
	// the picture shows up.
	const uint32_t line = kW * 2 + 32;
	std::vector<uint8_t> padded((size_t)line * kH, 0xee);
	for (uint32_t y = 0; y < kH; y++)
		for (uint32_t x = 0; x < kW * 2; x++)
			padded[(size_t)y * line + x] = (uint8_t)(y < kH / 2 ? 100 + x % 7 : 20 + y);
	raw_video(5000, padded.data(), line);
	const sim::OutputState state = sim::output_state(id);
	ASSERT_EQ(state.frames.size(), 1u);
	const sim::Frame &f = state.frames[0];
	for (uint32_t y = 0; y < kH; y++)
		ASSERT_TRUE(std::equal(f.bytes.begin() + (size_t)y * f.rowBytes,
				       f.bytes.begin() + (size_t)(y + 1) * f.rowBytes,
				       padded.begin() + (size_t)y * line))
		    << "row " << y;
}

// Timestamps are in nanoseconds and the audio runs at 48 kHz, so 5 ms is 240 frames. Exact
// equality at the end catches a frame too many, one too few or one out of place.
TEST_F(SdixPlayout, AudioWaitsForTheFirstFrameAndIsTrimmedToIt)
{
	boot(60000, 1001);
	ASSERT_NE(make("{\"device_hash\": \"1_Sim Recorder\", \"mode_id\": 1}"), nullptr);
	ASSERT_TRUE(vek_output_start(output));
	const uint64_t first = 1000000000ULL;
	// Left counts up from `base` and right is its negative, so each block is recognisable and
	// swapped channels or a cut in mid-frame would show.
	auto block = [](int16_t base, size_t frames) {
		std::vector<int16_t> s;
		for (size_t i = 0; i < frames; i++)
			s.insert(s.end(), {(int16_t)(base + i), (int16_t) - (base + i)});
		return s;
	};
	std::vector<int16_t> early = block(1, 480);
	raw_audio(first - 20000000, early); /* before any video: dropped */
	std::vector<uint8_t> picture((size_t)kW * 2 * kH, 0);
	// The timestamp of this first picture becomes the point audio is held to.
	raw_video(first, picture.data(), kW * 2);

	std::vector<int16_t> before = block(1000, 480); /* 10 ms, ends 10 ms before */
	raw_audio(first - 20000000, before);
	std::vector<int16_t> straddling = block(2000, 480); /* starts 5 ms before: 240 frames go */
	raw_audio(first - 5000000, straddling);
	std::vector<int16_t> after = block(3000, 10);
	// The straddling block runs from 5 ms before the first picture to 5 ms after it, so this one
	// follows without a gap.
	raw_audio(first + 5000000, after);

	// 240 frames of two channels are 480 values, so what remains starts with the sample 2240.
	std::vector<int16_t> want(straddling.begin() + 240 * 2, straddling.end());
	want.insert(want.end(), after.begin(), after.end());
	EXPECT_EQ(sim::output_state(id).samples, want);
}

TEST_F(SdixPlayout, NoActiveAudio)
{
	LogLines log;
	// boot() is not used here: the core is started with an unknown speaker layout, which leaves it
	// without active audio, and the card is added by hand.
	ASSERT_TRUE(start(true, SPEAKERS_UNKNOWN));
	sim::add_device(card(L"Out", 1));
	sim::sync();
	ASSERT_NE(make("{\"device_hash\": \"1_Sim Recorder\", \"mode_id\": 1}"), nullptr);
	EXPECT_FALSE(vek_output_start(output));
	EXPECT_TRUE(log.has(LOG_WARNING, "No active audio"));
}

TEST_F(SdixPlayout, StartFailures)
{
	boot(60000, 1001);
	struct FailCase {
		const char *call;
		const char *line;
	};
	for (const FailCase &c :
	     {FailCase{"EnableVideoOutput", "sdix: Failed to enable video output"},
	      FailCase{"EnableAudioOutput", "sdix: Failed to enable audio output"},
	      FailCase{"CreateVideoFrame", "failed to make frame 0x80004005"}}) {
		SCOPED_TRACE(c.call);
		sim::fail(c.call);
		LogLines log;
		ASSERT_NE(make("{\"device_hash\": \"1_Sim Recorder\", \"mode_id\": 1}"), nullptr);
		EXPECT_FALSE(vek_output_start(output));
		EXPECT_TRUE(log.has(LOG_ERROR, c.line));
		sim::clear_failures();
		vek_output_release(output);
		// Cleared so that TearDown() does not release the output a second time if the next make()
		// fails.
		output = nullptr;
	}

	/* An empty hash fails without a word; an unknown mode id fails too. */
	LogLines log;
	ASSERT_NE(make("{\"mode_id\": 1}"), nullptr);
	EXPECT_FALSE(vek_output_start(output));
	vek_output_release(output);
	ASSERT_NE(make("{\"device_hash\": \"1_Sim Recorder\", \"mode_id\": 7}"), nullptr);
	EXPECT_FALSE(vek_output_start(output));
	// Both starts above end before the start line is logged and before rates are compared, so
	// neither message may appear.
	EXPECT_EQ(log.count("sdix: Starting output..."), 0u);
	EXPECT_EQ(log.count("sdix: Start failed: FPS mismatch!"), 0u);
}

} // namespace
