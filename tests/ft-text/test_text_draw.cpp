/* Drawing of the text source: glyphs against FreeType's own, effects,
 * gradient, antialiasing, wrapping and a full atlas. */

#include "text_core.hpp"

#include <string>

using namespace ft_text_test;

namespace
{

// Returns one member without outer braces, so callers splice it into an object of their own. The
// face and style go in unescaped, so neither may hold a quote or a backslash.
std::string font_json(const char *face, int size, const char *style = "", int flags = 0)
{
	return std::string("\"font\": {\"face\": \"") + face + "\", \"style\": \"" + style +
	       "\", \"size\": " + std::to_string(size) + ", \"flags\": " + std::to_string(flags) +
	       "}";
}

/* Bands of rows that hold drawn pixels: each one a line of text. */
struct Band {
	// Both rows and the column are inclusive: a band drawn on rows 3 to 5 has top 3 and bottom 5.
	uint32_t top, bottom, right;
};

// A blank row closes a band and the next drawn row opens another, so drawn rows 3 to 5 and 8 give
// two bands. A line of text therefore counts once just when no blank row runs through it, as
// between the dot and stem of a lone i. An empty picture gives no bands.
std::vector<Band> bands_of(const Pixels &p)
{
	std::vector<Band> bands;
	bool in = false;
	for (uint32_t y = 0; y < p.height; y++) {
		// Signed, so that -1 can mean a blank row while 0 still means a pixel in the first column.
		int right = -1;
		for (uint32_t x = 0; x < p.width; x++)
			if (p.at(x, y).a > 0)
				right = (int)x;
		if (right >= 0 && !in)
			bands.push_back({y, y, 0});
		if (right >= 0) {
			bands.back().bottom = y;
			bands.back().right = std::max(bands.back().right, (uint32_t)right);
		}
		in = right >= 0;
	}
	return bands;
}

} // namespace

using FtTextSource = TextCore;

// Checks size first, then coverage pixel by pixel against a reference built from the same font
// file, and last the default colour where coverage is full.
TEST_F(FtTextSource, HelloMatchesFreeTypeGlyphsPlacedByTheLayout)
{
	const FontFolder &fonts = FontFolder::get();
	vek_source_t *source =
	    create("text_ft2_source", "hello",
		   ("{" + font_json("DejaVu Sans", 32, "Book") + ", \"text\": \"Hello\"}").c_str());
	ASSERT_NE(source, nullptr);
	tick_source(source);

	const Reference ref = reference_text(fonts.sans, 0, 32, L"Hello");
	ASSERT_GT(ref.width, 0u);
	EXPECT_EQ(vek_source_get_width(source), ref.width);
	EXPECT_EQ(vek_source_get_height(source), ref.height);

	const Pixels p = render(source, ref.width, ref.height);
	int differing = 0;
	// Coverage may differ by up to 2 of 255 before a pixel counts as wrong, which leaves room for
	// rounding on the way through the GPU.
	for (uint32_t y = 0; y < ref.height; y++)
		for (uint32_t x = 0; x < ref.width; x++)
			if (std::abs(p.at(x, y).a - (int)ref.at(x, y)) > 2)
				differing++;
	EXPECT_EQ(differing, 0);
	int covered = 0;
	// The reference holds its rows without padding, so index i is column i % width of row i /
	// width. The increment sits behind the test for 255, so partly covered edge pixels are neither
	// counted nor held to white.
	for (uint32_t i = 0; i < ref.width * ref.height; i++)
		if (ref.alpha[i] == 255 && ++covered)
			EXPECT_GT(p.at(i % ref.width, i / ref.width).r, 250) << "white by default";
	EXPECT_GT(covered, 100);
}

