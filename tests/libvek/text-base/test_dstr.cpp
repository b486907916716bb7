/*
 * Exercises the growable string dstr: how it grows, copies, formats, replaces, inserts, cuts and
 * converts text. Most tests work on the fixture's one string, run an operation and pass the result
 * to expect_text or expect_empty, which hold the two valid states: no buffer at all, or terminated
 * text with room for its zero byte. Several tests feed a string its own text, where input and
 * output share memory. Strings made inside a test must be freed there, because the teardown
 * compares the number of live allocations with the count at the start.
 */
#include <gtest/gtest.h>

#include <util/bmem.h>
#include <util/dstr.h>

#include <string>

namespace
{

/* Owns a dstr for one test and checks its invariants on the way out. */
class Dstr : public ::testing::Test
{
      protected:
	struct dstr s = {};
	int32_t allocs_before = 0;

	void SetUp() override { allocs_before = bnum_allocs(); }
	void TearDown() override
	{
		// The free has to come before the count. A block that a test body forgot shows up here as
		// a difference and not at the line that allocated it.
		dstr_free(&s);
		EXPECT_EQ(bnum_allocs(), allocs_before);
	}

	static void expect_empty(const struct dstr &d)
	{
		// An empty string owns no block, so all three fields are checked; a kept buffer holding ""
		// would fail.
		EXPECT_EQ(d.text, nullptr);
		EXPECT_EQ(d.length, 0u);
		EXPECT_EQ(d.capacity, 0u);
	}

