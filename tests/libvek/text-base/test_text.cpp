/*
 * Checks the free-standing text helpers: comparing and searching, trimming, splitting, number
 * syntax, checksums, references into text and duplicates. The tests share no fixture or state.
 * Most walk a table of inputs and expected results, and the trace names the row that failed. Null
 * input runs through nearly all of them: comparisons treat it as an empty string, while searching,
 * trimming, splitting and duplicating return null.
 */
#include <gtest/gtest.h>

#include <util/bmem.h>
#include <util/dstr.h>

#include <string>
#include <vector>

namespace
{

TEST(TextHelpers, Comparisons)
{
	struct {
		const char *a, *b;
		size_t n; /* 0: the unbounded case-insensitive compare */
		// Results are exactly -1, 0 or 1. "abcX" against "ABCY" gives 1 plain, as "a" sorts after
		// "A", but -1 folded, as only X and Y then differ.
		int plain, folded;
	} cases[] = {
	    {"abc", nullptr, 0, 1, 1}, {nullptr, "", 0, 0, 0},     {nullptr, "a", 0, -1, -1},
	    {"ABC", "abc", 0, -1, 0},  {"abc", "abd", 0, -1, -1},  {"ab", "abc", 0, -1, -1},
	    {"\x80", "A", 1, -1, -1}, /* signed bytes: 0x80 sorts first */
	    {"abcX", "abcY", 3, 0, 0}, {"abcX", "ABCY", 4, 1, -1}, {"xyz", "abc", 0, 1, 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.a ? c.a : "(null)") + " vs " + (c.b ? c.b : "(null)"));
		// 100 is longer than any text in the table, so the bounded functions also compare these
		// rows in full.
		size_t n = c.n ? c.n : 100;
		EXPECT_EQ(astrcmp_n(c.a, c.b, n), c.plain);
		EXPECT_EQ(astrcmpi_n(c.a, c.b, n), c.folded);
		// Rows with a bound are skipped here: "abcX" and "abcY" agree only within their first 3
		// characters.
		if (!c.n) {
			EXPECT_EQ(astrcmpi(c.a, c.b), c.folded);
		}
	}
	// In the table 0 means no bound, so a true length of zero, which compares nothing, is tested
	// apart.
	EXPECT_EQ(astrcmp_n("a", "b", 0), 0);
	EXPECT_EQ(astrcmpi_n("a", "b", 0), 0);

	const char *hay = "Hello World";
	EXPECT_EQ(astrstri(hay, "WORLD"), hay + 6);
	EXPECT_EQ(astrstri(hay, ""), hay);
	EXPECT_EQ(astrstri(hay, "worlds"), nullptr);
	EXPECT_EQ(astrstri(nullptr, "a"), nullptr);
	EXPECT_EQ(astrstri(hay, nullptr), nullptr);
}

/* Wide characters are 32-bit here and compare as such. */
TEST(TextHelpers, WideComparisons)
{
	EXPECT_EQ(wstrcmpi(L"MiXeD", L"mixed"), 0);
	EXPECT_EQ(wstrcmpi(nullptr, L""), 0);
	EXPECT_EQ(wstrcmpi(L"a", nullptr), 1);
	// 0x1F600 is greater than 0xFFFF when compared as whole characters. In UTF-16 the leading
	// surrogate, 0xD83D, would sort below it.
	EXPECT_EQ(wstrcmp_n(L"\U0001F600", L"\uFFFF", 1), 1);
	EXPECT_EQ(wstrcmp_n(L"abX", L"abY", 2), 0);
	EXPECT_EQ(wstrcmp_n(L"abX", L"abY", 3), -1);
	EXPECT_EQ(wstrcmpi_n(L"ABx", L"aby", 2), 0);

	const wchar_t *hay = L"\U0001F600 Needle";
	// The emoji takes one element and the space another, so the match starts at 2.
	EXPECT_EQ(wstrstri(hay, L"NEEDLE"), hay + 2);
	EXPECT_EQ(wstrstri(hay, L""), hay);
	EXPECT_EQ(wstrstri(hay, L"pin"), nullptr);
	EXPECT_EQ(wstrstri(nullptr, L"x"), nullptr);
}

