/*
 * Follows caption text through its stages: text is laid out on a character grid, the grid becomes
 * CEA-608 byte pairs packed into SEI messages, and the messages are written as one escaped unit.
 * The Caption helper runs the first stages in its constructor, and the tests then read cells, byte
 * pairs or the finished bytes from it. The last two tests drive the SEI writer and the packet
 * renderer directly, without any text.
 */
#include <gtest/gtest.h>

#include <vek.h>

#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;
using Pairs = std::vector<uint16_t>;

/* control codes with parity */
constexpr uint16_t RCL = 0x9420, ENM = 0x94ae, EOC = 0x942f;

struct Caption {
	caption_grid grid;
	caption_sei sei;

	explicit Caption(const char *text)
	{
		caption_grid_init(&grid);
		EXPECT_EQ(caption_grid_from_text(&grid, text), 0);
		caption_sei_init(&sei, 0.0);
		EXPECT_EQ(caption_grid_to_cc608(&sei, &grid), 1);
	}
	~Caption() { caption_sei_free(&sei); }

	std::string cell(int row, int col) const
	{
		return caption_grid_read_cell(&grid, row, col, nullptr, nullptr);
	}

	Bytes nal() const
	{
		// The size function gives an upper bound, as escaping varies with the content; the write
		// returns the real length, to which the buffer is then trimmed.
		Bytes out(caption_sei_size(&sei));
		out.resize(caption_sei_write(&sei, out.data()));
		return out;
	}

	/* The byte pairs of every message, each message checked as an ATSC
	 * A/53 cc_data packet on the way. */
	std::vector<Pairs> messages() const
	{
		// A message holds 8 header bytes, a count byte, an 0xff byte, 3 bytes per entry and a
		// closing 0xff, so 11 + 3 * count: 6 entries make 29 bytes.
		std::vector<Pairs> all;
		for (caption_sei_message *m = sei.head; m; m = m->next) {
			EXPECT_EQ(m->type, 4);
			const uint8_t *p = caption_sei_message_data(m);
			const Bytes head(p, p + 8);
			EXPECT_EQ(head, (Bytes{0xb5, 0x00, 0x31, 'G', 'A', '9', '4', 0x03}));
			// The low five bits hold the entry count, at most 31; the upper three must read 010.
			const size_t count = p[8] & 0x1f;
			EXPECT_EQ(p[8] & 0xe0, 0x40);
			EXPECT_EQ(p[9], 0xff);
			EXPECT_EQ(m->size, 11 + 3 * count);
			Pairs pairs;
			for (size_t i = 0; i < count; i++) {
				const uint8_t *e = p + 10 + 3 * i;
				// Five marker bits, the valid bit and a two-bit type of 0 make 11111 1 00, or
				// 0xfc.
				EXPECT_EQ(e[0], 0xfc);
				pairs.push_back((uint16_t)(e[1] << 8 | e[2]));
			}
			EXPECT_EQ(p[10 + 3 * count], 0xff);
			all.push_back(pairs);
		}
		return all;
	}

	Pairs pairs() const
	{
		Pairs flat;
		for (const Pairs &m : messages())
			flat.insert(flat.end(), m.begin(), m.end());
		return flat;
	}
};

// Surrounds a body with the codes expected around any caption: erase and load once at the start,
// end of caption twice at the end.
Pairs wrap(Pairs body)
{
	Pairs all = {ENM, RCL};
	all.insert(all.end(), body.begin(), body.end());
	all.push_back(EOC);
	all.push_back(EOC);
	return all;
}

