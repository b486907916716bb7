/* The playout output on a simulated card: what each output channel shows at
 * its interrupts, the audio the card plays, and the drift corrections, the
 * latter on the manual clock with the output thread paced pass by pass. */

#include "ntv_test.hpp"

#include <audio_test.hpp>
#include <ntv-output.hpp>
#include <upright_picture.hpp>
#include <vek-output-internal.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

namespace ntv_test
{
namespace
{

constexpr uint64_t kMs = 1000000;
constexpr uint32_t kFrameBytes = 32;

/* Ramp samples: channel 0 of sample frame n carries n + 1, so silence
 * (0) and a gap in the ramp both show in what the card played. */
std::vector<int32_t> ramp(uint64_t first, uint32_t frames)
{
	std::vector<int32_t> samples((size_t)frames * 8, 0);
	for (uint32_t i = 0; i < frames; i++)
		samples[(size_t)i * 8] = (int32_t)(first + i + 1);
	return samples;
}

/* Channel 0 of each sample frame the card played. */
std::vector<int32_t> channel0(const std::vector<uint8_t> &played)
{
	std::vector<int32_t> out(played.size() / kFrameBytes);
	for (size_t i = 0; i < out.size(); i++)
		memcpy(&out[i], played.data() + i * kFrameBytes, 4);
	return out;
}

} // namespace

class NtvPlayout : public NtvCore
{
      protected:
	void SetUp() override
	{
		NtvCore::SetUp();
		sim::Card c = card(DEVICE_ID_KONA4, "kona4", std::string("P1"));
		c.caps.frameBuffersBy[NTV2_FG_720x486] = 12;
		handle = sim::add_card(c);
	}

	void TearDown() override
	{
		/* Sleeps must end for the output threads to be joined. */
		sim::gate_sleeps(false);
		for (vek_output_t *o : outputs) {
			vek_output_stop(o);
			vek_output_release(o);
		}
		outputs.clear();
		gate.set_open(true);
		held.release();
		NtvCore::TearDown();
		vek_video_set_clock(nullptr);
	}

	/* The module in a 59.94 core. Paced: the core's video and audio
	 * threads are held, the test feeds the output itself, and card
	 * threads sleep on the manual clock until the test advances it. */
	void start(bool paced)
	{
		if (paced)
			sim::gate_sleeps(true);
		else
			sim::use_manual_clock(false);
		load();
		ASSERT_TRUE(kept);
		if (paced) {
			videoClock = gate.clock();
			vek_video_set_clock(&videoClock);
		}
		struct vek_video_info ovi = video_test::video_info("libvek-opengl", 64, 36, 64, 36);
		ovi.fps_num = 60000;
		ovi.fps_den = 1001;
		ASSERT_EQ(vek_reset_video(&ovi), VEK_VIDEO_SUCCESS);
		if (paced)
			ASSERT_TRUE(gate.wait_parked());
		struct vek_audio_info2 oai = {};
		oai.samples_per_sec = 48000;
		oai.speakers = SPEAKERS_7POINT1;
		ASSERT_TRUE(vek_reset_audio_with_clock(&oai, paced ? held.clock() : nullptr));
		manager->Entries([&](const ntv::CardEntryPtr &e) { cardID = e->CardID(); });
		entry = manager->FindCardEntry(cardID);
		ASSERT_NE(entry, nullptr);
	}

	vek_output_t *make(int selection, NTV2VideoFormat format = NTV2_FORMAT_720p_5994,
			   const char *owner = "program", int pixel = NTV2_FBF_8BIT_YCBCR)
	{
		vek_data_t *settings = vek_data_create();
		vek_data_set_string(settings, "ui_prop_device", cardID.c_str());
		vek_data_set_string(settings, "ntv_output_id", owner);
		vek_data_set_int(settings, "ui_prop_output", selection);
		vek_data_set_int(settings, "ui_prop_vid_fmt", format);
		vek_data_set_int(settings, "ui_prop_pix_fmt", pixel);
		vek_output_t *o = vek_output_create("ntv_output", owner, settings, nullptr);
		vek_data_release(settings);
		if (o)
			outputs.push_back(o);
		return o;
	}

	static ntv::NTVOutput *object(vek_output_t *o)
	{
		return static_cast<ntv::NTVOutput *>(o->context.data);
	}

