/* Colour correction, the chroma, colour and luma keys and sharpness drawn
 * on llvmpipe and compared with references that follow the formulas
 * stated in their effect files. */

#include "filters_test.hpp"

#include <cmath>
#include <cstring>

using namespace filters_test;

namespace
{

using ColorFilters = FilterCore;

/* A per-channel function on straight colour; alpha kept. */
Rgba each(Rgba c, const std::function<double(int)> &f)
{
	// The function works on stored codes and may leave the range 0 to 255: the half hue turn gives
	// a negative number for a strong channel. Clamping comes last, so each case can state its
	// plain formula.
	return {clamp_code(f(c.r)), clamp_code(f(c.g)), clamp_code(f(c.b)), c.a};
}

/* The same in linear light: decode, apply, encode. */
Rgba each_linear(Rgba c, const std::function<double(double)> &f)
{
	// Only the ends are codes; the function in between sees linear light, where its result may
	// pass 1, as 2.0 * l + 0.1 does for white.
	auto one = [&](int v) { return srgb_encode((float)f(srgb_decode(v))); };
	return {one(c.r), one(c.g), one(c.b), c.a};
}

TEST_F(ColorFilters, ColorCorrection)
{
	Picture picture = asymmetric(16, 16, warm, cool, yellow);
	write_picture(picture, dir, "p.png");

	const struct {
		const char *name, *id, *json;
		std::function<Rgba(Rgba)> reference;
	} cases[] = {
	    {"v1 defaults", "color_filter", "{}", [](Rgba c) { return c; }},
	    {"v2 defaults", "color_filter_v2", "{}", [](Rgba c) { return c; }},
	    {"v1 contrast -2 inverts around mid-grey", "color_filter", "{\"contrast\": -2.0}",
	     [](Rgba c) { return each(c, [](int v) { return 255.0 - v; }); }},
	    {"v1 hue 180 turns half way about grey", "color_filter", "{\"hue_shift\": 180.0}",
	     [](Rgba c) {
		     // A half turn about the grey axis mirrors each channel at the mean: 2 * mean - v,
		     // which is 2/3 of the sum minus v. For (224, 172, 140) the sum is 536, so red becomes
		     // 357.3 - 224 = 133.3, green 185.3 and blue 217.3, and the sum stays 536.
		     const double sum = c.r + c.g + c.b;
		     return each(c, [&](int v) { return 2.0 / 3.0 * sum - v; });
	     }},
	    {"v1 hue -180 the same", "color_filter", "{\"hue_shift\": -180.0}",
	     [](Rgba c) {
		     // Half a turn ends at the same place in either direction, hence the same formula as
		     // for +180.
		     const double sum = c.r + c.g + c.b;
		     return each(c, [&](int v) { return 2.0 / 3.0 * sum - v; });
	     }},
	    {"v1 gamma -3 raises to 4", "color_filter", "{\"gamma\": -3.0}",
	     [](Rgba c) {
		     // Here a negative gamma g gives the exponent 1 - g, so -3 gives 4, while a positive
		     // one in the version 2 case below gives 1 / (1 + g), so 3 gives 0.25. Code 128
		     // becomes about 16.
		     return each(c, [](int v) { return 255.0 * std::pow(v / 255.0, 4.0); });
	     }},
	    {"v2 gamma 3 raises to 0.25 in linear light", "color_filter_v2", "{\"gamma\": 3.0}",
	     [](Rgba c) { return each_linear(c, [](double l) { return std::pow(l, 0.25); }); }},
	    {"v1 opacity 50", "color_filter", "{\"opacity\": 50}",
	     [](Rgba c) {
		     // The canvas holds colour times alpha, so both halve. The integer division drops half
		     // a code on odd values, which the comparison has to tolerate.
		     return Rgba{c.r / 2, c.g / 2, c.b / 2, 128};
	     }},
	    {"v1 brightness acts before contrast", "color_filter",
	     "{\"contrast\": 1.0, \"brightness\": 0.1}",
	     [](Rgba c) {
		     // Contrast 1.0 doubles the distance from 0.5, and 2 * (x - 0.5) + 0.5 is 2x - 0.5.
		     // With the brightness added first, code 128 gives 0.704; added afterwards it would
		     // give 0.604, so the two orders can be told apart.
		     return each(c, [](int v) { return 255.0 * (2.0 * (v / 255.0 + 0.1) - 0.5); });
	     }},
	    {"v2 contrast acts before brightness", "color_filter_v2",
	     "{\"contrast\": 1.0, \"brightness\": 0.1}",
	     [](Rgba c) { return each_linear(c, [](double l) { return 2.0 * l + 0.1; }); }},
	    {"v2 multiply and add in linear light", "color_filter_v2",
	     "{\"color_multiply\": 8421504, \"color_add\": 2105376}",
	     [](Rgba c) {
		     // The settings are packed greys: 8421504 is 0x808080 and 2105376 is 0x202020. Both
		     // are decoded before use, since the multiplication and addition happen in linear
		     // light.
		     const double m = srgb_decode(128), a = srgb_decode(32);
		     return each_linear(c, [&](double l) { return l * m + a; });
	     }},
	};
	// Each case gets a source of its own, so no filter from an earlier case is still attached when
	// the next one is drawn.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		vek_source_t *source = picture_source(picture);
		ASSERT_NE(attach(source, c.id, c.json), nullptr);
		tick_all(source);
		EXPECT_TRUE(matches(draw(source, 16, 16), picture, c.reference));
	}
}

} // namespace

