/*
 * Adds parse errors at a parser's current token and moves that token past balanced pairs. Both
 * functions work on the cursor that the parser's inline helpers advance, and the pair scan relies
 * on the CF_TOKEN_NONE that ends the token list. A null parser is logged and otherwise ignored.
 */
#include "cf-parser.h"
#include "base.h"

void cf_adderror(struct cf_parser *p, const char *error, int level, const char *val1,
		 const char *val2, const char *val3)
{
	if (!p) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", "cf_adderror", "p");
		return;
	}

	uint32_t row = 0, column = 0;
	const char *file = nullptr;
	const struct cf_token *token = p->cur_token;
	if (token && token->lex) {
		lexer_getstroffset(&token->lex->base_lexer, token->unmerged_str.text, &row,
				   &column);
		file = token->lex->file;
	}

	if (!val1 && !val2 && !val3) {
		error_data_add(&p->error_list, file, row, column, error, level);
		return;
	}

	struct dstr msg = {0};
	dstr_safe_printf(&msg, error, val1, val2, val3, nullptr);
	error_data_add(&p->error_list, file, row, column, msg.text, level);
	dstr_free(&msg);
}

// For "{a{b}c}d" the depth goes 1, 2, 1, 0 and the current token ends on d. When no pair opens
// here it stays put.
bool cf_pass_pair(struct cf_parser *p, char in, char out)
{
	if (!p || !p->cur_token) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", "cf_pass_pair", "p");
		return false;
	}

	if (p->cur_token->type != CF_TOKEN_OTHER || !cf_token_starts_with(p->cur_token, in))
		return p->cur_token->type != CF_TOKEN_NONE;

	/* Counted, not recursed: the text may nest without limit. */
	size_t depth = 1;
	p->cur_token++;
	while (p->cur_token->type != CF_TOKEN_NONE) {
		/* Only a one-character token opens a pair. */
		if (p->cur_token->type == CF_TOKEN_OTHER &&
		    cf_token_starts_with(p->cur_token, in)) {
			depth++;
			p->cur_token++;
			continue;
		}

		bool closes = cf_token_starts_with(p->cur_token, out);
		p->cur_token++;
		if (closes && --depth == 0)
			return true;
	}
	return false;
}
