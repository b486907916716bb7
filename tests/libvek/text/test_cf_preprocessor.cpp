/*
 * Checks the preprocessor and the parser helpers built on it. cf_parser_parse lexes a text and
 * preprocesses it into parser.pp.tokens, and problems collect in parser.error_list. Preprocessed
 * wraps such a run and renders tokens and messages as strings, so most tests compare whole
 * outputs. A reported error need not make the parse fail: a stray #endif leaves ok true, while
 * passing a nesting or expansion limit makes it false. The later tests move the parser's current
 * token by hand, so there each call starts where the one before it stopped.
 */
#include "text-test-util.hpp"

#include <util/cf-parser.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

/* Preprocesses one text and renders the output tokens, one per element:
 * spaces as "_", line ends as "|". */
struct Preprocessed {
	cf_parser parser;
	bool ok = false;

	// The file name appears in the messages, and quoted includes are looked up relative to it, so
	// the include tests pass a full path.
	explicit Preprocessed(const std::string &text, const std::string &file = "main.effect")
	{
		cf_parser_init(&parser);
		ok = cf_parser_parse(&parser, text.c_str(), file.c_str());
	}
	~Preprocessed() { cf_parser_free(&parser); }

	// The closing CF_TOKEN_NONE adds no element; instead it is checked to be the last token.
	std::vector<std::string> tokens() const
	{
		std::vector<std::string> out;
		for (size_t i = 0; i < parser.pp.tokens.num; i++) {
			const cf_token &t = parser.pp.tokens.array[i];
			if (t.type == CF_TOKEN_SPACE)
				out.push_back("_");
			else if (t.type == CF_TOKEN_NEWLINE)
				out.push_back("|");
			else if (t.type == CF_TOKEN_NONE)
				EXPECT_EQ(i, parser.pp.tokens.num - 1)
				    << "only the last token ends the list";
			else
				out.emplace_back(t.str.text, t.str.length);
		}
		return out;
	}

	/* The output without blanks, joined by single spaces. */
	std::string words() const
	{
		std::string out;
		for (const std::string &t : tokens()) {
			if (t == "_" || t == "|")
				continue;
			if (!out.empty())
				out += ' ';
			out += t;
		}
		return out;
	}

	// Warnings are listed here too, so an empty string means that nothing at all was reported.
	std::string errors()
	{
		char *text = error_data_buildstring(&parser.error_list);
		std::string out = text ? text : "";
		bfree(text);
		return out;
	}
};

using strings = std::vector<std::string>;

} // namespace

TEST(CfPreprocessor, ObjectAndFunctionMacros)
{
	Preprocessed two("#define TWO 2\nTWO+TWO");
	EXPECT_TRUE(two.ok);
	// A #define line leaves its line end in the output, and one blank precedes each replacement.
	EXPECT_EQ(two.tokens(), (strings{"|", "_", "2", "+", "_", "2"}));
	EXPECT_EQ(two.errors(), "");

	Preprocessed f("#define F(a, b) a-b\nF(1,2)");
	// The argument values come with a blank on both sides: "_" opens the replacement, then "_ 1
	// _", "-" and "_ 2 _".
	EXPECT_EQ(f.tokens(), (strings{"|", "_", "_", "1", "_", "-", "_", "2", "_"}));
	EXPECT_EQ(f.errors(), "");

	// The comma in (3,4) stands inside parentheses and so doesn't separate arguments; SQ(2) is
	// expanded within the argument of ADD.
	Preprocessed nested("#define SQ(x) ((x)*(x))\n#define ADD(a,b) a+b\nADD(SQ(2), (3,4))");
	EXPECT_EQ(nested.words(), "( ( 2 ) * ( 2 ) ) + ( 3 , 4 )");
	EXPECT_EQ(nested.errors(), "");

	// Empty parentheses suit both a macro without parameters and one with a single parameter,
	// which is then empty.
	Preprocessed empty_args("#define Z() zero\n#define ONE(a) [a]\nZ() ONE()");
	EXPECT_EQ(empty_args.words(), "zero [ ]");
	EXPECT_EQ(empty_args.errors(), "");
}