// Draws the text plain once, then compares each effect with that picture: a pixel that was solid
// must still be white at its shifted place, and black must appear beside it.
TEST_F(FtTextSource, OutlineAndShadowRingTheGlyphsInBlack)
{
	const std::string base = "{" + font_json("DejaVu Sans", 32, "Book") + ", \"text\": \"Hi\"";
	vek_source_t *plain = create("text_ft2_source", "plain", (base + "}").c_str());
	tick_source(plain);
	const Pixels p = draw(plain);
	const uint32_t w = vek_source_get_width(plain), h = vek_source_get_height(plain);

	// The margin is what the effect adds to both width and height, and dx is how far the text
	// moves right against the plain picture. The outline moves it by 2 and the shadow alone by 0;
	// the rows stay where they were.
	const struct {
		bool outline, shadow;
		uint32_t margin;
		int dx;
	} cases[] = {{true, false, 4, 2}, {false, true, 4, 0}, {true, true, 6, 2}};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message()
			     << "outline " << c.outline << " shadow " << c.shadow);
		// Both switches are written each time because one source serves all cases: the second case
		// has to turn off the outline that the first turned on.
		const std::string json =
		    std::string("{\"outline\": ") + (c.outline ? "true" : "false") +
		    ", \"drop_shadow\": " + (c.shadow ? "true" : "false") + "}";
		change(plain, json.c_str());
		EXPECT_EQ(vek_source_get_width(plain), w + c.margin);
		EXPECT_EQ(vek_source_get_height(plain), h + c.margin);
		const Pixels e = draw(plain);

		int white = 0, missing = 0, ringed = 0, shadowed = 0;
		for (uint32_t y = 0; y < h; y++)
			for (uint32_t x = 0; x < w; x++) {
				// Edge pixels that are partly transparent would mix with the black behind them, so
				// just the solid ones are compared.
				if (p.at(x, y).a < 255)
					continue;
				white++;
				const auto text = e.at(x + c.dx, y);
				if (text.r < 250 || text.a < 250)
					missing++;
				/* the glyph's left edge two pixels further left */
				if (c.outline && x >= 2 && p.at(x - 2, y).a == 0 &&
				    e.at(x + c.dx - 2, y).a == 255 && e.at(x + c.dx - 2, y).r < 5)
					ringed++;
				// The bounds come first so that the plain picture is not read past its edge;
				// beyond it counts as empty. The effect picture has room: with the shadow alone x
				// + 4 is at most w + 3 in a width of w + 4, and with both effects x + 6 is at most
				// w + 5 in w + 6.
				if (c.shadow &&
				    (x + 4 >= w || y + 4 >= h || p.at(x + 4, y + 4).a == 0) &&
				    e.at(x + c.dx + 4, y + 4).a == 255 &&
				    e.at(x + c.dx + 4, y + 4).r < 5)
					shadowed++;
			}
		EXPECT_GT(white, 50);
		EXPECT_EQ(missing, 0) << "the text is drawn over its outline and shadow";
		EXPECT_EQ(ringed > 0, c.outline);
		EXPECT_EQ(shadowed > 0, c.shadow);
		/* nothing is drawn above the text's own top-left when only the
		 * shadow is on: the shadow goes right and down */
		if (!c.outline)
			EXPECT_EQ(e.at(0, 0).a, p.at(0, 0).a);
	}
}

TEST_F(FtTextSource, GradientRunsFromColor1AtTheTopToColor2AtTheBottom)
{
	vek_source_t *source =
	    create("text_ft2_source", "gradient",
		   ("{" + font_json("DejaVu Sans", 32, "Book") +
		    ", \"text\": \"I\", \"color1\": 4278190335, \"color2\": 4294901760}")
		       .c_str());
	tick_source(source);

	auto stem = [&](const Pixels &p) {
		/* the middle column of the I's stem: its top and bottom pixels */
		uint32_t x = 0, top = UINT32_MAX, bottom = 0;
		// The search stops at the first column with a solid pixel and takes the one to its right:
		// found at column 4, x becomes 5. Adding 1 also lets 0 stand for not found when the stem
		// starts in column 0.
		for (uint32_t cx = 0; cx < p.width && !x; cx++)
			for (uint32_t y = 0; y < p.height; y++)
				if (p.at(cx, y).a == 255)
					x = cx + 1;
		// The top keeps the smallest solid row and the bottom the last one met, so both samples
		// have full alpha and their colour is not an edge blend.
		for (uint32_t y = 0; y < p.height; y++)
			if (p.at(x, y).a == 255) {
				top = std::min(top, y);
				bottom = y;
			}
		return std::make_pair(p.at(x, top), p.at(x, bottom));
	};

	auto [top, bottom] = stem(draw(source));
	EXPECT_GT(top.r, 200);
	EXPECT_LT(top.b, 60);
	EXPECT_GT(bottom.b, 200);
	EXPECT_LT(bottom.r, 60);

	// 4278255360 is 0xFF00FF00, opaque green. The second colour is left out of the change and
	// keeps its value, which the last check on blue confirms.
	change(source, "{\"color1\": 4278255360}");
	std::tie(top, bottom) = stem(draw(source));
	EXPECT_GT(top.g, 200) << "a new colour alone redraws the text";
	EXPECT_LT(top.r, 60);
	EXPECT_GT(bottom.b, 200);
}