	static void expect_text(const struct dstr &d, const std::string &want)
	{
		// Stops before the null pointer would be read, but leaves only this helper: the calling
		// test goes on.
		ASSERT_NE(d.text, nullptr);
		EXPECT_EQ(d.length, want.size());
		EXPECT_EQ(std::string(d.text, d.length), want);
		EXPECT_EQ(d.text[d.length], '\0');
		// Capacity counts the terminator, so it is at least length + 1.
		EXPECT_GT(d.capacity, d.length);
	}
};

TEST_F(Dstr, GrowthIsExactFirstThenDoubles)
{
	// The first allocation is exact: 5 characters and the terminator make 6. The next append needs
	// 7, so 6 is doubled to 12.
	dstr_cat(&s, "hello");
	EXPECT_EQ(s.capacity, 6u);
	dstr_cat(&s, "!");
	EXPECT_EQ(s.capacity, 12u);
	dstr_cat(&s, "123456");
	EXPECT_EQ(s.capacity, 24u); /* 13 needed, 12 doubled */
	// 12 + 40 characters and the terminator need 53, more than 24 doubled, so the exact size is
	// taken.
	dstr_cat(&s, std::string(40, 'x').c_str());
	EXPECT_EQ(s.capacity, 53u); /* doubling is still too small */
	expect_text(s, "hello!123456" + std::string(40, 'x'));

	/* one byte at a time: capacity only ever doubles */
	struct dstr t = {};
	// Capacities run 2, 4, 8 and so on up to 8192, since 4096 characters and a terminator need
	// 4097 bytes. That makes 13 changes.
	size_t reallocs = 0, cap = 0;
	for (int i = 0; i < 4096; i++) {
		dstr_cat_ch(&t, 'a');
		if (t.capacity != cap) {
			EXPECT_TRUE(cap == 0 || t.capacity == cap * 2);
			cap = t.capacity;
			reallocs++;
		}
	}
	EXPECT_EQ(t.length, 4096u);
	EXPECT_EQ(reallocs, 13u);
	dstr_free(&t);
}

TEST_F(Dstr, CopyingReusesOrFrees)
{
	dstr_copy(&s, "a longer text");
	size_t cap = s.capacity;
	char *buf = s.text;
	// The shorter text fits in the old block, so neither the address nor the capacity may change.
	dstr_copy(&s, "short");
	EXPECT_EQ(s.text, buf);
	EXPECT_EQ(s.capacity, cap);
	expect_text(s, "short");

	dstr_copy(&s, s.text + 2); /* from its own text */
	expect_text(s, "ort");

	dstr_copy(&s, "");
	expect_empty(s);
	dstr_copy(&s, "x");
	dstr_copy(&s, nullptr);
	expect_empty(s);

	/* the from-scratch copies allocate exactly */
	dstr_copy(&s, "0123456789");
	// Takes 4 characters from index 3 of the string's own text, so the old block must be read
	// before it is let go. The new one holds 4 + 1 = 5 bytes.
	dstr_ncopy(&s, s.text + 3, 4);
	expect_text(s, "3456");
	EXPECT_EQ(s.capacity, 5u);
	dstr_ncopy(&s, "abc", 0);
	expect_empty(s);

	struct dstr src = {};
	dstr_copy(&src, "source");
	// The count is only an upper limit: 100 is cut to the 6 characters of the source.
	dstr_ncopy_dstr(&s, &src, 100);
	expect_text(s, "source");
	dstr_ncopy_dstr(&s, &src, 3);
	expect_text(s, "sou");

	struct strref ref;
	// The reference points into src without owning anything, so src is freed only after its last
	// use.
	strref_set(&ref, src.text + 1, 3);
	dstr_copy_strref(&s, &ref);
	expect_text(s, "our");
	struct dstr init;
	// init has no value yet: the function has to set every field without reading the old ones.
	dstr_init_copy_strref(&init, &ref);
	expect_text(init, "our");
	dstr_free(&init);
	strref_set(&ref, src.text, 0);
	dstr_init_copy_strref(&init, &ref);
	expect_empty(init);
	dstr_free(&src);
}

TEST_F(Dstr, PrintfAndCatf)
{
	dstr_printf(&s, "%d-%s", 42, "x");
	expect_text(s, "42-x");
	EXPECT_EQ(s.capacity, 5u);

	dstr_printf(&s, "%s", "");
	expect_empty(s);

	dstr_catf(&s, "%s", "");
	expect_empty(s);
	dstr_catf(&s, "[%03d]", 7);
	dstr_catf(&s, "%s", "");
	dstr_catf(&s, "%c", 'z');
	expect_text(s, "[007]z");

	// The output is far longer than the string's current buffer, so the append has to make room
	// for the formatted length.
	std::string big(3000, 'q');
	dstr_catf(&s, "%s.", big.c_str());
	expect_text(s, "[007]z" + big + ".");

	/* arguments may point into the string being written */
	dstr_copy(&s, "abc");
	// The old text must stay readable until formatting is done, because both arguments point at
	// it.
	dstr_printf(&s, "<%s|%s>", s.text, s.text);
	expect_text(s, "<abc|abc>");
	dstr_catf(&s, "%s", s.text);
	expect_text(s, "<abc|abc><abc|abc>");

	/* a formatting error keeps what was written before it */
	const wchar_t bad[] = {L'w', (wchar_t)0xD800, 0};
	// Starts from no buffer, so the capacity checked below comes from this call alone. 0xD800 is a
	// lone surrogate with no valid encoding, so formatting ends in an error: neither the "w"
	// before it nor the "q" after it is kept, and the block has a fixed size instead of an exact
	// one.
	dstr_free(&s);
	dstr_printf(&s, "xy%lsq", bad);
	expect_text(s, "xy");
	EXPECT_EQ(s.capacity, 4096u);
}

TEST_F(Dstr, SafePrintfReplacesOnlyGivenMarkers)
{
	struct {
		const char *format, *a1, *a2, *a3, *a4, *want;
	} cases[] = {
	    {"$1 and $2", "a", nullptr, nullptr, nullptr, "a and $2"},
	    {"$4$3$2$1", "1", "2", "3", "4", "4321"},
	    {"$1$1$1", "", nullptr, nullptr, nullptr, ""},
	    {"no markers", "x", "y", nullptr, nullptr, "no markers"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.format);
		dstr_safe_printf(&s, c.format, c.a1, c.a2, c.a3, c.a4);
		// expect_text insists on a buffer, so for an empty result only the length is checked.
		if (*c.want)
			expect_text(s, c.want);
		else
			EXPECT_EQ(s.length, 0u);
	}
}

TEST_F(Dstr, ReplaceTable)
{
	struct {
		const char *text, *find, *replace, *want;
	} cases[] = {
	    {"abcab", "ab", "x", "xcx"},
	    {"abcab", "ab", "xyz", "xyzcxyz"},
	    {"abcab", "ab", nullptr, "c"},
	    {"abcab", "ab", "", "c"},
	    {"abcab", "ab", "YZ", "YZcYZ"},
	    {"abcab", "q", "zzz", "abcab"},
	    {"aaa", "a", "aa", "aaaaaa"},
	    {"aaaa", "aa", "b", "bb"},
	    {"xab", "ab", "", "x"},
	    {"ab", "ab", "", ""},
	    {"a.b.c", ".", "::", "a::b::c"},
	    {"abc", "", "x", "abc"}, /* an empty pattern changes nothing */
	};
	// Shorter, equal and longer replacements are covered. Matches do not overlap, so "aaaa" with
	// "aa" gives two, and inserted text is not searched again, or "a" to "aa" would never end.
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.text) + " / " + c.find);
		dstr_copy(&s, c.text);
		dstr_replace(&s, c.find, c.replace);
		// When everything is replaced by nothing, an empty string in a real buffer is expected,
		// not the state expect_empty checks; EXPECT_STREQ tells null from "".
		EXPECT_EQ(s.length, strlen(c.want));
		EXPECT_STREQ(s.text, c.want);
	}

	/* lengthening grows by the growth rule */
	dstr_free(&s);
	dstr_copy(&s, "abcab");
	EXPECT_EQ(s.capacity, 6u);
	// Two matches each grow by one character: 7 and the terminator need 8, so 6 is doubled to 12.
	dstr_replace(&s, "ab", "xyz");
	EXPECT_EQ(s.capacity, 12u);

	/* the replacement may come from the string itself */
	dstr_copy(&s, "a-b");
	// The "-" becomes the whole old text "a-b", giving "a" + "a-b" + "b".
	dstr_replace(&s, "-", s.text);
	expect_text(s, "aa-bb");

	dstr_free(&s);
	dstr_replace(&s, "a", "b");
	expect_empty(s);
}

