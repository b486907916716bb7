/* Sizes and placement of the rich text source's texture. */

#include "text_test.hpp"

namespace text_test
{
namespace
{

// Checks the size of the source's texture and where its ink lies, for fitted text and for fixed
// extents. Settings are put together as JSON, mostly through with_font, and handed to text(),
// which gives back a source whose size can be read at once. Expected sizes come either from the
// limits or from a second source laid out with the same font, so few checks depend on exact glyph
// widths.
constexpr const char *kFont = R"("font": {"face": "DejaVu Sans", "size": 36})";

// Takes JSON members without the outer braces. The comma is added only when there are some, as a
// trailing one would make the JSON invalid.
std::string with_font(const std::string &rest)
{
	return std::string("{") + kFont + (rest.empty() ? "" : ", " + rest) + "}";
}

class TextLayout : public TextCore
{
};

TEST_F(TextLayout, EmptyTextIsTwoByCellHeightAndClear)
{
	vek_source_t *source = text("{}");
	ASSERT_NE(source, nullptr);
	EXPECT_EQ(vek_source_get_width(source), 2u);
	EXPECT_EQ(vek_source_get_height(source), 36u);
	EXPECT_TRUE(ink_of(texture(source)).empty);
}

TEST_F(TextLayout, LargeExtentsKeepThePixelLimit)
{
	// The width stays and the height gives way: 16777216 / 5000 = 3355 whole rows.
	vek_source_t *source = text(
	    with_font(R"("text": "a", "extents": true, "extents_cx": 5000, "extents_cy": 5000)"));
	ASSERT_NE(source, nullptr);
	EXPECT_EQ(vek_source_get_width(source), 5000u);
	EXPECT_EQ(vek_source_get_height(source), 3355u);
}

/* Text over the inline bound is laid out on a worker: the tick that takes
 * the change keeps the previous picture and a later tick takes the new one.
 * A short text given meanwhile is not replaced by the long one's layout. */
TEST_F(TextLayout, LongTextIsLaidOutOffTheGraphicsThread)
{
	vek_source_t *source = text(with_font(R"("text": "a")"));
	ASSERT_NE(source, nullptr);
	const uint32_t short_cx = vek_source_get_width(source);
	ASSERT_LT(short_cx, 100u);

	std::string words;
	// 20000 characters in a fixed 640 x 360 box, so the new width is known whatever the glyphs
	// measure.
	for (int i = 0; i < 4000; i++)
		words += "word ";
	const std::string long_text =
	    with_font("\"text\": \"" + words +
		      R"(", "extents": true, "extents_cx": 640, "extents_cy": 360, )"
		      R"("extents_wrap": true)");
	auto update = [source](const std::string &json) {
		vek_data_t *settings = vek_data_create_from_json(json.c_str());
		vek_source_update(source, settings);
		vek_data_release(settings);
	};

	update(long_text);
	// The base class's tick returns with the layout still under way, so the old width must show;
	// after the fixture's own tick the result is in place.
	PictureCore::tick(source, 0.0f);
	EXPECT_EQ(vek_source_get_width(source), short_cx);
	EXPECT_TRUE(file_loads::loading(source));
	tick(source, 0.0f);
	EXPECT_EQ(vek_source_get_width(source), 640u);
	EXPECT_FALSE(ink_of(texture(source)).empty);

