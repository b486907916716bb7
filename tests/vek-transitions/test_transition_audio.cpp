/* The volumes each kind gives side A and side B over progress, through the
 * core's transition audio mix: side A carries 1.0 on the left channel only,
 * side B 1.0 on the right only, so the two channels of the mix are the two
 * volumes. */

#include "transitions_test.hpp"

#include <algorithm>
#include <functional>

using namespace transitions_test;

namespace
{

using Curve = std::function<double(double)>;

class TransitionAudio : public TransitionsGl
{
      protected:
	void SetUp() override
	{
		TransitionsGl::SetUp();
		a = make_side("a", 0xFF0000FF);
		b = make_side("b", 0xFFFF0000);
		owned.push_back(a);
		owned.push_back(b);
		for (size_t m = 0; m < MAX_AUDIO_MIXES; m++)
			for (size_t c = 0; c < MAX_AUDIO_CHANNELS; c++)
				mix.output[m].data[c] =
				    storage.data() +
				    (m * MAX_AUDIO_CHANNELS + c) * AUDIO_OUTPUT_FRAMES;
	}

	/* The volumes (left, right) of the kind's audio at progress t. */
	std::pair<float, float> volumes(vek_source_t *tr, float t)
	{
		run_at(tr, a, b, t);
		const uint64_t at = t0 + 1000000;
		set_side_audio(a, at, {1.0f, 0.0f});
		set_side_audio(b, at, {0.0f, 1.0f});
		std::fill(storage.begin(), storage.end(), 0.0f);
		uint64_t ts = 0;
		EXPECT_TRUE(tr->info.audio_render(tr->context.data, &ts, &mix, 0x1, 2, 48000));
		EXPECT_EQ(ts, at);
		/* the whole block at one progress */
		EXPECT_EQ(mix.output[0].data[0][0], mix.output[0].data[0][AUDIO_OUTPUT_FRAMES - 1]);
		return {mix.output[0].data[0][0], mix.output[0].data[1][0]};
	}

	vek_source_t *a = nullptr, *b = nullptr;
	struct vek_source_audio_mix mix = {};
	std::vector<float> storage =
	    std::vector<float>(MAX_AUDIO_MIXES * MAX_AUDIO_CHANNELS * AUDIO_OUTPUT_FRAMES);
};

TEST_F(TransitionAudio, VolumesOverProgressForEveryKind)
{
	const Curve down = [](double t) { return 1.0 - t; };
	const Curve up = [](double t) { return t; };
	const Curve eased_down = [](double t) { return 1.0 - ease(t); };
	const Curve eased_up = [](double t) { return ease(t); };
	auto towards = [](double s) {
		return Curve([s](double t) {
			return (1.0 - smooth(std::clamp(t / s, 0.0, 1.0))) * (1.0 - t);
		});
	};
	auto away = [](double s) {
		return Curve([s](double t) {
			return smooth(std::clamp((t - s) / (1.0 - s), 0.0, 1.0)) * t;
		});
	};
	const Curve silent = [](double) { return 0.0; };

	struct Row {
		const char *id;
		const char *json;
		Curve a, b;
	};
	const Row rows[] = {
	    {"cut_transition", "{}", down, up},
	    {"fade_transition", "{}", down, up},
	    {"wipe_transition", "{}", down, up},
	    {"slide_transition", "{}", eased_down, eased_up},
	    {"swipe_transition", "{}", eased_down, eased_up},
	    {"fade_to_color_transition", "{}", towards(0.5), away(0.5)},
	    {"fade_to_color_transition", "{\"switch_point\": 20}", towards(0.2), away(0.2)},
	    /* at either end one phase is empty: no division by zero */
	    {"fade_to_color_transition", "{\"switch_point\": 0}", silent,
	     [](double t) { return smooth(t) * t; }},
	    {"fade_to_color_transition", "{\"switch_point\": 100}",
	     [](double t) { return (1.0 - smooth(t)) * (1.0 - t); }, silent},
	};
	for (const Row &row : rows) {
		vek_source_t *tr = make_transition(row.id, row.json);
		for (float t : {0.0f, 0.25f, 0.5f, 0.75f}) {
			SCOPED_TRACE(testing::Message() << row.id << " " << row.json << " t=" << t);
			const auto [va, vb] = volumes(tr, t);
			EXPECT_NEAR(va, row.a(t), 1e-5);
			EXPECT_NEAR(vb, row.b(t), 1e-5);
		}
	}

	/* the switch point's own example */
	vek_source_t *ftc = make_transition("fade_to_color_transition");
	const auto [va, vb] = volumes(ftc, 0.25f);
	EXPECT_NEAR(va, 0.375f, 1e-6);
	EXPECT_EQ(vb, 0.0f);
}

} // namespace