namespace
{

// The colours are spread over the chroma key's default range. Measured on stored values against
// pure green, the skin lies at a distance of about 0.56 and stays whole, while the fringe lies at
// about 0.45, inside the ramp from 0.40 to 0.48, and turns partly transparent. Changing them can
// leave the ramp untested.
constexpr Rgba green{0, 255, 0, 255}, skin{224, 172, 140, 255}, fringe{175, 205, 165, 255};

/* Pure green, a skin-tone patch at the top left and a greenish fringe at
 * the bottom right. */
Picture green_screen(const fs::path &dir, Rgba background = green)
{
	Picture p = asymmetric(16, 16, background, background, background);
	// The patches leave (12, 2) and (1, 12) as background; the tests read the alpha of the keyed
	// colour at those points, so a patch must not grow over them.
	p.fill(2, 2, 8, 8, skin);
	p.fill(10, 9, 16, 16, fringe);
	write_picture(p, dir, "screen.png");
	return p;
}

// Channels are kept as unrounded fractions, so that rounding to codes happens once, in on_canvas.
struct Colour {
	double r, g, b;
};

/* The colour a key filter sees: stored values for version 1, linear light
 * for version 2. */
Colour seen(Rgba c, bool linear)
{
	if (linear)
		return {srgb_decode(c.r), srgb_decode(c.g), srgb_decode(c.b)};
	return {c.r / 255.0, c.g / 255.0, c.b / 255.0};
}

/* Straight colour and alpha back to what the canvas holds: version 1
 * blends by source alpha, version 2 draws premultiplied in linear light;
 * both end as (colour * alpha, alpha). */
Rgba on_canvas(Colour c, double alpha, bool linear)
{
	// In linear light alpha is multiplied in before encoding, which is not the same as scaling the
	// code: white at alpha 0.5 gives about 188, against 128 for version 1. Alpha itself is never
	// encoded.
	auto code = [&](double v) {
		return linear ? srgb_encode((float)(v * alpha)) : clamp_code(v * alpha * 255.0);
	};
	return {code(c.r), code(c.g), code(c.b), clamp_code(alpha * 255.0)};
}

double saturate(double v)
{
	return std::clamp(v, 0.0, 1.0);
}

/* chroma_key_common.effect with neutral contrast, brightness and gamma,
 * on a pixel whose neighbours are alike. */
Rgba chroma_key_reference(Rgba pixel, uint32_t key, double similarity, double smoothness,
			  double spill, double opacity, bool linear)
{
	// The weights of each row add up to zero, so every grey lands on 0.501961 in both and
	// brightness alone does not change the distance to the key.
	auto chroma = [](Colour c) {
		return std::pair{-0.100644 * c.r - 0.338572 * c.g + 0.439216 * c.b + 0.501961,
				 0.439216 * c.r - 0.398942 * c.g - 0.040274 * c.b + 0.501961};
	};
	// The key is packed with red in the lowest byte: 0x8CACE0 is (224, 172, 140), the skin colour.
	// It is not decoded even when the pixel is; the linear cases here use pure green, whose
	// channels of 0 and 1 are the same either way.
	const Colour k{(key & 0xFF) / 255.0, ((key >> 8) & 0xFF) / 255.0,
		       ((key >> 16) & 0xFF) / 255.0};
	const Colour c = seen(pixel, linear);
	const auto [cb, cr] = chroma(c);
	const auto [kb, kr] = chroma(k);
	const double base = std::hypot(cb - kb, cr - kr) - similarity;
	// The clamp must come before the power, since a pixel closer than the similarity has a
	// negative base and its power of 1.5 would be NaN. For the fringe on stored values, base is
	// about 0.052, so keep is 0.65 to the power 1.5, about 0.52.
	const double keep = std::pow(saturate(base / smoothness), 1.5);
	const double spill_amount = std::pow(saturate(base / spill), 1.5);
	const double luma = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
	// A small spill amount pulls the colour towards its own luma, taking the green cast out of
	// pixels near the key; at 1 the colour is unchanged.
	const Colour out{luma + (c.r - luma) * spill_amount, luma + (c.g - luma) * spill_amount,
			 luma + (c.b - luma) * spill_amount};
	return on_canvas(out, keep * opacity, linear);
}

/* color_key_common.effect with neutral contrast, brightness and gamma. */
Rgba colour_key_reference(Rgba pixel, uint32_t key, double similarity, double smoothness,
			  bool linear)
{
	const Colour c = seen(pixel, linear);
	// Unlike the chroma key, this distance includes brightness, so a dark green is far from a
	// bright one.
	const double d = std::sqrt(std::pow(c.r - (key & 0xFF) / 255.0, 2) +
				   std::pow(c.g - ((key >> 8) & 0xFF) / 255.0, 2) +
				   std::pow(c.b - ((key >> 16) & 0xFF) / 255.0, 2));
	return on_canvas(c, std::pow(saturate((d - similarity) / smoothness), 1.5), linear);
}

TEST_F(ColorFilters, ChromaKey)
{
	const Picture screen = green_screen(dir);
	const struct {
		const char *name, *id, *json;
		bool linear;
		uint32_t key;
		double opacity;
	} cases[] = {
	    {"v2 defaults key green", "chroma_key_filter_v2", "{}", true, 0x00FF00, 1.0},
	    {"v1 defaults key green", "chroma_key_filter", "{}", false, 0x00FF00, 1.0},
	    {"other letter case falls back to the key colour", "chroma_key_filter",
	     "{\"key_color_type\": \"Green\", \"key_color\": 9219296}", false, 0x8CACE0, 1.0},
	    {"custom", "chroma_key_filter",
	     "{\"key_color_type\": \"custom\", \"key_color\": 9219296}", false, 0x8CACE0, 1.0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		vek_source_t *source = picture_source(screen);
		ASSERT_NE(attach(source, c.id, c.json), nullptr);
		tick_all(source);
		const Pixels got = draw(source, 16, 16);
		// The JSON leaves similarity, smoothness and spill unset, so 0.4, 0.08 and 0.1 also check
		// the filters' defaults.
		EXPECT_TRUE(matches(
		    got, screen,
		    [&](Rgba p) {
			    return chroma_key_reference(p, c.key, 0.4, 0.08, 0.1, c.opacity,
							c.linear);
		    },
		    2, true));
	}

	/* the key's own picture: green goes, the patch stays whole */
	vek_source_t *source = picture_source(screen);
	attach(source, "chroma_key_filter_v2", "{}");
	tick_all(source);
	const Pixels got = draw(source, 16, 16);
	EXPECT_EQ(got.at(12, 2).a, 0);
	EXPECT_TRUE(picture_test::near(got.at(4, 4), skin));
	// In linear light the fringe is about 0.415 from the key, just past the similarity of 0.4,
	// which leaves an alpha of about 21.
	EXPECT_GT(got.at(13, 13).a, 0);
	EXPECT_LT(got.at(13, 13).a, 255);
}

/* Each type's fixed colour keys a picture of that colour; the chroma key
 * has no "red", so it falls back to "key_color". A bluish-green probe at
 * the top right lies at the edge of the chroma key's "blue" and far from
 * pure blue, so that only the right key colour draws it as the reference
 * does. */
TEST_F(ColorFilters, KeyColourTypes)
{
	const struct {
		const char *id, *type;
		uint32_t key;
	} cases[] = {
	    {"chroma_key_filter", "blue", 0xFF9900}, {"color_key_filter", "blue", 0xFF0000},
	    {"color_key_filter", "red", 0x0000FF},   {"chroma_key_filter", "magenta", 0xFF00FF},
	    {"chroma_key_filter", "red", 0x00FF00},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.id) + " " + c.type);
		const Rgba background{(int)(c.key & 0xFF), (int)((c.key >> 8) & 0xFF),
				      (int)((c.key >> 16) & 0xFF), 255};
		Picture screen = green_screen(dir, background);
		// The helper has already written its picture, so the probe needs a second write. Against
		// the chroma key's blue, (0, 153, 255), the probe is at a distance of about 0.44 and keeps
		// an alpha of about 91; against pure blue it would stay opaque.
		screen.fill(10, 0, 16, 6, {0, 255, 90, 255});
		write_picture(screen, dir, "probed.png");
		vek_source_t *source = picture_source(screen);
		// The JSON always names green, 65280, as the key colour. Types with a fixed colour must
		// ignore it, and only the unknown "red" of the chroma key uses it.
		const std::string json =
		    std::string("{\"key_color_type\": \"") + c.type + "\", \"key_color\": 65280}";
		ASSERT_NE(attach(source, c.id, json), nullptr);
		tick_all(source);
		const Pixels got = draw(source, 16, 16);
		const bool chroma = strcmp(c.id, "chroma_key_filter") == 0;
		EXPECT_TRUE(matches(
		    got, screen,
		    [&](Rgba p) {
			    return chroma
				       ? chroma_key_reference(p, c.key, 0.4, 0.08, 0.1, 1.0, false)
				       : colour_key_reference(p, c.key, 0.08, 0.05, false);
		    },
		    2, true));
		EXPECT_EQ(got.at(1, 12).a, 0);
	}
}