	/* The kind's own paths, as the core's output threads call them. */
	static void feed_audio(vek_output_t *o, std::vector<int32_t> &samples)
	{
		struct audio_data block = {};
		block.data[0] = reinterpret_cast<uint8_t *>(samples.data());
		block.frames = (uint32_t)(samples.size() / 8);
		o->info.raw_audio(o->context.data, &block);
	}
	static void feed_video(vek_output_t *o, std::vector<uint8_t> &bytes, uint32_t linesize)
	{
		struct video_data frame = {};
		frame.data[0] = bytes.data();
		frame.linesize[0] = linesize;
		o->info.raw_video(o->context.data, &frame);
	}

	/* One pass of each card thread per millisecond. */
	static void step(uint64_t ms)
	{
		for (uint64_t i = 0; i < ms; i++)
			sim::advance(kMs);
	}

	bool free_for_others(NTV2Channel ch) { return entry->IsChannelFreeFor(ch, "someone"); }

	/* Created on SDI 1, its thread asleep on the gated clock, started;
	 * null when any of that failed. */
	vek_output_t *playing(NTV2VideoFormat format)
	{
		vek_output_t *o = make(SDI1, format);
		if (!object(o) || !sim::wait_sleeping(1) || !vek_output_start(o))
			return nullptr;
		return o;
	}

	/* Lines at `level` that start with `prefix`. */
	size_t logged(int level, const std::string &prefix)
	{
		size_t n = 0;
		for (const std::string &line : log.at(level))
			n += line.rfind(prefix, 0) == 0;
		return n;
	}