TEST(CfPreprocessor, MacroCallErrors)
{
	struct Case {
		const char *text;
		const char *errors;
	};
	// Messages are compared in full, with row and column. In the first case the blank at column 2
	// is the error: the parenthesis must follow the macro name directly. An #ifdef without a name
	// opens no block, so the #endif after it is reported as well. An unclosed block is reported at
	// the end of the text.
	const Case cases[] = {
	    {"#define F(a, b) a-b\nF (1,2)", "main.effect (2, 2): Expected '('\n"},
	    {"#define F(a, b) a-b\nF(1)",
	     "main.effect (2, 4): Mismatching number of macro parameters\n"},
	    {"#define F(a) a\nF(1, (2", "main.effect (2, 8): Unexpected end of file\n"},
	    {"#define 1 x", "main.effect (1, 9): Expected identifier\n"},
	    {"#define F(a b) a", "main.effect (1, 13): Expected ',' or ')'\n"},
	    {"#define F(a,) a", "main.effect (1, 13): Expected identifier\n"},
	    {"#include nothing", "main.effect (1, 10): Expected string\n"},
	    {"#include \"open", "main.effect (1, 10): Invalid or incomplete string\n"},
	    {"#pragma once",
	     "main.effect (1, 9): Unexpected token after preprocessor, expected newline\n"},
	    {"#pragma", ""},
	    {"#ifdef\nx\n#endif",
	     "main.effect (1, 7): Expected identifier\n"
	     "main.effect (3, 2): #endif outside of #if/#ifdef/#ifndef block\n"},
	    {"#else\n", "main.effect (1, 2): #else outside of #if/#ifdef/#ifndef block\n"},
	    {"#ifndef X\nx", "main.effect (2, 2): Unexpected end of file before #endif\n"},
	    {"#ifdef X\n#else\n#else\n#endif",
	     "main.effect (3, 2): #else outside of #if/#ifdef/#ifndef block\n"},
	};
	for (const Case &c : cases) {
		Preprocessed p(c.text);
		EXPECT_EQ(p.errors(), c.errors) << c.text;
	}
}

TEST(CfPreprocessor, Conditionals)
{
	// A is defined and B is not, which gives a1 and b1. UNKNOWN opens a skipped block: the inner
	// #ifdef A is counted for nesting, but its test has no effect. The #define, the missing
	// include and the open "F(" in there do nothing and report nothing. The last block shows that
	// C was not defined.
	const char *text = "#define A\n"
			   "#ifdef A\n"
			   "a1\n"
			   "#ifndef B\n"
			   "b1\n"
			   "#else\n"
			   "b2\n"
			   "#endif\n"
			   "#else\n"
			   "a2\n"
			   "#endif\n"
			   "#ifdef UNKNOWN\n"
			   "u1\n"
			   "#ifdef A\n"
			   "u2 #define C 1\n"
			   "#include \"missing.h\"\n"
			   "#else\n"
			   "u3 F(\n"
			   "#endif\n"
			   "#else\n"
			   "e1\n"
			   "#endif\n"
			   "#ifdef C\nc\n#endif\n";
	Preprocessed p(text);
	EXPECT_TRUE(p.ok);
	EXPECT_EQ(p.words(), "a1 b1 e1") << "nested blocks inside a skipped block stay skipped";
	EXPECT_EQ(p.errors(), "");
}

TEST(CfPreprocessor, RedefinitionAndUndef)
{
	// Both definitions are kept and the first is used. The first #undef removes just that one,
	// which uncovers 2; the second removes the other, and X stays a plain name.
	Preprocessed p("#define X 1\n#define X 2\nX\n#undef X\nX\n#undef X\nX");
	EXPECT_EQ(p.words(), "1 2 X") << "the first definition stays in force until removed";
	EXPECT_EQ(p.errors(), "");

	Preprocessed bad("#undef\n#undef 3");
	EXPECT_EQ(bad.errors(), "main.effect (1, 7): Expected identifier\n"
				"main.effect (2, 8): Expected identifier\n");
}

TEST(CfPreprocessor, SelfReferencingMacrosStop)
{
	struct Case {
		const char *text;
		const char *words;
	};
	// A name is not expanded again inside its own expansion, directly or through others. In the
	// third case A becomes B and then A, and stops there, while B ends as B in the same way. In
	// the ID(A) case the argument becomes "a A"; expanding that A once more on the rescan would
	// give "a a A".
	const Case cases[] = {
	    {"#define A A\nA", "A"},
	    {"#define A 1+A\nA", "1 + A"},
	    {"#define A B\n#define B A\nA B", "A B"},
	    {"#define A B\n#define B C\n#define C A+1\nA", "A + 1"},
	    {"#define F(x) F(x+1)\nF(1)", "F ( 1 + 1 )"},
	    {"#define F(x) G(x)\n#define G(x) F(x)\nF(1)", "F ( 1 )"},
	    /* Painted names stay unexpanded when their argument is rescanned. */
	    {"#define A a A\n#define ID(x) x\nID(A)", "a A"},
	    /* A macro may still appear in its own arguments. */
	    {"#define ID(x) x\nID(ID(ID(7)))", "7"},
	};
	for (const Case &c : cases) {
		Preprocessed p(c.text);
		EXPECT_EQ(p.words(), c.words) << c.text;
		EXPECT_EQ(p.errors(), "") << c.text;
	}
}

