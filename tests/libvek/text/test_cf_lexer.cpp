/*
 * Checks how cf_lexer splits effect source into tokens and how cf_literal_to_str resolves quoted
 * literals. The lexer drops line continuations and turns comments into blanks, and its tokens are
 * cut from that cleaned text. Each token also keeps its range in the original source, which gives
 * its row and column. A successful lex ends with an empty CF_TOKEN_NONE token, so the expected
 * lists end with one too.
 */
#include <gtest/gtest.h>

#include <util/cf-lexer.h>

#include <string>
#include <utility>
#include <vector>

namespace
{

using cf_token_list = std::vector<std::pair<std::string, cf_token_type>>;

// Keep an object where it was built: its tokens point back at the lex member, and the destructor
// frees what they refer to.
struct Lexed {
	cf_lexer lex;
	bool ok;

	explicit Lexed(const char *text, const char *file = "test.effect")
	{
		cf_lexer_init(&lex);
		ok = cf_lexer_lex(&lex, text, file);
	}
	~Lexed() { cf_lexer_free(&lex); }

	cf_token_list tokens() const
	{
		cf_token_list out;
		for (size_t i = 0; i < lex.tokens.num; i++) {
			// The text is a slice of a larger buffer, so it is copied by its length.
			const cf_token &t = lex.tokens.array[i];
			out.emplace_back(std::string(t.str.text, t.str.length), t.type);
		}
		return out;
	}

	std::pair<uint32_t, uint32_t> position(size_t idx) const
	{
		uint32_t row = 0, column = 0;
		// Uses the source range, not the cleaned text; rows and columns count from 1.
		lexer_getstroffset(&lex.base_lexer, lex.tokens.array[idx].unmerged_str.text, &row,
				   &column);
		return {row, column};
	}
};

// Gives "<null>" for a refused literal so that it differs from an empty one. Length 0 means up to
// the terminator.
std::string literal(const char *text)
{
	char *str = cf_literal_to_str(text, 0);
	if (!str)
		return "<null>";
	std::string out(str);
	bfree(str);
	return out;
}

} // namespace

TEST(CfLexer, CommentsReadAsOneSpace)
{
	Lexed l("a/*x*/b // tail\nc");
	EXPECT_TRUE(l.ok);
	EXPECT_STREQ(l.lex.reformatted, "a b  \nc");
	EXPECT_EQ(l.tokens(), (cf_token_list{{"a", CF_TOKEN_NAME},
					     {" ", CF_TOKEN_SPACE},
					     {"b", CF_TOKEN_NAME},
					     {"  ", CF_TOKEN_SPACE},
					     {"\n", CF_TOKEN_NEWLINE},
					     {"c", CF_TOKEN_NAME},
					     {"", CF_TOKEN_NONE}}));
	// One blank and the seven characters of "// tail" make 8, though the merged token holds just
	// two blanks.
	EXPECT_EQ(l.lex.tokens.array[3].unmerged_str.length, 8u)
	    << "merged space and comment cover both in the source";
}

TEST(CfLexer, OpenBlockCommentFailsTheLex)
{
	Lexed l("a /* never closed");
	EXPECT_FALSE(l.ok);
	EXPECT_TRUE(l.lex.unexpected_eof);

	Lexed empty("");
	// Empty text fails as well, and without even the closing token.
	EXPECT_FALSE(empty.ok);
	EXPECT_EQ(empty.lex.tokens.num, 0u);
}

TEST(CfLexer, LineContinuationsAreDroppedButPositionsKept)
{
	Lexed l("na\\\nme x\n  y");
	EXPECT_EQ(l.tokens(), (cf_token_list{{"name", CF_TOKEN_NAME},
					     {" ", CF_TOKEN_SPACE},
					     {"x", CF_TOKEN_NAME},
					     {"\n", CF_TOKEN_NEWLINE},
					     {"  ", CF_TOKEN_SPACE},
					     {"y", CF_TOKEN_NAME},
					     {"", CF_TOKEN_NONE}}));
	// The continuation still counts as a line end in the source: row 2 is "me x", where x is the
	// fourth character.
	EXPECT_EQ(l.position(2), std::make_pair(2u, 4u)) << "x stands on the second source line";
	EXPECT_EQ(l.position(5), std::make_pair(3u, 3u));

	// A continuation may also end in CR LF, and it joins the halves of a name without a blank.
	Lexed crlf("a\\\r\nb // c\\\nd\ne");
	EXPECT_EQ(crlf.tokens(), (cf_token_list{{"ab", CF_TOKEN_NAME},
						{"  ", CF_TOKEN_SPACE},
						{"\n", CF_TOKEN_NEWLINE},
						{"e", CF_TOKEN_NAME},
						{"", CF_TOKEN_NONE}}))
	    << "a continued line comment swallows the next line";
}

