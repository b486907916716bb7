/* Compressor, limiter and expander on generated blocks at 48 kHz: levels
 * and gains against the conversions the kinds are defined by. */

#include "audio_filters_test.hpp"

#include <algorithm>

using namespace audio_filters_test;

namespace
{

// Per-sample factor of a one-pole envelope with time constant `ms`: 6 ms at 48 kHz is 288 samples,
// so the factor is exp(-1/288), about 0.9965. After n samples, factor^n of the starting distance
// to the input is left.
float coefficient(float ms)
{
	return (float)exp((double)(-1.0f / (ms / 1000.0f * out_rate)));
}

/* The gain applied to a steady block of `amplitude` after `blocks` blocks
 * of 1024 frames, from the last sample of each channel. */
std::vector<float> settle(vek_source_t *f, std::vector<float> amplitudes, int blocks = 20)
{
	Planes planes;
	for (int b = 0; b < blocks; b++) {
		// The planes are refilled for each block because run() overwrites them with the filtered
		// samples; only the filter's own state carries over. At least one block is needed, or
		// there would be no plane to read below.
		planes.clear();
		for (float a : amplitudes)
			planes.emplace_back(1024, a);
		run(f, planes);
	}
	std::vector<float> out;
	// The amplitude divides the output, so an amplitude of zero cannot be used here.
	for (size_t ch = 0; ch < amplitudes.size(); ch++)
		out.push_back(planes[ch].back() / amplitudes[ch]);
	return out;
}

TEST_F(AudioFilters, CompressorUnityRatioAndSilence)
{
	// Both levels lie above the -18 dB threshold, but ratio 1 makes the slope 1 - 1/1 = 0, so the
	// gain must be exactly 1.
	vek_source_t *unity = filter("compressor_filter", "{\"ratio\": 1}");
	EXPECT_EQ(settle(unity, {0.9f, 0.5f}), (std::vector<float>{1.0f, 1.0f}));

	vek_source_t *comp = filter("compressor_filter");
	// Zero has no finite level in dB. The exact comparison also catches a gain that turned into
	// NaN, since NaN equals nothing.
	Planes silent(2, std::vector<float>(1024, 0.0f));
	run(comp, silent);
	EXPECT_EQ(silent, Planes(2, std::vector<float>(1024, 0.0f)));
}

TEST_F(AudioFilters, CompressorSettlesAtTheRatioAboveThreshold)
{
	// Above the threshold the gain is (1 - 1/ratio) * (threshold - level) plus the output gain.
	// The last row gives 0.75 * -20 - 3 = -18 dB; -20 dB lies under the default threshold and
	// stays at 0.
	const struct {
		const char *settings;
		float level_db, gain_db;
	} cases[] = {
	    {"{}", -8.0f, 0.9f * (-18.0f + 8.0f)},
	    {"{}", -20.0f, 0.0f},
	    {"{\"ratio\": 1, \"output_gain\": 6}", -8.0f, 6.0f},
	    {"{\"ratio\": 4, \"threshold\": -30, \"output_gain\": -3}", -10.0f,
	     0.75f * (-30.0f + 10.0f) - 3.0f},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.settings) + " at " + std::to_string(c.level_db));
		vek_source_t *comp = filter("compressor_filter", c.settings);
		const std::vector<float> g = settle(comp, {from_db(c.level_db)});
		EXPECT_NEAR(db(g[0]), c.gain_db, 1e-3f);
	}
}

TEST_F(AudioFilters, CompressorEnvelopeFollowsAttackAndRelease)
{
	// A threshold of -40 dB keeps both test levels, -6 and -30 dB, above it, so the gain still
	// moves with the envelope during the release.
	vek_source_t *comp = filter("compressor_filter", "{\"threshold\": -40}");
	const float slope = 0.9f, a = from_db(-6.0f), b = from_db(-30.0f);
	const float attack = coefficient(6.0f), release = coefficient(60.0f);
	// For an envelope of -6 dB this gives 0.9 * -34 = -30.6 dB; the cap at 0 dB keeps the gain at
	// 1 below the threshold.
	const auto gain_of = [&](float envelope) {
		return from_db(std::min(0.0f, slope * (-40.0f - db(envelope))));
	};

	Planes rise(1, std::vector<float>(1024, a));
	run(comp, rise);
	// Sample n - 1 has seen n envelope steps from zero. After one step the envelope is near -55
	// dB, still below the threshold, so the gain is 1.
	for (uint32_t n : {1u, 10u, 100u, 500u, 1024u}) {
		const float envelope = a * (1.0f - powf(attack, (float)n));
		EXPECT_NEAR(rise[0][n - 1] / a, gain_of(envelope), 2e-4f) << n;
	}

	// After 1024 samples the envelope is still about 3% short of `a`; five more blocks close that
	// gap, which the release formula needs as its starting point.
	settle(comp, {a}, 5);
	Planes fall(1, std::vector<float>(2048, b));
	run(comp, fall);
	// The release constant is 2880 samples, so the envelope is still falling at the last check.
	for (uint32_t n : {1u, 100u, 1000u, 2048u}) {
		const float envelope = b + (a - b) * powf(release, (float)n);
		EXPECT_NEAR(db(fall[0][n - 1] / b), db(gain_of(envelope)), 2e-3f) << n;
	}
}