TEST(TextHelpers, Depad)
{
	struct {
		const char *in, *out;
	} cases[] = {
	    {"\t x \r\n", "x"}, {"   ", ""},          {"", ""},
	    {"a b", "a b"},     {"\v x\f", "\v x\f"}, /* only space, tab, CR and LF */
	};
	for (const auto &c : cases) {
		// Trimming edits the text in place and returns the same address, so a writable copy is
		// needed. The std::string keeps its old size, which is why the result is read up to the
		// terminator.
		std::string buf = c.in;
		EXPECT_EQ(strdepad(buf.data()), buf.data());
		EXPECT_STREQ(buf.c_str(), c.out);
	}
	EXPECT_EQ(strdepad(nullptr), nullptr);

	std::wstring w = L"\r\n \u00E9t\u00E9\t";
	EXPECT_EQ(wcsdepad(w.data()), w.data());
	EXPECT_EQ(std::wstring(w.c_str()), L"\u00E9t\u00E9");
}

std::vector<std::string> split(const char *text, char sep, bool keep_empty)
{
	std::vector<std::string> out;
	// The list ends with a null pointer. The pieces are copied out before it is freed. text must
	// not be null, as the loop would then read a null list; the test calls strlist_split directly
	// for that case.
	char **list = strlist_split(text, sep, keep_empty);
	for (char **p = list; *p; p++)
		out.emplace_back(*p);
	strlist_free(list);
	return out;
}

TEST(TextHelpers, StrlistSplit)
{
	using V = std::vector<std::string>;
	struct {
		const char *text;
		bool keep;
		V want;
	} cases[] = {
	    {"a,,b,", false, V{"a", "b"}},
	    {"a,,b,", true, V{"a", "", "b", ""}},
	    {"", false, V{}},
	    {"", true, V{""}},
	    {",", true, V{"", ""}},
	    {"one", false, V{"one"}},
	    {"x,yz", false, V{"x", "yz"}},
	};
	// The count taken here must be reached again after all rows, which shows that freeing a list
	// also frees its pieces and that a null text allocates nothing.
	int32_t before = bnum_allocs();
	// With empty pieces kept, n separators give n + 1 pieces: "a,,b," has three and gives four,
	// and an empty text gives one empty piece.
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.text) + (c.keep ? " keep" : ""));
		EXPECT_EQ(split(c.text, ',', c.keep), c.want);
	}
	EXPECT_EQ(strlist_split(nullptr, ',', true), nullptr);
	EXPECT_EQ(bnum_allocs(), before);
}

TEST(TextHelpers, NumberSyntax)
{
	struct {
		const char *text;
		size_t n;
		bool is_int, is_float;
	} cases[] = {
	    {"123", 0, true, true},     {"+42", 0, true, true},     {"-7", 0, true, true},
	    {"-", 0, false, false},     {"+", 0, false, false},     {"12a", 0, false, false},
	    {"", 0, false, false},      {nullptr, 0, false, false}, {"1.", 0, false, true},
	    {"1.5", 0, false, true},    {"-0.25", 0, false, true},  {"2e10", 0, false, true},
	    {"1e", 0, false, false},    {".5", 0, false, false},    {"1.2.3", 0, false, false},
	    {"1e5.0", 0, false, false}, {"1e2e3", 0, false, false}, {"1E5", 0, false, false},
	    {"1e-5", 0, false, true},   {"1e+5", 0, false, true},   {"1e5-", 0, false, false},
	    {"1-2", 0, false, false},   {"12,34", 2, true, true}, /* n bounds the check */
	    {"-12,", 3, true, true},    {"1.5x", 3, false, true},
	};
	// A count of 0 checks the whole string. A float needs a digit before the point, so "1." passes
	// and ".5" does not. The exponent takes a lower-case "e", an optional sign and at least one
	// digit, and allows no point after it.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text ? c.text : "(null)");
		EXPECT_EQ(valid_int_str(c.text, c.n), c.is_int);
		EXPECT_EQ(valid_float_str(c.text, c.n), c.is_float);
	}
}

