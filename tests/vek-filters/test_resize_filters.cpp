/* Crop and pad, scale and scroll drawn on llvmpipe: each output pixel is
 * compared with the pixel of the target it maps to. */

#include "filters_test.hpp"

#include <vek-internal.h>

#include <cmath>

using namespace filters_test;

namespace
{

inline constexpr Rgba clear{0, 0, 0, 0};

/* Every pixel of a width x height drawing against `want`. */
::testing::AssertionResult drawn_as(const Pixels &got, uint32_t width, uint32_t height,
				    const std::function<Rgba(uint32_t, uint32_t)> &want,
				    int tolerance = 2)
{
	if (got.width != width || got.height != height)
		return ::testing::AssertionFailure() << "drawn " << got.width << "x" << got.height
						     << ", want " << width << "x" << height;
	int wrong = 0;
	std::string report;
	for (uint32_t y = 0; y < height; y++)
		for (uint32_t x = 0; x < width; x++) {
			const auto ok = picture_test::near(got.at(x, y), want(x, y), tolerance);
			if (!ok && wrong++ < 4)
				report += " (" + std::to_string(x) + "," + std::to_string(y) +
					  "): " + ok.message();
		}
	if (!wrong)
		return ::testing::AssertionSuccess();
	return ::testing::AssertionFailure() << wrong << " pixels differ:" << report;
}

class ResizeFilters : public FilterCore
{
      protected:
	/* The picture with one filter, ticked once; the filter comes back. */
	vek_source_t *filtered(const Picture &p, const char *id, const std::string &json,
			       vek_source_t **filter = nullptr)
	{
		vek_source_t *source = picture_source(p);
		vek_source_t *f = attach(source, id, json);
		EXPECT_NE(f, nullptr);
		if (filter)
			*filter = f;
		tick_all(source);
		return source;
	}
	/* The source drawn at its own (filtered) size. */
	Pixels draw_own(vek_source_t *source)
	{
		return draw(source, vek_source_get_width(source), vek_source_get_height(source));
	}
};

TEST_F(ResizeFilters, CropAndPad)
{
	Picture p = asymmetric(160, 16, warm, cool, yellow);
	write_picture(p, dir, "p.png");
	const struct {
		const char *what, *json;
		uint32_t width, height;
		std::function<Rgba(uint32_t, uint32_t)> want;
	} cases[] = {
	    {"relative zeros", "{}", 160, 16, [&](uint32_t x, uint32_t y) { return p.at(x, y); }},
	    {"left 100", "{\"left\": 100}", 60, 16,
	     [&](uint32_t x, uint32_t y) { return p.at(x + 100, y); }},
	    {"left -100 pads", "{\"left\": -100}", 260, 16,
	     [&](uint32_t x, uint32_t y) { return x < 100 ? clear : p.at(x - 100, y); }},
	    {"all four edges", "{\"left\": 30, \"right\": 10, \"top\": 4, \"bottom\": 2}", 120, 10,
	     [&](uint32_t x, uint32_t y) { return p.at(x + 30, y + 4); }},
	    {"absolute", "{\"relative\": false, \"left\": 20, \"top\": 2, \"cx\": 50, \"cy\": 9}",
	     50, 9, [&](uint32_t x, uint32_t y) { return p.at(x + 20, y + 2); }},
	    {"absolute beyond the target pads",
	     "{\"relative\": false, \"left\": 150, \"top\": -4, \"cx\": 20, \"cy\": 8}", 20, 8,
	     [&](uint32_t x, uint32_t y) {
		     return x < 10 && y >= 4 ? p.at(x + 150, y - 4) : clear;
	     }},
	    {"crop larger than the target", "{\"left\": 100, \"right\": 100}", 1, 16,
	     [&](uint32_t, uint32_t y) { return y < 8 ? warm : cool; }},
	    {"absolute width 0", "{\"relative\": false, \"left\": 150, \"cy\": 16}", 1, 16,
	     [&](uint32_t, uint32_t y) { return y < 8 ? warm : cool; }},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		vek_source_t *source = filtered(p, "crop_filter", c.json);
		ASSERT_EQ(vek_source_get_width(source), c.width);
		ASSERT_EQ(vek_source_get_height(source), c.height);
		EXPECT_TRUE(drawn_as(draw_own(source), c.width, c.height, c.want, 0));
	}

	/* a target without a picture is 0x0: the output stays 1x1 */
	vek_source_t *empty = create("picture_source", "empty", "{}");
	ASSERT_NE(attach(empty, "crop_filter", "{}"), nullptr);
	tick_all(empty);
	EXPECT_EQ(vek_source_get_width(empty), 1u);
	EXPECT_EQ(vek_source_get_height(empty), 1u);
}

TEST_F(ResizeFilters, SizesBeyondTheSheetAreClamped)
{
	/* what a stored file or a script may hold: the output (a render
	 * target of that size) stays within the sheet's 8192 */
	Picture p = asymmetric(160, 16, warm, cool, yellow);
	write_picture(p, dir, "p.png");
	const struct {
		const char *id, *json;
		uint32_t width, height;
	} cases[] = {
	    {"crop_filter", "{\"relative\": false, \"cx\": 1000000, \"cy\": -5}", 8192, 1},
	    {"crop_filter", "{\"left\": -100000, \"top\": -4294967296}", 160 + 8192, 16 + 8192},
	    {"crop_filter", "{\"right\": 9223372036854775807}", 1, 16},
	    {"scroll_filter",
	     "{\"limit_cx\": true, \"cx\": 100000, \"limit_cy\": true, \"cy\": -3}", 8192, 1},
	    {"scroll_filter", "{\"limit_cx\": true, \"cx\": 0}", 1, 16},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.id) + " " + c.json);
		vek_source_t *source = filtered(p, c.id, c.json);
		EXPECT_EQ(vek_source_get_width(source), c.width);
		EXPECT_EQ(vek_source_get_height(source), c.height);
	}
}

