/*
 * Checks loading key and text pairs from ini files and looking them up without regard to case.
 * Each test writes its file into the fixture's temporary directory, creates a lookup from it,
 * compares texts through a helper that turns a failed lookup into a marker string, and destroys
 * the lookup at the end. The cases cover keys that share prefixes, the line syntax with its odd
 * corners, files layered over one another, and input that yields no lookup.
 */
#include "text-test-util.hpp"

#include <util/text-lookup.h>

#include <string>

namespace
{

// Returns a marker for an absent key, so that one comparison covers both found and missing keys.
std::string lookup_text(text_lookup_t *lookup, const char *key)
{
	const char *value = nullptr;
	if (!text_lookup_getstr(lookup, key, &value))
		return "<missing>";
	return value;
}

} // namespace

class TextLookup : public TempDirTest
{
      protected:
	// The result is null when the file cannot be used; otherwise the caller has to destroy it.
	text_lookup_t *load(const std::string &text, const std::string &name = "en-US.ini")
	{
		write_file(name, text);
		return text_lookup_create(path(name).c_str());
	}
};

TEST_F(TextLookup, KeysIgnoreCaseAndLaterDefinitionsWin)
{
	text_lookup_t *lookup = load("Foo=\"Bar\"\nfoo=\"Baz\"\n");
	ASSERT_NE(lookup, nullptr);
	EXPECT_EQ(lookup_text(lookup, "FOO"), "Baz");
	EXPECT_EQ(lookup_text(lookup, "Foo"), "Baz");
	text_lookup_destroy(lookup);

	lookup = load("Name=\"first\"\nNAME=\"second\"\nname=\"third\"\n");
	EXPECT_EQ(lookup_text(lookup, "nAmE"), "third");
	text_lookup_destroy(lookup);
}

TEST_F(TextLookup, SharedPrefixesSplitIntoBranches)
{
	// Some keys are prefixes of others, such as Basic.Set of Basic.Settings, so a key may hold a
	// text and also lead on to longer keys.
	text_lookup_t *lookup = load("Basic.Settings=\"A\"\n"
				     "Basic.SettingsX=\"B\"\n"
				     "Basic.Settings.Output=\"C\"\n"
				     "Basic.Set=\"D\"\n"
				     "Basic.Stats=\"E\"\n"
				     "Basic=\"F\"\n");
	ASSERT_NE(lookup, nullptr);
	EXPECT_EQ(lookup_text(lookup, "basic.settings"), "A");
	EXPECT_EQ(lookup_text(lookup, "Basic.SettingsX"), "B");
	EXPECT_EQ(lookup_text(lookup, "BASIC.SETTINGS.OUTPUT"), "C");
	EXPECT_EQ(lookup_text(lookup, "Basic.Set"), "D");
	EXPECT_EQ(lookup_text(lookup, "Basic.Stats"), "E");
	EXPECT_EQ(lookup_text(lookup, "Basic"), "F");
	// Parts of a known key, and known keys with something added, must not match.
	EXPECT_EQ(lookup_text(lookup, "Basic.Setting"), "<missing>");
	EXPECT_EQ(lookup_text(lookup, "Basic.SettingsXY"), "<missing>");
	EXPECT_EQ(lookup_text(lookup, "Bas"), "<missing>");
	EXPECT_EQ(lookup_text(lookup, ""), "<missing>");
	text_lookup_destroy(lookup);
}

