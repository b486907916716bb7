/* Each kind's picture at set progress values, read back at 1280x720 and
 * compared with the values its curves and colour handling give. */

#include "transitions_test.hpp"

#include <cmath>

using namespace transitions_test;

namespace
{

int channel(const Rgba8 &c, int i)
{
	return i == 0 ? c.r : i == 1 ? c.g : c.b;
}

/* c1 and c2 mixed by f, all as stored (the SDR mixes). */
Rgba8 mix_stored(const Rgba8 &c1, const Rgba8 &c2, double f)
{
	auto m = [&](int i) {
		return (int)std::lround(channel(c1, i) * (1.0 - f) + channel(c2, i) * f);
	};
	return {m(0), m(1), m(2), 255};
}

/* c1 and c2 mixed by f in linear light, encoded again. */
Rgba8 mix_linear(const Rgba8 &c1, const Rgba8 &c2, double f)
{
	auto m = [&](int i) {
		const double l = srgb_to_linear(channel(c1, i) / 255.0) * (1.0 - f) +
				 srgb_to_linear(channel(c2, i) / 255.0) * f;
		return (int)std::lround(linear_to_srgb(l) * 255.0);
	};
	return {m(0), m(1), m(2), 255};
}

class TransitionVideo : public TransitionsGl
{
      protected:
	void SetUp() override
	{
		TransitionsGl::SetUp();
		a = make_side("a", abgr_a);
		b = make_side("b", abgr_b);
		owned.push_back(a);
		owned.push_back(b);
	}

	/* no effect or draw failed along the way */
	void TearDown() override
	{
		EXPECT_EQ(log.at(LOG_ERROR), std::vector<std::string>{});
		TransitionsGl::TearDown();
	}

