/*
 * Splits C-like source text into names, numbers, strings, spaces, newlines and other characters,
 * and decodes quoted literals. The tokenizer walks the source once and writes a cleaned copy,
 * without comments and line continuations, into the lexer's buffer. A token refers to both texts:
 * str to the cleaned copy, unmerged_str to the source span it came from. A lexer must be
 * initialised before its first use; lexing again first frees the previous result, which ends the
 * life of the old tokens.
 */
#include "cf-lexer.h"
#include "base.h"
#include "text-helpers.hpp"

#include <cctype>

namespace
{

using vek_text::is_newline;
using vek_text::is_newline_pair;
using vek_text::is_space_or_tab;

inline bool is_digit(char ch)
{
	return ch >= '0' && ch <= '9';
}

inline bool is_letter(char ch)
{
	return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
}

inline bool is_name_start(char ch)
{
	return is_letter(ch) || ch == '_';
}

inline bool is_name_char(char ch)
{
	return is_name_start(ch) || is_digit(ch);
}

/* A backslash directly before a line end joins two lines: it is dropped
 * wherever it stands. */
const char *skip_continuations(const char *p)
{
	// The loop takes several joined lines in a row, and a two-character line end counts as one.
	// The character after the backslash is looked at only once a backslash is found, so the
	// terminator is not passed.
	while (p[0] == '\\' && is_newline(p[1])) {
		p += 2;
		if (is_newline_pair(p[-1], p[0]))
			p++;
	}
	return p;
}

bool strref_is(const struct strref *ref, const char *text)
{
	// Token text has no terminator of its own, so the length is compared before the bytes.
	size_t len = strlen(text);
	return ref->length == len && memcmp(ref->text, text, len) == 0;
}

/* Where an #include or #import line stands: after '#' and the directive name,
 * quoted literals take no escapes and '<' opens a literal. */
enum class include_line { start, hash, yes, no };

class cf_tokenizer
{
      public:
	explicit cf_tokenizer(cf_lexer *lex) : lex(lex), p(lex->base_lexer.text) {}

	void run()
	{
		for (;;) {
			// Taken before continuations are skipped, so one standing before a token belongs to
			// that token's source span.
			const char *src_start = p;
			p = skip_continuations(p);
			if (!*p)
				break;

			char *clean_start = lex->write_offset;
			enum cf_token_type type = read_token();
			add_token(type, src_start, clean_start);
		}

		*lex->write_offset = 0;

		// An empty CF_TOKEN_NONE token closes the list, with its text pointing at the terminators
		// of the two texts.
		struct cf_token end;
		cf_token_clear(&end);
		end.lex = lex;
		end.str.text = lex->write_offset;
		end.unmerged_str.text = p;
		end.type = CF_TOKEN_NONE;
		da_push_back(lex->tokens, &end);
	}

      private:
	cf_lexer *lex;
	const char *p;
	include_line state = include_line::start;

	// No bounds check: each character written uses up at least one source character, so a buffer
	// of the source length plus a terminator is enough.
	void put(char ch) { *lex->write_offset++ = ch; }

	enum cf_token_type read_token()
	{
		char ch = *p;

		if (ch == '/') {
			// The second character is looked up past continuations, so a comment mark split over
			// two lines is still recognised.
			const char *next = skip_continuations(p + 1);
			if (*next == '*' || *next == '/') {
				read_comment(next);
				return CF_TOKEN_SPACE;
			}
		}
		if (ch == '"' || ch == '\'' || (ch == '<' && state == include_line::yes)) {
			read_literal();
			return CF_TOKEN_STRING;
		}
		if (is_name_start(ch)) {
			read_run([](char c) { return is_name_char(c); });
			return CF_TOKEN_NAME;
		}
		// A dot starts a number only before a digit: .5 is one token, while a lone dot is
		// CF_TOKEN_OTHER. Letters continue the run, which keeps 0x1F and 1.0f whole.
		if (is_digit(ch) || (ch == '.' && is_digit(*skip_continuations(p + 1)))) {
			read_run([](char c) { return is_name_char(c) || c == '.'; });
			return CF_TOKEN_NUMBER;
		}
		if (is_space_or_tab(ch)) {
			read_run(is_space_or_tab);
			return CF_TOKEN_SPACE;
		}