TEST(Caption, TextBecomesTheExactSeiUnit)
{
	Caption c("AB");
	const Bytes expected = {
	    0x06,                                           /* SEI unit */
	    0x04, 0x1d,                                     /* type 4, 29 bytes */
	    0xb5, 0x00, 0x31, 0x47, 0x41, 0x39, 0x34, 0x03, /* country, ATSC, GA94, cc_data */
	    0x46, 0xff,                                     /* 6 entries, em_data */
	    0xfc, 0x94, 0xae,                               /* erase non-displayed memory */
	    0xfc, 0x94, 0x20,                               /* resume caption loading */
	    0xfc, 0x91, 0xd0,                               /* row 1, indent 0 */
	    0xfc, 0xc1, 0xc2,                               /* "AB" */
	    0xfc, 0x94, 0x2f,                               /* end of caption */
	    0xfc, 0x94, 0x2f,                               /* end of caption */
	    0xff,                                           /* marker */
	    0x80,                                           /* trailing bits */
	};
	EXPECT_EQ(c.nal(), expected);
}

TEST(Caption, EncodesTextCases)
{
	// Odd parity sets the top bit where the count of ones is even: 'A' is 0x41 and becomes 0xc1,
	// while 'C' is 0x43 and stays. A lone byte is padded with 0x80. An extended code overwrites
	// the character before it, so a space is sent first: 0x2080, then 0x13b0.
	struct Case {
		const char *name;
		const char *text;
		Pairs body;
	} cases[] = {
	    {"empty text", "", {}},
	    {"lone basic character", "A", {0x91d0, 0xc180}},
	    {"line feed starts row 2 at column 0", "AB\nC", {0x91d0, 0xc1c2, 0x9170, 0x4380}},
	    {"leading spaces are dropped", "   AB", {0x91d0, 0xc1c2}},
	    {"uncoded characters take columns: indent 4, tab offset 2",
	     "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac"
	     "X",
	     {0x9152, 0x97a2, 0x5880}},
	    {"extended character after a basic one", "A\xc3\x84", {0x91d0, 0xc120, 0x13b0}},
	    {"extended character alone", "\xc3\x84", {0x91d0, 0x2080, 0x13b0}},
	    {"ASCII apostrophe is extended", "'", {0x91d0, 0x2080, 0x9229}},
	    {"special character is followed by RCL", "\xc2\xae", {0x91d0, 0x91b0, RCL}},
	    {"basic character then special", "A\xc2\xae", {0x91d0, 0xc180, 0x91b0, RCL}},
	    {"accented basic characters", "\xc3\xa9\xc3\xb1", {0x91d0, 0xdcfe}},
	};
	for (const Case &c : cases) {
		Caption cap(c.text);
		EXPECT_EQ(cap.pairs(), wrap(c.body)) << c.name;
		EXPECT_EQ(cap.messages().size(), 1u) << c.name;
	}
}

TEST(Caption, EveryByteHasOddParity)
{
	// The text mixes basic, special and extended characters with a line feed, so control codes and
	// padding are checked too.
	Caption c("Hello \xc2\xae world,\nit's {fine} \xe2\x99\xaa \xc3\x84\xc3\xa9~");
	for (uint16_t pair : c.pairs()) {
		EXPECT_EQ(__builtin_popcount(pair >> 8) % 2, 1) << std::hex << pair;
		EXPECT_EQ(__builtin_popcount(pair & 0xff) % 2, 1) << std::hex << pair;
	}
}

