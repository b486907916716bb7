#pragma once

#include "lexer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------- */
/* Tokenizer for C-like text (effect files, shaders, declarations) */

enum cf_token_type {
	CF_TOKEN_NONE = 0,    /* end of a token list */
	CF_TOKEN_NAME = 1,    /* [a-zA-Z_][a-zA-Z0-9_]* */
	CF_TOKEN_NUMBER = 2,  /* starts with a digit, or '.' and a digit */
	CF_TOKEN_SPACE = 3,   /* spaces and tabs, or a comment */
	CF_TOKEN_NEWLINE = 4, /* CR, LF, CR LF or LF CR */
	CF_TOKEN_STRING = 5,  /* '...', "..." and <...> after #include */
	CF_TOKEN_OTHER = 6,   /* any other single character */
};

struct cf_lexer;

struct cf_token {
	const struct cf_lexer *lex;
	struct strref str;          /* in the cleaned text: what parsers compare */
	struct strref unmerged_str; /* in the source text: for rows and columns */
	enum cf_token_type type;
};

static inline void cf_token_clear(struct cf_token *t)
{
	memset(t, 0, sizeof(*t));
}

static inline void cf_token_copy(struct cf_token *dst, const struct cf_token *src)
{
	memcpy(dst, src, sizeof(*dst));
}

struct cf_lexer {
	char *file;
	struct lexer base_lexer;
	char *reformatted; /* the text without line continuations and comments */
	char *write_offset;
	DARRAY(struct cf_token) tokens;
	bool unexpected_eof; /* a block comment is still open */
};

EXPORT void cf_lexer_init(struct cf_lexer *lex);
EXPORT void cf_lexer_free(struct cf_lexer *lex);

/* False for a null or empty text or when a block comment is left open. */
EXPORT bool cf_lexer_lex(struct cf_lexer *lex, const char *str, const char *file);

/* The characters between the quotes of a literal with its escapes resolved,
 * freed with bfree; null when it is not a quoted literal. A count of 0 means
 * the whole text. */
EXPORT char *cf_literal_to_str(const char *literal, size_t count);

/* ------------------------------------------------------------------------- */
/* Preprocessor: #include, #define, #undef, #ifdef, #ifndef, #else, #endif */

struct cf_macro {
	struct cf_token name;
	DARRAY(struct cf_token) params;
	DARRAY(struct cf_token) tokens; /* replacement, ends with CF_TOKEN_NONE */
	bool macro;                     /* function-like */
};

static inline void cf_macro_init(struct cf_macro *m)
{
	memset(m, 0, sizeof(*m));
}

static inline void cf_macro_free(struct cf_macro *m)
{
	da_free(m->params);
	da_free(m->tokens);
	cf_token_clear(&m->name);
	m->macro = false;
}

struct cf_preprocessor {
	struct cf_lexer *lex;
	struct error_data *ed;
	DARRAY(struct cf_macro) defines;
	DARRAY(char *) sys_include_dirs;
	/* One lexer per included file, each allocated on its own so that the
	 * tokens pointing at it stay valid. */
	DARRAY(struct cf_lexer *) dependencies;
	DARRAY(struct cf_token) tokens;
	bool ignore_state;
};

EXPORT void cf_preprocessor_init(struct cf_preprocessor *pp);
EXPORT void cf_preprocessor_free(struct cf_preprocessor *pp);

/* Errors go to the list and processing goes on; false only when the lexer
 * has no tokens or left a block comment open. */
EXPORT bool cf_preprocess(struct cf_preprocessor *pp, struct cf_lexer *lex, struct error_data *ed);
/* For text a compiler parses by recursion (effects, shaders): false, with an
 * error, when the preprocessed tokens nest brackets, prefix operators,
 * assignments and conditionals deeper than the preprocessor's bound. */
EXPORT bool cf_preprocess_check_nesting(struct cf_preprocessor *pp);

/* Takes the macro over; a macro of the same name is replaced in place. */
EXPORT void cf_preprocessor_add_def(struct cf_preprocessor *pp, struct cf_macro *def);
EXPORT void cf_preprocessor_remove_def(struct cf_preprocessor *pp, const char *macro_name);

#ifdef __cplusplus
}
#endif