TEST_F(ColorFilters, ColourKeyByDistance)
{
	const Picture screen = green_screen(dir);
	for (bool v2 : {false, true}) {
		SCOPED_TRACE(v2 ? "v2" : "v1");
		vek_source_t *source = picture_source(screen);
		ASSERT_NE(attach(source, v2 ? "color_key_filter_v2" : "color_key_filter", "{}"),
			  nullptr);
		tick_all(source);
		const Pixels got = draw(source, 16, 16);
		// Skin and fringe both lie far beyond 0.13, where the ramp ends, so here the fringe stays
		// opaque, unlike with the chroma key.
		EXPECT_TRUE(matches(got, screen, [&](Rgba p) {
			return colour_key_reference(p, 0x00FF00, 0.08, 0.05, v2);
		}));
		EXPECT_EQ(got.at(12, 2).a, 0);
		EXPECT_TRUE(picture_test::near(got.at(4, 4), skin));
	}
}

/* Version 1 leaves the canvas's blending alone (here none: its straight
 * colour lands as it is); version 2 blends premultiplied whatever the
 * canvas set. */
TEST_F(ColorFilters, KeyOpacityAndBlending)
{
	const Picture screen = green_screen(dir);
	// One and zero make the drawn pixel replace the canvas, so version 1's colour arrives without
	// being multiplied by alpha.
	auto no_blend = [] { gs_blend_function(GS_BLEND_ONE, GS_BLEND_ZERO); };
	const struct {
		const char *id, *json;
		Rgba patch;
	} cases[] = {
	    {"chroma_key_filter", "{\"opacity\": 50}", {224, 172, 140, 127}},
	    {"color_key_filter", "{\"opacity\": 50}", {224, 172, 140, 127}},
	    {"chroma_key_filter_v2",
	     "{\"opacity\": 0.5}",
	     {srgb_encode(srgb_decode(224) * 0.5f), srgb_encode(srgb_decode(172) * 0.5f),
	      srgb_encode(srgb_decode(140) * 0.5f), 128}},
	    {"color_key_filter_v2",
	     "{\"opacity\": 0.5}",
	     {srgb_encode(srgb_decode(224) * 0.5f), srgb_encode(srgb_decode(172) * 0.5f),
	      srgb_encode(srgb_decode(140) * 0.5f), 128}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.id);
		vek_source_t *source = picture_source(screen);
		ASSERT_NE(attach(source, c.id, c.json), nullptr);
		tick_all(source);
		const Pixels got = draw(source, 16, 16, no_blend);
		EXPECT_TRUE(picture_test::near(got.at(4, 4), c.patch));
		EXPECT_EQ(got.at(12, 2).a, 0);
	}
}

