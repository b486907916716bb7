#pragma once

#include "cf-lexer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Token parser over the preprocessed tokens of a C-like text; the effect,
 * shader and declaration parsers are written on these operations. */

enum {
	CF_PARSE_SUCCESS = 0,
	CF_PARSE_CONTINUE = -1,
	CF_PARSE_EOF = -5,
};

struct cf_parser {
	struct cf_lexer lex;
	struct cf_preprocessor pp;
	struct error_data error_list;
	struct cf_token *cur_token;
};

static inline void cf_parser_init(struct cf_parser *parser)
{
	cf_lexer_init(&parser->lex);
	cf_preprocessor_init(&parser->pp);
	error_data_init(&parser->error_list);
	parser->cur_token = NULL;
}

static inline void cf_parser_free(struct cf_parser *parser)
{
	cf_lexer_free(&parser->lex);
	cf_preprocessor_free(&parser->pp);
	error_data_free(&parser->error_list);
	parser->cur_token = NULL;
}

static inline bool cf_parser_parse(struct cf_parser *parser, const char *str, const char *file)
{
	if (!cf_lexer_lex(&parser->lex, str, file))
		return false;
	if (!cf_preprocess(&parser->pp, &parser->lex, &parser->error_list))
		return false;

	parser->cur_token = parser->pp.tokens.array;
	return true;
}

/* Adds an error at the current token; "$1" to "$3" in the message take the
 * arguments when any is given. */
EXPORT void cf_adderror(struct cf_parser *parser, const char *error, int level, const char *val1,
			const char *val2, const char *val3);

static inline void cf_adderror_unexpected_eof(struct cf_parser *parser)
{
	cf_adderror(parser, "Unexpected EOF", ERROR_LEVEL_ERROR, NULL, NULL, NULL);
}

/* Moves past the current token (unless it is blank or the end) and over every
 * space and line end; false at the end of the tokens. */
static inline bool cf_advance_token(struct cf_parser *p)
{
	enum cf_token_type type = p->cur_token->type;
	if (type != CF_TOKEN_SPACE && type != CF_TOKEN_NEWLINE && type != CF_TOKEN_NONE)
		p->cur_token++;

	while (p->cur_token->type == CF_TOKEN_SPACE || p->cur_token->type == CF_TOKEN_NEWLINE)
		p->cur_token++;

	return p->cur_token->type != CF_TOKEN_NONE;
}

static inline bool cf_advance_valid_token(struct cf_parser *p)
{
	if (!cf_advance_token(p)) {
		cf_adderror_unexpected_eof(p);
		return false;
	}
	return true;
}

/* Passes a balanced pair starting at the current token (nested pairs
 * included); false when the tokens end first. */
EXPORT bool cf_pass_pair(struct cf_parser *p, char in, char out);

static inline bool cf_token_starts_with(const struct cf_token *token, char ch)
{
	return token->str.text && token->str.length && *token->str.text == ch;
}

static inline bool cf_skip_to_token(struct cf_parser *p, const char *str1, const char *str2)
{
	while (cf_advance_token(p)) {
		if (strref_cmp(&p->cur_token->str, str1) == 0)
			return true;
		if (str2 && strref_cmp(&p->cur_token->str, str2) == 0)
			return true;
		if (cf_token_starts_with(p->cur_token, '{') && !cf_pass_pair(p, '{', '}'))
			return false;
	}
	return false;
}

static inline int cf_expect_next_token(struct cf_parser *p, const char *str, const char *goto1,
				       const char *goto2)
{
	if (!cf_advance_token(p)) {
		cf_adderror_unexpected_eof(p);
		return CF_PARSE_EOF;
	}
	if (strref_cmp(&p->cur_token->str, str) == 0)
		return CF_PARSE_SUCCESS;

	if (goto1 && !cf_skip_to_token(p, goto1, goto2))
		return CF_PARSE_EOF;

	cf_adderror(p, "Expected '$1'", ERROR_LEVEL_ERROR, str, NULL, NULL);
	return CF_PARSE_CONTINUE;
}

static inline int cf_expect_token_type(struct cf_parser *p, enum cf_token_type type,
				       const char *type_expected, const char *goto_token)
{
	if (p->cur_token->type == type)
		return CF_PARSE_SUCCESS;

	cf_adderror(p, "Expected '$1'", ERROR_LEVEL_ERROR, type_expected, NULL, NULL);
	if (!goto_token)
		return CF_PARSE_CONTINUE;

	if (!cf_skip_to_token(p, goto_token, NULL)) {
		cf_adderror_unexpected_eof(p);
		return CF_PARSE_EOF;
	}
	return CF_PARSE_CONTINUE;
}

#ifdef __cplusplus
}
#endif
