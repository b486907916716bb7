/* What the rich text source draws, read back from its texture. The text is
 * asymmetric: a capital and a lower-case letter, one line shorter than the
 * other where it matters. */

#include "text_test.hpp"

namespace text_test
{
namespace
{

std::string settings(const std::string &rest)
{
	return std::string(R"({"font": {"face": "DejaVu Sans", "size": 36})") +
	       (rest.empty() ? "" : ", " + rest) + "}";
}

class TextPixels : public TextCore
{
      protected:
	Pixels draw(const std::string &rest)
	{
		vek_source_t *source = text(settings(rest));
		EXPECT_NE(source, nullptr);
		return source ? texture(source) : Pixels{};
	}
};

/* A long text is painted on the layout worker, which keeps its surface and
 * bytes for the next paint of that size: an update draws what a new source
 * draws, nothing of the text before. */
TEST_F(TextPixels, ARepaintOfTheSameSizeShowsNothingOfTheTextBefore)
{
	auto json = [](char c) {
		std::string lines;
		for (int i = 0; i < 40; i++)
			lines += std::string(30, c) + "\\n";
		return R"({"font": {"face": "DejaVu Sans Mono", "size": 36}, "text": ")" + lines +
		       "\"}";
	};
	vek_source_t *source = text(json('W'));
	ASSERT_NE(source, nullptr);
	const Pixels before = texture(source);
	ASSERT_FALSE(ink_of(before).empty);

	vek_data_t *settings = vek_data_create_from_json(json('i').c_str());
	vek_source_update(source, settings);
	vek_data_release(settings);
	tick(source, 0.0f);
	const Pixels after = texture(source);
	vek_source_t *fresh = text(json('i'));
	ASSERT_NE(fresh, nullptr);
	const Pixels expected = texture(fresh);

