/* The font list built from the test's font folder, its look-ups, the
 * naming-table decoding and the cache file. */

#include "font_folder.hpp"

#include <font-finder.h>
#include <font-names.h>
#include <text-convert.h>
#include <text-files.h>

#include <sys/stat.h>

#include <fstream>

using namespace ft_text;
using namespace ft_text_test;

namespace
{

/* A fresh list scanned from the font folder, its cache in a folder of the
 * test. */
class FontList : public ::testing::Test
{
      protected:
	// The font list is global state, so it is freed first to leave nothing of an earlier test,
	// then scanned, which also writes the cache. The cache goes into a folder named after the test
	// and outside the fonts folder, so that writing it does not change the checksum.
	void SetUp() override
	{
		FontFolder::get();
		dir = FontFolder::get().root / "lists" /
		      ::testing::UnitTest::GetInstance()->current_test_info()->name();
		fs::remove_all(dir);
		fs::create_directories(dir);
		cache = (dir / "font_data.bin").string();
		ASSERT_EQ(FT_Init_FreeType(&library), 0);
		free_font_list();
		scan_font_folder(library, cache.c_str());
	}
	void TearDown() override
	{
		free_font_list();
		FT_Done_FreeType(library);
	}

	/* A later start: the list again from the cache if it can be used. */
	bool restart()
	{
		// With the list emptied first, entries found afterwards can only have come from the file.
		// False means that the cache was not accepted.
		free_font_list();
		return load_font_cache(cache.c_str());
	}

	std::vector<uint8_t> cache_bytes() const
	{
		std::ifstream in(cache, std::ios::binary);
		return {std::istreambuf_iterator<char>(in), {}};
	}
	void write_cache(const std::vector<uint8_t> &bytes) const
	{
		std::ofstream(cache, std::ios::binary | std::ios::trunc)
		    .write(reinterpret_cast<const char *>(bytes.data()),
			   (std::streamsize)bytes.size());
	}

	fs::path dir;
	std::string cache;
	FT_Library library = nullptr;
};

std::string found(const char *face, uint32_t size, const char *style, uint32_t flags,
		  int32_t *index = nullptr)
{
	int32_t ignored = -1;
	const char *path = find_font_file(face, size, style, flags, index ? index : &ignored);
	// No match becomes an empty string, so that a table can state it as the wanted result.
	return path ? path : "";
}

} // namespace

TEST_F(FontList, PicksTheBestEntry)
{
	const FontFolder &f = FontFolder::get();
	// Family names match regardless of case, and a localized name leads to the same file as the
	// main one. Between bitmap sizes the nearer one wins: 9 is 1 away from 8 and 7 from 16, while
	// 14 is 2 away from 16 and 6 from 8. An unknown or empty face finds nothing, as there is no
	// fallback font.
	const struct {
		const char *face;
		uint32_t size;
		const char *style;
		uint32_t flags;
		std::string want;
	} cases[] = {
	    {"DejaVu Sans", 32, "Bold", 1, f.sans_bold},
	    {"DejaVu Sans", 32, "Book", 0, f.sans},
	    {"dejavu sans mono", 32, "Book", 0, f.sans_mono},
	    {"TestBitmap", 9, "", 0, f.bitmap8},
	    {"TestBitmap", 14, "", 0, f.bitmap16},
	    {"Named Copy", 32, "Book", 0, f.named_copy},
	    {"Kopie Schrift", 32, "", 0, f.named_copy},
	    {"Copie Police", 32, "", 0, f.named_copy},
	    {FontFolder::arabic_name, 32, "", 0, f.named_copy},
	    {"Arial", 32, "", 0, ""},
	    {"", 32, "", 0, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.face << " " << c.style << " " << c.size);
		// Starts at -1, so a 0 after a match shows that the look-up set it.
		int32_t index = -1;
		EXPECT_EQ(found(c.face, c.size, c.style, c.flags, &index), c.want);
		if (!c.want.empty())
			EXPECT_EQ(index, 0);
	}
	/* a face that is a prefix of an entry's family does not match it */
	EXPECT_NE(found("DejaVu Sans", 32, "", 0), f.sans_mono);
	// Needed beside the check above, which an empty result would also pass.
	EXPECT_NE(found("DejaVu Sans", 32, "", 0), "");
}

TEST_F(FontList, EntriesOfAFace)
{
	const FontFolder &f = FontFolder::get();
	size_t named = 0, bitmaps = 0;
	for (const font_face_entry &e : font_list_get()) {
		EXPECT_EQ(e.full_len, e.face_and_style.size());
		EXPECT_LE(e.face_len, e.full_len);
		if (e.path == f.named_copy)
			named++;
		if (e.path == f.bitmap16) {
			bitmaps++;
			EXPECT_TRUE(e.is_bitmap);
			EXPECT_EQ(e.sizes.size(), 1u);
		}
		if (e.path == f.sans_bold) {
			EXPECT_TRUE(e.bold);
			EXPECT_FALSE(e.italic);
			EXPECT_EQ(e.face_and_style, "DejaVu Sans")
			    << "the style's Bold is cleaned out";
		}
	}
	// The script leaves five family records but four entries are expected: "Named Copy" is stored
	// once for each of two platforms and listed once.
	EXPECT_EQ(named, 4u) << "its own family and three more names";
	EXPECT_EQ(bitmaps, 1u);
	EXPECT_EQ(clean_style("  Bold  Italic Condensed "), "Condensed");
}