TEST_F(TextLookup, LineSyntax)
{
	// The first three bytes are the UTF-8 byte order mark, which must not become part of the first
	// line. The lone "#" checks that an empty comment does not swallow the line after it.
	text_lookup_t *lookup = load("\xEF\xBB\xBF"
				     "# a comment=\"x\"\n"
				     "#\n"
				     "AfterHash=\"seen\"\n"
				     "Multi=\"Line\\nNext\"\n"
				     "Slashes=\"a\\\\nb\"\n"
				     "Escapes=\"t\\tq\\\"r\\rz\\y\"\n"
				     "Spaced = \"v\"\n"
				     "NoValue\n"
				     "Ends=\n"
				     "Plain=word rest ignored\n"
				     "Hash=\"in # quotes\" # trailing comment\n"
				     "Open=\"unterminated\n"
				     "Escaped=\"ends in quote\\\"\n"
				     "Double==\"x\"\n"
				     " =\"space key\"\n"
				     "\"Quoted Key\"=\"q\"\n"
				     "Last=\"no line end\"");
	ASSERT_NE(lookup, nullptr);

	// An unquoted value begins right after the first "=", so Spaced yields the single blank and
	// Double the second "=". In Slashes the file holds two backslashes and an n: the first
	// backslash stays and the second forms a line feed with the n. Unknown escapes such as \y are
	// kept as written.
	const std::pair<const char *, const char *> cases[] = {
	    {"AfterHash", "seen"},    {"# a comment", "<missing>"}, {"Multi", "Line\nNext"},
	    {"Slashes", "a\\\nb"},    {"Escapes", "t\tq\"r\rz\\y"}, {"Spaced", " "},
	    {"NoValue", "<missing>"}, {"Ends", "<missing>"},        {"Plain", "word"},
	    {"Hash", "in # quotes"},  {"Open", "unterminated"},     {"Escaped", "ends in quote\\"},
	    {"Double", "="},          {" ", "space key"},           {"quoted key", "q"},
	    {"Last", "no line end"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(lookup_text(lookup, c.first), c.second) << c.first;
	text_lookup_destroy(lookup);
}

TEST_F(TextLookup, CrLfFilesLoadLikeLfFiles)
{
	// The unquoted 3 shows that the CR does not end up in the value, and the bare CR LF line adds
	// no entry.
	text_lookup_t *lookup = load("A=\"1\"\r\n\r\nB=\"two words\"\r\n# c\r\nC=3\r\n");
	ASSERT_NE(lookup, nullptr);
	EXPECT_EQ(lookup_text(lookup, "A"), "1");
	EXPECT_EQ(lookup_text(lookup, "B"), "two words");
	EXPECT_EQ(lookup_text(lookup, "C"), "3");
	text_lookup_destroy(lookup);
}

TEST_F(TextLookup, LaterFilesReplaceEarlierTexts)
{
	text_lookup_t *lookup = load("Yes=\"Yes\"\nNo=\"No\"\n", "en-US.ini");
	ASSERT_NE(lookup, nullptr);
	// Points at text held by the lookup, and is read again after the second file is added.
	const char *kept = nullptr;
	ASSERT_TRUE(text_lookup_getstr(lookup, "yes", &kept));

	write_file("de-DE.ini", "no=\"Nein\"\nExtra=\"Mehr\"\n");
	EXPECT_TRUE(text_lookup_add(lookup, path("de-DE.ini").c_str()));
	EXPECT_EQ(lookup_text(lookup, "No"), "Nein");
	EXPECT_EQ(lookup_text(lookup, "Yes"), "Yes");
	EXPECT_EQ(lookup_text(lookup, "EXTRA"), "Mehr");
	EXPECT_STREQ(kept, "Yes") << "texts of keys not loaded again stay valid";

	// A missing or empty file makes the add fail and leaves the loaded texts as they were.
	EXPECT_FALSE(text_lookup_add(lookup, path("missing.ini").c_str()));
	write_file("empty.ini", "");
	EXPECT_FALSE(text_lookup_add(lookup, path("empty.ini").c_str()));
	EXPECT_EQ(lookup_text(lookup, "No"), "Nein");
	text_lookup_destroy(lookup);
}

TEST_F(TextLookup, UnreadableFilesAndNullArguments)
{
	EXPECT_EQ(text_lookup_create(path("missing.ini").c_str()), nullptr);
	EXPECT_EQ(load(""), nullptr);
	// A file with nothing but the byte order mark counts as empty.
	EXPECT_EQ(load("\xEF\xBB\xBF"), nullptr);
	EXPECT_EQ(text_lookup_create(nullptr), nullptr);

	const char *value = "untouched";
	EXPECT_FALSE(text_lookup_getstr(nullptr, "x", &value));
	EXPECT_STREQ(value, "untouched");
	EXPECT_FALSE(text_lookup_add(nullptr, path("x").c_str()));
	text_lookup_destroy(nullptr);

	text_lookup_t *comments = load("# only comments\n");
	ASSERT_NE(comments, nullptr) << "a readable file makes a lookup, even without entries";
	// "only" is a word of the comment and must not have become a key.
	EXPECT_FALSE(text_lookup_getstr(comments, "only", &value));
	text_lookup_destroy(comments);
}

TEST_F(TextLookup, LongKeysAndManyEntries)
{
	std::string text;
	std::string key;
	// Each key is the one before plus a letter, giving a chain of 2000 nested prefixes. The third
	// key is "abc" with the text "2", and the last is 2000 characters long.
	for (int i = 0; i < 2000; i++) {
		key += (char)('a' + i % 26);
		text += key + "=\"" + std::to_string(i) + "\"\n";
	}
	text_lookup_t *lookup = load(text);
	ASSERT_NE(lookup, nullptr);
	EXPECT_EQ(lookup_text(lookup, key.c_str()), "1999");
	EXPECT_EQ(lookup_text(lookup, "ABC"), "2");
	text_lookup_destroy(lookup);
}
