/* The arithmetic of the resizing, delaying, scrolling and tone-mapping
 * filters, as tables. */

#include "video-geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace filters;

namespace
{

TEST(CropLayout, SizesAndMappings)
{
	const struct {
		const char *what;
		// In order: absolute mode, left, top, right, bottom, cx, cy. The relative rows use the
		// four edges; the absolute row takes its size from the last two.
		crop_edges edges;
		uint32_t w, h;
		int32_t width, height;
		// A target coordinate is output coordinate x mul + add, both in fractions of the target.
		// In "pad left", output column 100 of 2020 gives 100 / 1920 - 100 / 1920 = 0, the target's
		// first column. An empty target has no size to divide by, so all four are 0.
		float mul_x, mul_y, add_x, add_y;
	} rows[] = {
	    {"zeros", {false, 0, 0, 0, 0, 0, 0}, 1920, 1080, 1920, 1080, 1, 1, 0, 0},
	    {"pad left",
	     {false, -100, 0, 0, 0, 0, 0},
	     1920,
	     1080,
	     2020,
	     1080,
	     2020.f / 1920,
	     1,
	     -100.f / 1920,
	     0},
	    {"crop beyond",
	     {false, 0, 700, 1500, 700, 0, 0},
	     1920,
	     1080,
	     420,
	     1,
	     420.f / 1920,
	     1.f / 1080,
	     0,
	     700.f / 1080},
	    {"absolute zero width",
	     {true, 10, 20, 0, 0, 0, 50},
	     100,
	     100,
	     1,
	     50,
	     0.01f,
	     0.5f,
	     0.1f,
	     0.2f},
	    {"empty target", {false, 5, 5, 5, 5, 0, 0}, 0, 0, 1, 1, 0, 0, 0, 0},
	    {"extreme edges",
	     {false, -8192, -8192, -8192, -8192, 0, 0},
	     8192,
	     8192,
	     24576,
	     24576,
	     3,
	     3,
	     -1,
	     -1},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		const crop_layout l = layout_crop(r.edges, r.w, r.h);
		EXPECT_EQ(l.width, r.width);
		EXPECT_EQ(l.height, r.height);
		EXPECT_FLOAT_EQ(l.mul_val.x, r.mul_x);
		EXPECT_FLOAT_EQ(l.mul_val.y, r.mul_y);
		EXPECT_FLOAT_EQ(l.add_val.x, r.add_x);
		EXPECT_FLOAT_EQ(l.add_val.y, r.add_y);
	}
}

TEST(ScaleLayout, ChoosesSizeEffectAndTechnique)
{
	// An aspect ratio enlarges one side and keeps the other: 16:9 on 1440x1080 widens it to 1920,
	// 1:1 on 1920x1080 raises the height to 1920.
	const struct {
		const char *resolution;
		enum vek_scale_type sampling;
		bool undistort;
		uint32_t cx, cy;
		// False when the target passes through at its own size, either because the request is
		// unusable or because it already has that size, as with 4:3 on 1440x1080.
		bool draw;
		int32_t width, height;
		enum vek_base_effect effect;
		// New aspect over old: (16 / 9) / (1440 / 1080) = 4 / 3. It stays 1 unless an undistorted
		// aspect change is drawn, even if undistort is set, as in the bicubic 640x360 row.
		double factor;
		const char *technique; /* from "DrawMultiply" */
	} rows[] = {
	    {"None", VEK_SCALE_BICUBIC, false, 1920, 1080, false, 1920, 1080, VEK_EFFECT_DEFAULT,
	     1.0, "DrawMultiply"},
	    {"16:9", VEK_SCALE_BICUBIC, true, 1440, 1080, true, 1920, 1080, VEK_EFFECT_BICUBIC,
	     4.0 / 3.0, "DrawUndistortMultiply"},
	    {"16:9", VEK_SCALE_LANCZOS, false, 1440, 1080, true, 1920, 1080, VEK_EFFECT_LANCZOS,
	     1.0, "DrawMultiply"},
	    {"1:1", VEK_SCALE_BILINEAR, false, 1920, 1080, true, 1920, 1920, VEK_EFFECT_DEFAULT,
	     1.0, "DrawMultiply"},
	    {"4:3", VEK_SCALE_BICUBIC, true, 1440, 1080, false, 1440, 1080, VEK_EFFECT_DEFAULT, 1.0,
	     "DrawMultiply"},
	    {"640x360", VEK_SCALE_BICUBIC, true, 1920, 1080, true, 640, 360,
	     VEK_EFFECT_BILINEAR_LOWRES, 1.0, "DrawMultiply"},
	    {"640x360", VEK_SCALE_POINT, false, 1920, 1080, true, 640, 360, VEK_EFFECT_DEFAULT, 1.0,
	     "DrawMultiply"},
	    {"1920x1080", VEK_SCALE_AREA, false, 1280, 720, true, 1920, 1080, VEK_EFFECT_AREA, 1.0,
	     "DrawUpscaleMultiply"},
	    {"1280x720", VEK_SCALE_AREA, false, 1920, 1080, true, 1280, 720, VEK_EFFECT_AREA, 1.0,
	     "DrawMultiply"},
	    {"0x0", VEK_SCALE_BICUBIC, false, 1920, 1080, false, 1920, 1080, VEK_EFFECT_DEFAULT,
	     1.0, "DrawMultiply"},
	    {"16:0", VEK_SCALE_BICUBIC, false, 1920, 1080, false, 1920, 1080, VEK_EFFECT_DEFAULT,
	     1.0, "DrawMultiply"},
	    {"-4:3", VEK_SCALE_BICUBIC, false, 1920, 1080, false, 1920, 1080, VEK_EFFECT_DEFAULT,
	     1.0, "DrawMultiply"},
	    {"99999x99999", VEK_SCALE_BICUBIC, false, 1920, 1080, false, 1920, 1080,
	     VEK_EFFECT_DEFAULT, 1.0, "DrawMultiply"},
	    {"1:16384", VEK_SCALE_BICUBIC, false, 1920, 1080, false, 1920, 1080, VEK_EFFECT_DEFAULT,
	     1.0, "DrawMultiply"},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(std::string(r.resolution) + " sampling " + std::to_string(r.sampling));
		// "Canvas" is the label that stands for the canvas size. No row uses it, so 64x64 must not
		// show up in a result.
		const scale_request request = parse_scale_request(r.resolution, "Canvas", 64, 64);
		const scale_layout l = layout_scale(request, r.sampling, r.undistort, r.cx, r.cy);
		EXPECT_EQ(l.draw, r.draw);
		EXPECT_EQ(l.width, r.width);
		EXPECT_EQ(l.height, r.height);
		EXPECT_EQ(l.effect, r.effect);
		EXPECT_NEAR(l.undistort_factor, r.factor, 1e-9);
		EXPECT_EQ(scale_technique("DrawMultiply", l), r.technique);
	}

	const scale_request canvas = parse_scale_request("Canvas", "Canvas", 1280, 720);
	EXPECT_TRUE(canvas.valid && canvas.base_canvas && !canvas.aspect_only);
	EXPECT_EQ(canvas.width, 1280);
	EXPECT_EQ(parse_sampling("LANCZOS"), VEK_SCALE_LANCZOS);
	// An unknown sampling name falls back to bicubic.
	EXPECT_EQ(parse_sampling("sharp"), VEK_SCALE_BICUBIC);
}

TEST(ScaleLayout, SizesOfferedForACanvas)
{
	// The canvas divided by steps from 1 to 3, each side rounded down on its own: 1080 / 2.75 =
	// 392.7 gives 392.
	EXPECT_EQ(canvas_scaled_sizes(1920, 1080),
		  (std::vector<std::string>{"1920x1080", "1536x864", "1440x810", "1280x720",
					    "1152x648", "1097x617", "960x540", "853x480", "768x432",
					    "698x392", "640x360"}));
}

TEST(DelayRing, EntriesAndSpaces)
{
	// 1001 / 30000 s is 33,366,666.67 ns, cut to whole nanoseconds.
	EXPECT_EQ(frame_interval_ns(30000, 1001), 33366666u);
	const struct {
		uint64_t delay_ms;
		uint32_t num, den;
		size_t entries;
	} rings[] = {
	    {0, 30, 1, 0}, {20, 30, 1, 0}, {500, 30000, 1001, 14}, {500, 60, 1, 30}, {500, 0, 1, 0},
	};
	// Only whole intervals count: 500 ms holds 14.98 frames at 30000/1001, so 14 entries. At 60
	// fps the interval must be cut, not rounded up, or 30 entries would become 29. A rate of 0
	// gives no entries.
	for (const auto &r : rings)
		EXPECT_EQ(delay_ring_entries(r.delay_ms * 1000000, frame_interval_ns(r.num, r.den)),
			  r.entries)
		    << r.delay_ms << " ms at " << r.num << "/" << r.den;

	const enum gs_color_space sdr_hdr[] = {GS_CS_SRGB, GS_CS_709_EXTENDED};
	const enum gs_color_space hdr_only[] = {GS_CS_709_SCRGB};
	const struct {
		bool has_entry;
		enum gs_color_space entry;
		size_t count;
		const enum gs_color_space *preferred;
		enum gs_color_space want;
	} spaces[] = {
	    {false, GS_CS_709_EXTENDED, 0, nullptr, GS_CS_SRGB},
	    {false, GS_CS_SRGB, 1, hdr_only, GS_CS_709_SCRGB},
	    {true, GS_CS_709_EXTENDED, 2, sdr_hdr, GS_CS_709_EXTENDED},
	    {true, GS_CS_SRGB_16F, 2, sdr_hdr, GS_CS_709_EXTENDED},
	    {true, GS_CS_SRGB_16F, 0, nullptr, GS_CS_SRGB_16F},
	};
	// Without an entry the first preferred space wins, or sRGB if there is none. An entry keeps
	// its space if that is listed or if nothing is listed.
	for (const auto &s : spaces)
		EXPECT_EQ(delay_space(s.has_entry, s.entry, s.count, s.preferred), s.want)
		    << s.has_entry << " " << s.entry << " " << s.count;
}

TEST(TonemapSettings, MultiplierAndReportedSpace)
{
	// One unit of scRGB is 80 nits, so the white level of 200 plays no part here.
	EXPECT_FLOAT_EQ(tonemap_multiplier(GS_CS_709_SCRGB, TONEMAP_REINHARD, 1.0f / 300.0f, 200),
			80.0f / 300.0f);
	// MaxRGB ignores the reciprocal and takes 300 x 0.0001.
	EXPECT_FLOAT_EQ(tonemap_multiplier(GS_CS_709_EXTENDED, TONEMAP_MAXRGB, 1.0f / 300.0f, 300),
			0.03f);
	// A transform outside the known values is treated like MaxRGB.
	EXPECT_FLOAT_EQ(tonemap_multiplier(GS_CS_709_EXTENDED, 7, 1.0f / 300.0f, 300), 0.03f);

	const enum gs_color_space srgb[] = {GS_CS_SRGB};
	const enum gs_color_space with_16f[] = {GS_CS_SRGB, GS_CS_SRGB_16F};
	const enum gs_color_space with_hdr[] = {GS_CS_SRGB, GS_CS_709_EXTENDED};
	const struct {
		enum gs_color_space target;
		int transform;
		size_t count;
		const enum gs_color_space *preferred;
		enum gs_color_space want;
	} rows[] = {
	    {GS_CS_709_SCRGB, TONEMAP_REINHARD, 2, with_16f, GS_CS_SRGB_16F},
	    {GS_CS_709_EXTENDED, TONEMAP_REINHARD, 2, with_hdr, GS_CS_SRGB_16F},
	    {GS_CS_709_EXTENDED, TONEMAP_REINHARD, 1, srgb, GS_CS_SRGB},
	    {GS_CS_709_EXTENDED, TONEMAP_REINHARD, 0, nullptr, GS_CS_SRGB},
	    {GS_CS_709_EXTENDED, TONEMAP_MAXRGB, 1, srgb, GS_CS_709_EXTENDED},
	    {GS_CS_SRGB, TONEMAP_REINHARD, 2, with_hdr, GS_CS_SRGB},
	};
	// Reinhard on an HDR target reports 16-bit sRGB only if the source prefers something beyond
	// plain sRGB; MaxRGB keeps the HDR space. An sRGB target stays sRGB whatever the source
	// prefers.
	for (const auto &r : rows)
		EXPECT_EQ(tonemap_space(r.target, r.transform, r.count, r.preferred), r.want)
		    << r.target << " transform " << r.transform;
}

TEST(ScrollOffset, WrapsStopsAndStaysBounded)
{
	struct vec2 size_i, offset;
	// Reciprocals of a 1000x10 picture, so offsets are fractions of its size: 100 px/s for 0.1 s
	// adds 0.01.
	vec2_set(&size_i, 1.0f / 1000.0f, 1.0f / 10.0f);
	vec2_zero(&offset);
	for (int i = 0; i < 10; i++)
		advance_scroll(&offset, size_i, 100.0f, 0.0f, 0.1f, true);
	EXPECT_NEAR(offset.x, 0.1f, 1e-5);
	// 101 ticks in all add up to 1.01, which wraps to 0.01.
	for (int i = 0; i < 91; i++)
		advance_scroll(&offset, size_i, 100.0f, 0.0f, 0.1f, true);
	EXPECT_NEAR(offset.x, 0.01f, 1e-4) << "wrapped after 10 s";
	EXPECT_EQ(offset.y, 0.0f);

	vec2_zero(&offset);
	for (int i = 0; i < 120; i++)
		advance_scroll(&offset, size_i, 100.0f, -5.0f, 0.1f, false);
	// 120 ticks would reach 1.2; without loop the offset is held at exactly 1.
	EXPECT_EQ(offset.x, 1.0f);
	EXPECT_NEAR(offset.y, -6.0f, 1e-4) << "without loop a negative axis is left alone";

	/* a day at 60 frames per second: every frame still moves by the same
	 * step, where an unbounded offset would have lost the precision */
	vec2_set(&size_i, 1.0f / 960.0f, 1.0f / 540.0f);
	vec2_zero(&offset);
	float lowest = 0.0f, highest = 0.0f, worst_step = 0.0f;
	const float step = 500.0f / 960.0f / 60.0f;
	for (int frame = 0; frame < 86400 * 60; frame++) {
		// Only x is checked for its step; y takes part in the bounds alone.
		const float before = offset.x;
		advance_scroll(&offset, size_i, -500.0f, -500.0f, 1.0f / 60.0f, true);
		lowest = std::min({lowest, offset.x, offset.y});
		highest = std::max({highest, offset.x, offset.y});
		float moved = before - offset.x;
		// A wrap jumps up by one whole width, so the difference turns negative: -0.995 to -0.004
		// gives -0.991, and adding 1 restores the real step of about 0.009.
		if (moved < 0.0f)
			moved += 1.0f;
		worst_step = std::max(worst_step, std::fabs(moved - step));
	}
	EXPECT_GT(lowest, -1.0f);
	EXPECT_LE(highest, 1.0f);
	// Unwrapped, the offset would end near 45,000 widths, where neighbouring floats are 0.0039
	// apart, almost half a step.
	EXPECT_LT(worst_step, 1e-6f);
}

} // namespace