// Counts partly covered and solid pixels apart. Without antialiasing the partial count must be
// exactly 0, while the solid count shows that text was still drawn.
TEST_F(FtTextSource, AntialiasingOffDrawsOnlyWholePixels)
{
	auto levels = [](const Pixels &p) {
		size_t partial = 0, full = 0;
		for (uint8_t a : alpha_of(p)) {
			partial += a > 0 && a < 255;
			full += a == 255;
		}
		return std::make_pair(partial, full);
	};

	// The text comes from a file here, so the toggles below must redraw it although neither the
	// file nor its path changes.
	const fs::path file = FontFolder::get().root / "aa.txt";
	std::ofstream(file) << "Sway";
	const std::string json = "{" + font_json("DejaVu Sans", 32, "Book") +
				 ", \"from_file\": true, \"text_file\": \"" + file.string() + "\"}";
	vek_source_t *source = create("text_ft2_source", "aa", json.c_str());
	tick_source(source);
	auto [partial, full] = levels(draw(source));
	EXPECT_GT(partial, 20u);
	EXPECT_GT(full, 20u);

	change(source, "{\"antialiasing\": false}");
	std::tie(partial, full) = levels(draw(source));
	EXPECT_EQ(partial, 0u) << "toggled in file mode";
	EXPECT_GT(full, 20u);

	change(source, "{\"antialiasing\": true}");
	std::tie(partial, full) = levels(draw(source));
	EXPECT_GT(partial, 20u);
}

// At 150 the word wrap breaks after Hello, while character wrap fits more than Hello on the first
// line. At 100 a single word is split even with word wrap on, and at 50 the text stays on one
// line.
TEST_F(FtTextSource, WrapsWordsAboveWidth100AndCharactersFrom100)
{
	const Reference hello = reference_text(FontFolder::get().sans, 0, 32, L"Hello");
	const struct {
		const char *text;
		int width;
		bool word_wrap;
		size_t lines;
		bool first_only_hello;
	} cases[] = {
	    {"Hello World", 150, true, 2, true},
	    {"Hello World", 150, false, 2, false},
	    {"Wonderful", 100, true, 2, false},
	    {"Hello World", 50, true, 1, false},
	};
	vek_source_t *source = nullptr;
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message()
			     << c.text << " at " << c.width << " word wrap " << c.word_wrap);
		// Each case writes every key it depends on, so nothing carries over from the case before
		// on the shared source.
		const std::string json =
		    "{" + font_json("DejaVu Sans", 32, "Book") + ", \"text\": \"" + c.text +
		    "\", \"custom_width\": " + std::to_string(c.width) +
		    ", \"word_wrap\": " + (c.word_wrap ? "true" : "false") + "}";
		if (!source) {
			source = create("text_ft2_source", "wrap", json.c_str());
			tick_source(source);
		} else {
			change(source, json.c_str());
		}
		const Pixels p = draw(source);
		const std::vector<Band> bands = bands_of(p);
		ASSERT_EQ(bands.size(), c.lines);
		// Below 100 the text is expected to ignore the custom width, so neither the reported width
		// nor the right edge is held to it.
		if (c.width >= 100) {
			EXPECT_EQ(vek_source_get_width(source), (uint32_t)c.width);
			EXPECT_LE(bands[0].right, (uint32_t)c.width);
		}
		// The band's right edge is a column, so for a Hello 80 wide, 80 still counts as Hello
		// alone and 81 does not.
		EXPECT_EQ(bands[0].right < hello.width + 1, c.first_only_hello);
	}
}