TEST(TextHelpers, Crc32)
{
	const char *check = "123456789";
	EXPECT_EQ(calc_crc32(0, check, 9), 0xCBF43926u);
	// Passing the first result as the start value continues the checksum, so 4 + 5 bytes must give
	// the same as 9 at once.
	EXPECT_EQ(calc_crc32(calc_crc32(0, check, 4), check + 4, 5), 0xCBF43926u);
	EXPECT_EQ(calc_crc32(0, "", 0), 0u);
	EXPECT_EQ(calc_crc32(0, "The quick brown fox jumps over the lazy dog", 43), 0x414FA339u);
}

TEST(TextHelpers, StrrefComparisons)
{
	// ab covers only the first two bytes and is followed by "c", not by a terminator, so the
	// comparisons must stop at its length.
	const char *abc = "abc";
	struct strref ab, empty, abc_ref, upper;
	strref_set(&ab, abc, 2);
	strref_clear(&empty);
	strref_set(&abc_ref, abc, 3);
	strref_set(&upper, "AB", 2);

	struct {
		const struct strref *ref;
		const char *text;
		int cmp, cmpi;
	} cases[] = {
	    {&ab, "ab", 0, 0},    {&ab, "abc", -1, -1},  {&ab, "a", 1, 1},
	    {&ab, nullptr, 1, 1}, {&empty, "x", -1, -1}, {&empty, nullptr, 0, 0},
	    {&empty, "", 0, 0},   {&upper, "ab", -1, 0}, {&abc_ref, "abd", -1, -1},
	};
	for (const auto &c : cases) {
		// Built with an explicit length, since a reference need not end in a zero byte.
		SCOPED_TRACE(std::string(c.ref->text ? c.ref->text : "(null)", c.ref->length) +
			     " vs " + (c.text ? c.text : "(null)"));
		EXPECT_EQ(strref_cmp(c.ref, c.text), c.cmp);
		EXPECT_EQ(strref_cmpi(c.ref, c.text), c.cmpi);
	}

	// The same two characters at another address: equality depends on content and length, not on
	// the pointer.
	struct strref ab2;
	strref_set(&ab2, "ab!", 2);
	EXPECT_EQ(strref_cmp_strref(&ab, &ab2), 0);
	EXPECT_NE(strref_cmp_strref(&ab, &abc_ref), 0);
	EXPECT_NE(strref_cmp_strref(&ab, &empty), 0);
	EXPECT_NE(strref_cmp_strref(&empty, &ab), 0);
	EXPECT_EQ(strref_cmp_strref(&empty, &empty), 0);
	EXPECT_NE(strref_cmp_strref(&upper, &ab), 0);
	EXPECT_EQ(strref_cmpi_strref(&upper, &ab), 0);
	EXPECT_NE(strref_cmpi_strref(&upper, &abc_ref), 0);

	/* a reference to a zero byte is empty */
	struct strref zero;
	strref_set(&zero, "\0x", 2);
	EXPECT_TRUE(strref_is_empty(&zero));
}

TEST(TextHelpers, Duplicates)
{
	char *a = bstrdup("text");
	EXPECT_STREQ(a, "text");
	bfree(a);
	// Copies two characters and adds the terminator itself.
	a = bstrdup_n("text", 2);
	EXPECT_STREQ(a, "te");
	bfree(a);
	wchar_t *w = bwstrdup(L"\U0001F600x");
	EXPECT_EQ(std::wstring(w), L"\U0001F600x");
	bfree(w);
	EXPECT_EQ(bstrdup(nullptr), nullptr);
	EXPECT_EQ(bwstrdup(nullptr), nullptr);
}

} // namespace
