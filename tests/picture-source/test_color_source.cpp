/* The colour source: defaults of its versions and translucent colours
 * blended in linear light. */

#include "picture_test.hpp"

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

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

namespace
{

std::string colour_settings(const Rgba &c, uint32_t cx, uint32_t cy)
{
	const uint32_t abgr =
	    (uint32_t)c.a << 24 | (uint32_t)c.b << 16 | (uint32_t)c.g << 8 | (uint32_t)c.r;
	return "{\"color\": " + std::to_string(abgr) + ", \"width\": " + std::to_string(cx) +
	       ", \"height\": " + std::to_string(cy) + "}";
}

/* Two opaque colours added in linear light. */
Rgba add_linear(const Rgba &a, const Rgba &b)
{
	auto add = [](int x, int y) {
		const double sum = std::min(1.0, to_linear(x / 255.0) + to_linear(y / 255.0));
		return (int)lround(255.0 * to_srgb(sum));
	};
	return {add(a.r, b.r), add(a.g, b.g), add(a.b, b.b), 255};
}

enum class blend { source_alpha, scene, off, additive };

/* upper, lower `below` rows down, then top over them under the blend
 * state named. */
void draw_layers(vek_source_t *upper, vek_source_t *lower, float below, blend mode,
		 vek_source_t *top)
{
	vek_source_video_render(upper);
	gs_matrix_push();
	gs_matrix_translate3f(0.0f, below, 0.0f);
	vek_source_video_render(lower);
	gs_matrix_pop();
	if (mode == blend::scene)
		gs_reset_blend_state();
	else if (mode == blend::off)
		gs_enable_blending(false);
	else if (mode == blend::additive)
		gs_blend_function(GS_BLEND_ONE, GS_BLEND_ONE);
	vek_source_video_render(top);
}

} // namespace

/* An opaque colour drawn over a picture (the top half differing from the
 * bottom) in a corner gives the pixels a draw in linear light gives, under
 * each blend state: replacing where the blend replaces, added in linear
 * light where it adds. */
TEST_F(ColorSource, OpaqueColourKeepsThePixelsOfEachBlendState)
{
	constexpr uint32_t side = 32, block = 8;
	const Rgba top{40, 90, 200, 255}, bottom{180, 60, 30, 255}, colour{230, 120, 61, 255};
	vek_source_t *upper =
	    create("color_source_v3", "top", colour_settings(top, side, 16).c_str());
	vek_source_t *lower =
	    create("color_source_v3", "bottom", colour_settings(bottom, side, 16).c_str());
	vek_source_t *corner =
	    create("color_source_v3", "corner", colour_settings(colour, block, block).c_str());
	ASSERT_TRUE(upper && lower && corner);

	const struct {
		const char *name;
		bool linear;
		blend mode;
		Rgba want;
	} cases[] = {
	    {"source alpha, linear", true, blend::source_alpha, colour},
	    {"the scene's blend, linear", true, blend::scene, colour},
	    {"blending off, linear", true, blend::off, colour},
	    {"source alpha, not linear", false, blend::source_alpha, colour},
	    {"additive, linear", true, blend::additive, add_linear(colour, top)},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const Pixels p = render_with(side, side, [&] {
			const bool previous_linear = gs_set_linear_srgb(c.linear);
			draw_layers(upper, lower, 16.0f, c.mode, corner);
			gs_set_linear_srgb(previous_linear);
		});
		EXPECT_TRUE(near(p.at(1, 1), c.want, 1));
		EXPECT_TRUE(near(p.at(block - 1, block - 1), c.want, 1));
		EXPECT_TRUE(near(p.at(block, 1), top, 1));
		EXPECT_TRUE(near(p.at(side - 1, 15), top, 1));
		EXPECT_TRUE(near(p.at(0, 16), bottom, 1));
		EXPECT_TRUE(near(p.at(side - 1, side - 1), bottom, 1));
	}
}

/* Run under ThreadSanitizer too. */
using ColorSourceThreads = PictureCore;

/* Settings change and are taken at the tick while another thread asks the
 * size: each answer is a size that was set, and the last settings draw. */
