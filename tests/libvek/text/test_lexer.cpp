/*
 * Checks the base lexer and the error list of util/lexer.h with GoogleTest. A helper runs a whole
 * string through one lexer and returns its tokens with their types, so the tests of character
 * classes and white space compare plain lists. The tests of empty input and of positions drive a
 * lexer by hand in the order init, start, read, free. The error test grows one list step by step
 * and checks the text built from it at each stage.
 */
#include <gtest/gtest.h>

#include <util/lexer.h>

#include <string>
#include <utility>
#include <vector>

namespace
{

using token_list = std::vector<std::pair<std::string, base_token_type>>;

token_list base_tokens(const char *text, enum ignore_whitespace iws)
{
	struct lexer lex;
	lexer_init(&lex);
	lexer_start(&lex, text);

	token_list tokens;
	base_token token;
	// A token is a pointer and a length, so its text is copied out here, before lexer_free drops
	// the lexer's text.
	while (lexer_getbasetoken(&lex, &token, iws))
		tokens.emplace_back(std::string(token.text.text, token.text.length), token.type);

	lexer_free(&lex);
	EXPECT_EQ(lex.text, nullptr);
	return tokens;
}

} // namespace

TEST(BaseLexer, ClassifiesCharacters)
{
	struct Case {
		const char *text;
		token_list tokens;
	};
	// Letters and digits join into runs, while other characters come one by one: "x==9z" gives
	// five tokens, two of them "=".
	const Case cases[] = {
	    {"ab12", {{"ab", BASE_TOKEN_LETTERS}, {"12", BASE_TOKEN_DIGITS}}},
	    {"a_b",
	     {{"a", BASE_TOKEN_LETTERS}, {"_", BASE_TOKEN_OTHER}, {"b", BASE_TOKEN_LETTERS}}},
	    {"x==9z",
	     {{"x", BASE_TOKEN_LETTERS},
	      {"=", BASE_TOKEN_OTHER},
	      {"=", BASE_TOKEN_OTHER},
	      {"9", BASE_TOKEN_DIGITS},
	      {"z", BASE_TOKEN_LETTERS}}},
	    /* é is two bytes: two other-tokens. */
	    {"\xC3\xA9", {{"\xC3", BASE_TOKEN_OTHER}, {"\xA9", BASE_TOKEN_OTHER}}},
	    {"", {}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		EXPECT_EQ(base_tokens(c.text, IGNORE_WHITESPACE), c.tokens);
	}
}

TEST(BaseLexer, WhiteSpaceSkippedOrReturnedOneByOne)
{
	EXPECT_EQ(base_tokens("  \r\n\tab ", IGNORE_WHITESPACE),
		  (token_list{{"ab", BASE_TOKEN_LETTERS}}));

	// CR LF and LF CR each count as one line end and give one token, but "\n\n" and "\r\r" give
	// two.
	EXPECT_EQ(base_tokens("a  \r\nb\n\nc\n\rd\r\re", PARSE_WHITESPACE),
		  (token_list{{"a", BASE_TOKEN_LETTERS},
			      {" ", BASE_TOKEN_SPACE},
			      {" ", BASE_TOKEN_SPACE},
			      {"\r\n", BASE_TOKEN_SPACE},
			      {"b", BASE_TOKEN_LETTERS},
			      {"\n", BASE_TOKEN_SPACE},
			      {"\n", BASE_TOKEN_SPACE},
			      {"c", BASE_TOKEN_LETTERS},
			      {"\n\r", BASE_TOKEN_SPACE},
			      {"d", BASE_TOKEN_LETTERS},
			      {"\r", BASE_TOKEN_SPACE},
			      {"\r", BASE_TOKEN_SPACE},
			      {"e", BASE_TOKEN_LETTERS}}));
}

TEST(BaseLexer, EmptyLexerGivesNothing)
{
	struct lexer lex;
	lexer_init(&lex);
	// Left unset on purpose of the check below: the failing call itself has to store
	// BASE_TOKEN_NONE.
	base_token token;
	EXPECT_FALSE(lexer_getbasetoken(&lex, &token, PARSE_WHITESPACE));
	EXPECT_EQ(token.type, BASE_TOKEN_NONE);

	lexer_start(&lex, "   ");
	EXPECT_FALSE(lexer_getbasetoken(&lex, &token, IGNORE_WHITESPACE));
	EXPECT_EQ(*lex.offset, 0) << "the offset moves past what was skipped";
	lexer_free(&lex);
}

TEST(BaseLexer, RowAndColumnOfAPosition)
{
	struct lexer lex;
	lexer_init(&lex);
	lexer_start(&lex, "ab\r\ncd\n\nef\n\rg");
	// Positions are pointers into the lexer's own text, not into the literal passed to
	// lexer_start.
	const char *t = lex.text;

	struct Case {
		size_t offset;
		uint32_t row, column;
	};
	const Case cases[] = {
	    {0, 1, 1},  /* first character */
	    {1, 1, 2},  /* b */
	    {4, 2, 1},  /* after CR LF */
	    {5, 2, 2},  /* d */
	    {8, 4, 1},  /* after LF LF: e */
	    {12, 5, 1}, /* after LF CR: g */
	};
	for (const Case &c : cases) {
		uint32_t row = 0, column = 0;
		lexer_getstroffset(&lex, t + c.offset, &row, &column);
		EXPECT_EQ(row, c.row) << "offset " << c.offset;
		EXPECT_EQ(column, c.column) << "offset " << c.offset;
	}

	// The odd start value 99 shows that a null position leaves both outputs alone.
	uint32_t row = 99, column = 99;
	lexer_getstroffset(&lex, nullptr, &row, &column);
	EXPECT_EQ(row, 99u);
	EXPECT_EQ(column, 99u);
	lexer_free(&lex);
}

TEST(ErrorData, CollectsEntriesAndBuildsText)
{
	struct error_data ed;
	error_data_init(&ed);
	EXPECT_EQ(error_data_buildstring(&ed), nullptr);
	EXPECT_FALSE(error_data_has_errors(&ed));

	error_data_add(&ed, "a.effect", 3, 7, "Token X already defined", ERROR_LEVEL_WARNING);
	EXPECT_FALSE(error_data_has_errors(&ed)) << "warnings alone keep a result usable";

	// The built string belongs to the caller, who releases it with bfree.
	char *one = error_data_buildstring(&ed);
	EXPECT_STREQ(one, "a.effect (3, 7): Token X already defined\n");
	bfree(one);

	error_data_add(&ed, "b.effect", 1, 2, "Unexpected EOF", ERROR_LEVEL_ERROR);
	// A null message is stored as null and prints as nothing after the colon. The null list on the
	// next line adds nothing, so the count stays at 3.
	error_data_add(&ed, "c.effect", 4, 5, nullptr, ERROR_LEVEL_ERROR);
	error_data_add(nullptr, "x", 1, 1, "ignored", ERROR_LEVEL_ERROR);
	EXPECT_TRUE(error_data_has_errors(&ed));
	ASSERT_EQ(ed.errors.num, 3u);
	EXPECT_EQ(error_data_item(&ed, 2)->message, nullptr);
	EXPECT_EQ(error_data_item(&ed, 1)->row, 1u);

	char *all = error_data_buildstring(&ed);
	EXPECT_STREQ(all, "a.effect (3, 7): Token X already defined\n"
			  "b.effect (1, 2): Unexpected EOF\n"
			  "c.effect (4, 5): \n");
	bfree(all);
	error_data_free(&ed);
	EXPECT_EQ(ed.errors.num, 0u);
}