TEST_F(ColorFilters, LumaKey)
{
	// The lumas are about 0.90, 0.15 and 0.41 on stored values, and the bright one is still about
	// 0.79 in linear light, so a maximum of 0.5 removes the same area in both versions.
	Picture picture =
	    asymmetric(16, 16, {230, 230, 220, 255}, {30, 40, 60, 255}, {120, 100, 90, 255});
	write_picture(picture, dir, "p.png");
	const struct {
		const char *id, *json;
		bool linear;
		double max;
	} cases[] = {
	    {"luma_key_filter", "{}", false, 1.0},
	    {"luma_key_filter_v2", "{}", true, 1.0},
	    {"luma_key_filter", "{\"luma_max\": 0.5}", false, 0.5},
	    {"luma_key_filter_v2", "{\"luma_max\": 0.5}", true, 0.5},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.id) + " " + c.json);
		vek_source_t *source = picture_source(picture);
		ASSERT_NE(attach(source, c.id, c.json), nullptr);
		tick_all(source);
		const Pixels got = draw(source, 16, 16);
		EXPECT_TRUE(matches(got, picture, [&](Rgba p) {
			const Colour s = seen(p, c.linear);
			const double y = 0.2126 * s.r + 0.7152 * s.g + 0.0722 * s.b;
			// The cut is hard, and a luma equal to the maximum is kept.
			return on_canvas(s, y <= c.max ? 1.0 : 0.0, c.linear);
		}));
		/* the bright half goes only with the lower maximum */
		EXPECT_EQ(got.at(12, 2).a, c.max < 1.0 ? 0 : 255);
	}
}