TEST_F(ResizeFilters, CropSheetFollowsTheMode)
{
	vek_properties_t *props = vek_get_source_properties("crop_filter");
	ASSERT_NE(props, nullptr);
	const struct {
		bool relative;
		const char *left, *top;
	} modes[] = {{true, "Left", "Top"}, {false, "X", "Y"}, {true, "Left", "Top"}};
	for (const auto &m : modes) {
		SCOPED_TRACE(m.relative ? "relative" : "absolute");
		vek_data_t *settings = vek_data_create();
		vek_data_set_bool(settings, "relative", m.relative);
		EXPECT_TRUE(vek_property_modified(vek_properties_get(props, "relative"), settings));
		EXPECT_STREQ(vek_property_description(vek_properties_get(props, "left")), m.left);
		EXPECT_STREQ(vek_property_description(vek_properties_get(props, "top")), m.top);
		for (const char *key : {"right", "bottom"})
			EXPECT_EQ(vek_property_visible(vek_properties_get(props, key)), m.relative)
			    << key;
		for (const char *key : {"cx", "cy"})
			EXPECT_EQ(vek_property_visible(vek_properties_get(props, key)), !m.relative)
			    << key;
		vek_data_release(settings);
	}
	vek_properties_destroy(props);
}

TEST_F(ResizeFilters, Scale)
{
	Picture p = asymmetric(48, 24, warm, cool, yellow);
	write_picture(p, dir, "p.png");

	/* point sampling a third of the size takes the middle texel of each
	 * 3x3 block, exactly */
	vek_source_t *point =
	    filtered(p, "scale_filter", "{\"resolution\": \"16x8\", \"sampling\": \"point\"}");
	EXPECT_TRUE(drawn_as(
	    draw_own(point), 16, 8,
	    [&](uint32_t x, uint32_t y) { return p.at(3 * x + 1, 3 * y + 1); }, 0));

	/* low-resolution bilinear on the same: uniform blocks keep their colour */
	vek_source_t *lowres = filtered(p, "scale_filter", "{\"resolution\": \"16x8\"}");
	const Pixels small = draw_own(lowres);
	ASSERT_EQ(small.width, 16u);
	EXPECT_TRUE(picture_test::near(small.at(1, 0), yellow, 3));
	EXPECT_TRUE(picture_test::near(small.at(12, 1), warm, 3));
	EXPECT_TRUE(picture_test::near(small.at(8, 6), cool, 3));

	/* widening to 16:9 (undistorted bicubic) and area upscaling keep the
	 * layout of the picture */
	const struct {
		const char *json;
		uint32_t width, height;
	} resized[] = {
	    {"{\"resolution\": \"16:9\", \"undistort\": true}", 42, 24},
	    {"{\"resolution\": \"96x48\", \"sampling\": \"area\"}", 96, 48},
	    {"{\"resolution\": \"1:1\", \"sampling\": \"lanczos\"}", 48, 48},
	};
	Picture tall = asymmetric(36, 24, warm, cool, yellow);
	write_picture(tall, dir, "tall.png");
	for (const auto &r : resized) {
		SCOPED_TRACE(r.json);
		vek_source_t *source = filtered(r.width == 42 ? tall : p, "scale_filter", r.json);
		ASSERT_EQ(vek_source_get_width(source), r.width);
		ASSERT_EQ(vek_source_get_height(source), r.height);
		const Pixels got = draw_own(source);
		EXPECT_TRUE(picture_test::near(got.at(1, 1), yellow, 3));
		EXPECT_TRUE(picture_test::near(got.at(r.width - 2, 1), warm, 3));
		EXPECT_TRUE(picture_test::near(got.at(r.width / 2, r.height - 2), cool, 3));
	}

	/* what the settings do not size passes through at the target's size */
	for (const char *resolution : {"None", "0x0", "16:0", "-4:3", "99999x99999", "2:1"}) {
		SCOPED_TRACE(resolution);
		const std::string json = std::string("{\"resolution\": \"") + resolution + "\"}";
		vek_source_t *source = filtered(p, "scale_filter", json);
		ASSERT_EQ(vek_source_get_width(source), 48u);
		ASSERT_EQ(vek_source_get_height(source), 24u);
		EXPECT_TRUE(matches(
		    draw_own(source), p, [](Rgba c) { return c; }, 0));
	}
}