TEST_F(AudioFilters, LimiterHoldsTheThreshold)
{
	const struct {
		float level_db, gain_db;
	} cases[] = {{-2.0f, -4.0f}, {-1.0f, -5.0f}, {-7.0f, 0.0f}, {-20.0f, 0.0f}};
	for (const auto &c : cases) {
		vek_source_t *limiter = filter("limiter_filter");
		// The second channel is at -60 dB, where a limiter of its own would leave the gain at 1.
		// It can match the first channel only if the loud one drives both.
		const std::vector<float> g = settle(limiter, {from_db(c.level_db), 0.001f});
		EXPECT_NEAR(db(g[0]), c.gain_db, 1e-3f) << c.level_db;
		/* one envelope for all channels */
		EXPECT_FLOAT_EQ(g[1], g[0]);
	}
}

TEST_F(AudioFilters, ExpanderGainBelowThreshold)
{
	const float decay = powf(2.0f, -100.0f / out_rate);
	EXPECT_NEAR(decay, 0.99856f, 1e-5f);

	// Below the threshold the gain is (ratio - 1) * (level - threshold): the gate preset at -45 dB
	// gives 9 * -5 = -45. At -120 dB the formula asks for -80, but the gain stops at -60.
	const struct {
		const char *settings;
		float level_db, gain_db;
	} cases[] = {
	    {"{}", -50.0f, -10.0f},
	    {"{}", -120.0f, -60.0f},
	    {"{}", -30.0f, 0.0f},
	    {"{\"presets\": \"gate\"}", -45.0f, -45.0f},
	    {"{\"detector\": \"peak\"}", -50.0f, -10.0f},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.settings) + " at " + std::to_string(c.level_db));
		vek_source_t *expander = filter("expander_filter", c.settings);
		/* a steady RMS level: the square wave's RMS is its amplitude */
		const float a = from_db(c.level_db);
		Planes planes;
		// Sixty blocks are 1.28 s, time for the detector and the gain to settle within 0.05 dB.
		for (int block = 0; block < 60; block++) {
			planes.assign(1, std::vector<float>(1024));
			for (size_t i = 0; i < 1024; i++)
				planes[0][i] = i % 2 ? a : -a;
			run(expander, planes);
		}
		EXPECT_NEAR(db(fabsf(planes[0].back()) / a), c.gain_db, 0.05f);
	}
}

TEST_F(AudioFilters, ExpanderPresetResetsAndDetectorKeepsUnknownValues)
{
	// Ratio and threshold start away from the preset's values, so the checks pass only if choosing
	// a preset writes them into the settings.
	vek_source_t *expander = filter("expander_filter", "{\"ratio\": 3, \"threshold\": -20}");
	const auto setting = [&](const char *key) {
		vek_data_t *settings = vek_source_get_settings(expander);
		const double v = vek_data_get_double(settings, key);
		vek_data_release(settings);
		return v;
	};
	update(expander, "{\"presets\": \"gate\"}");
	EXPECT_EQ(setting("ratio"), 10.0);
	EXPECT_EQ(setting("release_time"), 125.0);
	EXPECT_EQ(setting("threshold"), -40.0);
	update(expander, "{\"presets\": \"expander\"}");
	EXPECT_EQ(setting("ratio"), 2.0);
	EXPECT_EQ(setting("release_time"), 50.0);

	/* an unknown value after each detector keeps it: the output matches
	 * a filter set to that detector alone, and the two differ */
	const auto through = [&](vek_source_t *f) {
		// One sample in 64 at -30 dB has an RMS level of 1/8 of that, about -48 dB. That is below
		// the -40 dB threshold while the peaks are above it, so the two detectors must give
		// different gains.
		Planes planes(1, std::vector<float>(4096, 0.0f));
		for (size_t i = 0; i < 4096; i += 64)
			planes[0][i] = from_db(-30.0f);
		run(f, planes);
		return planes[0];
	};
	std::vector<float> outputs[2];
	const char *detectors[] = {"RMS", "peak"};
	for (int d = 0; d < 2; d++) {
		const std::string chosen = std::string("{\"detector\": \"") + detectors[d] + "\"}";
		vek_source_t *kept = filter("expander_filter");
		update(kept, chosen);
		update(kept, "{\"detector\": \"loud\"}");
		outputs[d] = through(kept);
		EXPECT_EQ(outputs[d], through(filter("expander_filter", chosen))) << detectors[d];
	}
	// If the detectors gave the same output, the equalities in the loop would hold even with the
	// setting ignored.
	EXPECT_NE(outputs[0], outputs[1]);
}

TEST_F(AudioFilters, ExpanderKeepsAGainPerChannel)
{
	vek_source_t *expander = filter("expander_filter");
	// The loud channel is above the threshold and must stay at 0 dB beside one cut by 10 dB; a
	// shared envelope would give both the same gain.
	const std::vector<float> g = settle(expander, {from_db(-50.0f), from_db(-20.0f)}, 30);
	EXPECT_NEAR(db(g[0]), -10.0f, 0.05f);
	EXPECT_NEAR(db(g[1]), 0.0f, 1e-4f);
}

} // namespace
