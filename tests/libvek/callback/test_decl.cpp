/*
 * Tests the parser that turns a C-like signal or procedure declaration into a name and a list of
 * typed, flagged parameters. Tables of texts are run through parse_decl_string; accepted ones are
 * copied into Param lists for comparison, and rejected ones must leave the result empty and log a
 * single warning with positioned errors. Each table row captures the log anew, so messages do not
 * carry over between rows. A successful parse has to be followed by parsed_decl_free, a failed one
 * leaves nothing to free.
 */
#include <gtest/gtest.h>

#include <callback/decl.h>

#include "log-capture.h"

#include <string>
#include <vector>

namespace
{

// A comparable copy of one parsed parameter. The name is a std::string, so comparing two of them
// compares text and not pointers.
struct Param {
	std::string name;
	call_param_type type;
	uint32_t flags;

	// Needed by EXPECT_EQ, which compares whole vectors of parameters.
	bool operator==(const Param &o) const
	{
		return name == o.name && type == o.type && flags == o.flags;
	}
};

// Lets GoogleTest print a mismatch in readable form. It is found through the namespace of Param,
// so it has to stay in the same one.
std::ostream &operator<<(std::ostream &os, const Param &p)
{
	return os << "{" << p.name << ", type " << p.type << ", flags " << p.flags << "}";
}

// These are bits: "in out" sets both, and a parameter without a specifier counts as IN.
constexpr uint32_t IN = DECL_PARAM_IN;
constexpr uint32_t OUT = DECL_PARAM_OUT;

// Copies the names, so the list stays valid after parsed_decl_free. A declaration without
// parameters gives an empty list.
std::vector<Param> params_of(const parsed_decl &decl)
{
	std::vector<Param> out;
	for (size_t i = 0; i < decl.params.num; i++)
		out.push_back({decl.params.array[i].name, decl.params.array[i].type,
			       decl.params.array[i].flags});
	return out;
}

struct DeclCase {
	const char *text;
	const char *name;
	std::vector<Param> params;
};

} // namespace

/* every form the core's global signals use, plus return values */
TEST(Decl, ParsesDeclarations)
{
	// Order matters in the expected lists: parameters appear as written, and the one named
	// "return" comes last.
	const DeclCase cases[] = {
	    {"void source_create(ptr source)", "source_create", {{"source", DECL_TYPE_PTR, IN}}},
	    {"void source_rename(ptr source, string new_name, string prev_name)",
	     "source_rename",
	     {{"source", DECL_TYPE_PTR, IN},
	      {"new_name", DECL_TYPE_STRING, IN},
	      {"prev_name", DECL_TYPE_STRING, IN}}},
	    {"void source_volume(ptr source, in out float volume)",
	     "source_volume",
	     {{"source", DECL_TYPE_PTR, IN}, {"volume", DECL_TYPE_FLOAT, IN | OUT}}},
	    {"void source_volume_level(ptr source, float level, float magnitude, float peak)",
	     "source_volume_level",
	     {{"source", DECL_TYPE_PTR, IN},
	      {"level", DECL_TYPE_FLOAT, IN},
	      {"magnitude", DECL_TYPE_FLOAT, IN},
	      {"peak", DECL_TYPE_FLOAT, IN}}},
	    {"void channel_change(int channel, in out ptr source, ptr prev_source)",
	     "channel_change",
	     {{"channel", DECL_TYPE_INT, IN},
	      {"source", DECL_TYPE_PTR, IN | OUT},
	      {"prev_source", DECL_TYPE_PTR, IN}}},
	    {"void master_volume(in out float volume)",
	     "master_volume",
	     {{"volume", DECL_TYPE_FLOAT, IN | OUT}}},
	    {"void hotkey_layout_change()", "hotkey_layout_change", {}},
	    {"void mute(ptr source, bool muted)",
	     "mute",
	     {{"source", DECL_TYPE_PTR, IN}, {"muted", DECL_TYPE_BOOL, IN}}},
	    {"void get(out int value, out in string text)",
	     "get",
	     {{"value", DECL_TYPE_INT, OUT}, {"text", DECL_TYPE_STRING, IN | OUT}}},
	    /* a non-void return type becomes an out parameter at the end */
	    {"int get_count()", "get_count", {{"return", DECL_TYPE_INT, OUT}}},
	    {"string get_name(ptr source)",
	     "get_name",
	     {{"source", DECL_TYPE_PTR, IN}, {"return", DECL_TYPE_STRING, OUT}}},
	    /* white space, line ends, comments, a trailing ',' and text after ')' */
	    {"  void /* c */ spaced (\n\tint a , // line\n bool b,\r\n) ignored",
	     "spaced",
	     {{"a", DECL_TYPE_INT, IN}, {"b", DECL_TYPE_BOOL, IN}}},
	    /* the first int is the type, "out" the name; the rest is skipped */
	    {"void audio_sync(ptr source, int out int offset)",
	     "audio_sync",
	     {{"source", DECL_TYPE_PTR, IN}, {"out", DECL_TYPE_INT, IN}}},
	};

	for (const auto &c : cases) {
		// Adds the declaration text to any failure message below, since all rows share the same
		// lines.
		SCOPED_TRACE(c.text);
		LogCapture log;
		// Starts zeroed, so a field that the parser does not set reads as null or zero.
		parsed_decl decl = {};
		ASSERT_TRUE(parse_decl_string(&decl, c.text));
		EXPECT_STREQ(decl.name, c.name);
		// This compares addresses and not text: the result keeps the caller's pointer, so the text
		// has to outlive the parsed declaration.
		EXPECT_EQ(decl.decl_string, c.text);
		EXPECT_EQ(params_of(decl), c.params);
		// Valid text must be accepted silently, including the rows with skipped tokens.
		EXPECT_TRUE(log.at_most(LOG_WARNING).empty());
		parsed_decl_free(&decl);
		// Freeing also resets the fields, so no stale pointers remain in the structure.
		EXPECT_EQ(decl.name, nullptr);
		EXPECT_EQ(decl.params.array, nullptr);
	}
}

