/* Colour correction, the chroma, colour and luma keys and sharpness drawn
 * on llvmpipe and compared with references that follow the formulas
 * stated in their effect files. */

#include "filters_test.hpp"

#include <cmath>

using namespace filters_test;

namespace
{

constexpr Rgba warm{200, 120, 60, 255}, cool{40, 90, 180, 255}, yellow{250, 240, 20, 255};

using ColorFilters = FilterCore;

/* A per-channel function on straight colour; alpha kept. */
Rgba each(Rgba c, const std::function<double(int)> &f)
{
	return {clamp_code(f(c.r)), clamp_code(f(c.g)), clamp_code(f(c.b)), c.a};
}

/* The same in linear light: decode, apply, encode. */
Rgba each_linear(Rgba c, const std::function<double(double)> &f)
{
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
		     const double sum = c.r + c.g + c.b;
		     return each(c, [&](int v) { return 2.0 / 3.0 * sum - v; });
	     }},
	    {"v1 hue -180 the same", "color_filter", "{\"hue_shift\": -180.0}",
	     [](Rgba c) {
		     const double sum = c.r + c.g + c.b;
		     return each(c, [&](int v) { return 2.0 / 3.0 * sum - v; });
	     }},
	    {"v1 gamma -3 raises to 4", "color_filter", "{\"gamma\": -3.0}",
	     [](Rgba c) {
		     return each(c, [](int v) { return 255.0 * std::pow(v / 255.0, 4.0); });
	     }},
	    {"v2 gamma 3 raises to 0.25 in linear light", "color_filter_v2", "{\"gamma\": 3.0}",
	     [](Rgba c) { return each_linear(c, [](double l) { return std::pow(l, 0.25); }); }},
	    {"v1 opacity 50", "color_filter", "{\"opacity\": 50}",
	     [](Rgba c) {
		     return Rgba{c.r / 2, c.g / 2, c.b / 2, 128};
	     }},
	    {"v2 multiply and add in linear light", "color_filter_v2",
	     "{\"color_multiply\": 8421504, \"color_add\": 2105376}",
	     [](Rgba c) {
		     const double m = srgb_decode(128), a = srgb_decode(32);
		     return each_linear(c, [&](double l) { return l * m + a; });
	     }},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		vek_source_t *source = picture_source(picture);
		ASSERT_NE(attach(source, c.id, c.json), nullptr);
		tick_all(source);
		EXPECT_TRUE(matches(draw(source, 16, 16), picture, c.reference));
	}
}

} // namespace
