/* Image masks and blends: each effect's formula against a CPU reference,
 * fitting the mask into the picture, reloading from disk and GIF frames. */

#include "filters_test.hpp"

#include <cmath>

#include <fcntl.h>
#include <sys/stat.h>

using namespace filters_test;

namespace
{

using MaskFilter = FilterCore;

// The JSON is pasted together without escaping, so `file` must hold no quotes or backslashes.
// `extra` lands before the closing brace and has to bring its own leading comma, as ",
// \"opacity\": 50" does below.
std::string mask_settings(const std::string &file, const char *type, const std::string &extra = "")
{
	return std::string("{\"image_path\": \"") + file + "\", \"type\": \"" + type + "\"" +
	       extra + "}";
}

double linear_of(int code)
{
	return srgb_decode(code);
}

/* The picture (opaque) and mask pixels in linear light. */
struct Pair {
	// `m` is the mask colour as stored, not multiplied by its alpha `ma` (0 to 1). Each formula
	// brings in the alpha itself.
	double c[3], m[3], ma;
};

Pair pair_at(const Picture &picture, const Picture &mask, uint32_t x, uint32_t y)
{
	const Rgba c = picture.at(x, y), m = mask.at(x, y);
	// Only the colours go through the sRGB curve. Alpha is linear already and is just divided by
	// 255.
	return {{linear_of(c.r), linear_of(c.g), linear_of(c.b)},
		{linear_of(m.r), linear_of(m.g), linear_of(m.b)},
		m.a / 255.0};
}

/* Premultiplied linear colour back to the canvas's codes. */
Rgba to_canvas_codes(const double rgb[3], double alpha)
{
	return {srgb_encode((float)rgb[0]), srgb_encode((float)rgb[1]), srgb_encode((float)rgb[2]),
		clamp_code(alpha * 255.0)};
}

TEST_F(MaskFilter, EffectsFollowTheirFormulas)
{
	Picture picture = asymmetric(16, 16, warm, cool, yellow);
	write_picture(picture, dir, "p.png");
	// The three mask colours have alphas of 1, about one half and 0, so a formula that handles
	// alpha wrongly shows up. At alpha 0 the three blends must give back the picture itself.
	Picture mask = asymmetric(16, 16, {255, 128, 64, 255}, {64, 255, 128, 128}, {0, 0, 0, 0});
	write_picture(mask, dir, "mask.png");

	using Formula = std::function<Rgba(const Pair &)>;
	const struct {
		const char *type;
		Formula formula;
	} cases[] = {
	    {"mask_color_filter.effect",
	     [](const Pair &p) {
		     // The result takes the mask's alpha, and the canvas holds premultiplied colour, so
		     // the colour is multiplied by that alpha as well.
		     double rgb[3];
		     for (int i = 0; i < 3; i++)
			     rgb[i] = p.c[i] * p.m[i] * p.ma;
		     return to_canvas_codes(rgb, p.ma);
	     }},
	    {"mask_alpha_filter.effect",
	     [](const Pair &p) {
		     double rgb[3];
		     for (int i = 0; i < 3; i++)
			     rgb[i] = p.c[i] * p.ma;
		     return to_canvas_codes(rgb, p.ma);
	     }},
	    {"blend_mul_filter.effect",
	     [](const Pair &p) {
		     // The factor runs from 1 at mask alpha 0 to the mask colour at alpha 1: m = 0.2 with
		     // alpha 0.5 gives 1 - 0.8 * 0.5 = 0.6. The picture stays opaque.
		     double rgb[3];
		     for (int i = 0; i < 3; i++)
			     rgb[i] = p.c[i] * (1.0 + (p.m[i] - 1.0) * p.ma);
		     return to_canvas_codes(rgb, 1.0);
	     }},
	    {"blend_add_filter.effect",
	     [](const Pair &p) {
		     // The sum is cut at full light: 0.8 + 0.6 * 0.5 = 1.1 becomes 1.
		     double rgb[3];
		     for (int i = 0; i < 3; i++)
			     rgb[i] = std::min(p.c[i] + p.m[i] * p.ma, 1.0);
		     return to_canvas_codes(rgb, 1.0);
	     }},
	    {"blend_sub_filter.effect",
	     [](const Pair &p) {
		     // The difference is cut at black: 0.2 - 0.6 * 0.5 = -0.1 becomes 0.
		     double rgb[3];
		     for (int i = 0; i < 3; i++)
			     rgb[i] = std::max(p.c[i] - p.m[i] * p.ma, 0.0);
		     return to_canvas_codes(rgb, 1.0);
	     }},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.type);
		vek_source_t *source = picture_source(picture);
		ASSERT_NE(attach(source, "mask_filter_v2", mask_settings(mask.file, c.type)),
			  nullptr);
		tick_all(source);
		EXPECT_TRUE(matches(draw(source, 16, 16), picture,
				    [&](const Picture &p, uint32_t x, uint32_t y) {
					    // Mask and picture are both 16x16, so mask pixel (x, y) falls on picture
					    // pixel (x, y) and the reference needs no scaling.
					    return c.formula(pair_at(p, mask, x, y));
				    }));
	}