TEST(Decl, RejectsInvalidDeclarations)
{
	const struct {
		const char *text;
		// Only a part of the expected warning; the position in front of it is checked in a test of
		// its own.
		const char *message;
	} cases[] = {
	    {"void f(int int)", "'int' is a reserved name"},
	    {"void return(int a)", "'return' is a reserved name"},
	    {"void f(float a, bool a)", "'a' already exists"},
	    {"void f(in in int a)", "'in' specifier already exists"},
	    {"void f(out int a, in out out int b)", "'out' specifier already exists"},
	    {"thing f(int a)", "Expected 'return type'"},
	    {"(int a)", "Expected 'return type'"},
	    {"void (int a)", "Expected 'function name'"},
	    {"void f int a", "Expected '('"},
	    {"void f(7 a)", "Expected 'type or storage specifier'"},
	    {"void f(number a, int b)", "Expected 'type'"},
	    {"void f(void a)", "Expected 'type'"},
	    {"void f(int 5)", "Expected 'parameter name'"},
	    {"void f(int a b, int c)", "Expected ','"},
	    {"void f(int a", "Unexpected EOF"},
	    {"void f(", "Unexpected EOF"},
	    {"void", "Unexpected EOF"},
	    {"   ", "Unexpected EOF"},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		LogCapture log;
		parsed_decl decl = {};
		EXPECT_FALSE(parse_decl_string(&decl, c.text));
		// These checks matter because a declaration can fail after its name or some parameters
		// were read, as with "void f(float a, bool a)". Whatever was gathered by then must be
		// gone.
		EXPECT_EQ(decl.name, nullptr);
		EXPECT_EQ(decl.params.num, 0u);
		EXPECT_EQ(decl.params.array, nullptr);

		/* one warning with the declaration and the positioned errors */
		auto warnings = log.at_most(LOG_WARNING);
		// ASSERT stops here if nothing was logged, since warnings[0] is read next.
		ASSERT_EQ(warnings.size(), 1u);
		// rfind with position 0 can only match at the very start, so a result of 0 means that the
		// warning begins with this text.
		EXPECT_EQ(warnings[0].rfind(std::string("Errors/warnings for '") + c.text +
						"':\n\ndeclaration (",
					    0),
			  0u)
		    << warnings[0];
		// Searched for anywhere in the text, because one warning can list several errors.
		EXPECT_NE(warnings[0].find(c.message), std::string::npos) << warnings[0];
	}
}

TEST(Decl, ErrorsCarryRowAndColumn)
{
	LogCapture log;
	parsed_decl decl = {};
	EXPECT_FALSE(parse_decl_string(&decl, "void f(int a,\n  bool a)"));
	auto warnings = log.at_most(LOG_WARNING);
	ASSERT_EQ(warnings.size(), 1u);
	// Rows and columns count from 1. In the second line, two spaces, "bool" and another space fill
	// columns 1 to 7, which puts the repeated name at column 8.
	EXPECT_NE(warnings[0].find("declaration (2, 8): 'a' already exists\n"), std::string::npos)
	    << warnings[0];
}

TEST(Decl, TextThatCannotBeLexedIsRejected)
{
	LogCapture log;
	// Neither text gives the parser usable tokens: one is empty, the other opens a comment that
	// never ends, although the declaration before it is complete.
	for (const char *text : {"", "void f(int a) /* open comment"}) {
		parsed_decl decl = {};
		EXPECT_FALSE(parse_decl_string(&decl, text)) << text;
		EXPECT_EQ(decl.name, nullptr);
	}
	parsed_decl decl = {};
	// A null text is refused with a plain false.
	EXPECT_FALSE(parse_decl_string(&decl, nullptr));
}

TEST(Decl, MacrosExpandBeforeParsing)
{
	LogCapture log;
	parsed_decl decl = {};
	// The define line is consumed by the preprocessor, so the parser sees float where the text has
	// T.
	ASSERT_TRUE(parse_decl_string(&decl, "#define T float\nvoid f(T level)"));
	EXPECT_STREQ(decl.name, "f");
	// The extra parentheses keep the commas inside the braces from being taken as macro argument
	// separators.
	EXPECT_EQ(params_of(decl), (std::vector<Param>{{"level", DECL_TYPE_FLOAT, IN}}));
	parsed_decl_free(&decl);
}
