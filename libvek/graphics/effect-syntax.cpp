/*
 * Supplies the grammar pieces, cursor moves and value encoders from which the effect parser is
 * assembled. The functions work on the cf_parser passed in, keep no state between calls and hand
 * back what they read through output arguments. The PARSE_ codes carry the control flow: success
 * means the output can be used, continue that the item was skipped, break that the list is over,
 * and EOF that the text ran out. Many failures move the cursor to a recovery token, often ';', so
 * the caller can go on and report later mistakes as well.
 */
#include "effect-syntax.hpp"
#include "../util/platform.h"

#include <cstdlib>
#include <cstring>

namespace effect_syntax
{

static void skip_blank(cf_parser *p)
{
	while (p->cur_token->type == CF_TOKEN_SPACE || p->cur_token->type == CF_TOKEN_NEWLINE)
		p->cur_token++;
}

bool peek_valid_token(cf_parser *p, cf_token *out)
{
	cf_token *saved = p->cur_token;
	if (!cf_advance_valid_token(p))
		return false; /* only blanks were left: the cursor stays at the end */
	cf_token_copy(out, p->cur_token);
	p->cur_token = saved;
	return true;
}

bool go_to_token(cf_parser *p, const char *text1, const char *text2)
{
	// The search includes the current token and stops on the match. Braced blocks are passed as a
	// whole: in "{ a; } b;" a search for ';' finds the one after b. The wanted texts are tested
	// before the brace, so '{' itself can be searched for.
	skip_blank(p);
	while (!at_end(p)) {
		if (token_is(p, text1) || (text2 && token_is(p, text2)))
			return true;

		if (p->cur_token->type == CF_TOKEN_OTHER &&
		    cf_token_starts_with(p->cur_token, '{')) {
			if (!cf_pass_pair(p, '{', '}'))
				return false;
			skip_blank(p);
			continue;
		}
		cf_advance_token(p);
	}
	return false;
}

int expect_next_token(cf_parser *p, const char *text, const char *goto1, const char *goto2)
{
	// Comparing the error count before and after avoids a second end-of-text message when
	// cf_expect_next_token has already reported something.
	size_t errors = p->error_list.errors.num;
	int code = cf_expect_next_token(p, text, goto1, goto2);
	if (code == CF_PARSE_EOF && p->error_list.errors.num == errors)
		cf_adderror_unexpected_eof(p);
	return code;
}

int next_name(cf_parser *p, std::string &out, const char *desc, const char *goto_token)
{
	if (!cf_advance_valid_token(p))
		return PARSE_EOF;
	int code = cf_expect_token_type(p, CF_TOKEN_NAME, desc, goto_token);
	// out keeps its old value unless a name was read.
	if (code == PARSE_SUCCESS)
		out = token_text(p);
	return code;
}

/* ------------------------------------------------------------------------- */

/* Advances to the next word of a member: a ';' or '}' there is a syntax
 * error, otherwise it must be a name, copied to out. */
static int next_member_word(cf_parser *p, std::string &out, const char *desc)
{
	if (!cf_advance_valid_token(p))
		return PARSE_EOF;
	// The two UNEXPECTED codes say that a member broke off half-way, so parse_struct adds a syntax
	// error. A ';' or '}' at the start of a member is legal and gives the plain codes instead.
	if (token_is(p, ";"))
		return PARSE_UNEXPECTED_CONTINUE;
	if (token_is(p, "}"))
		return PARSE_UNEXPECTED_BREAK;

	int code = cf_expect_token_type(p, CF_TOKEN_NAME, desc, ";");
	if (code == PARSE_SUCCESS)
		out = token_text(p);
	return code;
}

static int parse_struct_member(cf_parser *p, syntax_var &var)
{
	if (!cf_advance_valid_token(p))
		return PARSE_EOF;
	if (token_is(p, ";"))
		return PARSE_CONTINUE;
	if (token_is(p, "}"))
		return PARSE_BREAK;

	int code = cf_expect_token_type(p, CF_TOKEN_NAME, "type name", ";");
	if (code != PARSE_SUCCESS)
		return code;
	var.type = token_text(p);

	if ((code = next_member_word(p, var.name, "variable name")) != PARSE_SUCCESS)
		return code;
	if (!cf_advance_valid_token(p))
		return PARSE_EOF;

	// The mapping is optional: "float4 pos : POSITION;" fills it, while "float4 pos;" leaves it
	// empty.
	if (token_is(p, ":")) {
		if ((code = next_member_word(p, var.mapping, "mapping name")) != PARSE_SUCCESS)
			return code;
		if (!cf_advance_valid_token(p))
			return PARSE_EOF;
	}

	if (token_is(p, ";"))
		return PARSE_SUCCESS;

	// Other tokens before the ';' cause the member to be dropped. Whether the search stops on ';'
	// or on '}' decides if the list goes on.
	if (!go_to_token(p, ";", "}")) {
		cf_adderror_unexpected_eof(p);
		return PARSE_EOF;
	}
	return token_is(p, "}") ? PARSE_BREAK : PARSE_CONTINUE;
}

bool parse_struct(cf_parser *p, std::string &name, std::vector<syntax_var> &members)
{
	if (next_name(p, name, "name", ";") != PARSE_SUCCESS)
		return false;
	if (expect_next_token(p, "{", ";", nullptr) != PARSE_SUCCESS)
		return false;

	for (;;) {
		syntax_var var;
		int code = parse_struct_member(p, var);
		if (code == PARSE_EOF)
			return false;
		if (code == PARSE_UNEXPECTED_CONTINUE || code == PARSE_UNEXPECTED_BREAK)
			add_syntax_error(p);
		if (code == PARSE_SUCCESS)
			members.push_back(std::move(var));
		// Both break codes leave the cursor on the '}', which the check for the ';' after the loop
		// depends on.
		if (code == PARSE_BREAK || code == PARSE_UNEXPECTED_BREAK)
			break;
	}

	return expect_next_token(p, ";", nullptr, nullptr) == PARSE_SUCCESS;
}

void walk_top_level(cf_parser *p, const std::function<void()> &parse_element)
{
	while (!at_end(p)) {
		// Kept to notice an element parser that gave up without moving; the loop would otherwise
		// never end.
		const cf_token *before = p->cur_token;

		// Structures, samplers and parameters finish on their own ';', and this is where it is
		// stepped over.
		if (token_is(p, ";") || starts_blank(p->cur_token)) {
			p->cur_token++;
			continue;
		}

		// A block with no declaration in front is reported once and passed as a whole, so its
		// contents do not raise errors of their own.
		if (token_is(p, "{")) {
			add_error(p, "Unexpected code segment");
			cf_pass_pair(p, '{', '}');
		} else {
			parse_element();
		}

		/* Every element consumes at least one token. */
		if (p->cur_token == before)
			p->cur_token++;
	}
}

/* ------------------------------------------------------------------------- */

static int parse_func_param(cf_parser *p, syntax_var &var)
{
	if (!cf_advance_valid_token(p))
		return PARSE_EOF;

	static const struct {
		const char *word;
		int kind;
	} kinds[] = {{"in", 0}, {"inout", 1}, {"out", 2}, {"uniform", 3}};
	// At most one qualifier is taken; a second one would be read as the type name.
	for (const auto &k : kinds) {
		if (token_is(p, k.word)) {
			var.kind = k.kind;
			if (!cf_advance_valid_token(p))
				return PARSE_EOF;
			break;
		}
	}

	int code = cf_expect_token_type(p, CF_TOKEN_NAME, "type", ")");
	if (code != PARSE_SUCCESS)
		return code;
	var.type = token_text(p);

	if ((code = next_name(p, var.name, "name", ")")) != PARSE_SUCCESS)
		return code;
	if (!cf_advance_valid_token(p))
		return PARSE_EOF;

	if (token_is(p, ":")) {
		if ((code = next_name(p, var.mapping, "mapping specifier", ")")) != PARSE_SUCCESS)
			return code;
		if (!cf_advance_valid_token(p))
			return PARSE_EOF;
	}
	return PARSE_SUCCESS;
}

bool parse_func_params(cf_parser *p, std::vector<syntax_var> &params)
{
	cf_token peek;
	// An empty list is settled by a peek, because parse_func_param would demand a type. As with a
	// full list, the cursor ends on the ')'.
	if (!peek_valid_token(p, &peek))
		return false;
	if (cf_token_starts_with(&peek, ')')) {
		cf_advance_token(p);
		return true;
	}

	do {
		// The cursor is on '(' in the first round and should be on ',' later. A parameter stops on
		// whatever follows it, so a wrong separator is reported here, at the start of the next
		// round.
		if (!token_is(p, "(") && !token_is(p, ","))
			add_syntax_error(p);

		syntax_var var;
		int code = parse_func_param(p, var);
		if (code == PARSE_EOF)
			return false;
		// A malformed parameter ends the list, yet the result is true with the ones read so far:
		// recovery aims for the ')', from where the caller can still go on to the body.
		if (code != PARSE_SUCCESS)
			return true;
		params.push_back(std::move(var));
	} while (!token_is(p, ")"));

	return true;
}

/* ------------------------------------------------------------------------- */

int parse_decl_head(cf_parser *p, bool allow_property, decl_keywords &keywords, std::string &type,
		    std::string &name)
{
	// Keywords may come in any order, and a repeated one only earns a warning. With allow_property
	// false, "property" is no keyword and is read as the type.
	for (;;) {
		bool *flag = nullptr;
		if (allow_property && token_is(p, "property"))
			flag = &keywords.is_property;
		else if (token_is(p, "const"))
			flag = &keywords.is_const;
		else if (token_is(p, "uniform"))
			flag = &keywords.is_uniform;
		if (!flag)
			break;

		if (*flag) {
			std::string word = token_text(p);
			add_warning(p, "'$1' keyword already specified", word.c_str());
		}
		*flag = true;

		if (!cf_advance_valid_token(p))
			return PARSE_EOF;
	}

	int code = cf_expect_token_type(p, CF_TOKEN_NAME, "type", ";");
	if (code != PARSE_SUCCESS)
		return code;
	type = token_text(p);

	if ((code = next_name(p, name, "name", ";")) != PARSE_SUCCESS)
		return code;
	if (!cf_advance_valid_token(p))
		return PARSE_EOF;
	return PARSE_SUCCESS;
}

void report_function_keywords(cf_parser *p, const decl_keywords &keywords)
{
	static const char *msg = "'$1' keyword cannot be used with a function";
	if (keywords.is_property)
		add_error(p, msg, "property");
	if (keywords.is_const)
		add_error(p, msg, "const");
	if (keywords.is_uniform)
		add_error(p, msg, "uniform");
}

/* ------------------------------------------------------------------------- */

template <typename T> static void append_value(std::vector<uint8_t> &out, T value)
{
	// Adds the bytes in the machine's own order and without padding, so three four-byte values
	// take exactly 12 bytes.
	const auto *bytes = reinterpret_cast<const uint8_t *>(&value);
	out.insert(out.end(), bytes, bytes + sizeof(T));
}

int parse_number(cf_parser *p, bool is_int, std::vector<uint8_t> &out)
{
	if (!cf_advance_valid_token(p))
		return PARSE_EOF;

	bool negate = false;
	// The sign is a token of its own, so it is noted here and applied after the conversion: '-'
	// followed by "2" is stored as -2.
	if (token_is(p, "-")) {
		negate = true;
		if (!cf_advance_valid_token(p))
			return PARSE_EOF;
	}

	int code = cf_expect_token_type(p, CF_TOKEN_NUMBER, "numeric value", ";");
	if (code != PARSE_SUCCESS)
		return code;

	std::string text = token_text(p);
	if (is_int) {
		long value = strtol(text.c_str(), nullptr, 10);
		append_value(out, static_cast<int32_t>(negate ? -value : value));
	} else {
		double value = os_strtod(text.c_str());
		append_value(out, static_cast<float>(negate ? -value : value));
	}
	return PARSE_SUCCESS;
}

int parse_number_list(cf_parser *p, const std::string &type, size_t base_len, bool is_int,
		      std::vector<uint8_t> &out)
{
	auto digit_at = [&](size_t i) { return i < type.size() ? type[i] - '0' : 0; };

	// base_len is the index of the row digit. For "float4x4" it is 5: rows is 4, index 6 holds the
	// 'x' and columns is 4, giving 16 numbers. "float3" has no 'x', so columns stays 1 and 3
	// numbers are read. A digit past the end counts as 0.
	int rows = digit_at(base_len);
	int columns = 1;
	if (rows < 1 || rows > 4)
		add_error(p, "Invalid row count");
	if (base_len + 1 < type.size() && type[base_len + 1] == 'x') {
		columns = digit_at(base_len + 2);
		if (columns < 1 || columns > 4)
			add_error(p, "Invalid column count");
	}

	/* The digits are used as written; a count that cannot be read at all
	 * has already been reported. */
	int count = rows * columns;
	if (count <= 0)
		return PARSE_CONTINUE;

	int code = expect_next_token(p, "{", ";", nullptr);
	if (code != PARSE_SUCCESS)
		return code;

	for (int i = 0; i < count; i++) {
		if ((code = parse_number(p, is_int, out)) != PARSE_SUCCESS)
			return code;

		// The list must hold exactly count numbers. For "int2" a comma is required after the first
		// and '}' right after the second, so a missing or an extra entry fails.
		const char *separator = i + 1 < count ? "," : "}";
		if ((code = expect_next_token(p, separator, ";", nullptr)) != PARSE_SUCCESS)
			return code;
	}
	return PARSE_SUCCESS;
}

int parse_string_value(cf_parser *p, const char *desc, std::vector<uint8_t> &out)
{
	if (!cf_advance_valid_token(p))
		return PARSE_EOF;
	int code = cf_expect_token_type(p, CF_TOKEN_STRING, desc, ";");
	if (code != PARSE_SUCCESS)
		return code;

	char *str = cf_literal_to_str(p->cur_token->str.text, p->cur_token->str.length);
	if (str) {
		// The + 1 keeps the terminating zero: "abc" is stored as 4 bytes and an empty literal as a
		// single zero byte. str is owned here and released once copied.
		out.insert(out.end(), str, str + strlen(str) + 1);
		bfree(str);
	} else {
		/* An unterminated literal: what follows its opening quote. */
		std::string text = token_text(p).substr(1);
		out.insert(out.end(), text.c_str(), text.c_str() + text.size() + 1);
	}
	return PARSE_SUCCESS;
}

bool parse_declaration_end(cf_parser *p, const std::function<bool()> &parse_value)
{
	if (token_is(p, "=")) {
		// parse_value has to stop on the last token of the value, since the advance below it is
		// meant to reach the ';'. After a failure the rest is skipped to the ';', and the
		// top-level walk resumes there.
		if (!parse_value()) {
			go_to_token(p, ";", nullptr);
			return false;
		}
		if (!cf_advance_valid_token(p))
			return false;
	}
	return token_is(p, ";");
}

bool parse_array_count(cf_parser *p, uint32_t &count)
{
	if (!cf_advance_valid_token(p))
		return false;

	// An empty "[]" or a name in the brackets fails here, and the search for ';' skips the whole
	// declaration.
	if (p->cur_token->type != CF_TOKEN_NUMBER ||
	    !valid_int_str(p->cur_token->str.text, p->cur_token->str.length)) {
		go_to_token(p, ";", nullptr);
		return false;
	}
	count = static_cast<uint32_t>(strtoul(token_text(p).c_str(), nullptr, 10));

	if (expect_next_token(p, "]", ";", nullptr) != PARSE_SUCCESS)
		return false;
	// Moves past the ']' so that parse_param finds the '<', '=' or ';' under the cursor.
	return cf_advance_valid_token(p);
}

} // namespace effect_syntax
