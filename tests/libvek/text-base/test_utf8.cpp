/*
 * Checks the conversions between UTF-8, wide and multibyte text, from the bare converters up to
 * the forms that fill a buffer or allocate the result. Sizes follow one pattern: a call with a
 * null output and size 0 returns the length, and a second call converts. The multibyte functions
 * depend on the process-wide LC_CTYPE locale, so one group of tests relies on the "C" locale and a
 * fixture switches to Latin-1 and back. Allocated results are released with bfree, and one test
 * compares the allocation count before and after.
 */
#include <gtest/gtest.h>

#include <util/bmem.h>
#include <util/utf8.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{

// What malformed input decodes to; a wchar_t, so that it can stand in the braced wide strings of
// the table.
const wchar_t R = 0xFFFD;

// The size of out is also the expected return value, with one wchar_t for a whole code point, even
// above U+FFFF.
struct DecodeCase {
	const char *name;
	std::string in;
	std::wstring out;
};

// The number of R shows how much input one error uses up. A sequence that is valid but cut short
// gives a single R: F0 9F 98 before z yields R, z. Where the second byte can't follow the lead,
// the bytes count one by one: E0 80 80 yields three R, because 80 is not allowed after E0. Keep
// zero bytes out of new rows, as each input is also converted with length 0, which stops at the
// terminator.
const DecodeCase decode_cases[] = {
    {"ascii", "abc", L"abc"},
    {"two and three bytes", "\xC3\xA9\xE2\x82\xAC", L"\u00E9\u20AC"},
    {"four bytes is one UTF-32 character", "a\xF0\x9F\x98\x80z", L"a\U0001F600z"},
    {"highest code point", "\xF4\x8F\xBF\xBF", L"\U0010FFFF"},
    {"byte-order mark skipped", "\xEF\xBB\xBFhi", L"hi"},
    {"mark only in front", "x\xEF\xBB\xBF", L"x\uFEFF"},
    {"stray continuation", "a\x80z", std::wstring{L'a', R, L'z'}},
    {"overlong two bytes", "\xC0\xAF", std::wstring{R, R}},
    {"overlong three bytes", "\xE0\x80\x80", std::wstring{R, R, R}},
    {"encoded surrogate", "\xED\xA0\x80", std::wstring{R, R, R}},
    {"above U+10FFFF", "\xF4\x90\x80\x80", std::wstring{R, R, R, R}},
    {"invalid lead byte", "\xF5\x80", std::wstring{R, R}},
    {"truncated four bytes then text", "\xF0\x9F\x98z", std::wstring{R, L'z'}},
    {"truncated at the end", "ab\xF0\x9F\x98", std::wstring{L'a', L'b', R}},
    {"partial byte-order mark", "\xEF\xBB", std::wstring{R}},
};

TEST(Utf8, DecodesTableOfCases)
{
	for (const auto &c : decode_cases) {
		SCOPED_TRACE(c.name);
		size_t needed = utf8_to_wide(c.in.c_str(), c.in.size(), nullptr, 0);
		EXPECT_EQ(needed, c.out.size());

		std::wstring out(needed, L'\0');
		// The buffer holds exactly the counted characters, with no place for a terminator, so this
		// also shows that an exact fit is accepted.
		size_t written = utf8_to_wide(c.in.c_str(), c.in.size(), out.data(), out.size());
		EXPECT_EQ(written, c.out.size());
		EXPECT_EQ(out, c.out);

		/* length 0 converts up to the terminator */
		EXPECT_EQ(utf8_to_wide(c.in.c_str(), 0, nullptr, 0), c.out.size());
	}
}