TEST_F(ResizeFilters, ScaleToTheCanvasFollowsItAtTheNextTick)
{
	Picture p = asymmetric(16, 8, warm, cool, yellow);
	write_picture(p, dir, "p.png");
	vek_source_t *source =
	    filtered(p, "scale_filter", "{\"resolution\": \"Base (Canvas) Resolution\"}");
	EXPECT_EQ(vek_source_get_width(source), 64u);
	reset_canvas(40, 20);
	tick_all(source);
	EXPECT_EQ(vek_source_get_width(source), 40u);
	EXPECT_EQ(vek_source_get_height(source), 20u);
	const Pixels got = draw_own(source);
	EXPECT_TRUE(picture_test::near(got.at(1, 1), yellow, 3));
	EXPECT_TRUE(picture_test::near(got.at(30, 17), cool, 3));

	reset_canvas(1920, 1080);
	vek_properties_t *props = vek_get_source_properties("scale_filter");
	vek_property_t *list = vek_properties_get(props, "resolution");
	std::vector<std::string> items;
	for (size_t i = 0; i < vek_property_list_item_count(list); i++)
		items.emplace_back(vek_property_list_item_string(list, i));
	EXPECT_EQ(items, (std::vector<std::string>{
			     "None", "Base (Canvas) Resolution", "16:9", "16:10", "4:3", "1:1",
			     "1920x1080", "1536x864", "1440x810", "1280x720", "1152x648",
			     "1097x617", "960x540", "853x480", "768x432", "698x392", "640x360"}));
	vek_properties_destroy(props);
}