TEST_F(Dstr, InsertTable)
{
	struct {
		const char *text;
		size_t idx;
		const char *insert, *want;
	} cases[] = {
	    {"world", 0, "hello ", "hello world"},
	    {"held", 2, "llo wor", "hello world"},
	    {"abc", 3, "def", "abcdef"},
	    {"abc", 1, "", "abc"},
	    {"abc", 1, nullptr, "abc"},
	    {"", 0, "new", "new"},
	};
	// An index equal to the length appends. Each row also runs through dstr_insert_dstr, where a
	// null or empty insert becomes an empty source string.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.want);
		dstr_copy(&s, c.text);
		dstr_insert(&s, c.idx, c.insert);
		expect_text(s, c.want);

		struct dstr src = {};
		dstr_copy(&src, c.insert);
		dstr_copy(&s, c.text);
		dstr_insert_dstr(&s, c.idx, &src);
		expect_text(s, c.want);
		dstr_free(&src);
	}

	dstr_copy(&s, "ac");
	dstr_insert_ch(&s, 1, 'b');
	dstr_insert_ch(&s, 3, 'd');
	dstr_insert_ch(&s, 0, '>');
	expect_text(s, ">abcd");

	// The source shifts while room is made for it: ">" + ">abcd" + "abcd" is expected.
	dstr_insert(&s, 1, s.text); /* from its own text */
	expect_text(s, ">>abcdabcd");
	dstr_cat_dstr(&s, &s);
	expect_text(s, ">>abcdabcd>>abcdabcd");
}

TEST_F(Dstr, AppendVariants)
{
	dstr_ncat(&s, "abcdef", 3);
	dstr_ncat(&s, "zzz", 0);
	dstr_ncat(&s, "", 5);
	dstr_ncat(&s, nullptr, 5);
	expect_text(s, "abc");

	struct dstr src = {};
	dstr_cat_dstr(&s, &src);
	dstr_ncat_dstr(&s, &src, 4);
	dstr_copy(&src, "1234");
	// Adds "12"; the 99 below is cut to the 4 characters of the source and adds "1234".
	dstr_ncat_dstr(&s, &src, 2);
	dstr_ncat_dstr(&s, &src, 99);
	dstr_ncat_dstr(&s, &src, 0);
	expect_text(s, "abc121234");
	dstr_free(&src);

	struct strref ref;
	strref_set(&ref, "xyz", 2);
	dstr_cat_strref(&s, &ref);
	strref_clear(&ref);
	dstr_cat_strref(&s, &ref);
	expect_text(s, "abc121234xy");

	dstr_set_len(&s, 2);
	expect_text(s, "ab");
	dstr_set_len(&s, 0);
	expect_empty(s);
}

