/*
 * Turns effect text into records and hands them to effect_compile. effect_parse_text preprocesses
 * the text and walks its top level, where the first word of an element selects the structure,
 * technique or sampler parser, and everything else is read as a declaration. The parsers share one
 * cursor, cfp.cur_token, and add a record to ep only after its element has parsed to the end.
 * Order matters: a function body is matched against the elements recorded before it, and those
 * matches later decide what its shader text contains. Errors gather in cfp.error_list and stop the
 * run before the effect is built.
 */
#include "effect-parser.h"
#include "effect-syntax.hpp"
#include "graphics-internal.h"
#include "../util/base.h"

#include <cstring>
#include <utility>

using namespace effect_syntax;

// With duplicate names the first one declared wins, and null means there is none. The pointer goes
// stale when the list grows, so the parser uses the result only as a yes or no; the compile step,
// where the lists no longer grow, follows it.
template <typename T> static T *find_named(std::vector<T> &list, const std::string &name)
{
	for (T &item : list)
		if (item.name == name)
			return &item;
	return nullptr;
}

effect_parser::effect_parser()
{
	cf_parser_init(&cfp);
}

effect_parser::~effect_parser()
{
	effect_parser_free(this);
}

effect_parser_param *effect_parser::find_param(const std::string &name)
{
	return find_named(params, name);
}

effect_parser_struct *effect_parser::find_struct(const std::string &name)
{
	return find_named(structs, name);
}

effect_parser_func *effect_parser::find_func(const std::string &name)
{
	return find_named(funcs, name);
}

effect_parser_sampler *effect_parser::find_sampler(const std::string &name)
{
	return find_named(samplers, name);
}

// The effect pointer is only forgotten here; the effect itself is not destroyed.
void effect_parser_free(struct effect_parser *ep)
{
	if (!ep)
		return;
	ep->params.clear();
	ep->structs.clear();
	ep->funcs.clear();
	ep->samplers.clear();
	ep->techniques.clear();
	cf_parser_free(&ep->cfp);
	ep->effect = nullptr;
}

enum gs_shader_param_type effect_param_type_from_name(const char *type)
{
	return get_shader_param_type(type);
}