class ScrollFilter : public ResizeFilters
{
      protected:
	void SetUp() override
	{
		ResizeFilters::SetUp();
		picture = asymmetric(40, 8, warm, cool, yellow);
		write_picture(picture, dir, "p.png");
	}
	/* The picture moved left by `shift` columns, wrapping. */
	std::function<Rgba(uint32_t, uint32_t)> shifted(uint32_t shift)
	{
		return [this, shift](uint32_t x, uint32_t y) {
			return picture.at((x + shift) % picture.width, y);
		};
	}
	/* Ticks as the graphics thread does, drawing each frame: the scroll
	 * learns the target's size when it draws. */
	void ticks(vek_source_t *source, int count, float seconds)
	{
		draw_own(source);
		for (int i = 0; i < count; i++)
			tick_all(source, seconds);
	}
	Picture picture;
};

TEST_F(ScrollFilter, MovesWrapsAndStops)
{
	/* 4 px/s on 40 px: 10 ticks of 0.1 s move it by 4 columns */
	vek_source_t *filter = nullptr;
	vek_source_t *source = filtered(picture, "scroll_filter", "{\"speed_x\": 4.0}", &filter);
	ticks(source, 10, 0.1f);
	EXPECT_TRUE(drawn_as(draw_own(source), 40, 8, shifted(4), 3));
	ticks(source, 90, 0.1f);
	EXPECT_TRUE(drawn_as(draw_own(source), 40, 8, shifted(0), 3)) << "wrapped after 10 s";

	/* speed 0 puts the axis back */
	ticks(source, 5, 0.1f);
	vek_data_t *settings = vek_data_create_from_json("{\"speed_x\": 0.0}");
	vek_source_update(filter, settings);
	vek_data_release(settings);
	tick_all(source);
	EXPECT_TRUE(drawn_as(draw_own(source), 40, 8, shifted(0), 0));

	/* without loop it stops at the end: only the transparent border shows */
	vek_source_t *once =
	    filtered(picture, "scroll_filter", "{\"speed_x\": 20.0, \"loop\": false}");
	ticks(once, 3, 1.0f);
	EXPECT_TRUE(drawn_as(
	    draw_own(once), 40, 8, [](uint32_t, uint32_t) { return clear; }, 0));

	/* limit width: the first 10 columns of the picture, 10 wide */
	vek_source_t *narrow =
	    filtered(picture, "scroll_filter", "{\"limit_cx\": true, \"cx\": 10}");
	EXPECT_EQ(vek_source_get_width(narrow), 10u);
	EXPECT_EQ(vek_source_get_height(narrow), 8u);
	EXPECT_TRUE(drawn_as(draw_own(narrow), 10, 8, shifted(0), 0));
}

TEST_F(ScrollFilter, ShowingRestartsIt)
{
	vek_source_t *source = filtered(picture, "scroll_filter", "{\"speed_x\": 4.0}");
	ticks(source, 5, 0.5f);
	EXPECT_TRUE(drawn_as(draw_own(source), 40, 8, shifted(10), 3));
	vek_source_inc_showing(source);
	tick_all(source);
	EXPECT_TRUE(drawn_as(draw_own(source), 40, 8, shifted(0), 0));
	vek_source_dec_showing(source);
}

TEST_F(ScrollFilter, ADayBackwardsStaysSmooth)
{
	/* -20 px/s on 40 px for a day of one-second ticks: 43,200 whole
	 * widths, and the picture where it started */
	vek_source_t *filter = nullptr;
	vek_source_t *source =
	    filtered(picture, "scroll_filter", "{\"speed_x\": -20.0, \"speed_y\": -3.0}", &filter);
	draw_own(source);
	vek_enter_graphics();
	for (int second = 0; second < 86400; second++)
		vek_source_video_tick(filter, 1.0f);
	vek_leave_graphics();
	tick_all(source);
	/* vertically 3 px/s on 8 px: 259,200 px, a whole number of heights */
	EXPECT_TRUE(drawn_as(draw_own(source), 40, 8, shifted(0), 3));
}

} // namespace