	ASSERT_EQ(after.width, before.width);
	ASSERT_EQ(after.height, before.height);
	ASSERT_EQ(expected.width, after.width);
	ASSERT_EQ(expected.height, after.height);
	EXPECT_NE(after.data, before.data);
	EXPECT_EQ(after.data, expected.data);
}

TEST_F(TextPixels, TextureFitsTheInk)
{
	/* the closing line feed's empty line (an empty column when vertical)
	 * is taken off whatever the alignment */
	const char *rows[] = {
	    R"("valign": "top")",
	    R"("valign": "center")",
	    R"("valign": "bottom", "align": "right")",
	    R"("vertical": true, "align": "left")",
	    R"("vertical": true, "align": "center")",
	    R"("vertical": true, "align": "right")",
	};
	for (const char *row : rows) {
		const Pixels p = draw(std::string(R"("text": "Hg\nHg", )") + row);
		const Ink ink = ink_of(p);
		ASSERT_FALSE(ink.empty) << row;
		/* no empty line or column: only the font's own ascent and
		 * descent gaps across the lines */
		EXPECT_LT(ink.y0, 12u) << row;
		EXPECT_LT(p.height - 1 - ink.y1, 12u) << row;
		EXPECT_LT(ink.x0, 12u) << row;
		EXPECT_LT(p.width - 1 - ink.x1, 12u) << row;
		const bool vertical = std::string(row).find("vertical") != std::string::npos;
		EXPECT_GT(vertical ? ink.x1 - ink.x0 : ink.y1 - ink.y0, 50u) << row;
	}
}

TEST_F(TextPixels, ExtentsAlignTheInk)
{
	/* the same text fitted, for its ink's gaps to the text's own box */
	const Pixels fit = draw(R"("text": "Hd")");
	const Ink fitted = ink_of(fit);
	ASSERT_FALSE(fitted.empty);
	const int left = (int)fitted.x0, top = (int)fitted.y0;
	const int width = (int)(fitted.x1 - fitted.x0), height = (int)(fitted.y1 - fitted.y0);
	constexpr int W = 300, H = 200;

	struct Row {
		const char *align, *valign;
		int x0, y0; /* where the ink should start */
	};
	const int right_edge = W - 1 - width - left, bottom_edge = H - 1 - height;
	const Row rows[] = {
	    {"left", "top", left, top},
	    {"center", "center", (W - width) / 2, (H - height) / 2},
	    {"right", "bottom", right_edge, bottom_edge},
	    {"left", "bottom", left, bottom_edge},
	    {"right", "top", right_edge, top},
	};
	for (const Row &row : rows) {
		const Pixels p = draw(std::string(R"("text": "Hd", "extents": true, )"
						  R"("extents_cx": 300, "extents_cy": 200, )"
						  R"("align": ")") +
				      row.align + R"(", "valign": ")" + row.valign + "\"");
		ASSERT_EQ(p.width, (uint32_t)W);
		ASSERT_EQ(p.height, (uint32_t)H);
		const Ink ink = ink_of(p);
		ASSERT_FALSE(ink.empty);
		const std::string where = std::string(row.align) + " " + row.valign;
		EXPECT_NEAR((int)ink.x0, row.x0, 1) << where;
		if (std::string(row.valign) == "bottom") /* the descent stays below */
			EXPECT_NEAR((int)ink.y1, H - 1 - (int)(fit.height - 1 - fitted.y1), 1)
			    << where;
		else
			EXPECT_NEAR((int)ink.y0, row.y0, 1) << where;
	}
}

TEST_F(TextPixels, OutlineGrowsTextureAndInk)
{
	const Pixels plain = draw(R"("text": "Hd", "color": 16711680)");
	const Ink a = ink_of(plain);
	for (int k : {2, 6}) {
		const Pixels p = draw(R"("text": "Hd", "color": 16711680, "outline": true, )"
				      R"("outline_color": 255, "outline_size": )" +
				      std::to_string(k));
		const Ink b = ink_of(p);
		EXPECT_EQ(p.width, plain.width + k) << k;
		EXPECT_EQ(p.height, plain.height + k) << k;
		EXPECT_NEAR((int)(b.x1 - b.x0), (int)(a.x1 - a.x0) + k, 1) << k;
		EXPECT_NEAR((int)(b.y1 - b.y0), (int)(a.y1 - a.y0) + k, 1) << k;
		/* the outermost ink is the outline's red, the inside the text's blue */
		const uint32_t y = (b.y0 + b.y1) / 2;
		uint32_t x = b.x0;
		while (p.at(x, y).a < 200 && x < b.x1)
			x++;
		EXPECT_GT(p.at(x, y).r, 200) << k;
		EXPECT_LT(p.at(x, y).b, 60) << k;
	}
}

TEST_F(TextPixels, GradientRunsAlongItsAngle)
{
	/* red text to blue; the block glyph fills its whole cell */
	const std::string base = R"("text": "\u2588\u2588\u2588\n\u2588\u2588\u2588", )"
				 R"("color": 255, "gradient": true, "gradient_color": 16711680, )";
	for (int angle : {90, 0}) {
		const Pixels p = draw(base + "\"gradient_dir\": " + std::to_string(angle));
		const Ink ink = ink_of(p);
		ASSERT_FALSE(ink.empty);
		const uint32_t mx = (ink.x0 + ink.x1) / 2, my = (ink.y0 + ink.y1) / 2;
		const Rgba start = angle == 90 ? p.at(mx, ink.y0 + 2) : p.at(ink.x0 + 2, my);
		const Rgba end = angle == 90 ? p.at(mx, ink.y1 - 2) : p.at(ink.x1 - 2, my);
		EXPECT_GT(start.r, 200) << angle;
		EXPECT_LT(start.b, 50) << angle;
		EXPECT_GT(end.b, 200) << angle;
		EXPECT_LT(end.r, 50) << angle;
	}
}

TEST_F(TextPixels, BackgroundOpacity)
{
	const Pixels p = draw(R"("text": "Hd", "bk_color": 65280, "bk_opacity": 40)");
	EXPECT_TRUE(picture_test::near(p.at(0, 0), {0, 255, 0, 102}, 1));
	EXPECT_TRUE(picture_test::near(p.at(0, p.height - 1), {0, 255, 0, 102}, 1));
}

TEST_F(TextPixels, AntialiasingOffLeavesHardEdges)
{
	for (bool outline : {false, true}) {
		const Pixels p = draw(std::string(R"("text": "Sg", "antialiasing": false, )") +
				      R"("outline": )" + (outline ? "true" : "false"));
		ASSERT_FALSE(ink_of(p).empty);
		size_t soft = 0;
		for (size_t i = 3; i < p.data.size(); i += 4)
			soft += p.data[i] != 0 && p.data[i] != 255;
		EXPECT_EQ(soft, 0u) << "outline " << outline;
	}
	/* and on, the same text has soft edges */
	const Pixels smooth = draw(R"("text": "Sg")");
	size_t soft = 0;
	for (size_t i = 3; i < smooth.data.size(); i += 4)
		soft += smooth.data[i] != 0 && smooth.data[i] != 255;
	EXPECT_GT(soft, 0u);
}

TEST_F(TextPixels, UnderlineAddsInkBelowTheBaseline)
{
	const Ink plain = ink_of(draw(R"("text": "HH")"));
	const Ink under = ink_of(texture(
	    text(R"({"text": "HH", "font": {"face": "DejaVu Sans", "size": 36, "flags": 4}})")));
	EXPECT_GT(under.y1, plain.y1 + 1);
	EXPECT_EQ(under.y0, plain.y0);
}

TEST_F(TextPixels, HalfTransparentColourIsNotDarkened)
{
	/* 0xBBGGRR: red 255, green 128, blue 64 */
	const Pixels p = draw(R"("text": "\u2588", "color": 4227327, "opacity": 50)");
	const Ink ink = ink_of(p);
	ASSERT_FALSE(ink.empty);
	const Rgba inside = p.at((ink.x0 + ink.x1) / 2, (ink.y0 + ink.y1) / 2);
	EXPECT_TRUE(picture_test::near(inside, {255, 128, 64, 127}, 2));
}

} // namespace
} // namespace text_test
