#pragma once

/* Grammar pieces shared by the effect parser and the shader parser: both read
 * the same structures, declarations, function parameters and numeric
 * defaults with the same messages. Internal to the core. */

#include "../util/cf-parser.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace effect_syntax
{

/* Outcomes of one element; CF_PARSE_SUCCESS, CF_PARSE_CONTINUE and
 * CF_PARSE_EOF keep their values. */
enum {
	PARSE_SUCCESS = CF_PARSE_SUCCESS,
	PARSE_CONTINUE = CF_PARSE_CONTINUE, /* drop this entry, go on */
	PARSE_BREAK = -2,                   /* the list ended */
	PARSE_UNEXPECTED_CONTINUE = -3,     /* "Syntax error", then continue */
	PARSE_UNEXPECTED_BREAK = -4,        /* "Syntax error", then break */
	PARSE_EOF = CF_PARSE_EOF,
};

inline bool token_is(const cf_token *token, const char *text)
{
	return token->type != CF_TOKEN_NONE && strref_cmp(&token->str, text) == 0;
}

inline bool token_is(const cf_parser *p, const char *text)
{
	return token_is(p->cur_token, text);
}

inline bool at_end(const cf_parser *p)
{
	return p->cur_token->type == CF_TOKEN_NONE;
}

inline std::string token_text(const cf_token *token)
{
	return token->str.text ? std::string(token->str.text, token->str.length) : std::string();
}

inline std::string token_text(const cf_parser *p)
{
	return token_text(p->cur_token);
}

/* Spaces, tabs and line ends at the top level are stepped over. */
inline bool starts_blank(const cf_token *token)
{
	if (!token->str.text || !token->str.length)
		return false;
	char ch = token->str.text[0];
	return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n';
}

inline void add_error(cf_parser *p, const char *msg, const char *arg = nullptr)
{
	cf_adderror(p, msg, ERROR_LEVEL_ERROR, arg, nullptr, nullptr);
}

inline void add_warning(cf_parser *p, const char *msg, const char *arg = nullptr)
{
	cf_adderror(p, msg, ERROR_LEVEL_WARNING, arg, nullptr, nullptr);
}

inline void add_syntax_error(cf_parser *p)
{
	add_error(p, "Syntax error");
}

inline void add_expecting(cf_parser *p, const char *what)
{
	add_error(p, "Expected '$1'", what);
}

/* Copies the next valid token without moving; at the end adds "Unexpected
 * EOF" and leaves the cursor there. */
bool peek_valid_token(cf_parser *p, cf_token *out);

/* Moves forward from the current token (itself included) to a token equal to
 * one of the texts, passing whole brace pairs; false at the end. */
bool go_to_token(cf_parser *p, const char *text1, const char *text2);

/* cf_expect_next_token that never ends silently: running out of text while
 * resuming reports "Unexpected EOF". */
int expect_next_token(cf_parser *p, const char *text, const char *goto1, const char *goto2);

/* Advances, then expects a name; copies it on success. */
int next_name(cf_parser *p, std::string &out, const char *desc, const char *goto_token);

struct syntax_var {
	std::string type;
	std::string name;
	std::string mapping; /* empty: none */
	int kind = 0;        /* shader_var_type */
};

/* Walks the top level of a text: blanks and ';' are stepped over, a '{' is
 * reported and passed, and every other token starts an element that
 * parse_element reads from the cursor. */
void walk_top_level(cf_parser *p, const std::function<void()> &parse_element);

/* From "struct" through its ";"; true when the structure is complete. */
bool parse_struct(cf_parser *p, std::string &name, std::vector<syntax_var> &members);

/* From '(' to the ')' ending the list (or where a failed expectation stops
 * it); false when the text ends, which drops the function. */
bool parse_func_params(cf_parser *p, std::vector<syntax_var> &params);

/* Leading "property" (when allowed), "const" and "uniform", then type and
 * name; the cursor ends on the token after the name. */
struct decl_keywords {
	bool is_property = false;
	bool is_const = false;
	bool is_uniform = false;
};
int parse_decl_head(cf_parser *p, bool allow_property, decl_keywords &keywords, std::string &type,
		    std::string &name);

/* The errors for keywords written before a function, in keyword order. */
void report_function_keywords(cf_parser *p, const decl_keywords &keywords);

/* Default values: one number (optionally negated), or a brace list of rows x
 * columns numbers for the vector or matrix type whose base name has
 * base_len characters. Appended as 4-byte ints or floats. */
int parse_number(cf_parser *p, bool is_int, std::vector<uint8_t> &out);
int parse_number_list(cf_parser *p, const std::string &type, size_t base_len, bool is_int,
		      std::vector<uint8_t> &out);

/* Advances, expects a quoted text and stores its contents with the
 * terminating zero. */
int parse_string_value(cf_parser *p, const char *desc, std::vector<uint8_t> &out);

/* ["=" value] ";" closing a declaration; parse_value reads the value from the
 * '='. False drops the declaration. */
bool parse_declaration_end(cf_parser *p, const std::function<bool()> &parse_value);

/* A valid integer number token as an array count. */
bool parse_array_count(cf_parser *p, uint32_t &count);

} // namespace effect_syntax