TEST_F(Dstr, RemoveLeftMidRight)
{
	dstr_copy(&s, "0123456789");
	dstr_remove(&s, 3, 0);
	expect_text(s, "0123456789");
	// Takes out "234", three characters from index 2. The next call, 4 + 3 = 7, reaches exactly
	// the end.
	dstr_remove(&s, 2, 3);
	expect_text(s, "0156789");
	dstr_remove(&s, 4, 3);
	expect_text(s, "0156");
	dstr_remove(&s, 0, 4);
	expect_empty(s);

	struct dstr src = {};
	dstr_copy(&src, "0123456789");
	dstr_left(&s, &src, 4);
	expect_text(s, "0123");
	dstr_mid(&s, &src, 3, 2);
	expect_text(s, "34");
	// The number is a start position, not a count: from 7 on, "789" remains. Starting at the
	// length, 10, leaves nothing.
	dstr_right(&s, &src, 7);
	expect_text(s, "789");
	dstr_right(&s, &src, 10);
	expect_empty(s);
	dstr_left(&s, &src, 0);
	expect_empty(s);

	// Source and destination are the same string from here on, so each cut must work in place.
	dstr_left(&src, &src, 6);
	expect_text(src, "012345");
	dstr_mid(&src, &src, 1, 3);
	expect_text(src, "123");
	dstr_right(&src, &src, 1);
	expect_text(src, "23");
	dstr_free(&src);
}

TEST_F(Dstr, DepadAndCase)
{
	dstr_copy(&s, "\t x y \r\n");
	dstr_depad(&s);
	expect_text(s, "x y");
	dstr_copy(&s, "   ");
	dstr_depad(&s);
	expect_empty(s);

	// The four bytes of the emoji lie outside ASCII and must pass through both case changes
	// untouched.
	dstr_copy(&s, "Mixed Case \xF0\x9F\x98\x80 text");
	dstr_to_upper(&s);
	expect_text(s, "MIXED CASE \xF0\x9F\x98\x80 TEXT");
	dstr_to_lower(&s);
	expect_text(s, "mixed case \xF0\x9F\x98\x80 text");

	dstr_free(&s);
	dstr_to_upper(&s);
	expect_empty(s);
}

TEST_F(Dstr, WideAndMultibyte)
{
	// One wide character above 0xFFFF becomes four UTF-8 bytes and U+00E9 becomes two.
	dstr_from_wcs(&s, L"a\U0001F600\u00E9");
	expect_text(s, "a\xF0\x9F\x98\x80\xC3\xA9");

	wchar_t *w = dstr_to_wcs(&s);
	ASSERT_NE(w, nullptr);
	EXPECT_EQ(std::wstring(w), L"a\U0001F600\u00E9");
	// The converted copy belongs to the caller; left unfreed, it would upset the count in the
	// teardown.
	bfree(w);

	dstr_from_wcs(&s, L"");
	expect_empty(s);
	dstr_copy(&s, "x");
	dstr_from_wcs(&s, nullptr);
	expect_empty(s);
	// An empty string converts to null, not to an empty wide string.
	EXPECT_EQ(dstr_to_wcs(&s), nullptr);

	/* the C locale's multibyte text is taken as UTF-8 */
	dstr_from_mbs(&s, "caf\xC3\xA9");
	expect_text(s, "caf\xC3\xA9");
	EXPECT_EQ(s.capacity, 6u);
	char *m = dstr_to_mbs(&s);
	EXPECT_STREQ(m, "caf\xC3\xA9");
	bfree(m);

	dstr_from_mbs(&s, "");
	expect_empty(s);
	dstr_from_mbs(&s, nullptr);
	expect_empty(s);
}

} // namespace
