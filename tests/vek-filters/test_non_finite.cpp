/* A NaN or an infinity in one block: every audio kind with a state treats
 * it as silence, so its output matches a twin fed zeros in its place and
 * comes back once the input is finite again. */

#include "audio_filters_test.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace audio_filters_test;

namespace
{

constexpr uint32_t block_frames = 480;
constexpr int blocks = 30, bad_block = 5;

/* Block `b` of a 440 Hz sine of 0.5 on two channels. */
Planes sine_block(int b)
{
	Planes planes(2, std::vector<float>(block_frames));
	for (uint32_t i = 0; i < block_frames; i++) {
		const double t = (double)(b * block_frames + i) / out_rate;
		planes[0][i] = planes[1][i] = 0.5f * (float)std::sin(2.0 * M_PI * 440.0 * t);
	}
	return planes;
}

/* What the filter hands back for the block; empty while it holds it. */
Planes output_of(const struct audio_data *out)
{
	Planes got;
	if (!out)
		return got;
	for (size_t ch = 0; ch < 2; ch++) {
		const auto *s = reinterpret_cast<const float *>(out->data[ch]);
		got.emplace_back(s, s + out->frames);
	}
	return got;
}

double rms(const Planes &planes)
{
	double sum = 0;
	size_t n = 0;
	for (const auto &plane : planes)
		for (float v : plane) {
			sum += (double)v * v;
			n++;
		}
	return n ? std::sqrt(sum / (double)n) : 0.0;
}

struct Spoiler {
	const char *what;
	/* puts the non-finite values into the block */
	void (*spoil)(Planes &);
};

const Spoiler spoilers[] = {
    {"a block of NaN on one channel",
     [](Planes &p) { std::fill(p[0].begin(), p[0].end(), std::nanf("")); }},
    {"one +inf on each channel",
     [](Planes &p) { p[0][100] = p[1][100] = std::numeric_limits<float>::infinity(); }},
    {"-inf and NaN",
     [](Planes &p) {
	     p[0][7] = -std::numeric_limits<float>::infinity();
	     p[1][300] = std::nanf("");
     }},
};

/* Feeds both filters the blocks, the spoilt one with the non-finite
 * values and the twin with zeros in their place; the outputs must be
 * finite and alike, and the last one not silent. */
::testing::AssertionResult feed(vek_source_t *spoilt, vek_source_t *twin, const Spoiler &spoiler)
{
	Planes last;
	std::string wrong;
	for (int b = 0; b < blocks; b++) {
		Planes in = sine_block(b), twin_in = in;
		if (b == bad_block) {
			spoiler.spoil(in);
			for (size_t ch = 0; ch < 2; ch++)
				for (size_t i = 0; i < block_frames; i++)
					if (!std::isfinite(in[ch][i]))
						twin_in[ch][i] = 0.0f;
		}
		const uint64_t ts = 1000000000ULL + (uint64_t)b * 10000000ULL;
		const Planes got = output_of(run(spoilt, in, block_frames, ts));
		const Planes want = output_of(run(twin, twin_in, block_frames, ts));
		bool finite = true;
		for (const auto &plane : got)
			finite = finite && std::all_of(plane.begin(), plane.end(),
						       [](float v) { return std::isfinite(v); });
		if (!finite)
			wrong += " " + std::to_string(b) + " (not finite)";
		else if (got != want)
			wrong += " " + std::to_string(b);
		if (!got.empty())
			last = got;
	}
	if (!wrong.empty())
		return ::testing::AssertionFailure() << "blocks not as with silence:" << wrong;
	/* the sine is above every default threshold: it comes through at its
	 * own level or near it */
	if (rms(last) < 0.1)
		return ::testing::AssertionFailure() << "silent at the end: " << rms(last);
	return ::testing::AssertionSuccess();
}

TEST_F(AudioFilters, NonFiniteInputIsSilenceInEveryState)
{
	const struct {
		const char *id, *json;
	} kinds[] = {
	    {"expander_filter", "{}"},
	    {"expander_filter", "{\"presets\": \"gate\", \"detector\": \"peak\"}"},
	    {"compressor_filter", "{}"},
	    {"limiter_filter", "{}"},
	    {"noise_gate_filter", "{}"},
	    {"gain_filter", "{\"db\": 6}"},
	    {"noise_suppress_filter", "{\"method\": \"speex\"}"},
	};
	for (const auto &kind : kinds)
		for (const Spoiler &spoiler : spoilers) {
			vek_source_t *spoilt = filter(kind.id, kind.json);
			vek_source_t *twin = filter(kind.id, kind.json);
			ASSERT_TRUE(spoilt && twin);
			EXPECT_TRUE(feed(spoilt, twin, spoiler))
			    << kind.id << " " << kind.json << ": " << spoiler.what;
		}
}

} // namespace