TEST_F(FtTextSource, LineFeedsAloneGrowTheHeightAndDrawNothing)
{
	const Reference ref = reference_text(FontFolder::get().sans, 0, 32, L"");
	std::vector<uint32_t> heights;
	vek_source_t *source =
	    create("text_ft2_source", "feeds",
		   ("{" + font_json("DejaVu Sans", 32, "Book") + ", \"text\": \"\\n\"}").c_str());
	tick_source(source);
	// The backslash and the n reach the JSON parser as two characters and become a line feed
	// there; a raw line feed is not allowed inside a JSON string.
	for (const char *text : {"\\n", "\\n\\n\\n"}) {
		change(source, (std::string("{\"text\": \"") + text + "\"}").c_str());
		heights.push_back(vek_source_get_height(source));
		const Pixels p = draw(source);
		for (uint8_t a : alpha_of(p))
			ASSERT_EQ(a, 0);
	}
	// One feed makes two lines: the first is max_h high and each further one adds max_h + 4. With
	// a max_h of 30 that is 64, and two more feeds make it 132.
	EXPECT_EQ(heights[0], ref.max_h + (ref.max_h + 4));
	EXPECT_EQ(heights[1], heights[0] + 2 * (ref.max_h + 4));
}

TEST_F(FtTextSource, FullAtlasWarnsOnceAndDrawsWhatFits)
{
	/* Latin letters with marks: far more glyphs at 256 px than fit */
	std::string text;
	// Encodes 400 code points as UTF-8 by hand, in the two-byte form that covers 0x80 to 0x7FF:
	// 0xE9 becomes 0xC3 0xA9.
	for (uint32_t c = 0xC0; c < 0x250; c++) {
		text += (char)(0xC0 | (c >> 6));
		text += (char)(0x80 | (c & 0x3F));
	}
	vek_source_t *source =
	    create("text_ft2_source_v2", "full",
		   ("{\"text\": \"" + text + "\", " + font_json("DejaVu Sans", 256, "Book") + "}")
		       .c_str());
	tick_source(source);
	EXPECT_EQ(log.count(LOG_WARNING, "Out of space trying to render glyphs"), 1u);

	const Pixels p = render(source, 512, 512);
	size_t drawn = 0;
	for (uint8_t a : alpha_of(p))
		drawn += a > 0;
	EXPECT_GT(drawn, 1000u);
}

// The accented letter is the glyph too wide for the atlas. The count of exactly 96 solid pixels
// shows that a and b are complete and that nothing of the skipped glyph is drawn.
TEST_F(FtTextSource, GlyphWiderThanTheAtlasIsSkipped)
{
	vek_source_t *source =
	    create("text_ft2_source", "wide",
		   ("{" + font_json("WideGlyph", 8) + ", \"text\": \"ab\u00e9\"}").c_str());
	tick_source(source);
	EXPECT_GE(log.count(LOG_WARNING, "Out of space trying to render glyphs"), 1u);
	const Pixels p = render(source, 32, 16);
	size_t drawn = 0;
	for (uint8_t a : alpha_of(p))
		drawn += a == 255;
	EXPECT_EQ(drawn, 2u * 6 * 8) << "a and b, solid 6 x 8 glyphs";
}