namespace
{

effect_parser_var to_effect_var(syntax_var &&var)
{
	effect_parser_var out;
	out.type = std::move(var.type);
	out.name = std::move(var.name);
	out.mapping = std::move(var.mapping);
	// Relies on the numbers that parse_func_param stores in kind matching the values of enum
	// shader_var_type. Changing either one alone would put the wrong qualifier into the shader
	// text.
	out.var_type = static_cast<enum shader_var_type>(var.kind);
	return out;
}

bool starts_with(const std::string &text, const char *prefix)
{
	// compare cuts the range at the end of text, so a text shorter than the prefix is simply
	// unequal.
	return text.compare(0, strlen(prefix), prefix) == 0;
}

/* ------------------------------------------------------------------------- */

void parse_struct(effect_parser *ep)
{
	effect_parser_struct es;
	std::vector<syntax_var> members;
	if (!effect_syntax::parse_struct(&ep->cfp, es.name, members))
		return;

	for (auto &member : members)
		es.vars.push_back(to_effect_var(std::move(member)));
	ep->structs.push_back(std::move(es));
}

/* state "=" tokens... ";": the value is its tokens joined without spaces;
 * false drops the state. */
bool effect_parse_sampler_state(cf_parser *p, std::string &state, std::string &value)
{
	if (next_name(p, state, "state name", ";") != PARSE_SUCCESS)
		return false;
	if (expect_next_token(p, "=", ";", nullptr) != PARSE_SUCCESS)
		return false;

	// Runs to the ';', so a value of several tokens such as "- 1" is stored as "-1".
	for (;;) {
		if (!cf_advance_valid_token(p))
			return false;
		if (cf_token_starts_with(p->cur_token, ';'))
			break;
		value += token_text(p);
	}
	return !value.empty();
}

void parse_sampler(effect_parser *ep)
{
	cf_parser *p = &ep->cfp;
	effect_parser_sampler es;
	if (next_name(p, es.name, "name", ";") != PARSE_SUCCESS)
		return;
	if (expect_next_token(p, "{", ";", nullptr) != PARSE_SUCCESS)
		return;

	cf_token peek;
	if (!peek_valid_token(p, &peek))
		return;
	// Peeking leaves the cursor in front of the state name, because effect_parse_sampler_state
	// advances first. Its false result can mean a dropped state or the end of the text; the next
	// peek tells the two apart and gives up in the second case.
	while (!token_is(&peek, "}")) {
		std::string state, value;
		if (effect_parse_sampler_state(p, state, value)) {
			es.states.push_back(std::move(state));
			es.values.push_back(std::move(value));
		}
		if (!peek_valid_token(p, &peek))
			return;
	}

	if (expect_next_token(p, "}", ";", nullptr) != PARSE_SUCCESS)
		return;
	if (expect_next_token(p, ";", nullptr, nullptr) != PARSE_SUCCESS)
		return;
	ep->samplers.push_back(std::move(es));
}

/* ------------------------------------------------------------------------- */
/* Techniques */

cf_token end_marker(const cf_token *at)
{
	cf_token token;
	cf_token_clear(&token);
	token.lex = at->lex;
	token.type = CF_TOKEN_NONE;
	return token;
}

/* word "=" ["compile"] expression ";" */
int parse_pass_command(cf_parser *p, effect_parser_pass &pass)
{
	if (!cf_advance_valid_token(p))
		return PARSE_EOF;

	std::vector<cf_token> *program = nullptr;
	if (token_is(p, "vertex_shader") || token_is(p, "vertex_program")) {
		program = &pass.vertex_program;
	} else if (token_is(p, "pixel_shader") || token_is(p, "pixel_program")) {
		program = &pass.fragment_program;
	} else {
		// An unknown command is reported and skipped up to its ';' or the pass's '}'.
		// PARSE_CONTINUE lets the pass go on, so later mistakes are reported in the same run.
		add_syntax_error(p);
		if (!go_to_token(p, ";", "}")) {
			cf_adderror_unexpected_eof(p);
			return PARSE_EOF;
		}
		return PARSE_CONTINUE;
	}

	int code = expect_next_token(p, "=", ";", "}");
	if (code != PARSE_SUCCESS)
		return code;
	if (!cf_advance_valid_token(p))
		return PARSE_EOF;

	if (token_is(p, "compile")) {
		add_warning(p, "compile keyword not necessary");
		if (!cf_advance_valid_token(p))
			return PARSE_EOF;
	}

	// Copies the expression without the blanks between its tokens. Meeting '}' first means the ';'
	// is missing: the program then gets no end marker, and the cursor stays on the '}' so that
	// parse_pass can close the pass there.
	while (!token_is(p, ";")) {
		if (token_is(p, "}")) {
			add_expecting(p, ";");
			return PARSE_CONTINUE;
		}
		program->push_back(*p->cur_token);
		if (!cf_advance_valid_token(p))
			return PARSE_EOF;
	}
	program->push_back(*p->cur_token);
	program->push_back(end_marker(p->cur_token));
	return PARSE_SUCCESS;
}

/* "pass" [name] "{" command* "}"; ends on the pass's '}'. False when the text
 * ends, which abandons the technique. */
bool parse_pass(cf_parser *p, effect_parser_pass &pass)
{
	if (!cf_advance_valid_token(p))
		return false;
	// Anything but '{' is taken as the pass's name. An unnamed pass leaves name unset, which the
	// compile step logs as an empty name.
	if (!token_is(p, "{")) {
		pass.name = token_text(p);
		/* The token after the name stands for the '{'. */
		if (!cf_advance_valid_token(p))
			return false;
	}

	for (;;) {
		cf_token peek;
		// The closing brace has to be spotted without moving, since parse_pass_command starts with
		// an advance of its own.
		if (!peek_valid_token(p, &peek))
			return false;
		if (token_is(&peek, "}")) {
			cf_advance_token(p);
			return true;
		}
		if (parse_pass_command(p, pass) == PARSE_EOF)
			return false;
		/* A command that went wrong may have stopped on the pass's '}'. */
		if (token_is(p, "}"))
			return true;
	}
}

void parse_technique(effect_parser *ep)
{
	cf_parser *p = &ep->cfp;
	effect_parser_technique tech;
	if (next_name(p, tech.name, "name", ";") != PARSE_SUCCESS)
		return;
	if (!cf_advance_valid_token(p))
		return;

	if (!token_is(p, "{")) {
		add_expecting(p, go_to_token(p, ";", nullptr) ? "{" : ";");
		return;
	}

	if (!cf_advance_valid_token(p))
		return;
	while (!token_is(p, "}")) {
		if (!token_is(p, "pass")) {
			/* Anything but a pass ends the list; the rest of the
			 * block is ignored. */
			if (!go_to_token(p, "}", nullptr)) {
				cf_adderror_unexpected_eof(p);
				return;
			}
			break;
		}

		effect_parser_pass pass;
		if (!parse_pass(p, pass))
			return;
		// A pass with a faulty command is kept as well; the errors already recorded prevent
		// effect_compile from running on it.
		tech.passes.push_back(std::move(pass));

		if (!cf_advance_valid_token(p))
			return;
	}

	// Steps past the closing '}', which walk_top_level would otherwise hand out as the start of a
	// new element.
	cf_advance_token(p);
	ep->techniques.push_back(std::move(tech));
}

/* ------------------------------------------------------------------------- */
/* Declarations */

/* A default value in the encoding the runtime uploads; false on failure. */
bool effect_parse_default_value(cf_parser *p, const std::string &type, std::vector<uint8_t> &value)
{
	int code;
	// The exact names are tested before the prefixes: "int" and "float" take one bare number,
	// while "int2" or "float4x4" take a braced list. The 3 and 5 are the lengths of "int" and
	// "float", and so the index where the row digit stands.
	if (starts_with(type, "texture")) {
		code = parse_string_value(p, "texture path string", value);
	} else if (type == "int") {
		code = parse_number(p, true, value);
	} else if (type == "float") {
		code = parse_number(p, false, value);
	} else if (starts_with(type, "int")) {
		code = parse_number_list(p, type, 3, true, value);
	} else if (starts_with(type, "float")) {
		code = parse_number_list(p, type, 5, false, value);
	} else if (starts_with(type, "string")) {
		code = parse_string_value(p, "string", value);
	} else if (type == "bool") {
		if (!cf_advance_valid_token(p))
			return false;
		int32_t flag;
		if (token_is(p, "true")) {
			flag = 1;
		} else if (token_is(p, "false")) {
			flag = 0;
		} else {
			add_expecting(p, "true or false");
			return false;
		}
		// A bool is stored as a four-byte integer holding 1 or 0, not as a single byte.
		const auto *bytes = reinterpret_cast<const uint8_t *>(&flag);
		value.insert(value.end(), bytes, bytes + sizeof(flag));
		code = PARSE_SUCCESS;
	} else {
		// A type without an encoding, such as a structure, can be declared but cannot be given a
		// default value.
		add_error(p, "Invalid type '$1' used for assignment", type.c_str());
		code = PARSE_CONTINUE;
	}
	return code == PARSE_SUCCESS;
}

/* type name ["=" value] ";" inside "<" ... ">". */
int effect_parse_annotation(cf_parser *p, effect_parser_param &annotation)
{
	// The result steers parse_annotations: PARSE_SUCCESS stores the annotation, PARSE_CONTINUE
	// skips it and reads on, PARSE_BREAK ends the list and PARSE_EOF gives up. An empty "< >"
	// yields PARSE_BREAK on the first call, with the cursor on the '>'.
	if (!cf_advance_valid_token(p))
		return PARSE_EOF;
	if (token_is(p, ";"))
		return PARSE_CONTINUE;
	if (token_is(p, ">"))
		return PARSE_BREAK;

	int code = cf_expect_token_type(p, CF_TOKEN_NAME, "type name", ";");
	if (code != PARSE_SUCCESS)
		return code;
	annotation.type = token_text(p);

	if (!cf_advance_valid_token(p))
		return PARSE_EOF;
	if (token_is(p, ";") || token_is(p, ">")) {
		add_expecting(p, "variable name");
		add_syntax_error(p);
		return token_is(p, ";") ? PARSE_CONTINUE : PARSE_BREAK;
	}

	code = cf_expect_token_type(p, CF_TOKEN_NAME, "variable name", ";");
	if (code != PARSE_SUCCESS)
		return code;
	annotation.name = token_text(p);

	if (!cf_advance_valid_token(p))
		return PARSE_EOF;
	if (token_is(p, ":") || token_is(p, ">")) {
		add_expecting(p, "= or ;");
		add_syntax_error(p);
		return PARSE_BREAK;
	}

	if (token_is(p, "=")) {
		if (!effect_parse_default_value(p, annotation.type, annotation.default_val)) {
			add_expecting(p, "assignment value");
			add_syntax_error(p);
			return PARSE_BREAK;
		}
		if (!cf_advance_valid_token(p))
			return PARSE_EOF;
	}

	if (token_is(p, ";"))
		return PARSE_SUCCESS;

	if (!go_to_token(p, ";", ">")) {
		cf_adderror_unexpected_eof(p);
		add_expecting(p, "; or >");
		return PARSE_EOF;
	}
	return token_is(p, ">") ? PARSE_BREAK : PARSE_CONTINUE;
}

/* "<" annotation* ">"; the cursor ends after the '>'. */
bool parse_annotations(cf_parser *p, std::vector<effect_parser_param> &annotations)
{
	if (!token_is(p, "<")) {
		add_expecting(p, "<");
		return false;
	}

	for (;;) {
		effect_parser_param annotation;
		int code = effect_parse_annotation(p, annotation);
		if (code == PARSE_EOF)
			return false;
		if (code == PARSE_BREAK)
			break;
		if (code == PARSE_SUCCESS)
			annotations.push_back(std::move(annotation));
	}

	// PARSE_BREAK also comes from failures that stop short of the '>', for instance a bad value.
	// They become false here, and parse_param then skips the rest of the declaration.
	if (!token_is(p, ">")) {
		add_expecting(p, ">");
		return false;
	}
	return cf_advance_valid_token(p);
}

void parse_param(effect_parser *ep, const decl_keywords &keywords, std::string &&type,
		 std::string &&name)
{
	// The parts after the name come in a fixed order: array count, annotations, default value and
	// ';', of which only the last is required. Each step leaves the cursor on the token that the
	// next one tests, so "[2] <...> = {...};" passes through the checks below in turn.
	cf_parser *p = &ep->cfp;
	effect_parser_param param;
	param.is_const = keywords.is_const;
	param.is_property = keywords.is_property;
	param.is_uniform = keywords.is_uniform;
	param.is_texture = starts_with(type, "texture");

	if (token_is(p, "[") && !parse_array_count(p, param.array_count))
		return;

	if (token_is(p, "<") && !parse_annotations(p, param.annotations)) {
		go_to_token(p, ";", nullptr);
		return;
	}

	if (!parse_declaration_end(
		p, [&] { return effect_parse_default_value(p, type, param.default_val); }))
		return;

	// Moved only now, because the value parser above still reads type through its reference.
	param.type = std::move(type);
	param.name = std::move(name);
	ep->params.push_back(std::move(param));
}

/* Every token from '{' through the matching '}', recording what the body
 * names among the elements declared so far; ends on the '}'. */
bool effect_parse_func_body(effect_parser *ep, effect_parser_func &func)
{
	cf_parser *p = &ep->cfp;
	int depth = 0;

	// Steps the pointer directly so that blanks and newlines are visited too and contents keeps
	// the body's layout. The caller has checked that the first token is '{'. In "{ if (a) { b; }
	// }" depth runs 1, 2, 1, 0, and the scan ends at the last brace.
	for (;; p->cur_token++) {
		const cf_token *token = p->cur_token;
		if (token->type == CF_TOKEN_NONE) {
			cf_adderror_unexpected_eof(p);
			return false;
		}

		std::string text = token_text(token);
		func.contents += text;

		if (token->type == CF_TOKEN_OTHER && text == "{") {
			depth++;
		} else if (token->type == CF_TOKEN_OTHER && text == "}") {
			if (--depth == 0)
				return true;
		} else if (token->type != CF_TOKEN_SPACE && token->type != CF_TOKEN_NEWLINE) {
			// A name goes into the first kind that matches, by text alone. The function being
			// parsed is not in funcs yet, so this record cannot become its own dependency.
			if (ep->find_struct(text))
				func.struct_deps.push_back(text);
			else if (ep->find_func(text))
				func.func_deps.push_back(text);
			else if (ep->find_sampler(text))
				func.sampler_deps.push_back(text);
			else if (ep->find_param(text))
				func.param_deps.push_back(text);
		}
	}
}

void parse_function(effect_parser *ep, std::string &&type, std::string &&name)
{
	cf_parser *p = &ep->cfp;
	effect_parser_func func;
	func.name = std::move(name);
	func.ret_type = std::move(type);
	// The body scan does not cover the signature, so structures and samplers used as return or
	// parameter types are recorded separately in this function.
	if (ep->find_struct(func.ret_type))
		func.struct_deps.push_back(func.ret_type);

	std::vector<syntax_var> params;
	if (!parse_func_params(p, params))
		return;
	for (auto &param : params) {
		// Tested before to_effect_var moves the type out of param.
		if (ep->find_struct(param.type))
			func.struct_deps.push_back(param.type);
		else if (ep->find_sampler(param.type))
			func.sampler_deps.push_back(param.type);
		func.param_vars.push_back(to_effect_var(std::move(param)));
	}

	if (!cf_advance_valid_token(p))
		return;

	if (token_is(p, ":")) {
		int code = next_name(p, func.mapping, "mapping specifier", "{");
		if (code == PARSE_EOF)
			return;
		// Only a name that was read needs a further advance. After a failed one the recovery looks
		// for the '{', which the check below has to find under the cursor.
		if (code == PARSE_SUCCESS && !cf_advance_valid_token(p))
			return;
	}

	if (!token_is(p, "{")) {
		add_expecting(p, "{");
		return;
	}
	if (!effect_parse_func_body(ep, func))
		return;

	cf_advance_token(p);
	ep->funcs.push_back(std::move(func));
}

void effect_parse_other(effect_parser *ep)
{
	cf_parser *p = &ep->cfp;
	decl_keywords keywords;
	std::string type, name;
	if (parse_decl_head(p, true, keywords, type, name) != PARSE_SUCCESS)
		return;

	// The token after the name decides between function and parameter. Misused keywords are
	// reported, yet the function is parsed all the same, so its body is consumed instead of being
	// read as further top-level elements.
	if (token_is(p, "(")) {
		report_function_keywords(p, keywords);
		parse_function(ep, std::move(type), std::move(name));
	} else {
		parse_param(ep, keywords, std::move(type), std::move(name));
	}
}

void log_messages(effect_parser *ep)
{
	char *messages = error_data_buildstring(&ep->cfp.error_list);
	if (messages) {
		// Warnings alone do not fail the parse, so they are logged at the lower level.
		int level = error_data_has_errors(&ep->cfp.error_list) ? LOG_ERROR : LOG_WARNING;
		blog(level, "Effect parser messages:\n%s", messages);
		bfree(messages);
	}
}

} // namespace

