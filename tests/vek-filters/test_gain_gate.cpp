/* Gain, invert polarity and the noise gate on generated blocks at 48 kHz. */

#include "audio_filters_test.hpp"

#include <algorithm>

using namespace audio_filters_test;

namespace
{

/* A block whose channels differ: a ramp and its half. */
Planes ramp(uint32_t frames, size_t channels = 2)
{
	// Samples run from -0.5 to just below 0.5, and channel ch is divided by ch + 1. Channels that
	// differ reveal a filter that mixes them up or writes one over another.
	Planes planes(channels, std::vector<float>(frames));
	for (size_t ch = 0; ch < channels; ch++)
		for (uint32_t i = 0; i < frames; i++)
			planes[ch][i] = ((float)i / frames - 0.5f) / (float)(ch + 1);
	return planes;
}

TEST_F(AudioFilters, GainMultipliesByItsDecibels)
{
	// The multiplier is 10^(dB / 20): 30 dB gives 10^1.5 = 31.6228, and -30 dB its inverse.
	const struct {
		double db;
		float multiplier;
	} cases[] = {{0.0, 1.0f}, {-30.0, 0.0316228f}, {30.0, 31.6228f}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.db);
		vek_source_t *gain =
		    filter("gain_filter", "{\"db\": " + std::to_string(c.db) + "}");
		Planes planes = ramp(256);
		// run() filters in place, so the input is kept for the comparison.
		const Planes before = planes;
		ASSERT_NE(run(gain, planes), nullptr);
		// The tolerance is relative, because the results span three orders of magnitude between
		// -30 and 30 dB.
		for (size_t ch = 0; ch < 2; ch++)
			for (size_t i = 0; i < 256; i += 17)
				EXPECT_NEAR(planes[ch][i], before[ch][i] * c.multiplier,
					    fabsf(before[ch][i] * c.multiplier) * 2e-6f);
	}

	vek_source_t *gain = filter("gain_filter");
	// JSON cannot express infinity, so the value is set through the data functions. An infinite
	// gain must silence the block; were it multiplied in, the ramp's zero sample would become NaN
	// and fail the check.
	vek_data_t *settings = vek_data_create();
	vek_data_set_double(settings, "db", INFINITY);
	vek_source_update(gain, settings);
	vek_data_release(settings);
	Planes planes = ramp(64);
	run(gain, planes);
	EXPECT_TRUE(
	    std::all_of(planes[1].begin(), planes[1].end(), [](float v) { return v == 0; }));
}

TEST_F(AudioFilters, EmptyBlockPassesBothUnchanged)
{
	for (const char *id : {"gain_filter", "invert_polarity_filter"}) {
		SCOPED_TRACE(id);
		vek_source_t *f = filter(id, "{\"db\": 12}");
		Planes planes = ramp(16);
		const Planes before = planes;
		// The frame count is 0 while the planes still hold 16 samples, so a filter that read past
		// its count would change them.
		struct audio_data *out = run(f, planes, 0);
		ASSERT_NE(out, nullptr);
		EXPECT_EQ(out->frames, 0u);
		EXPECT_EQ(planes, before);
	}
}

TEST_F(AudioFilters, InvertPolarityTwiceIsExactAndStopsAtAMissingPlane)
{
	vek_source_t *invert = filter("invert_polarity_filter");
	Planes planes = ramp(300, 3);
	const Planes before = planes;
	run(invert, planes);
	for (size_t i = 0; i < 300; i++)
		EXPECT_EQ(planes[0][i], -before[0][i]);
	// Negation only flips the sign bit, so doing it twice must give back the very same floats.
	run(invert, planes);
	EXPECT_EQ(planes, before);

	// The empty plane stands in the middle. The third plane must stay as it was, which shows that
	// the loop ends at the gap and does not skip over it. The frame count is given because the
	// planes differ in length.
	Planes gapped = {before[0], {}, before[2]};
	run(invert, gapped, 300);
	EXPECT_EQ(gapped[0][10], -before[0][10]);
	EXPECT_EQ(gapped[2], before[2]);
}

