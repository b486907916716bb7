/*
 * Splits text into simple tokens, turns positions in it into rows and columns, and collects
 * messages for text parsers. lexer_getbasetoken moves the lexer's offset forward by one token per
 * call and hands out a view into the lexer's own text, which must therefore outlive the token. The
 * start of such a view can go to lexer_getstroffset, and the resulting row and column to
 * error_data_add.
 */
#include "lexer.h"
#include "base.h"
#include "text-helpers.hpp"

namespace
{

using vek_text::is_newline;
using vek_text::is_newline_pair;
using vek_text::is_space_or_tab;

enum base_token_type char_type(char ch)
{
	if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'))
		return BASE_TOKEN_LETTERS;
	if (ch >= '0' && ch <= '9')
		return BASE_TOKEN_DIGITS;
	if (is_space_or_tab(ch) || is_newline(ch))
		return BASE_TOKEN_SPACE;
	return BASE_TOKEN_OTHER;
}

} // namespace

bool lexer_getbasetoken(struct lexer *lex, struct base_token *token, enum ignore_whitespace iws)
{
	if (!lex || !token) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", "lexer_getbasetoken",
		     !lex ? "lex" : "token");
		return false;
	}
	base_token_clear(token);
	if (!lex->text || !lex->offset)
		return false;

	const char *offset = lex->offset;
	const char *start = nullptr;
	enum base_token_type type = BASE_TOKEN_NONE;

	while (*offset) {
		char ch = *offset;
		enum base_token_type ch_type = char_type(ch);

		if (type == BASE_TOKEN_NONE) {
			if (ch_type == BASE_TOKEN_SPACE && iws == IGNORE_WHITESPACE) {
				offset++;
				continue;
			}
			start = offset++;
			type = ch_type;
			// Only letters and digits form runs: "ab12" gives "ab" and "12", while two spaces give
			// two tokens and a CR LF pair gives one.
			if (type == BASE_TOKEN_SPACE || type == BASE_TOKEN_OTHER) {
				if (is_newline_pair(ch, *offset))
					offset++;
				break;
			}
		} else if (ch_type == type) {
			offset++;
		} else {
			break;
		}
	}

	// Stored even when no token was found, so skipped trailing white-space is not read again.
	lex->offset = offset;
	if (!start)
		return false;

	token->text.text = start;
	token->text.length = (size_t)(offset - start);
	token->type = type;
	return true;
}

void lexer_getstroffset(const struct lexer *lex, const char *str, uint32_t *row, uint32_t *column)
{
	if (!lex || !str)
		return;

	uint32_t cur_row = 1, cur_col = 1;
	const char *text = lex->text;
	if (text) {
		while (text < str && *text) {
			if (is_newline(*text)) {
				// The second half of a pair is skipped only if it lies before str, so text never
				// passes str.
				if (is_newline_pair(text[0], text[1]) && text + 1 < str)
					text++;
				cur_row++;
				cur_col = 1;
			} else {
				cur_col++;
			}
			text++;
		}
	}

	if (row)
		*row = cur_row;
	if (column)
		*column = cur_col;
}

void error_data_add(struct error_data *data, const char *file, uint32_t row, uint32_t column,
		    const char *msg, int level)
{
	if (!data)
		return;

	struct error_entry entry;
	// The message is copied, while file is kept as a bare pointer.
	entry.message = msg ? bstrdup(msg) : nullptr;
	entry.file = file;
	entry.row = row;
	entry.column = column;
	entry.level = level;
	da_push_back(data->errors, &entry);
}

char *error_data_buildstring(struct error_data *data)
{
	if (!data || !data->errors.num)
		return nullptr;

	struct dstr str = {0};
	for (size_t i = 0; i < data->errors.num; i++) {
		const struct error_entry *e = data->errors.array + i;
		dstr_catf(&str, "%s (%u, %u): %s\n", e->file ? e->file : "", e->row, e->column,
			  e->message ? e->message : "");
	}
	return str.text;
}