bool effect_parse_text(struct effect_parser *ep, gs_effect_t *effect, const char *text,
		       const char *file)
{
	ep->effect = effect;

	/* Lets effect text select code per back end with #ifdef. */
	const char *macro_name = gs_preprocessor_name();
	// The definition has to be in place before cf_parser_parse, which resolves the conditionals. A
	// null name adds no macro.
	if (macro_name) {
		cf_macro def;
		cf_macro_init(&def);
		def.name.str.text = macro_name;
		def.name.str.length = strlen(macro_name);
		def.name.type = CF_TOKEN_NAME;
		cf_preprocessor_add_def(&ep->cfp.pp, &def);
	}

	// An #ifdef left open makes it unclear which code was meant to count, so this stops before any
	// element is parsed.
	if (!cf_parser_parse(&ep->cfp, text, file) || !cf_preprocess_check_nesting(&ep->cfp.pp)) {
		log_messages(ep);
		return false;
	}

	cf_parser *p = &ep->cfp;
	walk_top_level(p, [&] {
		if (token_is(p, "struct"))
			parse_struct(ep);
		else if (token_is(p, "technique"))
			parse_technique(ep);
		else if (token_is(p, "sampler_state"))
			parse_sampler(ep);
		else
			effect_parse_other(ep);
	});

	// Logged on success too, so that warnings show up. Messages that effect_compile adds
	// afterwards go to the error list and are not part of this log.
	log_messages(ep);
	if (error_data_has_errors(&p->error_list))
		return false;
	return effect_compile(ep);
}