	LogLines log;
	int handle = 0;
	std::string cardID;
	ntv::CardEntryPtr entry;
	std::vector<vek_output_t *> outputs;
	video_test::GateClock gate{1000000000ULL};
	struct vek_video_clock videoClock = {};
	audio_test::HeldClock held;
};

/* Each refusal logs its reason and leaves every channel free; frames past
 * the card's memory fail create after the warning. */
TEST_F(NtvPlayout, CreateFailuresClaimNothing)
{
	start(true);
	struct Case {
		int selection;
		NTV2VideoFormat format;
		int pixel;
		int level;
		std::string message;
	};
	const Case cases[] = {
	    {Invalid, NTV2_FORMAT_720p_5994, NTV2_FBF_8BIT_YCBCR, LOG_DEBUG,
	     "ntv_output_create: Select a valid NTV Output IOSelection!"},
	    {SDI1, NTV2_FORMAT_UNKNOWN, NTV2_FBF_8BIT_YCBCR, LOG_ERROR,
	     "ntv_output_create: Select a valid video and/or pixel format!"},
	    {SDI1, NTV2_FORMAT_720p_5994, NTV2_FBF_INVALID, LOG_ERROR,
	     "ntv_output_create: Select a valid video and/or pixel format!"},
	    {HDMI1, NTV2_FORMAT_720p_5994, NTV2_FBF_8BIT_YCBCR, LOG_ERROR,
	     "No Output Destinations found for IOSelection HDMI 1!"},
	    {SDI2, 32, NTV2_FBF_8BIT_YCBCR, LOG_WARNING,
	     "NTV Output Card frames 8-15 out of bounds. 12 total frames on card!"},
	};
	/* The core keeps an output whose kind refused to create, without data. */
	for (const Case &c : cases) {
		const size_t before = log.count(c.level, c.message);
		vek_output_t *o = make(c.selection, c.format, "program", c.pixel);
		ASSERT_NE(o, nullptr);
		EXPECT_EQ(object(o), nullptr) << c.message;
		EXPECT_EQ(log.count(c.level, c.message), before + 1) << c.message;
		EXPECT_TRUE(free_for_others(NTV2_CHANNEL1)) << c.message;
		EXPECT_TRUE(free_for_others(NTV2_CHANNEL2)) << c.message;
	}
	EXPECT_EQ(sim::frame_writes(handle), 0u);

	ASSERT_NE(object(make(SDI1)), nullptr);
	EXPECT_FALSE(free_for_others(NTV2_CHANNEL1));
	EXPECT_EQ(object(make(SDI1, NTV2_FORMAT_720p_5994, "preview")), nullptr);
	EXPECT_EQ(log.count(LOG_ERROR, "ntv_output_create: Error acquiring IOSelection SDI 1 for "
				       "card ID " +
					   cardID),
		  1u);
	EXPECT_TRUE(free_for_others(NTV2_CHANNEL2));
}

/* At 29.97 the targets are four frames and one frame less 100 us; the card
 * frames start black, and audio plays only once more than the target is
 * queued on the card: 7 blocks of 1024 sample frames (149 ms), not 6. */
TEST_F(NtvPlayout, BlackFramesTimingAndPrerollAt2997)
{
	start(true);
	vek_output_t *o = make(SDI1, NTV2_FORMAT_1080i_5994);
	ASSERT_NE(object(o), nullptr);
	EXPECT_EQ(object(o)->targetLatency, 133466);
	EXPECT_EQ(object(o)->videoTolerance, 33266);
	EXPECT_EQ(object(o)->audioTolerance, 10416);
	EXPECT_EQ(log.count(LOG_INFO, "NTV Output using 8 card frames (0-7)."), 1u);
	EXPECT_EQ(sim::frame_writes(handle), 8u);
	EXPECT_EQ(sim::reg(handle, kRegCh1OutputFrame), 7u);
	EXPECT_TRUE(sim::interrupts(handle, NTV2_CHANNEL1).outputEnabled);
	EXPECT_TRUE(sim::interrupts(handle, NTV2_CHANNEL1).outputSubscribed);
	ASSERT_TRUE(sim::wait_sleeping(1));
	ASSERT_TRUE(vek_output_start(o));
	ASSERT_FALSE(sim::crosspoints(handle).empty());

	uint64_t fed = 0;
	for (int block = 1; block <= 8; block++) {
		std::vector<int32_t> samples = ramp(fed, 1024);
		fed += 1024;
		feed_audio(o, samples);
		step(1);
		EXPECT_FALSE(sim::audio_out(handle, NTV2_AUDIOSYSTEM_1).running) << block;
	}
	step(1);
	const sim::AudioOut out = sim::audio_out(handle, NTV2_AUDIOSYSTEM_1);
	EXPECT_TRUE(out.running);
	EXPECT_EQ(out.writtenAtStart, 8u * 1024 * kFrameBytes);
	EXPECT_EQ(log.count(LOG_DEBUG, "NTVOutput::OutputThread: Audio Preroll complete"), 1u);

	/* The card plays the ramp from its start. */
	step(10);
	const std::vector<int32_t> played = channel0(sim::take_played(handle, NTV2_AUDIOSYSTEM_1));
	ASSERT_EQ(played.size(), 480u);
	for (size_t i = 0; i < played.size(); i++)
		ASSERT_EQ(played[i], (int32_t)i + 1) << i;

	/* Failed transfers are logged and playout goes on. */
	sim::fail_transfers(handle, true);
	const NTV2FormatDescriptor d(NTV2_FORMAT_1080i_5994, NTV2_FBF_8BIT_YCBCR);
	std::vector<uint8_t> frame(d.GetTotalBytes(), 0x20);
	feed_video(o, frame, d.GetBytesPerRow());
	std::vector<int32_t> samples = ramp(fed, 1024);
	feed_audio(o, samples);
	step(1);
	EXPECT_EQ(
	    log.count(LOG_DEBUG, "NTVOutput::DMAVideoFromQueue: Failed to write video frame!"), 1u);
	EXPECT_EQ(log.count(LOG_DEBUG, "NTVOutput::dma_audio_samples failed to write bytes to "
				       "buffer (address = 262144)"),
		  1u);
	sim::fail_transfers(handle, false);
	feed_audio(o, samples);
	step(1);
	EXPECT_EQ(sim::audio_out(handle, NTV2_AUDIOSYSTEM_1).written, 9u * 1024 * kFrameBytes);
}

/* The sheet by kind: its properties in order; a chosen card
 * fills them for the program's rate, and a selection another output holds
 * is refused and reset to none. */
TEST_F(NtvPlayout, SheetFollowsCardAndRefusesAHeldSelection)
{
	start(true);
	vek_data_t *defaults = vek_output_defaults("ntv_output");
	EXPECT_EQ(vek_data_get_int(defaults, "ui_prop_output"), Invalid);
	EXPECT_EQ(vek_data_get_int(defaults, "ui_prop_vid_fmt"), NTV2_FORMAT_720p_5994);
	EXPECT_EQ(vek_data_get_int(defaults, "ui_prop_pix_fmt"), NTV2_FBF_8BIT_YCBCR);
	EXPECT_EQ(vek_data_get_int(defaults, "ui_prop_sdi_transport"), 0);
	EXPECT_EQ(vek_data_get_int(defaults, "ui_prop_sdi_transport_4k"), 1);
	vek_data_release(defaults);

	vek_properties_t *props = vek_get_output_properties("ntv_output");
	ASSERT_NE(props, nullptr);
	std::vector<std::string> names;
	vek_property_t *p = vek_properties_first(props);
	do
		names.push_back(vek_property_name(p));
	while (vek_property_next(&p));
	const std::vector<std::string> expected = {
	    "ui_prop_device",           "ui_prop_output",        "ui_prop_vid_fmt",
	    "ui_prop_pix_fmt",          "ui_prop_sdi_transport", "ui_prop_sdi_transport_4k",
	    "ui_prop_auto_start_output"};
	EXPECT_EQ(names, expected);

	vek_property_t *devices = vek_properties_get(props, "ui_prop_device");
	vek_property_t *selections = vek_properties_get(props, "ui_prop_output");
	vek_property_t *videos = vek_properties_get(props, "ui_prop_vid_fmt");
	vek_data_t *settings = vek_data_create();
	vek_data_set_string(settings, "ui_prop_device", cardID.c_str());
	vek_data_set_string(settings, "ntv_output_id", "program");
	vek_data_set_int(settings, "ui_prop_output", SDI1);
	vek_data_set_int(settings, "ui_prop_vid_fmt", NTV2_FORMAT_720p_5994);
	EXPECT_TRUE(vek_property_modified(devices, settings));
	ASSERT_EQ(vek_property_list_item_count(devices), 1u);
	EXPECT_EQ(vek_property_list_item_string(devices, 0), cardID);
	EXPECT_EQ(vek_property_list_item_int(selections, 0), Invalid);
	std::vector<long long> formats;
	for (size_t i = 0; i < vek_property_list_item_count(videos); i++)
		formats.push_back(vek_property_list_item_int(videos, i));
	EXPECT_NE(std::find(formats.begin(), formats.end(), 4), formats.end());
	EXPECT_EQ(std::find(formats.begin(), formats.end(), 5), formats.end()) << "720p60";
	EXPECT_GT(vek_property_list_item_count(vek_properties_get(props, "ui_prop_pix_fmt")), 0u);
	EXPECT_TRUE(vek_property_visible(vek_properties_get(props, "ui_prop_sdi_transport")));
	EXPECT_FALSE(vek_property_visible(vek_properties_get(props, "ui_prop_sdi_transport_4k")));
	EXPECT_TRUE(vek_property_modified(selections, settings));

	ASSERT_NE(object(make(SDI1, NTV2_FORMAT_720p_5994, "preview")), nullptr);
	EXPECT_TRUE(vek_property_modified(devices, settings));
	EXPECT_FALSE(vek_property_modified(selections, settings));
	EXPECT_EQ(vek_data_get_int(settings, "ui_prop_output"), Invalid);
	EXPECT_EQ(
	    log.count(LOG_WARNING, "ntv_output_dest_changed: IOSelection SDI 1 is already in use"),
	    1u);

	/* A stored selection the card does not list comes back disabled. */
	vek_data_set_int(settings, "ui_prop_output", SDI5__8);
	const size_t before = vek_property_list_item_count(selections);
	EXPECT_TRUE(vek_property_modified(selections, settings));
	ASSERT_EQ(vek_property_list_item_count(selections), before + 1);
	EXPECT_EQ(vek_property_list_item_int(selections, 0), SDI5__8);
	EXPECT_TRUE(vek_property_list_item_disabled(selections, 0));
	vek_data_release(settings);
	vek_properties_destroy(props);
}

/* A card that stops answering: the core keeps feeding and only the newest
 * 16 frames and 97 audio blocks reach the card once it answers again. */
TEST_F(NtvPlayout, StalledCardKeepsBoundedQueues)
{
	start(true);
	vek_output_t *o = make(SDI1);
	ASSERT_NE(object(o), nullptr);
	ASSERT_TRUE(sim::wait_sleeping(1));
	sim::stall(handle, true);
	sim::gate_sleeps(false);
	ASSERT_TRUE(sim::wait_stalled(handle));

	const NTV2FormatDescriptor d(NTV2_FORMAT_720p_5994, NTV2_FBF_8BIT_YCBCR);
	std::vector<uint8_t> frame(d.GetTotalBytes(), 0x40);
	for (int i = 0; i < 30; i++) {
		frame[0] = (uint8_t)i;
		feed_video(o, frame, d.GetBytesPerRow());
	}
	for (int i = 0; i < 150; i++) {
		std::vector<int32_t> samples = ramp((uint64_t)i * 480, 480);
		feed_audio(o, samples);
	}
	sim::stall(handle, false);
	vek_output_release(o);
	outputs.clear();

	EXPECT_EQ(sim::frame_writes(handle), 8u + 16u);
	EXPECT_EQ(sim::audio_out(handle, NTV2_AUDIOSYSTEM_1).written, 97u * 480 * kFrameBytes);
	EXPECT_EQ(logged(LOG_INFO, "NTVOutput::OutputThread: Thread stopped\n[Video] qf: 30 "
				   "wf: 16 pf: "),
		  1u);
}

struct AudioDriftCase {
	const char *name;
	/* Sample frames on the card when the paced feed begins, and 10 ms
	 * blocks left out at first (the card then runs behind). */
	uint32_t backlog;
	int skipped;
	/* Positive: sample frames dropped; negative: silence inserted. */
	int64_t expected;
	int64_t slack;
};

void PrintTo(const AudioDriftCase &c, std::ostream *os)
{
	*os << c.name;
}

class NtvAudioDrift : public NtvPlayout, public ::testing::WithParamInterface<AudioDriftCase>
{
};

/* At 720p59.94 the target is 66,733 us and the tolerance 500 samples. The
 * card holds `backlog` sample frames at every transfer; after three drift
 * checks out of the band the played ramp jumps by the correction, or holds
 * that much silence. */
TEST_P(NtvAudioDrift, CorrectsAfterThreeChecks)
{
	const AudioDriftCase &c = GetParam();
	start(true);
	vek_output_t *o = playing(NTV2_FORMAT_720p_5994);
	ASSERT_NE(o, nullptr);

	uint64_t fed = 0;
	auto feed = [&](uint32_t frames) {
		std::vector<int32_t> samples = ramp(fed, frames);
		fed += frames;
		feed_audio(o, samples);
	};
	/* The first block, then one that measures it and prerolls. */
	feed(c.backlog);
	step(1);
	feed(480);
	step(1);
	ASSERT_FALSE(sim::audio_out(handle, NTV2_AUDIOSYSTEM_1).running);
	step(1);
	ASSERT_TRUE(sim::audio_out(handle, NTV2_AUDIOSYSTEM_1).running);
	/* One pass per block, 10 ms after the last. */
	for (int block = 1; block <= 640; block++) {
		if (block > c.skipped)
			feed(480);
		sim::advance(10 * kMs);
	}

	const std::vector<int32_t> played = channel0(sim::take_played(handle, NTV2_AUDIOSYSTEM_1));
	ASSERT_GT(played.size(), 6u * 48000);
	int64_t jumped = 0, silence = 0, gaps = 0;
	int32_t last = 0;
	for (int32_t v : played) {
		if (v == 0) {
			silence++;
			continue;
		}
		if (v != last + 1) {
			jumped += v - last - 1;
			gaps++;
		}
		last = v;
	}
	if (c.expected > 0) {
		EXPECT_EQ(gaps, 1);
		EXPECT_NEAR(jumped, c.expected, c.slack);
		EXPECT_EQ(silence, 0);
	} else {
		EXPECT_EQ(jumped, 0);
		EXPECT_NEAR(silence, -c.expected, c.slack);
	}
	EXPECT_GE(logged(LOG_DEBUG, c.expected > 0 ? "NTVOutput::DMAAudioFromQueue: Drop "
						   : "NTVOutput::DMAAudioFromQueue: Add "),
		  1u);
}

/* Each transfer finds the first block, less the blocks left out: 4163
 * frames are 86.7 ms, 20 ms over the target; four blocks left out bring the
 * card to 46.7 ms, 20 ms under; 10404 frames are 150 ms over, dropped in
 * full over 15 blocks (a 32-bit product of rate and time would drop 2905). */
INSTANTIATE_TEST_SUITE_P(Table, NtvAudioDrift,
			 ::testing::Values(AudioDriftCase{"Ahead20", 4163, 0, 959, 2},
					   AudioDriftCase{"Behind20", 4163, 4, -960, 2},
					   AudioDriftCase{"Ahead150", 10404, 0, 7200, 2}),
			 [](const auto &info) { return std::string(info.param.name); });

struct VideoDriftCase {
	const char *name;
	/* Frames written before the first interrupt: the card then runs this
	 * many less one frames ahead of the one it shows. */
	uint32_t burst;
	/* Frames written less frames queued. */
	int written;
};

void PrintTo(const VideoDriftCase &c, std::ostream *os)
{
	*os << c.name;
}

class NtvVideoDrift : public NtvPlayout, public ::testing::WithParamInterface<VideoDriftCase>
{
};

/* 525i59.94 (29.97 frames): four frames of target, a frame less 100 us of
 * tolerance. Fed one frame per frame start, the card runs 5 frames (ahead)
 * or 3 frames (behind) before what it shows; the fourth drift check out of
 * the band drops one frame or writes one twice, and the card is back on
 * target. */
TEST_P(NtvVideoDrift, DropsOrRepeatsOneFrame)
{
	const VideoDriftCase &c = GetParam();
	start(true);
	vek_output_t *o = playing(32);
	ASSERT_NE(o, nullptr);
	const NTV2FormatDescriptor d(32, NTV2_FBF_8BIT_YCBCR);
	ASSERT_EQ(d.GetRasterHeight(), 486u);

	std::vector<uint8_t> frame(d.GetTotalBytes(), 0x10);
	int fed = 0;
	auto feed = [&] {
		frame[0] = (uint8_t)(fed & 0xFF);
		frame[1] = (uint8_t)(fed >> 8);
		feed_video(o, frame, d.GetBytesPerRow());
		fed++;
	};
	CNTV2Card probe(0);
	auto frame_starts = [&] {
		ULWord fields = 0;
		probe.GetInterruptCount(eOutput1, fields);
		return fields / 2;
	};
	std::vector<int> shown;
	auto collect = [&] {
		for (const sim::Shown &s : sim::take_shown(handle, NTV2_CHANNEL1))
			shown.push_back(s.bytes ? (*s.bytes)[0] | ((*s.bytes)[1] << 8) : -1);
	};

	for (uint32_t i = 0; i < c.burst; i++)
		feed();
	step(1);
	collect();
	ULWord starts = frame_starts();
	/* A pass every 4 ms; the frame start's pass moves the card on, the
	 * next writes the frame fed after it. */
	for (int ms = 0; ms < 8800; ms += 4) {
		sim::advance(4 * kMs);
		const ULWord now = frame_starts();
		if (now > starts) {
			starts = now;
			feed();
		}
		if (ms % 100 == 0)
			collect();
	}
	collect();
	sim::gate_sleeps(false);
	vek_output_release(o);
	outputs.clear();

	char line[128];
	snprintf(line, sizeof(line),
		 "NTVOutput::OutputThread: Thread stopped\n[Video] qf: %d wf: %d pf: ", fed,
		 fed + c.written);
	EXPECT_EQ(logged(LOG_INFO, line), 1u) << line;

	/* Steady frames after the burst: each shown once, but for the one
	 * dropped (never shown) or the one repeated (shown twice). */
	std::map<int, int> times;
	for (int id : shown)
		if (id >= (int)c.burst && id < fed - 6)
			times[id]++;
	int missing = 0, twice = 0;
	for (int id = (int)c.burst; id < fed - 6; id++) {
		missing += times[id] == 0;
		twice += times[id] == 2;
		EXPECT_LE(times[id], 2) << id;
	}
	EXPECT_EQ(missing, c.written < 0 ? 1 : 0);
	EXPECT_EQ(twice, c.written > 0 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Table, NtvVideoDrift,
			 ::testing::Values(VideoDriftCase{"Ahead", 6, -1},
					   VideoDriftCase{"Behind", 4, 1}),
			 [](const auto &info) { return std::string(info.param.name); });

/* The program turns from green to red while playing: the card shows the
 * core's colours in that order, the corner block on every frame; stop
 * shows black, stops the audio, takes the route down and frees the
 * channel, and a restart claims nothing. Real time: the core, the output
 * thread and the card's clock. */
void phased_draw(void *param, uint32_t cx, uint32_t cy)
{
	const bool red = static_cast<std::atomic<bool> *>(param)->load();
	upright::fill_rect(0, 0, cx, cy,
			   red ? upright::Rgb{200, 40, 40} : upright::Rgb{40, 200, 40});
	upright::fill_rect(0, 0, cx / 4, cy / 4, upright::block_colour);
}

TEST_F(NtvPlayout, CardShowsTheProgramInOrderThenBlack)
{
	start(false);
	std::atomic<bool> red{false};
	vek_add_main_render_callback(phased_draw, &red);
	vek_output_t *o = make(SDI1);
	ASSERT_NE(object(o), nullptr);
	ASSERT_TRUE(vek_output_start(o));

	const NTV2FormatDescriptor d(NTV2_FORMAT_720p_5994, NTV2_FBF_8BIT_YCBCR);
	const uint32_t w = d.GetRasterWidth(), h = d.GetRasterHeight(), row = d.GetBytesPerRow();
	auto luma = [&](const std::vector<uint8_t> &f, uint32_t x, uint32_t y) {
		return (int)f[(size_t)y * row + x / 2 * 4 + 1 + (x % 2) * 2];
	};
	const int green = video_test::rec709_limited(40, 200, 40).y;
	const int redY = video_test::rec709_limited(200, 40, 40).y;
	const int white = video_test::rec709_limited(255, 255, 255).y;
	/* Phase of each frame shown: 0 green, 1 red; the block's luma. */
	std::vector<std::pair<int, int>> seen;
	auto collect = [&] {
		for (const sim::Shown &s : sim::take_shown(handle, NTV2_CHANNEL1)) {
			if (!s.bytes || s.bytes->size() < (size_t)row * h)
				continue;
			const int y = luma(*s.bytes, w - 8, h - 8);
			const int phase = std::abs(y - green) <= 4  ? 0
					  : std::abs(y - redY) <= 4 ? 1
								    : -1;
			if (phase >= 0)
				seen.emplace_back(phase, luma(*s.bytes, w / 16, h / 16));
		}
	};
	auto count = [&](int phase) {
		return std::count_if(seen.begin(), seen.end(),
				     [&](const auto &p) { return p.first == phase; });
	};
	for (int i = 0; i < 2000 && count(0) < 3; i++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
		collect();
	}
	red = true;
	for (int i = 0; i < 2000 && count(1) < 3; i++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
		collect();
	}
	vek_output_stop(o);
	vek_remove_main_render_callback(phased_draw, &red);

	ASSERT_GE(count(0), 3);
	ASSERT_GE(count(1), 3);
	int phase = 0;
	for (size_t i = 0; i < seen.size(); i++) {
		EXPECT_GE(seen[i].first, phase) << "frame " << i;
		phase = seen[i].first;
		EXPECT_NEAR(seen[i].second, white, 4) << "frame " << i;
	}

	EXPECT_TRUE(free_for_others(NTV2_CHANNEL1));
	EXPECT_TRUE(sim::crosspoints(handle).empty());
	EXPECT_FALSE(sim::audio_out(handle, NTV2_AUDIOSYSTEM_1).running);
	/* What the output shows now: black, 8-bit 4:2:2. */
	std::vector<uint8_t> shownNow(d.GetTotalBytes());
	CNTV2Card probe(0);
	ASSERT_TRUE(probe.DMAReadFrame(sim::reg(handle, kRegCh1OutputFrame),
				       reinterpret_cast<ULWord *>(shownNow.data()),
				       (ULWord)shownNow.size()));
	for (uint32_t y : {0u, h / 2, h - 1})
		for (uint32_t x : {0u, w / 2, w - 2}) {
			EXPECT_EQ(luma(shownNow, x, y), 0x10) << x << "," << y;
			EXPECT_EQ(shownNow[(size_t)y * row + x / 2 * 4], 0x80) << x << "," << y;
		}
	EXPECT_EQ(log.count(LOG_INFO, "NTV Output stopped."), 1u);

	/* The claim belongs to create: a restart plays without one. */
	ASSERT_TRUE(vek_output_start(o));
	EXPECT_TRUE(free_for_others(NTV2_CHANNEL1));
	EXPECT_FALSE(sim::crosspoints(handle).empty());
}

} // namespace ntv_test