TEST(FontNames, SfntNamesOfEachPlatform)
{
	// Strings with zero bytes get an explicit length, as a plain literal would end at the first
	// zero. In the first row D835 DC00 is a surrogate pair: 0x10000 + 0x35 x 0x400 = 0x1D400.
	// Language 99 has no code page of its own and falls back to 10000. Code page 0 marks a
	// combination that is not decoded; the last row has a code page but still fails, because E9 is
	// outside ASCII.
	const struct {
		uint16_t platform, encoding, language;
		std::string bytes;
		const char *want; /* null: not decodable */
		uint32_t code_page;
	} rows[] = {
	    {0, 3, 0, std::string("\0A\0b\xD8\x35\xDC\x00", 8), "Ab\U0001D400", 1201},
	    {1, 0, 0, "Caf\x8E", "Caf\u00e9", 10000},
	    {1, 0, 15, "\xDE", "\u00de", 10079},
	    {1, 0, 17, "\xDA", "\u011e", 10081},
	    {1, 0, 25, "\x81", "\u0100", 10029},
	    {1, 0, 37, "\xAE", "\u0102", 10010},
	    {1, 0, 99, "Caf\x8E", "Caf\u00e9", 10000},
	    {1, 1, 11, "\x82\xA0", "\u3042", 932},
	    {1, 2, 0, "\xA4\xA4", "\u4e2d", 950},
	    {1, 3, 23, "\xB0\xA1", "\uac00", 51949},
	    {1, 4, 20, "Arabic \xC7\xC8", FontFolder::arabic_name, 10004},
	    {1, 4, 31, "\xC7", "\u0627", 10004},
	    {1, 5, 10, "\xE0", "\u05d0", 10005},
	    {1, 6, 0, "\xA1", "\u0393", 10006},
	    {1, 7, 0, "\x80", "\u0410", 10007},
	    {1, 9, 0, "abc", nullptr, 0},
	    {1, 25, 33, "\xC4\xE3", "\u4f60", 936},
	    {1, 30, 0, "abc", nullptr, 0},
	    {2, 0, 0, "Abc", "Abc", 20127},
	    {2, 1, 0, "Abc", nullptr, 0},
	    {2, 2, 0, "\xE9", "\u00e9", 28591},
	    {2, 3, 0, "Abc", nullptr, 0},
	    {3, 1, 0x409, std::string("\0O\0k", 4), "Ok", 1201},
	    {3, 2, 0, "\x82\xA0", "\u3042", 932},
	    {3, 3, 0, "Abc", nullptr, 0},
	    {3, 4, 0, "\xA4\xA4", "\u4e2d", 950},
	    {3, 10, 0, std::string("\xD8\x35\xDC\x00", 4), "\U0001D400", 1201},
	    {3, 11, 0, "Abc", nullptr, 0},
	    {4, 0, 0, "Abc", nullptr, 0},
	    {2, 0, 0, "\xE9", nullptr, 20127},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(testing::Message()
			     << r.platform << "/" << r.encoding << "/" << r.language);
		EXPECT_EQ(sfnt_name_code_page(r.platform, r.encoding, r.language), r.code_page);
		const sfnt_name_record record{r.platform, r.encoding, r.language,
					      reinterpret_cast<const uint8_t *>(r.bytes.data()),
					      r.bytes.size()};
		std::string text;
		EXPECT_EQ(decode_sfnt_name(record, &text), r.want != nullptr);
		if (r.want)
			EXPECT_EQ(text, r.want);
	}
}

TEST(FontNames, SurrogatePairsAndTails)
{
	// D83D DE00 is a pair giving U+1F600, while the lone DE00 at the end becomes U+FFFD. The
	// literal is in pieces because a hex escape takes in every hex digit that follows, and "A" is
	// one.
	const std::string le("\x3D\xD8\x00\xDE"
			     "A\0"
			     "\x00\xDE",
			     8);
	EXPECT_EQ(utf16_to_wide(reinterpret_cast<const uint8_t *>(le.data()), le.size(), false),
		  std::wstring(L"\U0001F600A\uFFFD"));
	const std::string tail = "a\r\nb\nc\nd";
	// The two lines asked for are b and c, which end in a line feed; the unfinished d comes on top
	// of them.
	EXPECT_EQ(tail_of_bytes(reinterpret_cast<const uint8_t *>(tail.data()), tail.size(), 2),
		  L"b\nc\nd")
	    << "the last line has no line feed of its own";
}