TEST(CfPreprocessor, AddedDefinitionsReplaceWithWarnings)
{
	cf_parser parser;
	cf_parser_init(&parser);

	/* As a back end's macro is added: no parameters, empty replacement. */
	cf_macro def;
	cf_macro_init(&def);
	def.name.str.text = "_OPENGL";
	def.name.str.length = 7;
	def.name.type = CF_TOKEN_NAME;
	// Added before the parse, and still defined for the #ifdef in the text that follows.
	cf_preprocessor_add_def(&parser.pp, &def);

	ASSERT_TRUE(cf_parser_parse(&parser, "#ifdef _OPENGL\ngl\n#endif\n#define Y 1\n", "a"));
	// The line ends of #ifdef, gl, #endif and #define make four tokens; gl itself and the closing
	// token bring the count to six.
	EXPECT_EQ(parser.pp.tokens.num, 6u);

	cf_macro again;
	cf_macro_init(&again);
	// Token 13 of the lexer's list is the Y after "#define ". Reusing it gives the new macro a
	// source position, which is why both messages below point at (4, 9). The check on the next
	// line guards the index should the text change.
	again.name = parser.lex.tokens.array[13];
	ASSERT_EQ(strref_cmp(&again.name.str, "Y"), 0);
	cf_preprocessor_add_def(&parser.pp, &again);
	// A null definition is accepted and adds nothing: the count below is still two.
	cf_preprocessor_add_def(&parser.pp, nullptr);

	char *errors = error_data_buildstring(&parser.error_list);
	EXPECT_STREQ(errors, "a (4, 9): Token Y already defined\n"
			     "a (4, 9): Previous definition of Y is here\n");
	bfree(errors);
	// Both messages are warnings, so the list holds text but has no errors.
	EXPECT_FALSE(error_data_has_errors(&parser.error_list));
	EXPECT_EQ(parser.pp.defines.num, 2u);
	EXPECT_EQ(parser.pp.defines.array[1].tokens.num, 0u) << "replaced in place";

	cf_preprocessor_remove_def(&parser.pp, "_OPENGL");
	EXPECT_EQ(parser.pp.defines.num, 1u);
	// Removing a name that is no longer defined changes nothing.
	cf_preprocessor_remove_def(&parser.pp, "_OPENGL");
	EXPECT_EQ(parser.pp.defines.num, 1u);
	cf_parser_free(&parser);
}

class CfInclude : public TempDirTest
{
};

TEST_F(CfInclude, IncludesFilesOnceLexedAndPositionsErrorsInThem)
{
	write_file("common.inc", "#define K 3\nk K\n");
	std::filesystem::create_directory(dir / "sub");
	// The path is relative to the file that contains the include, so it leads from sub back to the
	// first file.
	write_file("sub/inner.inc", "inner\n#include \"../common.inc\"\n");
	write_file("broken.inc", "\n  #endif\n");

	// The include in angle brackets yields no tokens, no error and no dependency. The four
	// dependencies are common.inc, sub/inner.inc, sub/../common.inc and broken.inc: files are told
	// apart by the path as written, not by what it resolves to.
	Preprocessed p("#include \"common.inc\"\n#include <system.h>\n#include \"common.inc\"\n"
		       "#include \"sub/inner.inc\"\n#include \"broken.inc\"\nend",
		       path("main.effect"));
	EXPECT_TRUE(p.ok);
	EXPECT_EQ(p.words(), "k 3 k 3 inner k 3 end");
	EXPECT_EQ(p.parser.pp.dependencies.num, 4u)
	    << "common.inc is read once; sub/../common.inc is another name";
	// The position is that of the word after the '#': two blanks and the '#' put it in column 4.
	EXPECT_EQ(p.errors(),
		  path("broken.inc") + " (2, 4): #endif outside of #if/#ifdef/#ifndef block\n");
}

