/* The colour source: defaults of its versions and translucent colours
 * blended in linear light. */

#include "picture_test.hpp"

#include <cmath>

using namespace picture_test;

namespace
{

double to_linear(double c)
{
	return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double to_srgb(double c)
{
	return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

} // namespace

using ColorSource = PictureCore;

TEST_F(ColorSource, VersionsDrawTheirDefaults)
{
	const struct {
		const char *id;
		uint32_t width, height;
		Rgba colour;
	} cases[] = {
	    {"color_source", 400, 400, {255, 255, 255, 255}},
	    {"color_source_v2", 1920, 1080, {255, 255, 255, 255}},
	    {"color_source_v3", 1920, 1080, {209, 209, 209, 255}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.id);
		vek_source_t *source = create(c.id, c.id, "{}");
		ASSERT_NE(source, nullptr);
		EXPECT_EQ(vek_source_get_width(source), c.width);
		EXPECT_EQ(vek_source_get_height(source), c.height);
		const Pixels p = render(source, c.width, c.height);
		for (uint32_t x : {0u, c.width / 2, c.width - 1})
			EXPECT_TRUE(near(p.at(x, c.height - 1), c.colour, 1));
	}
	/* only the newest version is offered for new sources */
	EXPECT_NE(vek_get_source_output_flags("color_source") & VEK_SOURCE_CAP_DISABLED, 0u);
	EXPECT_EQ(vek_get_source_output_flags("color_source_v3"),
		  (uint32_t)(VEK_SOURCE_VIDEO | VEK_SOURCE_CUSTOM_DRAW | VEK_SOURCE_SRGB));
}

/* Half-transparent (200, 100, 50) over nothing, blended by source alpha:
 * in linear light the colour keeps more of its brightness than the same
 * blend of the stored values would (100, 50, 25). */
TEST_F(ColorSource, TranslucentColourBlendsInLinearLight)
{
	vek_source_t *source =
	    create("color_source_v3", "glass",
		   "{\"color\": 2150786248, \"width\": 16, \"height\": 16}"); /* 0x803264C8 */
	ASSERT_NE(source, nullptr);

	const double a = 128.0 / 255.0;
	auto expect = [&](int c) { return (int)lround(255.0 * to_srgb(to_linear(c / 255.0) * a)); };
	const Rgba want{expect(200), expect(100), expect(50), (int)lround(255.0 * a * a)};
	EXPECT_TRUE(near(render(source, 16, 16).at(8, 8), want, 2));
}