		put(*p++);
		if (is_newline(ch)) {
			if (is_newline_pair(ch, *p))
				put(*p++);
			return CF_TOKEN_NEWLINE;
		}
		return CF_TOKEN_OTHER;
	}

	template <typename Pred> void read_run(Pred continues)
	{
		put(*p++);
		for (;;) {
			// p moves past a continuation only when the run goes on behind it; otherwise the
			// continuation is left for the next token.
			const char *next = skip_continuations(p);
			if (!*next || !continues(*next))
				break;
			p = next;
			put(*p++);
		}
	}

	/* A comment reads as one space. */
	void read_comment(const char *second)
	{
		p = second + 1;
		if (*second == '*') {
			// Assumed until the closing mark is found; if the text ends first, the flag stays set
			// and cf_lexer_lex returns false.
			lex->unexpected_eof = true;
			for (; *p; p++) {
				if (*p != '*')
					continue;
				const char *next = skip_continuations(p + 1);
				if (*next == '/') {
					p = next + 1;
					lex->unexpected_eof = false;
					break;
				}
			}
		} else {
			for (;;) {
				p = skip_continuations(p);
				// The line end is left in place, so it becomes a newline token of its own.
				if (!*p || is_newline(*p))
					break;
				p++;
			}
		}
		put(' ');
	}

	void read_literal()
	{
		char open = *p;
		char close = open == '<' ? '>' : open;
		bool escapes = state != include_line::yes;

		put(*p++);
		for (;;) {
			p = skip_continuations(p);
			char ch = *p;
			// An unclosed literal ends before the line end and is still a string token, with no
			// error flag.
			if (!ch || is_newline(ch))
				break;
			put(*p++);
			if (ch == close)
				break;
			// The character after a backslash is copied unseen, so an escaped quote does not close
			// the literal.
			if (ch == '\\' && escapes) {
				p = skip_continuations(p);
				if (!*p || is_newline(*p))
					break;
				put(*p++);
			}
		}
	}

	void add_token(enum cf_token_type type, const char *src_start, char *clean_start)
	{
		struct cf_token token;
		token.lex = lex;
		token.str.text = clean_start;
		token.str.length = (size_t)(lex->write_offset - clean_start);
		token.unmerged_str.text = src_start;
		token.unmerged_str.length = (size_t)(p - src_start);
		token.type = type;

		// Has to run before the merge below can return, and before the next token is read, since
		// '<' and backslashes depend on the state.
		update_include_state(token);

		/* Spaces and comments next to each other make one token. */
		struct cf_token *last = da_end(lex->tokens);
		if (last && is_space_or_tab(*last->str.text) && is_space_or_tab(*clean_start)) {
			last->str.length += token.str.length;
			last->unmerged_str.length += token.unmerged_str.length;
			return;
		}
		da_push_back(lex->tokens, &token);
	}

	void update_include_state(const struct cf_token &token)
	{
		switch (token.type) {
		case CF_TOKEN_NEWLINE:
			state = include_line::start;
			return;
		// Leaves the state alone, so "# include" with a space or comment in between still counts.
		case CF_TOKEN_SPACE:
			return;
		default:
			break;
		}

		if (state == include_line::start && strref_is(&token.str, "#"))
			state = include_line::hash;
		else if (state == include_line::hash &&
			 (strref_is(&token.str, "include") || strref_is(&token.str, "import")))
			state = include_line::yes;
		else if (state != include_line::yes)
			state = include_line::no;
	}
};

int hex_value(char ch)
{
	if (is_digit(ch))
		return ch - '0';
	if (ch >= 'a' && ch <= 'f')
		return ch - 'a' + 10;
	if (ch >= 'A' && ch <= 'F')
		return ch - 'A' + 10;
	return -1;
}

inline bool is_octal(char ch)
{
	return ch >= '0' && ch <= '7';
}

} // namespace