	// Starts a second long layout and overtakes it with a short text. Extents are switched off by
	// name because the long text switched them on. Were the late result taken, the last check
	// would find 640 instead of the short width.
	update(long_text);
	PictureCore::tick(source, 0.0f);
	update(with_font(R"("text": "a", "extents": false)"));
	PictureCore::tick(source, 0.0f);
	EXPECT_EQ(vek_source_get_width(source), short_cx);
	tick(source, 0.0f);
	EXPECT_EQ(vek_source_get_width(source), short_cx);
}

/* The program makes private text sources without a name for its labels. */
TEST_F(TextLayout, PrivateSourceWithoutANameLaysItsTextOut)
{
	vek_data_t *settings = vek_data_create_from_json(with_font(R"("text": "label")").c_str());
	vek_source_t *source = vek_source_create_private("text_gdiplus", nullptr, settings);
	vek_data_release(settings);
	ASSERT_NE(source, nullptr);
	tick(source, 0.0f);
	EXPECT_GT(vek_source_get_width(source), 50u);
	// Made directly and not through text(), so the test drops the reference itself.
	vek_source_release(source);
}

/* Without extents the texture's size rule keeps very long text drawable. */
TEST_F(TextLayout, HugeTextStaysWithinTheLimits)
{
	// No font is given, so the kind's default size of 256 applies. 700 letters pass 16384 pixels
	// once each is wider than about 23, and 120 lines once each is higher than about 136.
	const std::string line(700, 'W');
	std::string column;
	for (int i = 0; i < 120; i++)
		column += "ab\\n";
	const std::string cases[] = {
	    "{\"text\": \"" + line + "\"}",
	    "{\"text\": \"" + column + "\"}",
	};
	for (const std::string &json : cases) {
		vek_source_t *source = text(json, "text_gdiplus_v2");
		ASSERT_NE(source, nullptr);
		const uint32_t cx = vek_source_get_width(source),
			       cy = vek_source_get_height(source);
		EXPECT_LE(cx, 16384u);
		EXPECT_LE(cy, 16384u);
		EXPECT_LE((uint64_t)cx * cy, 16777216u);
		// Shows that the limit was really reached; the upper bounds alone would also pass for a
		// tiny texture.
		EXPECT_EQ(std::max(cx, cy), 16384u) << cx << " x " << cy;
		EXPECT_FALSE(ink_of(render(source, 256, 256)).empty);
	}
}

TEST_F(TextLayout, TypedClosingLineFeedAddsALineAFilesDoesNot)
{
	const fs::path file = fs::temp_directory_path() / "vek-text-feed.txt";
	// The temporary stream closes at the end of this statement, so the text is on disk before a
	// source reads it.
	std::ofstream(file) << "Ab\n";

	const uint32_t one_line = vek_source_get_height(text(with_font(R"("text": "Ab")")));
	const uint32_t two_lines = vek_source_get_height(text(with_font(R"("text": "Ab\nAb")")));
	// The raw string keeps \n as two characters, which JSON turns into a line feed. Typed text
	// gains one more, giving "Ab\n\n", and only the closing one is taken off again.
	const uint32_t typed = vek_source_get_height(text(with_font(R"("text": "Ab\n")")));
	const uint32_t from_file = vek_source_get_height(
	    text(with_font(R"("read_from_file": true, "file": ")" + file.string() + "\"")));
	fs::remove(file);

	EXPECT_GT(two_lines, one_line + 30);
	EXPECT_EQ(typed, two_lines);
	EXPECT_EQ(from_file, one_line);
}

TEST_F(TextLayout, TrailingSpacesAreMeasured)
{
	const uint32_t bare = vek_source_get_width(text(with_font(R"("text": "Hd")")));
	const uint32_t spaced = vek_source_get_width(text(with_font(R"("text": "Hd    ")")));
	// Four spaces have to add over 20 pixels; dropped from the measure, they would add none.
	EXPECT_GT(spaced, bare + 20);
}

TEST_F(TextLayout, ChatLogShowsTheLastLines)
{
	const fs::path dir = fs::temp_directory_path() / "vek-text-chat";
	fs::create_directories(dir);
	std::ofstream(dir / "four.txt") << "one\ntwo\nthree\nfour\n";
	std::ofstream(dir / "two.txt") << "three\nfour\n";

	vek_source_t *tail = text(with_font(R"("read_from_file": true, "chatlog": true, )"
					    R"("chatlog_lines": 2, "file": ")" +
					    (dir / "four.txt").string() + "\""));
	vek_source_t *two = text(
	    with_font(R"("read_from_file": true, "file": ")" + (dir / "two.txt").string() + "\""));
	// The files were read when the sources were made, so the folder can go before the assertions,
	// which would leave it behind if they ended the test early.
	fs::remove_all(dir);

	ASSERT_NE(tail, nullptr);
	ASSERT_NE(two, nullptr);
	EXPECT_EQ(vek_source_get_width(tail), vek_source_get_width(two));
	EXPECT_EQ(vek_source_get_height(tail), vek_source_get_height(two));
	// Equal bytes show that the tail holds the same two lines, which equal sizes alone would not.
	const Pixels a = texture(tail), b = texture(two);
	EXPECT_EQ(a.data, b.data);
}

struct VerticalRow {
	const char *align;
	bool ink_left;
};

TEST_F(TextLayout, VerticalColumnsFollowTheMirroredAlignment)
{
	/* Line alignment of columns: "right" is the near side, the box's left. */
	const VerticalRow rows[] = {{"right", true}, {"left", false}};
	for (const VerticalRow &row : rows) {
		vek_source_t *source = text(
		    with_font(std::string(R"("text": "Ab", "vertical": true, "extents": true, )"
					  R"("extents_cx": 200, "extents_cy": 200, "align": ")") +
			      row.align + "\""));
		ASSERT_NE(source, nullptr);
		const Ink ink = ink_of(texture(source));
		ASSERT_FALSE(ink.empty);
		/* one column of about the cell's width, glyphs turned */
		EXPECT_LT(ink.x1 - ink.x0, 40u) << row.align;
		EXPECT_GT(ink.y1 - ink.y0, 30u) << row.align;
		// The box is 200 wide, so the column has to start within 10 pixels of the left edge or end
		// within 10 of the right one.
		if (row.ink_left)
			EXPECT_LT(ink.x0, 10u) << row.align;
		else
			EXPECT_GT(ink.x1, 190u) << row.align;
	}
}

} // namespace
} // namespace text_test