TEST(Caption, GridLayout)
{
	// A row has 32 columns: the 26 capitals and a to f fill row 0, and the remaining eight letters
	// start row 1.
	Caption wrapped("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn"); /* 40, no spaces */
	EXPECT_EQ(wrapped.cell(0, 0), "A");
	EXPECT_EQ(wrapped.cell(0, 31), "f");
	EXPECT_EQ(wrapped.cell(1, 0), "g");
	EXPECT_EQ(wrapped.cell(1, 7), "n");
	EXPECT_EQ(wrapped.cell(1, 8), "");

	// The words up to "over" take 30 columns, 0 to 29. A space and "the" would need 34, so "the"
	// opens the next row.
	Caption words("the quick brown fox jumps over the lazy dog");
	EXPECT_EQ(words.cell(0, 29), "r"); /* wrapped at the space after "over" */
	EXPECT_EQ(words.cell(0, 30), "");
	EXPECT_EQ(words.cell(1, 0), "t");

	// Sixteen lines for 15 rows: the constructor still expects success, and the line holding 'p'
	// finds no place.
	std::string sixteen;
	for (int i = 0; i < 16; i++)
		sixteen += std::string(1, (char)('a' + i)) + "\n";
	Caption rows(sixteen.c_str());
	EXPECT_EQ(rows.cell(14, 0), "o");
	for (int r = 0; r < 15; r++)
		EXPECT_EQ(rows.cell(r, 0), std::string(1, (char)('a' + r)));

	// Starting at 9 proves that the call itself writes zeros for a cell outside the grid.
	int style = 9, underline = 9;
	EXPECT_STREQ(caption_grid_read_cell(&rows.grid, 15, 0, &style, &underline), "");
	EXPECT_EQ(style, 0);
	EXPECT_EQ(underline, 0);
	EXPECT_STREQ(caption_grid_read_cell(&rows.grid, 0, -1, nullptr, nullptr), "");
	EXPECT_STREQ(caption_grid_read_cell(&rows.grid, 0, 32, nullptr, nullptr), "");

	/* characters before an invalid lead byte are laid out, the rest dropped;
	 * a sequence cut short by the end of the text is not read past it */
	Caption invalid("AB\x80"
			"CD");
	EXPECT_EQ(invalid.cell(0, 0), "A");
	EXPECT_EQ(invalid.cell(0, 1), "B");
	EXPECT_EQ(invalid.cell(0, 2), "");
	EXPECT_EQ(invalid.cell(1, 0), "");
	Caption cut("A\xc3");
	// The incomplete sequence adds nothing: the pairs are those of "A" alone.
	EXPECT_EQ(cut.pairs(), wrap({0x91d0, 0xc180}));
}

TEST(Caption, FullPacketStartsTheNextWithTwoRcl)
{
	const std::string row1 = "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF";
	const std::string row2 = "abcdefghijklmnopqrstuvwxyzabcdef";
	Caption c((row1 + row2).c_str());

	auto basic_pairs = [](const std::string &s) {
		Pairs p;
		for (size_t i = 0; i < s.size(); i += 2) {
			// Sets the top bit when the number of ones is even, so that the byte ends up with odd
			// parity.
			auto par = [](uint8_t b) {
				return (uint8_t)(__builtin_popcount(b) % 2 ? b : b | 0x80);
			};
			p.push_back((uint16_t)(par((uint8_t)s[i]) << 8 | par((uint8_t)s[i + 1])));
		}
		return p;
	};

	Pairs body = {0x91d0};
	for (uint16_t p : basic_pairs(row1))
		body.push_back(p);
	body.push_back(0x9170);
	for (uint16_t p : basic_pairs(row2))
		body.push_back(p);
	const Pairs stream = wrap(body);

	const std::vector<Pairs> messages = c.messages();
	ASSERT_EQ(messages.size(), 2u);
	// The stream has 38 pairs: 2 opening codes, 2 row codes, 32 text pairs and 2 closing codes.
	// The first message takes 31, and the second carries two RCL and the other 7.
	ASSERT_EQ(messages[0].size(), 31u);
	EXPECT_EQ(messages[0], Pairs(stream.begin(), stream.begin() + 31));
	Pairs second = {RCL, RCL};
	second.insert(second.end(), stream.begin() + 31, stream.end());
	EXPECT_EQ(messages[1], second);
}