TEST_F(ColorSourceThreads, SizeAskedWhileUpdatesAreTaken)
{
	vek_source_t *source =
	    create("color_source_v3", "changing", colour_settings(red, 16, 16).c_str());
	ASSERT_NE(source, nullptr);

	std::atomic<bool> done{false};
	std::thread ticker([&] {
		for (int i = 1; i <= 200; i++) {
			const bool big = i % 2 != 0;
			vek_data_t *settings = vek_data_create_from_json(
			    colour_settings(big ? green : blue, big ? 32 : 16, big ? 32 : 16)
				.c_str());
			vek_source_update(source, settings);
			vek_data_release(settings);
			tick(source, 0.01f);
		}
		done = true;
	});
	while (!done) {
		const uint32_t width = vek_source_get_width(source);
		const uint32_t height = vek_source_get_height(source);
		EXPECT_TRUE(width == 16 || width == 32) << width;
		EXPECT_TRUE(height == 16 || height == 32) << height;
	}
	ticker.join();

	EXPECT_EQ(vek_source_get_width(source), 16u);
	EXPECT_TRUE(near(render(source, 16, 16).at(8, 8), blue, 1));
}

/* An opaque colour over the whole target, where it replaces what is under
 * it, is written by a clear; it gives the bytes the same colour drawn into
 * a target one texel larger each way gives, on RGBA and BGRA targets, under
 * each blend state, over a picture whose halves differ, on each back end.
 * Translucent colours and blends that add are drawn either way and must
 * match too. */
class ColorSourceBackEnds : public PictureCore, public testing::WithParamInterface<const char *>
{
      protected:
	const char *graphics_module() const override { return GetParam(); }
};

TEST_P(ColorSourceBackEnds, ColourOverTheWholeTargetGivesTheDrawnBytes)
{
	constexpr uint32_t cx = 24, cy = 16;
	vek_source_t *upper =
	    create("color_source_v3", "top", colour_settings({40, 90, 200, 255}, cx, 8).c_str());
	vek_source_t *lower =
	    create("color_source_v3", "bottom", colour_settings({180, 60, 30, 255}, 5, 8).c_str());
	ASSERT_TRUE(upper && lower);

	const struct {
		Rgba colour;
		blend mode;
		bool linear;
	} cases[] = {
	    {{230, 120, 61, 255}, blend::source_alpha, true},
	    {{230, 120, 61, 255}, blend::source_alpha, false},
	    {{230, 120, 61, 255}, blend::off, true},
	    {{0, 0, 0, 255}, blend::source_alpha, true},
	    {{255, 255, 255, 255}, blend::off, false},
	    {{1, 128, 254, 255}, blend::source_alpha, true},
	    {{230, 120, 61, 255}, blend::additive, true},
	    {{200, 100, 50, 128}, blend::source_alpha, true},
	};
	for (const enum gs_color_format format : {GS_RGBA, GS_BGRA}) {
		for (const auto &c : cases) {
			SCOPED_TRACE(testing::Message()
				     << (format == GS_RGBA ? "RGBA " : "BGRA ") << c.colour.r << ","
				     << c.colour.g << "," << c.colour.b << "," << c.colour.a
				     << " blend " << (int)c.mode << " linear " << c.linear);
			const std::string name = "whole " + std::to_string(sources.size());
			vek_source_t *colour = create("color_source_v3", name.c_str(),
						      colour_settings(c.colour, cx, cy).c_str());
			ASSERT_NE(colour, nullptr);
			auto draw = [&] {
				const bool previous_linear = gs_set_linear_srgb(c.linear);
				gs_blend_function(GS_BLEND_SRCALPHA, GS_BLEND_INVSRCALPHA);
				draw_layers(upper, lower, 8.0f, c.mode, colour);
				gs_set_linear_srgb(previous_linear);
			};
			const std::vector<uint8_t> whole =
			    render_raw(cx, cy, format, GS_CS_SRGB, draw);
			const std::vector<uint8_t> larger =
			    render_raw(cx + 1, cy + 1, format, GS_CS_SRGB, draw);
			ASSERT_EQ(whole.size(), (size_t)cx * cy * 4);
			ASSERT_EQ(larger.size(), (size_t)(cx + 1) * (cy + 1) * 4);
			for (uint32_t y = 0; y < cy; y++)
				EXPECT_EQ(0, memcmp(whole.data() + (size_t)y * cx * 4,
						    larger.data() + (size_t)y * (cx + 1) * 4,
						    (size_t)cx * 4))
				    << "row " << y;
			/* what is under an opaque colour that replaces is gone */
			if (c.colour.a == 255 && c.mode != blend::additive) {
				const uint8_t *p = whole.data() + ((size_t)(cy - 1) * cx + 2) * 4;
				const Rgba got = format == GS_RGBA ? Rgba{p[0], p[1], p[2], p[3]}
								   : Rgba{p[2], p[1], p[0], p[3]};
				EXPECT_TRUE(near(got, c.colour, 0));
			}
		}
	}
}

INSTANTIATE_TEST_SUITE_P(BackEnds, ColorSourceBackEnds,
			 testing::Values("libvek-opengl", "libvek-d3d11"));
