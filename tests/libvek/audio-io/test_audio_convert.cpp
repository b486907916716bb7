/*
 * Checks how rendered audio is converted to each consumer's format, and the resampler on its own.
 * The first test steps an audio output through a fixed number of ticks and compares what two
 * consumers got from the same rendered signal. The upmix and delay tests call the resampler
 * directly, with upmix handing back the output planes together with their input. The last test
 * covers failures on both levels, a resampler that cannot be created and a connection refused for
 * that reason.
 */
#include <gtest/gtest.h>

#include <vek.h>

#include "audio_test_util.hpp"
#include "../containers/log_capture.hpp"

#include <cmath>
#include <numeric>

namespace
{

constexpr uint64_t convert_start_time = 5'000'000'000;

/* Positive-going zero crossings per second, and RMS, of a signal. */
double frequency(const std::vector<double> &s, double rate)
{
	size_t first = 0, last = 0, crossings = 0;
	for (size_t i = 1; i < s.size(); i++) {
		if (s[i - 1] < 0 && s[i] >= 0) {
			if (!crossings)
				first = i;
			last = i;
			crossings++;
		}
	}
	// n crossings enclose n - 1 whole periods. Crossings at 10, 58 and 106 with a rate of 48000
	// give 2 * 48000 / 96 = 1000; fewer than two give 0.
	return crossings > 1 ? (double)(crossings - 1) * rate / (double)(last - first) : 0;
}

double rms(const std::vector<double> &s)
{
	double sum = 0;
	for (double v : s)
		sum += v * v;
	// The signal must not be empty, or 0 / 0 gives NaN.
	return std::sqrt(sum / (double)s.size());
}

TEST(AudioConvert, TwoConsumersReceiveTheirFormats)
{
	/* 1 kHz at half scale on both channels, continuous across ticks */
	Consumer stereo(4, 2), mono(2, 1);
	// The consumers copy 4 bytes a frame from each of two float planes, and 2 bytes a frame from
	// one 16-bit plane. Declared before h, they outlive the output that calls them.
	Harness h(convert_start_time);
	Renderer &renderer = h.renderer;
	// A reference, because h.audio is still null here and open() fills it in.
	audio_t *&audio = h.audio;
	renderer.fill = [](size_t, size_t, uint64_t frame) {
		return (float)(0.5 * std::sin(2 * M_PI * 1000.0 * (double)frame / 48000.0));
	};
	ASSERT_EQ(h.open(), AUDIO_OUTPUT_SUCCESS);

	const audio_convert_info same = {48000, AUDIO_FORMAT_FLOAT_PLANAR, SPEAKERS_STEREO};
	const audio_convert_info mono16 = {44100, AUDIO_FORMAT_16BIT, SPEAKERS_MONO};
	// The audio thread cannot get past the stepped clock's sleep until run_ticks allows it, so
	// both consumers are in place before the first tick and block t belongs to render call t.
	ASSERT_TRUE(audio_output_connect(audio, 0, &same, Consumer::callback, &stereo));
	ASSERT_TRUE(audio_output_connect(audio, 0, &mono16, Consumer::callback, &mono));

	const int ticks = 60;
	h.stepped.run_ticks(ticks);
	audio_output_disconnect(audio, 0, Consumer::callback, &stereo);
	audio_output_disconnect(audio, 0, Consumer::callback, &mono);
	const std::vector<RenderCall> calls = renderer.calls();

	/* the unconverted consumer gets the rendered samples exactly */
	const std::vector<Block> sb = stereo.blocks();
	ASSERT_EQ(sb.size(), (size_t)ticks);
	for (size_t t = 0; t < sb.size(); t++) {
		EXPECT_EQ(sb[t].frames, 1024u);
		EXPECT_EQ(sb[t].timestamp, calls[t].start_ts);
		for (const auto &plane : sb[t].planes) {
			const std::vector<float> s = samples_of<float>(plane);
			// Compares 11 samples of each plane. A period is 48 samples and 97 = 2 * 48 + 1, so
			// each check lands one sample further along the wave.
			for (size_t i = 0; i < s.size(); i += 97)
				ASSERT_EQ(s[i], renderer.fill(0, 0, t * 1024 + i));
		}
	}

	/* 44.1 kHz mono 16-bit: about 941 frames a block, stamped earlier than
	 * the tick by the resampler's delay */
	const std::vector<Block> mb = mono.blocks();
	ASSERT_EQ(mb.size(), (size_t)ticks);
	std::vector<double> signal;
	uint64_t total = 0;
	for (size_t t = 0; t < mb.size(); t++) {
		total += mb[t].frames;
		// The first block is left out of these checks because the resampler is still filling its
		// delay line.
		if (t > 0) {
			EXPECT_NEAR(mb[t].frames, 1024.0 * 44100 / 48000, 2.0);
			EXPECT_LT(mb[t].timestamp, calls[t].start_ts);
			EXPECT_LT(calls[t].start_ts - mb[t].timestamp, 2'000'000u);
		}
		for (int16_t v : samples_of<int16_t>(mb[t].planes[0]))
			signal.push_back(v / 32768.0);
	}
	// 60 ticks make 56448 frames at 44.1 kHz; the tolerance leaves room for what the resampler
	// still holds.
	EXPECT_NEAR((double)total, ticks * 1024.0 * 44100 / 48000, 64.0);

	/* past the resampler's start-up: frequency and level are kept */
	const std::vector<double> steady(signal.begin() + 2000, signal.end());
	// The 2000 samples skipped are about 45 ms, a little over two blocks. A sine of amplitude 0.5
	// has an RMS of about 0.354.
	EXPECT_NEAR(frequency(steady, 44100), 1000.0, 2.0);
	EXPECT_NEAR(rms(steady), 0.5 / std::sqrt(2.0), 0.01);
}

// Converts 480 mono frames to the given layout at an unchanged rate. The result has one plane per
// output channel and then the input as its last plane; it is empty when the resampler could not be
// created.
std::vector<std::vector<float>> upmix(speaker_layout to)
{
	const resample_info src = {48000, AUDIO_FORMAT_FLOAT_PLANAR, SPEAKERS_MONO};
	const resample_info dst = {48000, AUDIO_FORMAT_FLOAT_PLANAR, to};
	audio_resampler_t *rs = audio_resampler_create(&dst, &src);
	EXPECT_NE(rs, nullptr);
	// EXPECT_NE does not stop the function, and ASSERT_NE cannot be used in one that returns a
	// value.
	if (!rs)
		return {};

	std::vector<float> in(480);
	for (size_t i = 0; i < in.size(); i++)
		in[i] = (float)(0.25 * std::sin((double)i * 0.1));
	const uint8_t *input[MAX_AV_PLANES] = {(const uint8_t *)in.data()};
	uint8_t *output[MAX_AV_PLANES] = {};
	uint32_t frames = 0;
	// Starts at a value other than 0, so the check below proves that the resampler wrote it.
	uint64_t offset = 99;
	EXPECT_TRUE(audio_resampler_resample(rs, output, &frames, &offset, input, 480));
	EXPECT_EQ(frames, 480u);
	EXPECT_EQ(offset, 0u);

	// output points at memory the resampler supplied, so the samples are copied out before it is
	// destroyed.
	std::vector<std::vector<float>> planes;
	for (size_t p = 0; p < get_audio_channels(to); p++) {
		const float *f = (const float *)output[p];
		planes.emplace_back(f, f + frames);
	}
	planes.push_back(in);
	audio_resampler_destroy(rs);
	return planes;
}

TEST(AudioConvert, MonoUpmixFeedsTheTableChannels)
{
	// In carries, 1 marks a channel that gets the mono signal unchanged and 0 one that stays
	// silent.
	struct Case {
		speaker_layout to;
		std::vector<int> carries;
	} cases[] = {
	    {SPEAKERS_STEREO, {1, 1}},
	    {SPEAKERS_2POINT1, {1, 1, 0}},
	    {SPEAKERS_4POINT1, {1, 1, 1, 0, 1}},
	    {SPEAKERS_5POINT1, {1, 1, 1, 1, 1, 1}},
	    {SPEAKERS_7POINT1, {1, 1, 1, 0, 1, 1, 1, 1}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.to);
		std::vector<std::vector<float>> planes = upmix(c.to);
		// One more than the channels, for the input at the end; an empty result stops here before
		// back() is used.
		ASSERT_EQ(planes.size(), c.carries.size() + 1);
		const std::vector<float> &in = planes.back();
		for (size_t p = 0; p < c.carries.size(); p++) {
			for (size_t i = 0; i < in.size(); i++)
				ASSERT_NEAR(planes[p][i], c.carries[p] ? in[i] : 0.0f, 1e-6) << p;
		}
	}
}

TEST(AudioConvert, ResamplerKeepsItsDelayLineAndGrowsItsBuffer)
{
	const resample_info src = {48000, AUDIO_FORMAT_FLOAT_PLANAR, SPEAKERS_STEREO};
	const resample_info dst = {96000, AUDIO_FORMAT_16BIT, SPEAKERS_STEREO};
	audio_resampler_t *rs = audio_resampler_create(&dst, &src);
	ASSERT_NE(rs, nullptr);

	std::vector<float> l(4096, 0.25f), r(4096, -0.25f);
	const uint8_t *input[MAX_AV_PLANES] = {(const uint8_t *)l.data(),
					       (const uint8_t *)r.data()};
	uint8_t *output[MAX_AV_PLANES] = {};
	uint32_t frames = 0, total = 0;
	uint64_t offset = 0;
	for (uint32_t n : {256u, 1024u, 4096u, 100u}) {
		ASSERT_TRUE(audio_resampler_resample(rs, output, &frames, &offset, input, n));
		// Summed over the calls, since samples held back by one come out in a later one. 5476
		// frames in make 10952 at the doubled rate, less the last offset: 166667 ns, for example,
		// would be 16 frames at 96 kHz.
		total += frames;
		EXPECT_NE(output[0], nullptr);
		EXPECT_EQ(output[1], nullptr); /* packed: one plane */
		if (frames) {
			const int16_t *s = (const int16_t *)output[0];
			// Left and right alternate in the packed plane, and 0.25 * 32768 = 8192. The last
			// frame is the one furthest from the filter's start-up.
			EXPECT_NEAR(s[2 * (frames - 1)], 8192, 64);
			EXPECT_NEAR(s[2 * (frames - 1) + 1], -8192, 64);
		}
	}
	/* what went in comes out at twice the rate, less what the filter holds */
	EXPECT_NEAR(total, 2 * (256 + 1024 + 4096 + 100), offset * 96000 / 1'000'000'000 + 2);
	audio_resampler_destroy(rs);

	EXPECT_FALSE(audio_resampler_resample(nullptr, output, &frames, &offset, input, 1));
	audio_resampler_destroy(nullptr);
}

TEST(AudioConvert, ResamplerFailuresAreRefused)
{
	LogCapture log;
	const resample_info src = {48000, AUDIO_FORMAT_FLOAT_PLANAR, SPEAKERS_STEREO};
	const resample_info unknown = {48000, AUDIO_FORMAT_FLOAT_PLANAR, SPEAKERS_UNKNOWN};
	EXPECT_EQ(audio_resampler_create(&unknown, &src), nullptr);
	EXPECT_NE(log.lines.find("100:swr_alloc_set_opts failed;"), std::string::npos) << log.lines;

	/* a consumer whose conversion cannot be made is not connected */
	Consumer c;
	Harness h(convert_start_time);
	ASSERT_EQ(h.open(), AUDIO_OUTPUT_SUCCESS);
	audio_t *audio = h.audio;

	// Emptied so that the search below cannot match text logged by the first failure.
	log.lines.clear();
	const audio_convert_info not_a_layout = {0, AUDIO_FORMAT_UNKNOWN, (speaker_layout)7};
	EXPECT_FALSE(audio_output_connect(audio, 0, &not_a_layout, Consumer::callback, &c));
	EXPECT_NE(log.lines.find("100:audio_input_init: Failed to create resampler;"),
		  std::string::npos)
	    << log.lines;
	// The refused connection must leave no consumer behind, so the output is still inactive.
	EXPECT_FALSE(audio_output_active(audio));
}

} // namespace