/* The gate's multiplier read back from a steady input of `amplitude`. */
std::vector<float> gains(vek_source_t *gate, const std::vector<float> &input)
{
	// The gate keeps its state between calls, so consecutive calls on one gate act as one
	// continuous signal.
	Planes planes = {input, input};
	run(gate, planes);
	std::vector<float> out(input.size());
	for (size_t i = 0; i < input.size(); i++)
		out[i] = input[i] == 0.0f ? 0.0f : planes[0][i] / input[i];
	return out;
}

TEST_F(AudioFilters, GateOpensAtItsThresholdsAndRampsInAttackTime)
{
	const float open = from_db(-26.0f), close = from_db(-32.0f);
	EXPECT_NEAR(open, 0.0501187f, 1e-6f);
	EXPECT_NEAR(close, 0.0251189f, 1e-6f);
	// The detector falls from the open to the close level in 640 samples: 0.025 / 640 is about
	// 0.000039 per sample.
	const float decay = (open - close) / (out_rate * 0.013333334f);
	EXPECT_NEAR(decay, 0.0000390623f, 1e-9f);

	/* just above the open level the gate opens, just below it never does */
	const struct {
		float amplitude;
		bool opens;
	} levels[] = {{open * 1.01f, true}, {open * 0.99f, false}};
	for (const auto &level : levels) {
		vek_source_t *gate = filter("noise_gate_filter");
		const std::vector<float> g = gains(gate, std::vector<float>(2000, level.amplitude));
		EXPECT_EQ(g.back() > 0.0f, level.opens) << level.amplitude;
	}

	/* silence to full scale: 0 on the first sample, 1/1200 per sample on */
	vek_source_t *gate = filter("noise_gate_filter");
	std::vector<float> step(1600, 1.0f);
	const std::vector<float> g = gains(gate, step);
	EXPECT_EQ(g[0], 0.0f);
	for (size_t k : {1, 300, 600, 1199})
		EXPECT_NEAR(g[k], (float)k / 1200.0f, 1e-4f) << k;
	EXPECT_EQ(g[1201], 1.0f);
	EXPECT_EQ(g[1599], 1.0f);

	/* holding near the close level: above it stays open, below it closes */
	for (const auto &[amplitude, stays] : std::vector<std::pair<float, bool>>{
		 {close + 2 * decay, true}, {close * 0.99f, false}}) {
		vek_source_t *held = filter("noise_gate_filter");
		// 1600 samples at full scale outlast the 1200-sample attack, so the gate is fully open
		// before the level drops.
		gains(held, std::vector<float>(1600, 1.0f));
		// The detector takes the larger of its level and the input, then subtracts one decay, so
		// it rests one decay below a steady input; hence the margin of two. Falling from 1 takes
		// about 24957 samples, and hold and release add 9600 and 7200, which fits in 45000.
		const std::vector<float> after = gains(held, std::vector<float>(45000, amplitude));
		EXPECT_EQ(after.back() == 1.0f, stays) << amplitude;
	}
}