TEST_F(ColorFilters, Sharpness)
{
	Picture picture =
	    asymmetric(16, 16, {60, 60, 60, 255}, {180, 180, 180, 255}, {120, 20, 200, 255});
	write_picture(picture, dir, "p.png");
	const struct {
		const char *id;
		double strength;
		bool linear;
	} cases[] = {
	    {"sharpness_filter_v2", 0.0, true},
	    {"sharpness_filter", 0.0, false},
	    {"sharpness_filter_v2", 1.0, true},
	    {"sharpness_filter", 1.0, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.strength));
		vek_source_t *source = picture_source(picture);
		const std::string json = "{\"sharpness\": " + std::to_string(c.strength) + "}";
		ASSERT_NE(attach(source, c.id, json), nullptr);
		tick_all(source);
		const Pixels got = draw(source, 16, 16);
		/* sharpness.effect: c + s (4c - n - s - w - e), clamped; the
		 * sampler repeats the edge */
		EXPECT_TRUE(matches(got, picture, [&](const Picture &p, uint32_t x, uint32_t y) {
			auto value = [&](uint32_t u, uint32_t v, int channel) {
				const Rgba q =
				    p.at(std::min(u, p.width - 1), std::min(v, p.height - 1));
				const int code = channel == 0 ? q.r : channel == 1 ? q.g : q.b;
				return c.linear ? (double)srgb_decode(code) : code / 255.0;
			};
			int out[3];
			for (int ch = 0; ch < 3; ch++) {
				// Coordinates are unsigned, so the lower edge is handled here: 0 - 1 would wrap
				// and the std::min in value would then pick the opposite edge.
				const double centre = value(x, y, ch);
				const double around =
				    value(x, y ? y - 1 : 0, ch) + value(x, y + 1, ch) +
				    value(x ? x - 1 : 0, y, ch) + value(x + 1, y, ch);
				// With strength 1 on stored values, a 60 beside one 180 becomes 60 - 120 = -60 and
				// the 180 becomes 300, so the clamp decides both sides of such an edge. Strength 0
				// gives the picture back.
				const double v = std::clamp(
				    centre + c.strength * (4 * centre - around), 0.0, 1.0);
				out[ch] = c.linear ? srgb_encode((float)v) : clamp_code(v * 255.0);
			}
			return Rgba{out[0], out[1], out[2], 255};
		}));
	}
}

} // namespace
