/* The text a source shows: chat-log tails, the closing line feed, case
 * transforms and the texture size rule. */

#include "text-content.hpp"
#include "text-size.hpp"

#include <gtest/gtest.h>

namespace
{

using namespace textcontent;

// Checks the text functions on plain strings and numbers, with no source or texture made. Rows of
// input and wanted result feed apply_case and text_clamp_size, which change their arguments in
// place, so the loops work on copies and keep the row for the message. The tests that need a
// locale get it from make_ctype_locale and free it themselves.
struct CaseRow {
	const wchar_t *in;
	int transform;
	const wchar_t *out;
};

TEST(TextContent, CaseTransforms)
{
	locale_t loc = make_ctype_locale("en-US");
	ASSERT_NE(loc, (locale_t)0);
	const CaseRow rows[] = {
	    {L"hello WORLD", TransformNone, L"hello WORLD"},
	    {L"hello Wörld", TransformUpper, L"HELLO WÖRLD"},
	    {L"HeLLo ÉTÉ", TransformLower, L"hello été"},
	    {L"the qUICK brown", TransformStart, L"The Quick Brown"},
	    /* a hyphen is no white space: the joined word goes on in lower case */
	    {L"well-KNOWN fact", TransformStart, L"Well-known Fact"},
	    {L"line one\nLINE two\ttab", TransformStart, L"Line One\nLine Two\tTab"},
	    {L"3rd place", TransformStart, L"3rd Place"},
	    {L"élan vital", TransformStart, L"Élan Vital"},
	};
	for (const CaseRow &row : rows) {
		std::wstring text = row.in;
		apply_case(text, row.transform, loc);
		EXPECT_EQ(text, row.out) << "transform " << row.transform;
	}
	freelocale(loc);
}

TEST(TextContent, ChatLogTail)
{
	const std::string four = "one\ntwo\nthree\nfour\n";
	// A closing line feed ends the last line and opens no new one, so the last two lines are
	// "three\nfour\n" and not "four\n". A count of 0, or one above the four lines there are, gives
	// the whole text back.
	EXPECT_EQ(last_lines(four, 2), "three\nfour\n");
	EXPECT_EQ(last_lines("one\ntwo\nthree\nfour", 2), "three\nfour");
	EXPECT_EQ(last_lines(four, 4), four);
	EXPECT_EQ(last_lines(four, 9), four);
	EXPECT_EQ(last_lines(four, 0), four);
	EXPECT_EQ(last_lines("\n\n\n", 1), "\n");
	EXPECT_EQ(last_lines("", 3), "");
}

TEST(TextContent, ClosingLineFeed)
{
	/* typed text always gains one; a file's only when it lacks one */
	EXPECT_EQ(from_settings("ab\n", false, 0), L"ab\n\n");
	EXPECT_EQ(from_settings("ab", false, 0), L"ab\n");
	EXPECT_EQ(from_file("ab\n", false, 0), L"ab\n");
	EXPECT_EQ(from_file("ab", false, 0), L"ab\n");
	// Empty text gains no line feed from either function.
	EXPECT_EQ(from_settings("", false, 0), L"");
	EXPECT_EQ(from_file("", true, 2), L"");
	EXPECT_EQ(from_file("one\ntwo\nthree\nfour\n", true, 2), L"three\nfour\n");
	EXPECT_EQ(from_settings("one\ntwo\nthree", true, 2), L"two\nthree\n");
	EXPECT_EQ(from_file("\xC3\xA9t\xC3\xA9", false, 0), L"été\n");
}

TEST(TextContent, UnknownLocaleFallsBack)
{
	locale_t loc = make_ctype_locale("xx-YY");
	ASSERT_NE(loc, (locale_t)0);
	std::wstring text = L"ab";
	apply_case(text, TransformUpper, loc);
	EXPECT_EQ(text, L"AB");
	freelocale(loc);
}

struct SizeRow {
	uint32_t cx, cy, want_cx, want_cy;
};

TEST(TextContent, SizeRule)
{
	// Sides are held to 2 to 16384, then the longer one, or the height when both are equal, is cut
	// to 16777216 divided by the other: 16777216 / 5000 gives 3355, 16777216 / 4000 gives 4194.
	// 70000 x 70000 becomes 16384 x 16384, then 16384 x 1024.
	const SizeRow rows[] = {
	    {5000, 5000, 5000, 3355},
	    {100000, 200, 16384, 200},
	    {200, 100000, 200, 16384},
	    {70000, 70000, 16384, 1024},
	    {0, 1, 2, 2},
	    {4096, 4096, 4096, 4096},
	    {8000, 4000, 4194, 4000},
	    {0xFFFFFFFF, 0xFFFFFFFF, 16384, 1024},
	};
	for (const SizeRow &row : rows) {
		uint32_t cx = row.cx, cy = row.cy;
		text_clamp_size(cx, cy);
		EXPECT_EQ(cx, row.want_cx) << row.cx << " x " << row.cy;
		EXPECT_EQ(cy, row.want_cy) << row.cx << " x " << row.cy;
		EXPECT_LE((uint64_t)cx * cy, 16777216u);
	}
}

} // namespace