	vek_source_t *a = nullptr, *b = nullptr;
};

/* On an SDR target "Fade" mixes the stored values; on a linear target
 * "FadeLinear" mixes linear light. */
TEST_F(TransitionVideo, FadeMixesStoredValuesOnSdrAndLinearLightElsewhere)
{
	vek_source_t *tr = make_transition("fade_transition");
	run_at(tr, a, b, 0.5f);

	const Picture sdr = render(tr, GS_RGBA, GS_CS_SRGB);
	EXPECT_TRUE(near(sdr.bytes(640, 360), mix_stored(colour_a, colour_b, 0.5), 2));
	EXPECT_TRUE(near(sdr.bytes(3, 3), mix_stored(colour_a, colour_b, 0.5), 2));

	const Picture linear = render(tr, GS_RGBA32F, GS_CS_SRGB_16F);
	for (int i = 0; i < 3; i++) {
		const double want = 0.5 * srgb_to_linear(channel(colour_a, i) / 255.0) +
				    0.5 * srgb_to_linear(channel(colour_b, i) / 255.0);
		EXPECT_NEAR(linear.at(640, 360)[i], want, 0.004) << "channel " << i;
	}
	EXPECT_NEAR(linear.at(640, 360)[3], 1.0, 0.004);
}

/* A single side fades to or from transparency: A by 1 - t, B by t. */
TEST_F(TransitionVideo, FadeWithOneSideFadesItAlone)
{
	struct Row {
		bool has_a;
		float t, factor;
		Rgba8 colour;
	};
	const Row rows[] = {{false, 0.3f, 0.3f, colour_b}, {true, 0.3f, 0.7f, colour_a}};
	for (const Row &row : rows) {
		SCOPED_TRACE(row.has_a ? "only A" : "only B");
		vek_source_t *tr = make_transition("fade_transition");
		run_at(tr, row.has_a ? a : nullptr, row.has_a ? nullptr : b, row.t);
		const Picture p = render(tr);
		auto scaled = [&](int i) {
			const double l =
			    srgb_to_linear(channel(row.colour, i) / 255.0) * row.factor;
			return (int)std::lround(linear_to_srgb(l) * 255.0);
		};
		const Rgba8 want = {scaled(0), scaled(1), scaled(2),
				    (int)std::lround(255.0 * row.factor)};
		EXPECT_TRUE(near(p.bytes(640, 360), want, 2));
	}
}

/* Slide, swipe and swipe-in: where the sides meet moves with e(t) along
 * the direction; A stays on the side it leaves from. */
TEST_F(TransitionVideo, SlideAndSwipeMeetAtTheEasedPosition)
{
	struct Kind {
		const char *id;
		const char *extra;
	};
	const Kind kinds[] = {{"slide_transition", ""},
			      {"swipe_transition", ""},
			      {"swipe_transition", "\"swipe_in\": true"}};
	struct Direction {
		const char *text; /* null: no setting at all */
		bool vertical;
		bool at_u;     /* the sides meet at u, else at 1 - u */
		bool a_before; /* A on the side of lower coordinates */
	};
	const Direction directions[] = {
	    {nullptr, false, false, true}, {"left", false, false, true},
	    {"right", false, true, false}, {"up", true, false, true},
	    {"down", true, true, false},   {"sideways", false, false, true},
	};

	for (const Kind &kind : kinds) {
		for (const Direction &dir : directions) {
			std::string json = "{";
			if (dir.text)
				json += std::string("\"direction\": \"") + dir.text + "\"";
			if (*kind.extra)
				json += std::string(dir.text ? ", " : "") + kind.extra;
			json += "}";
			vek_source_t *tr = make_transition(kind.id, json.c_str());

			for (float t : {0.25f, 0.75f}) {
				SCOPED_TRACE(testing::Message()
					     << kind.id << " " << json << " t=" << t);
				run_at(tr, a, b, t);
				const Picture p = render(tr);
				const double u = ease(t);
				const uint32_t length = dir.vertical ? area_h : area_w;
				const auto meet =
				    (uint32_t)std::lround((dir.at_u ? u : 1.0 - u) * length);
				const uint32_t before = meet - 3, after = meet + 2;
				const Rgba8 got_before =
				    dir.vertical ? p.bytes(640, before) : p.bytes(before, 360);
				const Rgba8 got_after =
				    dir.vertical ? p.bytes(640, after) : p.bytes(after, 360);
				EXPECT_TRUE(
				    near(got_before, dir.a_before ? colour_a : colour_b, 2));
				EXPECT_TRUE(near(got_after, dir.a_before ? colour_b : colour_a, 2));
			}
		}
	}
}

/* With the switch point at 50 %, A blends into the colour up to t = 0.5 and
 * the colour into B after it, by the smoothstep of each half; the stored
 * values are mixed on an SDR target. */
TEST_F(TransitionVideo, FadeToColorPassesThroughTheColour)
{
	/* no alpha in the setting: drawn opaque all the same */
	const Rgba8 fill = {16, 192, 64, 255};
	vek_source_t *tr = make_transition("fade_to_color_transition",
					   "{\"color\": 4243472, \"switch_point\": 50}");
	struct Row {
		float t;
		bool side_a;
		double swp;
	};
	const Row rows[] = {
	    {0.1f, true, smooth(0.2)},
	    {0.25f, true, smooth(0.5)},
	    {0.75f, false, 1.0 - smooth(0.5)},
	    {0.9f, false, 1.0 - smooth(0.8)},
	};
	for (const Row &row : rows) {
		SCOPED_TRACE(testing::Message() << "t=" << row.t);
		run_at(tr, a, b, row.t);
		const Picture p = render(tr);
		EXPECT_TRUE(near(p.bytes(640, 360),
				 mix_stored(row.side_a ? colour_a : colour_b, fill, row.swp), 2));
	}

	/* 255 is red with alpha 0; the colour is full at the switch point */
	vek_source_t *red = make_transition("fade_to_color_transition", "{\"color\": 255}");
	run_at(red, a, b, 0.5f);
	EXPECT_TRUE(near(render(red).bytes(640, 360), {255, 0, 0, 255}, 1));
}

/* The cut shows B from the start and ends with the next instant. */
TEST_F(TransitionVideo, CutSwitchesAtOnce)
{
	vek_source_t *tr = make_transition("cut_transition");
	EXPECT_TRUE(vek_transition_fixed(tr));
	vek_transition_set(tr, a);
	ASSERT_TRUE(vek_transition_start(tr, VEK_TRANSITION_MODE_AUTO, 1000, b));
	EXPECT_TRUE(near(render(tr).bytes(640, 360), colour_b, 1));

	transition_set_test_clock(t0 + 1);
	EXPECT_FLOAT_EQ(vek_transition_get_time(tr), 1.0f);
	const Picture after = render(tr);
	EXPECT_TRUE(near(after.bytes(640, 360), colour_b, 1));
	EXPECT_FALSE(tr->transitioning_video);
}

/* The default image is the horizontal ramp: at t = 0.5 the darker left half
 * shows B, the right half A, with a narrow soft edge between; inverted, the
 * halves swap. */
TEST_F(TransitionVideo, LumaWipeFollowsTheRamp)
{
	vek_source_t *tr = make_transition("wipe_transition");
	vek_data_t *settings = vek_source_get_settings(tr);
	EXPECT_STREQ(vek_data_get_string(settings, "luma_image"), "linear-h.png");
	EXPECT_DOUBLE_EQ(vek_data_get_double(settings, "luma_softness"), 0.03);
	EXPECT_FALSE(vek_data_get_bool(settings, "luma_invert"));
	vek_data_release(settings);

	run_at(tr, a, b, 0.5f);
	Picture p = render(tr);
	EXPECT_TRUE(near(p.bytes(320, 360), colour_b, 2));
	EXPECT_TRUE(near(p.bytes(600, 100), colour_b, 2));
	EXPECT_TRUE(near(p.bytes(680, 600), colour_a, 2));
	EXPECT_TRUE(near(p.bytes(960, 360), colour_a, 2));
	/* the middle of the edge: about half of each, in linear light */
	EXPECT_TRUE(near(p.bytes(640, 360), mix_linear(colour_a, colour_b, 0.5), 24));

	vek_data_t *invert = vek_data_create_from_json("{\"luma_invert\": true}");
	vek_source_update(tr, invert);
	vek_data_release(invert);
	p = render(tr);
	EXPECT_TRUE(near(p.bytes(320, 360), colour_a, 2));
	EXPECT_TRUE(near(p.bytes(960, 360), colour_b, 2));
}

/* An empty image name loads nothing: the wipe runs without a luma texture,
 * every pixel switching as the darkest would. */
TEST_F(TransitionVideo, LumaWipeWithoutImageStillRuns)
{
	vek_source_t *tr = make_transition("wipe_transition", "{\"luma_image\": \"\"}");
	ASSERT_NE(vek_obj_get_data(tr), nullptr);
	run_at(tr, a, b, 0.5f);
	const Picture p = render(tr);
	for (uint32_t x : {10u, 640u, 1270u})
		EXPECT_TRUE(near(p.bytes(x, 360), colour_b, 2)) << x;
}

} // namespace
