/* Noise suppression with a library of RNNoise's name and interface on the
 * library path: what reaches it and what comes back. */

#include "noise_suppress_test.hpp"

#include <dlfcn.h>

using namespace audio_filters_test;

namespace
{

constexpr uint64_t ms = 1000000;

class Rnnoise : public AudioFilters
{
      protected:
	void SetUp() override
	{
		AudioFilters::SetUp();
		if (HasFatalFailure())
			return;
		library = dlopen("librnnoise.so.0", RTLD_NOW | RTLD_NOLOAD);
		ASSERT_NE(library, nullptr) << "the module did not load the library";
		calls_fn =
		    reinterpret_cast<decltype(calls_fn)>(dlsym(library, "rnnoise_double_calls"));
		ASSERT_NE(calls_fn, nullptr);
		calls(); /* forget earlier tests' calls */
	}
	void TearDown() override
	{
		AudioFilters::TearDown();
		if (library)
			dlclose(library);
	}

	/* The (min, max) of each frame the library processed since the last
	 * look. */
	std::vector<std::pair<float, float>> calls()
	{
		std::vector<float> ranges(2 * 4096);
		const size_t n = calls_fn(ranges.data(), 4096, &live);
		std::vector<std::pair<float, float>> out;
		for (size_t i = 0; i < std::min<size_t>(n, 4096); i++)
			out.emplace_back(ranges[2 * i], ranges[2 * i + 1]);
		return out;
	}

	void *library = nullptr;
	size_t (*calls_fn)(float *, size_t, int *) = nullptr;
	int live = 0;
};

TEST_F(Rnnoise, FramesOf480AtTheLibrarysScale)
{
	vek_source_t *ns = filter("noise_suppress_filter_v2");
	calls();
	EXPECT_EQ(live, 2); /* a state per channel */
	vek_properties_t *props = vek_source_properties(ns);
	EXPECT_FALSE(vek_property_list_item_disabled(vek_properties_get(props, "method"), 1));
	vek_properties_destroy(props);

	suppress(ns, steady(1024, 0.25f, -0.125f), 1000 * ms);
	const Output out = suppress(ns, steady(1024, 0.25f, -0.125f), 1021 * ms);
	/* two segments per block, one frame per channel each */
	const auto seen = calls();
	ASSERT_EQ(seen.size(), 8u);
	for (size_t i = 0; i < seen.size(); i++) {
		const float expected = i % 2 ? -4096.0f : 8192.0f;
		EXPECT_EQ(seen[i], std::make_pair(expected, expected)) << i;
	}
	ASSERT_TRUE(out.returned);
	EXPECT_EQ(out.planes, steady(1024, 0.125f, -0.0625f));
}

TEST_F(Rnnoise, At44100ResampledTo480AndBack)
{
	ASSERT_TRUE(reset_rate(44100));
	vek_source_t *ns = filter("noise_suppress_filter", "{\"method\": \"rnnoise\"}");
	Output out;
	for (uint64_t k = 0; k < 40; k++) {
		out = suppress(ns, steady(441, 0.25f, -0.125f), 1000 * ms + k * 10 * ms);
		ASSERT_TRUE(out.returned);
		ASSERT_EQ(out.frames, 441u);
	}
	const auto seen = calls();
	ASSERT_EQ(seen.size(), 80u);
	/* once the resamplers have filled, the library sees the steady level
	 * at 48 kHz and the filter hands back half of it */
	for (size_t i = 60; i < 80; i++) {
		const float expected = i % 2 ? -4096.0f : 8192.0f;
		EXPECT_NEAR(seen[i].first, expected, 40.0f) << i;
		EXPECT_NEAR(seen[i].second, expected, 40.0f) << i;
	}
	for (float v : out.planes[0])
		EXPECT_NEAR(v, 0.125f, 0.002f);
}

} // namespace