TEST(Utf8, EncodesValidAndReplacesInvalidCodePoints)
{
	// The split literal in the surrogate row is needed: a hex escape takes in as many hex digits
	// as follow, so an "a" directly after \xBD would become part of it. The second row adds up to
	// 2 + 3 + 4 = 9 bytes.
	struct {
		std::wstring in;
		std::string out;
	} cases[] = {
	    {L"abc", "abc"},
	    {L"\u00E9\u20AC\U0001F600", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
	    {std::wstring{(wchar_t)0xD800, L'a'}, "\xEF\xBF\xBD"
						  "a"},
	    {std::wstring{(wchar_t)0x110000}, "\xEF\xBF\xBD"},
	    {std::wstring{(wchar_t)-1}, "\xEF\xBF\xBD"},
	};

	for (const auto &c : cases) {
		// Length 0 here and the explicit length below must agree; ASSERT stops the test because
		// the count sizes the buffer.
		size_t needed = wide_to_utf8(c.in.c_str(), 0, nullptr, 0);
		ASSERT_EQ(needed, c.out.size());
		std::string out(needed, '\0');
		EXPECT_EQ(wide_to_utf8(c.in.c_str(), c.in.size(), out.data(), out.size()),
			  c.out.size());
		EXPECT_EQ(out, c.out);
	}
}

TEST(Utf8, BaseConvertersFailOnBadArgumentsAndShortOutput)
{
	// The '#' filling makes a stray write visible, such as a terminator the base converters are
	// not meant to add.
	wchar_t w[4] = {L'#', L'#', L'#', L'#'};
	char a[4] = "##";

	EXPECT_EQ(utf8_to_wide(nullptr, 0, nullptr, 0), 0u);
	EXPECT_EQ(utf8_to_wide("", 0, nullptr, 0), 0u);
	// A lone byte-order mark decodes to nothing, so its 0 can't be told from the 0 of a failure.
	EXPECT_EQ(utf8_to_wide("\xEF\xBB\xBF", 0, nullptr, 0), 0u);
	// A null output goes with size 0 alone; with a size of 3 the call is refused.
	EXPECT_EQ(utf8_to_wide("abc", 0, nullptr, 3), 0u);
	// Five characters for four places give 0, not the part that would fit.
	EXPECT_EQ(utf8_to_wide("abcde", 0, w, 4), 0u);
	EXPECT_EQ(wide_to_utf8(nullptr, 0, nullptr, 0), 0u);
	// The euro sign takes three bytes in UTF-8, one more than offered.
	EXPECT_EQ(wide_to_utf8(L"\u20AC", 0, a, 2), 0u);

	/* no terminator is written */
	w[2] = L'#';
	EXPECT_EQ(utf8_to_wide("xy", 0, w, 4), 2u);
	EXPECT_EQ(w[2], L'#');
}

/* The family's buffer forms share one contract; check it on each member. */
TEST(Utf8, BufferFormsFollowTheCommonRules)
{
	const char *utf8 = "a\xF0\x9F\x98\x80"; /* 5 bytes, 2 wide characters */
	const wchar_t *wide = L"a\U0001F600";

	using ToWide = size_t (*)(const char *, size_t, wchar_t *, size_t);
	using ToNarrow = size_t (*)(const wchar_t *, size_t, char *, size_t);
	// Both functions have the same signature, so one loop can hold them to the same results. The
	// multibyte member gives these counts because the "C" locale is treated as UTF-8.
	struct {
		const char *name;
		ToWide fn;
	} to_wide[] = {{"os_utf8_to_wcs", os_utf8_to_wcs}, {"os_mbs_to_wcs", os_mbs_to_wcs}};
	struct {
		const char *name;
		ToNarrow fn;
	} to_narrow[] = {{"os_wcs_to_utf8", os_wcs_to_utf8}, {"os_wcs_to_mbs", os_wcs_to_mbs}};

	for (const auto &f : to_wide) {
		SCOPED_TRACE(f.name);
		wchar_t buf[8];
		std::fill(std::begin(buf), std::end(buf), L'#');

		// A null source must also leave the buffer alone: buf[0] is still expected to be '#' a few
		// calls later.
		EXPECT_EQ(f.fn(nullptr, 0, buf, 8), 0u);
		EXPECT_EQ(f.fn(utf8, 0, nullptr, 0), 2u);
		// With a real buffer, size 0 is no sizing request: the result is 0 and not even a
		// terminator is written.
		EXPECT_EQ(f.fn(utf8, 0, buf, 0), 0u);
		EXPECT_EQ(buf[0], L'#');
		EXPECT_EQ(f.fn(utf8, 0, buf, 1), 0u);
		EXPECT_EQ(buf[0], L'\0');
		// Put back so that the zero found after the next call must come from that call.
		buf[0] = L'#';
		EXPECT_EQ(f.fn(utf8, 0, buf, 2), 0u); /* does not fit */
		EXPECT_EQ(buf[0], L'\0');
		// Two characters and the terminator need three places; the returned length leaves the
		// terminator out.
		EXPECT_EQ(f.fn(utf8, 0, buf, 3), 2u);
		EXPECT_EQ(std::wstring(buf), wide);
	}

	for (const auto &f : to_narrow) {
		SCOPED_TRACE(f.name);
		char buf[8];
		std::fill(std::begin(buf), std::end(buf), '#');

		EXPECT_EQ(f.fn(nullptr, 0, buf, 8), 0u);
		EXPECT_EQ(f.fn(wide, 0, nullptr, 0), 5u);
		EXPECT_EQ(f.fn(wide, 0, buf, 0), 0u);
		EXPECT_EQ(buf[0], '#');
		EXPECT_EQ(f.fn(wide, 0, buf, 1), 0u);
		EXPECT_EQ(buf[0], '\0');
		buf[0] = '#';
		// Five bytes of text fill the five places and leave none for the terminator, so the result
		// is an empty string, not a cut one.
		EXPECT_EQ(f.fn(wide, 0, buf, 5), 0u);
		EXPECT_EQ(buf[0], '\0');
		EXPECT_EQ(f.fn(wide, 0, buf, 6), 5u);
		EXPECT_STREQ(buf, utf8);
	}

	/* a byte-order mark is skipped by the UTF-8 members */
	wchar_t buf[4];
	EXPECT_EQ(os_utf8_to_wcs("\xEF\xBB\xBFok", 0, buf, 4), 2u);
	EXPECT_EQ(std::wstring(buf), L"ok");
	/* the source length limits the UTF-8 members */
	EXPECT_EQ(os_utf8_to_wcs("abcdef", 3, buf, 4), 3u);
	// Three characters and the terminator fill the four places exactly.
	EXPECT_EQ(std::wstring(buf), L"abc");
}

TEST(Utf8, PtrFormsAllocateTerminatedText)
{
	int32_t before = bnum_allocs();

	// An address that is not null and is not read through: finding null afterwards proves that the
	// call stored it.
	wchar_t *w = reinterpret_cast<wchar_t *>(1);
	EXPECT_EQ(os_utf8_to_wcs_ptr(nullptr, 0, &w), 0u);
	EXPECT_EQ(w, nullptr);
	char *a = reinterpret_cast<char *>(1);
	EXPECT_EQ(os_wcs_to_utf8_ptr(nullptr, 0, &a), 0u);
	EXPECT_EQ(a, nullptr);
	EXPECT_EQ(os_mbs_to_utf8_ptr(nullptr, 0, &a), 0u);
	EXPECT_EQ(a, nullptr);

	// Empty text is not the same as a null source: it yields an allocated, terminated string that
	// must be freed.
	EXPECT_EQ(os_utf8_to_wcs_ptr("", 0, &w), 0u);
	ASSERT_NE(w, nullptr);
	EXPECT_EQ(w[0], L'\0');
	bfree(w);

	// The length counts source bytes: 3 for the mark, 1 for x and 4 for the emoji make 8, which
	// leaves "yz" out.
	EXPECT_EQ(os_utf8_to_wcs_ptr("\xEF\xBB\xBFx\xF0\x9F\x98\x80yz", 8, &w), 2u);
	EXPECT_EQ(std::wstring(w), L"x\U0001F600");
	bfree(w);

	EXPECT_EQ(os_wcs_to_utf8_ptr(L"\U0001F600!", 0, &a), 5u);
	EXPECT_STREQ(a, "\xF0\x9F\x98\x80!");
	bfree(a);

	EXPECT_EQ(os_wcs_to_mbs_ptr(L"\u20AC", 0, &a), 3u);
	EXPECT_STREQ(a, "\xE2\x82\xAC");
	bfree(a);
	EXPECT_EQ(os_mbs_to_wcs_ptr("\xE2\x82\xAC", 0, &w), 1u);
	EXPECT_EQ(std::wstring(w), L"\u20AC");
	bfree(w);

	// Equal counts mean that what the conversions above allocated has been freed, and that the
	// null sources left nothing behind.
	EXPECT_EQ(bnum_allocs(), before);
}

/* Runs a _ptr conversion and returns its result with the text, freed. */
template <typename In, typename Out>
std::pair<size_t, std::basic_string<Out>> convert(size_t (*fn)(const In *, size_t, Out **),
						  const In *in)
{
	// Starts as null, so a conversion that stores nothing is seen as empty text. The text is
	// copied before the block is freed, and the reported length is kept apart so that tests can
	// compare both.
	Out *out = nullptr;
	size_t len = fn(in, 0, &out);
	std::basic_string<Out> text = out ? out : std::basic_string<Out>();
	bfree(out);
	return {len, text};
}

using Narrow = std::pair<size_t, std::string>;
using Wide = std::pair<size_t, std::wstring>;

/* In the C locale multibyte text is read as UTF-8; a malformed byte is
 * replaced, not lost with the rest of the text. */
TEST(Utf8, MultibyteInTheCLocaleIsUtf8)
{
	// A locale left over from another test would change every result below, so stop here if one is
	// set.
	ASSERT_STREQ(setlocale(LC_CTYPE, nullptr), "C");

	EXPECT_EQ(convert(os_mbs_to_utf8_ptr, "caf\xC3\xA9 \xF0\x9F\x98\x80"),
		  Narrow(10, "caf\xC3\xA9 \xF0\x9F\x98\x80"));
	// FF can't occur in UTF-8 and becomes the three bytes of U+FFFD: 1 + 3 + 1 = 5.
	EXPECT_EQ(convert(os_mbs_to_utf8_ptr, "a\xFFz"), Narrow(5, "a\xEF\xBF\xBDz"));
	EXPECT_EQ(convert(os_utf8_to_mbs_ptr, "\xEF\xBB\xBF\xC3\xA9"), Narrow(2, "\xC3\xA9"));
}

/* A Latin-1 locale built for the test: multibyte text then follows the C
 * library's conversion of that locale. */
class Latin1Locale : public ::testing::Test
{
      protected:
	// Stays false when SetUp stops early; TearDown still runs then and must not reset a locale
	// that was not changed.
	bool switched = false;

	void SetUp() override
	{
		namespace fs = std::filesystem;
		fs::path dir = fs::path(VEK_TEST_BINARY_DIR) / "text-base-locales";
		fs::path def = dir / "en_US.ISO-8859-1";
		// The compiled locale stays in the build directory, so localedef runs only when its output
		// is not there yet.
		if (!fs::exists(def / "LC_CTYPE")) {
			fs::create_directories(dir);
			std::string cmd = "localedef -c -i en_US -f ISO-8859-1 '" + def.string() +
					  "' >/dev/null 2>&1";
			std::system(cmd.c_str());
			// Success is judged by the file localedef should have written, not by its exit status.
			ASSERT_TRUE(fs::exists(def / "LC_CTYPE")) << "localedef failed";
		}

		/* setlocale rather than newlocale: the latter leaks its LOCPATH list */
		setenv("LOCPATH", dir.c_str(), 1);
		switched = setlocale(LC_CTYPE, "en_US.ISO-8859-1") != nullptr;
		// The variable is needed just while setlocale loads the locale. It is cleared before the
		// assertion so that a failure doesn't leave it set for later tests.
		unsetenv("LOCPATH");
		ASSERT_TRUE(switched);
	}

	void TearDown() override
	{
		if (switched)
			setlocale(LC_CTYPE, "C");
	}
};

TEST_F(Latin1Locale, ConvertsThroughTheLocale)
{
	EXPECT_EQ(convert(os_mbs_to_utf8_ptr, "caf\xE9"), Narrow(5, "caf\xC3\xA9"));
	EXPECT_EQ(convert(os_utf8_to_mbs_ptr, "caf\xC3\xA9"), Narrow(4, "caf\xE9"));
	EXPECT_EQ(convert(os_mbs_to_wcs_ptr, "\xE9"), Wide(1, L"\u00E9"));

	/* the euro sign has no Latin-1 form: the text cannot be converted */
	char *a = nullptr;
	// One character without a Latin-1 form fails the whole text, the x included. The result is
	// still an allocated empty string, while a null source gives a null pointer.
	EXPECT_EQ(os_wcs_to_mbs_ptr(L"x\u20AC", 0, &a), 0u);
	ASSERT_NE(a, nullptr);
	EXPECT_STREQ(a, "");
	bfree(a);

	char buf[4] = "##";
	EXPECT_EQ(os_wcs_to_mbs(L"x\u20AC", 0, buf, 4), 0u);
	EXPECT_STREQ(buf, "");
	EXPECT_EQ(os_wcs_to_mbs(L"\u00E9\u00E9", 0, nullptr, 0), 2u);
	// Three one-byte characters and the terminator just fit in four; a fourth character, tried
	// below, empties the buffer.
	EXPECT_EQ(os_wcs_to_mbs(L"\u00E9\u00E9\u00E9", 0, buf, 4), 3u);
	EXPECT_STREQ(buf, "\xE9\xE9\xE9");
	EXPECT_EQ(os_wcs_to_mbs(L"\u00E9\u00E9\u00E9\u00E9", 0, buf, 4), 0u);
	EXPECT_STREQ(buf, "");
}

} // namespace