TEST(CaptionSei, EmulationPreventionAndSizes)
{
	caption_sei sei;
	caption_sei_init(&sei, 1.5);
	EXPECT_EQ(caption_sei_size(&sei), 0u);
	uint8_t none[4];
	EXPECT_EQ(caption_sei_write(&sei, none), 0u);

	const uint8_t payload[] = {0x11, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x04};
	caption_sei_append_message(&sei, caption_sei_message_new(5, payload, sizeof(payload)));
	Bytes out(caption_sei_size(&sei));
	out.resize(caption_sei_write(&sei, out.data()));
	// A 0x03 is inserted after two zeros when the next byte is 3 or less: before the 0x01 and
	// before the third zero of the later run, but not before 0x04. The size byte 0x09 counts the
	// payload before escaping.
	EXPECT_EQ(out, (Bytes{0x06, 0x05, 0x09, 0x11, 0x00, 0x00, 0x03, 0x01, 0x00, 0x00, 0x03,
			      0x00, 0x00, 0x04, 0x80}));

	/* types and sizes of 255 and more take runs of 0xff */
	caption_sei_free(&sei);
	caption_sei_init(&sei, 0.0);
	// Type 300 is written as 255 + 45 and size 600 as 255 + 255 + 90. The payload is filled
	// afterwards with nonzero bytes, so no escapes add to the length.
	caption_sei_message *big = caption_sei_message_new(300, nullptr, 600);
	for (size_t i = 0; i < 600; i++)
		caption_sei_message_data(big)[i] = (uint8_t)(i % 2 ? 0x22 : 0x11);
	caption_sei_append_message(&sei, big);
	out.assign(caption_sei_size(&sei), 0);
	const size_t n = caption_sei_write(&sei, out.data());
	ASSERT_EQ(n, 1 + 2 + 3 + 600 + 1u);
	EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), (Bytes{0x06, 0xff, 45, 0xff, 0xff, 90}));

	/* an all-zero payload grows by half when escaped; the size bound holds */
	caption_sei_free(&sei);
	caption_sei_init(&sei, 0.0);
	caption_sei_append_message(&sei, caption_sei_message_new(4, nullptr, 300));
	const size_t bound = caption_sei_size(&sei);
	out.assign(bound, 0);
	EXPECT_LE(caption_sei_write(&sei, out.data()), bound);
	// 300 zeros need 149 escapes; with 4 header bytes and the trailing byte that makes 454, above
	// 450.
	EXPECT_GT(caption_sei_write(&sei, out.data()), 300 + 300 / 2u);

	/* an empty message makes the whole write fail */
	caption_sei_append_message(&sei, caption_sei_message_new(4, nullptr, 0));
	out.assign(caption_sei_size(&sei), 0);
	EXPECT_EQ(caption_sei_write(&sei, out.data()), 0u);

	caption_sei_free(&sei);
	EXPECT_EQ(sei.head, nullptr);
	EXPECT_EQ(sei.timestamp, 0.0);
}

TEST(CaptionSei, Cc708Packet)
{
	cc708_user_data ud;
	cc708_init(&ud, 2.0);
	for (int i = 0; i < CC708_MAX_CC_COUNT; i++)
		EXPECT_TRUE(cc708_add_cc_data(&ud, 1, 0, (uint16_t)(0x8080 + i)));
	// The packet is full: a further entry is refused and the count stays as it was.
	EXPECT_FALSE(cc708_add_cc_data(&ud, 1, 0, 0x9420));
	EXPECT_EQ(ud.cc_count, CC708_MAX_CC_COUNT);

	uint8_t buf[255];
	// A full packet needs 104 bytes. With 103 offered, the renderer returns 0 instead of a
	// shortened packet.
	EXPECT_EQ(cc708_render(&ud, buf, 11 + 3 * 31 - 1), 0u);
	ASSERT_EQ(cc708_render(&ud, buf, sizeof(buf)), 11 + 3 * 31u);
	EXPECT_EQ(buf[8], 0x40 + 31);
	EXPECT_EQ(buf[10 + 3 * 30], 0xfc);
	EXPECT_EQ(buf[10 + 3 * 30 + 2], 0x80 + 30);

	/* an invalid entry of field 2 */
	cc708_init(&ud, 0.0);
	cc708_add_cc_data(&ud, 0, 1, 0x1234);
	ASSERT_EQ(cc708_render(&ud, buf, sizeof(buf)), 14u);
	// Marker bits 11111, valid bit 0 and type 01 make 0xf9.
	EXPECT_EQ(buf[10], 0xf9);
}

} // namespace
