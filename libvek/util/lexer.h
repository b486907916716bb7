#pragma once

#include "c99defs.h"
#include "bmem.h"
#include "dstr.h"
#include "darray.h"

#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------- */
/* Error lists of the text parsers */

enum {
	ERROR_LEVEL_ERROR = 0,
	ERROR_LEVEL_WARNING = 1,
};

struct error_entry {
	char *message;
	const char *file; /* not owned: the file name of the lexer it points into */
	uint32_t row;
	uint32_t column;
	int level;
};

struct error_data {
	DARRAY(struct error_entry) errors;
};

static inline void error_data_init(struct error_data *data)
{
	da_init(data->errors);
}

static inline void error_data_free(struct error_data *data)
{
	for (size_t i = 0; i < data->errors.num; i++)
		bfree(data->errors.array[i].message);
	da_free(data->errors);
}

static inline const struct error_entry *error_data_item(struct error_data *data, size_t idx)
{
	return data->errors.array + idx;
}

/* Warnings alone leave a result usable. */
static inline bool error_data_has_errors(const struct error_data *data)
{
	for (size_t i = 0; i < data->errors.num; i++)
		if (data->errors.array[i].level == ERROR_LEVEL_ERROR)
			return true;
	return false;
}

EXPORT void error_data_add(struct error_data *data, const char *file, uint32_t row, uint32_t column,
			   const char *msg, int level);

/* One "file (row, column): message" line per entry; null for an empty list.
 * Freed with bfree. */
EXPORT char *error_data_buildstring(struct error_data *data);

/* ------------------------------------------------------------------------- */
/* Base lexer: letter runs, digit runs, single white-space and other characters */

enum base_token_type {
	BASE_TOKEN_NONE = 0,
	BASE_TOKEN_LETTERS = 1,
	BASE_TOKEN_DIGITS = 2,
	BASE_TOKEN_SPACE = 3,
	BASE_TOKEN_OTHER = 4,
};

struct base_token {
	struct strref text;
	enum base_token_type type;
};

static inline void base_token_clear(struct base_token *t)
{
	memset(t, 0, sizeof(*t));
}

enum ignore_whitespace {
	PARSE_WHITESPACE = 0,
	IGNORE_WHITESPACE = 1,
};

struct lexer {
	char *text;
	const char *offset;
};

static inline void lexer_init(struct lexer *lex)
{
	memset(lex, 0, sizeof(*lex));
}

static inline void lexer_free(struct lexer *lex)
{
	bfree(lex->text);
	lexer_init(lex);
}

/* The lexer works on its own copy of the text. */
static inline void lexer_start(struct lexer *lex, const char *text)
{
	lexer_free(lex);
	lex->text = bstrdup(text);
	lex->offset = lex->text;
}

EXPORT bool lexer_getbasetoken(struct lexer *lex, struct base_token *t, enum ignore_whitespace iws);

/* Row and column (both from 1) of a position inside the lexer's text; a CR LF
 * or LF CR pair counts as one line end. */
EXPORT void lexer_getstroffset(const struct lexer *lex, const char *str, uint32_t *row,
			       uint32_t *column);

#ifdef __cplusplus
}
#endif