	/* version 1 takes its opacity in percent */
	vek_source_t *source = picture_source(picture);
	ASSERT_NE(attach(source, "mask_filter",
			 mask_settings(mask.file, "mask_alpha_filter.effect", ", \"opacity\": 50")),
		  nullptr);
	tick_all(source);
	// The mask is opaque at (12, 4), so the alpha is 255 * 0.5 = 127.5, rounded to 128.
	EXPECT_EQ(draw(source, 16, 16).at(12, 4).a, 128);
}

/* A 1000x500 mask on 1920x1080: kept in its aspect it is 1920x960 with 60
 * rows above and below, where the mask is transparent; stretched it covers
 * the picture. Its top-left quarter is transparent, which shows where it
 * lands on a plain picture. */
TEST_F(MaskFilter, FitsTheMaskIntoThePicture)
{
	Picture mask =
	    asymmetric(1000, 500, {255, 255, 255, 255}, {255, 255, 255, 255}, {0, 0, 0, 0});
	mask.fill(0, 0, 250, 125, {0, 0, 0, 0});
	write_picture(mask, dir, "mask.png");

	const struct {
		bool stretch;
		// The transparent 250x125 corner ends at x = 250 * 1.92 = 480 in both cases. Its lower
		// edge is at y = 60 + 125 * 1.92 = 300 when the aspect is kept and at y = 125 * 2.16 = 270
		// when stretched. The points lie at least 2 pixels from an edge, clear of any smoothing
		// there.
		std::vector<std::pair<std::pair<uint32_t, uint32_t>, int>> alphas;
	} cases[] = {
	    {false,
	     {{{960, 57}, 0},
	      {{960, 62}, 255},
	      {{960, 1017}, 255},
	      {{960, 1022}, 0},
	      {{100, 200}, 0},
	      {{477, 200}, 0},
	      {{483, 200}, 255},
	      {{100, 297}, 0},
	      {{100, 303}, 255},
	      {{1900, 200}, 255}}},
	    {true,
	     {{{960, 2}, 255},
	      {{960, 1077}, 255},
	      {{100, 10}, 0},
	      {{477, 10}, 0},
	      {{483, 10}, 255},
	      {{100, 267}, 0},
	      {{100, 273}, 255}}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.stretch ? "stretched" : "kept in aspect");
		vek_source_t *source = create("color_source", "plain",
					      "{\"color\": 4282154184, \"width\": 1920, "
					      "\"height\": 1080}");
		ASSERT_NE(source, nullptr);
		ASSERT_NE(attach(source, "mask_filter_v2",
				 mask_settings(mask.file, "mask_alpha_filter.effect",
					       c.stretch ? ", \"stretch\": true" : "")),
			  nullptr);
		tick_all(source);
		const Pixels got = draw(source, 1920, 1080);
		for (const auto &[at, alpha] : c.alphas)
			EXPECT_NEAR(got.at(at.first, at.second).a, alpha, 1)
			    << at.first << "," << at.second;
	}
}