void cf_lexer_init(struct cf_lexer *lex)
{
	if (!lex) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", "cf_lexer_init", "lex");
		return;
	}
	// Frees nothing, so it is meant for a lexer that holds no earlier result.
	memset(lex, 0, sizeof(*lex));
}

void cf_lexer_free(struct cf_lexer *lex)
{
	if (!lex) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", "cf_lexer_free", "lex");
		return;
	}
	bfree(lex->file);
	bfree(lex->reformatted);
	lexer_free(&lex->base_lexer);
	da_free(lex->tokens);
	memset(lex, 0, sizeof(*lex));
}

// False for null or empty text and for an unclosed block comment; in the last case the tokens are
// still there.
bool cf_lexer_lex(struct cf_lexer *lex, const char *str, const char *file)
{
	if (!lex) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", "cf_lexer_lex", "lex");
		return false;
	}
	cf_lexer_free(lex);
	if (!str || !*str)
		return false;

	if (file)
		lex->file = bstrdup(file);
	lexer_start(&lex->base_lexer, str);

	size_t len = strlen(str);
	lex->reformatted = static_cast<char *>(bmalloc(len + 1));
	lex->reformatted[0] = 0;
	lex->write_offset = lex->reformatted;

	cf_tokenizer(lex).run();
	return !lex->unexpected_eof;
}

namespace
{

/* The character an escape's letter stands for, or -1. */
int simple_escape(char ch)
{
	switch (ch) {
	case '"':
	case '\'':
	case '?':
	case '\\':
		return ch;
	case '0':
		return 0;
	case 'a':
		return '\a';
	case 'b':
		return '\b';
	case 'f':
		return '\f';
	case 'n':
		return '\n';
	case 'r':
		return '\r';
	case 't':
		return '\t';
	case 'v':
		return '\v';
	default:
		return -1;
	}
}

/* The escape whose letter is at `at` (after its backslash) written to `out`;
 * *next is set past its digits. Returns where writing goes on. */
char *unescape(const char *at, const char **next, const char *end, char *out)
{
	const char ch = *at++;
	*next = at;
	const int simple = simple_escape(ch);
	if (simple >= 0) {
		*out++ = (char)simple;
	} else if (ch == 'x' || ch == 'X') {
		/* At most two digits: a byte. */
		int value = 0, digits = 0;
		// "\x41" gives the byte 65, and in "\x414" the last 4 stays ordinary text. Without digits
		// the escape writes nothing.
		for (; digits < 2 && at < end && hex_value(*at) >= 0; digits++)
			value = value * 16 + hex_value(*at++);
		if (digits)
			*out++ = (char)value;
	} else if (is_octal(ch)) {
		/* \1 to \7: up to three octal digits; anything else is dropped
		 * together with its backslash. */
		int value = ch - '0', digits = 1;
		// "\101" gives 1 * 64 + 0 * 8 + 1 = 65.
		for (; digits < 3 && at < end && is_octal(*at); digits++)
			value = value * 8 + (*at++ - '0');
		*out++ = (char)value;
	}
	*next = at;
	return out;
}

} // namespace

// Returns a new bmalloc string that the caller frees, or null when the text is not enclosed in
// matching quotes. A count of 0 means the literal is terminated and gets measured.
char *cf_literal_to_str(const char *literal, size_t count)
{
	if (!literal)
		return nullptr;
	if (!count)
		count = strlen(literal);
	if (count < 2)
		return nullptr;

	char quote = literal[0];
	if ((quote != '"' && quote != '\'') || literal[count - 1] != quote)
		return nullptr;

	const char *in = literal + 1;
	const char *end = literal + count - 1;
	// Decoding does not lengthen the text, so count - 2 inner characters plus a terminator fit.
	// The five characters of "a\n" need at most 4 bytes and use 3.
	char *str = static_cast<char *>(bmalloc(count - 1));
	char *out = str;

	while (in < end) {
		if (*in != '\\') {
			*out++ = *in++;
			continue;
		}
		// A backslash right before the closing quote is dropped, so unescape does not read the
		// quote as an escape letter.
		if (++in == end)
			break;

		out = unescape(in, &in, end, out);
	}

	*out = 0;
	return str;
}