TEST_F(CfInclude, MissingAndRecursiveIncludesAreErrors)
{
	write_file("self.inc", "s\n#include \"self.inc\"\n");
	// The parsed text comes from memory. With a real file of that name on disk, the error expected
	// for it must come from the recursion check and not from a failed open.
	write_file("main.effect", "");

	Preprocessed p("#include \"gone.inc\"\n#include \"self.inc\"\n#include \"main.effect\"\n",
		       path("main.effect"));
	// The text before the recursive include is kept, and the file is not entered a second time.
	EXPECT_EQ(p.words(), "s");
	EXPECT_EQ(p.errors(),
		  path("main.effect") + " (1, 10): Could not open file 'gone.inc'\n" +
		      path("self.inc") + " (2, 10): Recursive include of file 'self.inc'\n" +
		      path("main.effect") + " (3, 10): Recursive include of file 'main.effect'\n");
	EXPECT_TRUE(error_data_has_errors(&p.parser.error_list));
}

TEST(CfParser, AdvancesOverBlanksAndExpectsTokens)
{
	Preprocessed p("  float4 x : SV_Target;\n{ a { b } c } ; tail");
	ASSERT_TRUE(p.ok);
	cf_parser *parser = &p.parser;

	// The parser starts on the first token even if it is a blank; cf_advance_token then moves on
	// to the next token that is not.
	EXPECT_EQ(parser->cur_token->type, CF_TOKEN_SPACE);
	ASSERT_TRUE(cf_advance_token(parser));
	EXPECT_EQ(strref_cmp(&parser->cur_token->str, "float4"), 0);
	EXPECT_EQ(cf_expect_token_type(parser, CF_TOKEN_NAME, "type", nullptr), CF_PARSE_SUCCESS);
	EXPECT_EQ(cf_expect_next_token(parser, "x", nullptr, nullptr), CF_PARSE_SUCCESS);
	// The next token is ':', not ';'. The parser moves on to the resume text, the ';' in column
	// 23, and the message carries that position. CF_PARSE_CONTINUE tells the caller that it can go
	// on from there.
	EXPECT_EQ(cf_expect_next_token(parser, ";", ";", nullptr), CF_PARSE_CONTINUE)
	    << "skips to the resume text, then reports";
	EXPECT_EQ(strref_cmp(&parser->cur_token->str, ";"), 0);

	ASSERT_TRUE(cf_advance_valid_token(parser));
	// Called on the opening brace. The inner pair is passed as part of the outer one, and the
	// parser stops directly after the last '}', on the blank.
	EXPECT_TRUE(cf_pass_pair(parser, '{', '}'));
	EXPECT_EQ(parser->cur_token->type, CF_TOKEN_SPACE);
	ASSERT_TRUE(cf_advance_token(parser));
	EXPECT_EQ(strref_cmp(&parser->cur_token->str, ";"), 0);

	// The ';' in column 15 is not a number, and the resume text "nothing" does not occur, so the
	// search runs to the end. That adds the first "Unexpected EOF"; the advance below adds the
	// second.
	EXPECT_EQ(cf_expect_token_type(parser, CF_TOKEN_NUMBER, "numeric value", "nothing"),
		  CF_PARSE_EOF);
	EXPECT_FALSE(cf_advance_valid_token(parser));

	EXPECT_EQ(p.errors(), "main.effect (1, 23): Expected ';'\n"
			      "main.effect (2, 15): Expected 'numeric value'\n"
			      "main.effect (2, 21): Unexpected EOF\n"
			      "main.effect (2, 21): Unexpected EOF\n");
}

TEST(CfParser, SkipsToTokensPassingBracePairs)
{
	Preprocessed p("start { ; { ; } } x ; y");
	ASSERT_TRUE(p.ok);
	cf_parser *parser = &p.parser;
	EXPECT_TRUE(cf_skip_to_token(parser, ";", nullptr));
	// Offset 20 is the ';' after x. Those at offsets 8 and 12 lie inside the braces and are passed
	// over.
	EXPECT_EQ(parser->cur_token->unmerged_str.text - p.parser.lex.base_lexer.text, 20);

	// Both opening braces are behind the current token, and the search doesn't turn back; it ends
	// on the closing token.
	EXPECT_FALSE(cf_skip_to_token(parser, "{", nullptr));
	EXPECT_EQ(parser->cur_token->type, CF_TOKEN_NONE);

	Preprocessed open("{ { }");
	EXPECT_FALSE(cf_pass_pair(&open.parser, '{', '}'));

	Preprocessed str("x");
	// A null argument leaves its placeholder as it is, so '$2' stays in the text.
	cf_adderror(&str.parser, "Bad '$1' and '$2' or '$3'", ERROR_LEVEL_WARNING, "a", nullptr,
		    "c");
	cf_adderror(&str.parser, "Plain $1", ERROR_LEVEL_ERROR, nullptr, nullptr, nullptr);
	EXPECT_EQ(str.errors(), "main.effect (1, 1): Bad 'a' and '$2' or 'c'\n"
				"main.effect (1, 1): Plain $1\n");
}