TEST(CfLexer, NumbersNamesAndOthers)
{
	// A point starts a number only before a digit: ".5" is one token, while "x.y" is three.
	Lexed l("1.5e3 .5 x.y 0x1F;");
	EXPECT_EQ(l.tokens(), (cf_token_list{{"1.5e3", CF_TOKEN_NUMBER},
					     {" ", CF_TOKEN_SPACE},
					     {".5", CF_TOKEN_NUMBER},
					     {" ", CF_TOKEN_SPACE},
					     {"x", CF_TOKEN_NAME},
					     {".", CF_TOKEN_OTHER},
					     {"y", CF_TOKEN_NAME},
					     {" ", CF_TOKEN_SPACE},
					     {"0x1F", CF_TOKEN_NUMBER},
					     {";", CF_TOKEN_OTHER},
					     {"", CF_TOKEN_NONE}}));
}

TEST(CfLexer, QuotedLiterals)
{
	// The escaped quote doesn't close the first literal.
	Lexed l("\"a\\\"b\" 'c' \"abc\nx");
	EXPECT_EQ(l.tokens(), (cf_token_list{{"\"a\\\"b\"", CF_TOKEN_STRING},
					     {" ", CF_TOKEN_SPACE},
					     {"'c'", CF_TOKEN_STRING},
					     {" ", CF_TOKEN_SPACE},
					     {"\"abc", CF_TOKEN_STRING},
					     {"\n", CF_TOKEN_NEWLINE},
					     {"x", CF_TOKEN_NAME},
					     {"", CF_TOKEN_NONE}}))
	    << "an unterminated literal ends at the line end without an error";
	EXPECT_TRUE(l.ok);
}

TEST(CfLexer, IncludeLinesTakeAngleLiteralsAndPlainBackslashes)
{
	// On include and import lines a backslash is an ordinary character, so "c\" closes at its
	// second quote, and <...> is one string. On the last line the same brackets are separate
	// tokens.
	Lexed l("# include <a\\b.h>\n#import \"c\\\"\nx <y>");
	EXPECT_EQ(l.tokens(), (cf_token_list{{"#", CF_TOKEN_OTHER},
					     {" ", CF_TOKEN_SPACE},
					     {"include", CF_TOKEN_NAME},
					     {" ", CF_TOKEN_SPACE},
					     {"<a\\b.h>", CF_TOKEN_STRING},
					     {"\n", CF_TOKEN_NEWLINE},
					     {"#", CF_TOKEN_OTHER},
					     {"import", CF_TOKEN_NAME},
					     {" ", CF_TOKEN_SPACE},
					     {"\"c\\\"", CF_TOKEN_STRING},
					     {"\n", CF_TOKEN_NEWLINE},
					     {"x", CF_TOKEN_NAME},
					     {" ", CF_TOKEN_SPACE},
					     {"<", CF_TOKEN_OTHER},
					     {"y", CF_TOKEN_NAME},
					     {">", CF_TOKEN_OTHER},
					     {"", CF_TOKEN_NONE}}));
}

TEST(CfLexer, TokensKnowTheirLexer)
{
	Lexed l("a b");
	EXPECT_STREQ(l.lex.file, "test.effect");
	for (size_t i = 0; i < l.lex.tokens.num; i++)
		EXPECT_EQ(l.lex.tokens.array[i].lex, &l.lex);
}

TEST(CfLiteral, ResolvesEscapes)
{
	// Mismatched or missing quotes give null. An unknown escape such as \q vanishes with its
	// letter. \101 is octal for A, and \0 ends the text for a reader that stops at the terminator,
	// which leaves "ab".
	const std::pair<const char *, std::string> cases[] = {
	    {"\"a\\tb\"", "a\tb"},
	    {"'x'", "x"},
	    {"\"x'", "<null>"},
	    {"\"", "<null>"},
	    {"x", "<null>"},
	    {"\"\"", ""},
	    {"\"\\\"\\'\\?\\\\\"", "\"'?\\"},
	    {"\"\\a\\b\\f\\n\\r\\v\"", "\a\b\f\n\r\v"},
	    {"\"\\x41\\X4a!\"", "AJ!"},
	    {"\"a\\qb\"", "ab"},
	    {"\"\\101\"", "A"},
	    {"\"ab\\0cd\"", "ab"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(literal(c.first), c.second) << c.first;

	// Length 5 covers the quotes and abc, so the tail is not looked at.
	char *part = cf_literal_to_str("'abc' tail", 5);
	EXPECT_STREQ(part, "abc");
	bfree(part);
}
