/*
 * Turns the text of a signal or procedure declaration into a name and a list of typed parameters.
 * The helpers share one cf_parser and its current token: each expects the cursor where the
 * previous one left it. Most problems are added to the parser's error list while parsing goes on,
 * so one pass can report several. parse_decl_string judges the result at the end, frees a failed
 * declaration and logs the collected messages.
 */
#include "decl.h"
#include "../util/base.h"
#include "../util/cf-parser.h"
#include "../util/dstr.h"

#include <cstring>

namespace
{

// Outcome of one parameter: another follows, the closing ')' was reached, or the tokens ran out.
enum class step { next, done, eof };

// "return" is reserved because parse_decl_string adds a parameter of that name for a non-void
// return type.
const char *const reserved_names[] = {"int", "float", "bool", "ptr", "string", "void", "return"};

bool decl_token_is(const struct cf_parser *cfp, const char *text)
{
	return strref_cmp(&cfp->cur_token->str, text) == 0;
}

bool token_is_name(const struct cf_parser *cfp)
{
	return cfp->cur_token->type == CF_TOKEN_NAME;
}

bool is_reserved_name(const struct strref *ref)
{
	for (const char *name : reserved_names)
		if (strref_cmp(ref, name) == 0)
			return true;
	return false;
}

// allow_void is set for the return type and clear for parameters. On failure *type keeps its old
// value.
bool get_type(const struct strref *ref, enum call_param_type *type, bool allow_void)
{
	static const struct {
		const char *word;
		enum call_param_type type;
	} types[] = {
	    {"int", DECL_TYPE_INT}, {"float", DECL_TYPE_FLOAT},   {"bool", DECL_TYPE_BOOL},
	    {"ptr", DECL_TYPE_PTR}, {"string", DECL_TYPE_STRING}, {"void", DECL_TYPE_VOID},
	};

	for (const auto &t : types) {
		if (strref_cmp(ref, t.word) == 0) {
			if (t.type == DECL_TYPE_VOID && !allow_void)
				return false;
			*type = t.type;
			return true;
		}
	}
	return false;
}

// A token is a slice of the source text without a terminator, hence the copy. The caller owns it
// and releases it with bfree.
char *copy_token(const struct cf_parser *cfp)
{
	const struct strref &ref = cfp->cur_token->str;
	char *str = (char *)bmalloc(ref.length + 1);
	memcpy(str, ref.text, ref.length);
	str[ref.length] = 0;
	return str;
}

void add_error(struct cf_parser *cfp, const char *msg, const char *arg)
{
	cf_adderror(cfp, msg, ERROR_LEVEL_ERROR, arg, NULL, NULL);
}

void add_error_token(struct cf_parser *cfp, const char *msg)
{
	char *name = copy_token(cfp);
	add_error(cfp, msg, name);
	bfree(name);
}

bool param_name_exists(const struct parsed_decl *decl, const struct strref *ref)
{
	for (size_t i = 0; i < decl->params.num; i++)
		if (strref_cmp(ref, decl->params.array[i].name) == 0)
			return true;
	return false;
}

/* After a failed part of a parameter: on to the next ',' or ')'. */
step resume_params(struct cf_parser *cfp)
{
	// The cursor stays on the token found, since parse_params itself steps past a ','.
	if (!cf_skip_to_token(cfp, ",", ")"))
		return step::eof;
	return decl_token_is(cfp, ")") ? step::done : step::next;
}

/* Starts at the token after '(' or ','; ends on the ',' or ')' after it. */
step parse_param(struct cf_parser *cfp, struct parsed_decl *decl)
{
	struct parsed_decl_param param = {};

	/* a ',' right before the ')' is accepted */
	if (decl_token_is(cfp, ")"))
		return step::done;

	if (!token_is_name(cfp)) {
		add_error(cfp, "Expected '$1'", "type or storage specifier");
		return resume_params(cfp);
	}

	// Specifiers may come in either order and add up: "in out" gives 1 | 2 = 3. A repeated one is
	// reported but parsing goes on, so later mistakes are reported too.
	for (;;) {
		uint32_t flag = decl_token_is(cfp, "in")    ? DECL_PARAM_IN
				: decl_token_is(cfp, "out") ? DECL_PARAM_OUT
							    : 0;
		if (!flag)
			break;
		if (param.flags & flag)
			add_error_token(cfp, "'$1' specifier already exists");
		param.flags |= flag;
		if (!cf_advance_valid_token(cfp))
			return step::eof;
	}

	// Without a specifier the parameter is an input: "int x" is the same as "in int x".
	if (!param.flags)
		param.flags = DECL_PARAM_IN;

	if (!token_is_name(cfp) || !get_type(&cfp->cur_token->str, &param.type, false)) {
		add_error(cfp, "Expected '$1'", "type");
		return resume_params(cfp);
	}

	if (!cf_advance_valid_token(cfp))
		return step::eof;

	if (!token_is_name(cfp)) {
		add_error(cfp, "Expected '$1'", "parameter name");
		return resume_params(cfp);
	}

	const struct strref *name = &cfp->cur_token->str;
	if (is_reserved_name(name)) {
		add_error_token(cfp, "'$1' is a reserved name");
	} else {
		// A duplicate is still stored after the error, so that decl owns the copied name; the
		// recorded error later makes parse_decl_string free the whole list.
		if (param_name_exists(decl, name))
			add_error_token(cfp, "'$1' already exists");
		param.name = copy_token(cfp);
		da_push_back(decl->params, &param);
	}

	if (!cf_advance_valid_token(cfp))
		return step::eof;
	if (decl_token_is(cfp, ")"))
		return step::done;
	if (decl_token_is(cfp, ","))
		return step::next;

	/* Anything else: look for the next ','; running out of text here is
	 * not an error. */
	if (!cf_skip_to_token(cfp, ",", NULL))
		return step::eof;
	add_error(cfp, "Expected '$1'", ",");
	return step::next;
}

// Each round first steps past the '(' or ',' under the cursor, so parse_param starts on the first
// token of a parameter.
void parse_params(struct cf_parser *cfp, struct parsed_decl *decl)
{
	for (;;) {
		if (!cf_advance_valid_token(cfp))
			return;
		if (parse_param(cfp, decl) != step::next)
			return;
	}
}

void parse_decl(struct cf_parser *cfp, struct parsed_decl *decl, enum call_param_type *ret_type)
{
	/* white space before the return type */
	if (cfp->cur_token->type == CF_TOKEN_SPACE || cfp->cur_token->type == CF_TOKEN_NEWLINE) {
		if (!cf_advance_valid_token(cfp))
			return;
	}
	if (cfp->cur_token->type == CF_TOKEN_NONE) {
		add_error(cfp, "Unexpected EOF", NULL);
		return;
	}

	if (!token_is_name(cfp) || !get_type(&cfp->cur_token->str, ret_type, true)) {
		add_error(cfp, "Expected '$1'", "return type");
		return;
	}

	if (!cf_advance_valid_token(cfp))
		return;
	if (!token_is_name(cfp)) {
		add_error(cfp, "Expected '$1'", "function name");
		return;
	}
	// A reserved name is reported yet still copied, which lets the parameters be checked as well;
	// the error makes the declaration fail in the end.
	if (is_reserved_name(&cfp->cur_token->str))
		add_error_token(cfp, "'$1' is a reserved name");
	decl->name = copy_token(cfp);

	// The cursor has to rest on the '(' here because parse_params advances before it reads.
	if (cf_expect_next_token(cfp, "(", NULL, NULL) != CF_PARSE_SUCCESS)
		return;

	parse_params(cfp, decl);
}

} // namespace