TEST(TextFileTail, ReadsBackOverBlocksAndCutsAtTheBound)
{
	/* lines longer than the reader's 64 KiB blocks, in both encodings */
	const std::string a(150000, 'a'), b(150000, 'b'), c(150000, 'c');
	// Writes a byte order mark, then each ASCII character followed by a zero high byte, which is
	// little-endian UTF-16.
	auto utf16 = [](const std::string &text) {
		std::string out("\xFF\xFE", 2);
		for (char ch : text)
			out += std::string{ch, '\0'};
		return out;
	};
	const std::wstring last_two(b.begin(), b.end());
	const std::wstring want = last_two + L"\n" + std::wstring(c.begin(), c.end()) + L"\n";
	const std::string lines = a + "\n" + b + "\n" + c + "\n";
	const std::string huge(700000, 'h');
	// The bound is 1048576 characters. In the last case the second line takes 700001 with its line
	// feed and the first line's feed takes 1, so 348574 characters of the first line remain.
	const struct {
		const char *name;
		std::string bytes;
		uint32_t log_lines;
		std::wstring text;
		bool cut;
	} cases[] = {
	    {"utf-8", lines, 2, want, false},
	    {"utf-16", utf16(lines), 2, want, false},
	    {"fewer lines than asked", lines, 9, std::wstring(a.begin(), a.end()) + L"\n" + want,
	     false},
	    /* two lines over the bound: the end of the first one only */
	    {"over the bound", huge + "\n" + huge + "\n", 2,
	     std::wstring(1048576 - 700001 - 1, L'h') + L"\n" + std::wstring(700000, L'h') + L"\n",
	     true},
	};
	const fs::path dir = FontFolder::get().root / "tails";
	fs::create_directories(dir);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const fs::path file = dir / (std::string(c.name) + ".txt");
		std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
		const text_file_load load = load_text_file(file.string(), true, c.log_lines);
		EXPECT_EQ(load.status, vek_files::file_status::ok);
		EXPECT_EQ(load.cut, c.cut);
		// Compared with == so that a failure prints the two sizes and not strings of up to a
		// million characters.
		EXPECT_TRUE(load.text == c.text) << load.text.size() << " vs " << c.text.size();
	}
}

TEST_F(FontList, ALaterStartUsesTheCacheWithoutARescan)
{
	ASSERT_TRUE(fs::exists(cache)) << "the first use writes it";
	ASSERT_TRUE(restart());
	EXPECT_EQ(found("DejaVu Sans", 32, "Bold", 1), FontFolder::get().sans_bold);

	/* an entry's path rewritten, checksum kept: only a list read from the
	 * file can name it */
	font_list list;
	const std::vector<uint8_t> bytes = cache_bytes();
	// The checksum is stored little-endian in bytes 4 to 7. The top byte is cast before the shift,
	// since as an int it could be shifted into the sign bit.
	const uint32_t checksum =
	    bytes[4] | bytes[5] << 8 | bytes[6] << 16 | (uint32_t)bytes[7] << 24;
	ASSERT_TRUE(parse_font_cache(bytes.data(), bytes.size(), checksum, &list));
	for (font_face_entry &e : list)
		if (e.path == FontFolder::get().sans_bold)
			e.path = "/rewritten/bold.ttf";
	write_cache(serialize_font_list(list, checksum));
	ASSERT_TRUE(restart());
	EXPECT_EQ(found("DejaVu Sans", 32, "Bold", 1), "/rewritten/bold.ttf");
}

TEST_F(FontList, ChangedFolderOrDamagedFileRescans)
{
	const std::vector<uint8_t> good = cache_bytes();
	ASSERT_GT(good.size(), 12u);
	// The entry count is in bytes 8 to 11 and the first text length starts at byte 12; three FF
	// bytes there make it at least 16777215.
	std::vector<uint8_t> huge_count = good;
	huge_count[8] = huge_count[9] = huge_count[10] = huge_count[11] = 0xFF;
	std::vector<uint8_t> huge_text = good;
	huge_text[12] = huge_text[13] = huge_text[14] = 0xFF;
	std::vector<uint8_t> version = good;
	version[0] = 2;
	const struct {
		const char *name;
		std::vector<uint8_t> bytes;
	} cases[] = {
	    {"truncated", std::vector<uint8_t>(good.begin(), good.end() - 3)},
	    {"entry count 0xFFFFFFFF", huge_count},
	    {"text length past the end", huge_text},
	    {"version", version},
	    {"empty", {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		write_cache(c.bytes);
		EXPECT_FALSE(restart());
		// A damaged file is refused as a whole: even the truncated one, which loses just its last
		// 3 bytes, must leave no entries behind.
		EXPECT_TRUE(font_list_get().empty());
	}

	// The undamaged bytes load again, which shows that the refusals above come from the changes
	// and not from the way the file is written here.
	write_cache(good);
	ASSERT_TRUE(restart());
	/* touching a font file changes the folder's checksum */
	const fs::path font = FontFolder::get().sans_mono;
	const auto before = fs::last_write_time(font);
	fs::last_write_time(font, before + std::chrono::seconds(5));
	EXPECT_FALSE(restart());
	scan_font_folder(library, cache.c_str());
	EXPECT_TRUE(restart()) << "the rescan wrote the cache again";
	// The font folder is shared by the tests of this process, so the file's time is put back.
	fs::last_write_time(font, before);
}