void set_file_time(const std::string &path, time_t seconds)
{
	// Setting the times by hand makes the replaced file's time differ however fast the test runs
	// and however coarse the file system's clock is. A failed ASSERT leaves only this helper; the
	// calling test goes on.
	struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
	ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

/* Checked once a second of ticks: a replaced file reloads, a deleted one
 * leaves the picture as it is. */
TEST_F(MaskFilter, ReloadsFromDisk)
{
	Picture picture = asymmetric(16, 16, warm, cool, yellow);
	write_picture(picture, dir, "p.png");
	Picture half =
	    asymmetric(16, 16, {255, 255, 255, 128}, {255, 255, 255, 64}, {255, 255, 255, 255});
	write_picture(half, dir, "half.png");
	// The two masks differ at both points read below: alpha 128 against 255 at (12, 4), and 255
	// against 32 at (1, 1).
	Picture opaque =
	    asymmetric(16, 16, {255, 255, 255, 255}, {255, 255, 255, 255}, {255, 255, 255, 32});
	write_picture(opaque, dir, "opaque.png");
	const std::string path = (dir / "mask.png").string();
	fs::copy_file(half.file, path);
	set_file_time(path, 1000000);

	vek_source_t *source = picture_source(picture);
	ASSERT_NE(attach(source, "mask_filter_v2", mask_settings(path, "mask_alpha_filter.effect")),
		  nullptr);
	tick_all(source);
	EXPECT_EQ(draw(source, 16, 16).at(12, 4).a, 128);

	// The path exists already, so copy_file would fail without overwrite_existing.
	fs::copy_file(opaque.file, path, fs::copy_options::overwrite_existing);
	set_file_time(path, 2000000);
	// 0.6 s falls short of the one-second check, so the old mask must still show. The next 0.4 s
	// complete the second.
	tick_all(source, 0.6f);
	EXPECT_EQ(draw(source, 16, 16).at(12, 4).a, 128);
	tick_all(source, 0.4f);
	Pixels got = draw(source, 16, 16);
	EXPECT_EQ(got.at(12, 4).a, 255);
	EXPECT_EQ(got.at(1, 1).a, 32);

	fs::remove(path);
	tick_all(source, 1.0f);
	EXPECT_TRUE(matches(draw(source, 16, 16), picture, [](Rgba c) { return c; }));
}

/* Red then blue, 100 ms each, multiplying the picture. */
TEST_F(MaskFilter, AnimatedMaskAdvancesWithFrameTime)
{
	Picture picture =
	    asymmetric(4, 2, {200, 200, 200, 255}, {100, 100, 100, 255}, {250, 250, 250, 255});
	write_picture(picture, dir, "p.png");
	const std::string gif = (dir / "mask.gif").string();
	// GIF delays count hundredths of a second, so 10 is 100 ms. Each frame is filled with one
	// palette index, 1 for the red frame and 3 for the blue one.
	image_test::write_gif(gif, 4, 2,
			      {{0, 0, 4, 2, 10, DISPOSE_DO_NOT, -1, std::vector<uint8_t>(8, 1)},
			       {0, 0, 4, 2, 10, DISPOSE_DO_NOT, -1, std::vector<uint8_t>(8, 3)}},
			      0);
	vek_source_t *source = picture_source(picture);
	ASSERT_NE(attach(source, "mask_filter_v2", mask_settings(gif, "blend_mul_filter.effect")),
		  nullptr);
	// 0.02 s lies inside the first frame. The 0.12 s added later make 0.14 s, inside the second
	// frame (0.1 to 0.2 s), so neither reading is close to a switch.
	tick_all(source, 0.02f);
	Pixels got = draw(source, 4, 2);
	// The picture is grey 100 at this pixel. Pure red multiplies its red by 1 and the other
	// channels by 0.
	EXPECT_TRUE(picture_test::near(got.at(3, 1), {100, 0, 0, 255})) << "red frame";
	tick_all(source, 0.12f);
	got = draw(source, 4, 2);
	EXPECT_TRUE(picture_test::near(got.at(3, 1), {0, 0, 100, 255})) << "blue frame";
}

TEST_F(MaskFilter, APipeAsTheImageIsRefusedWithoutWaiting)
{
	/* no writer ever opens it: decoding it would wait for ever */
	Picture picture = asymmetric(16, 16, warm, cool, yellow);
	write_picture(picture, dir, "p.png");
	// The name ends in .png like a usable mask, so the refusal has to come from the kind of file.
	const fs::path fifo = dir / "mask.png";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	vek_source_t *source = picture_source(picture);
	ASSERT_NE(attach(source, "mask_filter_v2",
			 mask_settings(fifo.string(), "mask_alpha_filter.effect")),
		  nullptr);
	tick_all(source);
	// Another second brings the regular check of the file round again, and the warning must still
	// have been logged just once.
	tick_all(source, 1.0f);
	EXPECT_TRUE(matches(draw(source, 16, 16), picture, [](Rgba c) { return c; }))
	    << "drawn without a mask";
	EXPECT_EQ(log.count(LOG_WARNING,
			    "Mask image " + fifo.string() + " is not a regular file: not read"),
		  1u);
}

} // namespace