bool parse_decl_string(struct parsed_decl *decl, const char *decl_string)
{
	if (!decl || !decl_string) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", __func__, decl ? "decl_string" : "decl");
		return false;
	}

	struct cf_parser cfp;
	enum call_param_type ret_type = DECL_TYPE_VOID;
	bool success;

	// Only the pointer is kept, so the caller's text must outlive a successfully parsed
	// declaration.
	decl->decl_string = decl_string;

	cf_parser_init(&cfp);
	/* text that does not even lex declares nothing */
	success = cf_parser_parse(&cfp, decl_string, "declaration");
	if (success)
		parse_decl(&cfp, decl, &ret_type);

	// Both tests are needed: parse_decl can return early without adding an error of its own, for
	// instance when no token follows the return type, and then only the null name shows the
	// failure.
	if (error_data_has_errors(&cfp.error_list) || !decl->name)
		success = false;

	if (!success) {
		parsed_decl_free(decl);
	} else if (ret_type != DECL_TYPE_VOID) {
		// The result goes last, after the declared parameters: "int count(ptr source)" yields
		// source as input, then return as output. Its name is heap-allocated because
		// parsed_decl_free passes every parameter name to bfree.
		struct parsed_decl_param ret = {};
		ret.name = (char *)bmemdup("return", sizeof("return"));
		ret.type = ret_type;
		ret.flags = DECL_PARAM_OUT;
		da_push_back(decl->params, &ret);
	}

	// Built on success too, so messages that did not fail the declaration are still logged. It
	// must come before cf_parser_free, which ends the use of the list.
	char *errors = error_data_buildstring(&cfp.error_list);
	if (errors) {
		blog(LOG_WARNING, "Errors/warnings for '%s':\n\n%s", decl_string, errors);
		bfree(errors);
	}

	cf_parser_free(&cfp);
	return success;
}