TEST_F(AudioFilters, GateHoldsThenReleasesAfterTheInputStops)
{
	const float open = from_db(-26.0f), close = from_db(-32.0f);
	const float decay = (open - close) / (out_rate * 0.013333334f);
	vek_source_t *gate = filter("noise_gate_filter");
	gains(gate, std::vector<float>(1600, 1.0f));

	/* a quiet tail far below the close level shows the multiplier */
	const float quiet = 0.001f;
	// The tail is quiet but not zero, since the gain is found by dividing by the input.
	std::vector<float> g;
	for (int block = 0; block < 50; block++) {
		const std::vector<float> part = gains(gate, std::vector<float>(1024, quiet));
		g.insert(g.end(), part.begin(), part.end());
	}
	// Repeats the detector's steps to count the samples until its level is under the close level.
	// The indices below start from that count: 9600 samples of hold (200 ms), then 7200 of release
	// (150 ms), with the middle of the release at 0.5.
	size_t closes = 0;
	for (float level = 1.0f - decay; level >= close; closes++)
		level = std::max(level, quiet) - decay;
	ASSERT_LT(closes + 9600 + 7200 + 2, g.size());
	EXPECT_EQ(g[closes + 9598], 1.0f);
	EXPECT_LT(g[closes + 9601], 1.0f);
	EXPECT_NEAR(g[closes + 9600 + 3600], 0.5f, 2e-3f);
	EXPECT_GT(g[closes + 9600 + 7196], 0.0f);
	EXPECT_EQ(g[closes + 9600 + 7202], 0.0f);
	/* the detector decays at its out_rate: still open one sample earlier */
	EXPECT_EQ(g[closes - 1], 1.0f);
}

TEST_F(AudioFilters, GateTimesOfZeroSwitchWithinOneSample)
{
	vek_source_t *gate = filter("noise_gate_filter",
				    "{\"attack_time\": 0, \"hold_time\": 0, \"release_time\": 0}");
	const std::vector<float> g = gains(gate, std::vector<float>(4, 1.0f));
	// Even with an attack of zero the first sample is still muted; the gate is fully open from the
	// second.
	EXPECT_EQ(g, (std::vector<float>{0.0f, 1.0f, 1.0f, 1.0f}));

	const float decay = (from_db(-26.0f) - from_db(-32.0f)) / (out_rate * 0.013333334f);
	size_t closes = 0;
	for (float level = 1.0f - decay; level >= from_db(-32.0f); closes++)
		level = std::max(level, 0.001f) - decay;
	// With no hold or release the gain drops from 1 to 0 around the sample where the detector
	// passes the close level.
	const std::vector<float> tail = gains(gate, std::vector<float>(closes + 4, 0.001f));
	EXPECT_EQ(tail[closes - 1], 1.0f);
	EXPECT_EQ(tail[closes + 1], 0.0f);
}

TEST_F(AudioFilters, GateWithOpenBelowCloseRaisesItsOwnLevel)
{
	const float open = from_db(-40.0f), close = from_db(-30.0f);
	const float decay = (open - close) / (out_rate * 0.013333334f);
	// With open below close the difference is negative, so subtracting the decay raises the
	// detector by about 0.000034 per sample.
	ASSERT_LT(decay, 0.0f);
	vek_source_t *gate =
	    filter("noise_gate_filter", "{\"open_threshold\": -40, \"close_threshold\": -30}");
	/* a steady level between the two: the gate keeps closing until the
	 * rising detector passes the close level */
	const float amplitude = from_db(-35.0f);
	// The count starts at 1 because `level` already includes the first sample's step. From -35 dB
	// the detector needs about 410 samples to climb to the close level at -30 dB.
	size_t stays_open = 1;
	for (float level = amplitude - decay; level < close; stays_open++)
		level = std::max(level, amplitude) - decay;
	const std::vector<float> g = gains(gate, std::vector<float>(stays_open + 100, amplitude));
	EXPECT_EQ(g[stays_open - 2], 0.0f);
	EXPECT_GT(g[stays_open + 50], 0.0f);
}

TEST_F(AudioFilters, GateUpdateRestartsClosed)
{
	vek_source_t *gate = filter("noise_gate_filter");
	ASSERT_EQ(gains(gate, std::vector<float>(1600, 1.0f)).back(), 1.0f);
	// The input stays at full scale, so only the update can have closed the gate. The third sample
	// is at 2/1200, which shows the attack starting again from zero.
	update(gate, "{\"hold_time\": 100}");
	const std::vector<float> g = gains(gate, std::vector<float>(3, 1.0f));
	EXPECT_EQ(g[0], 0.0f);
	EXPECT_NEAR(g[2], 2.0f / 1200.0f, 1e-6f);
}

} // namespace