namespace
{

std::string repeat(const std::string &line, int n)
{
	std::string out;
	for (int i = 0; i < n; i++)
		out += line;
	return out;
}

/* #define <prefix>0 <first>, then each name defined by the one before,
 * <per> times: the last expands through the whole chain. */
std::string chain(const char *prefix, const char *first, int length, int per)
{
	// The length counts the definitions, the first included. With a length of 8 and two uses per
	// line, the last name stands for 2^7 = 128 copies of the first replacement.
	std::string text = std::string("#define ") + prefix + "0 " + first + "\n";
	for (int i = 1; i < length; i++) {
		text += std::string("#define ") + prefix + std::to_string(i);
		for (int k = 0; k < per; k++)
			text += std::string(" ") + prefix + std::to_string(i - 1);
		text += "\n";
	}
	return text + prefix + std::to_string(length - 1) + "\n";
}

} // namespace

/* Text may nest conditionals and macros without end and expand to billions
 * of tokens: each is stopped with an error, not a crash; within the limits
 * everything still works. */
TEST(CfPreprocessor, NestingAndExpansionAreBounded)
{
	struct Case {
		const char *what;
		std::string text;
		const char *error; /* null: preprocesses cleanly */
		const char *words;
	};
	// The cases lie well to either side of the limits, so the exact values may change without
	// touching this table. The doubling chain of 24 starts from "x x" and would yield 2 * 2^23 =
	// 16,777,216 names.
	const Case cases[] = {
	    {"deep conditionals", repeat("#ifndef X\n", 40000) + "x\n" + repeat("#endif\n", 40000),
	     "Conditional blocks nested too deeply", nullptr},
	    {"conditionals within the limit",
	     repeat("#ifndef X\n", 200) + "x\n" + repeat("#endif\n", 200), nullptr, "x"},
	    {"long macro chain", chain("A", "x", 50000, 1), "Macro expansion nested too deeply",
	     nullptr},
	    {"macro chain within the limit", chain("A", "x", 200, 1), nullptr, "x"},
	    {"doubling macros", chain("D", "x x", 24, 2),
	     "Macro expansion produces too many tokens", nullptr},
	    {"doubling within the budget", chain("D", "x", 8, 2), nullptr, nullptr},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		Preprocessed p(c.text);
		const std::string errors = p.errors();
		if (!c.error) {
			EXPECT_TRUE(p.ok);
			EXPECT_EQ(errors, "");
			if (c.words) {
				EXPECT_EQ(p.words(), c.words);
			}
			continue;
		}
		EXPECT_FALSE(p.ok);
		/* once, in the lexer's form: file (row, column): text */
		EXPECT_NE(errors.find("main.effect ("), std::string::npos) << errors;
		EXPECT_NE(errors.find(std::string("): ") + c.error + "\n"), std::string::npos)
		    << errors.substr(0, 300);
		// First and last occurrence coincide, so the message appears once and not again for each
		// level being left.
		EXPECT_EQ(errors.find(c.error), errors.rfind(c.error));
	}

	/* 128 doublings of one token within the budget: all of them arrive */
	Preprocessed doubled(chain("D", "x", 8, 2));
	// Kept in a variable because tokens() builds a new vector per call, and count needs both
	// iterators from the same one.
	const strings tokens = doubled.tokens();
	EXPECT_EQ(std::count(tokens.begin(), tokens.end(), std::string("x")), 128);
}

TEST(CfParser, PassesPairsNestedWithoutLimit)
{
	// Unlike conditionals and macros, brace pairs have no depth limit, so 200000 levels must pass
	// without exhausting the stack.
	Preprocessed deep(repeat("{ ", 200000) + repeat("} ", 200000) + "after");
	ASSERT_TRUE(deep.ok);
	EXPECT_TRUE(cf_pass_pair(&deep.parser, '{', '}'));
	const cf_token *next = deep.parser.cur_token;
	// Passing the pair stops directly after the last brace, where a blank still comes before
	// "after".
	while (next->type == CF_TOKEN_SPACE)
		next++;
	EXPECT_EQ(std::string(next->str.text, next->str.length), "after");

	Preprocessed open(repeat("{ ", 200000));
	EXPECT_FALSE(cf_pass_pair(&open.parser, '{', '}'));
}