TEST_F(FtTextSource, SizesAreClampedToWhatTheAtlasHolds)
{
	/* a size became 16 bits (-5 was 65531) and was rendered glyph by
	 * glyph before the atlas turned it away: video stalled, nothing was
	 * drawn and the source reported a width of tens of thousands */
	const struct {
		// The last size is 65568, which cut to 16 bits would be 32: a size narrowed before it is
		// clamped would draw at 32 and not match 1024.
		int size, same_as;
	} cases[] = {{0, 1}, {-5, 1}, {100000, 1024}, {65536 + 32, 1024}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.size);
		const auto json = [](int size) {
			return "{" + font_json("DejaVu Sans", size, "Book") +
			       ", \"text\": \"Hello\"}";
		};
		vek_source_t *source = create("text_ft2_source", "asked", json(c.size).c_str());
		vek_source_t *clamped =
		    create("text_ft2_source", "clamped", json(c.same_as).c_str());
		ASSERT_TRUE(source && clamped);
		tick_source(source);
		tick_source(clamped);
		const uint32_t w = vek_source_get_width(source), h = vek_source_get_height(source);
		EXPECT_EQ(w, vek_source_get_width(clamped));
		EXPECT_EQ(h, vek_source_get_height(clamped));
		EXPECT_LE(w, 4096u);
		EXPECT_LE(h, 2048u);

		/* the reported size holds what is drawn, and at the largest
		 * size the text's own glyphs are there, reaching its edge */
		const Pixels p = render(source, w + 32, h + 32);
		EXPECT_EQ(p.data, render(clamped, w + 32, h + 32).data);
		// The picture is 32 pixels larger than the reported size each way, so glyphs that spill
		// past that size are caught as outside instead of being cropped.
		size_t drawn = 0, outside = 0;
		uint32_t right = 0;
		for (uint32_t y = 0; y < p.height; y++)
			for (uint32_t x = 0; x < p.width; x++)
				if (p.at(x, y).a > 0) {
					drawn++;
					outside += x >= w || y >= h;
					right = std::max(right, x);
				}
		EXPECT_EQ(outside, 0u);
		// The cases clamped to 1 have next to nothing to draw, so a minimum of drawn pixels and a
		// reach to the edge are asked of the large sizes alone.
		if (c.same_as > 1) {
			EXPECT_GT(drawn, 100000u);
			EXPECT_GT(right + 256, w) << "the last glyph reaches the reported width";
		}
	}
}

/* The atlas gives coverage alone: the glyphs take the text colour on each
 * back end, whatever its A8 textures hold in their colour channels. */
class FtTextBackEnds : public TextCore, public testing::WithParamInterface<const char *>
{
      protected:
	// Chooses the graphics module by the test's parameter, so the same body runs once for each
	// back end.
	const char *graphics_module() const override { return GetParam(); }
};

// 4281385184 is 0xFF30C0E0, so red is 224, green 192 and blue 48. Both gradient ends take it,
// which makes every solid pixel comparable with one colour; three unequal channels also reveal a
// swap.
TEST_P(FtTextBackEnds, GlyphsTakeTheTextColour)
{
	/* 0xAABBGGRR */
	vek_source_t *source = create("text_ft2_source", "coloured",
				      ("{" + font_json("DejaVu Sans", 32, "Book") +
				       ", \"text\": \"Hi\", \"color1\": 4281385184, \"color2\": "
				       "4281385184}")
					  .c_str());
	ASSERT_NE(source, nullptr);
	tick_source(source);

	const Pixels p = draw(source);
	int covered = 0, off = 0;
	picture_test::Rgba seen{};
	for (uint32_t y = 0; y < p.height; y++)
		for (uint32_t x = 0; x < p.width; x++)
			if (p.at(x, y).a == 255 && ++covered &&
			    !picture_test::near(p.at(x, y), {224, 192, 48, 255})) {
				off++;
				seen = p.at(x, y);
			}
	EXPECT_GT(covered, 100);
	EXPECT_EQ(off, 0) << "saw " << seen.r << "," << seen.g << "," << seen.b;
}

INSTANTIATE_TEST_SUITE_P(BackEnds, FtTextBackEnds, testing::Values("libvek-opengl", "libvek-d3d11"),
			 [](const testing::TestParamInfo<const char *> &info) {
				 // GoogleTest allows no hyphen in a parameter's test name, so the module names
				 // cannot serve as they are. The std::string makes this a comparison of text and
				 // not of pointers.
				 return std::string(info.param) == "libvek-opengl" ? "OpenGL"
										   : "D3D11";
			 });
